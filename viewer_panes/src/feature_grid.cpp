/*
 * Holds the data behind a property grid: a tree of items that own their children, which can be
 * filled, searched by name and edited. Edits go through methods that first check that the item is
 * enabled and of a fitting kind, then change its value and end in Edited, which informs the
 * callbacks. Removals announce themselves before and after the change. Pointers handed out by the
 * adding and finding methods are borrowed and end with the item's removal.
 */
#include "viewer_panes/feature_grid.h"

#include "feature_text.h"

#include <algorithm>
#include <cstdint>

namespace ombrix::panes {

std::string GridItem::DisplayText() const {
    if (kind == GridKind::Boolean) return "True";  // the check box shows the state
    if (intValue && kind != GridKind::Boolean) return std::to_string(*intValue);
    return valueText;
}

// Growing the vector moves only the unique_ptrs, so the returned pointer stays good until the
// child is removed.
GridItem* GridItem::AddSubItem(std::unique_ptr<GridItem> child) {
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

void FeatureGrid::RemoveAll() {
    // Sent while the old items still exist; Notify follows once they are gone.
    NotifyAbout();
    m_items.clear();
    Notify();
}

void FeatureGrid::RemoveTopLevel(const std::string& name) {
    NotifyAbout();
    // Every top-level item with this name goes, children included; a nested item of the same name
    // stays.
    std::erase_if(m_items, [&](const std::unique_ptr<GridItem>& item) { return item->name == name; });
    Notify();
}

GridItem* FeatureGrid::AddProperty(std::unique_ptr<GridItem> item) {
    item->parent = nullptr;
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

namespace {
// Tests a whole level before descending, then takes branches in order. With A holding X holding
// "Gain", and B holding "Gain" directly, the one under A/X is found, because A is searched to its
// end first.
GridItem* FindIn(const std::vector<std::unique_ptr<GridItem>>& items, const std::string& name) {
    for (const auto& item : items)
        if (item->name == name) return item.get();
    for (const auto& item : items)
        if (GridItem* found = FindIn(item->children, name)) return found;
    return nullptr;
}
}  // namespace

GridItem* FeatureGrid::Find(const std::string& name) const { return FindIn(m_items, name); }

// The flag is set before the callbacks run, so both see the item already marked, and itemChanged
// comes before propertyChanged.
void FeatureGrid::Edited(GridItem& item) {
    item.modified = true;
    if (itemChanged) itemChanged(item);
    if (propertyChanged) propertyChanged(item);
}

void FeatureGrid::SetValueText(GridItem& item, const std::string& text) {
    if (!item.enabled) return;
    if (item.intValue) {
        // A typed number moves the slider; the value is what was typed, kept to
        // what the item holds (the write-back says so when it is clamped).
        int64_t typed = 0;
        if (!WholeInteger(text, &typed)) {
            if (textRefused) textRefused(item, text);  // the item keeps its value
            return;
        }
        if (item.range) TypedStep(*item.range, text);
        // Clamping in 64 bits keeps the cast from wrapping: a typed 3000000000 becomes 2147483647.
        item.intValue = int32_t(std::clamp<int64_t>(typed, INT32_MIN, INT32_MAX));
    } else {
        item.valueText = text;
    }
    Edited(item);
}

void FeatureGrid::SetIntValue(GridItem& item, int32_t value) {
    if (!item.enabled || !item.intValue) return;
    item.intValue = value;
    Edited(item);
}

void FeatureGrid::ClickButton(GridItem& item) {
    // A command has no value to change, so the click itself is reported as an edit.
    if (item.enabled && item.kind == GridKind::Command) Edited(item);
}

void FeatureGrid::ToggleCheck(GridItem& item) {
    if (!item.enabled || item.kind != GridKind::Boolean) return;
    // A missing value counts as 0 and becomes 1; any other non-zero value becomes 0.
    item.intValue = item.intValue.value_or(0) == 0 ? 1 : 0;
    Edited(item);
}

void FeatureGrid::StepSpin(GridItem& item, int32_t delta) {
    if (!item.enabled || !item.intValue || !item.range) return;
    item.intValue = SpinStep(*item.range, delta);
    Edited(item);
}

void FeatureGrid::StepSlider(GridItem& item, int32_t position) {
    if (!item.enabled || !item.intValue || !item.range) return;
    item.intValue = SliderStep(*item.range, position);
    Edited(item);
}

}  // namespace ombrix::panes
