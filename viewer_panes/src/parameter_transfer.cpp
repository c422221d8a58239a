// Parameter export and import: the current camera's writable features to and
// from a parameter file.
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"
#include "viewer_panes/file_param.h"

#include <cerrno>
#include <cstdlib>

namespace ombrix::panes {
namespace {

constexpr size_t kDeviceNameLength = 8;  // the file is for every camera whose ID starts alike
constexpr size_t kTextRoom = 1024;

// A camera's own persistent address: never carried over to another camera.
const char* const kPersistentIp[] = {"GevPersistentIPAddress", "GevPersistentSubnetMask", "GevPersistentDefaultGateway"};

bool IsPersistentIp(const std::string& name) {
    return std::find(std::begin(kPersistentIp), std::end(kPersistentIp), name) != std::end(kPersistentIp);
}

enum class ValueKind { Boolean, Enumeration, Float, Integer };

// One feature whose value belongs to the current selector entry, with the rules for when it may be
// missing or passed over during export.
struct SelectedFeature {
    const char* name;
    ValueKind kind;
    bool required;    // its absence ends the family
    bool onlyUsable;  // skipped while NA or NI
};

// A selector and the features to be saved once for each of its entries.
struct SelectorFamily {
    const char* selector;
    bool skipWhenNotImplemented;
    std::vector<SelectedFeature> features;
};

// The position in this table also picks the failure text of the family, for example index 2 for
// BalanceRatioSelector, so reordering it means reordering the texts in the variant policy.
const SelectorFamily kSelectorFamilies[] = {
    {"LineSelector", false, {{"LineInverter", ValueKind::Boolean, true, false}, {"LineSource", ValueKind::Enumeration, false, true}}},
    {"UserOutputSelector", false, {{"UserOutputValue", ValueKind::Boolean, false, true}}},
    {"BalanceRatioSelector", true,
     {{"BalanceRatio", ValueKind::Float, false, false},
      {"BalanceRatioAbs", ValueKind::Float, false, false},
      {"BalanceRatioRaw", ValueKind::Integer, false, false}}},
    {"ColorTransformationValueSelector", true, {{"ColorTransformationValue", ValueKind::Float, true, false}}},
};

bool Fits32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// An integer as the file keeps it: 32 bits in 4 bytes, wider ones whole in 8.
void AddInteger(CFileParam& file, const std::string& name, int type, int64_t value, int option) {
    // The length tells the import how to read the number back: 2147483647 still goes into 4 bytes,
    // 2147483648 takes 8.
    if (Fits32(value)) {
        const int32_t narrow = int32_t(value);
        file.AddParameter(name, type, 0, &narrow, 4, option);
    } else {
        file.AddParameter(name, type, 0, &value, 8, option);
    }
}

// Asks only whether the feature is present, not whether it can be read: a write-only node passes
// too.
bool Usable(GenApi::INode* node) {
    const GenApi::EAccessMode mode = node->GetAccessMode();
    return mode != GenApi::NA && mode != GenApi::NI;
}

// Reads the digits as unsigned so that negative values survive: -1 is exported as FFFFFFFFFFFFFFFF
// and comes back as -1. Empty text, trailing characters and more than 64 bits are refused. errno
// has to be cleared first because strtoull sets it only on failure.
bool ParseHex(const char* text, int64_t* value) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 16);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *value = int64_t(parsed);
    return true;
}

}  // namespace

void FeaturePane::OnFileExport() {
    const auto path = m_prompts.AskSaveFile({"", "XML File(*.xml)", "XML"});
    if (path) ExportParameters(*path);
}

void FeaturePane::OnFileImport() {
    const auto path = m_prompts.AskOpenFile({"", "XML File(*.xml)", "XML"});
    if (!path) return;
    ImportParameters(*path);
    // Runs even when single parameters failed, since the others may have been written by then.
    UpdateProperties();
}

