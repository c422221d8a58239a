// The polarisation save's picture: the grey image of an angle, degree or
// intensity mode, one byte per cell, enlarged bilinearly to the sensor size.
#pragma once

#include "polar_viewer/polar_frame.h"

#include <opencv2/core.hpp>

namespace ombrix::lumora {

// Empty unless the frame is Mono8 and the mode Aolp, Dolp or Intensity.
cv::Mat SensorSizeImage(const polar::FrameView& frame, polar::DisplayMode mode);

}  // namespace ombrix::lumora
