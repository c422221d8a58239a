// The feature grid's content, free of widgets: groups and value items as the
// grid build makes them from a node map.
#pragma once

#include "viewer_panes/value_range.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::panes {

// How an item shows and edits its value.
enum class GridKind { Group, Integer, Enumeration, Text, Float, Command, Boolean, Unsupported };

struct GridItem {
    std::string name;         // the node's display name
    GridKind kind = GridKind::Text;
    std::string valueText;    // the value as text, unless intValue holds it
    std::optional<int32_t> intValue;  // Linear integers and check items keep a 32-bit number
    std::string description;  // shown in the grid's description area and as tool tip
    std::vector<std::string> options;
    std::optional<ValueRange> range;
    std::string originalText;  // the value the item was made with
    std::optional<int32_t> originalInt;
    bool enabled = true;      // disabled items are read-only and greyed
    bool modified = false;
    GridItem* parent = nullptr;
    std::vector<std::unique_ptr<GridItem>> children;

    // The value column's text.
    std::string DisplayText() const;
    GridItem* AddSubItem(std::unique_ptr<GridItem> child);
};

class FeatureGrid {
public:
    // Items are about to be added or removed, and were: views rebuild.
    std::function<void()> structureAboutToChange;
    std::function<void()> structureChanged;
    // One item's value or state changed.
    std::function<void(GridItem&)> itemChanged;
    // The person changed an item (edit, spin, slider, button, check box).
    std::function<void(GridItem&)> propertyChanged;
    // The person typed text that is not a number into a numeric item.
    std::function<void(GridItem&, const std::string&)> textRefused;

    void RemoveAll();
    // Removes the top-level items of that name.
    void RemoveTopLevel(const std::string& name);
    GridItem* AddProperty(std::unique_ptr<GridItem> item);
    const std::vector<std::unique_ptr<GridItem>>& Items() const { return m_items; }
    // Depth-first, first match; null when none.
    GridItem* Find(const std::string& name) const;
    // Called after the builder added items (ExpandAll in the grid's view).
    void Rebuilt() {
        NotifyAbout();
        Notify();
    }

    // A change made by the pane (refresh, polling), not by the person.
    void Changed(GridItem& item) {
        if (itemChanged) itemChanged(item);
    }
    // Edits made through the grid's controls.
    void SetValueText(GridItem& item, const std::string& text);
    void SetIntValue(GridItem& item, int32_t value);
    void ClickButton(GridItem& item);
    void ToggleCheck(GridItem& item);
    void StepSpin(GridItem& item, int32_t delta);
    void StepSlider(GridItem& item, int32_t position);

private:
    void NotifyAbout() {
        if (structureAboutToChange) structureAboutToChange();
    }
    void Notify() {
        if (structureChanged) structureChanged();
    }
    void Edited(GridItem& item);
    std::vector<std::unique_ptr<GridItem>> m_items;
};

}  // namespace ombrix::panes
