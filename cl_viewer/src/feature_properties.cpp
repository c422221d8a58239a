// The grid build from the node map and the write-back of edits.
#include "feature_properties.h"

#include <cerrno>
#include <cstdlib>
#include <tuple>

namespace ombrix::clviewer {

using ombrix::panes::GridItem;
using ombrix::panes::GridKind;

const char* const kPaneRootGroup = "Ombrix Features";

namespace {

// Register nodes share the integer or string interface, so one path serves both type names.
bool IsIntegerType(const std::string& type) { return type == "Integer" || type == "IntReg"; }
bool IsStringType(const std::string& type) { return type == "String" || type == "StringReg"; }

std::unique_ptr<GridItem> MakeItem(const std::string& name, GridKind kind, const std::string& description) {
    auto item = std::make_unique<GridItem>();
    item->name = name;
    item->kind = kind;
    item->description = description;
    return item;
}

// An item is editable only when its node is WO or RW.
void ApplyAccessRule(GridItem& item, GenApi::EAccessMode mode) {
    item.enabled = mode == GenApi::WO || mode == GenApi::RW;
}

// A NaN fails both comparisons and comes back unchanged; for edits ParseFloat has refused it
// before.
double Clamp(double value, double minimum, double maximum) {
    if (value < minimum) return minimum;
    if (value > maximum) return maximum;
    return value;
}

// Fills the number form, used for Linear integers. Other representations live in valueText, and
// WriteEdit picks the field by the same test.
void SetLinearInteger(GridItem& item, GenApi::IInteger& node, int64_t value) {
    item.intValue = int32_t(value);
    item.range = ombrix::panes::MakeValueRange(int32_t(value), int32_t(node.GetMin()), int32_t(node.GetMax()),
                                               int32_t(node.GetInc()));
}

}  // namespace

std::string NodeProperty(GenApi::INode* node, const char* name) {
    GenICam::gcstring value, attributes;
    node->GetProperty(name, value, attributes);
    return value;
}

std::string NodeType(GenApi::INode* node) { return NodeProperty(node, "NodeType"); }

// Six decimals, so 0.5 becomes "0.500000".
std::string FloatText(double value) { return GenICam::FormatMessage("%lf", value); }

// Eight digits from the low 32 bits: 255 gives "000000FF" and -1 gives "FFFFFFFF".
std::string HexText(int64_t value) { return GenICam::FormatMessage("%08X", unsigned(uint32_t(value))); }

std::optional<double> ParseFloat(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on failure but does not clear it on success, so an old ERANGE would spoil
    // a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // The end pointer stays at the start when nothing was converted, which covers empty text too.
    if (end == begin || errno == ERANGE) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    // A value unequal to itself is NaN, which strtod accepts when "nan" is typed.
    if (*end != '\0' || value != value) return std::nullopt;  // "12abc" is no number either
    return value;
}

// The whole text must be one number, apart from leading white space and trailing blanks or tabs.
// In base 16 all 64 bits can be given: sixteen F digits yield -1.
std::optional<int64_t> ParseInteger(const std::string& text, int base) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Hexadecimal digits name the bits: values from 0x80000000 up stay positive.
    const int64_t value = base == 16 ? int64_t(std::strtoull(begin, &end, 16)) : std::strtoll(begin, &end, base);
    if (end == begin || errno == ERANGE) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return std::nullopt;
    return value;
}

FeatureProperties::FeatureProperties(PollTimers& timers, Prompts& prompts, std::function<uint32_t()> tickCount)
    : m_timers(timers), m_prompts(prompts), m_tickCount(std::move(tickCount)) {
    // Until the first camera the grid holds one empty group.
    m_grid.AddProperty(MakeItem(kPaneRootGroup, GridKind::Group, {}));
    m_grid.Rebuilt();
}

