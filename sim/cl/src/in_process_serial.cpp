/*
 * Carries bytes between a serial client and the simulated camera by direct calls, with no thread
 * or real waiting. A write hands the request to the camera at the current virtual time; a read
 * moves the clock to the moment the reply is due and collects it. Baud rates are only stored and
 * reported and do not affect timing.
 */
#include "simcl/InProcessSerial.h"

#include "CLProtocol/result_codes.h"

namespace simcl {
namespace {
// Fewer bytes than asked for arrived in time.
constexpr int32_t kSerialTimeout = CLProtocol::kClpErrTimeout;
}  // namespace

InProcessSerial::InProcessSerial(SimCLCamera& camera, std::function<uint64_t()> now,
                                 std::function<void(uint64_t)> advance)
    : m_camera(camera), m_now(std::move(now)), m_advance(std::move(advance)) {}

int32_t InProcessSerial::clSerialRead(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) {
    const uint32_t wanted = *bufferSize;
    *bufferSize = 0;
    const uint64_t start = m_now();
    if (auto ready = m_camera.NextReadyTime(); ready && *ready > start) {
        // With a reply due in 30 ms, a time-out of 20 advances 20 and fails, while a time-out of
        // 30 advances 30 and reads.
        if (*ready - start > serialTimeout) {
            m_advance(serialTimeout);
            return kSerialTimeout;
        }
        m_advance(*ready - start);
    }
    const size_t n = m_camera.Transmit(buffer, wanted, m_now());
    // Any bytes at all count as success, with *bufferSize giving the number received, which may be
    // below the request.
    if (n == 0) {
        m_advance(serialTimeout);
        return kSerialTimeout;
    }
    *bufferSize = static_cast<uint32_t>(n);
    return CLProtocol::kClpSuccess;
}

int32_t InProcessSerial::clSerialWrite(char* buffer, uint32_t* bufferSize, uint32_t) {
    ++m_writes;
    // A failed write is still counted, but the camera never sees its bytes.
    if (m_writeStatus) return m_writeStatus;
    m_camera.Receive(buffer, *bufferSize, m_now());
    return CLProtocol::kClpSuccess;
}

int32_t InProcessSerial::clGetSupportedBaudRates(uint32_t* baudRates) {
    *baudRates = m_supported;
    return CLProtocol::kClpSuccess;
}

int32_t InProcessSerial::clSetBaudRate(uint32_t baudRate) {
    m_baudRate = baudRate;
    return CLProtocol::kClpSuccess;
}

}  // namespace simcl
