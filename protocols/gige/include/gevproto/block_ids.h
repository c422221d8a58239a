// Block ids of GigE Vision streams: 16-bit ids run 1 to 65535 (0 is never
// used), extended ids all 64-bit values. Distances between ids wrap.
#pragma once

#include <cstdint>

namespace gevproto {

// How far `to` lies ahead of `from` (negative: behind), taken within half the
// id cycle either way.
inline int64_t BlockDistance(uint64_t from, uint64_t to, bool extended) {
    if (extended) return int64_t(to - from);
    constexpr int64_t kCycle = 0xFFFF;  // ids 1..65535
    int64_t d = (int64_t(to & 0xFFFF) - int64_t(from & 0xFFFF)) % kCycle;
    if (d > kCycle / 2) d -= kCycle;
    if (d < -kCycle / 2) d += kCycle;
    return d;
}

// The id after `id`.
inline uint64_t NextBlockId(uint64_t id, bool extended) {
    const uint64_t next = extended ? id + 1 : (id + 1) & 0xFFFF;
    return next == 0 ? 1 : next;
}

}  // namespace gevproto
