// Opening and closing a device number: everything the device runs starts and stops here.
#pragma once

#include "device.h"

namespace corvid {

GevStatus OpenDevice(uint8_t number, const GevConnectParams& params, GevLogCallback log, uint8_t reserved,
                     uint8_t accessMode);
GevStatus CloseDevice(uint8_t number);

}  // namespace corvid
