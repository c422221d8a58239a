// The remote device port: the camera's registers and description URL through
// the system library's device object, and the source of remote-device events.
#pragma once

#include "module_base.h"

#include <memory>
#include <mutex>

namespace GenICam::Client {

class CDevice;
class CEventDevice;

class CDevicePort : public ICommonBase {
public:
    explicit CDevicePort(CDevice* device);
    ~CDevicePort() override;

    void Read(uint64_t address, void* buffer, size_t* size) override;
    void Write(uint64_t address, const void* buffer, size_t* size) override;
    void GetPortURL(char* buffer, size_t* size) override;
    void GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                        size_t* size) override;

    CEventObj* RegisterEvent(EVENT_TYPE type) override;
    void UnregisterEvent(EVENT_TYPE type) override;
    // The same events, registered on the device handle as the standard names them.
    CEventObj* RegisterDeviceHandleEvent();
    void UnregisterDeviceHandleEvent();

    // On the system library's thread: queue one event record.
    void OnDeviceEvent(uint32_t eventId, uint32_t dataLow, uint32_t dataHigh);

private:
    // Binds the library's callback while either event is registered.
    void SetRegistered(bool& which, bool registered);

    CDevice* m_device;
    std::shared_ptr<CEventDevice> m_event;
    std::shared_ptr<CEventDevice> m_deviceHandleEvent;
    std::mutex m_mutex;  // the two flags and the callback's binding
    bool m_portRegistered = false;
    bool m_deviceRegistered = false;
};

}  // namespace GenICam::Client
