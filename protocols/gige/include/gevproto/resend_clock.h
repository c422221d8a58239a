// When a GVSP receiver asks again for packets it still misses, and when it
// gives a block waiting for them up. Both are measured against the moment up
// to which the receiver has read all that arrived (the start of the last
// receive call that left its socket empty), not against the clock: a
// receiver held up (a loaded machine) neither gives up a block whose resent
// packets wait unread in its socket, nor one it had no chance to ask again for.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace gevproto {

class ResendClock {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // A resent packet comes back within a round trip on a local link; a
    // twentieth of the wait for a block leaves room for several rounds.
    static std::chrono::milliseconds Interval(uint32_t packetTimeoutMs) {
        return std::chrono::milliseconds(std::max<uint32_t>(5, packetTimeoutMs / 20));
    }

    // A receive call begun at `asked` left the socket empty.
    void Emptied(TimePoint asked) { m_readUpTo = std::max(m_readUpTo, asked); }
    TimePoint ReadUpTo() const { return m_readUpTo; }
    // Whether all that arrived within `span` after `since` has been read.
    bool Passed(TimePoint since, std::chrono::milliseconds span) const { return m_readUpTo - since >= span; }

private:
    TimePoint m_readUpTo = Clock::now();
};

}  // namespace gevproto
