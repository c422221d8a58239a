// The record of one opened device and the table of device numbers.
#pragma once

#include "corvid/CorvidLib.h"
#include "support/event.h"
#include "udp_socket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvid {

class StreamSession;  // reception of one acquisition

// The control connection as the heartbeat keeps it (the values GEVGetConnectionStatus reports).
enum class ConnectionState : uint8_t { Connected = 0, PrivilegeLost = 1, Failed = 2 };
class FilterDriverLink;

struct GevDevice {
    uint8_t number = 0;
    uint8_t reserved = 0;
    uint8_t accessMode = 0;

    // Control channel.
    UdpSocket controlSocket;
    std::mutex controlSocketSwap;  // the heartbeat reopens the socket while resend requests use it
    uint16_t controlPort = 0;
    // The stream channel may point these elsewhere while the heartbeat reads them.
    std::atomic<uint32_t> adapterAddress{0};  // network order
    uint32_t adapterMask = 0;     // network order
    uint32_t deviceAddress = 0;   // network order
    std::string adapterName;
    std::atomic<uint32_t> requestId{1};
    std::mutex controlLock;
    std::atomic<uint32_t> controlTimeoutMs{200};
    std::atomic<uint8_t> retryCount{3};
    std::atomic<GevProgressCallback> progressCallback{nullptr};

    // Reports.
    GevLogCallback logCallback = nullptr;
    std::atomic<uint8_t> logMask{0};
    std::string name;  // serial number text, names the log file
    std::string logFilePath;

    // Heartbeat and privilege.
    std::atomic<ConnectionState> connectionState{ConnectionState::Connected};
    std::atomic<uint32_t> heartbeatPeriodMs{0};
    std::atomic<uint32_t> heartbeatEnable{0};
    std::atomic<bool> heartbeatStop{false};
    ombrix::ManualResetEvent heartbeatWake;
    std::thread heartbeatThread;

    // Message channel.
    std::atomic<bool> messageChannelUsable{false};
    std::atomic<GevEventCallback> eventCallback{nullptr};
    std::atomic<void*> eventUserData{nullptr};

    // Facts read at open.
    std::atomic<uint32_t> gvcpCapability{0};
    double nanosecondsPerTick = 0;
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint32_t payloadBytesPerPacket = 0;
    bool addressResetOnClose = false;

    // Stream channel and acquisition.
    std::mutex streamLock;
    UdpSocket streamSocket;
    std::atomic<uint16_t> streamPort{0};
    std::atomic<uint32_t> multicastGroup{0};  // host order
    std::atomic<bool> streamStopped{true};
    std::atomic<bool> receiveBufferReported{false};
    std::atomic<bool> packetResend{false};
    std::atomic<uint8_t> outOfOrderTolerance{0};
    std::atomic<uint16_t> testResendFirst{0};
    std::atomic<uint16_t> testResendCount{1};
    std::atomic<uint32_t> streamPacketTimeoutMs{200};
    std::atomic<uint32_t> imageWaitTimeoutMs{1000};
    std::atomic<uint8_t> resendBudget{10};
    uint16_t bufferCount = 4;
    std::unique_ptr<StreamSession> stream;
    std::vector<uint8_t> imageMemory;
    GevImageHeader lastHeader{};
    double frameRate = 0;
    std::unique_ptr<FilterDriverLink> driver;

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
