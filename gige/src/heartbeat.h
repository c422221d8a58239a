// Keeping control of a device: the heartbeat thread and privilege recovery.
#pragma once

#include "corvid/CorvidLib.h"
#include "support/event.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace corvid {

struct GevDevice;

// The control connection as the heartbeat keeps it (the values GEVGetConnectionStatus reports).
enum class ConnectionState : uint8_t {
    Connected = GEV_CONNECTION_CONNECTED,
    PrivilegeLost = GEV_CONNECTION_PRIVILEGE_LOST,
    Failed = GEV_CONNECTION_FAILED
};

struct Heartbeat {
    std::atomic<ConnectionState> connection{ConnectionState::Connected};
    std::atomic<uint32_t> periodMs{0};
    std::atomic<uint32_t> enable{0};  // mirror of the device's register 0x10000: 0 pauses the polls
    std::atomic<bool> stop{false};
    std::atomic<GevStatus> gaveUpWith{0};  // the last failed read's status, once the connection failed
    ombrix::ManualResetEvent wake;
    std::thread thread;
};

// A third of the device's time-out, never 0 so that the thread cannot spin.
uint32_t HeartbeatPeriodFor(uint32_t timeoutMs);
void StartHeartbeat(GevDevice& device);
void StopHeartbeat(GevDevice& device);
// Points the device's stream and message channels at us again after it dropped us.
void RestoreStreamChannel(GevDevice& device);
void RestoreMessageChannel(GevDevice& device);

}  // namespace corvid
