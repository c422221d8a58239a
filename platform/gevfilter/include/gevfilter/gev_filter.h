// The GigE filter driver k7nGEVFilter as the library reaches it: a handle
// opened by name, request codes with input and output blocks, and a blocking
// image read. Served in-process by a back end: an AF_PACKET ring with a
// kernel filter for the device's stream (needs CAP_NET_RAW), a batched UDP
// socket, or a fake for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gevfilter {

// Request codes.
constexpr uint32_t kRequestBind = 0x12C808;
constexpr uint32_t kRequestStartStream = 0x12C814;
constexpr uint32_t kRequestStopStream = 0x12C818;
constexpr uint32_t kRequestResend = 0x12C81C;
constexpr uint32_t kRequestVersion = 0x12C824;
constexpr uint32_t kRequestLastHeader = 0x12C828;
constexpr uint32_t kRequestStatistics = 0x12C82C;
constexpr uint32_t kRequestBufferCount = 0x12C830;
constexpr uint32_t kRequestOutOfOrder = 0x12C834;
constexpr uint32_t kRequestTestResend = 0x12C838;

constexpr uint8_t kVersionMajor = 2;
constexpr uint8_t kVersionMinor = 1;

// The statistics answer (32 bytes): u32 frames at 4, missing frames at 8,
// lost packets at 12, frames in the window at 16, datagrams the host dropped
// before the driver read them (its ring was full; counted when the stream
// stops) at 20, u64 milliseconds in the window at 24.

// Error codes of requests and reads (errno values).
//   ETIMEDOUT: no image within the wait; EINVAL: invalid request or parameter;
//   EBADF: the stream handle is not valid; ENOMEM: out of memory; EIO: the
//   image is incomplete; ENODEV: nothing bound.

struct StreamBlock {
    uint32_t width;
    uint32_t height;
    uint32_t deviceAddress;     // network order
    uint16_t streamPort;
    uint16_t controlPort;
    uint32_t pixelFormat;
    uint32_t destination;       // network order
    uint32_t payloadSize;
    uint16_t packetPayload;
    uint8_t resend;
    uint8_t resendBudget;
    uint8_t device;             // device number
    uint8_t padding[3];
    uint32_t imageWaitMs;
};
static_assert(sizeof(StreamBlock) == 40, "stream block layout");

class Handle {
public:
    virtual ~Handle() = default;
    // Returns 0 or an error code.
    virtual int Control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) = 0;
    // Reads the next image of the device whose number minus one is in dest[0].
    virtual int Read(void* dest, size_t size) = 0;
};

enum class Backend { PacketRing, PacketBatch, Fake };

// The back end that Open serves with (process-wide; the packet ring unless chosen otherwise).
void SelectBackend(Backend backend);
Backend SelectedBackend();

// The fake back end receives no packets: tests hand it images (FakeDeliver)
// and may make one request fail.
struct FakeBehaviour {
    uint32_t failingRequest = 0;
    int failure = 0;
};
void SetFakeBehaviour(const FakeBehaviour& behaviour);
// Hands the open fake driver one image of a started device (header: the
// library's 56-byte image header). False when no such stream runs.
bool FakeDeliver(uint8_t device, const void* header, const void* data, size_t size);

// Opens the driver by device name; null with an error code when it is not
// there (the packet ring without CAP_NET_RAW, an unknown name).
std::unique_ptr<Handle> Open(const std::string& name, int* error);

}  // namespace gevfilter
