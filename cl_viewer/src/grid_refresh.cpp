// Re-reading values, availability and locks into the existing grid items.
#include "feature_properties.h"

namespace ombrix::clviewer {

using ombrix::panes::GridItem;
using ombrix::panes::GridKind;

namespace {

// The integer a "pIsAvailable" or "pIsLocked" names; nothing when it names none.
std::optional<int64_t> ReferencedValue(GenApi::CNodeMapRef& map, GenApi::INode* node, const char* property) {
    const std::string name = NodeProperty(node, property);
    if (name.empty()) return std::nullopt;
    // Both flags are off, so neither verification nor a bypass of the node map's cache is asked
    // for. A name that leads to no integer node makes the pointer throw, and UpdateFeature catches
    // and reports that for the step in progress.
    return GenApi::CIntegerPtr(map._GetNode(name))->GetValue(false, false);
}

}  // namespace

// Walks the tree from "Root" and updates the items already in the grid; rows are neither added nor
// removed. Without a node map the category pointer is null, its use throws, and the refresh ends
// in Report.
void FeatureProperties::UpdateProperties() {
    if (m_lost) return;
    GenApi::FeatureList_t features;
    try {
        GenApi::CCategoryPtr(m_nodeMap ? m_nodeMap->_GetNode("Root") : nullptr)->GetFeatures(features);
    } catch (...) {
        Report(std::current_exception());
        return;
    }
    for (GenApi::IValue* feature : features) {
        GenApi::INode* node = feature->GetNode();
        // Features placed directly under "Root" are refreshed like the others.
        if (!GenApi::CCategoryPtr(node).IsValid()) UpdateFeature(node);
        // Called for plain features too, since it returns at once for a node that is not a
        // category.
        UpdateCategory(node);
    }
}

// Goes depth first through nested categories. A category whose features cannot be listed is
// reported and skipped, while its siblings are still visited.
void FeatureProperties::UpdateCategory(GenApi::INode* node) {
    GenApi::CCategoryPtr category(node);
    if (!category.IsValid()) return;
    GenApi::FeatureList_t features;
    try {
        category->GetFeatures(features);
    } catch (...) {
        Report(std::current_exception());
        return;
    }
    for (GenApi::IValue* feature : features) {
        UpdateFeature(feature->GetNode());
        UpdateCategory(feature->GetNode());
    }
}

void FeatureProperties::UpdateFeature(GenApi::INode* node) {
    if (m_lost || node->GetVisibility() > GenApi::Guru) return;
    GridItem* item = ItemOfFeature(node->GetName());
    if (!item) return;
    using Step = void (FeatureProperties::*)(GenApi::INode*, GridItem&);
    // The value step comes first because the availability step may replace what it read with the
    // value from the grid's build. Each step has its own try block, so a failed read of the value
    // still lets availability and lock be refreshed.
    for (Step step : {&FeatureProperties::UpdatePropertyValue, &FeatureProperties::UpdatePropertyAvailability,
                      &FeatureProperties::UpdatePropertyLock}) {
        try {
            (this->*step)(node, *item);
        } catch (...) {
            Report(std::current_exception());
        }
        // Runs after a failed step as well, and before the check for a lost camera, so the last
        // known value that a failed write falls back to matches what the item shows now.
        Changed(*item);
        if (m_lost) return;
    }
}

void FeatureProperties::UpdatePropertyValue(GenApi::INode* node, GridItem& item) {
    if (!GenApi::IsAvailable(node->GetAccessMode())) return;
    const std::string type = NodeType(node);
    if (type == "Integer" || type == "IntReg") {
        GenApi::CIntegerPtr integer(node);
        const int64_t value = integer->GetValue(false, false);
        const GenApi::ERepresentation representation = integer->GetRepresentation();
        // Only linear integers get a range and a numeric value; the others are shown as text. For
        // example, 255 becomes "000000FF" as a hex number and "255" otherwise.
        if (representation == GenApi::Linear) {
            item.range = ombrix::panes::MakeValueRange(int32_t(value), int32_t(integer->GetMin()),
                                                       int32_t(integer->GetMax()), int32_t(integer->GetInc()));
            item.intValue = int32_t(value);
        } else {
            item.valueText = representation == GenApi::HexNumber ? HexText(value) : std::to_string(int32_t(value));
        }
    } else if (type == "Enumeration") {
        FillEnumeration(item, node, false);
    } else if (type == "String" || type == "StringReg") {
        item.valueText = GenApi::CStringPtr(node)->GetValue(false, false);
    } else if (type == "Float") {
        GenApi::CFloatPtr number(node);
        const double value = number->GetValue(false, false);
        const double minimum = number->GetMin(), maximum = number->GetMax();
        // A reading outside the limits is shown as the nearer limit: 12.5 with a maximum of 10
        // gives "10.000000".
        item.valueText = FloatText(value < minimum ? minimum : value > maximum ? maximum : value);
    } else if (type == "Boolean") {
        item.intValue = GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0;
    }
}

void FeatureProperties::UpdatePropertyAvailability(GenApi::INode* node, GridItem& item) {
    const auto available = ReferencedValue(*m_nodeMap, node, "pIsAvailable");
    if (!available) return;
    if (*available != 0) {
        item.enabled = node->GetAccessMode() != GenApi::RO;
        return;
    }
    // Unavailable: the value it was built with, no options, and an empty text
    // unless the item shows no text (a check box, a button, a plain number).
    const auto& built = m_builtValue[&item];
    item.intValue = built.first;
    item.valueText = built.second;
    item.options.clear();
    // Tested after the built value is back in place, so the integer from the grid's build decides,
    // not the one the value step has just read.
    const bool keepsValue = item.kind == GridKind::Boolean || item.kind == GridKind::Command || item.intValue.has_value();
    if (!keepsValue) item.valueText.clear();
    item.enabled = false;
}

void FeatureProperties::UpdatePropertyLock(GenApi::INode* node, GridItem& item) {
    const auto locked = ReferencedValue(*m_nodeMap, node, "pIsLocked");
    if (locked) item.enabled = *locked == 0;
}

}  // namespace ombrix::clviewer
