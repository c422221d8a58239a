// What the USB3 Vision benchmarks share: their reference, memcpy bandwidth
// for images of one size copied into rotating destinations as a stream fills
// its buffers, and the row each stream run prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

struct StreamResult {
    double bytesPerSecond = 0;
    uint64_t images = 0, lost = 0, bad = 0;
    bool ok = false;
};

inline void PrintRow(const char* name, const StreamResult& r, double reference) {
    std::printf("%-44s %10.1f MB/s  ratio %.3f  images %llu  lost %llu  bad %llu\n", name, r.bytesPerSecond / 1e6,
                r.bytesPerSecond / reference, static_cast<unsigned long long>(r.images),
                static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.bad));
}

// The image size and run length from the command line: [seconds] [width] [height].
struct Run {
    double seconds;
    uint32_t width, height;
    size_t Payload() const { return size_t(width) * height; }
};
inline Run RunFromArguments(int argc, char** argv) {
    return {argc > 1 ? std::atof(argv[1]) : 2.0, argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 2048u,
            argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1536u};
}

}  // namespace u3v_bench
