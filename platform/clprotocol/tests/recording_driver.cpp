// A protocol driver that shows the host what it was handed: its probe answers
// with the code in $CLPROTOCOL_TEST_PROBE_RESULT (0: a device ID), and its
// only XML ID is the device ID of the last connect.
#include <cstdlib>
#include <cstring>
#include <string>

#include "CLProtocol/ClpDriver.h"
#include "CLProtocol/HostText.h"

// C linkage keeps the plain names that the host looks up with dlsym, and default visibility
// exports them even in a build that hides symbols.
#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Returned by functions that exist because the host refuses to load a driver lacking any of them.
constexpr int32_t kNotServed = -20101;
constexpr uint32_t kCookie = 7;
// Set on connect and kept after a disconnect, until the next connect replaces it.
std::string g_connectedAs;
}  // namespace

TEST_DRIVER_EXPORT int32_t clpInitLib(clpLogCallback, int32_t) { return 0; }
TEST_DRIVER_EXPORT int32_t clpCloseLib(void) { return 0; }
// The tab ends the single entry of a tab-separated list.
TEST_DRIVER_EXPORT int32_t clpGetShortDeviceIDTemplates(char* buffer, uint32_t* bufferSize) {
    return CLProtocol::CopyTextForHost("Rec#Host\t", buffer, bufferSize);
}
TEST_DRIVER_EXPORT int32_t clpProbeDevice(CLProtocol::ISerial*, const char* deviceIdTemplate, char* deviceId,
                                          uint32_t* bufferSize, uint32_t* cookie, uint32_t) {
    // Null for both is how CCLPort::Connect calls, while ProbeDevice passes a buffer and its size.
    // The scripted result therefore affects probes, not connects.
    if (!deviceId && !bufferSize) {
        g_connectedAs = deviceIdTemplate;
        *cookie = kCookie;
        return CLProtocol::kClpSuccess;
    }
    const char* scripted = std::getenv("CLPROTOCOL_TEST_PROBE_RESULT");
    // An unset variable or "0" falls through to the device ID; "-10004" is returned as it stands.
    if (const int32_t result = scripted ? std::atoi(scripted) : 0) return result;
    // Given "Rec#Host" this yields "Rec#Host#Cam"; folder and file fields, if handed in, are kept
    // in front.
    return CLProtocol::CopyTextForHost(std::string(deviceIdTemplate) + "#Cam", deviceId, bufferSize);
}
TEST_DRIVER_EXPORT int32_t clpGetXMLIDs(CLProtocol::ISerial*, uint32_t, char* buffer, uint32_t* bufferSize, uint32_t) {
    // Before the first connect the list holds just the separator.
    return CLProtocol::CopyTextForHost(g_connectedAs + "\t", buffer, bufferSize);
}
TEST_DRIVER_EXPORT int32_t clpGetXMLDescription(CLProtocol::ISerial*, uint32_t, const char*, char*, uint32_t*,
                                                uint32_t) {
    return kNotServed;
}
TEST_DRIVER_EXPORT int32_t clpReadRegister(CLProtocol::ISerial*, uint32_t, int64_t, char*, int64_t, uint32_t) {
    return kNotServed;
}
TEST_DRIVER_EXPORT int32_t clpWriteRegister(CLProtocol::ISerial*, uint32_t, int64_t, const char*, int64_t, uint32_t) {
    return kNotServed;
}
TEST_DRIVER_EXPORT int32_t clpContinueWriteRegister(CLProtocol::ISerial*, uint32_t, int8_t, uint32_t) {
    return kNotServed;
}
// Puts the code into the text, so a test can tell that the message came from this driver and for
// which result.
TEST_DRIVER_EXPORT int32_t clpGetErrorText(int32_t code, char* buffer, uint32_t* bufferSize) {
    return CLProtocol::CopyTextForHost("recorded failure " + std::to_string(code), buffer, bufferSize);
}
TEST_DRIVER_EXPORT int32_t clpDisconnect(uint32_t) { return 0; }
TEST_DRIVER_EXPORT int32_t clpGetCLProtocolVersion(uint32_t* major, uint32_t* minor) {
    *major = 1;
    *minor = 1;
    return 0;
}
TEST_DRIVER_EXPORT int32_t clpGetParam(CLProtocol::ISerial*, int32_t, uint32_t, char*, int64_t, uint32_t) {
    return kNotServed;
}
TEST_DRIVER_EXPORT int32_t clpSetParam(CLProtocol::ISerial*, int32_t, uint32_t, const char*, int64_t, uint32_t) {
    return kNotServed;
}
TEST_DRIVER_EXPORT int32_t clpIsParamSupported(int32_t) { return kNotServed; }
