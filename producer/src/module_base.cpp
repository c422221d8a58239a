/*
 * Keeps tables of the live modules and events, so that handles can be checked and a close can wait
 * for calls in flight. Within a CallScope, FindModule counts a reference for each module it finds
 * and the end of the scope gives them back; a closer uses ClaimModule, then AwaitClaim, then
 * deletes the module, which removes its entry. Events follow a similar pattern with AcquireEvent,
 * ReleaseEvent and RetireEventObject. The rest answers port queries: a read-only XML description
 * for ports without registers, the parts of a description URL, common port information, and the
 * translation of library results into exceptions.
 */
#include "module_base.h"

#include "error_reporting.h"
#include "event_device.h"

#include "exceptions.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace GenICam::Client {
namespace {

// The serial tells apart two modules that were given the same address one after the other. Once
// closing is set it stays set until the entry is erased.
struct ModuleEntry {
    uint64_t serial = 0;
    int references = 0;  // calls in flight that found the module
    bool closing = false;
};
// Guards the module table, the fields of its entries and g_nextSerial. The condition is signalled
// when references are given back or an entry is erased.
std::mutex g_modulesMutex;
std::condition_variable g_modulesCond;
uint64_t g_nextSerial = 0;
std::unordered_map<const void*, ModuleEntry>& Modules() {
    static std::unordered_map<const void*, ModuleEntry> modules;
    return modules;
}
// The references taken by the export call running on this thread.
thread_local std::vector<CallScope::Reference>* t_references = nullptr;

// Setting retired refuses new users while active counts down to zero.
struct EventUse {
    int active = 0;
    bool retired = false;
};
std::mutex g_eventsMutex;
std::condition_variable g_eventsCond;
std::unordered_map<const void*, EventUse>& Events() {
    static std::unordered_map<const void*, EventUse> events;
    return events;
}

}  // namespace

