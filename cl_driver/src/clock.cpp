/*
 * Keeps the one clock pointer that driver code reads time through, aimed at a static steady clock
 * until SetDriverClock swaps it.
 */
#include "clock.h"

#include <chrono>
#include <thread>

#include "support/clock.h"

namespace clp {
namespace {

class SteadyClock final : public Clock {
public:
    uint64_t NowMs() override { return ombrix::SteadyMillis(); }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SteadyClock g_steady;
Clock* g_clock = &g_steady;

}  // namespace

Clock& DriverClock() { return *g_clock; }

Clock* SetDriverClock(Clock* clock) {
    Clock* previous = g_clock;
    // Null selects g_steady, so DriverClock can dereference g_clock unchecked.
    g_clock = clock ? clock : &g_steady;
    return previous;
}

}  // namespace clp
