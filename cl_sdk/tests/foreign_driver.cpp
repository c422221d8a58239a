// A protocol driver that lists templates of other makers (and one that only
// looks like ours) and finds no camera.
#include <cstring>

#include "CLProtocol/ClpDriver.h"

#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int32_t kNotFound = -20101;
constexpr char kTemplates[] = "ombrix#BasicCL\tOmbrixx#BasicCL\tOther#BasicCL\t";
}  // namespace

TEST_DRIVER_EXPORT int32_t clpInitLib(clpLogCallback, int32_t) { return 0; }
TEST_DRIVER_EXPORT int32_t clpCloseLib(void) { return 0; }
TEST_DRIVER_EXPORT int32_t clpGetShortDeviceIDTemplates(char* buffer, uint32_t* bufferSize) {
    if (!bufferSize) return CLProtocol::kClpErrBufferTooSmall;
    const bool fits = buffer && *bufferSize >= sizeof kTemplates;
    if (fits) std::memcpy(buffer, kTemplates, sizeof kTemplates);
    *bufferSize = sizeof kTemplates;
    return fits ? 0 : CLProtocol::kClpErrBufferTooSmall;
}
TEST_DRIVER_EXPORT int32_t clpProbeDevice(CLProtocol::ISerial*, const char*, char*, uint32_t*, uint32_t*, uint32_t) {
    return kNotFound;
}
TEST_DRIVER_EXPORT int32_t clpGetXMLIDs(CLProtocol::ISerial*, uint32_t, char*, uint32_t*, uint32_t) { return kNotFound; }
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
