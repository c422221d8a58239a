// Result codes of the driver and their texts.
#pragma once

#include <cstdint>

namespace clp {

constexpr int32_t kOk = 0;
constexpr int32_t kErrBufferTooSmall = -10001;
constexpr int32_t kErrNoMenu = -10002;
constexpr int32_t kErrPortInUse = -10003;
constexpr int32_t kErrTimeout = -10004;
constexpr int32_t kErrIndexOutOfRange = -10005;
constexpr int32_t kErrInvalidReference = -10006;
constexpr int32_t kErrCommandNotFound = -10007;
constexpr int32_t kErrBaudRateNotSupported = -10008;
constexpr int32_t kErrAddressOutOfRange = -10009;
constexpr int32_t kErrBadReply = -10010;
constexpr int32_t kErrNullBuffer = -10011;
constexpr int32_t kErrLoadLibrary = -10098;
constexpr int32_t kErrFunctionNotFound = -10099;
constexpr int32_t kPendingWrite = 20101;
constexpr int32_t kErrInvalidDeviceId = -20100;
constexpr int32_t kErrNoDevice = -20101;
constexpr int32_t kErrNoXml = -20102;
constexpr int32_t kErrInvalidCookie = -20103;
constexpr int32_t kErrNoErrorText = -20104;
constexpr int32_t kErrParamNotSupported = -20105;
constexpr int32_t kErrReadOnly = -20106;
constexpr int32_t kErrParamSize = -20107;
constexpr int32_t kErrValueOutOfRange = -20108;
constexpr int32_t kErrFrameAck = -30101;
constexpr int32_t kErrFrameStart = -30102;
constexpr int32_t kErrFrameOpCode = -30103;
constexpr int32_t kErrFrameDataCount = -30104;
constexpr int32_t kErrFrameChecksum = -30105;
constexpr int32_t kErrFrameEnd = -30106;
constexpr int32_t kErrFrameNak = -30107;
constexpr int32_t kErrWriteOnly = -30108;
constexpr int32_t kErrWrongLineKind = -30109;
// ReadCameraBlock's result for a reply frame that is not a good data frame.
constexpr int32_t kBadBlockFrame = 129;

// The text of a code, or nullptr when the code has none (0 and -30109 included).
const char* ErrorText(int32_t code);

// clpGetErrorText: 0, -10001 with the needed size, or -10007 for a code without text.
int32_t GetErrorText(int32_t code, char* buffer, uint32_t* bufferSize);

}  // namespace clp
