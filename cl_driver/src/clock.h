// The driver's time base: a monotonic millisecond clock and a sleep. Tests
// install a virtual clock so that every time-out runs instantly.
#pragma once

#include <cstdint>

namespace clp {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// The clock in use: the steady clock unless a test installed another.
Clock& DriverClock();
// Installs a clock (nullptr restores the steady clock); returns the previous one.
Clock* SetDriverClock(Clock* clock);

// Milliseconds since a start taken from DriverClock(), as the unsigned 32-bit
// value the deadlines are compared with.
inline uint32_t ElapsedMs(uint64_t startMs) {
    return static_cast<uint32_t>(DriverClock().NowMs() - startMs);
}

}  // namespace clp
