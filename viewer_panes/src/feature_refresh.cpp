// Refresh, selection and search of the grid.
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"

namespace ombrix::panes {
namespace {

// A port failure during the walk, with the feature it was reading, so that
// its report names the register.
struct PortFailedOn {
    int code;
    // Display name of the feature being read when the port failed, or of the category itself if
    // listing its features failed.
    std::string feature;
};

}  // namespace

// Lists the categories of both roots first, then lets UpdateCategory walk each one. The record's
// lock is held from the listing to the end of the walk, so nobody else who takes it can write to
// the maps halfway through a refresh.
void FeaturePane::UpdateProperties() {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    std::lock_guard lock(*record->lock);
    GenApi::FeatureList_t remote, option;
    try {
        Must(GenApi::CCategoryPtr(record->remoteMap->_GetNode("Root")))->GetFeatures(remote);
        if (record->optionMap) Must(GenApi::CCategoryPtr(record->optionMap->_GetNode("Root")))->GetFeatures(option);
    } catch (const GenICam::GenericException& e) {
        // A root that cannot be listed does not end the refresh. The walk below goes over whatever
        // was listed, so a failing option map still leaves the remote features refreshed.
        m_host.ReportGenTLError(m_currentDevice, e.GetDescription());
    } catch (int) {
        if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.updateProperties, false)) {
            ReportStepFailure(std::current_exception(), "Read", "Root", true);
            return;
        }
    }
    try {
        for (GenApi::IValue* feature : remote) UpdateCategory(feature->GetNode(), *static_cast<GenApi::INodeMap*>(*record->remoteMap));
        // Without an option map this list is empty, so the null map is not dereferenced.
        for (GenApi::IValue* feature : option) UpdateCategory(feature->GetNode(), *static_cast<GenApi::INodeMap*>(*record->optionMap));
    } catch (const PortFailedOn& failure) {  // the port failed: the refresh ends
        // The code is wrapped again as a plain int exception, the same form that the catch (int)
        // handlers hand to the reports.
        ReportStepFailure(std::make_exception_ptr(failure.code), "Read", failure.feature, true);
    }
}

// Goes depth first: each child visible at the device's level has its item refreshed, then the
// method calls itself on the child. A node that is no category returns at once, which ends the
// recursion at the leaves.
void FeaturePane::UpdateCategory(GenApi::INode* node, GenApi::INodeMap& map) {
    GenApi::CCategoryPtr category(node);
    if (!category) return;
    const DeviceNodeMaps* record = Record(m_currentDevice);
    const int level = record ? record->visibility : GenApi::Guru;
    const auto walk = [&] {
        std::string reading(node->GetDisplayName());
        try {
            GenApi::FeatureList_t features;
            category->GetFeatures(features);
            for (GenApi::IValue* feature : features) {
                GenApi::INode* child = feature->GetNode();
                // Set before the child is read, so that a port failure names the child and not the
                // one before it.
                reading = child->GetDisplayName();
                if (int(child->GetVisibility()) <= level) {
                    const std::string itemName(child->GetDisplayName());
                    UpdateFeature(child, map, itemName);
                    if (m_policy.payloadSizeHook && itemName == "Payload Size") UpdateBufferCount();
                }
                // Outside the visibility test on purpose of the walk: a category above the level
                // may still hold features within it, and those are refreshed too.
                UpdateCategory(child, map);
            }
        } catch (int code) {
            // A PortFailedOn from a deeper category is no int, so it passes this handler on its
            // way up and keeps the name of the feature that failed.
            throw PortFailedOn{code, reading};
        }
    };
    if (!m_policy.quietCategoryWalk) return walk();
    try {
        walk();
    } catch (...) {  // ends this category only; the categories above go on
    }
}

