// What every module shares with the exports: the process-wide last error,
// message formatting and the two rules by which info answers are copied.
#pragma once

#include "GenTL/GenTL.h"

#include <cstddef>
#include <string>

namespace GenICam::Client {

// Overwrites the process-wide last error (code and text).
void RecordLastError(GC_ERROR code, const std::string& text);
// GCGetLastError's rules; never records an error itself.
GC_ERROR CopyLastError(GC_ERROR* code, char* text, size_t* size);

// printf-style formatting of a message, at most 255 characters.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text rule: type STRING, a null buffer asks for the size, a short buffer
// fails with buffer_too_small_error and receives the size needed.
void CopyInfoText(void* buffer, size_t* size, INFO_DATATYPE* type, const std::string& text);
// The value rule: `width` bytes of `value` with the given data type.
void CopyInfoValue(void* buffer, size_t* size, INFO_DATATYPE* type, INFO_DATATYPE dataType, const void* value,
                   size_t width);

template <typename T>
void CopyInfo(void* buffer, size_t* size, INFO_DATATYPE* type, INFO_DATATYPE dataType, T value) {
    CopyInfoValue(buffer, size, type, dataType, &value, sizeof(T));
}
inline void CopyInfoBool(void* buffer, size_t* size, INFO_DATATYPE* type, bool value) {
    CopyInfo<uint8_t>(buffer, size, type, INFO_DATATYPE_BOOL8, value ? 1 : 0);
}
inline void CopyInfoInt32(void* buffer, size_t* size, INFO_DATATYPE* type, int32_t value) {
    CopyInfo<int32_t>(buffer, size, type, INFO_DATATYPE_INT32, value);
}
// The device module's access status: INT32 1.
inline void CopyAccessStatus(void* buffer, size_t* size, INFO_DATATYPE* type) {
    CopyInfoInt32(buffer, size, type, 1);
}

// Every character through the C library's upper-case conversion.
std::string ToUpper(const std::string& text);

// A port URL padded with zero bytes to `reported` bytes. Failures raise the
// module's own error kind: `nullSizeText` for a missing size, "Invalid Buffer
// Size" for a short buffer, which first receives the needed size when
// `reportSizeOnShort` is set.
template <typename Error>
void CopyPortUrl(char* buffer, size_t* size, const std::string& text, size_t reported, bool reportSizeOnShort,
                 const char* nullSizeText);

// The URL info commands 1..5 of a module port: schema major/minor, file
// major/minor/subminor; any other is not implemented.
void CopyUrlVersionInfo(URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size,
                        const int32_t (&versions)[5]);

}  // namespace GenICam::Client

#include <algorithm>
#include <cstring>

template <typename Error>
void GenICam::Client::CopyPortUrl(char* buffer, size_t* size, const std::string& text, size_t reported,
                                  bool reportSizeOnShort, const char* nullSizeText) {
    if (!size) throw Error(nullSizeText);
    if (!buffer) {
        *size = reported;
        return;
    }
    if (*size < reported) {
        if (reportSizeOnShort) *size = reported;
        throw Error("Invalid Buffer Size");
    }
    std::memset(buffer, 0, reported);
    std::memcpy(buffer, text.data(), std::min(text.size(), reported));
    *size = reported;
}
