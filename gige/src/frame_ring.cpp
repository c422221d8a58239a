/*
 * Moves a fixed set of image buffers between a free queue and a ready queue under one mutex, with
 * one condition variable that wakes either side. The writer takes a buffer, fills it and queues it
 * as ready; the reader takes the oldest ready one and has to release it before it can be filled
 * again. A reader that waits with memory of its own can lend it to the writer, and the offer state
 * records who may touch that memory. The reader is held back until the writer has let go of it.
 */
#include "frame_ring.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace corvid {

FrameRing::FrameRing(uint16_t count, uint32_t payloadSize, uint32_t packets,
                     const std::vector<UserBuffer>& userBuffers) {
    // The caller's list decides the ring size; count matters only without one.
    if (!userBuffers.empty()) count = uint16_t(userBuffers.size());
    for (uint16_t i = 0; i < count; ++i) {
        auto b = std::make_unique<FrameBuffer>();
        b->index = uint8_t(i);
        if (!userBuffers.empty()) {
            b->memory = static_cast<uint8_t*>(userBuffers[i].memory);
            b->capacity = userBuffers[i].size ? userBuffers[i].size : payloadSize;
        } else {
            b->ownMemory.assign(size_t(payloadSize) + 4096, 0);
            b->memory = b->ownMemory.data();
            b->capacity = b->ownMemory.size();
        }
        b->home = b->memory;
        b->homeCapacity = b->capacity;
        // Packets are numbered from 1, so 100 packets need 101 entries for index 100 to be valid.
        b->packetFlags.assign(size_t(packets) + 1, 0);
        b->requestCounts.assign(size_t(packets) + 1, 0);
        m_free.push_back(b.get());
        m_buffers.push_back(std::move(b));
    }
    m_windowStart = std::chrono::steady_clock::now();
}

FrameBuffer* FrameRing::GetForWrite(uint32_t waitMs) {
    std::unique_lock lock(m_lock);
    auto available = [&] { return !m_free.empty() || !m_ready.empty(); };
    // A buffer being written or read is in neither queue, so when both are empty only a release by
    // the other side can end this wait early.
    if (!available() && !m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), available)) return nullptr;
    FrameBuffer* b;
    if (!m_free.empty()) {
        b = m_free.front();
        m_free.pop_front();
    } else {
        b = m_ready.front();  // the reader is behind: its oldest image is lost
        m_ready.pop_front();
        ++m_overruns;
        // The image given up may have been finished in a fetch's buffer. Without this the next
        // block would be written into the caller's memory.
        Rehome(b);
    }
    b->state = FrameState::Writing;
    b->outOfOrder = false;
    return b;
}

void FrameRing::ReleaseWrite(FrameBuffer* b) {
    if (!b) return;
    {
        std::lock_guard lock(m_lock);
        b->state = FrameState::Ready;
        m_ready.push_back(b);
        if (b == m_adopted) {  // finished in the fetch's buffer: the fetch takes it as it is
            m_adopted = nullptr;
            m_offer = OfferState::None;
            SignalOffer();
        }
        ++m_windowFrames;
        const auto now = std::chrono::steady_clock::now();
        m_windowElapsedMs = std::chrono::duration<double, std::milli>(now - m_windowStart).count();
        if (m_windowElapsedMs >= 1000.0) {
            // Example: 30 frames in 1200 ms give 1000 / (1200 / 30) = 25 frames per second. The
            // rate is renewed only when a frame finishes, so it keeps its last value once the
            // stream stops.
            m_rate = m_windowFrames ? 1000.0 / (m_windowElapsedMs / m_windowFrames) : 0;
            m_windowStart = now;
            m_windowFrames = 0;
        }
    }
    m_changed.notify_all();
}

void FrameRing::ReturnUnused(FrameBuffer* b) {
    if (!b) return;
    {
        std::lock_guard lock(m_lock);
        b->state = FrameState::Free;
        m_free.push_back(b);
    }
    m_changed.notify_all();
}

FrameBuffer* FrameRing::GetForRead(uint32_t waitMs) { return GetForRead(waitMs, nullptr, 0); }

