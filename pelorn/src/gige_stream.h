// The stream of a connected GigE Vision camera: CorvidLib's receive thread
// (or, with "DeviceFilterDriverMode" on, the filter driver) receives it. A
// caller's buffer that holds the payload is handed to CorvidLib, which
// assembles the image in it when the grab waits before the image begins and
// else copies the oldest one from its ring; a smaller buffer gets a copy,
// never beyond the size it gives.
#pragma once

#include "gev_connection.h"
#include "stream_core.h"

#include <memory>
#include <vector>

namespace pelorn {

class GigEStream final : public StreamCore {
public:
    GigEStream(std::shared_ptr<GevConnection> connection, std::shared_ptr<const DeviceOptions> options,
               std::shared_ptr<std::atomic<int>> streaming);

private:
    ~GigEStream() = default;
    int32_t Begin(const OptionValues& options, uint32_t frameCount, uint64_t* payload) override;
    void End() override;
    void Interrupt() override;
    int32_t Fetch(std::unique_lock<std::mutex>& lock, void* memory, uint64_t size, uint32_t timeoutMs) override;
    int32_t PayloadBeforeStart(uint64_t* payload) override;
    int64_t BlockDistance(uint64_t from, uint64_t to) override;
    bool Lost() override { return m_connection->Lost(); }
    void Closing() override;
    // Makes CorvidLib's wait for an image waitMs long; false when it could not.
    bool SetImageWait(uint32_t waitMs);

    const std::shared_ptr<GevConnection> m_connection;
    // Under the ring lock.
    std::vector<std::vector<uint8_t>> m_ring;  // empty on the filter-driver path
    bool m_driver = false;                     // the filter driver receives the stream
    uint32_t m_directPayload = 0;              // a caller's buffer this large goes to CorvidLib; 0: copied
    uint32_t m_packetsPerFrame = 0;
    uint32_t m_payload = 0;                    // the payload size read at the start
    uint64_t m_tickFrequency = 0;              // of the leaders' timestamps; 0 when not known
    uint32_t m_imageWaitMs = 0;                // CorvidLib's image wait as last set
};

}  // namespace pelorn
