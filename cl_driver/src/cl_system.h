// The driver-wide registry of connected cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "icl_device.h"

namespace clp {

class CCLSystem {
public:
    CCLSystem() = default;
    CCLSystem(const CCLSystem&) = delete;
    CCLSystem& operator=(const CCLSystem&) = delete;
    // Releases every device still registered, first entry first.
    virtual ~CCLSystem();
    // Forgets a device (called by every device's destructor); unknown pointers change nothing.
    virtual void RemoveDevice(ICLDevice* device);

    // The first registered device with this cookie, or nullptr.
    ICLDevice* FindDeviceByCookie(uint32_t cookie) const;
    // Registers a device with the port and the device ID it was connected by.
    void AppendDevice(ICLDevice* device, ISerial* port, std::string deviceId);
    // True when the device was connected through this port object by this device ID.
    bool ConnectedAs(const ICLDevice* device, const ISerial* port, const std::string& deviceId) const;
    size_t DeviceCount() const { return m_devices.size(); }

private:
    struct Entry {
        ICLDevice* device;
        const ISerial* port;
        std::string deviceId;
    };
    std::vector<Entry> m_devices;
};

// The one registry of the loaded driver.
CCLSystem& TheSystem();

// A cookie for a new device: the millisecond tick count, moved on when a
// device made in the same millisecond already took it (never 0).
uint32_t NewCookie();

}  // namespace clp
