// Exports of the data plane: stream channel, acquisition, images, buffers,
// packet resend settings, filter driver and test packets.
#include "acquisition.h"
#include "gevproto/gev_wire.h"
#include "export_guard.h"
#include "filter_driver.h"
#include "filter_driver_link.h"
#include "gvcp.h"
#include "image_fetch.h"
#include "packet_test.h"
#include "report.h"
#include "stream_session.h"

#include <limits>

using namespace corvid;
using namespace gevproto;

CORVID_EXPORT GevStatus GEVOpenStreamChannel(uint8_t number, uint32_t adapterAddress, uint16_t port, uint32_t group) {
    return WithDevice(number, [&](GevDevice& d) { return OpenStreamChannel(d, adapterAddress, port, group); });
}

CORVID_EXPORT GevStatus GEVCloseStreamChannel(uint8_t number) {
    return WithDevice(number, [&](GevDevice& d) { return CloseStreamChannel(d); });
}

CORVID_EXPORT GevStatus GEVAcquisitionStart(uint8_t number, uint32_t frameCount) {
    return WithDevice(number, [&](GevDevice& d) { return StartAcquisition(d, frameCount); });
}

CORVID_EXPORT GevStatus GEVAcquisitionStartEx(uint8_t number, uint32_t frameCount) {
    return WithDevice(number, [&](GevDevice& d) { return StartAcquisition(d, frameCount); });
}

CORVID_EXPORT GevStatus GEVAcquisitionStop(uint8_t number) {
    return WithDevice(number, [&](GevDevice& d) { return StopAcquisition(d); });
}

// Fetches into the library's own image memory, whose size GEVSetMemorySize sets and whose address
// GEVGetPixelPtr returns. The memory's size goes along as the capacity.
CORVID_EXPORT GevStatus GEVGetImage(uint8_t number, GevImageHeader* header) {
    return WithDevice(number, [&](GevDevice& d) {
        return FetchCopy(d, header, d.stream.imageMemory.data(), d.stream.imageMemory.size(), nullptr);
    });
}

CORVID_EXPORT GevStatus GEVGetImageBuffer(uint8_t number, GevImageHeader* header, void* destination) {
    return WithDevice(number, [&](GevDevice& d) {
        if (!destination)
            return FetchCopy(d, header, d.stream.imageMemory.data(), d.stream.imageMemory.size(), nullptr);
        // The size of the caller's buffer is not known here, so no real limit is passed on: the
        // caller must provide room for the whole image.
        return FetchCopy(d, header, static_cast<uint8_t*>(destination), std::numeric_limits<size_t>::max(), nullptr);
    });
}

CORVID_EXPORT GevStatus grab_image(uint8_t number, uint32_t offset, int32_t* size) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // Cleared first, so that a refused offset also leaves a defined size.
        if (size) *size = 0;
        // Offset plus payload must lie inside the library memory.
        if (offset > d.stream.imageMemory.size()) return GEV_STATUS_MEMORY;
        // The capacity shrinks by the offset: with 1000000 bytes of memory and an offset of
        // 400000, 600000 are left. An offset equal to the size passes the check and leaves 0.
        return FetchCopy(d, nullptr, d.stream.imageMemory.data() + offset, d.stream.imageMemory.size() - offset, size);
    });
}

CORVID_EXPORT GevStatus GEVGetImageRingBuffer(uint8_t number, GevImageHeader* header, uint8_t* index) {
    return WithDevice(number, [&](GevDevice& d) { return FetchInPlace(d, header, index); });
}

CORVID_EXPORT GevStatus GEVQueueRingBuffer(uint8_t number, uint8_t index) {
    return WithDevice(number, [&](GevDevice& d) { return QueueInPlace(d, index); });
}

CORVID_EXPORT GevStatus get_image_header(uint8_t number, GevImageHeader* header) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (!header) return GEV_STATUS_NOT_SUPPORTED;
        // With a filter driver the frames do not pass through the session here, so the driver is
        // asked for the header.
        if (d.stream.driver) return d.stream.driver->LastHeader(d, header);
        *header = d.stream.LastHeader();
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVGetImageFPS(uint8_t number, double* rate) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (!rate) return GEV_STATUS_NOT_SUPPORTED;
        // After a stop the last rate worked out is still reported, unless it was 0; then it is
        // computed anew below.
        if (d.stream.stopped.load() && d.stream.frameRate != 0) {
            *rate = d.stream.frameRate;
            return 0;
        }
        uint32_t frames = 0;
        double elapsedMs = 0;
        if (d.stream.driver) {
            if (GevStatus s = d.stream.driver->Window(d, &frames, &elapsedMs)) return s;
        } else {
            // The lock keeps the session and its ring in place while the ring is asked. Without
            // them both values stay 0, and so does the rate.
            std::lock_guard lock(d.stream.lock);
            if (d.stream.session && d.stream.session->Ring())
                d.stream.session->Ring()->WindowState(&frames, &elapsedMs);
        }
        // 50 frames in 2000 ms are 40 ms each, which gives 25 per second. Testing both values
        // first avoids a division by zero.
        d.stream.frameRate = frames && elapsedMs > 0 ? 1000.0 / (elapsedMs / frames) : 0;
        *rate = d.stream.frameRate;
        return 0;
    });
}

