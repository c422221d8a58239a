// The interfaces through which the exports reach a module object, and the
// registries of live objects that every handle is checked against before any
// cast: a stale or foreign pointer is refused, never dereferenced.
#pragma once

#include "GenTL/GenTL.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace GenICam::Client {

class CEventObj;

class IPort {
public:
    virtual void Read(uint64_t address, void* buffer, size_t* size) = 0;
    virtual void Write(uint64_t address, const void* buffer, size_t* size) = 0;
    virtual void ReadStacked(uint64_t address, uint32_t* value) = 0;
    virtual void WriteStacked(uint64_t address, uint32_t value) = 0;
    virtual void GetPortURL(char* buffer, size_t* size) = 0;
    virtual void GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) = 0;
    virtual uint32_t GetNumPortURLs() { return 1; }
    virtual void GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                size_t* size) = 0;
    virtual ~IPort() = default;
};

class IEventSrc {
public:
    // The defaults refuse every event type.
    virtual CEventObj* RegisterEvent(EVENT_TYPE type);
    virtual void UnregisterEvent(EVENT_TYPE type);
    virtual ~IEventSrc() = default;
};

// First base of every module object; a module handle is its address.
class ICommonBase : public IPort, public IEventSrc {
public:
    ICommonBase();
    ~ICommonBase() override;
    ICommonBase(const ICommonBase&) = delete;
    ICommonBase& operator=(const ICommonBase&) = delete;

    void* Handle() { return static_cast<ICommonBase*>(this); }
};

// The live module object behind a handle, or null.
ICommonBase* FindModule(const void* handle);
template <typename T>
T* FindModuleAs(const void* handle) {
    ICommonBase* module = FindModule(handle);
    return module ? dynamic_cast<T*>(module) : nullptr;
}

// Event handles: an acquired event stays alive until released; retiring one
// refuses new acquisitions, wakes its waiters and waits for them to leave.
void RegisterEventObject(CEventObj* event);
CEventObj* AcquireEvent(const void* handle);
void ReleaseEvent(CEventObj* event);
void RetireEventObject(CEventObj* event);

// Port infos 0..12 that every module port answers alike.
struct PortIdentity {
    std::string id;
    const char* module;
    std::string version;
    const char* portName;
};
// False for a command above 12 (nothing written).
bool AnswerPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size,
                    const PortIdentity& identity);

constexpr const char* kVendor = "OMBRIX";
constexpr const char* kModel = "OmbrixTL";
constexpr const char* kTLType = "Mixed";

}  // namespace GenICam::Client
