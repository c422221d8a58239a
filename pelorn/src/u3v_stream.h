// The stream of an opened USB3 Vision camera: Kavrel's receive thread fills
// a ring of the library's buffers, and each grab copies the oldest image
// into the caller's memory, never beyond the size it gives.
#pragma once

#include "stream_core.h"
#include "u3v_connection.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace pelorn {

class U3vStream final : public StreamCore {
public:
    // Claims the camera's streaming interface; a GenTL code.
    static int32_t Open(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
                        std::shared_ptr<std::atomic<int>> streaming, U3vStream** stream);

private:
    U3vStream(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
              std::shared_ptr<std::atomic<int>> streaming, void* stream);
    ~U3vStream();
    int32_t Begin(const OptionValues& options, uint32_t frameCount, uint64_t* payload) override;
    void End() override;
    void Interrupt() override;
    int32_t Fetch(std::unique_lock<std::mutex>& lock, void* memory, uint64_t size, uint32_t timeoutMs) override;
    int64_t BlockDistance(uint64_t from, uint64_t to) override { return int64_t(to - from); }
    bool Lost() override { return m_connection->Lost(); }
    void ReleaseRing();
    // Whether the camera still answers after a stretch without images.
    bool StillThere();

    const std::shared_ptr<U3vConnection> m_connection;
    void* const m_stream;  // Kavrel's stream interface

    // Under the ring lock.
    std::vector<std::vector<uint8_t>> m_ring;
    std::map<void*, size_t> m_handles;  // Kavrel's buffer handle to its ring slot
    std::chrono::steady_clock::time_point m_lastSign{};
};

}  // namespace pelorn
