/*
 * Plugs simulated cameras into a driver and pulls them out, posting arrival and removal under one
 * key, the camera's address, and waiting until the driver is idle.
 */
#include "sim_bus.h"

#include "wire_lower.h"

namespace udrv::test {

void Plug(Driver& driver, const std::shared_ptr<sim_usb2::Camera>& camera) {
    const auto key = reinterpret_cast<uintptr_t>(camera.get());
    // Set before the arrival is posted. The callback holds a reference to the driver, which must
    // therefore outlive any unplugging of the camera.
    camera->OnUnplug([&driver, key] { driver.PostRemoval(key); });
    driver.PostArrival(key, std::make_shared<WireLower>(camera));
    driver.WaitPlugAndPlayIdle();
}

void Unplug(Driver& driver, const std::shared_ptr<sim_usb2::Camera>& camera) {
    camera->Unplug();
    driver.WaitPlugAndPlayIdle();
}

}  // namespace udrv::test
