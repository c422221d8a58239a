/*
 * Keeps one reason string per thread: Refuse sets it, GetLastFailureReason copies it out and
 * clears it.
 */
#include "failure_reason.h"

#include "pelorn/Pelorn40.h"

#include <algorithm>
#include <cstring>

namespace pelorn {
namespace {
thread_local std::string t_reason;
}  // namespace

void ClearFailureReason() { t_reason.clear(); }

int32_t Refuse(int32_t result, std::string why) {
    t_reason = std::move(why);
    return result;
}

}  // namespace pelorn

extern "C" __attribute__((visibility("default"))) size_t GetLastFailureReason(char* text, size_t size) {
    const size_t length = pelorn::t_reason.size();
    if (text && size > 0) {
        // A 10-character reason with size 4 gives 3 characters and the terminator, yet 10 is
        // returned.
        const size_t copied = std::min(length, size - 1);
        std::memcpy(text, pelorn::t_reason.data(), copied);
        text[copied] = '\0';
    }
    pelorn::t_reason.clear();
    return length;
}