// Collects the features of both node maps under the device's lock, then writes the file after the
// lock is released. Failures while reading are reported but do not stop the export, so the file is
// saved with whatever was gathered. The option number stored with each parameter, 0 for the remote
// map and 1 for the option map, tells the import where it belongs.
void FeaturePane::ExportParameters(const std::string& path) {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    CFileParam file(m_currentDevice.substr(0, kDeviceNameLength));
    {
        std::lock_guard lock(*record->lock);
        GenApi::FeatureList_t remote, option;
        try {
            Must(GenApi::CCategoryPtr(record->remoteMap->_GetNode("Root")))->GetFeatures(remote);
            if (record->optionMap) Must(GenApi::CCategoryPtr(record->optionMap->_GetNode("Root")))->GetFeatures(option);
        } catch (...) {
            // The general step report is used only when the port report returns false.
            if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.exportRoots, false))
                ReportStepFailure(std::current_exception(), "Read", "Root", false);
        }
        for (GenApi::IValue* feature : remote) ExportNode(file, feature->GetNode(), 0);
        for (GenApi::IValue* feature : option) ExportNode(file, feature->GetNode(), 1);
        // Selector families go in last, so on import their entries are applied after the plain
        // values.
        for (size_t family = 0; family < std::size(kSelectorFamilies); ++family) ExportSelectorFamily(file, int(family));
    }
    if (!file.SaveFile(path)) ReportError("[" + m_currentDevice + "] " + file.LastError());
}

// Walks categories recursively and adds one parameter for each writable feature of a known type.
// The exceptions are caught per node, so one unreadable feature costs only itself and its siblings
// are still exported.
void FeaturePane::ExportNode(CFileParam& file, GenApi::INode* node, int option) {
    // Declared outside the try block so that the handler can name the feature; it is empty if
    // reading the name itself failed.
    std::string name;
    try {
        name = node->GetName();
        const std::string type = NodeType(node);
        const GenApi::EAccessMode mode = node->GetAccessMode();
        if (type == "Category") {
            if (mode == GenApi::NI) return;
            GenApi::FeatureList_t features;
            GenApi::CCategoryPtr(node)->GetFeatures(features);
            for (GenApi::IValue* feature : features) ExportNode(file, feature->GetNode(), option);
            return;
        }
        if (!m_policy.exportPersistentIp && IsPersistentIp(name)) return;
        // The value must be readable now and writable on import. Categories are dealt with above
        // because this test would drop those that are not RW, along with their contents.
        if (mode != GenApi::RW) return;
        if (type == "Integer" || type == "IntReg") {
            GenApi::CIntegerPtr integer(node);
            const int64_t value = integer->GetValue(false, false);
            if (integer->GetRepresentation() == GenApi::HexNumber) {
                // Hexadecimal integers are kept as text and marked with address 1, which the
                // import checks for. 255 becomes 000000FF, stored as 9 bytes with its terminator.
                const std::string text = Format("%08llX", (unsigned long long)value);
                file.AddParameter(name, PARAM_INTEGER, 1, text.c_str(), int(text.size() + 1), option);
            } else {
                AddInteger(file, name, PARAM_INTEGER, value, option);
            }
        } else if (type == "Enumeration") {
            // The number of the entry is stored, not its symbolic name.
            AddInteger(file, name, PARAM_ENUM, GenApi::CEnumerationPtr(node)->GetIntValue(false, false), option);
        } else if (type == "StringReg" || type == "String") {
            const std::string text(GenApi::CStringPtr(node)->GetValue(false, false));
            file.AddParameter(name, PARAM_STRING, 0, text.c_str(), int(text.size() + 1), option);
        } else if (type == "Float") {
            const double value = GenApi::CFloatPtr(node)->GetValue(false, false);
            file.AddParameter(name, PARAM_FLOAT, 0, &value, 4, option);
        } else if (type == "Boolean") {
            const int32_t value = GenApi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0;
            file.AddParameter(name, PARAM_BOOL, 0, &value, 4, option);
        }
    } catch (...) {
        if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.exportNode, true))
            ReportStepFailure(std::current_exception(), "Read", name, true);
    }
}

