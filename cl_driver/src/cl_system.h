// The driver-wide registry of connected cameras.
#pragma once

#include <cstddef>
#include <cstdint>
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
    void AppendDevice(ICLDevice* device);
    size_t DeviceCount() const { return m_devices.size(); }

private:
    std::vector<ICLDevice*> m_devices;
};

// The one registry of the loaded driver.
CCLSystem& TheSystem();

// A cookie for a new device: the millisecond tick count, moved on when a
// device made in the same millisecond already took it (never 0).
uint32_t NewCookie();

}  // namespace clp
