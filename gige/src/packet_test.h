// Test packets and the search for the largest packet size that arrives.
#pragma once

#include "device.h"

namespace corvid {

GevStatus TestPacket(GevDevice& device, int32_t* size);
GevStatus FindMaxPacketSize(GevDevice& device, uint16_t* result, uint16_t minimum, uint16_t maximum, uint16_t step);

}  // namespace corvid
