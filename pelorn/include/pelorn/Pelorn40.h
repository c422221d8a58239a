// The Pelorn40 system library as the GenTL producer sees it: a system object
// from GetSystem, and interface, device and stream objects handed out by it.
// Objects are released only through their Close operation; nobody deletes them.
// Results are 0 or a negative code (GenTL codes where the operation says so).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelorn {

class PelornStream;
class PelornDevice;
class PelornInterface;

// Info ids of ReadInterfaceRegisters that are texts or URLs rather than registers.
enum InterfaceInfoId : uint64_t {
    kInterfaceDescriptionUrl = 4,
    kInterfacePrefix = 2,
    kInterfaceTLType = 5,
    // uint32_t: answers the last scan had no room for (a flood hid what lies past them).
    kInterfaceDroppedAnswers = 6,
};

// Items of PelornDevice::GetDeviceInfoItem.
enum DeviceInfoItem : int32_t {
    kItemVersion = 0,
    kItemVendor = 3,
    kItemModel = 4,
    kItemSerialNumber = 7,
    kItemDescriptionUrl = 8,
    kItemAccessStatus = 9,
    kItemTLType = 13,
    kItemCustom1004 = 14,
    kItemCustom1003 = 15,
    kItemUserDefinedName = 16,
    kItemTimestampFrequency = 17,  // 64-bit: ticks per second of the camera's image timestamps
};

// Results of PelornStream::GrabFrame.
enum GrabResult : int32_t {
    kGrabFrame = 0,
    kGrabTimeout = -1,
    kGrabStopped = -2,
    kGrabLost = -3,
};
// A GrabFrame time-out that never ends: the grab waits for a frame or a stop.
constexpr uint32_t kGrabWaitForever = 0xFFFFFFFF;

// Ids of PelornStream::GetStreamInfo and SetStreamParameter.
enum StreamInfoId : uint32_t {
    kStreamStarted = 1,       // 64-bit
    kStreamFrameReady = 3,    // 32-bit
    kStreamPayloadSize = 4,   // 64-bit
    kStreamTotalPackets = 5,  // 64-bit
    kStreamLostPackets = 6,   // 64-bit
    kStreamCurrentPackets = 7,      // 32-bit
    kStreamCurrentLostPackets = 8,  // 32-bit
    kStreamUnderrun = 11,     // 64-bit
    kStreamFillsInPlace = 12,  // 32-bit: the started stream fills lent buffers
    kStreamLastFrame = 13,     // FrameInfo: the image of the last grab that delivered one
};

// What the transport's leader (or its own header) said of a delivered image.
struct FrameInfo {
    uint64_t frameId = 0;        // block id, or the transport's count of images
    uint64_t timestamp = 0;      // camera ticks; valid with hasTimestamp
    uint64_t tickFrequency = 0;  // ticks per second; 0 when not known
    uint64_t dataSize = 0;       // the bytes the image had
    uint64_t sizeFilled = 0;     // the bytes written into the buffer
    uint32_t pixelFormat = 0;    // PFNC
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint32_t paddingX = 0;
    uint32_t paddingY = 0;
    uint32_t payloadType = 1;    // GenTL payload type; 1 an image
    uint8_t hasTimestamp = 0;
    uint8_t incomplete = 0;      // cut to the buffer, or packets missing
    uint8_t reserved[6] = {};
};
constexpr uint32_t kStreamParameterGrabTimeout = 2;
// 64-bit: the bytes of the buffers announced on the stream, which the
// stream's ring shares one memory limit with (support/stream_memory.h).
constexpr uint32_t kStreamParameterAnnouncedBytes = 3;

// Connection result of ConnectDevice for a link too slow for the camera.
constexpr int32_t kResultUnsupportedLinkSpeed = -10003;

// Called on a thread of the library for every device event. No call runs or
// starts after SetDeviceEventCallback(null) or CloseDevice has returned.
using PelornDeviceEventCallback = void (*)(uint32_t eventId, uint32_t reserved1, uint32_t reserved2,
                                           uint32_t dataLow, uint32_t dataHigh, void* context);

