// The receivers the benchmark compares, each taking the same stream.
#pragma once

#include "cpu_accounting.h"

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::bench {

// What the camera sent and was asked for, counted since it started.
struct CameraTraffic {
    uint64_t frames = 0;         // blocks sent the first time
    uint64_t bytes = 0;          // stream bytes sent the first time
    uint64_t resentBytes = 0;    // stream bytes sent again on request
    uint64_t resendRequests = 0;
    CameraTraffic operator-(const CameraTraffic& o) const {
        return {frames - o.frames, bytes - o.bytes, resentBytes - o.resentBytes, resendRequests - o.resendRequests};
    }
};

struct StreamSetup {
    uint32_t hostAddress = 0;    // network order
    uint32_t cameraAddress = 0;  // network order
    std::string adapterName;     // the host end of the link
    uint32_t width = 0, height = 0;
    double seconds = 5;
    CpuPlacement placement;
    std::function<CameraTraffic()> traffic;  // the camera's counts now; empty when not counted
    uint64_t PayloadSize() const { return uint64_t(width) * height; }
};

struct ReceiverResult {
    std::string name;
    bool ok = false;
    std::string error;
    uint64_t frames = 0;       // complete frames delivered
    uint64_t lostFrames = 0;   // incomplete or missing
    uint64_t bytes = 0;
    double seconds = 0;
    CpuTimes cpu;              // over the measured window
    CameraTraffic traffic;     // the camera's, over the measured window
    double ResendRequestsPerFrame() const {
        return traffic.frames ? double(traffic.resendRequests) / double(traffic.frames) : 0;
    }
    // What the camera sent again, as a share of what it sent once.
    double ExtraTrafficPercent() const {
        return traffic.bytes ? 100.0 * double(traffic.resentBytes) / double(traffic.bytes) : 0;
    }

    double FramesPerSecond() const { return seconds > 0 ? frames / seconds : 0; }
    double MegabytesPerSecond() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    double PerFrame(double cpuSeconds) const { return frames ? cpuSeconds * 1e6 / frames : 0; }  // us
    double PerWireGigabyte(double cpuSeconds) const { return bytes ? cpuSeconds / (bytes / 1e9) : 0; }
    // The receiving process's own CPU (the measure of earlier runs), and the host's.
    double CpuMicrosPerFrame() const { return PerFrame(cpu.process); }
    double CpuSecondsPerWireGigabyte() const { return PerWireGigabyte(cpu.process); }
    double HostCpuSecondsPerWireGigabyte() const { return PerWireGigabyte(cpu.Host()); }
};

struct Receiver {
    const char* name;
    std::function<ReceiverResult(const StreamSetup&)> run;
};

// The receiver the end-to-end ratios are taken against.
inline constexpr const char* kAravisDefault = "Aravis, packet socket";

// The library's receive paths through its exports (its own socket thread,
// the filter driver's two back ends), and Aravis's socket receiver.
const std::vector<Receiver>& Receivers();
// End to end as a user runs it: the producer on each receive path, and
// Aravis's default (packet socket) and socket receivers with the same socket buffer.
const std::vector<Receiver>& EndToEndReceivers();

inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

}  // namespace ombrix::bench
