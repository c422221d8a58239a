/*
 * Keeps the process's last error behind one mutex and copies texts and values into callers'
 * buffers by a size protocol. An error is recorded as a code with its text, and CopyLastError
 * reads the pair under the same lock, so it sees no half-written record. The info functions share
 * one order: set the type, refuse a missing size, answer a size query, refuse a short buffer,
 * copy. The URL version answers go through the same value rule.
 */
#include "error_reporting.h"
#include "exceptions.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace GenICam::Client {
namespace {

struct LastError {
    GC_ERROR code = 0;
    std::string text;
};

// One holder per process, shared by all threads: created by the first error.
std::mutex g_lastErrorMutex;
std::optional<LastError> g_lastError;

}  // namespace

void RecordLastError(GC_ERROR code, const std::string& text) {
    std::lock_guard lock(g_lastErrorMutex);
    if (!g_lastError) g_lastError.emplace();
    g_lastError->code = code;
    g_lastError->text = text;
}

GC_ERROR CopyLastError(GC_ERROR* code, char* text, size_t* size) {
    std::lock_guard lock(g_lastErrorMutex);
    // Before the first error there is no text to measure, so the code is 0 and the size stays
    // untouched.
    if (!g_lastError) {
        if (code) *code = 0;
        return GC_ERR_NO_DATA;
    }
    if (!size) return GC_ERR_INVALID_PARAMETER;
    // The terminating zero counts: the text "Timeout" needs 8 bytes.
    const size_t needed = g_lastError->text.size() + 1;
    if (!text || *size == 0) {
        *size = needed;
        return GC_ERR_SUCCESS;
    }
    if (*size < needed) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(text, g_lastError->text.c_str(), needed);
    *size = needed;
    if (code) *code = g_lastError->code;
    return GC_ERR_SUCCESS;
}

std::string FormatText(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

void CopyInfoText(void* buffer, size_t* size, INFO_DATATYPE* type, const std::string& text) {
    // Set before the checks, so a size query and a failed copy tell the type as well.
    if (type) *type = INFO_DATATYPE_STRING;
    if (!size) throw unspecified_error("Invalid Size");
    const size_t needed = text.size() + 1;
    if (!buffer) {
        *size = needed;
        return;
    }
    if (*size < needed) {
        *size = needed;
        throw buffer_too_small_error("Invalid Buffer Size");
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
}

void CopyInfoValue(void* buffer, size_t* size, INFO_DATATYPE* type, INFO_DATATYPE dataType, const void* value,
                   size_t width) {
    if (type) *type = dataType;
    if (!size) throw unspecified_error("Invalid Size");
    if (!buffer) {
        *size = width;
        return;
    }
    if (*size < width) {
        *size = width;
        throw buffer_too_small_error("Invalid Buffer Size");
    }
    std::memcpy(buffer, value, width);
    *size = width;
}

std::string ToUpper(const std::string& text) {
    std::string upper(text);
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, and a plain char may be negative.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

void CopyUrlVersionInfo(URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size,
                        const int32_t (&versions)[5]) {
    // Commands count from 1 and the array from 0, so command 2 reads versions[1].
    if (command >= URL_INFO_SCHEMA_VER_MAJOR && command <= URL_INFO_FILE_VER_SUBMINOR)
        CopyInfoInt32(buffer, size, type, versions[command - 1]);
    else
        throw implementation_error(FormatText("URL info command %d not implemented", static_cast<int>(command)));
}

}  // namespace GenICam::Client