// Replaces the image memory with a zeroed block. Pointers from GEVGetPixelPtr into the former
// block are invalid afterwards, and a size of 0 or less leaves no memory.
CORVID_EXPORT GevStatus GEVSetMemorySize(uint8_t number, int32_t size) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        d.stream.imageMemory.clear();
        // Clearing alone would keep the capacity; giving it up first avoids holding the old and
        // the new block together.
        d.stream.imageMemory.shrink_to_fit();
        if (size > 0) d.stream.imageMemory.assign(size_t(size), 0);
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVGetMemorySize(uint8_t number, int32_t* size) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (size) *size = int32_t(d.stream.imageMemory.size());
        return 0;
    });
}

// Returns an address inside the image memory without copying. It holds until the next
// GEVSetMemorySize.
CORVID_EXPORT GevStatus GEVGetPixelPtr(uint8_t number, uint32_t offset, void** pointer) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (!pointer) return GEV_STATUS_NOT_SUPPORTED;
        // An offset equal to the size is accepted and yields the end of the memory, which must not
        // be read.
        if (offset > d.stream.imageMemory.size()) return GEV_STATUS_MEMORY;
        *pointer = d.stream.imageMemory.data() + offset;
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVSetPacketResend(uint8_t number, uint8_t on) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        uint32_t capability = 0;
        if (GevStatus s = ReadRegister(d, kRegGvcpCapability, &capability)) return s;
        if (!(capability & kCapPacketResend)) return GEV_STATUS_NOT_SUPPORTED;
        // The receive thread reads this setting as packets arrive, so a change reaches a running
        // acquisition. It is stored before the driver is told and stays so if the driver returns
        // an error.
        d.stream.settings.packetResend = on != 0;
        return d.stream.driver ? d.stream.driver->Setting(d, DriverSetting::Resend) : 0;
    });
}

CORVID_EXPORT GevStatus GEVGetPacketResend(uint8_t number, uint8_t* on) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        uint32_t capability = 0;
        if (GevStatus s = ReadRegister(d, kRegGvcpCapability, &capability)) return s;
        if (!(capability & kCapPacketResend)) {
            // Without the capability the answer is both off and an error status, whatever setting
            // is stored.
            if (on) *on = 0;
            return GEV_STATUS_NOT_SUPPORTED;
        }
        if (on) *on = d.stream.settings.packetResend.load();
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVSetPacketsOutOfOrder(uint8_t number, uint8_t tolerance) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // With resend on, the receiver lets a packet lie this far behind the next expected one.
        // With a tolerance of 3 and packet 10 expected, packet 7 passes and packet 6 marks the
        // block as out of order, which keeps its trailer from asking for missing packets.
        d.stream.settings.outOfOrderTolerance = tolerance;
        return d.stream.driver ? d.stream.driver->Setting(d, DriverSetting::OutOfOrder) : 0;
    });
}

CORVID_EXPORT GevStatus GEVGetPacketsOutOfOrder(uint8_t number, uint8_t* tolerance) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (tolerance) *tolerance = d.stream.settings.outOfOrderTolerance.load();
        return 0;
    });
}

// Makes the receiver treat a range of packets as lost to exercise the resend path; it has an
// effect only while packet resend is on. With first 5 and count 3, packets 5 to 7 are discarded on
// their first arrival and asked for again when 7 comes.
CORVID_EXPORT GevStatus GEVTestPacketResend(uint8_t number, uint8_t on, uint16_t first, uint16_t count) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // A first packet of 0 is how the receiver knows the test is off, since packet ids of the
        // payload start at 1. The count alone changes nothing.
        d.stream.settings.testResendFirst = on ? first : 0;
        d.stream.settings.testResendCount = count;
        return d.stream.driver ? d.stream.driver->Setting(d, DriverSetting::TestResend) : 0;
    });
}

