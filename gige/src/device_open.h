// Opening and closing a device number: everything the device runs starts and stops here.
#pragma once

#include "corvid/CorvidLib.h"

#include <atomic>
#include <cstdint>

namespace corvid {

// What the open reads from the device once: a camera does not change what it can do.
struct DeviceFacts {
    std::atomic<uint32_t> gvcpCapability{0};
    double nanosecondsPerTick = 0;
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint32_t payloadBytesPerPacket = 0;
};

GevStatus OpenDevice(uint8_t number, const GevConnectParams& params, GevLogCallback log, uint8_t reserved,
                     uint8_t accessMode);
GevStatus CloseDevice(uint8_t number);

}  // namespace corvid
