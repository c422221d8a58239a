// The control channel of an opened device and its GVCP exchanges:
// registers, memory, packet resend.
#pragma once

#include "corvid/CorvidLib.h"
#include "udp_socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace corvid {

struct GevDevice;

struct ControlChannel {
    UdpSocket socket;
    std::mutex lock;        // one exchange at a time, from command to answer
    std::mutex socketSwap;  // the heartbeat reopens the socket while resend requests use it
    uint16_t localPort = 0;
    // The stream channel may point the adapter address elsewhere while the heartbeat reads it.
    std::atomic<uint32_t> adapterAddress{0};  // network order
    uint32_t adapterMask = 0;                 // network order
    uint32_t deviceAddress = 0;               // network order
    std::string adapterName;
    std::atomic<uint32_t> requestId{1};
    std::atomic<uint32_t> timeoutMs{200};
    std::atomic<uint8_t> retryCount{3};
    // When a datagram from the device's control port last arrived (steady
    // clock, ns), whichever exchange it answered, a late one included.
    std::atomic<int64_t> lastHeardNs{0};
    std::atomic<GevProgressCallback> progressCallback{nullptr};
};

constexpr uint8_t kMaxReadRegisters = 134;
constexpr uint8_t kMaxWritePairs = 67;
constexpr uint32_t kMemoryChunk = 536;

// The id of the next command: 1 to 65535, never 0.
uint16_t TakeRequestId(ControlChannel& control);
// How long the device has been silent on the control channel.
std::chrono::milliseconds SilentFor(const ControlChannel& control);

// Register and memory access with the checks of the exports (connection
// state, monitor mode, capability) but without the device-number check.
GevStatus ReadRegisters(GevDevice& device, uint32_t address, uint8_t count, uint32_t* values);
GevStatus WriteRegisters(GevDevice& device, uint32_t address, uint8_t count, const uint32_t* values);
GevStatus ReadRegister(GevDevice& device, uint32_t address, uint32_t* value);
GevStatus WriteRegister(GevDevice& device, uint32_t address, uint32_t value);
GevStatus ReadMemory(GevDevice& device, uint32_t address, uint32_t size, void* data);
GevStatus WriteMemory(GevDevice& device, uint32_t address, uint32_t size, const void* data);
GevStatus SendPacketResend(GevDevice& device, uint16_t channel, uint64_t blockId, uint32_t first, uint32_t last);

}  // namespace corvid
