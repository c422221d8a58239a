/*
 * Receives the camera's asynchronous events on a thread of its own and passes them to the caller's
 * callback. Open checks that the camera offers events, claims the interface and reads the EIRM
 * registers through the control channel, so that channel must already be open. ThreadProc then
 * reads one packet at a time until Close raises the stop flag and wakes it.
 */
#include "event.h"

#include <algorithm>
#include <vector>

#include "usbk/le.h"

namespace kavrel {

using namespace usbk;

namespace {
constexpr uint32_t kEventPrefix = 0x45563355;  // "U3VE"
constexpr uint16_t kEventCommand = 0x0C00;
constexpr uint64_t kEirmMaxTransfer = 0x04, kEirmTestControl = 0x08;
// Bounds for the receive buffer whatever the camera reports.
constexpr uint32_t kMinEventBuffer = 64, kMaxEventBuffer = 64 * 1024;
}  // namespace

U3vStatus U3vEvent::Open(U3V_EventCallback callback, uint32_t timeoutMs, void* user) {
    U3vDevice& d = *m_device;
    // Interface number 0 stands for "none found", the value an entry starts with.
    if (!d.entry.eventInterface) {
        d.log.Log(U3V_LOG_INFO, "No event interface available.");
        return U3V_E_NO_EVENT_INTERFACE;
    }
    uint64_t capability = 0;
    if (U3vStatus status = m_control->Read64(m_control->Sbrm() + sbrm::kU3vcpCapability, capability)) return status;
    if (!(capability & 2)) {
        d.log.Log(U3V_LOG_INFO, "Event interface is available but EIRM_AVAILABLE has not been set (not supported).");
        return U3V_E_NO_EIRM;
    }
    if (!d.api.ClaimInterface(d.handle, d.entry.eventInterface, false)) {
        d.log.Log(U3V_LOG_ERROR, "Can't open/claiming event interface.");
        return U3V_E_CLAIM_EVENT;
    }
    m_timeoutMs = timeoutMs;
    U3vStatus status = m_control->Read64(m_control->Sbrm() + sbrm::kEirmAddress, m_eirm);
    if (!status) status = m_control->Read32(m_control->Sbrm() + sbrm::kEirmLength, m_eirmLength);
    if (!status) status = m_control->Read32(m_eirm + kEirmMaxTransfer, m_maxTransfer);
    if (status) return status;
    m_callback = callback;
    m_user = user;
    // The stop flag and event are cleared, and the callback stored, before Start: the new thread
    // tests m_stop at once and would leave its loop if it were still true.
    m_stopEvent.Reset();
    m_stop = false;
    Start();
    m_open = true;
    return U3V_OK;
}

void U3vEvent::Close() {
    // m_stop starts out true, so closing an object that was not opened, or closing twice, does
    // nothing here. The event cuts short the pauses in ThreadProc.
    if (!m_stop) {
        m_stop = true;
        m_stopEvent.Set();
        StopWait();
    }
    m_open = false;
}

U3vStatus U3vEvent::Test() {
    if (!m_open) {
        m_device->log.Log(U3V_LOG_ERROR, "Event interface not open.");
        return U3V_E_EVENT_NOT_OPEN;
    }
    return m_control->Write32(m_eirm + kEirmTestControl, 1);
}

void U3vEvent::ThreadProc() {
    U3vDevice& d = *m_device;
    // A reported size of 0 gives 64 bytes and 1 MiB gives 65536; even the minimum holds the
    // 24-byte header parsed below.
    std::vector<uint8_t> buffer(std::clamp(m_maxTransfer, kMinEventBuffer, kMaxEventBuffer));
    KOVL_POOL_HANDLE pool = nullptr;
    KOVL_HANDLE item = nullptr;
    if (!OvlK_Init(&pool, d.handle, 1, 0) || !OvlK_Acquire(&item, pool)) {
        if (pool) OvlK_Free(pool);
        return;
    }
    while (!m_stop) {
        uint32_t got = 0;
        // An overlapped read normally returns false with ERROR_IO_PENDING, which counts as
        // started.
        bool started = d.api.ReadPipe(d.handle, d.entry.eventIn, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                      nullptr, item) ||
                       GetLastError() == ERROR_IO_PENDING;
        if (!started) {
            m_stopEvent.WaitFor(m_timeoutMs);  // a pipe that refuses reads is not polled hot
            continue;
        }
        // On timeout the read is cancelled, as the next pass uses the same buffer and item again.
        if (!OvlK_WaitOrCancel(item, m_timeoutMs, &got)) {
            // A halted pipe or a lost device fails every read at once: clear
            // the pipe and pause rather than spin at this thread's priority.
            const uint32_t error = GetLastError();
            if (!m_stop && error != WAIT_TIMEOUT && error != ERROR_OPERATION_ABORTED) {
                d.api.ResetPipe(d.handle, d.entry.eventIn);
                m_stopEvent.WaitFor(10);
            }
            continue;
        }
        if (got < 24 || le::Get32(buffer.data()) != kEventPrefix || le::Get16(buffer.data() + 6) != kEventCommand ||
            !m_callback)
            continue;
        // The length field counts from byte 12; it may not claim more than arrived.
        uint32_t length = std::min<uint32_t>(le::Get16(buffer.data() + 8), got - 12);
        // Twelve of the counted bytes belong to the header. With 32 bytes received and a length
        // field of 100, length becomes 20 and dataLength 8. The test for 24 bytes above keeps got
        // - 12 from wrapping and the copy below within the received data. Fewer than 8 data bytes
        // are padded with zeros.
        uint32_t dataLength = length >= 12 ? length - 12 : 0;
        uint8_t first[8] = {};
        std::copy_n(buffer.data() + 24, std::min<uint32_t>(dataLength, 8), first);
        m_callback(le::Get16(buffer.data() + 14), le::Get64(buffer.data() + 16), dataLength, le::Get64(first), m_user);
    }
    OvlK_Release(item);
    OvlK_Free(pool);
}

}  // namespace kavrel
