// The grid build: one item per node, by its "NodeType".
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ombrix::panes {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which the
// bytes of non-ASCII text can be where char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

// Case is ignored either way. "gain" matches "Gain Raw" as a part but not exactly, and an empty
// text matches every name unless exact is set.
bool FeaturePane::MatchFeatureName(const std::string& displayName, const std::string& text, bool exact) {
    const std::string name = Lower(displayName), wanted = Lower(text);
    return exact ? name == wanted : name.find(wanted) != std::string::npos;
}

void FeaturePane::ReportNodeFailure(const std::exception_ptr& failure, const std::string& nodeName) {
    ReportStepFailure(failure, "Read", nodeName, true);
}

// Rethrows the stored exception to sort it by type, so failure must not be null. With immediate
// the text goes straight to the host, otherwise it is queued through ReportError. The result is
// true only for the int code GC_ERR_NOT_AVAILABLE, in which case the device window has been asked
// to close as well.
bool FeaturePane::ReportStepFailure(const std::exception_ptr& failure, const char* verb, const std::string& nodeName,
                                    bool immediate) {
    std::string text;
    bool gone = false;
    try {
        std::rethrow_exception(failure);
    } catch (const GenICam::GenericException& e) {
        // The immediate form needs no device prefix, because the device id goes to the host as a
        // separate argument.
        text = immediate ? std::string(e.GetDescription()) : "[" + m_currentDevice + "] " + e.GetDescription();
    } catch (int status) {
        text = Format("[%s] %s register %s is failed : %d.", m_currentDevice.c_str(), verb, nodeName.c_str(), status);
        gone = status == GC_ERR_NOT_AVAILABLE;
    } catch (const std::exception& e) {
        // Has to stay after the GenericException handler: that class derives from std::exception,
        // and this handler placed first would take its failures too.
        text = e.what();
    }
    if (immediate) m_host.ReportGenTLError(m_currentDevice, text);
    else ReportError(text);
    if (gone) m_host.CloseCurrentDeviceWindow();
    return gone;
}

// On failure the list is emptied and the error queued, so callers can loop over the result without
// a check. gentlFormat changes only the wording for int codes.
void FeaturePane::ListRootFeatures(GenApi::CNodeMapRef& map, GenApi::FeatureList_t* features, bool gentlFormat) {
    try {
        GenApi::CCategoryPtr(map._GetNode("Root"))->GetFeatures(*features);
    } catch (int code) {
        features->clear();
        if (gentlFormat) ReportError(Format("[%s] Set Features is failed : %d.", m_currentDevice.c_str(), code));
        else ReportError(Format("[%s] Read register %s is failed : %d.", m_currentDevice.c_str(), "Root", code));
    } catch (const GenICam::GenericException& e) {
        features->clear();
        ReportError("[" + m_currentDevice + "] " + e.GetDescription());
    }
}

// Ownership moves into the tree either way; a null parent means the top level.
void FeaturePane::Place(GridItem* parent, std::unique_ptr<GridItem> item) {
    if (parent) parent->AddSubItem(std::move(item));
    else m_grid.AddProperty(std::move(item));
}

// Rebuilds from nothing, together with the two name tables that the node walk fills. Without a
// record or a remote map the grid ends up empty, and Rebuilt is still sent.
void FeaturePane::FillGrid() {
    m_grid.RemoveAll();
    m_enumEntries.clear();
    m_featureNames.clear();
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (record && record->remoteMap) {
        // OnSetXml calls in here with this lock already held, so the mutex has to be a recursive
        // one.
        std::lock_guard lock(*record->lock);
        GenApi::FeatureList_t features;
        ListRootFeatures(*record->remoteMap, &features, true);
        for (GenApi::IValue* feature : features) AddNodeToGrid(nullptr, feature->GetNode());
    }
    m_grid.Rebuilt();
    // Must come after the fill, because it looks for the value items in the grid by display name.
    UpdateAutoFeatureState();
}

// Only appends the option map's features and clears nothing, so it belongs after FillGrid; run
// twice in a row it would list them twice. It does nothing for an interface that is neither of the
// two flagged kinds, or without an option map.
void FeaturePane::RefillGrid() {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!(m_gige || m_u3v) || !record || !record->optionMap) return;
    std::lock_guard lock(*record->lock);
    GenApi::FeatureList_t features;
    ListRootFeatures(*record->optionMap, &features, false);
    for (GenApi::IValue* feature : features) AddNodeToGrid(nullptr, feature->GetNode());
    m_grid.Rebuilt();
}

// Adds the matches to whatever the grid holds, so the caller has to empty it first if only matches
// are to show. The option map is not searched.
void FeaturePane::FillGridFiltered(const std::string& text, bool exact) {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    std::lock_guard lock(*record->lock);
    GenApi::FeatureList_t features;
    ListRootFeatures(*record->remoteMap, &features, false);
    const NameFilter filter{text, exact};
    for (GenApi::IValue* feature : features) AddNodeToGrid(nullptr, feature->GetNode(), &filter);
    m_grid.Rebuilt();
}

