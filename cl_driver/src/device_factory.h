// Creation of the device object that serves a model code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "icl_device.h"

namespace clp {

struct LivenessRead {
    uint32_t address;
    uint32_t size;
};

// A new object of the class that the code's table entry names (the fallback
// class for an unknown code), and the register read that proves it talks.
ICLDevice* CreateDeviceForCode(std::string_view code, const std::string& deviceId, LivenessRead& liveness);

// The class name the code selects (the fallback class's name for unknown codes).
std::string_view ClassNameForCode(std::string_view code);

}  // namespace clp