CEventObj* IEventSrc::RegisterEvent(EVENT_TYPE type) {
    throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

void IEventSrc::UnregisterEvent(EVENT_TYPE type) {
    throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

// The handle has to be the address of the ICommonBase part, because FindModule casts it straight
// back to that type.
ICommonBase::ICommonBase() {
    std::lock_guard lock(g_modulesMutex);
    Modules()[Handle()] = ModuleEntry{++g_nextSerial};
}

// This runs after the destructors of the derived classes, so a thread waiting for the entry to
// vanish wakes only when their work is done.
ICommonBase::~ICommonBase() {
    {
        std::lock_guard lock(g_modulesMutex);
        Modules().erase(Handle());
    }
    g_modulesCond.notify_all();
}

// Scopes may nest on a thread: each one collects its own references and puts the outer list back
// when it ends.
CallScope::CallScope() : m_outer(t_references) { t_references = &m_references; }

CallScope::~CallScope() {
    t_references = m_outer;
    if (m_references.empty()) return;
    {
        std::lock_guard lock(g_modulesMutex);
        for (const Reference& reference : m_references) {
            auto it = Modules().find(reference.handle);
            // The call may have destroyed the module it looked up, and a new one may sit at the
            // same address. If serial 5 was noted and the entry now has 8, its count is left
            // alone.
            if (it != Modules().end() && it->second.serial == reference.serial) --it->second.references;
        }
    }
    g_modulesCond.notify_all();
}

// The handle is only a key for the table and is not dereferenced, so a stale pointer gives null. A
// claimed module is refused too, which keeps its count from growing while the closer waits.
// Outside a CallScope no reference is taken, and nothing then holds back a close.
ICommonBase* FindModule(const void* handle) {
    if (!handle) return nullptr;
    std::lock_guard lock(g_modulesMutex);
    auto it = Modules().find(handle);
    if (it == Modules().end() || it->second.closing) return nullptr;
    if (t_references) {
        ++it->second.references;
        t_references->push_back({handle, it->second.serial});
    }
    return static_cast<ICommonBase*>(const_cast<void*>(handle));
}

// The module must still be in the table, or at() throws. A later claimant gets the same serial
// with ours false, and so knows what to wait for.
ModuleClaim ClaimModule(ICommonBase* module) {
    std::lock_guard lock(g_modulesMutex);
    ModuleEntry& entry = Modules().at(module->Handle());
    const bool ours = !entry.closing;
    entry.closing = true;
    return {module, entry.serial, ours};
}

// References taken by the current scope are subtracted, since they are given back only after this
// wait. If the closing call found the module once and another thread is reading from it, the count
// is 2 and own is 1, so the wait ends when the reader's scope does.
void AwaitClaim(const ModuleClaim& claim) {
    const void* handle = claim.module;  // the module may be gone: only its address is used
    const int own = t_references ? static_cast<int>(std::count_if(t_references->begin(), t_references->end(),
                                                                  [&](const CallScope::Reference& r) {
                                                                      return r.handle == handle &&
                                                                             r.serial == claim.serial;
                                                                  }))
                                 : 0;
    std::unique_lock lock(g_modulesMutex);
    if (claim.ours) {
        // The entry must exist here, because only the owner of the claim goes on to delete the
        // module.
        g_modulesCond.wait(lock, [&] { return Modules().at(handle).references <= own; });
    } else if (own == 0) {
        // Waits for the entry to go or for its address to be reused under a new serial. A caller
        // holding references of its own skips this, because the first closer may be waiting for
        // exactly those and neither would go on.
        g_modulesCond.wait(lock, [&] {
            auto it = Modules().find(handle);
            return it == Modules().end() || it->second.serial != claim.serial;
        });
    }
}

void RegisterEventObject(CEventObj* event) {
    std::lock_guard lock(g_eventsMutex);
    Events()[event] = EventUse{};
}

// Each non-null result must be paired with a ReleaseEvent, or RetireEventObject waits forever.
CEventObj* AcquireEvent(const void* handle) {
    if (!handle) return nullptr;
    std::lock_guard lock(g_eventsMutex);
    auto it = Events().find(handle);
    if (it == Events().end() || it->second.retired) return nullptr;
    ++it->second.active;
    return static_cast<CEventObj*>(const_cast<void*>(handle));
}

void ReleaseEvent(CEventObj* event) {
    std::lock_guard lock(g_eventsMutex);
    auto it = Events().find(event);
    // Zero is the one value the retiring thread waits for, so other counts need no signal.
    if (it != Events().end() && --it->second.active == 0) g_eventsCond.notify_all();
}

// The mark comes before AbortWaits; the other way round, a thread could acquire the event just
// after the abort and begin a wait that nobody ends. The event itself is not deleted here, but no
// acquired use is left on return.
void RetireEventObject(CEventObj* event) {
    {
        std::lock_guard lock(g_eventsMutex);
        auto it = Events().find(event);
        if (it == Events().end()) return;
        it->second.retired = true;
    }
    // Called without the lock, since the threads it wakes need that mutex in ReleaseEvent.
    event->AbortWaits();
    std::unique_lock lock(g_eventsMutex);
    g_eventsCond.wait(lock, [event] { return Events()[event].active == 0; });
    Events().erase(event);
}

namespace {

// A system library's result on a port, as the consumer receives it: the
// code and the text, "%" PRIX64 standing for the register address.
struct PortFailure {
    int32_t result;
    GC_ERROR reported;
    const char* readText;
    const char* writeText;
};
// Searched by the first column. GC_ERR_NOT_INITIALIZED is the one result reported under a
// different code, GC_ERR_INVALID_HANDLE.
constexpr PortFailure kPortFailures[] = {
    {GC_ERR_INVALID_ADDRESS, GC_ERR_INVALID_ADDRESS, "Invalid Address", "Invalid Address"},
    {GC_ERR_NOT_AVAILABLE, GC_ERR_NOT_AVAILABLE, "Port is not available", "Port is not available"},
    {GC_ERR_INVALID_BUFFER, GC_ERR_INVALID_BUFFER, "Invalid Buffer", "Invalid Buffer"},
    {GC_ERR_ABORT, GC_ERR_ABORT, "Wait terminated.", "Wait terminated."},
    {GC_ERR_TIMEOUT, GC_ERR_TIMEOUT, "Timeout", "Timeout"},
    {GC_ERR_IO, GC_ERR_IO, "Read register 0x%" PRIX64 " is failed.", "Write register 0x%" PRIX64 " is failed."},
    {GC_ERR_INVALID_PARAMETER, GC_ERR_INVALID_PARAMETER, "Invalid parameter", "Invalid parameter"},
    {GC_ERR_NO_DATA, GC_ERR_NO_DATA, "No data.", "No data."},
    {GC_ERR_INVALID_ID, GC_ERR_INVALID_ID, "Invalid id.", "Invalid id."},
    {GC_ERR_INVALID_HANDLE, GC_ERR_INVALID_HANDLE, "Not invalid handle.", "Not invalid handle."},
    {GC_ERR_ACCESS_DENIED, GC_ERR_ACCESS_DENIED, "Register 0x%" PRIX64 " is not readable.",
     "Register 0x%" PRIX64 " is not writable."},
    {GC_ERR_RESOURCE_IN_USE, GC_ERR_RESOURCE_IN_USE, "Resource in use.", "Resource in use."},
    {GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_IMPLEMENTED, "Register 0x%" PRIX64 " is not implemented",
     "Register 0x%" PRIX64 " is not implemented"},
    {GC_ERR_NOT_INITIALIZED, GC_ERR_INVALID_HANDLE, "Not invalid.", "Not invalid."},
    {GC_ERR_ERROR, GC_ERR_ERROR, "Unspecified runtime error.", "Unspecified runtime error."},
};

}  // namespace

namespace {

std::string ModuleDescription(const char* moduleName, int32_t subMinor) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"") + kModel +
           "\" VendorName=\"" + kVendor + "\" ToolTip=\"" + moduleName +
           "\" StandardNameSpace=\"None\"\n"
           "  SchemaMajorVersion=\"1\" SchemaMinorVersion=\"0\" SchemaSubMinorVersion=\"1\"\n"
           "  MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"" + std::to_string(subMinor) + "\"\n"
           "  ProductGuid=\"6A3C1E52-8F0B-4D27-9C45-1B7E2D9A0F31\" VersionGuid=\"2C71D0E4-58B3-4A96-8E1F-93D6A4B7C052\"\n"
           "  xmlns=\"http://www.genicam.org/GenApi/Version_1_0\"\n"
           "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           "  xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_0 GenApiSchema.xsd\">\n"
           "  <Category Name=\"Root\" NameSpace=\"Standard\"/>\n"
           "</RegisterDescription>\n";
}

}  // namespace

