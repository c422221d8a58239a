// Monotonic millisecond clock for time-outs and statistics.
#pragma once

#include <chrono>
#include <cstdint>

namespace ombrix {

inline uint64_t SteadyMillis() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace ombrix
