// Parameter export and import through the XML parameter file.
#include "feature_properties.h"
#include "parameter_file.h"


namespace ombrix::clviewer {

namespace {

constexpr char kFileFilter[] = "XML File(*.xml)";
constexpr char kFileSuffix[] = "xml";
constexpr size_t kDeviceNameLength = 8;
// The value buffers of the import: a number, or a text of at most 1023 characters.
constexpr int64_t kNumberCapacity = 4;
constexpr int64_t kDoubleCapacity = 8;
constexpr int64_t kTextCapacity = 1024;

std::string FloatFileText(double value) { return GenICam::FormatMessage("%.6f", value); }

std::string HexFileText(int64_t value) {
    return GenICam::FormatMessage("%08llX", static_cast<unsigned long long>(value));
}

Parameter Number(const std::string& name, ParamType type, int64_t value) {
    return {name, type, 0, std::to_string(int32_t(value)), 4, 0};
}

Parameter Text(const std::string& name, ParamType type, int64_t addr, const std::string& text) {
    return {name, type, addr, text, int64_t(text.size()) + 1, 0};
}

// When to write a selected value after each selector entry.
enum class Rule { Required, IfPresent, IfWritable, IfAvailable };
enum class ValueKind { Enum, Bool, Float, Integer };

struct SelectedValue {
    const char* name;
    ValueKind kind;
    Rule rule;
};

struct SelectorGroup {
    const char* selector;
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

bool ShouldWrite(GenApi::INode* node, Rule rule) {
    switch (rule) {
    case Rule::Required: return true;
    case Rule::IfPresent: return node != nullptr;
    case Rule::IfWritable: return node && GenApi::IsWritable(node->GetAccessMode());
    case Rule::IfAvailable: return node && GenApi::IsAvailable(node->GetAccessMode());
    }
    return false;
}

Parameter SelectedParameter(const SelectedValue& value, GenApi::INode* node) {
    switch (value.kind) {
    case ValueKind::Enum:
        return Number(value.name, ParamType::Enum, GenApi::CEnumerationPtr(node)->GetIntValue(false, false));
    case ValueKind::Bool:
        return Number(value.name, ParamType::Bool, GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0);
    case ValueKind::Float:
        return {value.name, ParamType::Float, 0, FloatFileText(GenApi::CFloatPtr(node)->GetValue(false, false)), 4, 0};
    case ValueKind::Integer:
        return Number(value.name, ParamType::Integer, GenApi::CIntegerPtr(node)->GetValue(false, false));
    }
    return {};
}

// A sign-extended 32-bit number of the file names the node's value; a value
// above 0x7FFFFFFF was written as its low 32 bits and comes back whole.
int64_t IntegerInRange(GenApi::IInteger& node, int64_t value) {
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
    UpdateProperties();
}

void FeatureProperties::ExportParameters(const std::string& path) {
    ParameterFile file(m_deviceModel.substr(0, kDeviceNameLength));
    try {
        GenApi::FeatureList_t features;
        GenApi::CCategoryPtr(m_nodeMap ? m_nodeMap->_GetNode("Root") : nullptr)->GetFeatures(features);
        for (GenApi::IValue* feature : features) ExportNode(file, feature->GetNode());
    } catch (...) {
        Report(std::current_exception());
    }
    if (m_nodeMap)
        for (size_t group = 0; group < SelectorGroups().size(); ++group) ExportSelectorGroup(file, group);
    std::string error;
    if (!file.SaveFile(path, &error) && reportError) reportError(ErrorLine(error));
}

void FeatureProperties::ExportNode(ParameterFile& file, GenApi::INode* node) {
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
        if (mode != GenApi::RW) return;
        const std::string name = node->GetName();
        if (type == "Integer" || type == "IntReg") {
            GenApi::CIntegerPtr integer(node);
            const int64_t value = integer->GetValue(false, false);
            if (integer->GetRepresentation() == GenApi::HexNumber)
                file.AddParameter(Text(name, ParamType::Integer, 1, HexFileText(value)));
            else
                file.AddParameter(Number(name, ParamType::Integer, value));
        } else if (type == "Enumeration") {
            file.AddParameter(Number(name, ParamType::Enum, GenApi::CEnumerationPtr(node)->GetIntValue(false, false)));
        } else if (type == "String" || type == "StringReg") {
            file.AddParameter(Text(name, ParamType::String, 0, GenApi::CStringPtr(node)->GetValue(false, false)));
        } else if (type == "Float") {
            file.AddParameter(
                {name, ParamType::Float, 0, FloatFileText(GenApi::CFloatPtr(node)->GetValue(false, false)), 4, 0});
        } else if (type == "Boolean") {
            file.AddParameter(Number(name, ParamType::Bool, GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0));
        }
    } catch (...) {
        Report(std::current_exception());
    }
}

// Every entry of the selector, each followed by the values it selects. The
// selector is put back on the entry it had before.
void FeatureProperties::ExportSelectorGroup(ParameterFile& file, size_t g) {
    const SelectorGroup& group = SelectorGroups()[g];
    GenApi::INode* selectorNode = m_nodeMap->_GetNode(group.selector);
    if (!selectorNode) return;
    if (group.skipWhenNotImplemented && selectorNode->GetAccessMode() == GenApi::NI) return;
    std::optional<std::string> original;
    try {
        GenApi::CEnumerationPtr selector(selectorNode);
        original = std::string(selector->ToString(false, false));
        GenApi::NodeList_t entries;
        selector->GetEntries(entries);
        for (GenApi::INode* entryNode : entries) {
            GenApi::CEnumEntryPtr entry(entryNode);
            selector->FromString(entry->GetSymbolic(), true);
            file.AddParameter(Number(group.selector, ParamType::Enum, entry->GetValue()));
            for (const SelectedValue& value : group.values) {
                GenApi::INode* node = m_nodeMap->_GetNode(value.name);
                if (ShouldWrite(node, value.rule)) file.AddParameter(SelectedParameter(value, node));
            }
        }
    } catch (...) {
        Report(std::current_exception());
    }
    if (!original) return;
    try {
        GenApi::CEnumerationPtr(selectorNode)->FromString(*original, true);
    } catch (...) {
        Report(std::current_exception());
    }
}

void FeatureProperties::ImportParameters(const std::string& path) {
    ParameterFile file;
    std::string error;
    if (!file.LoadFile(path, &error)) {
        if (reportError) reportError(ErrorLine(error));
        return;
    }
    if (file.DeviceName() != m_deviceModel.substr(0, kDeviceNameLength)) {
        m_prompts.ShowMessage("Another Device Model");
        return;
    }
    for (const Parameter& parameter : file.Parameters()) ImportParameter(parameter);
}

void FeatureProperties::ImportParameter(const Parameter& p) {
    if (!p.type || *p.type == ParamType::Array || *p.type == ParamType::Command) return;
    try {
        GenApi::INode* node = m_nodeMap ? m_nodeMap->_GetNode(p.name) : nullptr;
        const bool text = (*p.type == ParamType::Integer && p.addr != 0) || *p.type == ParamType::String;
        const int64_t capacity = text ? kTextCapacity : *p.type == ParamType::Float ? kDoubleCapacity : kNumberCapacity;
        // The stored length decides whether the value fits its buffer; the
        // text itself is never taken beyond the buffer, whatever "len" says.
        if (p.len < 0 || p.len > capacity)
            throw INVALID_ARGUMENT_EXCEPTION("The value of %s does not fit its buffer (len %lld)", p.name.c_str(),
                                             static_cast<long long>(p.len));
        const std::string value = p.value.substr(0, size_t(kTextCapacity - 1));
        switch (*p.type) {
        case ParamType::Integer: {
            GenApi::CIntegerPtr integer(node);
            const auto number = ParseInteger(value, p.addr != 0 ? 16 : 10);
            if (!number) throw INVALID_ARGUMENT_EXCEPTION("The value of %s is no number", p.name.c_str());
            integer->SetValue(p.addr != 0 ? *number : IntegerInRange(*integer, int32_t(*number)), true);
            break;
        }
        case ParamType::Float: {
            GenApi::CFloatPtr number(node);
            const auto parsed = ParseFloat(value);
            if (!parsed) throw INVALID_ARGUMENT_EXCEPTION("The value of %s is no number", p.name.c_str());
            number->SetValue(*parsed, true);
            break;
        }
        case ParamType::String: GenApi::CStringPtr(node)->SetValue(value, true); break;
        case ParamType::Bool:
        case ParamType::Enum: {
            const auto number = ParseInteger(value, 10);
            if (!number) throw INVALID_ARGUMENT_EXCEPTION("The value of %s is no number", p.name.c_str());
            if (*p.type == ParamType::Bool) GenApi::CBooleanPtr(node)->SetValue(int32_t(*number) != 0, true);
            else GenApi::CEnumerationPtr(node)->SetIntValue(int32_t(*number), true);
            break;
        }
        default: break;
        }
    } catch (...) {
        Report(std::current_exception());
    }
}

}  // namespace ombrix::clviewer
