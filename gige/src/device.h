// The record of one opened device, made of its parts, and the table of device numbers.
#pragma once

#include "acquisition.h"
#include "corvid/CorvidLib.h"
#include "device_open.h"
#include "gvcp.h"
#include "heartbeat.h"
#include "message_channel.h"
#include "report.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace corvid {

struct GevDevice {
    uint8_t number = 0;
    uint8_t reserved = 0;
    uint8_t accessMode = 0;
    bool addressResetOnClose = false;  // set by a new persistent IP configuration

    ControlChannel control;
    ReportSettings report;
    Heartbeat heartbeat;
    DeviceEvents events;
    DeviceFacts facts;
    StreamChannel stream;

    GevDevice();
    ~GevDevice();
};

using DevicePtr = std::shared_ptr<GevDevice>;

// Device numbers 1 to 255.
DevicePtr FindDevice(uint8_t number);
bool IsInUse(uint8_t number);
DevicePtr ClaimDevice(uint8_t number);  // a fresh record, marked in use
void ReleaseDevice(uint8_t number);
bool AnyDeviceInUse();
// The first open device, searching 1 to 255, whose address matches.
DevicePtr FindDeviceByAddress(uint32_t address);

// Caller-supplied ring buffers per device number; kept apart from the device
// record because they may be set for any number, open or not.
struct UserBuffer {
    void* memory = nullptr;
    size_t size = 0;  // bytes the caller gave; 0: not told, taken to hold the payload
};
std::vector<UserBuffer> UserBuffers(uint8_t number);
size_t AddUserBuffer(uint8_t number, UserBuffer buffer);
void ClearUserBuffers(uint8_t number);

}  // namespace corvid
