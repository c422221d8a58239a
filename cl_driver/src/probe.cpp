#include "probe.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "camera_identity.h"
#include "cl_system.h"
#include "clock.h"
#include "device_factory.h"
#include "driver_log.h"
#include "result_codes.h"
#include "serial_command_protocol.h"

namespace clp {
namespace {

constexpr char kSerialNumberRequest[] = "RSN\r\n";
constexpr int kProbeAttempts = 5;
constexpr uint32_t kProbeReadTimeoutMs = 10;
constexpr uint32_t kProbeRetryPauseMs = 10;
constexpr uint32_t kProbeReplySize = 256;
constexpr std::string_view kMakerField = "Ombrix";

bool ProbeReplyComplete(std::string_view text) {
    return text.find("\r\n") != std::string_view::npos &&
           (text.find(">OK") != std::string_view::npos || text.find("<ERROR") != std::string_view::npos ||
            text.find("_ERROR") != std::string_view::npos);
}

bool ProbeReplyUsable(std::string_view text) {
    return text.find("SN =") != std::string_view::npos && text.find(">OK") != std::string_view::npos;
}

}  // namespace

int32_t ProbeCamera(ISerial* port, CameraIdentity& identity, uint32_t timeout) {
    char reply[kProbeReplySize] = {};
    DrainInput(port);
    for (int attempt = 1;; ++attempt) {
        char request[sizeof kSerialNumberRequest];
        std::memcpy(request, kSerialNumberRequest, sizeof request);
        uint32_t length = sizeof request - 1;
        if (const int32_t status = port->clSerialWrite(request, &length, timeout)) return status;
        const uint64_t start = DriverClock().NowMs();
        uint32_t pos = 0;
        std::string_view text;
        for (;;) {
            // A reply that fills the buffer without completing counts as unusable.
            if (pos >= kProbeReplySize - 1) break;
            uint32_t count = 1;
            const int32_t status = port->clSerialRead(reply + pos, &count, kProbeReadTimeoutMs);
            if (status != kOk || count == 0) {
                reply[pos] = '\0';
            } else {
                pos += 1;
            }
            // Every byte received counts, zero bytes too: the serial number
            // is judged on what the camera sent, not on the text before a zero.
            text = std::string_view(reply, pos);
            if (ProbeReplyComplete(text)) break;
            // Checked after every read: a reply trickling in byte by byte cannot stretch it.
            if (ElapsedMs(start) >= timeout) return kErrTimeout;
        }
        if (ProbeReplyComplete(text) && ProbeReplyUsable(text)) {
            std::string refusal;
            if (ReadCameraIdentity(text, identity, refusal)) return kOk;
            // The camera answered, but no device ID could name it: asking again would not change that.
            DriverLog(kLogLevelError, ("CLPTest Driver: " + refusal).c_str());
            return kErrInvalidDeviceId;
        }
        DriverClock().SleepMs(kProbeRetryPauseMs);
        DrainInput(port);
        std::memset(reply, 0, sizeof reply);
        if (attempt >= kProbeAttempts) return kErrBadReply;
    }
}

int32_t ProbeSerialNumber(ISerial* port, char* result, uint32_t timeout) {
    CameraIdentity identity;
    if (const int32_t status = ProbeCamera(port, identity, timeout)) return status;
    std::memset(result, 0, kProbeResultSize);
    const std::string& text = identity.probeResult;
    std::memcpy(result, text.data(), std::min<size_t>(text.size(), kProbeResultSize - 1));
    return kOk;
}

int32_t ProbeDeviceWorker(ISerial* port, const char* deviceIdTemplate, char* deviceId, uint32_t* bufferSize,
                          uint32_t* cookie, uint32_t timeout) {
    if (!deviceIdTemplate) return kErrInvalidDeviceId;
    if (!deviceId && !bufferSize) return ConnectDevice(port, deviceIdTemplate, cookie, timeout);
    if (cookie) *cookie = 0;
    // Exactly one of buffer and size given serves neither mode.
    if (!deviceId || !bufferSize) return kErrInvalidDeviceId;
    const std::string_view templ(deviceIdTemplate);
    const auto fields = SplitRuns(templ, '#');
    if (fields.size() < 3 || fields.size() > 6 || fields[2] != kMakerField) return kErrInvalidDeviceId;
    const std::string prefix = std::string(templ) + "#";
    const uint32_t needed = static_cast<uint32_t>(prefix.size()) + kProbeResultSize;
    if (*bufferSize < needed) {
        *bufferSize = needed;
        return kErrBufferTooSmall;
    }
    char probe[kProbeResultSize] = {};
    if (const int32_t result = ProbeSerialNumber(port, probe, timeout)) return result;
    const std::string id = prefix + probe;
    std::memcpy(deviceId, id.c_str(), id.size() + 1);
    return kOk;
}

int32_t ConnectDevice(ISerial* port, const char* deviceId, uint32_t* cookie, uint32_t timeout) {
    if (!cookie) return kErrInvalidDeviceId;
    const std::string id(deviceId);
    // A host may hand back the cookie of an earlier connect: it stands only
    // for the same camera on the same port, never for whatever is asked now.
    if (const ICLDevice* known = TheSystem().FindDeviceByCookie(*cookie);
        known && TheSystem().ConnectedAs(known, port, id))
        return kOk;
    CameraIdentity camera;
    if (ProbeCamera(port, camera, timeout) != kOk) return kErrInvalidDeviceId;
    const size_t hash = id.rfind('#');
    const std::string lastField = hash == std::string::npos ? id : id.substr(hash + 1);
    if (lastField != camera.probeResult) return kErrInvalidDeviceId;
    // The class comes from the reading that the ID was just matched against,
    // never from a second parse of the ID, which a serial number could mislead.
    LivenessRead liveness{};
    ICLDevice* device = CreateDeviceForCode(camera.modelCode, id, liveness);
    char buffer[32] = {};
    const int32_t result = device->ReadRegister(port, liveness.address, buffer, liveness.size, timeout);
    if (result != kOk) {
        delete device;
        return result;
    }
    TheSystem().AppendDevice(device, port, id);
    *cookie = device->GetCookie();
    return kOk;
}

std::string_view ShortDeviceId(std::string_view deviceId) {
    const size_t last = deviceId.rfind('#');
    if (last == std::string_view::npos) return deviceId;
    // Scanning back from the field before the probe result: host fields may hold anything but '#'.
    size_t end = last;
    while (end > 0) {
        const size_t hash = deviceId.rfind('#', end - 1);
        const size_t start = hash == std::string_view::npos ? 0 : hash + 1;
        if (deviceId.substr(start, end - start) == kMakerField) return deviceId.substr(start);
        if (hash == std::string_view::npos) break;
        end = hash;
    }
    return deviceId;
}

}  // namespace clp
