/*
 * Keeps one 8-bit plane per polariser angle, at half the sensor's width and height, and fills the
 * four together in one pass over a raw frame's cell rows.
 */
#include "polar_viewer/degree_images.h"

#include "cell_rows.h"

namespace ombrix::polar {

DegreeImages::DegreeImages(uint32_t sensorWidth, uint32_t sensorHeight)
    : m_width(sensorWidth / 2), m_height(sensorHeight / 2) {
    for (auto& image : m_images) image.assign(size_t(m_width) * m_height, 0);
}

// The checks come before any write, so false leaves the planes as they were. A 2448 by 2048 frame
// needs planes of 1224 by 1024.
bool SplitDegrees(const FrameView& frame, DegreeImages& images) {
    if (frame.CellColumns() != images.Width() || frame.CellRows() != images.Height() || !HoldsWholeFrame(frame))
        return false;
    for (uint32_t r = 0; r < images.Height(); ++r) {
        const size_t at = size_t(r) * images.Width();
        detail::ReadCellRow(frame, r,
                            {images.Image(PolariserAngle::Deg0) + at, images.Image(PolariserAngle::Deg45) + at,
                             images.Image(PolariserAngle::Deg90) + at, images.Image(PolariserAngle::Deg135) + at});
    }
    return true;
}

}  // namespace ombrix::polar
