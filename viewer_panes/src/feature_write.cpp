// Write-back of an item the person changed in the grid.
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"

#include <cerrno>
#include <cstdlib>

namespace ombrix::panes {
namespace {

int64_t HexText(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
    if (end == text.c_str() || errno == ERANGE) throw INVALID_ARGUMENT_EXCEPTION("'%s' is not a hexadecimal number", text.c_str());
    return int64_t(value);
}

int64_t DecimalText(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) throw INVALID_ARGUMENT_EXCEPTION("'%s' is not a number", text.c_str());
    return value;  // out of range saturates, and is clamped below
}

}  // namespace

void FeaturePane::OnPropertyChanged(GridItem& item) {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    const auto named = m_featureNames.find(item.name);
    const std::string nodeName = named == m_featureNames.end() ? std::string() : named->second;
    std::unique_lock lock(*record->lock);
    if (record->optionMap && !record->optionMap->_GetNode(nodeName) && !record->remoteMap->_GetNode(nodeName)) return;
    try {
        WriteItem(item, *record);
    } catch (...) {
        if (ReportStepFailure(std::current_exception(), "Write", nodeName, true)) return;
    }
    try {
        UpdateProperties();
    } catch (...) {
        ReportStepFailure(std::current_exception(), "Read", nodeName, true);
    }
}

void FeaturePane::WriteItem(GridItem& item, DeviceNodeMaps& record) {
    const auto named = m_featureNames.find(item.name);
    const std::string nodeName = named == m_featureNames.end() ? std::string() : named->second;
    GenApi::CNodeMapRef& map =
        record.optionMap && record.optionMap->_GetNode(nodeName) ? *record.optionMap : *record.remoteMap;
    GenApi::INode* node = map._GetNode(nodeName);
    if (!node) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    const std::string text = item.intValue ? std::to_string(*item.intValue) : item.valueText;
    const std::string type = NodeType(node);

    if (type == "Integer" || type == "IntReg") {
        GenApi::CIntegerPtr integer(node);
        const int64_t low = integer->GetMin(), high = integer->GetMax();
        const GenApi::ERepresentation representation = integer->GetRepresentation();
        if (representation == GenApi::HexNumber) integer->SetValue(HexText(text), true);
        else if (representation == GenApi::Linear && item.intValue) integer->SetValue(int64_t(*item.intValue), true);
        else integer->SetValue(std::clamp(DecimalText(text), low, std::max(low, high)), true);
    } else if (type == "Enumeration") {
        const auto entry = m_enumEntries.find(text);
        const std::string symbolic = entry == m_enumEntries.end() ? std::string() : entry->second;
        GenApi::CEnumerationPtr(node)->FromString(symbolic.c_str(), true);
        UpdateAutoFeatureState(nodeName, symbolic);
    } else if (type == "StringReg" || type == "String") {
        GenApi::CStringPtr(node)->SetValue(text.c_str(), true);
    } else if (type == "Float") {
        GenApi::CFloatPtr real(node);
        const double low = real->GetMin(), high = real->GetMax();
        double value = std::strtod(text.c_str(), nullptr);  // no number reads as 0
        if (value < low) value = low;
        else if (value > high) value = high;
        real->SetValue(value, true);
    } else if (type == "Command") {
        GenApi::CCommandPtr(node)->Execute(true);
        if (nodeName == "UserSetLoad") UpdateProperties();
    } else if (type == "Boolean") {
        GenApi::CBooleanPtr(node)->SetValue((item.intValue.value_or(0) & 0xFFFF) != 0, true);
    }
}

}  // namespace ombrix::panes
