// The interface module and the record of one interface.
#pragma once

#include "module_base.h"
#include "pelorn/Pelorn40.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenICam::Client {

class CTL;
class CDevice;
class CDeviceInfo;

class CInterfaceInfo {
public:
    // prefix (stored in upper case), name, transport-layer type.
    CInterfaceInfo(const std::string& prefix, const std::string& name, const std::string& tlType);
    virtual ~CInterfaceInfo() = default;

    virtual void GetInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const;
    // Prefix, "::", name.
    virtual std::string GetID() const { return m_prefix + "::" + m_name; }
    // An optional prefix before "::" and the name, both without regard to case.
    virtual bool Matches(const std::string& requestedId) const;
    virtual const std::string& GetDisplayName() const { return m_displayName; }
    virtual const std::string& GetName() const { return m_name; }
    virtual const std::string& GetPrefix() const { return m_prefix; }
    virtual const std::string& GetTLType() const { return m_tlType; }

private:
    std::string m_prefix;
    std::string m_name;
    std::string m_displayName;
    std::string m_tlType;
};

class CInterface : public ICommonBase {
public:
    CInterface(std::shared_ptr<CInterfaceInfo> info, CTL* tl, pelorn::PelornInterface* iface);

    void Read(uint64_t address, void* buffer, size_t* size) override;
    void Write(uint64_t address, const void* buffer, size_t* size) override;
    void GetPortURL(char* buffer, size_t* size) override;
    void GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                        size_t* size) override;

    virtual CDevice* OpenDevice(const std::string& requestedName, DEVICE_ACCESS_FLAGS flags);
    virtual uint32_t GetNumDevices();
    virtual std::string GetDeviceID(uint32_t index);
    virtual void UpdateDeviceList(bool8_t* changed, uint64_t timeoutMs);
    virtual void DeviceClosed(const std::string& deviceId);
    // Closes the open devices and destroys the interface; waits for calls in flight.
    static void Close(CInterface* iface);
    // The rest of a close that the caller has claimed.
    static void Destroy(CInterface* iface);
    virtual std::shared_ptr<CInterfaceInfo> GetInterfaceInfo() const { return m_info; }
    // IFGetInfo: the info's commands, and the answers the last update dropped.
    void GetInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
    virtual void GetDeviceInfo(const std::string& requestedName, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                               void* buffer, size_t* size);

    CTL* System() const { return m_tl; }

private:
    ~CInterface() override;  // only through Close
    std::shared_ptr<CDeviceInfo> ReadDeviceRecord(const std::string& id);
    void UpdateDeviceListLocked(bool8_t* changed, uint64_t timeoutMs);
    // How long the list made by an open on a handle never listed waits for cameras.
    static constexpr uint64_t kOpenListTimeoutMs = 1000;

    const std::shared_ptr<CInterfaceInfo> m_info;
    CTL* const m_tl;
    std::mutex m_mutex;  // guards both lists
    std::vector<CDevice*> m_openDevices;
    std::vector<std::shared_ptr<CDeviceInfo>> m_devices;
    bool m_listed = false;  // the list was updated through this handle
    pelorn::PelornInterface* m_iface;
    uint32_t m_droppedAnswers = 0;  // guarded by m_mutex
};

// The checks of the interface exports: CheckInterfaceHandle fails as an
// invalid argument, CastToInterface as "Invalid Device Handle".
CInterface* CheckInterfaceHandle(const void* handle);
CInterface* CastToInterface(const void* handle);

}  // namespace GenICam::Client
