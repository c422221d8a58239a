/*
 * Wraps the plain register and memory calls so that each is noted before it is tried and repeated
 * in rounds on time-outs, which lets a failure name the request that ended the work.
 */
#include "named_requests.h"

#include "device.h"
#include "gvcp.h"
#include "report.h"

#include <chrono>

namespace corvid {

using gevproto::RequestKind;

template <class Attempt>
GevStatus NamedRequests::Ask(gevproto::Request request, Attempt attempt) {
    m_last = request;
    // Zero means no datagram has come from the control port yet, which selects the round count for
    // unheard devices.
    const bool heard = m_device.control.lastHeardNs.load() != 0;
    const std::chrono::milliseconds pause(m_device.control.timeoutMs.load());
    // Only a time-out counts as unanswered; another error is an answer that asking again would not
    // change.
    m_lastStatus = gevproto::InRounds(heard ? gevproto::kRequestRounds : gevproto::kRequestRoundsUnheard, pause,
                                      attempt, [](GevStatus s) { return s == GEV_STATUS_TIMEOUT; });
    return m_lastStatus;
}

GevStatus NamedRequests::ReadRegister(uint32_t address, uint32_t* value) {
    return Ask({RequestKind::ReadRegister, address}, [&] { return corvid::ReadRegister(m_device, address, value); });
}

GevStatus NamedRequests::WriteRegister(uint32_t address, uint32_t value) {
    return Ask({RequestKind::WriteRegister, address}, [&] { return corvid::WriteRegister(m_device, address, value); });
}

GevStatus NamedRequests::ReadMemory(uint32_t address, uint32_t size, void* data) {
    return Ask({RequestKind::ReadMemory, address}, [&] { return corvid::ReadMemory(m_device, address, size, data); });
}

// The log shows the last request's own status, while the caller gets back the status it passed in.
GevStatus NamedRequests::Failed(GevStatus status) {
    const std::string text = gevproto::FailedRequestText(m_last, m_lastStatus, m_lastStatus == GEV_STATUS_TIMEOUT);
    Report(m_device, "%s%s", m_failedLine, text.c_str());
    return status;
}

}  // namespace corvid
