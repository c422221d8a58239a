// Simulated USB3 Vision devices that stand behind the USB layer's seam
// (usbk/backend.h) when its simulated back end is selected: descriptors, UVCP
// control with the bootstrap, stream and event register maps, a manifest with
// its description file, the image stream and events, plus hooks that make a
// device misbehave on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::sim::u3v {

// Vendor ID of simulated devices unless a configuration says otherwise; it is
// the first of the maker's USB vendor IDs that the USB3 Vision stack accepts.
constexpr uint16_t kDefaultVendorId = 0xF0D8;

// Register map of every simulated device.
namespace reg {
constexpr uint64_t kSbrm = 0x20000;
constexpr uint64_t kSirm = 0x30000;
constexpr uint64_t kEirm = 0x40000;
constexpr uint64_t kManifest = 0x50000;
constexpr uint64_t kDescriptionFile = 0x100000;
constexpr uint64_t kUploadArea = 0x200000;
// Camera features that the default description file names (32-bit, little endian).
constexpr uint64_t kWidth = 0x70000;             // RW while the stream is disabled
constexpr uint64_t kHeight = 0x70004;            // RW while the stream is disabled
constexpr uint64_t kPixelFormat = 0x70008;       // RW while the stream is disabled
constexpr uint64_t kPayloadSize = 0x7000C;       // RO: width * height * bytes per pixel
constexpr uint64_t kAcquisitionStart = 0x70010;  // write 1: frames flow (as after power-up)
constexpr uint64_t kAcquisitionStop = 0x70014;   // write 1: no new frame begins
constexpr uint64_t kExposureTime = 0x70018;      // microseconds
constexpr uint64_t kExposureAuto = 0x7001C;      // 0 Off, 1 Once, 2 Continuous
constexpr uint64_t kGain = 0x70020;              // hundredths of a decibel
constexpr uint64_t kGainAuto = 0x70024;
constexpr uint64_t kAutoUpdate = 0x70028;        // written before the automatic modes' values are read
}  // namespace reg

struct Config {
    uint16_t vendorId = kDefaultVendorId;
    uint16_t productId = 0x0001;
    std::string guid = "SIM000000001";  // at most 12 characters are reported
    std::string vendor = "Ombrix";
    std::string model = "QXU-U3V-SIM";
    std::string family = "SimCam";
    std::string deviceVersion = "1.0";
    std::string manufacturerInfo = "simulated";
    std::string serial = "00000001";
    std::string userName = "";
    bool deviceInfoDescriptor = true;
    bool zeroLengthDescriptor = false;  // a descriptor whose length byte is 0
    bool eventInterface = true;
    bool streamInterface = true;
    bool eirmCapability = true;          // U3VCP capability bit 1
    bool writtenLengthCapability = true; // device capability bit 11
    uint32_t maxResponseTimeMs = 200;
    uint32_t maxCommandLength = 1024;
    uint32_t maxAckLength = 1024;
    uint32_t maxEventLength = 256;

    std::vector<uint8_t> descriptionFile;  // stored as is; zipped when descriptionZipped
    bool descriptionZipped = false;
    uint64_t manifestEntries = 1;

    uint32_t payloadType = 0x0001;  // 0x0001, 0x4000 or 0x4001
    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t pixelFormat = 0x01080001;  // Mono8
    uint64_t payloadSize = 0;           // 0: width * height
    uint32_t alignmentShift = 2;        // payload size alignment 1 << shift
    uint32_t frameIntervalUs = 0;       // 0: as fast as the host reads
    uint32_t chunkLayoutId = 0x77;
    uint16_t testEventId = 0x4FFF;
};

// One-shot or counted misbehaviour; tests set them while the device runs.
struct Hooks {
    std::atomic<int> pendingMs{0};             // next acknowledge: PENDING with this time, then the answer
    std::atomic<int> lateAckMs{0};             // next acknowledge arrives this late
    std::atomic<int> wrongRequestIdOnce{0};
    std::atomic<int> wrongPrefixOnce{0};
    std::atomic<int> wrongCommandIdOnce{0};
    std::atomic<int> silentCommands{0};        // commands answered by nothing
    std::atomic<int> failReadMems{0};          // next READMEMs answered with a busy status
    std::atomic<int> failFileChunks{0};        // next READMEMs inside the description file: busy
    std::atomic<int> failWriteMemAfter{-1};    // WRITEMEMs to let pass before one fails
    std::atomic<int> writeOutStall{0};         // next command writes fail at the pipe
    std::atomic<int> failClaims{0};            // next interface claims fail
    std::atomic<int> silentAfterPayloads{-1};  // next frame goes silent after this many payload transfers
    std::atomic<int> shortPayloadIndex{-1};    // next frame: this payload transfer comes half long
    std::atomic<int> wrongPayloadTypeOnce{0};
    std::atomic<int> wrongLeaderMagicOnce{0};
    std::atomic<int> blockIdMismatchOnce{0};
    std::atomic<int> trailerBytes{0};          // 0: the size the payload type calls for
    std::atomic<int> streamStallOnce{0};       // next stream read fails until the pipe is reset
    std::atomic<int> eventStallOnce{0};        // next event read fails until the pipe is reset
    std::atomic<int> flushStallMs{0};          // next pipe flush takes this long
};

struct EventPacket {
    uint16_t eventId = 0;
    uint64_t timestamp = 0;
    std::vector<uint8_t> data;
    int lengthField = -1;  // -1: 12 + data size
};

class Device {
public:
    virtual ~Device() = default;
    virtual const Config& config() const = 0;
    virtual Hooks& hooks() = 0;
    virtual void QueueEvent(const EventPacket& event) = 0;
    // Byte counts of every READMEM received, in order.
    virtual std::vector<uint16_t> ReadMemLengths() const = 0;
    virtual void ClearLogs() = 0;
    virtual std::vector<uint8_t> Memory(uint64_t address, size_t length) const = 0;
    virtual void SetMemory(uint64_t address, const std::vector<uint8_t>& bytes) = 0;
    virtual uint64_t FramesStarted() const = 0;
    virtual bool StreamEnabled() const = 0;
};

// Devices stay listed until removed; removing one unplugs it: every transfer
// of a handle still open on it fails from then on, pending reads at once. A device held by a process is busy for
// every process on the same simulated bus: the processes forked from the one
// that first used the registry, or all that set OMBRIX_USBK_SIM_BUS alike. With OMBRIX_USBK_BACKEND=sim and no
// device added by the program, OMBRIX_USBK_SIM_DEVICES (default 1) devices of
// the default configuration, paced to 100 frames a second, are listed.
std::shared_ptr<Device> AddDevice(const Config& config);
void RemoveDevice(const std::shared_ptr<Device>& device);
void RemoveAllDevices();

// The thread that moves a device's bytes into the host's reads, as its DMA
// would, carries this name: measurements of the host's side leave it out.
inline constexpr const char* kBusThreadName = "u3vsim-bus";

// Payload byte at offset i of the image with block ID b, for checking frames.
inline uint8_t PayloadByte(uint64_t blockId, uint64_t offset) { return static_cast<uint8_t>(blockId * 7 + offset); }

// A GenICam description file for the default device: identity texts, Width,
// Height, PixelFormat (Mono8, Mono16), PayloadSize, AcquisitionMode (Continuous), AcquisitionStart/Stop,
// ExposureTime, ExposureAuto, Gain and GainAuto.
std::vector<uint8_t> DefaultDescriptionFile();

}  // namespace ombrix::sim::u3v