// Sets *skip and returns null only for a typed leaf that is not implemented. Commands and
// unsupported types return earlier, before the access mode is looked at.
std::unique_ptr<GridItem> FeaturePane::MakeLeafItem(GenApi::INode* node, const std::string& type, bool* skip) {
    auto item = std::make_unique<GridItem>();
    item->name = node->GetDisplayName();
    item->description = node->GetDescription();
    *skip = false;
    if (type == "Command") {
        item->kind = GridKind::Command;
        item->valueText = "Execute";
        return item;
    }
    if (!IsTypedLeaf(type)) {
        item->kind = GridKind::Unsupported;
        item->valueText = "Not Supported Node Type";
        item->enabled = false;
        return item;
    }
    const GenApi::EAccessMode mode = node->GetAccessMode();
    if (mode == GenApi::NI) {
        *skip = true;
        return nullptr;
    }
    // A feature that is not available still gets a row, but its value is not read. Read-only rows
    // show a value and stay disabled.
    const bool available = mode != GenApi::NA;
    item->enabled = mode == GenApi::WO || mode == GenApi::RW;

    if (type == "Integer" || type == "IntReg") {
        item->kind = GridKind::Integer;
        GenApi::CIntegerPtr integer(node);
        if (available) {
            const int64_t value = integer->GetValue(false, false);
            // Only a linear integer that FitsSlider accepts gets intValue and range, which the
            // spin and slider edits require. Others are kept as text, so SetValueText stores what
            // is typed without parsing it.
            if (integer->GetRepresentation() == GenApi::Linear && FitsSlider(*integer, value)) {
                // Going through unsigned types keeps the low 32 bits: 4294967295 would turn into
                // -1, which is why FitsSlider is asked first.
                item->intValue = int32_t(uint32_t(uint64_t(value)));
                item->range = MakeValueRange(*item->intValue, int32_t(uint32_t(uint64_t(integer->GetMin()))),
                                             int32_t(uint32_t(uint64_t(integer->GetMax()))),
                                             int32_t(uint32_t(uint64_t(integer->GetInc()))));
            } else {
                item->valueText = IntegerText(*integer, value);
            }
        }
    } else if (type == "Enumeration") {
        item->kind = GridKind::Enumeration;
        GenApi::CEnumerationPtr enumeration(node);
        GenApi::NodeList_t entries;
        enumeration->GetEntries(entries);
        if (available) {
            GenApi::INode* current = nullptr;
            if (GenApi::IEnumEntry* entry = enumeration->GetCurrentEntry(false, false)) current = entry->GetNode();
            // With no current entry the first one lends its text, so the row is not blank.
            if (!current && !entries.empty()) current = entries.front();
            if (current) {
                item->valueText = current->GetDisplayName();
                item->description = current->GetDescription();
            }
        }
        for (GenApi::INode* entryNode : entries) {
            GenApi::CEnumEntryPtr entry(entryNode);
            // Keyed by display name alone across all enumerations, so a later entry with the same
            // display name replaces an earlier one. Entries that are not available are recorded
            // too, though they are not offered as options.
            m_enumEntries[entryNode->GetDisplayName()] = entry->GetSymbolic();
            if (available && GenApi::IsAvailable(entryNode->GetAccessMode()))
                item->options.push_back(entryNode->GetDisplayName());
        }
    } else if (type == "StringReg" || type == "String") {
        item->kind = GridKind::Text;
        if (available) item->valueText = GenApi::CStringPtr(node)->GetValue(false, false);
    } else if (type == "Float") {
        item->kind = GridKind::Float;
        // Gives six decimals: 12.5 shows as "12.500000".
        if (available) item->valueText = Format("%lf", GenApi::CFloatPtr(node)->GetValue(false, false));
    } else {  // Boolean
        item->kind = GridKind::Boolean;
        // The && binds before the ?:, so an unavailable feature is not read and counts as 0.
        item->intValue = available && GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0;
    }
    // Taken once the value is filled in, to keep what was read beside later edits.
    item->originalText = item->valueText;
    item->originalInt = item->intValue;
    return item;
}

// Catches failures per node, so a feature that cannot be read is reported and its siblings are
// still added. nodeName lives outside the try for that report and is empty if GetName itself
// threw.
void FeaturePane::AddNodeToGrid(GridItem* parent, GenApi::INode* node, const NameFilter* filter) {
    std::string nodeName;
    try {
        nodeName = node->GetName();
        const std::string type = NodeType(node);
        const DeviceNodeMaps* record = Record(m_currentDevice);
        // Levels rise from Beginner 0 over Expert 1 to Guru 2: at Expert a Guru node gives 2 > 1
        // and is dropped. A dropped category takes its whole subtree with it.
        if (int(node->GetVisibility()) > (record ? record->visibility : GenApi::Guru)) return;
        if (type == "Category") {
            if (node->GetAccessMode() == GenApi::NI) return;
            m_featureNames[node->GetDisplayName()] = nodeName;
            GridItem* group = nullptr;  // a filtered list is flat
            if (!filter) {
                auto item = std::make_unique<GridItem>();
                item->name = node->GetDisplayName();
                item->kind = GridKind::Group;
                // Taken before the move; afterwards the tree owns the group and item is null, but
                // the children still need their parent.
                group = item.get();
                Place(parent, std::move(item));
            }
            GenApi::FeatureList_t features;
            GenApi::CCategoryPtr(node)->GetFeatures(features);
            for (GenApi::IValue* feature : features) AddNodeToGrid(group, feature->GetNode(), filter);
            return;
        }
        if (filter) {
            // A filtered list leaves out unsupported types, which the full list shows as disabled
            // rows.
            if (!IsTypedLeaf(type) && type != "Command") return;
            if (!MatchFeatureName(node->GetDisplayName(), filter->text, filter->exact)) return;
        }
        bool skip = false;
        std::unique_ptr<GridItem> item = MakeLeafItem(node, type, &skip);
        if (skip) return;
        // Has to precede Place, which takes the item away.
        m_featureNames[item->name] = nodeName;
        Place(parent, std::move(item));
    } catch (...) {
        ReportNodeFailure(std::current_exception(), nodeName);
    }
}

}  // namespace ombrix::panes
