// The process's list of USB3 Vision devices, rebuilt by discovery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kavrel.h"
#include "usbk/usbk.h"

namespace kavrel {

// The maker's two USB vendor IDs; discovery lists only their devices. The
// udev rules in u3v/udev name the same two.
constexpr uint16_t kMakerVendorIds[2] = {0xF0D8, 0xF0D9};

struct DeviceEntry {
    U3vDeviceRecord record{};
    usbk::KLST_DEVINFO info{};
    uint8_t controlInterface = 0, eventInterface = 0, streamInterface = 0;
    uint8_t controlOut = 0, controlIn = 0, eventIn = 0, streamIn = 0;
    bool fromSharedTable = false;  // a copy of a shared slot: no driver information to open it with
};

class DeviceList {
public:
    U3vStatus Discover();
    uint16_t Count() const { return m_count; }
    // index counts from 1.
    U3vStatus Record(uint16_t index, U3vDeviceRecord* record) const;
    DeviceEntry* Find(const std::string& guid);

private:
    std::vector<DeviceEntry> m_entries;
    uint16_t m_count = 0;
};

DeviceList& TheDeviceList();

// Reads the configuration descriptor's interfaces, pipes and the USB3 Vision
// device info with its strings into entry.
U3vStatus ParseU3vDescriptors(const usbk::KUSB_DRIVER_API& api, usbk::KUSB_HANDLE handle,
                              const usbk::KLST_DEVINFO& info, const uint8_t* config, uint32_t received,
                              DeviceEntry& entry);

// Copies text into a fixed field, always zero-terminated.
void CopyField(char* field, size_t size, const std::string& text);

}  // namespace kavrel
