// The device-option node map: the producer's per-device options, described
// by the shared descriptions and bound over the camera's own port.
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"

#include "pelorn/device_options.h"

namespace ombrix::panes {

// With neither flag set the text is empty; LoadDeviceOptions returns before it would try to parse
// that.
std::string FeaturePane::LoadDeviceConfigResource() const {
    if (m_gige) return std::string(pelorn::DeviceOptionsXml(pelorn::DeviceOptionsKind::GigEVision));
    if (m_u3v) return std::string(pelorn::DeviceOptionsXml(pelorn::DeviceOptionsKind::USB3Vision));
    return {};
}

// The map keeps the address of the port, so the port has to outlive it; the caller stores both in
// the camera's record. A null return means the failure is already reported. A port code that
// ReportPortFailure does not take on is thrown further instead.
std::unique_ptr<GenApi::CNodeMapRef> FeaturePane::BuildOptionNodeMap(CPort& port, const std::string& id) {
    try {
        auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
        map->_LoadXMLFromString(LoadDeviceConfigResource().c_str());
        map->_Connect(&port, pelorn::kDeviceOptionPortName);
        return map;
    } catch (const GenICam::GenericException& e) {
        ReportError("[" + id + "] " + e.GetDescription(), id);
    } catch (int) {
        if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.buildOptionNodeMap, false)) throw;
    }
    return nullptr;
}

// Works for the current device only, and builds once per record: a second call finds optionMap set
// and just refills the grid.
void FeaturePane::LoadDeviceOptions(const std::string& id) {
    if (id != m_currentDevice || !(m_gige || m_u3v)) return;
    DeviceNodeMaps* record = Record(id);
    if (!record) return;
    if (!record->optionMap) {
        auto port = std::make_unique<CPort>(m_host.Api(), m_tree.GetDevicePort(id));
        auto map = BuildOptionNodeMap(*port, id);
        if (!map) {
            ReportError("[" + m_currentDevice + "] Failed to get device option features.");
            return;
        }
        // Both are built outside the lock and moved in together under it, so whoever holds the
        // lock finds either both or neither. Moving the pointer leaves the CPort object in place,
        // and the address given to _Connect stays good.
        std::lock_guard lock(*record->lock);
        record->optionPort = std::move(port);
        record->optionMap = std::move(map);
    }
    RefillGrid();
    emit stateChanged();
}

void FeaturePane::OnFindMaxPacketSize() {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    {
        std::lock_guard lock(*record->lock);
        const auto option = [&](const char* name) {
            return record->optionMap ? record->optionMap->_GetNode(name) : nullptr;
        };
        GenApi::CCommandPtr find(option("DeviceFindMaxPacketSize"));
        GenApi::CIntegerPtr found(option("DeviceMaxPacketSize"));
        GenApi::CIntegerPtr packetSize(record->remoteMap->_GetNode("GevSCPSPacketSize"));
        try {
            // The order counts: the command runs in the option map, its result is read there, and
            // that size is then written to the camera's own map.
            Must(find)->Execute(true);
            const int64_t size = Must(found)->GetValue(false, false);
            Must(packetSize)->SetValue(size, true);
        } catch (...) {
            if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.findMaxPacketSize, false))
                ReportStepFailure(std::current_exception(), "Write", "DeviceFindMaxPacketSize", false);
        }
    }
    // Reached after a reported failure too, and outside the scope of the lock.
    UpdateProperties();
}

}  // namespace ombrix::panes
