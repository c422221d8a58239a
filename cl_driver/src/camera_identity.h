// What a camera's serial-number reply says about it: its serial number, the
// model code inside it and the probe result that names it in a device ID.
// The probe and the connect both read a camera through this one parse, so the
// class a connect creates is always that of the model its probe found.
#pragma once

#include <string>
#include <string_view>

namespace clp {

struct CameraIdentity {
    // As the camera reported it: at most 12 characters, ending at its line end.
    std::string serialNumber;
    // Characters 2 to 5 of the serial number (fewer when it is shorter).
    std::string modelCode;
    // "<designation>_SN_<serial number>", or "UnKnownDevice" for an unknown code.
    std::string probeResult;
};

// Reads a complete, usable reply ("SN = <serial number>" and its line end).
// False, with the reason in `refusal`, when the serial number would go into
// a device ID but holds a character that cannot stand there.
bool ReadCameraIdentity(std::string_view reply, CameraIdentity& identity, std::string& refusal);

}  // namespace clp
