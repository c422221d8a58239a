// The driver-wide log: the host's callback and the level up to which
// messages reach it.
#pragma once

#include <cstdint>

#include "CLProtocol/ClpDriver.h"

namespace clp {

constexpr uint32_t kDefaultLogLevel = 800;
constexpr uint32_t kLogLevelError = 300;

struct DriverLogState {
    clpLogCallback callback = nullptr;
    uint32_t level = kDefaultLogLevel;
};

DriverLogState& TheDriverLog();

// Passes the text to the callback when one is set and the level is not above
// the current one. The callback takes the text as a format with no
// arguments: it must hold no conversion specification.
void DriverLog(uint32_t level, const char* text);

}  // namespace clp
