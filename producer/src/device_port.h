// The remote device port: the camera's registers and description URL through
// the system library's device object, and the source of remote-device events.
#pragma once

#include "module_base.h"

#include <memory>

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

    // On the system library's thread: queue one event record.
    void OnDeviceEvent(uint32_t eventId, uint32_t dataLow, uint32_t dataHigh);

private:
    CDevice* m_device;
    std::shared_ptr<CEventDevice> m_event;
};

}  // namespace GenICam::Client
