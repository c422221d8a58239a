// The GenApi descriptions of the device-option registers (0x10000000 to
// 0x10000030 of a device port), one per transport, as the viewers and the SDK
// bind them over the remote-device port under the port name "DeviceOptionPort".
#pragma once

#include <string_view>

namespace pelorn {

enum class DeviceOptionsKind {
    GigEVision = 312,  // resource ids under which the viewers know them
    USB3Vision = 327,
};

inline constexpr const char* kDeviceOptionPortName = "DeviceOptionPort";

// The whole description text (UTF-8 XML), kept for the life of the process.
std::string_view DeviceOptionsXml(DeviceOptionsKind kind);

}  // namespace pelorn
