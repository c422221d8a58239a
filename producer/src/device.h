// The device module and the record of one device.
#pragma once

#include "module_base.h"
#include "pelorn/Pelorn40.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenICam::Client {

class CTL;
class CInterface;
class CDevicePort;
class CDataStream;
class CEventError;

class CDeviceInfo {
public:
    virtual ~CDeviceInfo() = default;

    virtual const std::string& GetID() const { return id; }
    // Model, " (", serial number, " )".
    virtual std::string GetDisplayName() const { return model + " (" + serialNumber + " )"; }
    // The ID in any case, "SN->" and the serial number, or "USERNAME->" and the
    // user-defined name, each optionally after a prefix and "::".
    bool Matches(const std::string& requestedName) const;

    uint32_t accessStatus = 0;
    std::string vendor, model, version, serialNumber, userDefinedName, id, tlType, custom1004, custom1003;
};

class CDevice : public CPortWithoutRegisters {
public:
    // The device object is the caller's until the constructor returns.
    CDevice(CTL* tl, CInterface* iface, const std::string& id, std::shared_ptr<CDeviceInfo> info,
            pelorn::PelornDevice* device, DEVICE_ACCESS_FLAGS flags);

    // The device module's own port: no registers, no description behind its URL.
    void GetPortURL(char* buffer, size_t* size) override;
    void GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                        size_t* size) override;

    virtual std::shared_ptr<CDeviceInfo> GetInfoRecord() const { return m_info; }
    virtual CDataStream* GetDataStream(uint32_t position);
    virtual void DataStreamClosed(CDataStream* stream);
    CEventObj* RegisterEvent(EVENT_TYPE type) override;
    void UnregisterEvent(EVENT_TYPE type) override;

    CDataStream* OpenDataStream(const std::string& streamId);
    void GetInfo(DEVICE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const;
    void GetDataStreamID(uint32_t index, char* buffer, size_t* size) const;
    uint32_t GetNumDataStreams();
    CDevicePort* GetPort() const { return m_port.get(); }
    // Closes the streams and the device object and destroys the device;
    // waits for calls in flight on it, its port and its streams.
    static void Close(CDevice* device);
    // The rest of a close that the caller has claimed.
    static void Destroy(CDevice* device);

    pelorn::PelornDevice* Library() const { return m_device; }
    CInterface* Interface() const { return m_iface; }
    const std::string& Id() const { return m_id; }

private:
    ~CDevice() override;  // only through Close

    const std::string m_id;
    std::mutex m_mutex;  // guards the stream list, the stream count and the error event's registration
    std::vector<CDataStream*> m_streams;
    CTL* m_tl;
    CInterface* m_iface;
    std::shared_ptr<CDevicePort> m_port;
    uint32_t m_numStreams = 1;
    std::shared_ptr<CDeviceInfo> m_info;
    pelorn::PelornDevice* m_device;
    DEVICE_ACCESS_FLAGS m_flags;
    std::unique_ptr<CEventError> m_errorEvent;
};

CDevice* CastToDevice(const void* handle);

}  // namespace GenICam::Client
