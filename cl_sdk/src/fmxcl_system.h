// The system object of Framix40CL: the port and template caches, the table
// of open connections and the error store, and the handler that turns every
// failure inside an export into a result code and a stored text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CLProtocol/CLPort.h"
#include "CLProtocol/result_codes.h"
#include "Framix40CL.h"
#include "GenApi/GenApi.h"
#include "GenICam/GCBase.h"

namespace fmxcl {

// A failure of the library's own checks: the code it returns and the text it stores.
struct Failure {
    int32_t code;
    std::string text;
};

// Throws a Failure whose text is formatted into at most 255 characters.
[[noreturn]] void Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Fails with FMXCL_ERR_INVALID_ARGUMENT when an argument the call needs is null.
void RequireArgument(const void* pointer);

// One open camera. The node map is declared after the port so that it goes first.
struct DeviceConnection {
    bool connected = false;
    std::string portId;
    std::string deviceIdTemplate;
    std::unique_ptr<CLProtocol::CCLPort> port;
    std::unique_ptr<GenApi::CNodeMapRef> nodeMap;
};

class CFMXCL {
public:
    CFMXCL() = default;
    // Closes every connection still open.
    virtual ~CFMXCL();
    CFMXCL(const CFMXCL&) = delete;
    CFMXCL& operator=(const CFMXCL&) = delete;

    // Replaces the error store; returns the code.
    int32_t SetError(int32_t code, std::string text);
    // The error store's answer to the exception being handled.
    int32_t StoreCurrentException() noexcept;

    // The caches: Refill* always asks the port library, Ensure* only when empty.
    const GenICam::gcstring_vector& RefillPortIds();
    const GenICam::gcstring_vector& EnsurePortIds();
    const GenICam::gcstring_vector& RefillDeviceIdTemplates();
    const GenICam::gcstring_vector& EnsureDeviceIdTemplates();

    // Opens a camera; returns its handle.
    int32_t ConnectByName(const char* portId, const char* deviceId);
    int32_t ConnectByIndex(int portIndex, int templateIndex);
    void Disconnect(int32_t handle);
    // The connection of an open handle; fails with FMXCL_ERR_INVALID_HANDLE.
    DeviceConnection& Connection(int32_t handle);

    bool m_initialized = true;
    GenICam::gcstring_vector m_portIds;
    GenICam::gcstring_vector m_deviceIdTemplates;
    GenICam::gcstring m_lastErrorText;
    int32_t m_lastErrorCode = 0;
    std::map<int32_t, std::unique_ptr<DeviceConnection>> m_connections;

private:
    int32_t Open(const std::string& portId, const std::string& deviceIdTemplate, const char* inUseText);
};

// The library's one system object, null when there is none. Reached only
// under SystemLock: every export holds it for its whole call, so that calls
// from several threads take turns and a free never pulls the object from
// under a call still running.
CFMXCL*& TheSystem();
std::recursive_mutex& SystemLock();

// Runs body(system) under the lock and the error capture:
// FMXCL_ERR_NOT_INITIALIZED without a system object, else 0 or the code of
// the failure it stored.
template <typename Body>
int Guarded(Body&& body) noexcept {
    std::lock_guard lock(SystemLock());
    CFMXCL* system = TheSystem();
    if (!system) return FMXCL_ERR_NOT_INITIALIZED;
    try {
        body(*system);
        return FMXCL_ERR_SUCCESS;
    } catch (...) {
        return system->StoreCurrentException();
    }
}

}  // namespace fmxcl
