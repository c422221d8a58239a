// Simulated cameras under the driver: hot-plug of sim_usb2::Cameras into a
// driver, each through the lower-USB interface over a device on the wire.
#pragma once

#include <memory>

#include "driver.h"
#include "sim_usb2/camera.h"
#include "wire_lower.h"

namespace udrv::test {

// Plugs the camera in and waits until the driver has started it; pulling the
// camera's cable later removes it from the driver as hot-plug would.
void Plug(Driver& driver, const std::shared_ptr<sim_usb2::Camera>& camera);
// Pulls the cable and waits until the driver has removed the camera.
void Unplug(Driver& driver, const std::shared_ptr<sim_usb2::Camera>& camera);

}  // namespace udrv::test
