#include "polar_viewer/degree_images.h"

#include "cell_rows.h"

namespace ombrix::polar {

DegreeImages::DegreeImages(uint32_t sensorWidth, uint32_t sensorHeight)
    : m_width(sensorWidth / 2), m_height(sensorHeight / 2) {
    for (auto& image : m_images) image.assign(size_t(m_width) * m_height, 0);
}

bool SplitDegrees(const FrameView& frame, DegreeImages& images) {
    if (frame.CellColumns() != images.Width() || frame.CellRows() != images.Height()) return false;
    uint8_t* deg0 = images.Image(PolariserAngle::Deg0);
    uint8_t* deg45 = images.Image(PolariserAngle::Deg45);
    uint8_t* deg90 = images.Image(PolariserAngle::Deg90);
    uint8_t* deg135 = images.Image(PolariserAngle::Deg135);
    const size_t columns = images.Width();
    return detail::VisitCellRows(frame, [&](auto reader, uint32_t r, const uint8_t* top, const uint8_t* bottom) {
        using Reader = decltype(reader);
        const size_t at = size_t(r) * columns;
        for (uint32_t c = 0; c < columns; ++c) {
            deg90[at + c] = Reader::Left(top, c);
            deg45[at + c] = Reader::Right(top, c);
            deg135[at + c] = Reader::Left(bottom, c);
            deg0[at + c] = Reader::Right(bottom, c);
        }
    });
}

}  // namespace ombrix::polar
