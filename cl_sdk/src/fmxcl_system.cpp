/*
 * Holds the state behind the exports and turns failures into result codes. A check that fails
 * throws a Failure, GenICam throws its own exceptions, and both end in StoreCurrentException,
 * which fills the error store and returns the code. The port and template lists are cached in the
 * system object and fetched again on request or when empty. The single object is reached through
 * TheSystem while SystemLock is held; destroying it disconnects what is still open.
 */
#include "fmxcl_system.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace fmxcl {
namespace {

constexpr size_t kMaxErrorText = 255;
constexpr char kUnspecified[] = "Unspecified runtime error.";

// The code of each GenICam exception kind; any other kind is a run-time failure.
constexpr struct {
    const char* kind;
    int32_t code;
} kExceptionCodes[] = {
    {"InvalidArgumentException", FMXCL_ERR_INVALID_ARGUMENT},
    {"OutOfRangeException", FMXCL_ERR_OUT_OF_RANGE},
    {"PropertyException", FMXCL_ERR_RUNTIME},
    {"RuntimeException", FMXCL_ERR_RUNTIME},
    {"LogicalErrorException", FMXCL_ERR_RUNTIME},
    {"AccessException", FMXCL_ERR_ACCESS_DENIED},
    {"TimeoutException", FMXCL_ERR_TIMEOUT},
    {"DynamicCastException", FMXCL_ERR_RUNTIME},
};

int32_t CodeOfException(const GenICam::GenericException& e) {
    // Matches the kind by its name as text, so a kind missing from the table falls through to the
    // run-time code below.
    for (const auto& entry : kExceptionCodes)
        if (std::strcmp(entry.kind, e.GetExceptionType()) == 0) return entry.code;
    return FMXCL_ERR_RUNTIME;
}

// Asks the port library for a list; an empty one fails with the text.
const GenICam::gcstring_vector& Refill(GenICam::gcstring_vector& cache, void (*list)(GenICam::gcstring_vector&),
                                       const char* emptyText) {
    // Refilling changes the cache in place, so references to earlier entries must not be kept
    // across this call.
    list(cache);
    if (cache.empty()) Fail(FMXCL_ERR_RUNTIME, "%s", emptyText);
    return cache;
}

}  // namespace

void Fail(int32_t code, const char* format, ...) {
    // One byte more than the limit, for the terminator; vsnprintf cuts a longer text at 255
    // characters.
    char text[kMaxErrorText + 1] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw Failure{code, text};
}

void RequireArgument(const void* pointer) {
    if (!pointer) Fail(FMXCL_ERR_INVALID_ARGUMENT, "NULL pointer argument.");
}

std::recursive_mutex& SystemLock() {
    // The lock is recursive, so a thread already holding it can take it again.
    static auto* lock = new std::recursive_mutex;  // never destroyed: calls at process end still find it
    return *lock;
}

// Returns a reference to the pointer, so that starting and freeing the system can replace it.
CFMXCL*& TheSystem() {
    static CFMXCL* system = nullptr;
    return system;
}

CFMXCL::~CFMXCL() {
    while (!m_connections.empty()) {
        // A camera that no longer answers is released all the same.
        try {
            // Disconnect sets the baud rate back before it erases the entry. If it throws, the
            // handler erases the entry instead, so each pass removes one and the loop ends.
            Disconnect(m_connections.begin()->first);
        } catch (...) {
            m_connections.erase(m_connections.begin());
        }
    }
}

int32_t CFMXCL::SetError(int32_t code, std::string text) {
    m_lastErrorCode = code;
    m_lastErrorText = std::move(text);
    return code;
}

// Must be called from within a catch handler: the bare throw raises the current exception again to
// sort it by type, and without one the program would terminate.
int32_t CFMXCL::StoreCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (Failure& failure) {
            return SetError(failure.code, std::move(failure.text));
        } catch (const GenICam::GenericException& e) {
            return SetError(CodeOfException(e), e.GetDescription());
        } catch (...) {
            return SetError(FMXCL_ERR_RUNTIME, kUnspecified);
        }
    } catch (...) {
        // Storing the text itself ran out of memory.
        m_lastErrorCode = FMXCL_ERR_RUNTIME;
        m_lastErrorText.clear();
        return FMXCL_ERR_RUNTIME;
    }
}

const GenICam::gcstring_vector& CFMXCL::RefillPortIds() {
    return Refill(m_portIds, &CLProtocol::CCLPort::GetPortIDs, "No PortIDs found");
}

const GenICam::gcstring_vector& CFMXCL::EnsurePortIds() {
    // A list that is already filled is returned as it stands, even if ports have come or gone
    // since.
    return m_portIds.empty() ? RefillPortIds() : m_portIds;
}

const GenICam::gcstring_vector& CFMXCL::RefillDeviceIdTemplates() {
    return Refill(m_deviceIdTemplates, &CLProtocol::CCLPort::GetDeviceIDTemplates, "No DeviceIDTemplates found");
}

const GenICam::gcstring_vector& CFMXCL::EnsureDeviceIdTemplates() {
    return m_deviceIdTemplates.empty() ? RefillDeviceIdTemplates() : m_deviceIdTemplates;
}

DeviceConnection& CFMXCL::Connection(int32_t handle) {
    auto it = m_connections.find(handle);
    if (it == m_connections.end()) Fail(FMXCL_ERR_INVALID_HANDLE, "Not connectable devices.");
    return *it->second;
}

}  // namespace fmxcl
