// Simulated cameras under the driver: the lower-USB interface over a
// sim_usb2::Camera, and hot-plug of such cameras into a driver.
#pragma once

#include <memory>

#include "driver.h"
#include "sim_usb2/camera.h"

namespace udrv::test {

class SimLower final : public LowerUsb {
public:
    explicit SimLower(std::shared_ptr<sim_usb2::Camera> camera) : m_camera(std::move(camera)) {}
    void Submit(Urb& urb, Completion done) override;
    NtStatus ResetPort() override;
    void Detach() override { m_camera->Release(0); }

private:
    std::shared_ptr<sim_usb2::Camera> m_camera;
};

UsbdStatus ToUsbd(sim_usb2::Outcome outcome);

// Plugs the camera in and waits until the driver has started it; pulling the
// camera's cable later removes it from the driver as hot-plug would.
void Plug(Driver& driver, const std::shared_ptr<sim_usb2::Camera>& camera);
// Pulls the cable and waits until the driver has removed the camera.
void Unplug(Driver& driver, const std::shared_ptr<sim_usb2::Camera>& camera);

}  // namespace udrv::test
