// The interfaces through which the exports reach a module object, and the
// registries of live objects that every handle is checked against before any
// cast: a stale or foreign pointer is refused, never dereferenced.
#pragma once

#include "error_reporting.h"
#include "GenTL/GenTL.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace GenICam::Client {

class CEventObj;

class IPort {
public:
    virtual void Read(uint64_t address, void* buffer, size_t* size) = 0;
    virtual void Write(uint64_t address, const void* buffer, size_t* size) = 0;
    // One 32-bit register; only the system module has them, the others do nothing.
    virtual void ReadStacked(uint64_t, uint32_t*) {}
    virtual void WriteStacked(uint64_t, uint32_t) {}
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

// A module whose port holds no registers, only a description of the module
// (a node map without features) that its URL names: reads within it copy
// the description; every other access is refused, none succeeds unmade.
class CPortWithoutRegisters : public ICommonBase {
public:
    // `file` names the description, which lies at `address`; its file
    // version is 1.0.`subMinor`, as the URL's infos give it.
    CPortWithoutRegisters(const char* file, uint64_t address, const char* moduleName, int32_t subMinor);
    void Read(uint64_t address, void* buffer, size_t* size) override;
    void Write(uint64_t address, const void* buffer, size_t* size) override;

protected:
    // "Local:" file ";" address ";" length, in hexadecimal.
    std::string DescriptionUrl() const;

private:
    // The range lies wholly within the description.
    bool CoversDescription(uint64_t address, size_t size) const;

    const char* m_file;
    uint64_t m_address;
    std::string m_description;
};

// Module lifetime across threads. Every export runs inside a CallScope; a
// module found through FindModule during it stays alive until the scope ends,
// however other threads close it meanwhile. A close claims the module (later
// look-ups no longer find it) and waits for the calls in flight to leave
// before it destroys anything.
class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    struct Reference {
        const void* handle;
        uint64_t serial;  // a later module at the same address is another
    };

private:
    std::vector<Reference> m_references;
    std::vector<Reference>* m_outer;
};

// The live module object behind a handle, or null (also while it closes).
ICommonBase* FindModule(const void* handle);
template <typename T>
T* FindModuleAs(const void* handle) {
    ICommonBase* module = FindModule(handle);
    return module ? dynamic_cast<T*>(module) : nullptr;
}

// A close in progress. Claiming needs the module alive (a reference of this
// call, or the owner's lock over the list that holds it); awaiting does not.
struct ModuleClaim {
    ICommonBase* module = nullptr;
    uint64_t serial = 0;
    bool ours = false;  // false when another thread closes it already
};
ModuleClaim ClaimModule(ICommonBase* module);
// Ours: returns once the calls of other threads on the module have left.
// Another's: returns once that close has destroyed the module (at once when
// this call holds a reference to it, which that close waits for).
void AwaitClaim(const ModuleClaim& claim);

// Claims every module of an owner's list and empties the list; the owner's
// lock is held, which keeps the modules alive until they are claimed.
template <typename T>
std::vector<std::pair<T*, ModuleClaim>> ClaimAll(std::vector<T*>& modules) {
    std::vector<std::pair<T*, ModuleClaim>> claims;
    for (T* module : modules) claims.emplace_back(module, ClaimModule(module));
    modules.clear();
    return claims;
}

// Waits for every claim and destroys the modules claimed here with `destroy`.
template <typename T, typename Destroy>
void CloseClaimed(const std::vector<std::pair<T*, ModuleClaim>>& claims, Destroy destroy) {
    for (const auto& [module, claim] : claims) {
        AwaitClaim(claim);
        if (claim.ours) destroy(module);
    }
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

// What the URL says of the description it names: scheme, file name, and
// for a local description its address and size (URL infos 7 to 10); the
// others are not available.
void AnswerUrlPartInfo(const std::string& url, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);

// URL infos of a module port: the URL text read through the port's own
// GetPortURL and what it says, or the description's schema and file
// versions (1..5). An index other than 0 throws IndexError.
template <typename IndexError>
void AnswerPortURLInfo(IPort& port, uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                       size_t* size, const int32_t (&versions)[5]) {
    if (index != 0) throw IndexError(FormatText("URL Index %ld is out of range", static_cast<long>(index)));
    if (command == URL_INFO_URL || (command >= URL_INFO_FILE_SHA1_HASH && command <= URL_INFO_FILENAME)) {
        char url[512] = {};
        size_t urlSize = sizeof url - 1;
        port.GetPortURL(url, &urlSize);
        const std::string text(url, strnlen(url, sizeof url));
        if (command == URL_INFO_URL) return CopyInfoText(buffer, size, type, text);
        return AnswerUrlPartInfo(text, command, type, buffer, size);
    }
    CopyUrlVersionInfo(command, type, buffer, size, versions);
}

// How a port judges a system library result: 0 is success; positive codes
// are success only where `positiveIsSuccess`; -1009 is an invalid argument or
// an invalid_parameter_error. Throws the mapped error.
struct PortResultRules {
    bool positiveIsSuccess;
    bool invalidParameterIsArgument;
};
void JudgePortResult(int32_t result, uint64_t address, bool write, PortResultRules rules);

constexpr const char* kVendor = "OMBRIX";
constexpr const char* kModel = "OmbrixTL";
constexpr const char* kTLType = "Mixed";

}  // namespace GenICam::Client
