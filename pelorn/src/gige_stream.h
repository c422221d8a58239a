// The stream of a connected GigE Vision camera: CorvidLib's receive thread
// fills a ring of the library's buffers (or, with "DeviceFilterDriverMode"
// on, the filter driver receives it), and each grab copies the oldest image
// into the caller's memory, never beyond the size it gives.
#pragma once

#include "device_options.h"
#include "gev_connection.h"
#include "pelorn/Pelorn40.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace pelorn {

class GigEStream final : public PelornStream {
public:
    GigEStream(std::shared_ptr<GevConnection> connection, std::shared_ptr<const DeviceOptions> options,
               std::shared_ptr<std::atomic<int>> streaming);

    int32_t StartStream(uint32_t flags, uint32_t frameCount) override;
    int32_t StopStream(uint32_t flags) override;
    int32_t GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) override;
    int32_t SetStreamParameter(uint32_t id, const void* value, size_t size) override;
    int32_t GetStreamInfo(uint32_t id, void* buffer, size_t* size) override;
    int32_t CloseStream() override;

private:
    ~GigEStream() = default;
    void StopLocked();

    const std::shared_ptr<GevConnection> m_connection;
    const std::shared_ptr<const DeviceOptions> m_options;  // read at each start
    const std::shared_ptr<std::atomic<int>> m_streaming;

    // Held by a start, a stop and a grab: the ring must not go while a grab copies from it.
    std::mutex m_ringMutex;
    std::vector<std::vector<uint8_t>> m_ring;  // empty on the filter-driver path
    bool m_driver = false;                     // the filter driver receives the stream
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopRequested{false};

    // Statistics of the current acquisition.
    std::atomic<uint64_t> m_payloadSize{0};
    std::atomic<uint32_t> m_packetsPerFrame{0};
    std::atomic<uint64_t> m_totalPackets{0};
    std::atomic<uint64_t> m_lostPackets{0};
    std::atomic<uint32_t> m_currentPackets{0};
    std::atomic<uint32_t> m_currentLostPackets{0};
    std::atomic<uint64_t> m_missedFrames{0};
    uint64_t m_lastBlockId = 0;
};

}  // namespace pelorn