// Runs the three steps for one feature, each in its own try, so that a GenICam failure in one is
// reported and the next still runs. A port failure that ReportPortFailure does not take is thrown
// on as PortFailedOn and stops the walk.
void FeaturePane::UpdateFeature(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName) {
    using Step = void (FeaturePane::*)(GenApi::INode*, GenApi::INodeMap&, const std::string&);
    const PortFailureTexts& texts = m_policy.portFailure;
    const struct {
        Step step;
        const char* codeFormat;
    } steps[] = {{&FeaturePane::UpdatePropertyValues, texts.updateValues},
                 {&FeaturePane::UpdatePropertyAvailability, texts.updateAvailability},
                 {&FeaturePane::UpdatePropertyLocks, nullptr}};
    // The order matters because the steps write the same fields: availability may replace the
    // value just read, and the lock step has the last word on whether the item is enabled.
    for (const auto& [step, codeFormat] : steps) {
        try {
            (this->*step)(node, map, itemName);
        } catch (const GenICam::GenericException&) {
            ReportStepFailure(std::current_exception(), "Read", itemName, true);
        } catch (int code) {
            if (step == &FeaturePane::UpdatePropertyLocks && texts.updateLocks) {
                // The lock step's text has no device ID: the report puts it in front.
                m_host.ReportGenTLError(m_currentDevice, Format(texts.updateLocks, code));
                // Only this code closes the window, and only under a policy that has its own text
                // for the lock step.
                if (code == GC_ERR_NOT_AVAILABLE) m_host.CloseCurrentDeviceWindow();
            } else if (!ReportPortFailure(std::current_exception(), codeFormat, true)) {
                throw PortFailedOn{code, itemName};
            }
        }
    }
}

// A USB3 Vision camera's buffer count changes with the payload: shown afresh
// from its register. Cameras whose options have no buffer count skip it.
void FeaturePane::UpdateBufferCount() {
    const DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->optionMap) return;
    GenApi::CIntegerPtr count(record->optionMap->_GetNode("DeviceBufferCount"));
    if (!count) return;
    const int64_t value = count->GetValue(false, true);
    if (GridItem* item = m_grid.Find(std::string(count->GetNode()->GetDisplayName()))) {
        item->valueText = Format("%d", int(value));
        m_grid.Changed(*item);
    }
}

void FeaturePane::UpdatePropertyValues(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName) {
    GridItem* item = m_grid.Find(itemName);
    if (!item) return;
    const GenApi::EAccessMode mode = node->GetAccessMode();
    // A node that is not implemented leaves its item untouched, while one that is merely not
    // available now is disabled and keeps its last text.
    if (mode == GenApi::NI) return;
    if (mode == GenApi::NA) {
        item->enabled = false;
        m_grid.Changed(*item);
        return;
    }
    const std::string type = NodeType(node);
    GenApi::INode* named = map.GetNode(node->GetName());
    if (type == "Integer" || type == "IntReg") {
        GenApi::CIntegerPtr integer = Must(GenApi::CIntegerPtr(named));
        const int64_t value = integer->GetValue(false, false);
        // An item that holds intValue is a slider and gets its range along with its value, since
        // the limits can move with other features. The casts to 32 bits hold for numbers within
        // the bounds that FitsSlider tests. An item without intValue gets text instead.
        if (integer->GetRepresentation() == GenApi::Linear && item->intValue) {
            item->range = MakeValueRange(int32_t(value), int32_t(integer->GetMin()), int32_t(integer->GetMax()),
                                         int32_t(integer->GetInc()));
            item->intValue = int32_t(value);
        } else if (!item->intValue) {
            item->valueText = integer->GetRepresentation() == GenApi::Linear ? Format("%lld", (long long)value)
                                                                              : IntegerText(*integer, value);
        }
    } else if (type == "Enumeration") {
        const auto name = m_featureNames.find(itemName);
        GenApi::CEnumerationPtr enumeration =
            Must(GenApi::CEnumerationPtr(map.GetNode(name == m_featureNames.end() ? "" : name->second.c_str())));
        item->options.clear();
        GenApi::NodeList_t entries;
        enumeration->GetEntries(entries);
        for (GenApi::INode* entryNode : entries) {
            const std::string display(entryNode->GetDisplayName());
            const std::string symbolic(GenApi::CEnumEntryPtr(entryNode)->GetSymbolic());
            const GenApi::EAccessMode entryMode = entryNode->GetAccessMode();
            // An entry that is not available now keeps its symbolic name in m_enumEntries but is
            // not offered as an option. One that is not implemented is left out of both.
            if (entryMode == GenApi::NA) {
                m_enumEntries[display] = symbolic;
            } else if (entryMode != GenApi::NI) {
                if (std::find(item->options.begin(), item->options.end(), display) == item->options.end())
                    item->options.push_back(display);
                const auto held = m_enumEntries.find(symbolic);
                if (held == m_enumEntries.end() || held->second.empty()) m_enumEntries[display] = symbolic;
            }
        }
        // With no current entry the item keeps its earlier text.
        if (GenApi::IEnumEntry* current = enumeration->GetCurrentEntry(false, false))
            item->valueText = current->GetNode()->GetDisplayName();
    } else if (type == "String" || type == "StringReg") {
        item->valueText = Must(GenApi::CStringPtr(named))->GetValue(false, false);
    } else if (type == "Float") {
        GenApi::CFloatPtr real = Must(GenApi::CFloatPtr(named));
        const double low = real->GetMin(), high = real->GetMax();
        // std::clamp needs its lower bound not to exceed the upper one. If a camera reports 5 to
        // 3, the upper bound becomes 5 and the text shows 5.000000.
        item->valueText = Format("%lf", std::clamp(real->GetValue(false, false), low, std::max(low, high)));
    } else if (type == "Boolean") {
        if (item->intValue) item->intValue = Must(GenApi::CBooleanPtr(named))->GetValue(false, false) ? 1 : 0;
    } else {
        // Other kinds, such as categories and commands, have no value to show, so the grid is not
        // told of a change.
        return;
    }
    m_grid.Changed(*item);
}

