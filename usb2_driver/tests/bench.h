// A driver with one simulated camera plugged in and opened as "QUORVANE-0",
// and the byte layouts of the control records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim_bus.h"

namespace udrv::test {

using Bytes = std::vector<uint8_t>;

template <typename Record>
Bytes BytesOf(const Record& record) {
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

inline Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline uint32_t ReadU32(const Bytes& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

inline Bytes IsoRequest(uint32_t pipe, uint32_t packetSize, uint32_t packetCount, uint32_t framesPerBuffer,
                        uint32_t bufferCount) {
    return BytesOf(UdrvIsoTransferRequest{pipe, packetSize, packetCount, framesPerBuffer, bufferCount});
}

// Pipes of alternate setting 0 of the simulated camera.
enum Pipe : uint32_t { kBulkInPipe, kBulkOutPipe, kIsoInPipe, kIsoOutPipe, kInterruptPipe, kPipeCount };

struct Bench {
    explicit Bench(sim_usb2::Config config = {}) : camera(std::make_shared<sim_usb2::Camera>(std::move(config))) {
        Plug(driver, camera);
        EXPECT_EQ(driver.Open("QUORVANE-0", &handle), kSuccess);
        camera->ClearLog();
    }
    ~Bench() { driver.Close(handle); }

    NtStatus Call(uint32_t code, const Bytes& in, Bytes& out, uint32_t* information = nullptr) {
        uint32_t got = 0;
        const NtStatus status = driver.DeviceIoControl(handle, code, in.data(), static_cast<uint32_t>(in.size()),
                                                       out.data(), static_cast<uint32_t>(out.size()), &got);
        if (information) *information = got;
        return status;
    }
    NtStatus Call(uint32_t code, const Bytes& in = {}) {
        Bytes none;
        return Call(code, in, none);
    }
    // Releases the camera's CPU, as the end of a firmware download does.
    void Boot() {
        Bytes run{0};
        ASSERT_EQ(Call(IOCTL_UDRV_LOAD_MEMORY_AT, Le16(sim_usb2::kCpuControl), run), kSuccess);
        ASSERT_TRUE(camera->CpuRunning());
        camera->ClearLog();
    }
    int32_t LastUsbdStatus() {
        Bytes out(4);
        EXPECT_EQ(Call(IOCTL_UDRV_QUERY_LAST_USBD_STATUS, {}, out), kSuccess);
        return static_cast<int32_t>(ReadU32(out, 0));
    }
    // The 0xA0 writes that went to the camera: (address, length) in order.
    std::vector<std::pair<uint16_t, uint16_t>> MemoryWrites() const {
        std::vector<std::pair<uint16_t, uint16_t>> writes;
        for (const sim_usb2::WireRecord& record : camera->Log())
            if (record.kind == sim_usb2::WireRecord::Kind::Control && record.setup.requestType == 0x40 &&
                record.setup.request == sim_usb2::kFirmwareRequest)
                writes.emplace_back(record.setup.value, record.setup.length);
        return writes;
    }

    std::shared_ptr<sim_usb2::Camera> camera;  // outlives the driver, which lets it go first
    Driver driver;
    UDRV_HANDLE handle = nullptr;
};

// A camera added and started step by step, so that a test holds its record;
// no hot-plug follows its cable.
struct SteppedCamera {
    SteppedCamera() {
        NtStatus status;
        device = driver.AddDevice(std::make_shared<WireLower>(camera), &status);
        EXPECT_EQ(driver.DispatchPnp(*device, PnpMinor::Start), kSuccess);
        EXPECT_EQ(driver.Open("QUORVANE-0", &handle), kSuccess);
    }
    NtStatus Call(uint32_t code, const Bytes& in, Bytes& out, uint32_t* information = nullptr) {
        return driver.DeviceIoControl(handle, code, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                      static_cast<uint32_t>(out.size()), information);
    }
    size_t IsoTransfersSeen() const {
        size_t n = 0;
        for (const auto& record : camera->Log()) n += record.kind == sim_usb2::WireRecord::Kind::Iso;
        return n;
    }
    std::shared_ptr<sim_usb2::Camera> camera = std::make_shared<sim_usb2::Camera>();
    Driver driver;
    std::shared_ptr<DeviceExtension> device;
    UDRV_HANDLE handle = nullptr;
};

}  // namespace udrv::test
