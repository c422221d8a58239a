// Each polarisation display mode and the degree split on a 2448 x 2048 Mono8
// frame, against memcpy of one frame measured in the same run. Frames come
// from a ring larger than the caches, as fresh camera buffers do.
//   polar_modes_bench [frames per measurement]
#include "polar_viewer/degree_images.h"
#include "polar_viewer/polar_modes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace ombrix::polar;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 2448, kHeight = 2048;
constexpr int kRing = 12;  // 60 MB of frames

// Median time of one call, in seconds.
double Median(int frames, const std::function<void(int)>& once) {
    // The partial sort only puts the middle element in its place, which is all a median needs.
    // With an even count it takes the upper of the two middle values: 60 times give index 30.
    // There must be at least one time, which main ensures by raising the count to 3.
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        once(i);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + frames / 2, times.end());
    return times[size_t(frames / 2)];
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 60;
    const size_t frameBytes = FrameBytes(SampleFormat::Mono8, kWidth, kHeight);
    std::vector<std::vector<uint8_t>> ring(kRing, std::vector<uint8_t>(frameBytes));
    // The fixed seed gives the same pixels on every run, so runs can be compared.
    std::mt19937 random(1);
    for (auto& frame : ring)
        for (auto& b : frame) b = uint8_t(random());
    // The view points into the ring without owning it, and frame 12 is frame 0 again.
    auto frameAt = [&](int i) { return FrameView{ring[size_t(i % kRing)].data(), frameBytes, kWidth, kHeight}; };

    const uint32_t cells = kWidth / 2, rows = kHeight / 2;
    // Each 2 x 2 pixel block becomes one output cell, 1224 x 1024 in all, with rows padded to
    // PaddedWidth. Colour needs three bytes where grey needs one.
    std::vector<uint8_t> copy(frameBytes), grey(size_t(PaddedWidth(cells)) * rows), colour(3 * grey.size());
    DegreeImages degrees(kWidth, kHeight);
    // Run once untimed, so that the first measured mode does not pay for this.
    RenderMode(DisplayMode::Aolp, frameAt(0), {grey.data(), PaddedWidth(cells), cells, rows});  // builds the tables

    const double memcpyTime = Median(frames, [&](int i) { std::memcpy(copy.data(), ring[size_t(i % kRing)].data(), frameBytes); });
    // The factor 2 counts each copied byte twice, once read and once written.
    std::printf("frame %ux%u Mono8, %zu bytes; memcpy %.3f ms (%.1f GB/s)\n", kWidth, kHeight, frameBytes,
                memcpyTime * 1e3, 2.0 * double(frameBytes) / memcpyTime / 1e9);
    std::printf("%-12s %10s %8s %14s\n", "mode", "ms/frame", "x memcpy", "traffic bytes");
    struct Mode {
        const char* name;
        DisplayMode mode;
        std::vector<uint8_t>* out;
        size_t pixelBytes;
    };
    const Mode modes[] = {
        {"Aop", DisplayMode::Aolp, &grey, 1},
        {"Dolp", DisplayMode::Dolp, &grey, 1},
        {"Intensity", DisplayMode::Intensity, &grey, 1},
        {"Aop_Pseudo", DisplayMode::AolpPseudo, &colour, 3},
    };
    bool allWithin = true;
    auto report = [&](const char* name, double time, size_t written) {
        const double ratio = time / memcpyTime;
        // One ratio above 3.0 keeps this false for the rest of the run.
        allWithin = allWithin && ratio <= 3.0;
        std::printf("%-12s %10.3f %8.2f %14zu\n", name, time * 1e3, ratio, frameBytes + written);
    };
    for (const Mode& m : modes) {
        // The second field is the row step in bytes, so it grows with the pixel size while the
        // cell count stays the same.
        const ImageView out{m.out->data(), m.pixelBytes * PaddedWidth(cells), cells, rows};
        report(m.name, Median(frames, [&](int i) { RenderMode(m.mode, frameAt(i), out); }), m.out->size());
    }
    // The split is counted as writing as many bytes as it reads.
    report("Degree", Median(frames, [&](int i) { SplitDegrees(frameAt(i), degrees); }), frameBytes);
    std::printf("memcpy traffic %zu bytes; goal at most 3x memcpy: %s\n", 2 * frameBytes, allWithin ? "met" : "missed");
    return 0;
}
