// The filter driver opened for one device: it receives the stream in place
// of the library's receive thread.
#pragma once

#include "corvid/CorvidLib.h"

#include <cstddef>
#include <cstdint>

namespace corvid {

struct GevDevice;
struct StreamGeometry;

// A device setting that is passed to an open driver when it changes.
enum class DriverSetting { Resend, OutOfOrder, TestResend, BufferCount };

// What a stopped stream counted.
struct StreamTotals {
    uint32_t frames = 0;
    uint32_t missingFrames = 0;
    uint32_t lostPackets = 0;
    uint32_t packetsPerFrame = 0;
    uint32_t hostDrops = 0;  // datagrams the host dropped before the driver read them
};

class FilterDriverLink {
public:
    virtual ~FilterDriverLink() = default;
    virtual GevStatus Start(GevDevice& device, const StreamGeometry& geometry) = 0;
    virtual GevStatus Stop(GevDevice& device, StreamTotals* totals) = 0;
    virtual GevStatus ReadImage(GevDevice& device, GevImageHeader* header, uint8_t* dest, size_t capacity,
                                int32_t* size) = 0;
    virtual GevStatus LastHeader(GevDevice& device, GevImageHeader* header) = 0;
    virtual GevStatus Window(GevDevice& device, uint32_t* frames, double* elapsedMs) = 0;
    // Failure: GEV_STATUS_DRIVER_REQUEST.
    virtual GevStatus Setting(GevDevice& device, DriverSetting setting) = 0;
};

}  // namespace corvid