// Steps the camera's selector through its entries and writes, for each, the selector value
// followed by the dependent features. With two lines the file gets LineSelector, LineInverter,
// LineSource and then the same three again, so an import in file order sets the selector before
// the values it governs. The selector stays on the last entry set. The caller must hold the
// device's lock and have made sure that the record and remote map exist.
void FeaturePane::ExportSelectorFamily(CFileParam& file, int index) {
    const SelectorFamily& family = kSelectorFamilies[index];
    GenApi::CNodeMapRef& map = *Record(m_currentDevice)->remoteMap;
    try {
        GenApi::CEnumerationPtr selector(map._GetNode(family.selector));
        if (!selector) return;
        if (family.skipWhenNotImplemented && selector->GetNode()->GetAccessMode() == GenApi::NI) return;
        GenApi::NodeList_t entries;
        selector->GetEntries(entries);
        for (GenApi::INode* entryNode : entries) {
            GenApi::CEnumEntryPtr entry(entryNode);
            selector->FromString(entry->GetSymbolic(), true);
            AddInteger(file, family.selector, PARAM_ENUM, entry->GetValue(), 0);
            for (const SelectedFeature& feature : family.features) {
                GenApi::INode* node = map._GetNode(feature.name);
                if (!node) {
                    // Thrown into the handler below, which ends the family; entries already added
                    // to the file stay there. A missing feature that is not required is just left
                    // out.
                    if (feature.required) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
                    continue;
                }
                if (feature.onlyUsable && !Usable(node)) continue;
                switch (feature.kind) {
                case ValueKind::Boolean: {
                    const int32_t value = Must(GenApi::CBooleanPtr(node))->GetValue(false, false) ? 1 : 0;
                    file.AddParameter(feature.name, PARAM_BOOL, 0, &value, 4, 0);
                    break;
                }
                case ValueKind::Enumeration:
                    AddInteger(file, feature.name, PARAM_ENUM, Must(GenApi::CEnumerationPtr(node))->GetIntValue(false, false), 0);
                    break;
                case ValueKind::Float: {
                    const double value = Must(GenApi::CFloatPtr(node))->GetValue(false, false);
                    file.AddParameter(feature.name, PARAM_FLOAT, 0, &value, 4, 0);
                    break;
                }
                case ValueKind::Integer:
                    AddInteger(file, feature.name, PARAM_INTEGER, Must(GenApi::CIntegerPtr(node))->GetValue(false, false), 0);
                    break;
                }
            }
        }
    } catch (...) {
        if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.exportSelector[index], true))
            ReportStepFailure(std::current_exception(), "Read", family.selector, true);
    }
}

// Loads the whole file before touching the camera and applies the parameters in file order, which
// the selector families depend on. A file that does not parse or belongs to another model changes
// nothing, while a parameter that cannot be read is reported and the rest still go on.
void FeaturePane::ImportParameters(const std::string& path) {
    CFileParam file;
    if (!file.LoadFile(path)) {
        // The parse error says what is wrong: no second message about the model.
        ReportError("[" + m_currentDevice + "] " + path + ": " + file.LastError());
        return;
    }
    std::string deviceName;
    file.GetDeviceName(&deviceName);
    // The export stored the same leading part of the ID, so cameras that share the first 8
    // characters accept each other's files.
    if (m_currentDevice.substr(0, kDeviceNameLength) != deviceName) {
        m_prompts.ShowMessage("Another Device Model");
        return;
    }
    int count = 0;
    file.GetParameterCount(&count);
    for (int i = 0; i < count; ++i) {
        int type = 0, option = 0;
        if (!file.GetParameterType(i, &type) || !file.GetParameterOption(i, &option)) {
            ReportError("[" + m_currentDevice + "] " + file.LastError());
            continue;
        }
        ImportParameter(file, i, type, option);
    }
}

