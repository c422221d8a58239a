// The USB 2.0 interface of the library and its cameras, over OmbrixUsbDrv.
#pragma once

#include "objects.h"
#include "usb2_connection.h"

#include <memory>
#include <string>

namespace pelorn {

// What the driver tells of a camera before it is opened: its name there and
// its USB descriptors.
struct Usb2DeviceRecord {
    std::string driverName;  // "QUORVANE-0"
    std::string vendor, model, serial, version;
};

struct Usb2DeviceEntry {
    std::string id;
    Usb2DeviceRecord record;
    DeviceFacts Facts() const;
};

class Usb2Device final : public OpenedDevice<Usb2DeviceEntry, Usb2Connection> {
public:
    // Opens the camera, starts its firmware when it asks for it and reads
    // its description; a GenTL code.
    static int32_t Open(Usb2DeviceEntry entry, PelornDevice** device);

    int32_t GetNumStreams(uint32_t* count) override;

private:
    using OpenedDevice::OpenedDevice;
    int32_t OpenFirstStream(PelornStream** stream) override;
    void Closing() override {}  // the camera sends no events
    // Every request waits for the camera's answer without a time-out of the library's.
    int32_t ApplyCommandParameters(uint32_t, uint32_t) override { return GC_ERR_SUCCESS; }
    bool Connected() override { return m_connection->Probe(); }
};

class Usb2Interface final : public ScanningInterface<Usb2DeviceEntry> {
public:
    Usb2Interface();
    int32_t ScanDevices(uint32_t* count, uint32_t timeoutMs) override;

private:
    int32_t Connect(Usb2DeviceEntry entry, PelornDevice** device) override {
        return Usb2Device::Open(std::move(entry), device);
    }
};

}  // namespace pelorn
