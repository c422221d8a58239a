// A Camera Link camera reached through its maker's protocol driver plug-in
// over a serial port, and presented as a GenApi port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "CLProtocol/DeviceID.h"
#include "CLProtocol/SerialPort.h"
#include "GenICam/GCBase.h"

#include "GenApi/GenApi.h"

namespace CLProtocol {

namespace detail {
struct DriverLibrary;
}

class CLPROTOCOL_API CCLPort : public GenApi::IPort {
public:
    CCLPort();
    // Disconnects the camera and closes the port.
    ~CCLPort() override;
    CCLPort(const CCLPort&) = delete;
    CCLPort& operator=(const CCLPort&) = delete;

    // Serial ports: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* that answer as
    // serial ports, then the paths listed in $OMBRIX_CLPROTOCOL_PORTS (':'-separated).
    static void GetPortIDs(GenICam::gcstring_vector& portIds);
    // "<driver folder>#<driver file>#<short template>" for each template of
    // each driver in the driver folder.
    static void GetDeviceIDTemplates(GenICam::gcstring_vector& deviceIdTemplates);
    // Asks the driver named by the template to probe the port; the device ID
    // found, or empty when nothing answered (the driver's time-out). Any other
    // failure of the driver is raised as its error.
    static GenICam::gcstring ProbeDevice(const GenICam::gcstring& portId, const GenICam::gcstring& deviceIdTemplate,
                                         unsigned timeoutMs);

    // Hands the driver the short device ID (from the manufacturer field on).
    void Connect(const GenICam::gcstring& portId, const GenICam::gcstring& deviceId);
    void Disconnect();
    bool IsConnected() const {
        std::lock_guard lock(m_mutex);
        return m_serial != nullptr;
    }
    const GenICam::gcstring& DeviceID() const { return m_deviceId; }

    // The XML IDs the camera offers (the driver's tab-separated list).
    void GetXMLIDs(GenICam::gcstring_vector& xmlIds);
    // The description text of an XML ID; a time-out is tried once more when allowed.
    GenICam::gcstring GetXML(const GenICam::gcstring& xmlId, bool retryOnTimeout = true);

    // Serial time-out handed to the driver with every call (default 1000 ms).
    void SetTimeout(uint32_t timeoutMs) { m_timeoutMs = timeoutMs; }

    void Read(void* buffer, int64_t address, int64_t length) override;
    // A write the driver reports pending (20101) is continued until it ends.
    void Write(const void* buffer, int64_t address, int64_t length) override;
    GenApi::EAccessMode GetAccessMode() const override;

private:
    const detail::DriverLibrary& Driver() const;

    mutable std::mutex m_mutex;
    std::unique_ptr<CSerialPort> m_serial;
    const detail::DriverLibrary* m_driver = nullptr;
    uint32_t m_cookie = 0;
    uint32_t m_timeoutMs = 1000;
    GenICam::gcstring m_deviceId;
};

}  // namespace CLProtocol
