// GigE Vision wire constants and big-endian field access, shared by the
// transports, the filter-driver stand-in, the system library and the
// simulated camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gencp/status.h"

namespace gevproto {

constexpr uint16_t kGvcpPort = 3956;
constexpr uint8_t kGvcpKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagExtendedIds = 0x10;     // PACKETRESEND of version 2 devices
constexpr uint8_t kFlagEventExtendedIds = 0x08;
constexpr uint8_t kDiscoveryFlagsAllSubnets = 0x19;  // acknowledge asked, answer from every subnet

enum Command : uint16_t {
    kDiscoveryCmd = 0x0002, kDiscoveryAck = 0x0003,
    kForceIpCmd = 0x0004, kForceIpAck = 0x0005,
    kPacketResendCmd = 0x0040,
    kReadRegCmd = 0x0080, kReadRegAck = 0x0081,
    kWriteRegCmd = 0x0082, kWriteRegAck = 0x0083,
    kReadMemCmd = 0x0084, kReadMemAck = 0x0085,
    kWriteMemCmd = 0x0086, kWriteMemAck = 0x0087,
    kEventCmd = 0x00C0, kEventAck = 0x00C1,
    kEventDataCmd = 0x00C2, kEventDataAck = 0x00C3,
};

// Device status codes a camera answers with (GenCP's, as in USB3 Vision).
using DeviceStatus = gencp::Status;
using enum gencp::Status;

// Bootstrap and maker registers.
enum Register : uint32_t {
    kRegVersion = 0x0000,
    kRegDeviceMode = 0x0004,
    kRegMacHigh = 0x0008,
    kRegMacLow = 0x000C,
    kRegInterfaceConfig = 0x0014,
    kRegCurrentIp = 0x0024,
    kRegCurrentMask = 0x0034,
    kRegCurrentGateway = 0x0044,
    kRegManufacturerName = 0x0048,
    kRegModelName = 0x0068,
    kRegDeviceVersion = 0x0088,
    kRegManufacturerInfo = 0x00A8,
    kRegSerialNumber = 0x00D8,
    kRegUserName = 0x00E8,
    kRegFirstUrl = 0x0200,
    kRegSecondUrl = 0x0400,
    kRegPersistentIp = 0x064C,
    kRegPersistentMask = 0x065C,
    kRegPersistentGateway = 0x066C,
    kRegMessageChannels = 0x0900,
    kRegStreamChannels = 0x0904,
    kRegGvspCapability = 0x092C,
    kRegMessageCapability = 0x0930,
    kRegGvcpCapability = 0x0934,
    kRegHeartbeatTimeout = 0x0938,
    kRegTickFrequencyHigh = 0x093C,
    kRegTickFrequencyLow = 0x0940,
    kRegGvspConfig = 0x0960,
    kRegControlPrivilege = 0x0A00,
    kRegMessagePort = 0x0B00,
    kRegMessageDestination = 0x0B10,
    kRegStreamPort = 0x0D00,
    kRegStreamPacketSize = 0x0D04,
    kRegStreamPacketDelay = 0x0D08,
    kRegStreamDestination = 0x0D18,
    kRegHeartbeatEnable = 0x10000,
    kRegAcquisitionControl = 0xA000,   // maker: write 1 to start streaming, 0 to stop
    kRegWidth = 0xA004,
    kRegHeight = 0xA008,
    kRegPixelFormat = 0xA018,
    kRegPayloadSize = 0xA024,
    kRegAcquisitionMode = 0xA028,
    kRegAcquisitionFrameCount = 0xA02C,
    kRegExposureTime = 0xA030,  // microseconds
    kRegExposureAuto = 0xA034,  // 0 Off, 1 Once, 2 Continuous
    kRegGain = 0xA038,          // hundredths of a decibel
    kRegGainAuto = 0xA03C,
    kRegAutoUpdate = 0xA040,    // written before the automatic modes' values are read
};

// GVCP capability bits (register 0x0934).
constexpr uint32_t kCapWriteMem = 0x00000002;
constexpr uint32_t kCapPacketResend = 0x00000004;
constexpr uint32_t kCapEvent = 0x00000008;
constexpr uint32_t kCapEventData = 0x00000010;
constexpr uint32_t kCapTestData = 0x02000000;

constexpr uint32_t kPacketSizeFireTest = 0x80000000;
constexpr uint32_t kPacketSizeDontFragment = 0x40000000;

constexpr size_t kHeaderSize = 8;
constexpr size_t kDiscoveryAckSize = 256;
constexpr size_t kForceIpSize = 64;
constexpr size_t kMaxRegisterBytes = 536;   // addresses of one READREG, pairs of one WRITEREG

// Discovery acknowledge payload offsets (after the 8-byte header).
enum DiscoveryField : size_t {
    kDiscVersion = 0, kDiscDeviceMode = 4, kDiscMacHigh = 10, kDiscMacLow = 12,
    kDiscIpOptions = 16, kDiscIpCurrent = 20, kDiscCurrentIp = 36, kDiscCurrentMask = 52,
    kDiscGateway = 68, kDiscManufacturer = 72, kDiscModel = 104, kDiscDeviceVersion = 136,
    kDiscManufacturerInfo = 168, kDiscSerial = 216, kDiscUserName = 232,
};

// GVSP packet formats.
constexpr uint8_t kGvspLeader = 1;
constexpr uint8_t kGvspTrailer = 2;
constexpr uint8_t kGvspPayload = 3;
constexpr uint8_t kGvspPayloadH264 = 7;
constexpr uint8_t kGvspExtendedIdFlag = 0x80;

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t Get64(const uint8_t* p) { return (uint64_t(Get32(p)) << 32) | Get32(p + 4); }
inline void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void Put64(uint8_t* p, uint64_t v) { Put32(p, uint32_t(v >> 32)); Put32(p + 4, uint32_t(v)); }

inline void PutCommandHeader(uint8_t* p, uint8_t flags, uint16_t command, uint16_t length, uint16_t id) {
    p[0] = kGvcpKey; p[1] = flags; Put16(p + 2, command); Put16(p + 4, length); Put16(p + 6, id);
}
inline void PutAckHeader(uint8_t* p, uint16_t status, uint16_t answer, uint16_t length, uint16_t id) {
    Put16(p, status); Put16(p + 2, answer); Put16(p + 4, length); Put16(p + 6, id);
}

// Test-packet data: the 16-bit shift register the standard names, from byte 1 on.
class TestDataSequence {
public:
    uint8_t Next() {
        uint8_t byte = uint8_t(m_x);
        m_x = (m_x & 1) ? uint16_t((m_x >> 1) ^ 0x8016) : uint16_t(m_x >> 1);
        return byte;
    }
private:
    uint16_t m_x = 0xFFFF;
};

}  // namespace gevproto
