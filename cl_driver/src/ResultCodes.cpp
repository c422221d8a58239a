/*
 * Turns numeric result codes into fixed English texts, held in one constant table. ErrorText
 * searches the table and returns the stored string itself; GetErrorText builds on it and copies
 * the text into a caller's buffer. A caller that does not know the length can ask first with a
 * null buffer, then call again with the size it was given.
 */
#include "ResultCodes.h"

#include <cstring>

namespace clp {
namespace {

struct ErrorTextRecord {
    int32_t code;
    const char* text;
};

// Texts are the system's own, trailing blanks included.
constexpr ErrorTextRecord kErrorTextTable[] = {
    {-10001, "The size of the provided buffer is too small."},
    {-10002, "Menu does not exist."},
    {-10003, "The port is used."},
    {-10004, "Time expired before Transaction could be completed."},
    {-10005, "The requested index of list is out of range."},
    {-10006, "The reference is invalid"},
    {-10007, "The requested command is not found."},
    {-10008, "The requested baud rate is not supported."},
    {-10009, "The requested address is out of range or out of operation."},
    {-10010, "Could not find the registry key."},
    {-10011, "The provided buffer is wrong pointer or NULL pointer."},
    {-10098, "Could not load DLL "},
    {-10099, "The function is not found"},
    {20101, "The requested command is processing"},
    {-20100, "This device ID is invalid"},
    {-20101, "Any Device not found."},
    {-20102, "XML description does not exist"},
    {-20103, "The cookie is invalid "},
    {-20104, "Cannot get the error description"},
    {-20105, "The requested parameter is not supported."},
    {-20106, "The requested command is only allowed to read."},
    {-20107, "The size of the provided buffer is too small."},
    {-20108, "The value is out of range."},
    {-30101, "Unexpected value for ACK while transmitting frame"},
    {-30102, "Unexpected value for BFS"},
    {-30103, "Unexpected OpCode"},
    {-30104, "Unexpected number of databytes"},
    {-30105, "Wrong Checksum"},
    {-30106, "Unexpected value for BFE"},
    {-30107, "Camera access failed - received NAK instead of ACK"},
    {-30108, "The requested command is only allowed to write."},
};

}  // namespace

// Returns null for a code not in the table. The text is a literal, so it stays valid and must not
// be freed.
const char* ErrorText(int32_t code) {
    for (const auto& record : kErrorTextTable)
        if (record.code == code) return record.text;
    return nullptr;
}

int32_t GetErrorText(int32_t code, char* buffer, uint32_t* bufferSize) {
    const char* text = ErrorText(code);
    // An unknown code is reported before the pointers are looked at, and leaves the size
    // unchanged.
    if (!text) return kErrCommandNotFound;
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    if (!bufferSize) return kErrBufferTooSmall;
    // The size counts the closing zero. "Menu does not exist." has 20 characters, so a size of 20
    // fails and is set to 21, and a second call with 21 succeeds.
    if (length >= *bufferSize || !buffer) {
        *bufferSize = length + 1;
        return kErrBufferTooSmall;
    }
    // The extra byte copies the closing zero.
    std::memcpy(buffer, text, length + 1);
    *bufferSize = length + 1;
    return kOk;
}

}  // namespace clp
