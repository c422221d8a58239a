// Stream channel and acquisition control.
#pragma once

#include "corvid/CorvidLib.h"
#include "udp_socket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace corvid {

struct GevDevice;
class StreamSession;     // reception of one acquisition
class FilterDriverLink;  // the filter driver receiving in its place

// What the caller sets for reception; the receive thread reads them at every packet.
struct StreamSettings {
    std::atomic<bool> packetResend{false};
    std::atomic<uint8_t> outOfOrderTolerance{0};
    std::atomic<uint16_t> testResendFirst{0};
    std::atomic<uint16_t> testResendCount{1};
    std::atomic<uint32_t> packetTimeoutMs{200};
    std::atomic<uint32_t> imageWaitTimeoutMs{1000};
    std::atomic<uint8_t> resendBudget{10};
    uint16_t bufferCount = 4;
};

// A fetch waits for an image without the stream lock, so that a stop or a
// close never waits behind it: the fetch holds the session or driver it
// reads from, and the stop closes the ring (or stops the driver), which
// ends the wait.
struct StreamChannel {
    std::mutex lock;       // the session, the driver link, the last header; start, stop and close
    std::mutex fetchLock;  // one image fetch at a time; taken before lock, never by a stop
    UdpSocket socket;
    std::atomic<uint16_t> port{0};
    std::atomic<uint32_t> multicastGroup{0};  // host order; 0: unicast
    std::atomic<bool> stopped{true};
    std::atomic<bool> receiveBufferReported{false};
    StreamSettings settings;
    std::shared_ptr<StreamSession> session;
    std::shared_ptr<FilterDriverLink> driver;
    std::vector<uint8_t> imageMemory;
    double frameRate = 0;

    void KeepHeader(const GevImageHeader& header) {
        std::lock_guard hold(lock);
        m_lastHeader = header;
    }
    GevImageHeader LastHeader() {
        std::lock_guard hold(lock);
        return m_lastHeader;
    }

private:
    GevImageHeader m_lastHeader{};
};

GevStatus OpenStreamChannel(GevDevice& device, uint32_t adapterAddress, uint16_t port, uint32_t multicastGroup);
GevStatus CloseStreamChannel(GevDevice& device);
GevStatus StartAcquisition(GevDevice& device, uint32_t frameCount);
GevStatus StopAcquisition(GevDevice& device);
// Wakes a fetch still waiting (also on a ring whose frame limit ended the
// acquisition) and returns once no fetch runs, so that what fetches write
// into may go.
void EndFetches(GevDevice& device);
// Receives and drops whatever waits on the stream socket; the byte count.
uint64_t FlushStreamSocket(GevDevice& device, size_t bufferBytes, uint64_t limit);
void CloseFilterDriver(GevDevice& device);

}  // namespace corvid
