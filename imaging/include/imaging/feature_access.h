// The camera features the pipeline reads and writes, by name, for one camera.
// The viewers adapt their feature pane's accessors to it (PaneFeatures); a
// false result means the accessor has already reported the cause (or the
// feature does not exist).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

// One camera's features through a feature pane, whose accessors take the
// camera's ID, answer 1 or 0 and report their own failures; they may be
// called from any thread. A template, so that the pipeline knows no pane.
template <class Pane>
class PaneFeatures final : public FeatureAccess {
public:
    PaneFeatures(Pane& pane, std::string deviceId) : m_pane(pane), m_id(std::move(deviceId)) {}
    bool GetInteger(const std::string& name, int64_t* value) override { return m_pane.GetIntegerFeature(m_id, name, value) != 0; }
    bool GetBoolean(const std::string& name, int* value) override { return m_pane.GetBooleanFeature(m_id, name, value) != 0; }
    bool ExecuteCommand(const std::string& name) override { return m_pane.ExecuteCommandFeature(m_id, name) != 0; }
    bool GetEnumeration(const std::string& name, std::string* value) override {
        return m_pane.GetEnumerationFeature(m_id, name, value) != 0;
    }
    bool SetEnumeration(const std::string& name, const std::string& value) override {
        return m_pane.SetEnumerationFeature(m_id, name, value) != 0;
    }
    bool LockTransportParameters(bool locked) override { return m_pane.LockTransportParameters(m_id, locked) != 0; }

private:
    Pane& m_pane;
    const std::string m_id;
};

// How the camera is attached, from its interface ID text.
enum class Transport : uint32_t { Other = 0, Usb2 = 0x10000, GigE = 0x10004, U3V = 0x10008 };

Transport TransportFromInterfaceId(const std::string& interfaceId);

// GigE Vision and USB3 Vision cameras carry the device-option registers
// (connection status, buffer count, packet statistics); others do not.
inline bool HasDeviceOptions(Transport transport) { return transport == Transport::GigE || transport == Transport::U3V; }

}  // namespace ombrix::imaging
