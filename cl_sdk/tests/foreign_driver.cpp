// A protocol driver that lists templates of other makers and two that only
// look like ours, and one of ours whose camera offers the XML IDs named by
// $CL_SDK_TEST_XML_IDS and nothing else.
#include <cstdlib>
#include <cstring>
#include <string>

#include "CLProtocol/ClpDriver.h"
#include "CLProtocol/HostText.h"

// C linkage keeps the names unmangled so that a host can look them up in the loaded library, and
// default visibility exports them even in a build that hides symbols.
#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int32_t kNotFound = -20101;
// Each entry ends with a tab, the last one too. The first two miss "Ombrix#BasicCL" by one letter,
// a small o and a doubled x, so only an exact comparison tells them from ours. The fourth is the
// one this driver answers for.
constexpr char kTemplates[] = "ombrix#BasicCL\tOmbrixx#BasicCL\tOther#BasicCL\tOmbrix#XmlIdsOnly\t";
constexpr uint32_t kCookie = 1;
}  // namespace

TEST_DRIVER_EXPORT int32_t clpInitLib(clpLogCallback, int32_t) { return 0; }
TEST_DRIVER_EXPORT int32_t clpCloseLib(void) { return 0; }
TEST_DRIVER_EXPORT int32_t clpGetShortDeviceIDTemplates(char* buffer, uint32_t* bufferSize) {
    return CLProtocol::CopyTextForHost(kTemplates, buffer, bufferSize);
}
// Serves two kinds of call once the template matches. With neither buffer nor size it is a connect
// and hands out the cookie; otherwise it returns a device ID and leaves the cookie alone.
TEST_DRIVER_EXPORT int32_t clpProbeDevice(CLProtocol::ISerial*, const char* deviceIdTemplate, char* deviceId,
                                          uint32_t* bufferSize, uint32_t* cookie, uint32_t) {
    // A probe gets the whole template, a connect the short device ID.
    if (!deviceIdTemplate || !std::strstr(deviceIdTemplate, "Ombrix#XmlIdsOnly")) return kNotFound;
    if (!deviceId && !bufferSize) {
        if (!cookie) return kNotFound;
        *cookie = kCookie;
        return CLProtocol::kClpSuccess;
    }
    // "Ombrix#XmlIdsOnly" becomes "Ombrix#XmlIdsOnly#Camera". A longer template keeps its leading
    // parts, as the text passed in is extended and not rebuilt.
    return CLProtocol::CopyTextForHost(std::string(deviceIdTemplate) + "#Camera", deviceId, bufferSize);
}
TEST_DRIVER_EXPORT int32_t clpGetXMLIDs(CLProtocol::ISerial*, uint32_t cookie, char* buffer, uint32_t* bufferSize,
                                        uint32_t) {
    if (cookie != kCookie) return kNotFound;
    // Read on each call, so a test can change the list while the driver stays loaded. An unset
    // variable gives an empty list.
    const char* ids = std::getenv("CL_SDK_TEST_XML_IDS");
    return CLProtocol::CopyTextForHost(ids ? ids : "", buffer, bufferSize);
}
// Refuses every ID, even those clpGetXMLIDs has just offered, so a host can choose an ID here but
// never gets its XML.
TEST_DRIVER_EXPORT int32_t clpGetXMLDescription(CLProtocol::ISerial*, uint32_t, const char*, char*, uint32_t*,
                                                uint32_t) {
    return kNotFound;
}
TEST_DRIVER_EXPORT int32_t clpReadRegister(CLProtocol::ISerial*, uint32_t, int64_t, char*, int64_t, uint32_t) {
    return kNotFound;
}
TEST_DRIVER_EXPORT int32_t clpWriteRegister(CLProtocol::ISerial*, uint32_t, int64_t, const char*, int64_t, uint32_t) {
    return kNotFound;
}
TEST_DRIVER_EXPORT int32_t clpContinueWriteRegister(CLProtocol::ISerial*, uint32_t, int8_t, uint32_t) {
    return kNotFound;
}
// Leaves the buffer and size untouched, so a host has to manage without a text for this driver's
// codes.
TEST_DRIVER_EXPORT int32_t clpGetErrorText(int32_t, char*, uint32_t*) { return CLProtocol::kClpErrNoCommand; }
TEST_DRIVER_EXPORT int32_t clpDisconnect(uint32_t) { return 0; }
TEST_DRIVER_EXPORT int32_t clpGetCLProtocolVersion(uint32_t* major, uint32_t* minor) {
    if (major) *major = 1;
    if (minor) *minor = 1;
    return 0;
}
TEST_DRIVER_EXPORT int32_t clpGetParam(CLProtocol::ISerial*, int32_t, uint32_t, char*, int64_t, uint32_t) {
    return kNotFound;
}
TEST_DRIVER_EXPORT int32_t clpSetParam(CLProtocol::ISerial*, int32_t, uint32_t, const char*, int64_t, uint32_t) {
    return kNotFound;
}
TEST_DRIVER_EXPORT int32_t clpIsParamSupported(int32_t) { return 0; }
