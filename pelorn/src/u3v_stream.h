// The stream of an opened USB3 Vision camera. When the producer lends the
// buffers of its input pool before the start, Kavrel runs on them: each
// image's transfers land in the oldest lent buffer and nothing is copied.
// Otherwise Kavrel fills a ring of buffers of this library's own, and each
// grab copies the oldest image into the caller's memory, never beyond the
// size it gives.
#pragma once

#include "stream_core.h"
#include "u3v_connection.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <vector>

namespace pelorn {

class U3vStream final : public StreamCore {
public:
    // Claims the camera's streaming interface; a GenTL code.
    static int32_t Open(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
                        std::shared_ptr<std::atomic<int>> streaming, U3vStream** stream);

    int32_t LendBuffer(void* memory, uint64_t size) override;
    int32_t ReclaimBuffer(void* memory) override;

private:
    // A buffer of the producer's input pool.
    struct Lent {
        void* memory;
        uint64_t size;
        bool withKavrel;  // queued there, or being filled, or filled and not yet fetched
    };
    // One image from Kavrel, or why none came (a GrabResult).
    struct Image {
        void* handle = nullptr;
        U3vImageInfo info{};
        U3vStatus status = U3V_OK;
        int32_t result = kGrabFrame;
    };

    U3vStream(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
              std::shared_ptr<std::atomic<int>> streaming, void* stream);
    ~U3vStream();
    int32_t Begin(const OptionValues& options, uint32_t frameCount, uint64_t* payload) override;
    // The camera's required payload, from its stream register map.
    int32_t PayloadBeforeStart(uint64_t* payload) override;
    void End() override;
    void Interrupt() override;
    int32_t Fetch(std::unique_lock<std::mutex>& lock, void* memory, uint64_t size, uint32_t timeoutMs) override;
    int32_t FetchLent(std::unique_lock<std::mutex>& lock, void** memory, uint32_t timeoutMs) override;
    bool FillsInPlace() override;
    int64_t BlockDistance(uint64_t from, uint64_t to) override { return int64_t(to - from); }
    bool Lost() override { return m_connection->Lost(); }

    // What the image's leader and trailer said.
    FrameInfo FrameOf(const Image& image) const;
    int32_t BeginOnRing(uint32_t count, uint64_t payload);
    int32_t BeginInPlace(uint64_t payload);
    int32_t StartKavrel();
    void ReleaseRing();
    // Waits for Kavrel's next image; a fetch whose wait ends without one returns image.result.
    Image NextImage(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs);
    // Under the lend lock: hands a lent buffer to Kavrel's input queue, announcing it first when new.
    bool Requeue(Lent& lent);
    std::vector<Lent>::iterator FindLent(const void* memory);
    // Whether the camera still answers after a stretch without images.
    bool StillThere();

    const std::shared_ptr<U3vConnection> m_connection;
    void* const m_stream;  // Kavrel's stream interface

    // Under the ring lock.
    std::vector<std::vector<uint8_t>> m_ring;
    std::map<void*, size_t> m_handles;  // Kavrel's buffer handle to its ring slot
    std::chrono::steady_clock::time_point m_lastSign{};

    // Taken after the ring lock, never before it.
    std::mutex m_lendMutex;
    std::condition_variable m_lendChanged;  // Kavrel runs again, or a stop
    std::vector<Lent> m_pool;               // in the order lent
    std::map<void*, void*> m_handleOf;      // lent memory to its Kavrel handle, this acquisition
    std::map<void*, void*> m_memoryOf;      // and back
    uint64_t m_payload = 0;
    bool m_started = false;
    bool m_inPlace = false;  // this acquisition runs on lent buffers
    bool m_idle = false;     // stopped by us: every lent buffer was taken back
    uint64_t m_restarts = 0;  // stops of Kavrel's receiving that were ours
    int m_reclaiming = 0;     // buffers being taken back from Kavrel
};

}  // namespace pelorn
