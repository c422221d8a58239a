/*
 * Turns status codes into names, descriptions and last-error lines, and copies texts into memory
 * the caller owns. Both lookups run one linear search over a constant table and fall back to a
 * placeholder entry, so an unlisted code still yields text. Texts leave in two ways:
 * CopyBoundedText cuts them to fit, while CopyTextOut delivers them whole or not at all and uses
 * its size argument for the capacity going in and the length coming out. No state is kept between
 * calls.
 */
#include "vexo_error.h"

#include "Framix40.h"

#include <algorithm>
#include <cstring>

namespace framix {
namespace {

struct CodeEntry {
    int code;
    const char* name;
    const char* description;
};

constexpr CodeEntry kCodes[] = {
    {VEXO_ERR_SUCCESS, "VEXO_ERR_SUCCESS", "Operation was successful."},
    {VEXO_ERR_ERROR, "VEXO_ERR_ERROR", "Unspecified runtime error."},
    {VEXO_ERR_NOT_INITIALIZED, "VEXO_ERR_NOT_INITIALIZED", "Module not initialized."},
    {VEXO_ERR_NOT_IMPLEMENTED, "VEXO_ERR_NOT_IMPLEMENTED", "Requested operation not implemented."},
    {VEXO_ERR_RESOURCE_IN_USE, "VEXO_ERR_RESOURCE_IN_USE", "Requested module is used."},
    {VEXO_ERR_ACCESS_DENIED, "VEXO_ERR_ACCESS_DENIED", "Requested operation is not allowed."},
    {VEXO_ERR_INVALID_HANDLE, "VEXO_ERR_INVALID_HANDLE", "Given handle does not support the operation."},
    {VEXO_ERR_INVALID_ID, "VEXO_ERR_INVALID_ID", "ID could not be connected to a resource."},
    {VEXO_ERR_NO_DATA, "VEXO_ERR_NO_DATA", "The function has no data to work on."},
    {VEXO_ERR_INVALID_PARAMETER, "VEXO_ERR_INVALID_PARAMETER",
     "One of the parameter given was not valid or out of range and none of the error codes above fits."},
    {VEXO_ERR_IO, "VEXO_ERR_IO", "Communication error has occurred."},
    {VEXO_ERR_TIMEOUT, "VEXO_ERR_TIMEOUT", "An operation's timeout time expired before it could be completed."},
    {VEXO_ERR_ABORT, "VEXO_ERR_ABORT", "An operation has been aborted before it could be completed."},
    {VEXO_ERR_INVALID_BUFFER, "VEXO_ERR_INVALID_BUFFER",
     "No Buffer announced or one or more buffers with invalid buffer size."},
    {VEXO_ERR_NOT_AVAILABLE, "VEXO_ERR_NOT_AVAILABLE", "Resource or information is not available at a given time."},
    {VEXO_ERR_NOT_OPEN_DEVICE, "VEXO_ERR_NOT_OPEN_DEVICE", "Device open failed."},
    {VEXO_ERR_NO_DEVICE, "VEXO_ERR_NO_DEVICE", "No connectable devices."},
    {VEXO_ERR_RESOURCE_USED, "VEXO_ERR_RESOURCE_USED", "Resource was used."},
    {VEXO_ERR_NO_SYSTEM, "VEXO_ERR_NO_SYSTEM", "System not initialized."},
    {VEXO_ERR_NOT_OPEN_SYSTEM, "VEXO_ERR_NOT_OPEN_SYSTEM", "Can not system initialized."},
    {VEXO_ERR_INVALID_BUFFER_SIZE, "VEXO_ERR_INVALID_BUFFER_SIZE", "Buffers with invalid buffer size.."},
    {VEXO_ERR_XML_PARSE, "VEXO_ERR_XML_PARSE", "Xml parsing is invalid."},
    {VEXO_ERR_LOAD_LIBRARY, "VEXO_ERR_LOAD_LIBRARY", "External library load failed."},
};

// Its code of 0 is never printed: ErrorCodeName writes the number it was given, so an unlisted
// 12345 gives "VEXO_ERR_UNKNOWN( 12345 )".
constexpr CodeEntry kUnknown = {0, "VEXO_ERR_UNKNOWN", "UNKNOWN"};

// Returns a reference into static storage, so name and description pointers taken from it stay
// valid after the call.
const CodeEntry& Entry(int code) {
    for (const auto& e : kCodes)
        if (e.code == code) return e;
    return kUnknown;
}

}  // namespace

std::string ErrorCodeName(int code) {
    return std::string(Entry(code).name) + "( " + std::to_string(code) + " )";
}

const char* ErrorCodeDescription(int code) { return Entry(code).description; }

std::string LastErrorText(const CVexoException& e) {
    return ErrorCodeName(e.code) + ":( " + e.text + ":" + std::to_string(e.line) + " )";
}

// Cuts silently: with bytes at 4, "Mono8" arrives as "Mon" plus the NUL. Zero bytes must be turned
// away first, because bytes - 1 would wrap to a huge count.
void CopyBoundedText(std::string_view text, char* out, size_t bytes) {
    if (!out || bytes == 0) return;
    const size_t n = std::min(text.size(), bytes - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int CopyTextOut(std::string_view text, char* buffer, unsigned* size) {
    if (!size) return VEXO_ERR_INVALID_PARAMETER;
    const size_t length = text.size();
    // The length reported leaves out the NUL, so the caller has to allocate one byte more.
    if (!buffer) {
        *size = static_cast<unsigned>(length);
        return VEXO_ERR_SUCCESS;
    }
    // Must be read before *size is overwritten. The length is reported on a refusal too, so the
    // caller can size a retry: "Mono8" reports 5, a capacity of 5 is refused and 6 is accepted.
    const unsigned capacity = *size;
    *size = static_cast<unsigned>(length);
    // A capacity equal to the length has no room for the NUL: refused as well.
    if (capacity <= length) {
        std::memset(buffer, 0, capacity);
        return VEXO_ERR_INVALID_BUFFER_SIZE;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return VEXO_ERR_SUCCESS;
}

}  // namespace framix
