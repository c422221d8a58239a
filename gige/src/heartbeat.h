// Keeping control of a device: the heartbeat thread and privilege recovery.
#pragma once

#include "device.h"

namespace corvid {

// A third of the device's time-out, never 0 so that the thread cannot spin.
uint32_t HeartbeatPeriodFor(uint32_t timeoutMs);
void StartHeartbeat(GevDevice& device);
void StopHeartbeat(GevDevice& device);
// Points the device's stream and message channels at us again after it dropped us.
void RestoreStreamChannel(GevDevice& device);
void RestoreMessageChannel(GevDevice& device);

}  // namespace corvid
