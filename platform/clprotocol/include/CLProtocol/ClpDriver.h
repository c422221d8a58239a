// The C interface of a Camera Link protocol driver plug-in: fifteen functions
// exported by name. The host looks them up with dlsym; a driver defines them.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "CLProtocol/ISerial.h"
#include "CLProtocol/result_codes.h"

namespace CLProtocol {

// Baud-rate pseudo registers of clpReadRegister and clpWriteRegister.
constexpr int64_t kBaudRateRegister = 0xFFFF0000;
// Needs the 64-bit type: held in an int32_t, this address would be negative.
constexpr int64_t kSupportedBaudRatesRegister = 0xFFFF000F;

}  // namespace CLProtocol

extern "C" {

// The arguments come as a va_list, which can be walked once; a callback that formats them twice
// needs va_copy.
typedef void (*clpLogCallback)(int32_t level, const char* format, va_list args);

typedef int32_t (*clpInitLib_t)(clpLogCallback logCallback, int32_t logLevel);
typedef int32_t (*clpCloseLib_t)(void);
// bufferSize is in and out and counts the terminating zero. A buffer too small returns -10001 with
// the size needed, so the host can ask again.
typedef int32_t (*clpGetShortDeviceIDTemplates_t)(char* buffer, uint32_t* bufferSize);
// The cookie is an output here. Later calls take it by value to name the camera, until
// clpDisconnect ends it.
typedef int32_t (*clpProbeDevice_t)(CLProtocol::ISerial* serial, const char* deviceIdTemplate, char* deviceId,
                                    uint32_t* bufferSize, uint32_t* cookie, uint32_t timeout);
typedef int32_t (*clpGetXMLIDs_t)(CLProtocol::ISerial* serial, uint32_t cookie, char* buffer, uint32_t* bufferSize,
                                  uint32_t timeout);
typedef int32_t (*clpGetXMLDescription_t)(CLProtocol::ISerial* serial, uint32_t cookie, const char* xmlId,
                                          char* buffer, uint32_t* bufferSize, uint32_t timeout);
// Here bufferSize is passed by value: it is the length of the register access, and no needed size
// comes back.
typedef int32_t (*clpReadRegister_t)(CLProtocol::ISerial* serial, uint32_t cookie, int64_t address, char* buffer,
                                     int64_t bufferSize, uint32_t timeout);
// May return the positive code 20101 for a write still pending. That is neither success nor an
// error; the host goes on with clpContinueWriteRegister until the write ends.
typedef int32_t (*clpWriteRegister_t)(CLProtocol::ISerial* serial, uint32_t cookie, int64_t address,
                                      const char* buffer, int64_t bufferSize, uint32_t timeout);
typedef int32_t (*clpContinueWriteRegister_t)(CLProtocol::ISerial* serial, uint32_t cookie, int8_t continueWaiting,
                                              uint32_t timeout);
// Takes neither port nor cookie, so an error can be put into words without a connected camera.
typedef int32_t (*clpGetErrorText_t)(int32_t errorCode, char* buffer, uint32_t* bufferSize);
typedef int32_t (*clpDisconnect_t)(uint32_t cookie);
typedef int32_t (*clpGetCLProtocolVersion_t)(uint32_t* major, uint32_t* minor);
typedef int32_t (*clpGetParam_t)(CLProtocol::ISerial* serial, int32_t param, uint32_t cookie, char* buffer,
                                 int64_t bufferSize, uint32_t timeout);
typedef int32_t (*clpSetParam_t)(CLProtocol::ISerial* serial, int32_t param, uint32_t cookie, const char* buffer,
                                 int64_t bufferSize, uint32_t timeout);
typedef int32_t (*clpIsParamSupported_t)(int32_t param);

}  // extern "C"
