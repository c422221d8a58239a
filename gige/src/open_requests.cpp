#include "open_requests.h"

#include "device.h"
#include "gevproto/request_rounds.h"
#include "gvcp.h"
#include "report.h"

#include <chrono>

namespace corvid {
namespace {

// Three rounds of the control channel's retries leave a request that a link
// losing one packet in ten defeats about once in a few million; a device
// not yet heard in this open gets one round fewer, so that an absent one is
// not waited for much longer than a single round would.
constexpr int kRounds = 3;
constexpr int kRoundsUnheard = 2;

}  // namespace

template <class Request>
GevStatus OpenRequests::Ask(Kind kind, uint32_t address, Request request) {
    m_lastKind = kind;
    m_lastAddress = address;
    const bool heard = m_device.control.lastHeardNs.load() != 0;
    // The pause is one time-out: as long as one lost answer costs.
    const std::chrono::milliseconds pause(m_device.control.timeoutMs.load());
    m_lastStatus = gevproto::InRounds(heard ? kRounds : kRoundsUnheard, pause, request,
                                      [](GevStatus s) { return s == GEV_STATUS_TIMEOUT; });
    return m_lastStatus;
}

GevStatus OpenRequests::ReadRegister(uint32_t address, uint32_t* value) {
    return Ask(Kind::ReadRegister, address, [&] { return corvid::ReadRegister(m_device, address, value); });
}

GevStatus OpenRequests::WriteRegister(uint32_t address, uint32_t value) {
    return Ask(Kind::WriteRegister, address, [&] { return corvid::WriteRegister(m_device, address, value); });
}

GevStatus OpenRequests::ReadMemory(uint32_t address, uint32_t size, void* data) {
    return Ask(Kind::ReadMemory, address, [&] { return corvid::ReadMemory(m_device, address, size, data); });
}

GevStatus OpenRequests::Failed(GevStatus openStatus) {
    static constexpr const char* kNames[] = {"read register", "write register", "read memory"};
    const char* what = kNames[int(m_lastKind)];
    if (m_lastStatus == GEV_STATUS_TIMEOUT)
        Report(m_device, GEV_OPEN_FAILED_LINE "no answer to %s 0x%08X", what, m_lastAddress);
    else
        Report(m_device, GEV_OPEN_FAILED_LINE "%s 0x%08X, status %04X", what, m_lastAddress, m_lastStatus);
    return openStatus;
}

}  // namespace corvid
