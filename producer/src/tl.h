// The system module: the object behind a system handle.
#pragma once

#include "module_base.h"
#include "register_map.h"
#include "pelorn/Pelorn40.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenICam::Client {

// Declares the object that answers port calls and interface queries made on a system handle. It
// keeps the list of interfaces found, the interfaces now open and a register map for its port
// side, and one mutex guards these together. Its life begins with the public constructor and ends
// through Close, because the private destructor keeps other code from deleting it directly.
class CInterface;
class CInterfaceInfo;

class CTL : public ICommonBase {
public:
    CTL();
    // Closes the open interfaces and destroys the system module; waits for
    // calls in flight on any of them.
    static void Close(CTL* tl);

    void Read(uint64_t address, void* buffer, size_t* size) override;
    void Write(uint64_t address, const void* buffer, size_t* size) override;
    void ReadStacked(uint64_t address, uint32_t* value) override;
    void WriteStacked(uint64_t address, uint32_t value) override;
    void GetPortURL(char* buffer, size_t* size) override;
    void GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                        size_t* size) override;

    virtual uint32_t GetNumInterfaces();
    virtual std::string GetInterfaceID(uint32_t index);
    virtual void UpdateInterfaceList(bool8_t* changed, uint64_t timeoutMs);
    virtual void GetInfo(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
    virtual void InterfaceClosed(CInterface* iface);
    virtual CInterface* OpenInterface(const std::string& requestedId);
    virtual void QueryInterfaceInfo(const std::string& requestedId, INTERFACE_INFO_CMD command, INFO_DATATYPE* type,
                                    void* buffer, size_t* size);

    static constexpr uint64_t kDescriptionAddress = 0x940;
    uint32_t DescriptionSize() const { return m_descriptionSize; }

private:
    ~CTL() override;  // only through Close
    void BuildRegisterMap();
    void UpdateInterfaceListLocked(bool8_t* changed, uint64_t timeoutMs);
    void ListOnce();
    // A static member has no object of its own, so whatever instance it works on has to arrive
    // through context.
    static void OnInterfaceSelector(uint64_t address, uint32_t* value, void* context);
    std::string PortUrl() const;

    // Guards the lists, the listed flag and the register map.
    std::mutex m_mutex;
    // Plain pointers: dropping an entry or the whole vector does not destroy the interface behind
    // it.
    std::vector<CInterface*> m_openInterfaces;
    // Shared ownership lets a holder of an entry go on using it after the list has been rebuilt.
    std::vector<std::shared_ptr<CInterfaceInfo>> m_interfaces;
    bool m_listed = false;
    CRegisterMap m_registers;
    uint32_t m_descriptionSize = 0;
    pelorn::PelornSystem* m_system = nullptr;
};

}  // namespace GenICam::Client
