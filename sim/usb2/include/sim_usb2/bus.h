// The bus of simulated USB 2.0 cameras that the driver reaches when
// OMBRIX_USB2_BACKEND=sim names it: one per process. Unless the program plugs
// cameras of its own before the driver first looks, OMBRIX_USB2_SIM_CAMERAS
// (default 1) imaging cameras are plugged in, serials "SIM2-0001" on.
// Pulling a camera's cable (Camera::Unplug) takes it off the bus; when
// OMBRIX_USB2_SIM_CONTROL names a control socket, another process can pull it
// too (PullCable).
#pragma once

#include "sim_usb2/camera.h"

#include <memory>
#include <string>
#include <vector>

namespace sim_usb2 {

// An imaging camera's configuration: the camera protocol, frames of 640 x 480 Mono8.
Config ImagingConfig(const std::string& serial = "SIM2-0001");

// Plugs a camera into the bus; the driver sees it arrive.
std::shared_ptr<Camera> PlugCamera(const Config& config);
std::vector<std::shared_ptr<Camera>> PluggedCameras();

// Asks the process whose bus listens under the control name to pull the
// cable of its camera with that serial; false when the request did not go out.
bool PullCable(const std::string& controlName, const std::string& serial);

}  // namespace sim_usb2
