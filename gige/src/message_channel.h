// The one message-channel socket and thread of the library.
#pragma once

#include "device.h"

#include <string>

namespace corvid {

// Points an opened device's message channel at the library's socket;
// a non-zero status fails the open.
GevStatus SetUpMessageChannel(GevDevice& device, bool* opened);
uint16_t MessageChannelPort();
void StopMessageChannel();
// Returns once no event callback runs; devices released before are not called again.
void WaitForEventCallbacks();
// The debugger text of an event id.
std::string EventText(uint16_t eventId, uint16_t requestId);

}  // namespace corvid