CPortWithoutRegisters::CPortWithoutRegisters(const char* file, uint64_t address, const char* moduleName,
                                             int32_t subMinor)
    : m_file(file), m_address(address), m_description(ModuleDescription(moduleName, subMinor)) {}

namespace {

// A port transfer needs the bytes to move: a null buffer or no bytes at all is refused.
void CheckTransfer(const void* buffer, size_t size) {
    if (!buffer) throw invalid_parameter_error("Invalid buffer");
    if (size == 0) throw invalid_parameter_error("Invalid size");
}

}  // namespace

// The whole range has to lie inside the description. With 700 bytes of text, offset 690 allows 10
// bytes and refuses 11. The subtraction is reached only when the address is not below the start,
// so it cannot wrap.
bool CPortWithoutRegisters::CoversDescription(uint64_t address, size_t size) const {
    // Computed without overflow for any address and size.
    return address >= m_address && address - m_address < m_description.size() &&
           size <= m_description.size() - (address - m_address);
}

// A read moves all the bytes asked for or throws, so the size needs no correction on return.
void CPortWithoutRegisters::Read(uint64_t address, void* buffer, size_t* size) {
    CheckTransfer(buffer, *size);
    if (!CoversDescription(address, *size))
        throw invalid_address_error(FormatText("Nothing to read at 0x%" PRIX64 " for %zu bytes", address, *size));
    std::memcpy(buffer, m_description.data() + (address - m_address), *size);
}

// The description is all the port holds, and it is read-only.
void CPortWithoutRegisters::Write(uint64_t address, const void* buffer, size_t* size) {
    // The same checks as in Read come first, so a bad buffer or a foreign address gets its own
    // error before the refusal to write.
    CheckTransfer(buffer, *size);
    if (!CoversDescription(address, *size))
        throw invalid_address_error(FormatText("Nothing to write at 0x%" PRIX64 " for %zu bytes", address, *size));
    throw access_error(FormatText("Register 0x%" PRIX64 " is not writable.", address));
}

// For the file "a.xml" at 0x1000 with 700 bytes this gives "Local:a.xml;1000;2bc". Address and
// length are hexadecimal without a prefix, as AnswerUrlPartInfo reads them.
std::string CPortWithoutRegisters::DescriptionUrl() const {
    return FormatText("Local:%s;%llx;%zx", m_file, static_cast<unsigned long long>(m_address), m_description.size());
}

