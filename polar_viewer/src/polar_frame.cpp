/*
 * Works out how large a frame is and how it will be displayed, without touching its pixels. One
 * table of format names settles the sample format, whether a polarisation mode applies and, with
 * the camera kind, the display size. Row size feeds frame size, which feeds the check that a
 * buffer holds the whole frame.
 */
#include "polar_viewer/polar_frame.h"

#include <array>
#include <cstdint>
#include <utility>

namespace ombrix::polar {

namespace {

constexpr std::array<std::pair<std::string_view, SampleFormat>, 5> kFormats{{
    {"Mono8", SampleFormat::Mono8},
    {"Mono10", SampleFormat::Mono10},
    {"Mono12", SampleFormat::Mono12},
    {"Mono10Packed", SampleFormat::Mono10Packed},
    {"Mono12Packed", SampleFormat::Mono12Packed},
}};

}  // namespace

std::optional<SampleFormat> PolarisationSampleFormat(std::string_view pixelFormat) {
    for (const auto& [name, format] : kFormats)
        if (name == pixelFormat) return format;
    return std::nullopt;
}

// The eighth character decides, so an id of seven or fewer is never a match.
bool IsPolarisationCamera(std::string_view deviceId) { return deviceId.size() > 7 && deviceId[7] == 'P'; }

size_t RowBytes(SampleFormat format, uint32_t width) {
    switch (format) {
        case SampleFormat::Mono8: return width;
        case SampleFormat::Mono10:
        case SampleFormat::Mono12: return 2 * size_t(width);
        case SampleFormat::Mono10Packed:
        // Two pixels share three bytes; an odd last column adds none, so width 5 gives 6.
        case SampleFormat::Mono12Packed: return size_t(width / 2) * 3;
    }
    return 0;
}

size_t FrameBytes(SampleFormat format, uint32_t width, uint32_t height) {
    size_t bytes = 0;
    // Saturating keeps an overflowing product from wrapping to a small size that HoldsWholeFrame
    // would accept.
    if (__builtin_mul_overflow(RowBytes(format, width), size_t(height), &bytes)) return SIZE_MAX;
    return bytes;
}

bool HoldsWholeFrame(const FrameView& frame) {
    const size_t need = FrameBytes(frame.format, frame.width, frame.height);
    // Null data passes only when no bytes are needed, as with height 0.
    return frame.size >= need && (frame.data != nullptr || need == 0);
}

DisplayMode EffectiveMode(std::string_view pixelFormat, DisplayMode mode) {
    return PolarisationSampleFormat(pixelFormat) ? mode : DisplayMode::Plain;
}

DisplayLayout ChooseDisplayLayout(bool polarisationCamera, std::string_view pixelFormat, DisplayMode mode,
                                  uint32_t width, uint32_t height) {
    const bool polarisationFormat = PolarisationSampleFormat(pixelFormat).has_value();
    DisplayLayout layout;
    if (polarisationCamera && polarisationFormat) {
        // Each 2 x 2 block of pixels becomes one displayed pixel: 2448 x 2048 gives 1224 x 1024.
        layout.width = width / 2;
        layout.height = height / 2;
        layout.colour = mode == DisplayMode::AolpPseudo;
    } else {
        layout.width = width;
        layout.height = height;
        layout.colour = !polarisationFormat;
    }
    layout.paddedWidth = PaddedWidth(layout.width);
    return layout;
}

}  // namespace ombrix::polar
