/*
 * Turns the driver's result codes into text and hands that text to callers in their own buffers. A
 * constant table pairs codes with string literals; ErrorText searches it, and GetErrorText copies
 * what was found, using its size argument both for the capacity offered and for the size needed.
 */
#include "result_codes.h"

#include <cstring>

namespace clp {
namespace {

struct ErrorTextRecord {
    int32_t code;
    const char* text;
};

// Texts are the system's own, trailing blanks included.
constexpr ErrorTextRecord kErrorTextTable[] = {
    {kErrBufferTooSmall, "The size of the provided buffer is too small."},
    {kErrNoMenu, "Menu does not exist."},
    {kErrPortInUse, "The port is used."},
    {kErrTimeout, "Time expired before Transaction could be completed."},
    {kErrIndexOutOfRange, "The requested index of list is out of range."},
    {kErrInvalidReference, "The reference is invalid"},
    {kErrCommandNotFound, "The requested command is not found."},
    {kErrBaudRateNotSupported, "The requested baud rate is not supported."},
    {kErrAddressOutOfRange, "The requested address is out of range or out of operation."},
    {kErrBadReply, "Could not find the registry key."},
    {kErrNullBuffer, "The provided buffer is wrong pointer or NULL pointer."},
    {kErrLoadLibrary, "Could not load DLL "},
    {kErrFunctionNotFound, "The function is not found"},
    {kPendingWrite, "The requested command is processing"},
    {kErrInvalidDeviceId, "This device ID is invalid"},
    {kErrNoDevice, "Any Device not found."},
    {kErrNoXml, "XML description does not exist"},
    {kErrInvalidCookie, "The cookie is invalid "},
    {kErrNoErrorText, "Cannot get the error description"},
    {kErrParamNotSupported, "The requested parameter is not supported."},
    {kErrReadOnly, "The requested command is only allowed to read."},
    {kErrParamSize, "The size of the provided buffer is too small."},
    {kErrValueOutOfRange, "The value is out of range."},
    {kErrFrameAck, "Unexpected value for ACK while transmitting frame"},
    {kErrFrameStart, "Unexpected value for BFS"},
    {kErrFrameOpCode, "Unexpected OpCode"},
    {kErrFrameDataCount, "Unexpected number of databytes"},
    {kErrFrameChecksum, "Wrong Checksum"},
    {kErrFrameEnd, "Unexpected value for BFE"},
    {kErrFrameNak, "Camera access failed - received NAK instead of ACK"},
    {kErrWriteOnly, "The requested command is only allowed to write."},
};

}  // namespace

// Scans the table from the top and returns the first match, so a second record for the same code
// would never be reached. The pointer refers to a string literal and stays valid for the whole
// run.
const char* ErrorText(int32_t code) {
    for (const auto& record : kErrorTextTable)
        if (record.code == code) return record.text;
    return nullptr;
}

int32_t GetErrorText(int32_t code, char* buffer, uint32_t* bufferSize) {
    const char* text = ErrorText(code);
    // Decided before bufferSize is looked at, so a code without text leaves the caller's size as
    // it was.
    if (!text) return kErrCommandNotFound;
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    if (!bufferSize) return kErrBufferTooSmall;
    // The terminator needs room too: "The port is used." has 17 characters, so a size of 17 fails
    // and comes back as 18. A null buffer also ends here, which lets a caller ask for the size
    // first.
    if (length >= *bufferSize || !buffer) {
        *bufferSize = length + 1;
        return kErrBufferTooSmall;
    }
    std::memcpy(buffer, text, length + 1);
    *bufferSize = length + 1;
    return kOk;
}

}  // namespace clp