// Stores the count in the settings and passes it on only where a filter driver is in use, whose
// status is then returned.
CORVID_EXPORT GevStatus GEVSetBufferCount(uint8_t number, uint16_t count) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        d.stream.settings.bufferCount = count;
        return d.stream.driver ? d.stream.driver->Setting(d, DriverSetting::BufferCount) : 0;
    });
}

CORVID_EXPORT GevStatus GEVGetBufferCount(uint8_t number, uint16_t* count) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (count) *count = d.stream.settings.bufferCount;
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVGetFreeBufferCount(uint8_t number, uint16_t* count) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // Held to the end of the call, so the ring cannot go away between the queries. The debug
        // sink also runs under it.
        std::lock_guard lock(d.stream.lock);
        FrameRing* ring = d.stream.session ? d.stream.session->Ring() : nullptr;
        // Without a ring nothing is in use, so the configured count is reported as free.
        const uint16_t free = ring ? ring->FreeCount() : d.stream.settings.bufferCount;
        DebugOutput("buffer free : c: %d, r: %d, w: %d", ring ? ring->Count() : d.stream.settings.bufferCount,
                    ring ? int(ring->ReadyCount()) : 0, free);
        if (count) *count = free;
        return 0;
    });
}

// Registers one user buffer per call. Buffers are kept by device number, not in the device, so
// this works before the device is open; that is why the lookup may come back null and number 0 is
// turned away by hand.
CORVID_EXPORT GevStatus GEVSetRingBuffer(uint8_t number, uint32_t bufferSize, void* buffer) {
    if (number == 0) return GEV_STATUS_NOT_OPEN;
    return Guarded([&]() -> GevStatus {
        DevicePtr device = FindDevice(number);
        if (device && device->stream.driver) {
            // User buffers and the filter driver exclude each other: buffers registered earlier
            // are dropped as well as the new one refused.
            ClearUserBuffers(number);
            return GEV_STATUS_NOT_SUPPORTED;
        }
        if (!buffer) return GEV_STATUS_NOT_SUPPORTED;
        const size_t count = AddUserBuffer(number, {buffer, bufferSize});
        // The buffer count follows the number of buffers registered, so the third call sets it to
        // 3. This replaces what GEVSetBufferCount stored.
        if (device) device->stream.settings.bufferCount = uint16_t(count);
        DebugOutput("count: %d,%d", int(count), int(count));
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVReleaseRingBuffer(uint8_t number) {
    if (number == 0) return GEV_STATUS_NOT_OPEN;
    return Guarded([&]() -> GevStatus {
        DevicePtr device = FindDevice(number);
        // The buffers are dropped in either case; with a filter driver the status still says that
        // user buffers are not supported.
        ClearUserBuffers(number);
        return device && device->stream.driver ? GEV_STATUS_NOT_SUPPORTED : 0;
    });
}

CORVID_EXPORT GevStatus GEVInitFilterDriver(uint8_t number) {
    return WithDevice(number, [&](GevDevice& d) { return InitFilterDriver(d); });
}

CORVID_EXPORT GevStatus GEVCloseFilterDriver(uint8_t number) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // Refused while user buffers are registered, and the driver is then left as it is;
        // GEVReleaseRingBuffer clears them.
        if (!UserBuffers(number).empty()) {
            Report(d, "[WARNING] - Filter driver doesn't support user ring buffer.");
            return GEV_STATUS_NOT_SUPPORTED;
        }
        CloseFilterDriver(d);
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVGetFilterDriverVersion(uint8_t number, uint8_t* major, uint8_t* minor) {
    return WithDevice(number, [&](GevDevice& d) { return FilterDriverVersion(d, major, minor); });
}

// A zero status alone does not prove that a packet arrived: the size must be other than 0 too. A
// null size is allowed, but hides that difference.
CORVID_EXPORT GevStatus GEVTestPacket(uint8_t number, int32_t* size) {
    return WithDevice(number, [&](GevDevice& d) { return TestPacket(d, size); });
}

// Blocks the caller during the search. The limit of 5 seconds is checked between tries, so a try
// under way can carry it past that. A maximum of 0 means up to the adapter's MTU, and a step of 1
// is raised to 4.
CORVID_EXPORT GevStatus GEVTestFindMaxPacketSize(uint8_t number, uint16_t* result, uint16_t minimum, uint16_t maximum,
                                                 uint16_t step) {
    return WithDevice(number, [&](GevDevice& d) { return FindMaxPacketSize(d, result, minimum, maximum, step); });
}
