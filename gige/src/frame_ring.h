// The ring of image buffers between the receive thread (one writer) and the
// image fetches (one reader at a time).
#pragma once

#include "corvid/CorvidLib.h"
#include "device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvid {

enum class FrameState : uint8_t { Free = 0, Writing = 1, Ready = 2, Reading = 3 };

// One ring descriptor with the reassembly state of the block it holds.
struct FrameBuffer {
    uint8_t* memory = nullptr;
    size_t capacity = 0;             // bytes behind memory: nothing is written or read past them
    std::vector<uint8_t> ownMemory;  // empty when the caller supplied the buffer
    // The ring's own memory; memory differs from it while the block is
    // assembled in a waiting fetch's buffer instead.
    uint8_t* home = nullptr;
    size_t homeCapacity = 0;
    GevImageHeader header{};
    uint16_t status = 0;
    FrameState state = FrameState::Free;
    uint8_t index = 0;
    // Reassembly.
    std::vector<uint8_t> packetFlags;  // per packet 1..N: 0 missing, 1 received, 2 requested again
    uint32_t missing = 0;  // of packets 1..needed
    uint32_t needed = 0;   // the packets that make the frame: all, or those of a shorter frame's lines
    uint32_t requested = 0;
    uint32_t requestedReceived = 0;
    uint8_t budgetUsed = 0;
    bool outOfOrder = false;
    bool oversizeReported = false;
    bool nonImage = false;
    bool overflow = false;  // the block did not fit: delivered incomplete
    bool trailerSeen = false;
    bool leaderSeen = false;  // the header came from the block's own leader
    std::vector<uint8_t> requestCounts;  // per packet: how often it was asked for again
    std::chrono::steady_clock::time_point lastRequest;
    uint32_t trailerHeight = 0;
};

class FrameRing {
public:
    // Buffers of payloadSize + 4096 bytes, or the caller's buffers when given
    // (a caller's buffer of unknown size is taken to hold the payload).
    FrameRing(uint16_t count, uint32_t payloadSize, uint32_t packets, const std::vector<UserBuffer>& userBuffers);

    // The smallest buffer of the ring.
    size_t SmallestCapacity() const;

    // Writer: a free buffer; when the reader is behind, the oldest ready image
    // is given up (and counted). Never a buffer the reader holds. Null when
    // none comes within waitMs.
    FrameBuffer* GetForWrite(uint32_t waitMs);
    void ReleaseWrite(FrameBuffer* buffer);
    // Gives a taken buffer back unused.
    void ReturnUnused(FrameBuffer* buffer);

    // Null when nothing is ready within waitMs or the ring is closed.
    FrameBuffer* GetForRead(uint32_t waitMs);
    // The same, offering dest (capacity bytes) while it waits with nothing
    // ready: the writer may assemble the oldest block straight into it. The
    // buffer returned was filled in place when its memory is dest. dest is
    // never written once this returns.
    FrameBuffer* GetForRead(uint32_t waitMs, uint8_t* dest, size_t capacity);

    // Copies what a block already holds from one memory to another.
    using MoveContent = std::function<void(const FrameBuffer&, const uint8_t* from, uint8_t* to)>;
    // Writer: when a fetch offers its buffer and no image is ready, the block
    // in b (the oldest one outstanding) moves into it. True when it did.
    bool AdoptOffered(FrameBuffer* b, const MoveContent& move);
    // Writer, between receptions: a fetch that gives up takes its buffer
    // back, and the block it held moves home.
    void LetGoIfAsked(const MoveContent& move);
    // Writer: whether a fetch's buffer is offered, or waits to be let go of.
    bool OfferPending() const { return m_offerSignal.load(std::memory_order_relaxed); }
    // The writer is gone: a block still in a fetch's buffer moves home.
    void WriterDone(const MoveContent& move);
    void ReleaseRead(FrameBuffer* buffer);
    // The acquisition is over: every waiting reader wakes with nothing, and
    // no reader gets an image any more.
    void Close();
    FrameBuffer* ByIndex(uint8_t index);

    uint16_t Count() const { return uint16_t(m_buffers.size()); }
    uint16_t FreeCount() const;
    size_t ReadyCount() const;
    uint32_t Overruns() const;

    // Frame rate over windows of at least one second.
    double MeasuredRate() const;
    void WindowState(uint32_t* frames, double* elapsedMs) const;

private:
    enum class OfferState : uint8_t { None, Offered, Adopted, LetGo };
    void Rehome(FrameBuffer* b);
    void MoveHome(const MoveContent& move);
    void SignalOffer() { m_offerSignal = m_offer == OfferState::Offered || m_offer == OfferState::LetGo; }

    std::vector<std::unique_ptr<FrameBuffer>> m_buffers;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<FrameBuffer*> m_free;
    std::deque<FrameBuffer*> m_ready;
    uint32_t m_overruns = 0;
    bool m_closed = false;
    // The buffer of a fetch waiting with nothing ready, and the block assembled in it.
    OfferState m_offer = OfferState::None;
    uint8_t* m_offered = nullptr;
    size_t m_offeredCapacity = 0;
    FrameBuffer* m_adopted = nullptr;
    std::atomic<bool> m_offerSignal{false};
    // Frame-rate window.
    std::chrono::steady_clock::time_point m_windowStart;
    uint32_t m_windowFrames = 0;
    double m_windowElapsedMs = 0;
    double m_rate = 0;
};

}  // namespace corvid
