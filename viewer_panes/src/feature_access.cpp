// The feature accessors: one record lookup, one node lookup, one GenApi call.
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"
#include "gentl/transport_lock.h"

#include <cstdio>

namespace ombrix::panes {
namespace {

constexpr const char* kConnectionStatus = "DeviceConnectionStatus";

GenApi::INode* RemoteNode(const DeviceNodeMaps& record, const std::string& name) {
    return record.remoteMap ? record.remoteMap->_GetNode(name) : nullptr;
}

// Looks in both maps, so a feature found only among the device options still counts as present.
bool HasFeature(const DeviceNodeMaps& record, const std::string& name) {
    return RemoteNode(record, name) || (record.optionMap && record.optionMap->_GetNode(name));
}

}  // namespace

// Takes the table's lock before the record's; code that needs both has to keep this order. The
// result is 1 when the operation returns true and 0 when it returns false or throws, and only a
// throw is reported. The verb serves the port failure message alone.
template <class Operation>
int FeaturePane::Access(const std::string& id, const std::string& name, const char* verb, Operation&& operation) {
    // Filled under the locks but reported after both are released, so they are not held for as
    // long as the report takes.
    std::string failure;
    {
        // Shared, so accesses to different cameras can run side by side; the record's own lock
        // puts those to one camera in turn.
        std::shared_lock table(m_tableMutex);
        try {
            const DeviceNodeMaps* record = Record(id);
            if (!record) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
            std::lock_guard maps(*record->lock);
            try {
                return operation(*record) ? 1 : 0;
            } catch (const GenICam::GenericException& e) {
                // GenApi's text alone does not say which feature the camera lacks.
                if (HasFeature(*record, name)) throw;
                // Reached only when neither map has the name. Otherwise the rethrow lands in the
                // outer GenericException handler, which reports GenApi's text by itself.
                failure = "[" + id + "] " + e.GetDescription() + ": the camera has no feature " + name + ".";
            }
        } catch (int code) {
            // The port's failures arrive as a bare integer code, which says nothing of the
            // feature, so the name and verb are added here.
            char text[1024];
            std::snprintf(text, sizeof text, "[%s] %s register %s is failed : %d.", id.c_str(), verb, name.c_str(), code);
            failure = text;
        } catch (const GenICam::GenericException& e) {
            failure = "[" + id + "] " + e.GetDescription();
        }
    }
    // Named after the camera addressed, which need not be the current one.
    ReportError(failure, id);
    return 0;
}

int FeaturePane::GetIntegerFeature(const std::string& id, const std::string& name, int64_t* value) {
    return Access(id, name, "Read", [&](const DeviceNodeMaps& record) {
        GenApi::CIntegerPtr node(RemoteNode(record, name));
        // The remote map wins when both have the name. A remote node that is not an integer also
        // gives a null pointer, so the option map is tried then too.
        if (!node && record.optionMap) node = record.optionMap->_GetNode(name);
        if (!node) return false;  // in neither map: no report
        *value = node->GetValue(false, false);
        return true;
    });
}

// Writes go to the remote map alone, although the getter also reads the option map. The true makes
// GenApi check access and range first, so a value out of range throws and ends as a report and 0.
int FeaturePane::SetIntegerFeature(const std::string& id, const std::string& name, int64_t value) {
    return Access(id, name, "Write", [&](const DeviceNodeMaps& record) {
        Must(GenApi::CIntegerPtr(RemoteNode(record, name)))->SetValue(value, true);
        return true;
    });
}

// On failure *value keeps what the caller put there. The second false lets GenApi answer from its
// cache.
int FeaturePane::GetStringFeature(const std::string& id, const std::string& name, std::string* value) {
    return Access(id, name, "Read", [&](const DeviceNodeMaps& record) {
        *value = Must(GenApi::CStringPtr(RemoteNode(record, name)))->GetValue(false, false);
        return true;
    });
}

int FeaturePane::SetStringFeature(const std::string& id, const std::string& name, const std::string& value) {
    return Access(id, name, "Write", [&](const DeviceNodeMaps& record) {
        Must(GenApi::CStringPtr(RemoteNode(record, name)))->SetValue(value.c_str(), true);
        return true;
    });
}

int FeaturePane::GetBooleanFeature(const std::string& id, const std::string& name, int* value) {
    return Access(id, name, "Read", [&](const DeviceNodeMaps& record) {
        // The status is read from the option map, and the true tells GenApi to ignore its cache: a
        // cached value could go on showing a lost camera as connected.
        if (name == kConnectionStatus) {
            if (!record.optionMap) {  // no status to watch: never judged lost for that
                *value = 1;
                return true;
            }
            *value = Must(GenApi::CBooleanPtr(record.optionMap->_GetNode(name)))->GetValue(false, true) ? 1 : 0;
            return true;
        }
        *value = Must(GenApi::CBooleanPtr(RemoteNode(record, name)))->GetValue(false, false) ? 1 : 0;
        return true;
    });
}

// A nonzero value writes true, so 2 has the same effect as 1.
int FeaturePane::SetBooleanFeature(const std::string& id, const std::string& name, int value) {
    return Access(id, name, "Write", [&](const DeviceNodeMaps& record) {
        Must(GenApi::CBooleanPtr(RemoteNode(record, name)))->SetValue(value != 0, true);
        return true;
    });
}

// A 1 means the command was issued, not that the camera has finished it; completion is not polled
// here.
int FeaturePane::ExecuteCommandFeature(const std::string& id, const std::string& name) {
    return Access(id, name, "Write", [&](const DeviceNodeMaps& record) {
        Must(GenApi::CCommandPtr(RemoteNode(record, name)))->Execute(true);
        return true;
    });
}

int FeaturePane::GetEnumerationFeature(const std::string& id, const std::string& name, std::string* symbolic) {
    return Access(id, name, "Read", [&](const DeviceNodeMaps& record) {
        *symbolic = Must(GenApi::CEnumerationPtr(RemoteNode(record, name)))->ToString(false, false);
        return true;
    });
}

int FeaturePane::SetEnumerationFeature(const std::string& id, const std::string& name, const std::string& symbolic) {
    return Access(id, name, "Write", [&](const DeviceNodeMaps& record) {
        Must(GenApi::CEnumerationPtr(RemoteNode(record, name)))->FromString(symbolic.c_str(), true);
        return true;
    });
}

// Selects the entry by its number instead of its name. A number without an entry throws, as an
// unknown name does in FromString.
int FeaturePane::SetEnumerationFeatureValue(const std::string& id, const std::string& name, int64_t value) {
    return Access(id, name, "Write", [&](const DeviceNodeMaps& record) {
        Must(GenApi::CEnumerationPtr(RemoteNode(record, name)))->SetIntValue(value, true);
        return true;
    });
}

int FeaturePane::SetFloatFeature(const std::string& id, const std::string& name, double value) {
    return Access(id, name, "Write", [&](const DeviceNodeMaps& record) {
        Must(GenApi::CFloatPtr(RemoteNode(record, name)))->SetValue(value, true);
        return true;
    });
}

// Without a remote map there is nothing to lock, and that counts as success. The feature name
// passed to Access serves its failure messages.
int FeaturePane::LockTransportParameters(const std::string& id, bool locked) {
    return Access(id, gentl::kTransportLockFeature, "Write", [&](const DeviceNodeMaps& record) {
        if (record.remoteMap) gentl::SetTransportLock(*record.remoteMap, locked);
        return true;
    });
}

}  // namespace ombrix::panes
