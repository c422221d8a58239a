/*
 * Hands texts out through a caller's buffer. CopyText reports what it did, and DeliverText turns a
 * buffer that is too small into a failure.
 */
#include "text_buffer.h"

#include <climits>
#include <cstring>

#include "fmxcl_system.h"

namespace fmxcl {

TextCopy CopyText(const std::string& text, char* buffer, unsigned int* length) {
    const unsigned int textLength = text.size() > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(text.size());
    if (!buffer) {
        *length = textLength;
        return TextCopy::Measured;
    }
    // The terminator needs a byte too: 24 characters need a buffer of 25. The sum is made in 64
    // bits so that it cannot wrap at UINT_MAX.
    if (static_cast<unsigned long long>(*length) < static_cast<unsigned long long>(text.size()) + 1) {
        std::memset(buffer, 0, *length);
        *length = textLength;
        return TextCopy::TooSmall;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = textLength;
    return TextCopy::Copied;
}

void DeliverText(const std::string& text, char* buffer, unsigned int* length) {
    RequireArgument(length);
    if (CopyText(text, buffer, length) == TextCopy::TooSmall) Fail(FMXCL_ERR_OUT_OF_RANGE, "Invalid buffer size.");
}

}  // namespace fmxcl
