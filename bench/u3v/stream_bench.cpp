// Stream throughput of a simulated USB3 Vision camera through Kavrel, with
// caller buffers and with the library's internal buffers, as a ratio of the
// memcpy bandwidth measured in the same run.
//   kavrel_stream_bench [seconds per mode] [width] [height] [transfer size]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Kavrel.h"
#include "stream_measure.h"
#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"

namespace {

using u3v_bench::Clock;
using u3v_bench::Seconds;

constexpr int kBuffers = 8;

using Result = u3v_bench::StreamResult;

Result Stream(void* device, void* control, bool callerBuffers, uint32_t transferSize, size_t payload,
              double seconds) {
    Result result;
    void* stream = nullptr;
    if (U3V_OpenStream(device, control, &stream, 1000) != U3V_OK) return result;
    U3V_SetTransferSize(stream, transferSize);
    U3V_SetBufferCount(stream, kBuffers);
    std::vector<std::unique_ptr<uint8_t[]>> memory;
    std::vector<void*> handles;
    const size_t capacity = payload + 4096;
    if (callerBuffers) {
        for (int i = 0; i < kBuffers; ++i) {
            memory.emplace_back(new uint8_t[capacity]);
            void* handle = nullptr;
            U3V_AnnounceBuffer(stream, memory.back().get(), static_cast<uint32_t>(capacity), &handle);
            handles.push_back(handle);
        }
    }
    std::vector<uint8_t> image(capacity);
    if (U3V_AcquisitionStart(stream, 0xFFFFFFFF) != U3V_OK) {
        U3V_CloseStream(stream);
        return result;
    }
    auto start = Clock::now();
    while (Seconds(start) < seconds) {
        void* filled = nullptr;
        void* out = callerBuffers ? static_cast<void*>(&filled) : image.data();
        U3vImageInfo info{};
        U3vStatus status = U3V_GetImage(stream, out, 1000, &info);
        if (status != U3V_OK) {
            ++result.bad;
            continue;
        }
        // A buffer handle begins with its allocated size, then its memory address.
        const uint8_t* data = image.data();
        if (callerBuffers) {
            uint64_t address;
            std::memcpy(&address, static_cast<const uint8_t*>(filled) + 8, sizeof address);
            data = reinterpret_cast<const uint8_t*>(address);
        }
        uint64_t block = info.blockId;
        if (data[0] != ombrix::sim::u3v::PayloadByte(block, 0) ||
            data[payload - 1] != ombrix::sim::u3v::PayloadByte(block, payload - 1))
            ++result.bad;
        ++result.images;
        if (callerBuffers) U3V_QueueBuffer(stream, filled);
    }
    double elapsed = Seconds(start);
    uint64_t images = 0, lost = 0;
    U3V_AcquisitionStop(stream, &images, &lost);
    for (void* handle : handles) U3V_RevokeBuffer(stream, handle);
    U3V_CloseStream(stream);
    result.lost = lost;
    result.bytesPerSecond = static_cast<double>(result.images) * static_cast<double>(payload) / elapsed;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [seconds, width, height] = u3v_bench::RunFromArguments(argc, argv);
    const uint32_t transferSize = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 1 << 20;
    const size_t payload = size_t(width) * height;

    usbk::SelectBackend(usbk::Backend::Simulated);
    ombrix::sim::u3v::Config config;
    config.guid = "BENCH0000001";
    config.width = width;
    config.height = height;
    config.descriptionFile = ombrix::sim::u3v::DefaultDescriptionFile();
    ombrix::sim::u3v::AddDevice(config);

    uint16_t count = 0;
    void* device = nullptr;
    void* control = nullptr;
    if (U3V_DiscoveryDevices(&count) != U3V_OK || U3V_OpenDevice(config.guid.c_str(), &device, nullptr, 0, nullptr) ||
        U3V_OpenControl(device, &control)) {
        std::fprintf(stderr, "cannot open the simulated camera\n");
        return 1;
    }

    const double reference = u3v_bench::MemcpyBandwidth(payload, kBuffers, seconds);
    std::printf("image %ux%u (%zu bytes), transfer size %u\n", width, height, payload, transferSize);
    std::printf("%-44s %10.1f MB/s\n", "memcpy (reference)", reference / 1e6);
    int failures = 0;
    for (bool caller : {true, false}) {
        Result r = Stream(device, control, caller, transferSize, payload, seconds);
        u3v_bench::PrintRow(caller ? "Kavrel, caller buffers" : "Kavrel, internal buffers", r, reference);
        if (r.images == 0 || r.bad) ++failures;
    }
    U3V_CloseControl(control);
    U3V_CloseDevice(device);
    return failures ? 1 : 0;
}
