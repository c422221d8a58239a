// The four polariser images of the degree window: for every cell its 0-,
// 45-, 90- and 135-degree sample, reduced to 8 bits, at cell position
// r x (Width / 2) + c of a quarter-size image.
#pragma once

#include "polar_viewer/polar_frame.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ombrix::polar {

enum class PolariserAngle { Deg0 = 0, Deg45 = 1, Deg90 = 2, Deg135 = 3 };

class DegreeImages {
public:
    // Images of the cell grid of a width x height sensor, all black.
    DegreeImages(uint32_t sensorWidth, uint32_t sensorHeight);

    uint32_t Width() const { return m_width; }    // cells per row: sensor width / 2
    uint32_t Height() const { return m_height; }  // cell rows: sensor height / 2
    // Rows of Width() bytes, one after the other.
    const uint8_t* Image(PolariserAngle angle) const { return m_images[size_t(angle)].data(); }
    uint8_t* Image(PolariserAngle angle) { return m_images[size_t(angle)].data(); }

private:
    uint32_t m_width;
    uint32_t m_height;
    std::array<std::vector<uint8_t>, 4> m_images;
};

// Splits the frame into the four images. False, with nothing written, when
// the frame is short or its cell grid is not the images' size (the camera's
// size changed since the images were made).
bool SplitDegrees(const FrameView& frame, DegreeImages& images);

}  // namespace ombrix::polar