// In "Local:a.xml;1000;2bc" the scheme becomes "LOCAL" and the semicolons of the rest are at 5 and
// 10, which frames the name, the address 0x1000 and the length 700. A URL without a colon has an
// empty scheme, and every command then ends in not_available_error.
void AnswerUrlPartInfo(const std::string& url, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                       size_t* size) {
    const size_t colon = url.find(':');
    const std::string scheme = ToUpper(url.substr(0, colon == std::string::npos ? 0 : colon));
    const std::string rest = colon == std::string::npos ? std::string() : url.substr(colon + 1);
    const bool local = scheme == "LOCAL";
    // Local: file ";" address ";" length, both hexadecimal, maybe followed by "?" and a schema version.
    const size_t first = rest.find(';');
    const size_t second = first == std::string::npos ? first : rest.find(';', first + 1);
    const bool located = local && second != std::string::npos;
    // The conversion stops at the first character that is not a hexadecimal digit, so the next ";"
    // or a "?" ends the number without cutting the text.
    auto hex = [&](size_t from) { return std::strtoull(rest.c_str() + from, nullptr, 16); };
    switch (command) {
    case URL_INFO_SCHEME:
        if (local) return CopyInfoInt32(buffer, size, type, URL_SCHEME_LOCAL);
        if (scheme == "FILE") return CopyInfoInt32(buffer, size, type, URL_SCHEME_FILE);
        if (scheme == "HTTP") return CopyInfoInt32(buffer, size, type, URL_SCHEME_HTTP);
        break;
    case URL_INFO_FILENAME:
        if (located) return CopyInfoText(buffer, size, type, rest.substr(0, first));
        if (scheme == "FILE" && rest.find_first_not_of('/') != std::string::npos)
            return CopyInfoText(buffer, size, type, rest.substr(rest.find_first_not_of('/')));
        break;
    case URL_INFO_FILE_REGISTER_ADDRESS:
        if (located) return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, hex(first + 1));
        break;
    case URL_INFO_FILE_SIZE:
        if (located) return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, hex(second + 1));
        break;
    default: break;  // no hash is kept
    }
    throw not_available_error(FormatText("URL info command %d not available for this URL", static_cast<int>(command)));
}

// Returns on success and throws otherwise. The caller's rules come before the table: a positive
// result may pass, and an invalid parameter may become unspecified_error instead of the table's
// code. A failed read at 0x1F0 with GC_ERR_IO gives "Read register 0x1F0 is failed."; a result
// without a row ends as general_error.
void JudgePortResult(int32_t result, uint64_t address, bool write, PortResultRules rules) {
    if (result == GC_ERR_SUCCESS || (result > 0 && rules.positiveIsSuccess)) return;
    if (result == GC_ERR_INVALID_PARAMETER && rules.invalidParameterIsArgument)
        throw unspecified_error("Invalid parameter");
    for (const PortFailure& failure : kPortFailures)
        if (failure.result == result)
            throw gentl_error(failure.reported, FormatText(write ? failure.writeText : failure.readText, address));
    throw general_error("Unspecified error.");
}

// False means the command is unknown and nothing was written, which leaves the choice of error to
// the caller; CInterface throws implementation_error.
bool AnswerPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size,
                    const PortIdentity& identity) {
    switch (command) {
    case PORT_INFO_ID: CopyInfoText(buffer, size, type, identity.id); return true;
    case PORT_INFO_VENDOR: CopyInfoText(buffer, size, type, kVendor); return true;
    case PORT_INFO_MODEL: CopyInfoText(buffer, size, type, kModel); return true;
    case PORT_INFO_TLTYPE: CopyInfoText(buffer, size, type, kTLType); return true;
    case PORT_INFO_MODULE: CopyInfoText(buffer, size, type, identity.module); return true;
    // These answers are the same for each module, also for a port whose writes are refused.
    case PORT_INFO_LITTLE_ENDIAN:
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE: CopyInfoBool(buffer, size, type, true); return true;
    case PORT_INFO_BIG_ENDIAN:
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI: CopyInfoBool(buffer, size, type, false); return true;
    case PORT_INFO_VERSION: CopyInfoText(buffer, size, type, identity.version); return true;
    case PORT_INFO_PORTNAME: CopyInfoText(buffer, size, type, identity.portName); return true;
    default: return false;
    }
}

}  // namespace GenICam::Client
