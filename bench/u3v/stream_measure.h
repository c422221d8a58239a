// What the USB3 Vision benchmarks share: their references (memcpy of images
// of one size into rotating destinations, as a stream fills its buffers), the
// CPU time of the receiving side alone, and the row each stream run prints.
#pragma once

#include <dirent.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ombrix_sim/u3v_device.h"

namespace u3v_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// memcpy of the same images as a reference: bytes per second of wall time and
// CPU seconds per byte of the copying thread (the machine may be shared).
struct Memcpy {
    double bytesPerSecond = 0;
    double cpuPerByte = 0;
};
inline Memcpy MeasureMemcpy(size_t size, int buffers, double seconds) {
    std::vector<uint8_t> from(size, 1);
    std::vector<std::vector<uint8_t>> to(buffers, std::vector<uint8_t>(size));
    uint64_t bytes = 0, copies = 0;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    while (Seconds(start) < seconds) {
        std::vector<uint8_t>& target = to[copies++ % buffers];
        std::memcpy(target.data(), from.data(), size);
        from[bytes % size] ^= target[(bytes / 3) % size];
        bytes += size;
    }
    return {static_cast<double>(bytes) / Seconds(start), (ThreadCpuSeconds() - cpuStart) / static_cast<double>(bytes)};
}

// CPU time (ns) of every thread of the process but the simulated device's,
// by thread id: the receiving side alone.
using ThreadTimes = std::map<long, uint64_t>;
inline ThreadTimes ReceivingThreadTimes() {
    ThreadTimes times;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return times;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        char name[32] = {};
        if (FILE* f = std::fopen((task + "/comm").c_str(), "r")) {
            if (!std::fgets(name, sizeof name, f)) name[0] = 0;
            std::fclose(f);
        }
        if (std::strncmp(name, ombrix::sim::u3v::kBusThreadName, std::strlen(ombrix::sim::u3v::kBusThreadName)) == 0)
            continue;
        unsigned long long ns = 0;
        if (FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
            if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
            std::fclose(f);
        }
        times[std::atol(entry->d_name)] = ns;
    }
    closedir(dir);
    return times;
}
// CPU seconds the receiving side spent since `before` (threads that ended meanwhile are not seen).
inline double ReceivingCpuSince(const ThreadTimes& before) {
    uint64_t ns = 0;
    for (const auto& [tid, now] : ReceivingThreadTimes()) {
        const auto was = before.find(tid);
        const uint64_t from = was == before.end() ? 0 : was->second;
        if (now > from) ns += now - from;
    }
    return double(ns) * 1e-9;
}

struct StreamResult {
    double bytesPerSecond = 0;
    double cpuSeconds = 0;  // the receiving side's, over the run
    uint64_t bytes = 0;
    uint64_t images = 0, lost = 0, bad = 0;
    bool ok = false;
    double CpuPerByte() const { return bytes ? cpuSeconds / static_cast<double>(bytes) : 0; }
};

inline void PrintHeader(const Memcpy& reference) {
    std::printf("%-40s %9s %11s %9s %9s  %s\n", "", "MB/s", "CPU us/MB", "x memcpy", "vs Kavrel",
                "images / lost / bad");
    std::printf("%-40s %9.1f %11.1f %9.3f\n", "memcpy (reference)", reference.bytesPerSecond / 1e6,
                reference.cpuPerByte * 1e12, 1.0);
}

// CPU per byte against memcpy's (lower is cheaper), and Kavrel alone's CPU per
// byte against this row's (1.0: as cheap as Kavrel alone; 0 when not given).
inline void PrintRow(const char* name, const StreamResult& r, const Memcpy& reference, double kavrelCpuPerByte = 0) {
    const double cpb = r.CpuPerByte();
    char vsKavrel[16] = "";
    if (kavrelCpuPerByte > 0 && cpb > 0) std::snprintf(vsKavrel, sizeof vsKavrel, "%.3f", kavrelCpuPerByte / cpb);
    std::printf("%-40s %9.1f %11.1f %9.3f %9s  %llu / %llu / %llu\n", name, r.bytesPerSecond / 1e6, cpb * 1e12,
                reference.cpuPerByte > 0 ? cpb / reference.cpuPerByte : 0.0, vsKavrel,
                static_cast<unsigned long long>(r.images), static_cast<unsigned long long>(r.lost),
                static_cast<unsigned long long>(r.bad));
}

inline void PrintLegend() {
    std::printf("CPU is the receiving side's alone (every thread but the simulated device's, whose bus thread plays "
                "the DMA); x memcpy: its CPU per byte over memcpy's; vs Kavrel: Kavrel alone's CPU per byte over "
                "the row's (1.0 as cheap, higher cheaper)\n");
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
