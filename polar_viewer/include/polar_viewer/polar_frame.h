// A frame of a polarisation camera as the display modes read it: its sample
// format, its cell grid, and which display bitmap a view needs for it.
//
// Every 2 x 2 block of sensor pixels is one polariser cell: top-left 90
// degrees, top-right 45, bottom-left 135, bottom-right 0. Cell (r, c) covers
// rows 2r and 2r + 1, columns 2c and 2c + 1; an odd last row or column
// belongs to no cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix::polar {

// The pixel formats whose samples feed the polarisation modes.
enum class SampleFormat { Mono8, Mono10, Mono12, Mono10Packed, Mono12Packed };

// By exact pixel format name; nothing for any other format.
std::optional<SampleFormat> PolarisationSampleFormat(std::string_view pixelFormat);

// A polarisation camera's GenTL device ID ("<model>_<serial>") has 'P' at index 7.
bool IsPolarisationCamera(std::string_view deviceId);

// One received frame. Rows follow each other with no gap.
struct FrameView {
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes available at data
    uint32_t width = 0;
    uint32_t height = 0;
    SampleFormat format = SampleFormat::Mono8;

    uint32_t CellColumns() const { return width / 2; }
    uint32_t CellRows() const { return height / 2; }
};

// Bytes of one source row: Width bytes for Mono8, Width words for Mono10 and
// Mono12, (Width / 2) x 3 bytes for the packed forms (two pixels per group).
size_t RowBytes(SampleFormat format, uint32_t width);
size_t FrameBytes(SampleFormat format, uint32_t width, uint32_t height);
// True when the frame's bytes cover every row its size and format call for.
bool HoldsWholeFrame(const FrameView& frame);

// Rows of 8-bit bitmaps are padded to a multiple of 4 pixels.
inline uint32_t PaddedWidth(uint32_t pixels) { return (pixels + 3u) & ~3u; }

enum class DisplayMode : int {
    Plain = 0,       // the converted frame
    Degree = 1,      // the four polariser images go to the degree window
    Aolp = 2,        // angle of linear polarisation, grey
    Dolp = 3,        // degree of linear polarisation, grey
    Intensity = 4,   // half the cell sum, grey
    AolpPseudo = 5,  // angle through the pseudo-colour palette
};

// The modes apply to the five polarisation formats only; any other format
// is converted as plain whatever the view's mode says.
DisplayMode EffectiveMode(std::string_view pixelFormat, DisplayMode mode);

// The display bitmap a view prepares before a grab.
struct DisplayLayout {
    uint32_t width = 0;        // image pixels shown
    uint32_t height = 0;
    uint32_t paddedWidth = 0;  // pixels per bitmap row (a multiple of 4)
    bool colour = false;       // 24-bit blue, green, red; else 8-bit grey
};

// A polarisation camera in a polarisation format shows its cell grid (half
// the sensor in each direction); in any other format it converts the whole
// frame like any camera, so its bitmap is sensor-sized.
DisplayLayout ChooseDisplayLayout(bool polarisationCamera, std::string_view pixelFormat, DisplayMode mode,
                                  uint32_t width, uint32_t height);

}  // namespace ombrix::polar
