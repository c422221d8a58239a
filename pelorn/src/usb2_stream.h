// The stream of an opened USB 2.0 camera: each grab reads the next frame's
// leader, then its payload straight into the caller's memory when it holds
// the whole payload (else through the stream's own buffer, never beyond the
// size the caller gives).
#pragma once

#include "stream_core.h"
#include "usb2_connection.h"
#include "usb2_protocol/camera_protocol.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace pelorn {

class Usb2Stream final : public StreamCore {
public:
    Usb2Stream(std::shared_ptr<Usb2Connection> connection, std::shared_ptr<const DeviceOptions> options,
               std::shared_ptr<std::atomic<int>> streaming)
        : StreamCore(std::move(options), std::move(streaming)), m_connection(std::move(connection)) {}

private:
    int32_t Begin(const OptionValues& options, uint32_t frameCount, uint64_t* payload) override;
    void End() override;
    void Interrupt() override;
    int32_t Fetch(std::unique_lock<std::mutex>& lock, void* memory, uint64_t size, uint32_t timeoutMs) override;
    int32_t PayloadBeforeStart(uint64_t* payload) override;
    int64_t BlockDistance(uint64_t from, uint64_t to) override { return int64_t(to - from); }
    bool Lost() override { return m_connection->Lost(); }

    // Reads until `length` bytes are in or the camera ends the transfer short;
    // the bytes read, or -1 when the transfer failed.
    int64_t ReadWhole(uint8_t* into, uint32_t length);
    // After a failed or damaged frame (its ID when its leader told it, else
    // 0): what the failure means for the grab. A frame without an ID counts
    // as missing once the next frame's ID shows the gap.
    int32_t Failed(uint64_t frameId = 0);

    const std::shared_ptr<Usb2Connection> m_connection;
    std::vector<uint8_t> m_staging;  // under the ring lock: a payload the caller's memory cannot hold
    std::mutex m_idleMutex;
    std::condition_variable m_idle;  // a stop ends a grab's wait for the camera to send
};

}  // namespace pelorn
