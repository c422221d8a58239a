// A driver's text handed to a host's buffer as the driver interface asks:
// the size counts the terminating zero; a buffer too small (or none) gets
// nothing, the size needed and -10001.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "CLProtocol/result_codes.h"

namespace CLProtocol {

inline int32_t CopyTextForHost(const std::string& text, char* buffer, uint32_t* bufferSize) {
    if (!bufferSize) return kClpErrBufferTooSmall;
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    const bool fits = buffer && *bufferSize >= needed;
    if (fits) std::memcpy(buffer, text.c_str(), needed);
    *bufferSize = needed;
    return fits ? kClpSuccess : kClpErrBufferTooSmall;
}

}  // namespace CLProtocol
