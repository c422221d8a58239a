// The stream of an opened USB3 Vision camera: Kavrel's receive thread fills
// a ring of the library's buffers, and each grab copies the oldest image
// into the caller's memory, never beyond the size it gives.
#pragma once

#include "device_options.h"
#include "pelorn/Pelorn40.h"
#include "u3v_connection.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pelorn {

class U3vStream final : public PelornStream {
public:
    // Claims the camera's streaming interface; a GenTL code.
    static int32_t Open(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
                        std::shared_ptr<std::atomic<int>> streaming, U3vStream** stream);

    int32_t StartStream(uint32_t flags, uint32_t frameCount) override;
    int32_t StopStream(uint32_t flags) override;
    int32_t GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) override;
    int32_t SetStreamParameter(uint32_t id, const void* value, size_t size) override;
    int32_t GetStreamInfo(uint32_t id, void* buffer, size_t* size) override;
    int32_t CloseStream() override;

private:
    U3vStream(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
              std::shared_ptr<std::atomic<int>> streaming, void* stream);
    ~U3vStream();
    void StopLocked();
    void ReleaseRingLocked();
    // Whether the camera still answers after a stretch without images.
    bool StillThere();

    const std::shared_ptr<U3vConnection> m_connection;
    const std::shared_ptr<const DeviceOptions> m_options;  // read at each start
    const std::shared_ptr<std::atomic<int>> m_streaming;
    void* const m_stream;  // Kavrel's stream interface

    // Held by a start, a stop and a grab: the ring must not go while a grab
    // waits for an image or copies from it.
    std::mutex m_ringMutex;
    std::vector<std::vector<uint8_t>> m_ring;
    std::map<void*, size_t> m_handles;  // Kavrel's buffer handle to its ring slot
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopRequested{false};
    std::chrono::steady_clock::time_point m_lastSign{};

    // Statistics of the current acquisition.
    std::atomic<uint64_t> m_payloadSize{0};
    std::atomic<uint64_t> m_blockIds{0};
    std::atomic<uint64_t> m_missedFrames{0};
    std::atomic<uint32_t> m_lastBlock{0};
    uint64_t m_lastBlockId = 0;
};

}  // namespace pelorn
