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
    // The device's own heartbeat time-out: only silence this long means it has
    // dropped us; a slow answer on a busy link is still an answer.
    std::atomic<uint32_t> deviceTimeoutMs{0};
    // The last value written to the maker's acquisition register (kNeverWritten
    // until then), which a device that dropped us cleared: a reconnection
    // writes it again.
    static constexpr int64_t kNeverWritten = -1;
    std::atomic<int64_t> acquisitionControl{kNeverWritten};
    std::atomic<bool> stop{false};
    std::atomic<GevStatus> gaveUpWith{0};  // the last failed read's status, once the connection failed
    ombrix::ManualResetEvent wake;
    std::thread thread;
};

// A third of the device's time-out, never 0 so that the thread cannot spin.
uint32_t HeartbeatPeriodFor(uint32_t timeoutMs);
void StartHeartbeat(GevDevice& device);
void StopHeartbeat(GevDevice& device);
enum class StreamRestore { Intact, Rewritten, Failed };
// Points the device's stream and message channels at us again after it dropped us.
StreamRestore RestoreStreamChannel(GevDevice& device);
void RestoreMessageChannel(GevDevice& device);

}  // namespace corvid
