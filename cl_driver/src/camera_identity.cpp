#include "camera_identity.h"

#include <cstdio>

#include "model_codes.h"

namespace clp {
namespace {

// The reply begins "SN = ": the serial number follows at a fixed place.
constexpr size_t kSerialNumberStart = 5;
constexpr size_t kSerialNumberLength = 12;
constexpr size_t kModelCodeStart = 1;
constexpr size_t kModelCodeLength = 4;

std::string_view SubstrOrEmpty(std::string_view text, size_t pos, size_t count) {
    return pos < text.size() ? text.substr(pos, count) : std::string_view();
}

// Why a character cannot stand in a device ID, or nullptr when it can.
const char* WhyNotInDeviceId(unsigned char c) {
    if (c < 0x20 || c > 0x7E) return "a character that is not printable text";
    switch (c) {
    case '#': return "'#', which separates the fields of a device ID";
    case '@': return "'@', which separates the fields of the XML IDs that carry the device ID";
    case '<':
    case '>': return "a mark of the camera's prompt, which no serial number holds";
    default: return nullptr;
    }
}

// The serial number for a message: unprintable bytes, '%' and '\' as \xNN,
// so the text is safe as a log format and shows exactly what came.
std::string Printable(std::string_view text) {
    std::string shown;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c <= 0x7E && c != '%' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace

bool ReadCameraIdentity(std::string_view reply, CameraIdentity& identity, std::string& refusal) {
    // A serial number shorter than its field ends at its line end: the reply's
    // prompt behind it is no part of it.
    std::string_view line = SubstrOrEmpty(reply, kSerialNumberStart, std::string_view::npos);
    line = line.substr(0, line.find("\r\n"));
    const std::string_view serial = line.substr(0, kSerialNumberLength);
    identity = CameraIdentity{};
    identity.serialNumber = std::string(serial);
    identity.modelCode = std::string(SubstrOrEmpty(serial, kModelCodeStart, kModelCodeLength));
    const ModelCode* model = FindModelCode(identity.modelCode);
    if (!model) {
        identity.probeResult = "UnKnownDevice";
        return true;
    }
    for (const unsigned char c : serial) {
        if (const char* why = WhyNotInDeviceId(c)) {
            refusal = "The camera's serial number \"" + Printable(serial) + "\" holds " + why;
            return false;
        }
    }
    identity.probeResult = std::string(model->designation) + "_SN_" + identity.serialNumber;
    return true;
}

}  // namespace clp
