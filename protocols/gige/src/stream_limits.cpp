/*
 * Takes the stream memory limit from an environment variable; unset, empty, zero or overflowing
 * text gives the default.
 */
#include "gevproto/stream_limits.h"

#include <cerrno>
#include <cstdlib>

namespace gevproto {

uint64_t StreamMemoryLimit() {
    const char* text = std::getenv(kStreamMemoryLimitVariable);
    if (!text || !*text) return kDefaultStreamMemoryLimit;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull wraps a leading minus into a huge value without reporting an error.
    if (errno != 0 || *end != '\0' || value == 0 || text[0] == '-') return kDefaultStreamMemoryLimit;
    return value;
}

}  // namespace gevproto
