// Per-device log callback with a level mask, and process-wide debug output.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Kavrel.h"

#define KAVREL_PRINTF(a, b) __attribute__((format(printf, a, b)))

namespace kavrel {

class Logger {
public:
    Logger(U3V_LogCallback callback, uint8_t mask) : m_callback(callback), m_mask(mask) {}
    void SetMask(uint8_t mask) { m_mask = mask; }
    uint8_t Mask() const { return m_mask; }
    void Log(int level, const char* format, ...) const KAVREL_PRINTF(3, 4);

private:
    U3V_LogCallback m_callback;
    std::atomic<uint8_t> m_mask;
};

// The platform's debug channel (syslog at debug priority); at most 4,095
// characters, trailing blanks removed.
void DebugOutput(const char* format, ...) KAVREL_PRINTF(1, 2);
// Tests watch the debug channel through this.
void SetDebugSink(std::function<void(const std::string&)> sink);

}  // namespace kavrel
