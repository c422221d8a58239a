// What the maker's USB 2.0 cameras speak once their firmware runs: register
// access by vendor request on endpoint 0, a register map of 32-bit
// little-endian words, frames (a leader, then the payload) on the bulk IN
// endpoint, and GenCP's status list for refusals. Before that, the camera's
// controller sits in reset until the host writes the firmware into its
// memory (vendor request 0xA0) and clears the reset bit.
#pragma once

#include "gencp/status.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace usb2_protocol {

constexpr uint16_t kVendorId = 0xF0D8;
constexpr uint16_t kProductId = 0x0200;

// ---- firmware ----

constexpr uint8_t kFirmwareRequest = 0xA0;  // value: address; IN reads, OUT writes controller memory
constexpr uint16_t kCpuControl = 0xE600;    // bit 0 set: CPU held in reset
constexpr uint8_t kCpuReset = 0x01;
// Every firmware image starts with this signature; a camera runs the
// protocol below only from an image that does.
constexpr std::string_view kFirmwareSignature = "OMBRIX-U2-FW 1.0";
// The firmware's size: the image lies below kCpuControl.
constexpr uint32_t kFirmwareImageSize = 2048;

// The firmware image of the maker's USB 2.0 cameras: the signature, then the
// program (a fixed body here; the camera checks the signature).
inline std::vector<uint8_t> FirmwareImage() {
    std::vector<uint8_t> image(kFirmwareImageSize, 0);
    std::memcpy(image.data(), kFirmwareSignature.data(), kFirmwareSignature.size());
    for (uint32_t i = 64; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    return image;
}

// ---- register access ----

enum Request : uint8_t {
    kReadRegisters = 0xB0,   // IN: `length` bytes from the address
    kWriteRegisters = 0xB1,  // OUT: `length` bytes to the address
    kLastStatus = 0xB2,      // IN, 2 bytes: the status of the last refused request
};
// The address rides in the setup packet: value its low, index its high 16 bits.
inline uint16_t AddressLow(uint32_t address) { return static_cast<uint16_t>(address); }
inline uint16_t AddressHigh(uint32_t address) { return static_cast<uint16_t>(address >> 16); }
inline uint32_t AddressOf(uint16_t value, uint16_t index) { return uint32_t(index) << 16 | value; }
// Most bytes one request moves; longer accesses go in pieces.
constexpr uint32_t kMaxRegisterTransfer = 4096;

// A refused request stalls; kLastStatus then tells why, from GenCP's list.
using Status = gencp::Status;

// ---- register map (32-bit little-endian words unless said otherwise) ----

enum Register : uint32_t {
    kRegProtocolVersion = 0x0000,  // RO
    kRegVendorName = 0x0010,       // RO text of kTextLength bytes, zero-padded
    kRegModelName = 0x0030,        // RO text
    kRegSerialNumber = 0x0050,     // RO text
    kRegDeviceVersion = 0x0070,    // RO text
    kRegUserDefinedName = 0x0090,  // RW text
    kRegDescriptionAddress = 0x0100,  // RO: where the camera's GenICam description lies
    kRegDescriptionLength = 0x0104,   // RO: its length in bytes (plain XML)
    kRegWidth = 0x0200,
    kRegHeight = 0x0204,
    kRegPixelFormat = 0x0208,       // PFNC code, one of the formats below
    kRegPayloadSize = 0x020C,       // RO: bytes of one frame's payload
    kRegAcquisitionControl = 0x0210,  // 1 starts, 0 stops
    kRegAcquisitionMode = 0x0214,
    kRegAcquisitionFrameCount = 0x0218,
    kRegExposureTime = 0x021C,      // microseconds
    kRegGain = 0x0220,              // hundredths of a decibel
    kRegTriggerMode = 0x0224,
    kRegTriggerSource = 0x0228,
    kRegExposureAuto = 0x022C,      // 0 Off, 1 Once, 2 Continuous
    kRegGainAuto = 0x0230,
    kRegAutoUpdate = 0x0234,        // written before the automatic modes' values are read
    kRegStreamEnable = 0x0300,      // the host: 1 while it reads frames, 0 drops the frame under way
};
constexpr uint32_t kTextLength = 32;
constexpr uint32_t kProtocolVersion = 0x00010000;

enum PixelFormat : uint32_t {
    kMono8 = 0x01080001,
    kMono12Packed = 0x010C0006,
    kRGB8Packed = 0x02180014,
};

// Payload bytes of one frame of a format; 0 for a format the cameras lack.
inline uint64_t PayloadSizeOf(uint32_t format, uint32_t width, uint32_t height) {
    switch (format) {
    case kMono8: return uint64_t(width) * height;
    case kMono12Packed: return uint64_t(width / 2) * height * 3;  // two pixels in three bytes
    case kRGB8Packed: return uint64_t(width) * height * 3;
    default: return 0;
    }
}

// ---- stream ----

// Frames come on the bulk IN endpoint of alternate setting 0 (the driver's
// pipe 0). Each frame is a leader transfer, then a payload transfer: the
// camera ends each with a short packet, so a read never runs from one into
// the next. While no frame is due the endpoint answers with no data.
constexpr uint8_t kStreamEndpoint = 0x82;
constexpr uint32_t kStreamPipe = 0;

constexpr uint32_t kLeaderMagic = 0x4C463255;  // "U2FL"
constexpr uint32_t kLeaderSize = 32;

struct FrameLeader {
    uint16_t status = gencp::kStatusSuccess;  // not success: the payload is damaged
    uint64_t frameId = 0;                     // 1 for the first frame after a stream enable, then counting
    uint32_t payloadSize = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Layout: magic u32, status u16, leader size u16, frame id u64, payload
// size u32, pixel format u32, width u32, height u32; little-endian.
inline void EncodeLeader(const FrameLeader& leader, uint8_t* out) {
    auto put = [&](size_t at, uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, kLeaderMagic, 4);
    put(4, leader.status, 2);
    put(6, kLeaderSize, 2);
    put(8, leader.frameId, 8);
    put(16, leader.payloadSize, 4);
    put(20, leader.pixelFormat, 4);
    put(24, leader.width, 4);
    put(28, leader.height, 4);
}

// False when the bytes are not a whole leader.
inline bool ParseLeader(const uint8_t* in, size_t length, FrameLeader* leader) {
    auto get = [&](size_t at, size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value |= uint64_t(in[at + i]) << (8 * i);
        return value;
    };
    if (length != kLeaderSize || get(0, 4) != kLeaderMagic || get(6, 2) != kLeaderSize) return false;
    leader->status = static_cast<uint16_t>(get(4, 2));
    leader->frameId = get(8, 8);
    leader->payloadSize = static_cast<uint32_t>(get(16, 4));
    leader->pixelFormat = static_cast<uint32_t>(get(20, 4));
    leader->width = static_cast<uint32_t>(get(24, 4));
    leader->height = static_cast<uint32_t>(get(28, 4));
    return true;
}

}  // namespace usb2_protocol
