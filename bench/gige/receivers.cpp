/*
 * Measures how well different receive stacks take the same camera stream. Each run function opens
 * the camera through one stack, discards a warm-up, reads the counters, takes frames until
 * setup.seconds have passed, and reads the counters again, so the traffic and CPU figures are
 * differences over the window. What it finds goes into a ReceiverResult, whose ok turns true only
 * at the end of a run; an early return leaves it false with a text in error. The two tables at the
 * bottom bind a display name to a run function and its variant. Runs share the process, device
 * number 1 and the counters filled by the statistics callback, so they have to follow one another.
 */
#include "receivers.h"

#include "build_paths.h"
#include "corvid/CorvidLib.h"
#include "gevproto/gev_wire.h"
#include "GenTL/GenTL.h"
#include "gevfilter/gev_filter.h"
#include "pelorn/Pelorn40.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arv.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace ombrix::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Buffers each receiver gets; the window opens once every buffer has held two
// frames, so that first touches of fresh memory fall before it.
constexpr uint32_t kBuffers = 16;
constexpr int kWarmUpFrames = 2 * kBuffers;

// Guards the two counters below, which the callback writes and RunCorvid reads.
std::mutex g_linesLock;
uint32_t g_framesReported = 0, g_errorsReported = 0;

// Picks the statistics line out of the library's messages. sscanf returns 2 only when both numbers
// were read, so other lines change nothing: "[INFO] - Frames: 120, Errors: 3" stores 120 and 3.
// New values replace the old ones and are not added to them.
void CollectStatistics(uint8_t, const char* line) {
    unsigned frames = 0, errors = 0;
    if (std::sscanf(line, "[INFO] - Frames: %u, Errors: %u", &frames, &errors) == 2) {
        std::lock_guard lock(g_linesLock);
        g_framesReported = frames;
        g_errorsReported = errors;
    }
}

// CorvidLib through its exports; prepare selects the reception path before the start.
ReceiverResult RunCorvid(const StreamSetup& setup, const char* name, GevStatus (*prepare)(uint8_t)) {
    ReceiverResult r;
    r.name = name;
    GevConnectParams params{};
    params.deviceAddress = setup.cameraAddress;
    params.adapterAddress = setup.hostAddress;
    // A 16-bit network prefix, in network order like the two addresses, which StreamSetup already
    // holds that way.
    params.adapterMask = htonl(0xFFFF0000);
    // snprintf cuts a name that is too long and still ends it with a zero, so the fixed field
    // cannot overflow.
    std::snprintf(params.adapterName, sizeof params.adapterName, "%s", setup.adapterName.c_str());
    if (GEVInit(1, &params, &CollectStatistics, 0, GEV_ACCESS_CONTROL) != 0) {
        r.error = "open failed";
        return r;
    }
    // GEVGetImageBuffer is given no size, so this memory has to hold whatever it delivers: the
    // payload, counted as one byte per pixel, and 4096 bytes to spare.
    std::vector<uint8_t> image(setup.PayloadSize() + 4096);
    const uint32_t on = 1, off = 0;
    // Each step runs only if those before it succeeded, so s keeps the first failure for the
    // message below. The camera is told to send last, when the channel, the buffers and the
    // reception path are ready; started earlier, its first packets would find no receiver.
    GevStatus s = GEVOpenStreamChannel(1, 0, 0, 0);
    if (s == 0) s = GEVSetBufferCount(1, kBuffers);
    if (s == 0) s = GEVSetPacketResend(1, 1);
    if (s == 0 && prepare) s = prepare(1);
    if (s == 0) s = GEVAcquisitionStart(1, 0);
    if (s == 0) s = GEVWriteRegister(1, gevproto::kRegAcquisitionControl, 1, &on);
    if (s != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "start failed: 0x%04X", s);
        r.error = text;
        GEVClose(1);
        return r;
    }
    // Warm up, then measure.
    GevImageHeader h{};
    for (int i = 0; i < kWarmUpFrames; ++i) GEVGetImageBuffer(1, &h, image.data());
    // Without a traffic function both samples are skipped and the result keeps its zeros.
    const CameraTraffic traffic0 = setup.traffic ? setup.traffic() : CameraTraffic{};
    const CpuTimes cpu0 = SampleCpu(setup.placement);
    const auto t0 = Clock::now();
    uint64_t incomplete = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < setup.seconds) {
        // A status that is neither success nor an incomplete image, such as a timeout, counts as
        // nothing and the loop goes on.
        GevStatus got = GEVGetImageBuffer(1, &h, image.data());
        if (got == 0) {
            ++r.frames;
            r.bytes += setup.PayloadSize();
        } else if (got == GEV_STATUS_INCOMPLETE_IMAGE) {
            ++incomplete;
        }
    }
    // The clock is checked only between waits, so the last wait can run past setup.seconds. Rates
    // are therefore taken over the time that really passed.
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = SampleCpu(setup.placement) - cpu0;
    if (setup.traffic) r.traffic = setup.traffic() - traffic0;
    // The reverse of the start: the camera falls silent first, then the reception is taken down.
    GEVWriteRegister(1, gevproto::kRegAcquisitionControl, 1, &off);
    GEVAcquisitionStop(1);
    GEVClose(1);
    {
        std::lock_guard lock(g_linesLock);
        r.lostFrames = std::max<uint64_t>(g_errorsReported, incomplete);
    }
    r.ok = true;
    return r;
}

