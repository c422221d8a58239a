// What the streams of every transport share: starting and stopping under one
// ring lock, the count of streaming streams of their device, the statistics
// of the current acquisition and the answers to stream infos and parameters.
// A transport adds how its acquisition begins and ends and how a grab
// fetches an image.
#pragma once

#include "device_options.h"
#include "pelorn/Pelorn40.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace pelorn {

// What one delivered block adds to the statistics.
struct BlockFigures {
    uint64_t packets = 0;
    uint64_t lostPackets = 0;
    uint32_t currentPackets = 0;
    uint32_t currentLostPackets = 0;
    uint64_t missedFrames = 0;
};

// Where a delivered block lies against the newest block before it.
struct BlockStep {
    uint64_t advanced = 0;  // how many ids ahead; 0 for the first block or one not newer
    uint64_t skipped = 0;   // ids between the two that never arrived
};

class StreamCore : public PelornStream {
public:
    int32_t StartStream(uint32_t flags, uint32_t frameCount) final;
    int32_t StopStream(uint32_t flags) final;
    int32_t GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) final;
    int32_t GrabLent(void** memory, uint32_t timeoutMs) final;
    int32_t SetStreamParameter(uint32_t id, const void* value, size_t size) final;
    int32_t GetStreamInfo(uint32_t id, void* buffer, size_t* size) final;
    int32_t CloseStream() final;

protected:
    StreamCore(std::shared_ptr<const DeviceOptions> options, std::shared_ptr<std::atomic<int>> streaming)
        : m_options(std::move(options)), m_streaming(std::move(streaming)) {}
    virtual ~StreamCore() = default;

    // Under the ring lock, the stream stopped: sets the ring up and starts the
    // acquisition; the payload size of its images; 0 or a GenTL code.
    virtual int32_t Begin(const OptionValues& options, uint32_t frameCount, uint64_t* payload) = 0;
    // Under the ring lock: stops the acquisition and gives the ring up.
    virtual void End() = 0;
    // Before a stop takes the ring lock: ends a grab's wait for an image.
    virtual void Interrupt() {}
    // Under the ring lock, the stream started: one image into memory (or
    // discarded), counted with Count; a GrabResult. A fetch that gives the
    // lock up while it waits asks Grabbable again once it has it back.
    virtual int32_t Fetch(std::unique_lock<std::mutex>& lock, void* memory, uint64_t size, uint32_t timeoutMs) = 0;
    // As Fetch, into a lent buffer of the transport's choosing, for transports that fill lent buffers.
    virtual int32_t FetchLent(std::unique_lock<std::mutex>&, void**, uint32_t) { return kGrabStopped; }
    // Whether the started acquisition fills lent buffers in place.
    virtual bool FillsInPlace() { return false; }
    // The payload size before a start, so that buffers can be sized for it;
    // unless the transport can tell, the last start's.
    virtual int32_t PayloadBeforeStart(uint64_t* payload);
    // How far one block id lies ahead of another (negative: behind).
    virtual int64_t BlockDistance(uint64_t from, uint64_t to) = 0;
    virtual bool Lost() = 0;
    // When the stream closes, after its stop.
    virtual void Closing() {}

    // Whether a ring of `count` blocks of `size` bytes fits beside the
    // announced buffers within the stream's memory limit.
    bool RingFits(uint64_t count, uint64_t size) const;
    // Whether a grab may go on: started, no stop asked for, camera there.
    bool Grabbable() { return m_started && !m_stopRequested && !Lost(); }
    bool StopRequested() const { return m_stopRequested; }
    // The ring lock, for work that no fetch may overlap; never taken under a transport's own lock.
    std::unique_lock<std::mutex> LockRing() { return std::unique_lock(m_ringMutex); }
    // Copies an image into the caller's memory, never beyond its size or the payload.
    void CopyOut(void* memory, uint64_t size, const void* image) const;
    // Under the ring lock: what the transport said of the image just fetched,
    // of `dataSize` bytes into a buffer of `size`; a buffer too small for it
    // makes the image incomplete.
    void NoteFrame(FrameInfo info, uint64_t size);
    BlockStep TrackBlock(uint64_t blockId);
    void Count(const BlockFigures& figures);
    // For transports that count whole images: the image's block ID seen, and
    // the images missing since the newest before it.
    void CountImage(uint64_t blockId);

    const std::shared_ptr<const DeviceOptions> m_options;  // read at each start

private:
    void StopLocked();

    const std::shared_ptr<std::atomic<int>> m_streaming;
    // Held by a start, a stop and a grab: the ring must not go while a grab
    // waits for an image or copies from it.
    std::mutex m_ringMutex;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopRequested{false};

    std::atomic<uint64_t> m_announcedBytes{0};

    // Statistics of the current acquisition.
    std::atomic<uint64_t> m_payloadSize{0};
    std::atomic<uint64_t> m_totalPackets{0};
    std::atomic<uint64_t> m_lostPackets{0};
    std::atomic<uint32_t> m_currentPackets{0};
    std::atomic<uint32_t> m_currentLostPackets{0};
    std::atomic<uint64_t> m_missedFrames{0};
    uint64_t m_lastBlockId = 0;  // under the ring lock; 0 before the first block
    // Written by a grab and read by the thread that grabbed, after it.
    FrameInfo m_lastFrame{};
};

}  // namespace pelorn
