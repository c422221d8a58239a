// A simulated USB3 Vision camera through the GenTL producer, as a consumer
// grabs: the producer loads the system library, which streams through Kavrel;
// the consumer waits for each new buffer, checks its pixels and queues it
// again. Each camera is also read through Kavrel alone, with the transfer
// size the system library uses; the receiving side's CPU per byte of each is
// set against memcpy of the same images and against Kavrel alone, all in the
// same run. Images lost are those the camera sent and the consumer never got.
// Two cameras: one that sends as fast as the host reads, and one paced at the
// byte rate of a USB 3.0 link.
//   kavrel_gentl_bench [seconds] [width] [height]
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "GenTL/GenTL.h"
#include "kavrel_run.h"
#include "stream_measure.h"
#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"

namespace {

namespace sim = ombrix::sim::u3v;
using u3v_bench::Clock;
using u3v_bench::Seconds;

constexpr int kBuffers = 8;
constexpr uint64_t kBufferCountOption = 0x10000030;
constexpr double kUsb3LinkBytesPerSecond = 400e6;

using Result = u3v_bench::StreamResult;

template <typename T>
T StreamInfo(DS_HANDLE stream, STREAM_INFO_CMD command) {
    T value{};
    size_t size = sizeof value;
    DSGetInfo(stream, command, nullptr, &value, &size);
    return value;
}

// Opens the camera of that serial number and grabs for `seconds` with the
// system library's ring set to `ring` buffers (its own ring serves only when
// the consumer's buffers cannot take the images in place).
Result Grab(const std::string& camera, size_t payload, double seconds, uint32_t ring) {
    Result result;
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    PORT_HANDLE port = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    if (TLOpen(&tl) || TLUpdateInterfaceList(tl, nullptr, 500) ||
        TLOpenInterface(tl, "U3V::Interface_U3Vision", &iface) || IFUpdateDeviceList(iface, nullptr, 500)) {
        std::fprintf(stderr, "no USB3 Vision interface\n");
        return result;
    }
    size_t size = 0;
    const std::string bySerial = "SN->" + camera;
    if (IFOpenDevice(iface, bySerial.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) || DevGetPort(device, &port)) {
        std::fprintf(stderr, "cannot open the simulated camera\n");
        TLClose(tl);
        return result;
    }
    size = sizeof ring;
    GCWritePort(port, kBufferCountOption, &ring, &size);
    std::vector<BUFFER_HANDLE> buffers(kBuffers);
    bool ready = DevOpenDataStream(device, "DS0", &stream) == GC_ERR_SUCCESS &&
                 GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer) == GC_ERR_SUCCESS;
    for (BUFFER_HANDLE& buffer : buffers)
        ready = ready && DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer) == GC_ERR_SUCCESS &&
                DSQueueBuffer(stream, buffer) == GC_ERR_SUCCESS;
    if (!ready || DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) {
        std::fprintf(stderr, "cannot start the stream\n");
        TLClose(tl);
        return result;
    }
    const u3v_bench::ThreadTimes cpuStart = u3v_bench::ReceivingThreadTimes();
    const auto start = Clock::now();
    while (Seconds(start) < seconds) {
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size = sizeof record;
        if (EventGetData(newBuffer, &record, &size, 1000) != GC_ERR_SUCCESS) {
            ++result.bad;
            continue;
        }
        uint8_t* base = nullptr;
        size = sizeof base;
        DSGetBufferInfo(stream, record.buffer, BUFFER_INFO_BASE, nullptr, &base, &size);
        // The simulated image is a byte ramp.
        if (!base || base[payload - 1] != static_cast<uint8_t>(base[0] + payload - 1)) ++result.bad;
        ++result.images;
        DSQueueBuffer(stream, record.buffer);
    }
    result.cpuSeconds = u3v_bench::ReceivingCpuSince(cpuStart);
    const double elapsed = Seconds(start);
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    result.lost = StreamInfo<uint64_t>(stream, STREAM_INFO_NUM_UNDERRUN);
    result.bytes = result.images * payload;
    result.bytesPerSecond = static_cast<double>(result.bytes) / elapsed;
    result.ok = true;
    TLClose(tl);  // closes the interface, the device, the stream and its buffers
    return result;
}

// The same camera through Kavrel alone, with caller buffers as many as the
// consumer's and the transfer size the system library leaves (Kavrel's own).
Result KavrelAlone(const std::string& camera, size_t payload, double seconds) {
    uint16_t count = 0;
    void* device = nullptr;
    void* control = nullptr;
    if (U3V_DiscoveryDevices(&count) != U3V_OK || U3V_OpenDevice(camera.c_str(), &device, nullptr, 0, nullptr)) {
        std::fprintf(stderr, "cannot open the simulated camera through Kavrel\n");
        return {};
    }
    Result result;
    if (U3V_OpenControl(device, &control) == U3V_OK) {
        result = u3v_bench::KavrelStream(device, control, true, 0, payload, kBuffers, seconds);
        U3V_CloseControl(control);
    }
    U3V_CloseDevice(device);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [seconds, width, height] = u3v_bench::RunFromArguments(argc, argv);
    const size_t payload = size_t(width) * height;

    usbk::SelectBackend(usbk::Backend::Simulated);
    struct Camera {
        const char* serial;
        uint32_t frameIntervalUs;
        std::string name;
    } cameras[] = {
        {"GENTLBENCH01", 0, "as fast as read"},
        {"GENTLBENCH02", static_cast<uint32_t>(1e6 * double(payload) / kUsb3LinkBytesPerSecond), "USB 3.0 link rate"},
    };
    for (const Camera& camera : cameras) {
        sim::Config config;
        config.guid = camera.serial;
        config.serial = camera.serial;
        config.width = width;
        config.height = height;
        config.frameIntervalUs = camera.frameIntervalUs;
        config.descriptionFile = sim::DefaultDescriptionFile();
        sim::AddDevice(config);
    }

    const u3v_bench::Memcpy reference = u3v_bench::MeasureMemcpy(payload, kBuffers, seconds);
    std::printf("image %ux%u (%zu bytes), %d consumer buffers\n", width, height, payload, kBuffers);
    u3v_bench::PrintHeader(reference);
    int failures = 0;
    double kavrelCpuPerByte[std::size(cameras)] = {};
    for (const Camera& camera : cameras) {
        const Result alone = KavrelAlone(camera.serial, payload, seconds);
        kavrelCpuPerByte[&camera - cameras] = alone.CpuPerByte();
        const std::string aloneName = "Kavrel alone, " + camera.name;
        u3v_bench::PrintRow(aloneName.c_str(), alone, reference, alone.CpuPerByte());
        if (!alone.ok || alone.images == 0 || alone.bad) ++failures;
    }
    GCInitLib();
    for (const Camera& camera : cameras) {
        for (uint32_t ring : {4u, 16u}) {
            const Result r = Grab(camera.serial, payload, seconds, ring);
            char name[96];
            std::snprintf(name, sizeof name, "GenTL, %s, ring of %u", camera.name.c_str(), ring);
            u3v_bench::PrintRow(name, r, reference, kavrelCpuPerByte[&camera - cameras]);
            if (!r.ok || r.images == 0 || r.bad) ++failures;
        }
    }
    u3v_bench::PrintLegend();
    GCCloseLib();
    return failures ? 1 : 0;
}