FrameBuffer* FrameRing::GetForRead(uint32_t waitMs, uint8_t* dest, size_t capacity) {
    std::unique_lock lock(m_lock);
    auto ready = [&] { return m_closed || !m_ready.empty(); };
    if (dest && !ready()) {
        m_offer = OfferState::Offered;
        m_offered = dest;
        m_offeredCapacity = capacity;
        SignalOffer();
    }
    // The result is not needed: the state is examined below under the lock, whether the wait timed
    // out or not.
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), ready);
    if (m_offer == OfferState::Adopted) {
        // The writer still fills dest: it moves the block home before the fetch leaves.
        m_offer = OfferState::LetGo;
        SignalOffer();
        // This wait has no time-out, because leaving early would let the caller free memory that
        // is still being written. It ends through LetGoIfAsked, WriterDone or ReleaseWrite, so the
        // writer has to reach one of them.
        m_changed.wait(lock, [&] { return m_offer != OfferState::LetGo; });
    }
    m_offer = OfferState::None;
    m_offered = nullptr;
    SignalOffer();
    FrameBuffer* taken = nullptr;
    if (!m_closed && !m_ready.empty()) {
        taken = m_ready.front();
        m_ready.pop_front();
        taken->state = FrameState::Reading;
    }
    // A block finished in dest that this fetch does not take goes home, so
    // that no later fetch reads a buffer its caller may have freed.
    for (FrameBuffer* b : m_ready)
        if (b->memory != b->home) {
            // The copy runs under the lock, so the writer cannot recycle the buffer meanwhile.
            std::memcpy(b->home, b->memory, std::min(b->capacity, b->homeCapacity));
            Rehome(b);
        }
    return taken;
}

bool FrameRing::AdoptOffered(FrameBuffer* b, const MoveContent& move) {
    std::lock_guard lock(m_lock);
    if (m_offer != OfferState::Offered || !m_ready.empty() || m_closed || b->memory != b->home) return false;
    // Set before the move, so that the callback already sees the smaller limit. The callback runs
    // under the lock and must not call back into the ring.
    b->capacity = std::min(b->homeCapacity, m_offeredCapacity);
    move(*b, b->home, m_offered);
    b->memory = m_offered;
    m_adopted = b;
    m_offer = OfferState::Adopted;
    SignalOffer();
    return true;
}

// Callers hold m_lock. Leaving the LetGo state here is what releases a fetch waiting in
// GetForRead.
void FrameRing::MoveHome(const MoveContent& move) {
    FrameBuffer* b = m_adopted;
    if (!b) return;
    move(*b, b->memory, b->home);
    Rehome(b);
    m_adopted = nullptr;
    m_offer = OfferState::None;
    SignalOffer();
}

void FrameRing::LetGoIfAsked(const MoveContent& move) {
    {
        std::lock_guard lock(m_lock);
        if (m_offer != OfferState::LetGo) return;
        MoveHome(move);
    }
    m_changed.notify_all();
}

// Unlike LetGoIfAsked this does not wait to be asked, since no later call from the writer would
// answer the fetch.
void FrameRing::WriterDone(const MoveContent& move) {
    {
        std::lock_guard lock(m_lock);
        MoveHome(move);
    }
    m_changed.notify_all();
}

// Resets only the pointer and the size; content worth keeping has to be copied first.
void FrameRing::Rehome(FrameBuffer* b) {
    b->memory = b->home;
    b->capacity = b->homeCapacity;
}

void FrameRing::Close() {
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_changed.notify_all();
}

void FrameRing::ReleaseRead(FrameBuffer* b) {
    if (!b) return;
    {
        std::lock_guard lock(m_lock);
        // Releasing a buffer twice in a row would otherwise queue it twice, and two blocks would
        // share its memory.
        if (b->state != FrameState::Reading) return;
        b->state = FrameState::Free;
        Rehome(b);
        m_free.push_back(b);
    }
    m_changed.notify_all();
}

size_t FrameRing::SmallestCapacity() const {
    size_t smallest = SIZE_MAX;
    for (const auto& b : m_buffers) smallest = std::min(smallest, b->capacity);
    return m_buffers.empty() ? 0 : smallest;
}

// Needs no lock, as the list of buffers does not change after construction.
FrameBuffer* FrameRing::ByIndex(uint8_t index) {
    return index < m_buffers.size() ? m_buffers[index].get() : nullptr;
}

uint16_t FrameRing::FreeCount() const {
    std::lock_guard lock(m_lock);
    return uint16_t(m_free.size());
}

size_t FrameRing::ReadyCount() const {
    std::lock_guard lock(m_lock);
    return m_ready.size();
}

uint32_t FrameRing::Overruns() const {
    std::lock_guard lock(m_lock);
    return m_overruns;
}

double FrameRing::MeasuredRate() const {
    std::lock_guard lock(m_lock);
    return m_rate;
}

// The elapsed time is the one measured at the last ReleaseWrite, not at this call.
void FrameRing::WindowState(uint32_t* frames, double* elapsedMs) const {
    std::lock_guard lock(m_lock);
    *frames = m_windowFrames;
    *elapsedMs = m_windowElapsedMs;
}

}  // namespace corvid
