// Opened USB 2.0 cameras: firmware, description and stream through the driver.
#include "usb2_objects.h"
#include "usb2_stream.h"

#include "description.h"
#include "support/paths.h"
#include "usb2_protocol/camera_protocol.h"

#include <cstring>

namespace pelorn {
namespace {

namespace up = usb2_protocol;

// The description the camera carries in its register space.
int32_t LoadDescription(Usb2Connection& connection, std::string* text) {
    // The camera gives address and length in two registers; the text is then read from that place
    // in the same register space.
    uint32_t address = 0, length = 0;
    if (int32_t r = connection.ReadWord(up::kRegDescriptionAddress, &address); r != 0) return r;
    if (int32_t r = connection.ReadWord(up::kRegDescriptionLength, &length); r != 0) return r;
    // The length comes from the camera, so it is bounded before memory is allocated for it.
    if (length == 0 || length > kMaxDescriptionBytes) return GC_ERR_NOT_INITIALIZED;
    std::string content(length, '\0');
    if (int32_t r = connection.Read(address, content.data(), content.size()); r != 0) return r;
    // Cuts the text at its first NUL, so padding does not reach the description: 4096 bytes read
    // with a NUL at offset 4000 leave 4000 characters.
    content.resize(strnlen(content.c_str(), content.size()));
    if (!LooksLikeDescription(content)) return GC_ERR_NOT_INITIALIZED;
    *text = std::move(content);
    return GC_ERR_SUCCESS;
}

}  // namespace

// The order matters: the description lies in registers, which answer once the firmware runs. An
// early return drops the last reference to the connection and so closes the camera.
int32_t Usb2Device::Open(Usb2DeviceEntry entry, PelornDevice** device) {
    std::shared_ptr<Usb2Connection> connection;
    if (int32_t r = Usb2Connection::Open(entry.record.driverName, &connection); r != 0) return r;
    if (int32_t r = connection->StartFirmware(); r != 0) return r;
    std::string description;
    if (int32_t r = LoadDescription(*connection, &description); r != 0) return r;
    // Must be built before the entry is moved into the device below, which would leave the model
    // name unspecified.
    const std::string file = ombrix::SafeFileComponent(entry.record.model) + ".xml";
    try {
        // The option block's registers are served little-endian, as for USB3 Vision cameras.
        *device = new Usb2Device(std::move(entry), connection, file, std::move(description), OptionValues{},
                                 OptionTransport::USB3Vision);
    } catch (...) {
        return GC_ERR_ERROR;
    }
    return GC_ERR_SUCCESS;
}

int32_t Usb2Device::GetNumStreams(uint32_t* count) {
    if (!count) return GC_ERR_INVALID_PARAMETER;
    // Lost reads the flag without asking the driver, so a removal that no call has noticed yet
    // still passes here.
    if (m_connection->Lost()) return GC_ERR_NOT_AVAILABLE;
    *count = 1;
    return GC_ERR_SUCCESS;
}

// The stream shares ownership of the connection, so the driver handle stays open while either the
// device or the stream lives.
int32_t Usb2Device::OpenFirstStream(PelornStream** stream) {
    if (m_connection->Lost()) return GC_ERR_NOT_AVAILABLE;
    try {
        *stream = new Usb2Stream(m_connection, m_options, m_streaming);
    } catch (...) {
        return GC_ERR_OUT_OF_MEMORY;
    }
    return GC_ERR_SUCCESS;
}

}  // namespace pelorn
