// Parameter export and import through the XML parameter file.
#include "feature_properties.h"

#include "viewer_panes/file_param.h"


namespace ombrix::clviewer {

namespace {

constexpr char kFileFilter[] = "XML File(*.xml)";
constexpr char kFileSuffix[] = "xml";
constexpr size_t kDeviceNameLength = 8;
// The text buffer of the import: at most 1023 characters.
constexpr size_t kTextCapacity = 1024;

using ombrix::panes::CFileParam;

// At least eight digits, more when the value needs them: 255 gives "000000FF" and -1, seen as
// unsigned 64 bits, "FFFFFFFFFFFFFFFF".
std::string HexFileText(int64_t value) {
    return GenICam::FormatMessage("%08llX", static_cast<unsigned long long>(value));
}

// Numbers are written as their low 32 bits, texts with their length + 1.
void AddNumber(CFileParam& file, const std::string& name, int type, int64_t value) {
    // 4294967295 becomes -1 here; IntegerInRange turns it back on import when the node's range
    // calls for it.
    const int32_t number = int32_t(value);
    file.AddParameter(name, type, 0, &number, 4, 0);
}

void AddFloat(CFileParam& file, const std::string& name, double value) {
    file.AddParameter(name, ombrix::panes::PARAM_FLOAT, 0, &value, 4, 0);
}

// addr is 1 for an integer written as hexadecimal text and 0 for a string; ImportParameter picks
// the integer's branch by it. The length counts the terminating zero, so "ABC" goes in with 4.
void AddText(CFileParam& file, const std::string& name, int type, int addr, const std::string& text) {
    file.AddParameter(name, type, addr, text.c_str(), int(text.size()) + 1, 0);
}

// When to write a selected value after each selector entry.
enum class Rule { Required, IfPresent, IfWritable, IfAvailable };
enum class ValueKind { Enum, Bool, Float, Integer };

struct SelectedValue {
    const char* name;
    ValueKind kind;
    Rule rule;
};

// One selector and the values that change with its entry, written in this order after each entry.
struct SelectorGroup {
    const char* selector;
    // Leaves the group out when the selector's node exists but is not implemented; a selector with
    // no node is left out either way.
    bool skipWhenNotImplemented;
    std::vector<SelectedValue> values;
};

const std::vector<SelectorGroup>& SelectorGroups() {
    static const std::vector<SelectorGroup> kGroups = {
        {"LineSelector", false,
         {{"LineMode", ValueKind::Enum, Rule::IfWritable},
          {"LineInverter", ValueKind::Bool, Rule::Required},
          {"LineSource", ValueKind::Enum, Rule::IfAvailable}}},
        {"UserOutputSelector", false, {{"UserOutputValue", ValueKind::Bool, Rule::IfAvailable}}},
        {"BalanceRatioSelector", true,
         {{"BalanceRatio", ValueKind::Float, Rule::IfPresent},
          {"BalanceRatioAbs", ValueKind::Float, Rule::IfPresent},
          {"BalanceRatioRaw", ValueKind::Integer, Rule::IfPresent}}},
        {"ColorTransformationGainSelector", true,
         {{"ColorTransformationGainValue", ValueKind::Float, Rule::Required}}},
        {"ColorTransformationHUESelector", true,
         {{"ColorTransformationHUEValue", ValueKind::Float, Rule::Required}}},
    };
    return kGroups;
}

// Required does not look at the node at all; the other rules turn a null node down. IfAvailable
// also takes a read-only node, which IfWritable leaves out.
bool ShouldWrite(GenApi::INode* node, Rule rule) {
    switch (rule) {
    case Rule::Required: return true;
    case Rule::IfPresent: return node != nullptr;
    case Rule::IfWritable: return node && GenApi::IsWritable(node->GetAccessMode());
    case Rule::IfAvailable: return node && GenApi::IsAvailable(node->GetAccessMode());
    }
    return false;
}

// The false arguments ask GenApi for no verification and allow cached values. A bool is stored as
// the number 1 or 0.
void AddSelected(CFileParam& file, const SelectedValue& value, GenApi::INode* node) {
    using namespace ombrix::panes;
    switch (value.kind) {
    case ValueKind::Enum:
        AddNumber(file, value.name, PARAM_ENUM, GenApi::CEnumerationPtr(node)->GetIntValue(false, false));
        break;
    case ValueKind::Bool:
        AddNumber(file, value.name, PARAM_BOOL, GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0);
        break;
    case ValueKind::Float: AddFloat(file, value.name, GenApi::CFloatPtr(node)->GetValue(false, false)); break;
    case ValueKind::Integer:
        AddNumber(file, value.name, PARAM_INTEGER, GenApi::CIntegerPtr(node)->GetValue(false, false));
        break;
    }
}

// A sign-extended 32-bit number of the file names the node's value; a value
// above 0x7FFFFFFF was written as its low 32 bits and comes back whole.
int64_t IntegerInRange(GenApi::IInteger& node, int64_t value) {
    // For a node of 0 to 4294967295 the file's -1 is below the minimum and its unsigned form
    // 4294967295 fits, so that is returned. For a node of -10 to 10 the -1 is in range and stays.
    // A value that fits neither way is handed on unchanged, for SetValue to judge.
    const int64_t unsignedValue = int64_t(uint32_t(value));
    if (value < 0 && value < node.GetMin() && unsignedValue <= node.GetMax()) return unsignedValue;
    return value;
}

}  // namespace

void FeatureProperties::OnFileExport() {
    if (!m_nodeMap) return;
    if (const auto path = m_prompts.AskSaveFile(kFileFilter, kFileSuffix)) ExportParameters(*path);
}

void FeatureProperties::OnFileImport() {
    if (!m_nodeMap) return;
    const auto path = m_prompts.AskOpenFile(kFileFilter, kFileSuffix);
    if (!path) return;
    ImportParameters(*path);
    // Called whatever came of the import, since some parameters may have been written even when
    // others failed.
    UpdateProperties();
}

// Writes the feature tree first, then the selector groups, since the tree walk sees a selected
// value just for the entry its selector stands on. Errors are reported on the way and the file is
// saved with what could be read. The device name is cut to eight characters, as ImportParameters
// cuts the model it compares with.
void FeatureProperties::ExportParameters(const std::string& path) {
    CFileParam file(m_deviceModel.substr(0, kDeviceNameLength));
    try {
        GenApi::FeatureList_t features;
        GenApi::CCategoryPtr(m_nodeMap ? m_nodeMap->_GetNode("Root") : nullptr)->GetFeatures(features);
        for (GenApi::IValue* feature : features) ExportNode(file, feature->GetNode());
    } catch (...) {
        Report(std::current_exception());
    }
    if (m_nodeMap)
        for (size_t group = 0; group < SelectorGroups().size(); ++group) ExportSelectorGroup(file, group);
    if (!file.SaveFile(path) && reportError) reportError(ErrorLine(file.LastError()));
}

// Walks the tree depth first, calling itself for each feature of a category. The try block is per
// node, so one that fails is reported and its neighbours are still written.
void FeatureProperties::ExportNode(CFileParam& file, GenApi::INode* node) {
    try {
        const std::string type = NodeType(node);
        const GenApi::EAccessMode mode = node->GetAccessMode();
        if (type == "Category") {
            if (mode == GenApi::NI) return;
            GenApi::FeatureList_t features;
            GenApi::CCategoryPtr(node)->GetFeatures(features);
            for (GenApi::IValue* feature : features) ExportNode(file, feature->GetNode());
            return;
        }
        // Import has to write each value back, so read-only and write-only nodes are left out.
        if (mode != GenApi::RW) return;
        const std::string name = node->GetName();
        using namespace ombrix::panes;
        if (type == "Integer" || type == "IntReg") {
            GenApi::CIntegerPtr integer(node);
            const int64_t value = integer->GetValue(false, false);
            // Hexadecimal integers keep all 64 bits as text; the others go in as 32-bit numbers.
            if (integer->GetRepresentation() == GenApi::HexNumber) AddText(file, name, PARAM_INTEGER, 1, HexFileText(value));
            else AddNumber(file, name, PARAM_INTEGER, value);
        } else if (type == "Enumeration") {
            AddNumber(file, name, PARAM_ENUM, GenApi::CEnumerationPtr(node)->GetIntValue(false, false));
        } else if (type == "String" || type == "StringReg") {
            AddText(file, name, PARAM_STRING, 0, GenApi::CStringPtr(node)->GetValue(false, false));
        } else if (type == "Float") {
            AddFloat(file, name, GenApi::CFloatPtr(node)->GetValue(false, false));
        } else if (type == "Boolean") {
            AddNumber(file, name, PARAM_BOOL, GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0);
        }
    } catch (...) {
        Report(std::current_exception());
    }
}

// Every entry of the selector, each followed by the values it selects. The
// selector is put back on the entry it had before.
void FeatureProperties::ExportSelectorGroup(CFileParam& file, size_t g) {
    const SelectorGroup& group = SelectorGroups()[g];
    GenApi::INode* selectorNode = m_nodeMap->_GetNode(group.selector);
    if (!selectorNode) return;
    if (group.skipWhenNotImplemented && selectorNode->GetAccessMode() == GenApi::NI) return;
    // Stays empty until the present entry was read; the restore below is then skipped, as nothing
    // was moved yet.
    std::optional<std::string> original;
    try {
        GenApi::CEnumerationPtr selector(selectorNode);
        original = std::string(selector->ToString(false, false));
        GenApi::NodeList_t entries;
        selector->GetEntries(entries);
        for (GenApi::INode* entryNode : entries) {
            GenApi::CEnumEntryPtr entry(entryNode);
            // The selected nodes give the values of the entry the selector stands on, so the
            // selector is moved before they are read. Writing the entry to the file ahead of them
            // keeps this order for import, which then sets the selector before its values.
            selector->FromString(entry->GetSymbolic(), true);
            AddNumber(file, group.selector, ombrix::panes::PARAM_ENUM, entry->GetValue());
            for (const SelectedValue& value : group.values) {
                GenApi::INode* node = m_nodeMap->_GetNode(value.name);
                if (ShouldWrite(node, value.rule)) AddSelected(file, value, node);
            }
        }
    } catch (...) {
        Report(std::current_exception());
    }
    if (!original) return;
    try {
        // In a try of its own: this write can fail as well, and the next group should still be
        // exported.
        GenApi::CEnumerationPtr(selectorNode)->FromString(*original, true);
    } catch (...) {
        Report(std::current_exception());
    }
}

void FeatureProperties::ImportParameters(const std::string& path) {
    CFileParam file;
    std::string deviceName;
    int count = 0;
    if (!file.LoadFile(path) || !file.GetDeviceName(&deviceName) || !file.GetParameterCount(&count)) {
        if (reportError) reportError(ErrorLine(file.LastError()));
        return;
    }
    // Models that agree in the first eight characters accept each other's files: "MODEL-12A" and
    // "MODEL-12B" both give "MODEL-12".
    if (deviceName != m_deviceModel.substr(0, kDeviceNameLength)) {
        m_prompts.ShowMessage("Another Device Model");
        return;
    }
    // File order matters: a selector entry must be set before the values that follow it.
    for (int index = 0; index < count; ++index) ImportParameter(file, index);
}

// One Parameter: its value is read into a buffer of its own type, never
// beyond it; a value the file cannot give is reported and not written.
void FeatureProperties::ImportParameter(const CFileParam& file, int index) {
    using namespace ombrix::panes;
    std::string name;
    int type = -1, addr = 0;
    // A parameter with no readable name, type or address is passed over without a report, as are
    // arrays and commands.
    if (!file.GetParameterName(index, &name) || !file.GetParameterType(index, &type) ||
        !file.GetParameterAddress(index, &addr) || type == PARAM_ARRAY || type == PARAM_COMMAND)
        return;
    try {
        // Built only when called, so LastError is read after the failed GetParameterValue.
        const auto unreadable = [&] { return INVALID_ARGUMENT_EXCEPTION("%s: %s", name.c_str(), file.LastError().c_str()); };
        GenApi::INode* node = m_nodeMap ? m_nodeMap->_GetNode(name) : nullptr;
        if ((type == PARAM_INTEGER && addr != 0) || type == PARAM_STRING) {
            // Zero-filled and one byte longer than the size passed below, so a text of 1023
            // characters still ends in a zero.
            char text[kTextCapacity] = {};
            if (!file.GetParameterValue(index, text, sizeof text - 1)) throw unreadable();
            if (type == PARAM_STRING) {
                GenApi::CStringPtr(node)->SetValue(text, true);
                return;
            }
            // Reads what HexFileText wrote: "000000FF" gives 255.
            const auto value = ParseInteger(text, 16);
            if (!value) throw INVALID_ARGUMENT_EXCEPTION("%s: '%s' is not a hexadecimal number", name.c_str(), text);
            GenApi::CIntegerPtr(node)->SetValue(*value, true);
        } else if (type == PARAM_FLOAT) {
            double value = 0;
            if (!file.GetParameterValue(index, &value, sizeof value)) throw unreadable();
            GenApi::CFloatPtr(node)->SetValue(value, true);
        } else {
            int32_t value = 0;
            if (!file.GetParameterValue(index, &value, sizeof value)) throw unreadable();
            if (type == PARAM_INTEGER) {
                GenApi::CIntegerPtr integer(node);
                integer->SetValue(IntegerInRange(*integer, value), true);
            } else if (type == PARAM_BOOL) {
                GenApi::CBooleanPtr(node)->SetValue(value != 0, true);
            } else if (type == PARAM_ENUM) {
                GenApi::CEnumerationPtr(node)->SetIntValue(value, true);
            }
        }
    } catch (...) {
        // A parameter the node refuses is reported, and the loop in ImportParameters goes on with
        // the next.
        Report(std::current_exception());
    }
}

}  // namespace ombrix::clviewer
