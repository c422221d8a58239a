// Write-back of an item the person changed in the grid.
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"

#include <cerrno>
#include <cstdlib>

namespace ombrix::panes {
namespace {

// Read as unsigned so that all 64 bits can be typed: "FFFFFFFFFFFFFFFF" gives -1, whereas a signed
// parse would refuse it as out of range.
int64_t HexText(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
    if (end == text.c_str() || errno == ERANGE) throw INVALID_ARGUMENT_EXCEPTION("'%s' is not a hexadecimal number", text.c_str());
    return int64_t(value);
}

int64_t DecimalText(const std::string& text) {
    int64_t value = 0;
    if (!WholeInteger(text, &value)) throw INVALID_ARGUMENT_EXCEPTION("'%s' is not a number", text.c_str());
    return value;
}

// WholeReal refuses NaN, which the range comparisons in WriteItem would let through unchanged. An
// infinity is accepted and ends up at the nearer limit.
double RealText(const std::string& text) {
    double value = 0;
    if (!WholeReal(text, &value)) throw INVALID_ARGUMENT_EXCEPTION("'%s' is not a number", text.c_str());
    return value;
}

}  // namespace

// Writes the item, then refreshes the whole grid, because one write can change the values, limits
// and access of other features. Exceptions from either half are turned into reports here.
void FeaturePane::OnPropertyChanged(GridItem& item) {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    const auto named = m_featureNames.find(item.name);
    const std::string nodeName = named == m_featureNames.end() ? std::string() : named->second;
    // Held across the write and the refresh. UpdateProperties takes the same lock again on this
    // thread, so it has to be one that allows this.
    std::unique_lock lock(*record->lock);
    if (record->optionMap && !record->optionMap->_GetNode(nodeName) && !record->remoteMap->_GetNode(nodeName)) return;
    try {
        WriteItem(item, *record);
    } catch (...) {
        // When the report returns true the refresh is skipped; otherwise the grid is read again in
        // spite of the failed write.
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
    // A node that both maps hold is written in the option map.
    GenApi::CNodeMapRef& map =
        record.optionMap && record.optionMap->_GetNode(nodeName) ? *record.optionMap : *record.remoteMap;
    GenApi::INode* node = map._GetNode(nodeName);
    if (!node) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    // For sliders and booleans the number counts and valueText is ignored.
    const std::string text = item.intValue ? std::to_string(*item.intValue) : item.valueText;
    const std::string type = NodeType(node);

    if (type == "Integer" || type == "IntReg") {
        GenApi::CIntegerPtr integer(node);
        const int64_t low = integer->GetMin(), high = integer->GetMax();
        const GenApi::ERepresentation representation = integer->GetRepresentation();
        if (representation == GenApi::HexNumber) {
            integer->SetValue(HexText(text), true);
        } else if (representation == GenApi::Linear && item.intValue) {
            integer->SetValue(int64_t(*item.intValue), true);  // out of range: GenApi's verification refuses it, and says so
        } else {
            const int64_t asked = DecimalText(text);
            // With a range of 16 to 640, a typed 1000 is written as 640. The report follows the
            // write, so it does not claim a value that SetValue refused.
            const int64_t written = std::clamp(asked, low, std::max(low, high));
            integer->SetValue(written, true);
            if (written != asked)
                ReportError(Format("[%s] %s: %lld is out of range (%lld to %lld); %lld was written.", m_currentDevice.c_str(),
                                   nodeName.c_str(), (long long)asked, (long long)low, (long long)high, (long long)written));
        }
    } else if (type == "Enumeration") {
        const auto entry = m_enumEntries.find(text);
        // The item holds the display text, while FromString takes the symbolic name;
        // m_enumEntries, filled during the refresh, leads from one to the other.
        const std::string symbolic = entry == m_enumEntries.end() ? std::string() : entry->second;
        GenApi::CEnumerationPtr(node)->FromString(symbolic.c_str(), true);
        // Reached only once the camera has taken the new entry, as a refused one throws above.
        UpdateAutoFeatureState(nodeName, symbolic);
    } else if (type == "StringReg" || type == "String") {
        GenApi::CStringPtr(node)->SetValue(text.c_str(), true);
    } else if (type == "Float") {
        GenApi::CFloatPtr real(node);
        const double low = real->GetMin(), high = real->GetMax();
        const double asked = RealText(text);
        const double written = asked < low ? low : asked > high ? high : asked;
        real->SetValue(written, true);
        if (written != asked)
            ReportError(Format("[%s] %s: %s is out of range (%lf to %lf); %lf was written.", m_currentDevice.c_str(),
                               nodeName.c_str(), text.c_str(), low, high, written));
    } else if (type == "Command") {
        GenApi::CCommandPtr(node)->Execute(true);
        // Loading a user set can change many features at once, so they are read again right after
        // the command.
        if (nodeName == "UserSetLoad") UpdateProperties();
    } else if (type == "Boolean") {
        // Only the low 16 bits count: 1 and 65535 are true, 65536 is false. An item without a
        // number writes false.
        GenApi::CBooleanPtr(node)->SetValue((item.intValue.value_or(0) & 0xFFFF) != 0, true);
    }
}

}  // namespace ombrix::panes
