// Probing a serial port for a camera and connecting it.
#pragma once

#include <cstdint>
#include <string_view>

#include "CLProtocol/ISerial.h"
#include "camera_identity.h"

namespace clp {

using CLProtocol::ISerial;

constexpr uint32_t kProbeResultSize = 128;

// The RSN exchange: the camera's identity and 0; -20100 when its serial
// number cannot stand in a device ID (logged with the reason); -10004 or
// -10010 when no usable reply came; or the port's write status.
int32_t ProbeCamera(ISerial* port, CameraIdentity& identity, uint32_t timeout);
// The RSN exchange: writes "<designation>_SN_<serial>" or "UnKnownDevice" into
// result (128 bytes) and returns 0, or a failure code leaving result as it was.
int32_t ProbeSerialNumber(ISerial* port, char* result, uint32_t timeout);
// Probe mode (device ID buffer and size given) or connect mode (both null).
int32_t ProbeDeviceWorker(ISerial* port, const char* deviceIdTemplate, char* deviceId, uint32_t* bufferSize,
                          uint32_t* cookie, uint32_t timeout);
// Connect mode. A cookie of a device connected through this port object by
// this device ID is kept without traffic; any other connect probes the port.
int32_t ConnectDevice(ISerial* port, const char* deviceId, uint32_t* cookie, uint32_t timeout);

// The device ID from its maker field on ("Ombrix#BasicCL#<probe result>"),
// whatever fields a host put in front of it (driver folder and file name);
// the whole ID when no field before the last is the maker's.
std::string_view ShortDeviceId(std::string_view deviceId);

}  // namespace clp
