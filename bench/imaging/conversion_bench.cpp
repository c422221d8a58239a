// Pixel-format conversion into the display image, per format and frame size,
// on one core, as ratios of memcpy of the same payload (and of the bytes a
// conversion must write) and of OpenCV's bare conversion measured in the same run; and frames per second against twice
// the frame rate of a camera that fills 10 Gigabit Ethernet.
//   imaging_conversion_bench [seconds per measurement]
#include "imaging/frame_images.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ombrix::imaging::FindPixelFormat;
using ombrix::imaging::FrameImages;
using ombrix::imaging::RawFrameSize;

constexpr int kBuffers = 4;               // frames rotate through the announced buffers
constexpr double kTenGigabit = 1.25e9;    // bytes per second on the wire, before overheads

// Seconds per call: the best of repeated runs within the time given.
double SecondsPerCall(const std::function<void(int)>& call, double seconds) {
    call(0);  // first calls set up OpenCV's tables and fault the pages in
    double best = 1e9;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int i = 0;
    do {
        const auto start = Clock::now();
        call(i++ % kBuffers);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    } while (Clock::now() < end || i < 5);
    return best;
}

struct Format {
    const char* name;
    int opencvAlone;  // the bare OpenCV conversion of the 8-bit samples, or -1
    double goal;      // at most this ratio
    bool goalAgainstOpenCv;
};

const Format kFormats[] = {
    {"Mono8", cv::COLOR_GRAY2BGRA, 1.5, false},
    {"BayerRG8", cv::COLOR_BayerBG2BGR, 1.1, true},
    {"BayerRG12Packed", cv::COLOR_BayerBG2BGR, 3.0, false},
    {"Mono12Packed", -1, 3.0, false},
    {"Mono10Packed", -1, 3.0, false},
    {"Mono12", -1, 0, false},
    {"YUV422Packed", cv::COLOR_YUV2BGRA_UYVY, 0, false},
    {"RGB8", cv::COLOR_RGB2BGRA, 0, false},
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.4;
    cv::setNumThreads(1);  // one core, the conversion and the references alike
    std::printf("%-16s %-10s %10s %10s %9s %9s %9s %8s %10s %8s\n", "format", "size", "ms/frame", "memcpy ms", "x memcpy",
                "x written", "x OpenCV", "goal", "frames/s", "x 2*10GbE");
    for (auto [w, h] : {std::pair{2448, 2048}, std::pair{4096, 3000}}) {
        for (const Format& f : kFormats) {
            const size_t payload = RawFrameSize(*FindPixelFormat(f.name), size_t(w), size_t(h));
            std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(payload));
            for (auto& b : buffers)
                for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + (i >> 12));
            FrameImages images;
            images.Prepare(w, h, f.name);
            // The copy the grab thread takes and the conversion the first reader asks for.
            const double ours = SecondsPerCall(
                [&](int i) {
                    images.Convert(buffers[i].data());
                    std::lock_guard lock(images.Mutex());
                    images.Display();
                },
                seconds);
            std::vector<uint8_t> copy(payload);
            const double memcpyTime = SecondsPerCall([&](int i) { std::memcpy(copy.data(), buffers[i].data(), payload); }, seconds);
            // The least any conversion writes: the raw copy and the 4-byte display pixels.
            const size_t written = payload + size_t(w) * h * 4;
            std::vector<uint8_t> from(written), to(written);
            const double memcpyOut = SecondsPerCall([&](int) { std::memcpy(to.data(), from.data(), written); }, seconds);
            double opencv = 0;
            if (f.opencvAlone >= 0) {
                const bool yuv = f.opencvAlone == cv::COLOR_YUV2BGRA_UYVY, rgb = f.opencvAlone == cv::COLOR_RGB2BGRA;
                cv::Mat out;
                opencv = SecondsPerCall(
                    [&](int i) {
                        cv::Mat in(h, w, yuv ? CV_8UC2 : rgb ? CV_8UC3 : CV_8UC1, buffers[i].data());
                        cv::cvtColor(in, out, f.opencvAlone);
                    },
                    seconds);
            }
            const double cameraRate = kTenGigabit / double(payload);
            char goal[16] = "-";
            if (f.goal > 0) std::snprintf(goal, sizeof goal, "<=%.1f%s", f.goal, f.goalAgainstOpenCv ? "cv" : "mc");
            char versusOpenCv[16] = "-";
            if (opencv > 0) std::snprintf(versusOpenCv, sizeof versusOpenCv, "%.2f", ours / opencv);
            std::printf("%-16s %4dx%-5d %10.2f %10.2f %9.2f %9.2f %9s %8s %10.1f %8.2f\n", f.name, w, h, ours * 1e3,
                        memcpyTime * 1e3, ours / memcpyTime, ours / memcpyOut, versusOpenCv, goal, 1 / ours,
                        (1 / ours) / (2 * cameraRate));
        }
    }
    std::printf("x memcpy: against memcpy of the payload; x written: against memcpy of the payload plus the display image\n");
    std::printf("x 2*10GbE: frames converted per second over twice the rate of a camera filling 10 GbE (goal > 1 for Mono8 and Bayer8)\n");
    return 0;
}
