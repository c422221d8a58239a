// The camera features the pipeline reads and writes, by name, for one camera.
// The viewers adapt their feature pane's accessors to it; a false result means
// the accessor has already reported the cause (or the feature does not exist).
#pragma once

#include <cstdint>
#include <string>

namespace ombrix::imaging {

class FeatureAccess {
public:
    virtual ~FeatureAccess() = default;
    virtual bool GetInteger(const std::string& name, int64_t* value) = 0;
    virtual bool GetBoolean(const std::string& name, int* value) = 0;
    virtual bool ExecuteCommand(const std::string& name) = 0;
    virtual bool GetEnumeration(const std::string& name, std::string* value) = 0;
    virtual bool SetEnumeration(const std::string& name, const std::string& value) = 0;
    // Writes the camera's "TLParamsLocked" (1 while a grab runs, 0 after), which
    // makes the features that shape the payload read-only; true without writing
    // when the camera's description has no such feature.
    virtual bool LockTransportParameters(bool locked) = 0;
};

// How the camera is attached, from its interface ID text.
enum class Transport : uint32_t { Other = 0, Usb2 = 0x10000, GigE = 0x10004, U3V = 0x10008 };

Transport TransportFromInterfaceId(const std::string& interfaceId);

// GigE Vision and USB3 Vision cameras carry the device-option registers
// (connection status, buffer count, packet statistics); others do not.
inline bool HasDeviceOptions(Transport transport) { return transport == Transport::GigE || transport == Transport::U3V; }

}  // namespace ombrix::imaging
