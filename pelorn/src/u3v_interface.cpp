// The USB3 Vision interface: Kavrel's discovery and the opening of cameras.
#include "u3v_objects.h"

#include "device_ids.h"

#include "GenTL/GenTL.h"

#include <cstring>
#include <map>
#include <new>

namespace pelorn {

U3vInterface::U3vInterface() : ScanningInterface(kInterfaceKinds[1], PlainInterfaceDescription(), nullptr) {}

int32_t U3vInterface::ScanDevices(uint32_t* count, uint32_t) {
    std::map<std::string, U3vDeviceRecord> byGuid;
    U3vStatus status;
    {
        std::lock_guard lock(KavrelListMutex());
        uint16_t listed = 0;
        status = U3V_DiscoveryDevices(&listed);
        for (uint16_t index = 1; index <= listed; ++index) {
            U3vDeviceRecord record{};
            if (U3V_GetDeviceInfo(index, &record) != U3V_OK) continue;
            const std::string guid = GuidOf(record);
            if (!guid.empty()) byGuid.try_emplace(guid, record);
        }
    }
    std::vector<U3vDeviceEntry> entries = EntriesById<U3vDeviceEntry>(
        byGuid, [](const U3vDeviceRecord& r) { return Field(r.modelName, sizeof r.modelName); },
        [](const U3vDeviceRecord& r) { return Field(r.serialNumber, sizeof r.serialNumber); });
    m_scanned.Replace(std::move(entries), count);
    // No USB device at all is an empty list, not a failure; what was found before a failure still counts.
    return status == U3V_OK || status == U3V_E_NO_DEVICES ? GC_ERR_SUCCESS : GC_ERR_IO;
}

}  // namespace pelorn
