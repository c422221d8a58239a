// Texts handed to the caller in a buffer of the caller's size.
#pragma once

#include <string>

namespace fmxcl {

enum class TextCopy {
    Measured,  // null buffer: *length received the text's length
    TooSmall,  // buffer zero-filled over its size, *length = the text's length
    Copied,    // text and terminator copied, *length = the text's length
};

// Never writes past *length bytes of buffer.
TextCopy CopyText(const std::string& text, char* buffer, unsigned int* length);

// The library's text protocol: a buffer too small fails with
// FMXCL_ERR_OUT_OF_RANGE "Invalid buffer size.".
void DeliverText(const std::string& text, char* buffer, unsigned int* length);

}  // namespace fmxcl
