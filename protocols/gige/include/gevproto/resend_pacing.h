// When a GVSP receiver asks for packets it misses, learnt from the stream it
// receives: a gap is asked for only once enough later packets came to show
// it is no reordering (as far as the link has been seen to reorder), and a
// request is repeated only once its answer had time to come back (as long as
// answers have been seen to take). A late packet is no lost one, and a slow
// answer no lost request: neither costs the camera a resent packet.
#pragma once

#include "gevproto/resend_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace gevproto {

class ResendPacing {
public:
    using Clock = std::chrono::steady_clock;

    // The farthest the window grows. A window as long as the block leaves
    // its gaps to the repeat, which waits for the answers' time: under
    // jitter, packets come thousands behind and are still no lost ones.
    static constexpr uint32_t kMaxReorderPackets = 0xFFFF;

    // A packet nobody asked for came `behind` packets after a later one of its
    // block. A link seen to reorder that far may reorder farther (two held
    // back in a row): the window takes twice the distance, so that the first
    // few reorderings of a stream do not each cost a request on the way.
    void Reordered(uint32_t behind) {
        m_reorder = std::max(m_reorder, uint32_t(std::min<uint64_t>(2 * uint64_t(behind) + 1, kMaxReorderPackets)));
    }

    // A packet asked for came `took` after the request for it.
    void Answered(Clock::duration took) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took);
        // The longest answer counts; it fades slowly, so that one slow answer is not kept for ever.
        m_answer = std::max(us, m_answer - m_answer / 64);
    }

    // How many packets beyond a missing one must have come before it is
    // asked for; tolerance: the caller's own setting, which it never goes below.
    uint32_t ReorderPackets(uint32_t tolerance) const { return std::max(tolerance, m_reorder); }

    // Up to which packet the gaps before `boundary` (the last packet past the
    // reorder window) are asked for now, scanned: up to which they were. A
    // run of missing packets that reaches the boundary may go on beyond it
    // (a burst still being lost, or the part of it still inside the window):
    // it waits until the packet after it came, so that a burst is one request
    // and not one more for every packet that follows it.
    template <class Received>
    static uint32_t AskUpTo(uint32_t scanned, uint32_t boundary, Received received) {
        if (received(boundary + 1)) return boundary;
        uint32_t end = boundary;
        while (end > scanned && !received(end)) --end;
        return end;
    }

    // How long after a request it is repeated: the receiver's own interval for
    // its packet time-out, or longer while answers have been seen to take longer.
    std::chrono::milliseconds RepeatInterval(uint32_t packetTimeoutMs) const {
        const auto base = ResendClock::Interval(packetTimeoutMs);
        const auto answer = std::chrono::duration_cast<std::chrono::milliseconds>(m_answer * 3 / 2) +
                            std::chrono::milliseconds(1);
        // Room for at least two requests before the block is given up.
        const auto ceiling = std::max(base, std::chrono::milliseconds(packetTimeoutMs / 3));
        return std::clamp(answer, base, ceiling);
    }

private:
    uint32_t m_reorder = 0;
    std::chrono::microseconds m_answer{0};
};

// The packets of the block under way that have come, as far as their
// numbers show, and up to which its gaps have been asked for: a missing
// packet is asked for once as many packets beyond it came as the link may
// still deliver before it, and only once.
class GapScan {
public:
    struct Run {
        uint32_t first = 1;
        uint32_t last = 0;
        bool Any() const { return first <= last; }
    };

    void Reset() { m_highest = m_scanned = 0; }

    // How many packets of the block came beyond packet k, by number.
    uint32_t Behind(uint32_t k) const { return k < m_highest ? m_highest - k : 0; }

    // Packet k came.
    void Came(uint32_t k) { m_highest = std::max(m_highest, k); }

    // The packets whose gaps are now due for a request, and taken as asked
    // for; window: how many packets the link may deliver ahead of one it
    // holds back.
    // received(p) says whether packet p came (see ResendPacing::AskUpTo).
    template <class Received>
    Run Due(uint32_t window, Received received) {
        if (m_highest <= window || m_highest - window - 1 <= m_scanned) return {};
        const uint32_t upTo = ResendPacing::AskUpTo(m_scanned, m_highest - window - 1, received);
        if (upTo <= m_scanned) return {};
        const Run due{m_scanned + 1, upTo};
        m_scanned = upTo;
        return due;
    }

private:
    uint32_t m_highest = 0;
    uint32_t m_scanned = 0;
};

}  // namespace gevproto
