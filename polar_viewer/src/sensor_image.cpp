/*
 * Renders the chosen mode at one byte per cell and stretches the result to the frame's full width
 * and height. Every refusal returns an empty Mat, so callers test for that.
 */
#include "sensor_image.h"

#include "polar_viewer/polar_modes.h"

#include <opencv2/imgproc.hpp>

namespace ombrix::lumora {

cv::Mat SensorSizeImage(const polar::FrameView& frame, polar::DisplayMode mode) {
    using polar::DisplayMode;
    if (frame.format != polar::SampleFormat::Mono8) return {};
    if (mode != DisplayMode::Aolp && mode != DisplayMode::Dolp && mode != DisplayMode::Intensity) return {};
    // cv::resize throws on an empty source, so a frame without a whole cell ends here.
    if (frame.CellColumns() == 0 || frame.CellRows() == 0) return {};
    cv::Mat cells(int(frame.CellRows()), int(frame.CellColumns()), CV_8UC1, cv::Scalar(0));
    if (!polar::RenderMode(mode, frame, {cells.data, cells.step, frame.CellColumns(), frame.CellRows()})) return {};
    cv::Mat sensor;
    cv::resize(cells, sensor, cv::Size(int(frame.width), int(frame.height)), 0, 0, cv::INTER_LINEAR);
    return sensor;
}

}  // namespace ombrix::lumora