namespace {
// An exception_ptr does not tell its type, so the failure is thrown again and caught by type.
bool IsTimeout(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const GenICam::TimeoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

// Failures from the build, the edits and the polling meet here. The first time-out sets m_lost,
// after which further failures stay silent until SetNodeMap clears the flag.
void FeatureProperties::Report(const std::exception_ptr& failure) {
    if (m_lost) return;  // the loss was reported; what failed after it says nothing new
    if (IsTimeout(failure)) {
        // Every further exchange would wait out its own time-out on this thread.
        m_lost = true;
        for (int timer : {kGainTimer, kExposureTimer, kBalanceTimer}) m_timers.Stop(timer);
    }
    if (reportError) reportError(ErrorLine(DescriptionOf(failure)));
    // Comes last, after the timers are stopped and the error line is out. The early return above
    // keeps this to one call for each loss.
    if (m_lost && cameraLost) cameraLost();
}

// Records the item's value and then tells the grid's listener. Code that alters an item has to end
// here, or RestoreLastKnown would later bring back an older value.
void FeatureProperties::Changed(GridItem& item) {
    m_lastKnown[&item] = {item.intValue, item.valueText};
    if (m_grid.itemChanged) m_grid.itemChanged(item);
}

// Undoes an edit from memory, without an exchange with the camera. An item with no record is left
// as it is.
void FeatureProperties::RestoreLastKnown(GridItem& item) {
    const auto found = m_lastKnown.find(&item);
    if (found == m_lastKnown.end()) return;
    std::tie(item.intValue, item.valueText) = found->second;
    Changed(item);
}

void FeatureProperties::SetControlsEnabled(bool enabled) {
    m_visibilityEnabled = enabled;
    m_toolbarEnabled = enabled;
    if (controlsChanged) controlsChanged();
}

std::string FeatureProperties::FeatureOf(const GridItem* item) const {
    const auto found = m_featureOfItem.find(item);
    return found == m_featureOfItem.end() ? std::string() : found->second;
}

GridItem* FeatureProperties::ItemOfFeature(const std::string& feature) const {
    const auto found = m_itemOfFeature.find(feature);
    return found == m_itemOfFeature.end() ? nullptr : found->second;
}

// Rebuilds the grid from nothing, also when given the map it already has, as a refresh or a new
// visibility level does. Tables keyed by item address are emptied along with the items, since
// those addresses no longer mean anything.
void FeatureProperties::SetNodeMap(GenApi::CNodeMapRef* nodeMap) {
    m_grid.RemoveAll();
    // The name tables belong to this build: no item of an earlier camera or
    // description can be written through them.
    m_featureOfItem.clear();
    m_itemOfFeature.clear();
    m_entrySymbols.clear();
    m_builtValue.clear();
    m_lastKnown.clear();
    // Makes edits queued against the old items stale; WriteEdit compares this number before it
    // touches the item.
    ++m_generation;
    m_nodeMap = nodeMap;
    m_lost = false;
    SetControlsEnabled(true);
    GenApi::FeatureList_t features;
    try {
        // With no map the smart pointer is null and its use throws, so the failure is reported and
        // the grid ends up empty.
        GenApi::CCategoryPtr(m_nodeMap ? m_nodeMap->_GetNode("Root") : nullptr)->GetFeatures(features);
    } catch (...) {
        // A list cut short by the failure is dropped, so no half-read root is shown.
        features.clear();
        Report(std::current_exception());
    }
    for (GenApi::IValue* feature : features) AddNodeToGrid(nullptr, feature->GetNode());
    m_grid.Rebuilt();
}

void FeatureProperties::CloseDevice() {
    // Stopped before the grid is emptied, because a tick looks its items up there.
    for (int timer : {kGainTimer, kExposureTimer, kBalanceTimer}) m_timers.Stop(timer);
    m_grid.RemoveAll();
    m_grid.Rebuilt();
    // The items are gone, so an edit still waiting with the old number must be dropped.
    ++m_generation;
    SetControlsEnabled(false);
}

void FeatureProperties::ReleaseLostNodeMap() {
    for (int timer : {kGainTimer, kExposureTimer, kBalanceTimer}) m_timers.Stop(timer);
    // The generation stays as it is, unlike in CloseDevice, because the items survive. An edit
    // still under way reaches OnPropertyChanged, which finds no map and puts the last known value
    // back.
    m_nodeMap = nullptr;
    SetControlsEnabled(false);
    // The rows stay to be read, greyed: no edit of them reaches a camera.
    const std::function<void(GridItem&)> disable = [&](GridItem& item) {
        item.enabled = false;
        Changed(item);
        for (auto& child : item.children) disable(*child);
    };
    for (auto& item : m_grid.Items()) disable(*item);
}

// Hands the item to its parent, or to the top level when there is none, and enters it in the
// lookup tables. Moving the unique_ptr does not move the item, so an address taken before, as for
// m_entrySymbols or a new group, has to stay valid in the grid.
void FeatureProperties::Place(GridItem* parent, std::unique_ptr<GridItem> item, const std::string& feature) {
    GridItem* placed = parent ? parent->AddSubItem(std::move(item)) : m_grid.AddProperty(std::move(item));
    m_featureOfItem[placed] = feature;
    m_itemOfFeature.emplace(feature, placed);  // a feature met twice keeps its first item
    // The value as built, kept apart from m_lastKnown, which Changed keeps moving forward.
    m_builtValue[placed] = {placed->intValue, placed->valueText};
    m_lastKnown[placed] = {placed->intValue, placed->valueText};
}

// Builds the item for one node and, for a category, its whole subtree. A failure is caught here,
// node by node, so the siblings are still built; a value item that fails is left out because it is
// placed last. Once the camera is lost, the remaining nodes return at the first line.
void FeatureProperties::AddNodeToGrid(GridItem* parent, GenApi::INode* node) {
    if (m_lost) return;
    try {
        const std::string type = NodeType(node);
        // Levels rise from Beginner at 0, so level 1 shows Beginner and Expert and hides Guru at
        // 2. A hidden category hides its children as well, since they are reached through it.
        if (node->GetVisibility() > m_visibilityLevel) return;
        const std::string displayName = node->GetDisplayName();
        const std::string feature = node->GetName();
        const std::string description = node->GetDescription();
        const GenApi::EAccessMode mode = node->GetAccessMode();
        const bool available = mode != GenApi::NA;
        const bool valueType = IsIntegerType(type) || IsStringType(type) || type == "Enumeration" || type == "Float";
        // Types not named here still get an item when not implemented; it is of the Unsupported
        // kind and greyed by the access rule.
        if (mode == GenApi::NI && (valueType || type == "Category" || type == "Command" || type == "Boolean")) return;

        if (type == "Category") {
            auto group = MakeItem(displayName, GridKind::Group, description);
            GridItem* placed = group.get();
            // Placed before the children are read, so they have a parent to go under and the group
            // remains if reading them fails.
            Place(parent, std::move(group), feature);
            GenApi::FeatureList_t features;
            GenApi::CCategoryPtr(node)->GetFeatures(features);
            for (GenApi::IValue* child : features) AddNodeToGrid(placed, child->GetNode());
            return;
        }
        if (type == "Command") {
            auto item = MakeItem(displayName, GridKind::Command, description);
            item->valueText = "Execute";
            Place(parent, std::move(item), feature);
            return;
        }
        if (type == "Boolean") {
            auto item = MakeItem(displayName, GridKind::Boolean, description);
            // The availability test stands first so that a node that is not available is not read;
            // it shows as 0.
            item->intValue = available && GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0;
            if (available) ApplyAccessRule(*item, mode);
            else item->enabled = false;
            Place(parent, std::move(item), feature);
            return;
        }
        GridKind kind = GridKind::Unsupported;
        if (IsIntegerType(type)) kind = GridKind::Integer;
        else if (IsStringType(type)) kind = GridKind::Text;
        else if (type == "Float") kind = GridKind::Float;
        else if (type == "Enumeration") kind = GridKind::Enumeration;
        auto item = MakeItem(displayName, kind, description);
        // Such a node has no value to read, so its item appears greyed and empty.
        if (valueType && !available) {
            item->enabled = false;
            Place(parent, std::move(item), feature);
            return;
        }
        if (IsIntegerType(type)) {
            GenApi::CIntegerPtr integer(node);
            const int64_t value = integer->GetValue(false, false);
            const GenApi::ERepresentation representation = integer->GetRepresentation();
            // The representation picks the form: 255 is "000000FF" as HexNumber, "255" as plain
            // text, and a number with a range when Linear.
            if (representation == GenApi::HexNumber) item->valueText = HexText(value);
            else if (representation != GenApi::Linear)
                item->valueText = type == "Integer" ? integer->ToString(false, false) : std::to_string(int32_t(value));
            ApplyAccessRule(*item, mode);
            if (representation == GenApi::Linear) SetLinearInteger(*item, *integer, value);
        } else if (IsStringType(type)) {
            item->valueText = GenApi::CStringPtr(node)->GetValue(false, false);
            ApplyAccessRule(*item, mode);
        } else if (type == "Float") {
            GenApi::CFloatPtr number(node);
            // A reading beyond the limits is shown at the nearest one: 10.2 with a maximum of 10
            // appears as "10.000000".
            item->valueText = FloatText(Clamp(number->GetValue(false, false), number->GetMin(), number->GetMax()));
            ApplyAccessRule(*item, mode);
        } else if (type == "Enumeration") {
            FillEnumeration(*item, node, true);
            ApplyAccessRule(*item, mode);
        } else {
            ApplyAccessRule(*item, mode);
        }
        Place(parent, std::move(item), feature);
    } catch (...) {
        Report(std::current_exception());
    }
}

// The options, the shown entry and its symbolic names; at the build the
// item also takes the current entry's description and starts polling.
void FeatureProperties::FillEnumeration(GridItem& item, GenApi::INode* node, bool forBuild) {
    GenApi::CEnumerationPtr enumeration(node);
    GenApi::NodeList_t entries;
    enumeration->GetEntries(entries);
    // A null entry means the camera's value matches none of the entries; the throw below keeps
    // such an item from being shown blank.
    GenApi::IEnumEntry* current = enumeration->GetCurrentEntry(false, false);
    if (!current)
        throw ACCESS_EXCEPTION("%s :Failed to Get Current Entry Value", node->GetDisplayName().c_str());
    item.valueText = current->GetNode()->GetDisplayName();
    if (forBuild) {
        item.description = current->GetNode()->GetDescription();
        // Runs before this item is placed and perhaps before the items it governs exist; the poll
        // ticks disable those later.
        UpdateAutoFeatureState(node->GetName(), current->GetSymbolic());
    }
    std::map<std::string, std::string> symbols;
    item.options.clear();
    for (GenApi::INode* entryNode : entries) {
        GenApi::CEnumEntryPtr entry(entryNode);
        // Symbols are kept for unavailable entries too, while the options below offer the
        // available ones. WriteEdit needs the table because the grid shows display names and
        // FromString takes symbolic ones.
        symbols[entryNode->GetDisplayName()] = entry->GetSymbolic();
        if (GenApi::IsAvailable(entryNode->GetAccessMode())) item.options.push_back(entryNode->GetDisplayName());
    }
    // Kept under the item until it is placed or refreshed.
    m_entrySymbols[&item] = std::move(symbols);
}

// Entry point for an edit already stored in the item. The refresh runs after a failed write as
// well, since one feature can alter the values or access of others.
void FeatureProperties::OnPropertyChanged(GridItem* item) {
    if (!item) return;
    if (m_lost || !m_nodeMap) {
        RestoreLastKnown(*item);  // nothing reaches a lost camera, so nothing may look as if it had
        return;
    }
    WriteEdit(*item, FeatureOf(item));
    UpdateProperties();
}

void FeatureProperties::WriteEdit(const Edit& edit) {
    // Must precede any use of edit.item, which a rebuild may have destroyed: an edit queued at
    // generation 4 is dropped once the number is 5.
    if (edit.generation != m_generation) return;
    edit.item->intValue = edit.intValue;
    edit.item->valueText = edit.valueText;
    OnPropertyChanged(edit.item);
}

// Reads the camera's own value back into the field its representation uses. A failed read is
// thrown to the caller, which then falls back on the remembered value.
void FeatureProperties::RestoreInteger(GridItem& item, GenApi::INode* node) {
    GenApi::CIntegerPtr integer(node);
    const int64_t value = integer->GetValue(false, false);
    const GenApi::ERepresentation representation = integer->GetRepresentation();
    if (representation == GenApi::Linear) item.intValue = int32_t(value);
    else item.valueText = representation == GenApi::HexNumber ? HexText(value) : std::to_string(int32_t(value));
    Changed(item);
}

// Sends the item's value to the camera by the node's type. Failures end in the handlers below,
// which put a held value back into the item before reporting, so no exception of the write leaves
// this method.
void FeatureProperties::WriteEdit(GridItem& item, const std::string& feature) {
    // Declared outside the try block because the out-of-range handler needs both.
    GenApi::INode* node = nullptr;
    std::string type;
    try {
        node = m_nodeMap ? m_nodeMap->_GetNode(feature) : nullptr;
        type = NodeType(GenApi::CNodePtr(node));
        if (IsIntegerType(type)) {
            GenApi::CIntegerPtr integer(node);
            const GenApi::ERepresentation representation = integer->GetRepresentation();
            if (representation == GenApi::Linear) {
                integer->SetValue(int64_t(item.intValue.value_or(0)), true);
            } else {
                const bool hex = representation == GenApi::HexNumber;
                const auto value = ParseInteger(item.valueText, hex ? 16 : 10);
                // Thrown rather than reported on the spot, so that the general handler also
                // restores the old text.
                if (!value)
                    throw INVALID_ARGUMENT_EXCEPTION("'%s' is not a %s number", item.valueText.c_str(),
                                                     hex ? "hexadecimal" : "decimal");
                integer->SetValue(*value, true);
            }
        } else if (type == "Enumeration") {
            const std::string symbolic = m_entrySymbols[&item][item.valueText];
            GenApi::CEnumerationPtr(node)->FromString(symbolic, true);
            // Follows the write, so a refused mode leaves the polling as it was.
            UpdateAutoFeatureState(feature, symbolic);
        } else if (IsStringType(type)) {
            GenApi::CStringPtr(node)->SetValue(item.valueText, true);
        } else if (type == "Float") {
            GenApi::CFloatPtr number(node);
            const auto value = ParseFloat(item.valueText);
            if (!value) throw INVALID_ARGUMENT_EXCEPTION("'%s' is not a number", item.valueText.c_str());
            // With limits of 0 and 10, an entry of 12 writes 10 and the line below names both
            // numbers.
            const double low = number->GetMin(), high = number->GetMax(), written = Clamp(*value, low, high);
            number->SetValue(written, true);
            // Clamped, not refused: the line says what the camera now holds.
            if (written != *value && reportError)
                reportError(ErrorLine(GenICam::FormatMessage("%s: %s is out of range (%lf to %lf); %lf was written.",
                                                             feature.c_str(), item.valueText.c_str(), low, high, written)));
        } else if (type == "Command") {
            GenApi::CCommandPtr(node)->Execute(true);
            if (feature == "UserSetLoad") UpdateProperties();
        } else if (type == "Boolean") {
            GenApi::CBooleanPtr(node)->SetValue(item.intValue.value_or(0) != 0, true);
        }
    } catch (const GenICam::OutOfRangeException&) {
        const std::exception_ptr failure = std::current_exception();
        std::exception_ptr rereadFailure;
        // Integers are read again from the camera; other types go back to the remembered value
        // without an exchange.
        if (IsIntegerType(type)) {
            try {
                RestoreInteger(item, node);
            } catch (...) {
                rereadFailure = std::current_exception();
                RestoreLastKnown(item);
            }
        } else {
            RestoreLastKnown(item);
        }
        // The order matters when the second read timed out: Report then marks the camera lost and
        // drops the range failure. With another kind of failure both lines appear.
        if (rereadFailure) Report(rereadFailure);
        Report(failure);
    } catch (...) {
        // The camera did not take the value: the typed one must not look as if it had.
        RestoreLastKnown(item);
        Report(std::current_exception());
    }
}

void FeatureProperties::OnPropertySelected(GridItem* item) {
    if (item && showDescription) showDescription(FeatureOf(item));
}

void FeatureProperties::OnVisibilityChanged(int level) {
    // Levels run from Beginner to Guru, so Invisible cannot be chosen, and picking the present
    // level costs no rebuild.
    if (level < 0 || level > 2 || level == m_visibilityLevel) return;
    m_visibilityLevel = level;
    // Visibility is applied while items are built, so a new level needs the whole grid built
    // again.
    SetNodeMap(m_nodeMap);
}

void FeatureProperties::OnFeaturesRefresh() {
    // Without this test a refresh with no camera would report an error for the missing root.
    if (m_nodeMap) SetNodeMap(m_nodeMap);
}

}  // namespace ombrix::clviewer
