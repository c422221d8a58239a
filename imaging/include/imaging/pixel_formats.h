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

enum class Colour {
    Mono,
    Bayer,
    YuvUyvy,
    Rgb,
    Bgr,
    Unconverted,  // frames are received but not shown
};

struct PixelFormatInfo {
    std::string_view name;
    SampleLayout layout;
    Colour colour;
    int toDisplayCode;  // OpenCV conversion of the 8-bit samples into the 4-channel display image
};

// Null for a format the viewers take no frames of.
const PixelFormatInfo* FindPixelFormat(std::string_view name);

// Bytes of one packed row: three per pair, two for a last pixel without a partner.
inline size_t PackedRowBytes(size_t width) { return width / 2 * 3 + (width % 2 ? 2 : 0); }

// Bytes of one frame's payload.
size_t RawFrameSize(const PixelFormatInfo& format, size_t width, size_t height);

// Whether a received frame of this format can be saved as a picture (else only raw).
bool SavesAsPicture(std::string_view pixelFormat);

}  // namespace ombrix::imaging
