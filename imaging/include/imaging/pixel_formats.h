// The camera pixel formats the viewers take, by their GenICam names: how many
// bytes one frame holds and how its samples become 8-bit display pixels.
#pragma once

#include <cstddef>
#include <string_view>

namespace ombrix::imaging {

enum class SampleLayout {
    Bytes8,   // one byte per sample
    Words10,  // 16-bit little-endian words, 10 significant bits
    Words12,  // the same, 12 significant bits
    Packed,   // two samples in three bytes; bytes 0 and 2 hold their 8 most significant bits
    Yuv422,   // two bytes per pixel
    Rgb24,    // three bytes per pixel
};

enum class Colour { Mono, Bayer, YuvUyvy, YuvYuyv, Rgb, Bgr };

// What the display image holds: the main viewer shows 4-channel pixels (blue,
// green, red, 0xFF) of every format; the polarisation viewer grey pixels of
// monochrome formats and blue, green, red ones of the others.
enum class DisplayLayout { Bgra, GreyOrBgr };

constexpr int kNotShown = -1;  // frames of the format are received but not shown
constexpr int kAsIs = -2;      // the 8-bit samples are the display pixels

struct PixelFormatInfo {
    std::string_view name;
    SampleLayout layout;
    Colour colour;
    int toBgra;       // OpenCV conversion of the 8-bit samples into each layout,
    int toGreyOrBgr;  // or kNotShown, or kAsIs
};

// Null for a format the viewers take no frames of.
const PixelFormatInfo* FindPixelFormat(std::string_view name);

inline int DisplayCode(const PixelFormatInfo& format, DisplayLayout layout) {
    return layout == DisplayLayout::Bgra ? format.toBgra : format.toGreyOrBgr;
}

// Bytes of one packed row: three per pair, two for a last pixel without a partner.
inline size_t PackedRowBytes(size_t width) { return width / 2 * 3 + (width % 2 ? 2 : 0); }

// Bytes of one frame's payload.
size_t RawFrameSize(const PixelFormatInfo& format, size_t width, size_t height);

// Whether a received frame of this format can be saved as a picture (else only raw).
bool SavesAsPicture(std::string_view pixelFormat);

}  // namespace ombrix::imaging
