// Camera Link protocol driver plug-ins: found in the configured driver folder
// only, loaded once per process and kept loaded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CLProtocol/ClpDriver.h"

namespace CLProtocol::detail {

struct DriverLibrary {
    std::string fileName;
    // A driver serves one call at a time: its registry and buffers are unguarded.
    mutable std::mutex calls;
    void* handle = nullptr;
    clpInitLib_t clpInitLib = nullptr;
    clpCloseLib_t clpCloseLib = nullptr;
    clpGetShortDeviceIDTemplates_t clpGetShortDeviceIDTemplates = nullptr;
    clpProbeDevice_t clpProbeDevice = nullptr;
    clpGetXMLIDs_t clpGetXMLIDs = nullptr;
    clpGetXMLDescription_t clpGetXMLDescription = nullptr;
    clpReadRegister_t clpReadRegister = nullptr;
    clpWriteRegister_t clpWriteRegister = nullptr;
    clpContinueWriteRegister_t clpContinueWriteRegister = nullptr;
    clpGetErrorText_t clpGetErrorText = nullptr;
    clpDisconnect_t clpDisconnect = nullptr;
    clpGetCLProtocolVersion_t clpGetCLProtocolVersion = nullptr;
    clpGetParam_t clpGetParam = nullptr;
    clpSetParam_t clpSetParam = nullptr;
    clpIsParamSupported_t clpIsParamSupported = nullptr;
};

// The driver folder: $OMBRIX_CLPROTOCOL_DRIVER_DIR, else "CLProtocol" next to this library.
std::string DriverDirectory();
// Names of the plug-in files (*.so) in the driver folder, sorted.
std::vector<std::string> DriverFileNames();
// The loaded driver of that file name; the name must be one of DriverFileNames().
// Throws a GenICam RuntimeException.
const DriverLibrary& LoadDriver(const std::string& fileName);

// Throws the GenICam exception for a driver result:
// "CLProtocol error %d:'<driver text>'"; -10004 as TimeoutException.
[[noreturn]] void ThrowDriverError(const DriverLibrary& driver, int32_t code);

}  // namespace CLProtocol::detail
