#include "cl_system.h"

#include <algorithm>

#include "clock.h"

namespace clp {

CCLSystem::~CCLSystem() {
    while (!m_devices.empty()) {
        ICLDevice* first = m_devices.front().device;
        first->Release();
        // A device whose destructor did not unregister it must not stall the loop.
        if (!m_devices.empty() && m_devices.front().device == first) m_devices.erase(m_devices.begin());
    }
}

void CCLSystem::RemoveDevice(ICLDevice* device) {
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const Entry& e) { return e.device == device; });
    if (it != m_devices.end()) m_devices.erase(it);
}

ICLDevice* CCLSystem::FindDeviceByCookie(uint32_t cookie) const {
    for (const Entry& entry : m_devices)
        if (entry.device->GetCookie() == cookie) return entry.device;
    return nullptr;
}

void CCLSystem::AppendDevice(ICLDevice* device, ISerial* port, std::string deviceId) {
    m_devices.push_back({device, port, std::move(deviceId)});
}

bool CCLSystem::ConnectedAs(const ICLDevice* device, const ISerial* port, const std::string& deviceId) const {
    for (const Entry& entry : m_devices)
        if (entry.device == device) return entry.port == port && entry.deviceId == deviceId;
    return false;
}

CCLSystem& TheSystem() {
    static CCLSystem system;
    return system;
}

uint32_t NewCookie() {
    static uint32_t last = 0;
    uint32_t cookie = static_cast<uint32_t>(DriverClock().NowMs());
    // Two devices in one millisecond would share a cookie and the second could
    // never be reached; the lookup by cookie must name exactly one device.
    if (cookie == 0 || cookie == last || TheSystem().FindDeviceByCookie(cookie)) cookie = last + 1;
    while (cookie == 0 || TheSystem().FindDeviceByCookie(cookie)) ++cookie;
    last = cookie;
    return cookie;
}

}  // namespace clp