class PelornStream {
public:
    virtual int32_t StartStream(uint32_t flags, uint32_t frameCount) = 0;
    virtual int32_t StopStream(uint32_t flags) = 0;
    // Writes at most `size` bytes into memory; a null memory discards the frame.
    virtual int32_t GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) = 0;
    virtual int32_t SetStreamParameter(uint32_t id, const void* value, size_t size) = 0;
    virtual int32_t GetStreamInfo(uint32_t id, void* buffer, size_t* size) = 0;
    virtual int32_t CloseStream() = 0;

    // Filling buffers in place. The producer hands the buffers of its input
    // pool down in order as they join it; a stream that fills them in place
    // (kStreamFillsInPlace after the start) has the next image's transfers
    // land straight in the oldest of them, and GrabLent names the one filled.
    // A buffer lent while the stream is stopped waits for the next start.
    // LendBuffer: 0 when lent; otherwise the producer fills the buffer
    // through GrabFrame. After ReclaimBuffer returns, the stream writes no
    // more into that memory; a stop gives back every lent buffer. A grab
    // under way meanwhile may still name a buffer taken back (filled before),
    // whose memory the caller may since have lent again.
    virtual int32_t LendBuffer(void* /*memory*/, uint64_t /*size*/) { return -1; }
    virtual int32_t ReclaimBuffer(void* /*memory*/) { return 0; }
    // One image into a lent buffer, whose memory is written to *memory; a GrabResult.
    virtual int32_t GrabLent(void** /*memory*/, uint32_t /*timeoutMs*/) { return kGrabStopped; }

protected:
    ~PelornStream() = default;
};

class PelornDevice {
public:
    virtual int32_t GetNumStreams(uint32_t* count) = 0;
    virtual int32_t OpenStream(uint32_t index, PelornStream** stream) = 0;
    virtual int32_t WriteDeviceRegisters(uint64_t address, const void* buffer, size_t* size) = 0;
    virtual int32_t ReadDeviceRegisters(uint64_t address, void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceInfoItem(int32_t item, void* buffer, size_t* size) = 0;
    virtual int32_t SetDeviceEventCallback(PelornDeviceEventCallback callback, void* context) = 0;
    virtual int32_t CloseDevice() = 0;

protected:
    ~PelornDevice() = default;
};

class PelornInterface {
public:
    virtual int32_t ScanDevices(uint32_t* count, uint32_t timeoutMs) = 0;
    virtual int32_t GetScannedDeviceID(uint32_t index, char* buffer, size_t* size) = 0;
    virtual int32_t QueryDevice(const char* id, PelornDevice** device) = 0;
    virtual int32_t ConnectDevice(const char* id, PelornDevice** device) = 0;
    virtual int32_t WriteInterfaceRegisters(uint64_t address, const void* buffer, size_t* size) = 0;
    virtual int32_t ReadInterfaceRegisters(uint64_t address, void* buffer, size_t* size) = 0;
    virtual int32_t CloseInterface() = 0;

protected:
    ~PelornInterface() = default;
};

class PelornSystem {
public:
    virtual int32_t ScanInterfaces(uint32_t* count, uint32_t timeoutMs) = 0;
    virtual int32_t GetScannedInterfaceID(uint32_t index, char* buffer, size_t* size) = 0;
    virtual int32_t LookupInterface(const char* id, PelornInterface** iface) = 0;
    virtual int32_t ConnectInterface(const char* id, PelornInterface** iface) = 0;
    virtual int32_t CloseSystem() = 0;

protected:
    ~PelornSystem() = default;
};

}  // namespace pelorn

// The library's entry point: a new system object per call.
extern "C" int32_t GetSystem(pelorn::PelornSystem** system);
using PGetSystem = int32_t (*)(pelorn::PelornSystem** system);

// Why the calling thread's last refused call (a device connection, a stream
// start) was refused, when the library can say more than its result: copies
// at most size - 1 bytes and a NUL, returns the reason's full length (0 when
// there is none), and forgets it.
extern "C" size_t GetLastFailureReason(char* text, size_t size);
using PGetLastFailureReason = size_t (*)(char* text, size_t size);

// File name under which the producer loads the library.
#define PELORN40_LIBRARY_NAME "libPelorn40.so"
// Environment variable that names another file to load instead (test doubles).
#define PELORN40_LIBRARY_ENV "OMBRIX_PELORN40_LIBRARY"
