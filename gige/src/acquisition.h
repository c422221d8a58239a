// Stream channel and acquisition control.
#pragma once

#include "device.h"

namespace corvid {

GevStatus StopAcquisition(GevDevice& device);
void CloseFilterDriver(GevDevice& device);

}  // namespace corvid
