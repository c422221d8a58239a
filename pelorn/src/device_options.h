// The device-option registers, 0x10000000 to 0x10000030 of every device port:
// per-device transport settings the viewers show beside the camera's own
// features. The viewers' descriptions (pelorn/device_options.h) declare a byte
// order per register and swap every word on their port; each word is served
// so that the two together read the intended value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pelorn {

constexpr uint64_t kOptionBlockStart = 0x10000000;
constexpr uint64_t kOptionBlockEnd = 0x10000034;  // one past the last register

enum OptionRegister : uint64_t {
    kOptionFilterDriver = 0x10000000,
    kOptionCommandTimeout = 0x10000004,
    kOptionCommandRetries = 0x10000008,
    kOptionStreamTimeout = 0x1000000C,
    kOptionMissingPacketDisplay = 0x10000010,
    kOptionStreamLock = 0x10000014,
    kOptionPacketResend = 0x10000018,
    kOptionResendCount = 0x1000001C,
    kOptionMaxPacketSize = 0x10000020,
    kOptionFindMaxPacketSize = 0x10000024,
    kOptionConnectionStatus = 0x1000002C,
    kOptionBufferCount = 0x10000030,
};

struct OptionValues {
    uint32_t filterDriver = 0;
    uint32_t commandTimeoutMs = 200;
    uint32_t commandRetries = 3;
    uint32_t streamTimeoutMs = 200;
    uint32_t missingPacketDisplay = 0;
    uint32_t packetResend = 1;
    uint32_t resendCount = 10;
    uint32_t maxPacketSize = 0;
    uint32_t bufferCount = 4;
};

// GigE Vision declares most registers big-endian; USB3 Vision is
// little-endian throughout and has no filter-driver, packet-resend or
// packet-size registers.
enum class OptionTransport { GigEVision, USB3Vision };

// What the options act on: the transport of one device.
class OptionTarget {
public:
    virtual ~OptionTarget() = default;
    // Each returns 0 or a GenTL code.
    virtual int32_t ApplyCommandParameters(uint32_t timeoutMs, uint32_t retries) = 0;
    virtual int32_t ApplyPacketResend(bool on) = 0;
    virtual int32_t FindMaxPacketSize(uint32_t* size) = 0;
    virtual bool Connected() = 0;
    virtual bool Streaming() = 0;
};

struct OptionSpec;

class DeviceOptions {
public:
    DeviceOptions(OptionTarget& target, OptionValues initial, OptionTransport transport = OptionTransport::GigEVision)
        : m_target(target), m_transport(transport), m_values(initial) {}

    // Whether an access touches the option block at all.
    static bool Covers(uint64_t address, size_t size);

    // 0 or a GenTL code; a block access goes register by register and stops
    // at the first refusal.
    int32_t Read(uint64_t address, void* buffer, size_t size);
    int32_t Write(uint64_t address, const void* buffer, size_t size);

    OptionValues Values() const;

private:
    // The register at an address as this transport serves it, or null.
    const OptionSpec* Served(uint64_t address) const;
    bool BigEndian(const OptionSpec& spec) const;
    int32_t ReadOne(uint64_t address, uint32_t* value);
    int32_t WriteOne(uint64_t address, uint32_t value);

    OptionTarget& m_target;
    const OptionTransport m_transport;
    mutable std::mutex m_mutex;
    OptionValues m_values;
};

}  // namespace pelorn
