/*
 * Reads the limit from the environment on each call and compares sizes with it.
 */
#include "support/stream_memory.h"

#include <cerrno>
#include <cstdlib>

namespace ombrix {
namespace {

// A positive decimal number of bytes, or 0.
uint64_t BytesIn(const char* variable) {
    const char* text = std::getenv(variable);
    // strtoull would turn "-5" into 2^64 - 5, a huge limit.
    if (!text || !*text || text[0] == '-') return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // "12k" stops at the k and too large a number sets errno; both give 0.
    return errno == 0 && *end == '\0' ? value : 0;
}

}  // namespace

uint64_t StreamMemoryLimit() {
    // Chosen by presence, not by a usable value.
    const char* variable = std::getenv(kStreamMemoryLimitVariable) ? kStreamMemoryLimitVariable
                                                                   : kEarlierStreamMemoryLimitVariable;
    const uint64_t limit = BytesIn(variable);
    return limit ? limit : kDefaultStreamMemoryLimit;
}

bool FitsStreamMemory(uint64_t committed, uint64_t count, uint64_t size) {
    const uint64_t limit = StreamMemoryLimit();
    if (committed > limit) return false;
    // Dividing avoids the product: 1000 free bytes for 4 blocks allow 250 each. A count of 0 must
    // not reach the division.
    return count == 0 || size <= (limit - committed) / count;
}

std::string StreamMemoryRefusal(uint64_t count, uint64_t size) {
    return "The camera's frames of " + std::to_string(size) + " bytes, " + std::to_string(count) +
           " at a time, need more than the " + std::to_string(StreamMemoryLimit()) +
           " bytes one stream may hold (" + kStreamMemoryLimitVariable + ").";
}

}  // namespace ombrix
