// The one message-channel socket and thread of the library.
#pragma once

#include "corvid/CorvidLib.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace corvid {

struct GevDevice;

// What one device takes from the message channel.
struct DeviceEvents {
    std::atomic<bool> usable{false};  // channel open and the device sends events with data
    std::atomic<GevEventCallback> callback{nullptr};
    std::atomic<void*> userData{nullptr};
};

class NamedRequests;

// Points a device being opened at the library's socket; true when the
// channel is open. A failure only warns: the channel serves events alone.
bool SetUpMessageChannel(NamedRequests& requests);
uint16_t MessageChannelPort();
void StopMessageChannel();
// Returns once no event callback runs; devices released before are not called again.
void WaitForEventCallbacks();
// The debugger text of an event id.
std::string EventText(uint16_t eventId, uint16_t requestId);

}  // namespace corvid
