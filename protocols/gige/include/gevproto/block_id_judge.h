// Whether a stream packet's block id belongs to the stream: a receiver asks
// for each packet of a block it has not opened. One stray packet (a faulty or
// hostile sender, a corrupted header) never becomes the stream's reference,
// so the blocks after it are neither judged late nor counted lost; a camera
// that really restarted its counter (or runs it backwards) is followed once
// its leader and the packets after it agree. Frames skipped are counted in frames
// the stream's rate could have sent, never as a raw id distance.
#pragma once

#include "gevproto/block_ids.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace gevproto {

class BlockIdJudge {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        Known,   // at or behind the newest block: open, or late
        Ahead,   // a new block; `skipped` blocks between never came
        Stray,   // implausible for this stream: drop the packet
        Restart  // the camera restarted its counter: a new block, the stream follows it
    };
    struct Judgement {
        Verdict verdict;
        uint64_t skipped = 0;  // frames lost, for Ahead and Restart
    };

    // Packets of one new id, its leader first, that make a restart; fewer stay strays.
    static constexpr uint32_t kRestartPackets = 3;
    // How far behind the newest block a packet may lie and still be a late one of this stream.
    static constexpr int64_t kBehindWindow = 64;
    // How far ahead a new block may lie while the stream's rate is not known yet.
    static constexpr int64_t kAheadFloor = 32;

    void Reset() { *this = BlockIdJudge{}; }
    bool HasNewest() const { return m_hasNewest; }
    uint64_t Newest() const { return m_newest; }

    // A packet of a block the receiver has not opened. leader: the packet is
    // a leader; resent: it answers a resend request (its status says so), and
    // so is a late one of this stream or a stray, never a restart.
    Judgement Judge(uint64_t id, bool extended, bool leader, bool resent, Clock::time_point now = Clock::now()) {
        if (!m_hasNewest) {
            Adopt(id, now);
            return {Verdict::Ahead, 0};
        }
        const int64_t d = BlockDistance(m_newest, id, extended);
        if (d <= 0 && d >= -kBehindWindow) return {Verdict::Known, 0};
        if (d > 0 && d <= AheadLimit(now)) {
            // Blocks skipped with the leader of this one lost too are rare; a
            // lone stray packet close ahead is not: such a block begins with
            // its second packet (the first is asked for again).
            if (d > 1 && !leader && !(m_jumpSeen && id == m_jump)) {
                m_jump = id;
                m_jumpSeen = true;
                return {Verdict::Stray, 0};
            }
            m_jumpSeen = false;
            Learn(uint64_t(d), now);
            Adopt(id, now);
            m_candidatePackets = 0;
            m_strayLeaders = 0;
            return {Verdict::Ahead, uint64_t(d - 1)};
        }
        return Unplaced(id, leader, resent, now);
    }

    // A packet that fits no block: a stray, or a sign that the camera began
    // counting anew. A restart shows as a leader and then more packets of
    // its id, with nothing of the old count in between.
    Judgement Unplaced(uint64_t id, bool leader, bool resent, Clock::time_point now = Clock::now()) {
        if (resent) return {Verdict::Stray, 0};
        if (leader) {
            ++m_strayLeaders;
            m_candidate = id;
            m_candidatePackets = 1;
            return {Verdict::Stray, 0};
        }
        if (!m_candidatePackets || id != m_candidate || ++m_candidatePackets < kRestartPackets)
            return {Verdict::Stray, 0};
        // The blocks begun while the restart was not yet certain were frames of the new count.
        const uint64_t skipped = m_strayLeaders > 0 ? m_strayLeaders - 1 : 0;
        Adopt(id, now);
        m_strayLeaders = 0;
        m_candidatePackets = 0;
        return {Verdict::Restart, skipped};
    }

private:
    // Blocks the stream can have sent since its newest one, with room for a
    // camera somewhat faster than seen so far.
    int64_t AheadLimit(Clock::time_point now) const {
        if (m_blockPeriodUs <= 0) return kAheadFloor;
        const int64_t elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(now - m_newestAt).count();
        return kAheadFloor + 2 * std::max<int64_t>(elapsedUs, 0) / m_blockPeriodUs;
    }

    void Learn(uint64_t steps, Clock::time_point now) {
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now - m_newestAt).count();
        const int64_t period = std::max<int64_t>(us / int64_t(steps), 1);
        // A short period learns at once (a faster camera must not look like strays); a long one slowly.
        m_blockPeriodUs = m_blockPeriodUs <= 0 || period < m_blockPeriodUs
                              ? period
                              : m_blockPeriodUs + (period - m_blockPeriodUs) / 8;
    }

    void Adopt(uint64_t id, Clock::time_point now) {
        m_newest = id;
        m_newestAt = now;
        m_hasNewest = true;
    }

    bool m_hasNewest = false;
    uint64_t m_newest = 0;
    Clock::time_point m_newestAt{};
    int64_t m_blockPeriodUs = 0;
    uint64_t m_candidate = 0;
    uint32_t m_candidatePackets = 0;  // of the candidate, its leader included
    uint64_t m_strayLeaders = 0;
    // A block more than one ahead, seen by one packet without its leader.
    uint64_t m_jump = 0;
    bool m_jumpSeen = false;
};

}  // namespace gevproto
