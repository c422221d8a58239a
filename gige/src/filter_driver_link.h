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

class FilterDriverLink {
public:
    virtual ~FilterDriverLink() = default;
    virtual GevStatus Start(GevDevice& device, const StreamGeometry& geometry) = 0;
    // Statistics of the stopped stream: frames, missing frames, lost packets, packets per frame.
    virtual GevStatus Stop(GevDevice& device, uint32_t* frames, uint32_t* missing, uint32_t* lost,
                           uint32_t* packets) = 0;
    virtual GevStatus ReadImage(GevDevice& device, GevImageHeader* header, uint8_t* dest, size_t capacity,
                                int32_t* size) = 0;
    virtual GevStatus LastHeader(GevDevice& device, GevImageHeader* header) = 0;
    virtual GevStatus Window(GevDevice& device, uint32_t* frames, double* elapsedMs) = 0;
    // Failure: GEV_STATUS_DRIVER_REQUEST.
    virtual GevStatus Setting(GevDevice& device, DriverSetting setting) = 0;
};

}  // namespace corvid
