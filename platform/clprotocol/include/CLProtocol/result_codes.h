// The CLProtocol result codes the host passes on, raises or relies on. The
// drivers' own tables give their texts.
#pragma once

#include <cstdint>

namespace CLProtocol {

constexpr int32_t kClpSuccess = 0;
constexpr int32_t kClpErrBufferTooSmall = -10001;
constexpr int32_t kClpErrPortInUse = -10003;
constexpr int32_t kClpErrTimeout = -10004;
constexpr int32_t kClpErrNoCommand = -10007;
constexpr int32_t kClpErrBaudRateNotSupported = -10008;
constexpr int32_t kClpErrLoadLibrary = -10098;
constexpr int32_t kClpErrFunctionNotFound = -10099;
constexpr int32_t kClpErrInvalidDeviceId = -20100;
constexpr int32_t kClpErrInvalidCookie = -20103;
constexpr int32_t kClpPendingWrite = 20101;

}  // namespace CLProtocol
