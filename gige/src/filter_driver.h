// Opening the filter driver for a device and asking it for its version.
#pragma once

#include "device.h"

namespace corvid {

GevStatus InitFilterDriver(GevDevice& device);
GevStatus FilterDriverVersion(GevDevice& device, uint8_t* major, uint8_t* minor);

}  // namespace corvid
