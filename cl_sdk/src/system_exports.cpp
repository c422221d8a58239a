// The system and connection exports. No exception leaves them.
#include <new>

#include "CLProtocol/DeviceID.h"
#include "fmxcl_system.h"
#include "text_buffer.h"

using namespace fmxcl;

namespace {

// A cache entry by index, taken as unsigned so that a negative one is past the end too.
const std::string& EntryAt(const GenICam::gcstring_vector& cache, int index, const char* pastTheEnd) {
    // Index -1 becomes 4294967295 and fails like any index past the end. The returned reference
    // points into the cache and holds until the next refill.
    if (static_cast<unsigned>(index) >= cache.size()) Fail(FMXCL_ERR_INVALID_ARGUMENT, "%s", pastTheEnd);
    return cache[static_cast<unsigned>(index)];
}

}  // namespace

extern "C" {

FMXCL_API int ST_InitSystem(void) {
    std::lock_guard lock(SystemLock());
    // A second call keeps the running system with its connections, caches and stored error.
    if (TheSystem()) return FMXCL_ERR_SUCCESS;
    // Without memory the pointer stays null and the call returns a bare code, since there is no
    // store to put a text in.
    TheSystem() = new (std::nothrow) CFMXCL();
    return TheSystem() ? FMXCL_ERR_SUCCESS : FMXCL_ERR_RUNTIME;
}

FMXCL_API int ST_FreeSystem(void) {
    std::lock_guard lock(SystemLock());  // waits for calls under way; later ones find no system
    CFMXCL* system = TheSystem();
    if (!system) return FMXCL_ERR_RUNTIME;
    system->m_initialized = false;
    // The destructor closes the open connections while the lock is held. The pointer is cleared
    // before the lock is released, so no other thread can pick up the deleted object.
    delete system;
    TheSystem() = nullptr;
    return FMXCL_ERR_SUCCESS;
}

FMXCL_API int ST_IsInitSystem(bool* initialized) {
    int result = Guarded([&](CFMXCL& system) {
        RequireArgument(initialized);
        *initialized = system.m_initialized;
    });
    // Success means that initialized passed the null check, so it can be read here. Without a
    // system, Guarded returns early and the caller's variable keeps its value.
    if (result == FMXCL_ERR_SUCCESS && !*initialized) result = FMXCL_ERR_NOT_INITIALIZED;
    return result;
}

// Asks the port library anew each time, which is how a list changed since the last call reaches
// ST_GetPortID. An empty list is a failure, not a count of 0.
FMXCL_API int ST_GetPortIDNum(int* count) {
    return Guarded([&](CFMXCL& system) {
        RequireArgument(count);
        *count = static_cast<int>(system.RefillPortIds().size());
    });
}

FMXCL_API int ST_GetPortID(int index, char* buffer, unsigned int* length) {
    return Guarded([&](CFMXCL& system) {
        DeliverText(EntryAt(system.EnsurePortIds(), index, "PortID number has been exceeded."), buffer, length);
    });
}

// Refills the template cache in the same way, so the indexes for ST_GetDeviceID and
// ST_ConnectDeviceIdx refer to the list counted here.
FMXCL_API int ST_GetDeviceIDNum(int* count) {
    return Guarded([&](CFMXCL& system) {
        RequireArgument(count);
        *count = static_cast<int>(system.RefillDeviceIdTemplates().size());
    });
}

FMXCL_API int ST_GetDeviceID(int index, char* buffer, unsigned int* length) {
    return Guarded([&](CFMXCL& system) {
        CLProtocol::CDeviceID id;
        // The cache holds full templates with folder and library name; the parsed ID gives the
        // short form, such as "Ombrix#BasicCL".
        id.FromString(EntryAt(system.EnsureDeviceIdTemplates(), index, "DeviceID number has been exceeded."));
        DeliverText(id.GetShortDeviceID(), buffer, length);
    });
}

FMXCL_API int ST_ConnectDevice(int* handle, const char* portId, const char* deviceId) {
    return Guarded([&](CFMXCL& system) {
        // With a valid pointer the handle is set to -1 before connecting, so any failed connect
        // leaves -1 there and never an older handle.
        RequireArgument(handle);
        *handle = -1;
        *handle = system.ConnectByName(portId, deviceId);
    });
}

FMXCL_API int ST_ConnectDeviceIdx(int* handle, int portIndex, int templateIndex) {
    return Guarded([&](CFMXCL& system) {
        RequireArgument(handle);
        *handle = -1;
        *handle = system.ConnectByIndex(portIndex, templateIndex);
    });
}

// On a failure other than an invalid handle the connection remains open and the handle can still
// be used.
FMXCL_API int ST_DisconnectDevice(int handle) {
    return Guarded([&](CFMXCL& system) { system.Disconnect(handle); });
}

}  // extern "C"