namespace {
// The integer that the node's property (pIsAvailable, pIsLocked) names; false without one.
bool PointedInteger(GenApi::INode* node, GenApi::INodeMap& map, const char* property, int64_t* value) {
    const std::string name = NodeProperty(node, property);
    if (name.empty()) return false;
    *value = Must(GenApi::CIntegerPtr(map.GetNode(name.c_str())))->GetValue(false, false);
    return true;
}
}  // namespace

// A feature without pIsAvailable keeps what UpdatePropertyValues gave it. With one, zero puts the
// item back to its original text and number, empties its options and disables it; other values
// enable it unless the node is read-only.
void FeaturePane::UpdatePropertyAvailability(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName) {
    int64_t value = 0;
    if (!PointedInteger(node, map, "pIsAvailable", &value)) return;
    GridItem* item = m_grid.Find(itemName);
    if (!item) return;
    if (value != 0) {
        item->enabled = node->GetAccessMode() != GenApi::RO;
    } else {
        item->valueText = item->originalText;
        item->intValue = item->originalInt;
        item->options.clear();
        item->enabled = false;
    }
    m_grid.Changed(*item);
}

// For a feature that has pIsLocked, 0 enables the item and other values disable it. One without it
// keeps the state the earlier steps left.
void FeaturePane::UpdatePropertyLocks(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName) {
    int64_t value = 0;
    if (!PointedInteger(node, map, "pIsLocked", &value)) return;
    GridItem* item = m_grid.Find(itemName);
    if (!item) return;
    item->enabled = value == 0;
    m_grid.Changed(*item);
}

void FeaturePane::OnPropertySelected(const GridItem* item) {
    // Selecting nothing or the root group keeps the feature selected before.
    if (!item || item->name == kRootGroupName) return;
    m_selectedFeature = item->name;
}

void FeaturePane::OnSearchTextChanged(const std::string& text) {
    if (!m_policy.searchRow) return;
    const DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    // The two maps are keyed by the texts of the items shown, so they are emptied together with
    // the grid before it is filled again.
    m_grid.RemoveAll();
    m_enumEntries.clear();
    m_featureNames.clear();
    if (text.empty()) FillGrid();
    else FillGridFiltered(text, false);
}

}  // namespace ombrix::panes