// Aravis asks for its socket buffer with SO_RCVBUF, which the system caps
// (net.core.rmem_max); the library asks past that cap when it may. For the
// same buffer on both sides, Aravis's stream socket (found by its port) is
// given what the library asks for, the same way.
void GrowAravisSocket(ArvStream* stream, int bytes) {
    // Aravis returns the port in host order, hence the ntohs in the comparison below.
    const uint16_t port = arv_gv_stream_get_port(ARV_GV_STREAM(stream));
    // Tries descriptor numbers one by one, from the first after the standard streams. A closed
    // number or a descriptor that is no socket fails getsockopt and is passed over.
    for (int fd = 3; fd < 4096; ++fd) {
        int type = 0;
        socklen_t typeSize = sizeof type;
        sockaddr_in address{};
        socklen_t addressSize = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_DGRAM) continue;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port)
            continue;
        // The forced variant needs the CAP_NET_ADMIN capability. Without it the call fails and the
        // socket keeps the size it had.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }
}

ReceiverResult RunAravis(const StreamSetup& setup, const char* name, bool packetSocket) {
    ReceiverResult r;
    r.name = name;
    GError* error = nullptr;
    // The address is in network order, so its bytes in memory are already the four that GLib
    // expects.
    GInetAddress* host = g_inet_address_new_from_bytes(reinterpret_cast<const guint8*>(&setup.hostAddress),
                                                       G_SOCKET_FAMILY_IPV4);
    GInetAddress* camera = g_inet_address_new_from_bytes(reinterpret_cast<const guint8*>(&setup.cameraAddress),
                                                         G_SOCKET_FAMILY_IPV4);
    ArvDevice* device = arv_gv_device_new(host, camera, &error);
    g_object_unref(host);
    g_object_unref(camera);
    // A failed step leaves its pointer null and the later steps are skipped, so all opening
    // failures meet at the test of stream below, with error still holding the first cause.
    ArvCamera* cam = device ? arv_camera_new_with_device(device, &error) : nullptr;
    ArvStream* stream = nullptr;
    if (cam) {
        // Keeps Aravis from negotiating a packet size of its own, so the camera's present setting
        // stays in force.
        arv_camera_gv_set_packet_size_adjustment(cam, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
        // Has to precede arv_camera_create_stream, which builds the stream with the options set at
        // that time.
        if (!packetSocket) arv_camera_gv_set_stream_options(cam, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
        stream = arv_camera_create_stream(cam, nullptr, nullptr, &error);
        // The socket buffer the library asks for: two frames.
        if (stream) {
            // The property is read from a variable argument list as an int, so the 64-bit product
            // must be cast. For 1280 x 1024 it is 2,621,440 bytes.
            g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size",
                         gint(2 * setup.PayloadSize()), nullptr);
            if (!packetSocket) GrowAravisSocket(stream, int(2 * setup.PayloadSize()));
        }
    }
    if (!stream) {
        // The message is copied into the result before g_error_free releases it.
        r.error = error ? error->message : "Aravis could not open the camera";
        if (error) g_error_free(error);
        if (cam) g_object_unref(cam);
        if (device) g_object_unref(device);
        return r;
    }
    const size_t payload = size_t(arv_camera_get_payload(cam, nullptr));
    // Pushing hands the buffer over to the stream, which is why no buffer is released in this
    // function.
    for (uint32_t i = 0; i < kBuffers; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    arv_camera_start_acquisition(cam, &error);
    // Aravis's underrun count grows by one per packet that finds no buffer, not
    // per frame: its lost frames are the delivered ones it could not complete
    // and the frame ids it never delivered.
    uint64_t lastId = 0, lost = 0;
    // Takes one buffer, updates the loss count and gives the buffer back. Status and id are read
    // before the push, since the stream may refill the buffer straight after. A wait of one second
    // without a buffer returns the timeout status and leaves lost alone.
    auto pop = [&] {
        ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 1000000);
        if (!b) return ARV_BUFFER_STATUS_TIMEOUT;
        const ArvBufferStatus status = arv_buffer_get_status(b);
        const uint64_t id = arv_buffer_get_frame_id(b);
        arv_stream_push_buffer(stream, b);
        if (status != ARV_BUFFER_STATUS_SUCCESS) ++lost;
        // 16-bit ids run 1 to 65535 and then start at 1 again; a buffer that
        // comes after a later one (a failed frame handed over late) was
        // counted above and moves nothing.
        if (id == 0) return status;
        // The distance from the last id on a circle of 65535 values. From 10 to 13 it is 3, so two
        // frames are missing; from 65535 to 1 it is (1 + 65535 - 65535) % 65535 = 1, so none is.
        // The first id counts as one step.
        const uint64_t ahead = lastId == 0 ? 1 : (id + 0xFFFF - lastId) % 0xFFFF;
        // Zero is the same id again. A distance in the upper half of the circle means an older id:
        // 12 after 13 gives 65534.
        if (ahead == 0 || ahead >= 0x8000) return status;
        lost += ahead - 1;
        lastId = id;
        return status;
    };
    for (int i = 0; i < kWarmUpFrames; ++i) pop();
    const CameraTraffic traffic0 = setup.traffic ? setup.traffic() : CameraTraffic{};
    // Only the count restarts. lastId stays, so a gap between the last warm-up frame and the first
    // measured one is still seen.
    lost = 0;
    const CpuTimes cpu0 = SampleCpu(setup.placement);
    const auto t0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - t0).count() < setup.seconds) {
        if (pop() == ARV_BUFFER_STATUS_SUCCESS) {
            ++r.frames;
            r.bytes += payload;
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = SampleCpu(setup.placement) - cpu0;
    if (setup.traffic) r.traffic = setup.traffic() - traffic0;
    r.lostFrames = lost;
    arv_camera_stop_acquisition(cam, nullptr);
    // The stream goes before the camera and device it was made from, and takes its buffers with
    // it.
    g_object_unref(stream);
    g_object_unref(cam);
    g_object_unref(device);
    r.ok = true;
    return r;
}

// A GenTL consumer of the producer, as the grab example runs it: the first
// GigE Vision camera, kBuffers buffers, frames taken from the new-buffer event.
ReceiverResult RunProducer(const StreamSetup& setup, const char* name, bool filterDriver) {
    ReceiverResult r;
    r.name = name;
    auto fail = [&](const char* why) {
        r.error = why;
        return r;
    };
    // GCWritePort passes bytes on as they lie in memory, so the value is turned to big-endian
    // first.
    auto writeBE = [](PORT_HANDLE port, uint64_t address, uint32_t value) {
        const uint32_t wire = htonl(value);
        size_t size = 4;
        return GCWritePort(port, address, &wire, &size);
    };
    // Set before the producer is initialised, so that it is in place whenever it gets looked up;
    // the 1 replaces a value already there.
    setenv(PELORN40_LIBRARY_ENV, PELORN40_PATH, 1);
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system) != GC_ERR_SUCCESS) return fail("no producer");
    uint32_t count = 0;
    // GenTL has the list updated before an interface is opened by its id; the same holds for the
    // devices below.
    TLUpdateInterfaceList(system, nullptr, 1000);
    if (TLOpenInterface(system, "GIGE::Interface_GigEVision", &iface) != GC_ERR_SUCCESS) return fail("no interface");
    bool8_t changed = 0;
    IFUpdateDeviceList(iface, &changed, 500);
    char id[256] = {};
    size_t idSize = sizeof id;
    if (IFGetNumDevices(iface, &count) != GC_ERR_SUCCESS || count == 0 ||
        IFGetDeviceID(iface, 0, id, &idSize) != GC_ERR_SUCCESS ||
        IFOpenDevice(iface, id, DEVICE_ACCESS_EXCLUSIVE, &device) != GC_ERR_SUCCESS)
        return fail("no camera");
    PORT_HANDLE port = nullptr;
    DevGetPort(device, &port);
    const uint32_t mode = filterDriver ? 1 : 0;  // "DeviceFilterDriverMode", served little-endian
    size_t size = 4;
    // This register and the buffer count are written before the data stream is opened, so that it
    // opens with both in place.
    GCWritePort(port, 0x10000000, &mode, &size);
    const uint32_t buffers = kBuffers;
    writeBE(port, 0x10000030, buffers);  // the buffer count, served big-endian
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE event = nullptr;
    DevOpenDataStream(device, "DS0", &stream);
    std::vector<BUFFER_HANDLE> handles(buffers);
    for (auto& b : handles) {
        // The null pointer is the user pointer that comes back with each event. The producer
        // allocates the memory, and a buffer can be filled only once it is queued.
        DSAllocAndAnnounceBuffer(stream, setup.PayloadSize(), nullptr, &b);
        DSQueueBuffer(stream, b);
    }
    // Registered before the start so that no delivered buffer goes unannounced; the camera is
    // switched on last.
    GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    writeBE(port, gevproto::kRegAcquisitionControl, 1);
    // Waits up to a second for a buffer and queues it again at once, without looking at the
    // pixels. The record has the layout GenTL gives new-buffer events: the handle, then the user
    // pointer.
    auto take = [&] {
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size_t recordSize = sizeof record;
        if (EventGetData(event, &record, &recordSize, 1000) != GC_ERR_SUCCESS) return false;
        DSQueueBuffer(stream, record.buffer);
        return true;
    };
    for (int i = 0; i < kWarmUpFrames; ++i) take();
    auto underruns = [&] {
        uint64_t value = 0;
        size_t valueSize = sizeof value;
        INFO_DATATYPE type = 0;
        DSGetInfo(stream, STREAM_INFO_NUM_UNDERRUN, &type, &value, &valueSize);
        return value;
    };
    // The stream's count also covers the warm-up, so only its growth is reported: 5 here and 8 at
    // the end make 3 lost frames.
    const uint64_t lost0 = underruns();
    const CameraTraffic traffic0 = setup.traffic ? setup.traffic() : CameraTraffic{};
    const CpuTimes cpu0 = SampleCpu(setup.placement);
    const auto t0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - t0).count() < setup.seconds) {
        if (take()) {
            ++r.frames;
            r.bytes += setup.PayloadSize();
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = SampleCpu(setup.placement) - cpu0;
    if (setup.traffic) r.traffic = setup.traffic() - traffic0;
    r.lostFrames = underruns() - lost0;
    writeBE(port, gevproto::kRegAcquisitionControl, 0);
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    // Flushing takes the buffers out of the queues, since a queued buffer cannot be revoked. Then
    // the handles are closed from the innermost outwards.
    GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    for (auto b : handles) DSRevokeBuffer(stream, b, nullptr, nullptr);
    DSClose(stream);
    DevClose(device);
    IFClose(iface);
    TLClose(system);
    GCCloseLib();
    r.ok = true;
    return r;
}

// The back end is a template argument because prepare is a plain function pointer and cannot carry
// a captured value. It is selected first, so that the driver is initialised with the choice made.
template <gevfilter::Backend backend>
GevStatus OpenDriver(uint8_t device) {
    gevfilter::SelectBackend(backend);
    return GEVInitFilterDriver(device);
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<Receiver>& Receivers() {
    static const std::vector<Receiver> receivers = {
        {"library socket", [](const StreamSetup& s) { return RunCorvid(s, "library socket", nullptr); }},
        {"driver, packet batch",
         [](const StreamSetup& s) {
             return RunCorvid(s, "driver, packet batch", &OpenDriver<gevfilter::Backend::PacketBatch>);
         }},
        {"driver, packet ring",
         [](const StreamSetup& s) {
             return RunCorvid(s, "driver, packet ring", &OpenDriver<gevfilter::Backend::PacketRing>);
         }},
        {"Aravis, socket", [](const StreamSetup& s) { return RunAravis(s, "Aravis, socket", false); }},
    };
    return receivers;
}

// The flag picks the variant: the filter driver for the producer, the packet socket for Aravis.
const std::vector<Receiver>& EndToEndReceivers() {
    static const std::vector<Receiver> receivers = {
        {"producer, sockets", [](const StreamSetup& s) { return RunProducer(s, "producer, sockets", false); }},
        {"producer, driver", [](const StreamSetup& s) { return RunProducer(s, "producer, driver", true); }},
        {kAravisDefault, [](const StreamSetup& s) { return RunAravis(s, kAravisDefault, true); }},
        {"Aravis, socket", [](const StreamSetup& s) { return RunAravis(s, "Aravis, socket", false); }},
    };
    return receivers;
}

}  // namespace ombrix::bench
