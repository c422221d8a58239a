// The C interface of libOmbrixUsbDrv.so over one driver per process, fed by
// the libusb bus, or by the simulated one when OMBRIX_USB2_BACKEND=sim; no
// exception leaves it.
#include <memory>

#include "driver.h"
#include "libusb_bus.h"
#include "simulated_bus.h"

namespace {

struct Library {
    Library() {
        if (udrv::SimulatedBackendChosen())
            simulated = std::make_unique<udrv::SimulatedBus>(driver);
        else
            usb = std::make_unique<udrv::LibusbBus>(driver);
        driver.WaitPlugAndPlayIdle();  // cameras present now are named before the first open
    }
    udrv::Driver driver;
    // The bus goes first, taking its cameras out of the driver.
    std::unique_ptr<udrv::LibusbBus> usb;
    std::unique_ptr<udrv::SimulatedBus> simulated;
};

udrv::Driver& TheDriver() {
    static Library library;
    return library.driver;
}

template <typename Call>
UDRV_STATUS Guarded(Call call) {
    try {
        return call();
    } catch (...) {
        return UDRV_STATUS_INSUFFICIENT_RESOURCES;
    }
}

}  // namespace

extern "C" {

UDRV_STATUS UdrvOpen(const char* name, UDRV_HANDLE* handle) {
    return Guarded([&] { return TheDriver().Open(name, handle); });
}

UDRV_STATUS UdrvDeviceIoControl(UDRV_HANDLE handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                                uint32_t outLength, uint32_t* bytesReturned) {
    return Guarded([&] { return TheDriver().DeviceIoControl(handle, code, in, inLength, out, outLength, bytesReturned); });
}

UDRV_STATUS UdrvClose(UDRV_HANDLE handle) {
    return Guarded([&] { return TheDriver().Close(handle); });
}

}  // extern "C"
