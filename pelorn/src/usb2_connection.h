// One USB 2.0 camera opened through OmbrixUsbDrv: its driver handle, the
// camera protocol's register access on endpoint 0 (one exchange at a time),
// the firmware download the camera asks for, and the stream pipe. Shared by
// the device object and its stream, closed when the last of them goes. A
// camera the driver has removed is lost for good.
#pragma once

#include "ombrix_usb_drv.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace pelorn {

class Usb2Connection {
public:
    // Opens the camera of a driver name ("QUORVANE-0"); a GenTL code.
    static int32_t Open(const std::string& name, std::shared_ptr<Usb2Connection>* connection);
    ~Usb2Connection();
    Usb2Connection(const Usb2Connection&) = delete;
    Usb2Connection& operator=(const Usb2Connection&) = delete;

    // A camera whose controller is held in reset gets the model's firmware
    // and is released; then the camera protocol must answer. A GenTL code.
    int32_t StartFirmware();

    // Camera registers; 0 or a GenTL code, -1014 once lost.
    int32_t Read(uint64_t address, void* buffer, size_t size);
    int32_t Write(uint64_t address, const void* buffer, size_t size);
    int32_t ReadWord(uint32_t address, uint32_t* value);
    int32_t WriteWord(uint32_t address, uint32_t value);

    // One bulk IN transfer on the stream pipe; the driver's status.
    UDRV_STATUS ReadStream(void* buffer, uint32_t length, uint32_t* transferred);
    // Ends a stream transfer under way.
    void AbortStream();

    // Asks the driver whether the camera is still there; false once it is gone.
    bool Probe();
    bool Lost() const { return m_lost; }

private:
    explicit Usb2Connection(UDRV_HANDLE handle) : m_handle(handle) {}
    UDRV_STATUS Control(bool in, uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t length,
                        uint32_t* transferred);
    // Under the control lock: a driver status as a GenTL code, the camera's
    // own status for a request it refused.
    int32_t CodeOf(UDRV_STATUS status);

    const UDRV_HANDLE m_handle;
    std::mutex m_controlMutex;
    std::atomic<bool> m_lost{false};
};

}  // namespace pelorn
