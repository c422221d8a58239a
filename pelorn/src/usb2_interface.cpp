// The USB 2.0 interface: the cameras the driver has named, by their USB
// descriptors.
#include "device_ids.h"
#include "usb2_objects.h"

#include "usb2_protocol/camera_protocol.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace pelorn {
namespace {

constexpr uint16_t kEnglish = 0x0409;

// A string descriptor of the camera as text; non-ASCII characters become '?'.
std::string StringDescriptor(UDRV_HANDLE handle, uint8_t index) {
    // In USB descriptors, string index 0 means that the device has no such string.
    if (index == 0) return {};
    // The request holds the string index, a zero byte and the language ID, low byte first.
    const uint8_t in[4] = {index, 0, uint8_t(kEnglish), uint8_t(kEnglish >> 8)};
    uint8_t out[256] = {};
    uint32_t got = 0;
    // Byte 1 of a descriptor is its type, and 3 marks a string. An answer that fails any test
    // gives an empty text, so the camera is still listed.
    if (UdrvDeviceIoControl(handle, IOCTL_UDRV_QUERY_STRING_DESC, in, sizeof in, out, sizeof out, &got) !=
            UDRV_STATUS_SUCCESS ||
        got < 2 || out[1] != 3)
        return {};
    std::string text;
    // Characters are UTF-16 units of two bytes after a two-byte header. The end is the smaller of
    // the bytes received and the length the descriptor claims; a length of 10 gives four
    // characters, and an odd last byte is dropped.
    for (uint32_t i = 2; i + 1 < std::min<uint32_t>(got, out[0]); i += 2)
        text += out[i + 1] == 0 && out[i] >= 0x20 && out[i] < 0x7F ? char(out[i]) : '?';
    return text;
}

// The record of the camera under a driver name; false when there is none,
// it is not one of the maker's, or another program holds it.
bool Describe(const std::string& name, Usb2DeviceRecord* record) {
    UDRV_HANDLE handle = nullptr;
    if (UdrvOpen(name.c_str(), &handle) != UDRV_STATUS_SUCCESS) return false;
    uint8_t device[18] = {};
    uint32_t got = 0;
    // Vendor and product ID sit at offsets 8 and 10 of the 18-byte device descriptor, low byte
    // first. A shorter answer is refused before its fields are compared.
    const bool ours = UdrvDeviceIoControl(handle, IOCTL_UDRV_QUERY_DEVICE_DESC, nullptr, 0, device, sizeof device,
                                          &got) == UDRV_STATUS_SUCCESS &&
                      got == sizeof device && (device[8] | device[9] << 8) == usb2_protocol::kVendorId &&
                      (device[10] | device[11] << 8) == usb2_protocol::kProductId;
    if (ours) {
        char version[8];
        // The release number is binary-coded decimal, so hexadecimal output shows its digits:
        // bytes 0x10 and 0x02 at offsets 12 and 13 give "2.10".
        std::snprintf(version, sizeof version, "%x.%02x", device[13], device[12]);
        *record = {.driverName = name,
                   .vendor = StringDescriptor(handle, device[14]),
                   .model = StringDescriptor(handle, device[15]),
                   .serial = StringDescriptor(handle, device[16]),
                   .version = version};
    }
    UdrvClose(handle);
    return ours;
}

}  // namespace

// Read-write access can be reported as fixed because a record exists only for a camera that the
// scan managed to open.
DeviceFacts Usb2DeviceEntry::Facts() const {
    return {.version = record.version,
            .vendor = record.vendor,
            .model = record.model,
            .serialNumber = record.serial,
            .tlType = kInterfaceKinds[2].tlType,
            .custom1003 = "",
            .custom1004 = record.driverName,
            .userDefinedName = "",
            .accessStatus = DEVICE_ACCESS_STATUS_READWRITE};
}

Usb2Interface::Usb2Interface() : ScanningInterface(kInterfaceKinds[2], PlainInterfaceDescription(), nullptr) {}

// The time-out is ignored: each name is tried once and nothing here waits for cameras to appear.
int32_t Usb2Interface::ScanDevices(uint32_t* count, uint32_t) {
    std::map<std::string, Usb2DeviceRecord> byName;
    // Names end in a single digit, so this holds for at most ten devices. A name that does not
    // open is skipped and the search goes on, since a free number may lie before a used one.
    for (int index = 0; index < UDRV_MAX_DEVICES; ++index) {
        const std::string name = UDRV_DEVICE_NAME_PREFIX + std::string(1, char('0' + index));
        Usb2DeviceRecord record;
        if (Describe(name, &record)) byName.emplace(name, record);
    }
    // The new list is built in full before it replaces the previous one, and the count comes from
    // the same step.
    m_scanned.Replace(EntriesById<Usb2DeviceEntry>(
                          byName, [](const Usb2DeviceRecord& r) { return r.model; },
                          [](const Usb2DeviceRecord& r) { return r.serial; }),
                      count);
    return GC_ERR_SUCCESS;
}

}  // namespace pelorn
