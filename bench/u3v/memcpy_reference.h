// The reference of the USB3 Vision benchmarks: memcpy bandwidth for images of
// one size, copied into rotating destinations as a stream fills its buffers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace u3v_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Bytes per second.
inline double MemcpyBandwidth(size_t size, int buffers, double seconds) {
    std::vector<uint8_t> from(size, 1);
    std::vector<std::vector<uint8_t>> to(buffers, std::vector<uint8_t>(size));
    uint64_t bytes = 0, copies = 0;
    const auto start = Clock::now();
    while (Seconds(start) < seconds) {
        std::vector<uint8_t>& target = to[copies++ % buffers];
        std::memcpy(target.data(), from.data(), size);
        from[bytes % size] ^= target[(bytes / 3) % size];
        bytes += size;
    }
    return static_cast<double>(bytes) / Seconds(start);
}

}  // namespace u3v_bench