// Works in two stages: the value is decoded by type, address and length as the export laid them
// down, then written to the remote features for option 0 or to the option map otherwise.
void FeaturePane::ImportParameter(const CFileParam& file, int index, int type, int option) {
    std::string name;
    int addr = 0, len = 0;
    if (!file.GetParameterName(index, &name) || !file.GetParameterAddress(index, &addr) ||
        !file.GetParameterLength(index, &len)) {
        ReportError("[" + m_currentDevice + "] " + file.LastError());
        return;
    }
    if (type == PARAM_ARRAY || type == PARAM_COMMAND) return;
    // Holds under every policy, including one that exports these addresses.
    if (IsPersistentIp(name)) return;  // the file may come from another camera
    const auto unreadable = [&] { ReportError("[" + m_currentDevice + "] Parameter " + name + " : " + file.LastError()); };

    // The value, read into a destination of its real size.
    int64_t integer = 0;
    double real = 0;
    std::string text;
    // A nonzero address marks an integer kept as hexadecimal text, so it is read like a string and
    // parsed afterwards.
    if (type == PARAM_STRING || (type == PARAM_INTEGER && addr != 0)) {
        char buffer[kTextRoom] = {};
        // One byte is held back so that the zeroed buffer stays terminated even when the value
        // fills it.
        if (!file.GetParameterValue(index, buffer, sizeof buffer - 1)) return unreadable();
        text = buffer;
        if (type == PARAM_INTEGER && !ParseHex(buffer, &integer)) {
            ReportError("[" + m_currentDevice + "] Parameter " + name + " : \"" + text + "\" is no hexadecimal number");
            return;
        }
    } else if (type == PARAM_FLOAT) {
        if (!file.GetParameterValue(index, &real, sizeof real)) return unreadable();
    } else if (len == 8) {
        if (!file.GetParameterValue(index, &integer, sizeof integer)) return unreadable();
    } else {
        // Read into 32 bits first so that the assignment extends the sign: four bytes holding -5
        // give -5, whereas copied straight into the 64-bit variable they would not.
        int32_t narrow = 0;
        if (!file.GetParameterValue(index, &narrow, sizeof narrow)) return unreadable();
        integer = narrow;
    }

    // The remote setters take the device name and are called before this function takes the lock;
    // only the option map is written directly below.
    if (option == 0) {
        switch (type) {
        case PARAM_INTEGER: SetIntegerFeature(m_currentDevice, name, integer); break;
        case PARAM_FLOAT: SetFloatFeature(m_currentDevice, name, real); break;
        case PARAM_STRING: SetStringFeature(m_currentDevice, name, text); break;
        case PARAM_BOOL: SetBooleanFeature(m_currentDevice, name, integer != 0 ? 1 : 0); break;
        case PARAM_ENUM: SetEnumerationFeatureValue(m_currentDevice, name, integer); break;
        }
        return;
    }
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record) return;
    std::lock_guard lock(*record->lock);
    try {
        // Without an option map or a node of that name the pointer is null, and each case passes
        // its cast through Must before using it.
        GenApi::INode* node = record->optionMap ? record->optionMap->_GetNode(name) : nullptr;
        switch (type) {
        // The true asks GenApi to check access mode and range, so a value that does not fit this
        // camera throws and is reported under the parameter's name.
        case PARAM_INTEGER: Must(GenApi::CIntegerPtr(node))->SetValue(integer, true); break;
        case PARAM_FLOAT: Must(GenApi::CFloatPtr(node))->SetValue(real, true); break;
        case PARAM_STRING: Must(GenApi::CStringPtr(node))->SetValue(text.c_str(), true); break;
        case PARAM_BOOL: Must(GenApi::CBooleanPtr(node))->SetValue(integer != 0, true); break;
        case PARAM_ENUM: Must(GenApi::CEnumerationPtr(node))->SetIntValue(integer, true); break;
        }
    } catch (...) {
        if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.importOption, false))
            ReportStepFailure(std::current_exception(), "Write", name, false);
    }
}

}  // namespace ombrix::panes
