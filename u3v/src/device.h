// A listed camera bound to a USB handle, and its UVCP control channel.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "device_list.h"
#include "log.h"

namespace kavrel {

struct U3vDevice {
    U3vDevice(U3V_LogCallback callback, uint8_t mask) : log(callback, mask) {}
    U3vStatus Open(const std::string& guid, void* driverInfo);
    void Close();
    U3vStatus Reset();

    Logger log;
    bool libusb0 = false;
    usbk::KUSB_HANDLE handle = nullptr;
    usbk::KUSB_DRIVER_API api{};
    DeviceEntry entry;  // a copy: a later discovery replaces the list's entries
    bool open = false;
};

// ABRM and SBRM addresses.
namespace abrm {
constexpr uint64_t kDeviceCapability = 0x1C4;
constexpr uint64_t kMaxResponseTime = 0x1CC;
constexpr uint64_t kManifestAddress = 0x1D0;
constexpr uint64_t kSbrmAddress = 0x1D8;
}  // namespace abrm
namespace sbrm {
constexpr uint64_t kU3vcpCapability = 0x04;
constexpr uint64_t kMaxCommandLength = 0x14;
constexpr uint64_t kMaxAckLength = 0x18;
constexpr uint64_t kStreamChannels = 0x1C;
constexpr uint64_t kSirmAddress = 0x20;
constexpr uint64_t kSirmLength = 0x28;
constexpr uint64_t kEirmAddress = 0x2C;
constexpr uint64_t kEirmLength = 0x34;
}  // namespace sbrm

class U3vControl {
public:
    explicit U3vControl(U3vDevice* device) : m_device(device) {}
    ~U3vControl();

    U3vStatus Open();
    // Reads and writes of any length, split into transactions that fit the
    // acknowledge buffer and the device's transfer lengths.
    U3vStatus ReadMem(uint64_t address, uint32_t length, void* buffer);
    U3vStatus WriteMem(uint64_t address, uint32_t length, const void* data);
    U3vStatus Read32(uint64_t address, uint32_t& value);
    U3vStatus Read64(uint64_t address, uint64_t& value);
    U3vStatus Write32(uint64_t address, uint32_t value);

    U3vStatus ReadXml(uint8_t** data, int32_t* size, bool save);
    U3vStatus WriteXml(const char* path, uint32_t fileAddress, uint64_t manifestAddress, uint32_t fileVersion,
                       uint16_t schema, U3V_ProgressCallback progress);

    bool IsOpen() const { return m_open; }
    uint32_t MaxResponseTime() const { return m_maxResponseTime; }
    uint64_t Sbrm() const { return m_sbrm; }
    U3vDevice* Device() const { return m_device; }

    static constexpr size_t kAckBufferSize = 1024;

private:
    U3vStatus Transaction(bool write, uint64_t address, uint16_t length, const uint8_t* data, uint8_t* out);
    uint32_t ReadPiece() const;
    uint32_t WritePiece() const;

    U3vDevice* m_device;
    bool m_open = false;
    uint8_t m_ack[kAckBufferSize] = {};
    uint16_t m_requestId = 0;
    uint32_t m_maxResponseTime = 3000;
    uint64_t m_sbrm = 0;
    uint32_t m_maxCommandLength = 0;
    uint32_t m_maxAckLength = 0;
    uint32_t m_streamChannels = 0;
    bool m_writtenLength = false;
    std::mutex m_mutex;
    usbk::KOVL_POOL_HANDLE m_pool = nullptr;
    usbk::KOVL_HANDLE m_readItem = nullptr;
    usbk::KOVL_HANDLE m_writeItem = nullptr;
    std::deque<uint16_t> m_unanswered;  // request ids whose acknowledge never came in time
    std::vector<uint8_t> m_xml;
    bool m_xmlZipped = false;
};

}  // namespace kavrel
