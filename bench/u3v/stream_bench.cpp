// Stream throughput and the receiving side's CPU per byte of a simulated USB3
// Vision camera through Kavrel, with caller buffers and with the library's
// internal buffers, against memcpy of the same images in the same run.
//   kavrel_stream_bench [seconds per mode] [width] [height] [transfer size]
#include <cstdio>
#include <cstdlib>

#include "kavrel_run.h"
#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"

namespace {
constexpr int kBuffers = 8;
}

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

    const u3v_bench::Memcpy reference = u3v_bench::MeasureMemcpy(payload, kBuffers, seconds);
    std::printf("image %ux%u (%zu bytes), transfer size %u\n", width, height, payload, transferSize);
    u3v_bench::PrintHeader(reference);
    int failures = 0;
    double callerCpuPerByte = 0;
    for (bool caller : {true, false}) {
        const u3v_bench::StreamResult r =
            u3v_bench::KavrelStream(device, control, caller, transferSize, payload, kBuffers, seconds);
        if (caller) callerCpuPerByte = r.CpuPerByte();
        u3v_bench::PrintRow(caller ? "Kavrel, caller buffers" : "Kavrel, internal buffers", r, reference,
                            callerCpuPerByte);
        if (r.images == 0 || r.bad) ++failures;
    }
    u3v_bench::PrintLegend();
    U3V_CloseControl(control);
    U3V_CloseDevice(device);
    return failures ? 1 : 0;
}
