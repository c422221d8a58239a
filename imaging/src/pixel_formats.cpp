#include "imaging/pixel_formats.h"

#include <opencv2/imgproc.hpp>

namespace ombrix::imaging {

namespace {

// GenICam names a Bayer pattern by its first row, OpenCV by its second: each
// GenICam pattern takes the OpenCV code of the pattern with red and blue exchanged.
constexpr int kRG = cv::COLOR_BayerBG2BGRA;
constexpr int kGR = cv::COLOR_BayerGB2BGRA;
constexpr int kBG = cv::COLOR_BayerRG2BGRA;
constexpr int kGB = cv::COLOR_BayerGR2BGRA;

using L = SampleLayout;
using C = Colour;

constexpr PixelFormatInfo kFormats[] = {
    {"Mono8", L::Bytes8, C::Mono, cv::COLOR_GRAY2BGRA},
    {"Mono10", L::Words10, C::Mono, cv::COLOR_GRAY2BGRA},
    {"Mono12", L::Words12, C::Mono, cv::COLOR_GRAY2BGRA},
    {"Mono10Packed", L::Packed, C::Mono, cv::COLOR_GRAY2BGRA},
    {"Mono12Packed", L::Packed, C::Mono, cv::COLOR_GRAY2BGRA},
    {"BayerRG8", L::Bytes8, C::Bayer, kRG},
    {"BayerGR8", L::Bytes8, C::Bayer, kGR},
    {"BayerBG8", L::Bytes8, C::Bayer, kBG},
    {"BayerGB8", L::Bytes8, C::Bayer, kGB},
    {"BayerRG10", L::Words10, C::Bayer, kRG},
    {"BayerGR10", L::Words10, C::Bayer, kGR},
    {"BayerBG10", L::Words10, C::Bayer, kBG},
    {"BayerGB10", L::Words10, C::Bayer, kGB},
    {"BayerRG12", L::Words12, C::Bayer, kRG},
    {"BayerGR12", L::Words12, C::Bayer, kGR},
    {"BayerBG12", L::Words12, C::Bayer, kBG},
    {"BayerGB12", L::Words12, C::Bayer, kGB},
    {"BayerRG10Packed", L::Packed, C::Bayer, kRG},
    {"BayerGR10Packed", L::Packed, C::Bayer, kGR},
    {"BayerBG10Packed", L::Packed, C::Bayer, kBG},
    {"BayerGB10Packed", L::Packed, C::Bayer, kGB},
    {"BayerRG12Packed", L::Packed, C::Bayer, kRG},
    {"BayerGR12Packed", L::Packed, C::Bayer, kGR},
    {"BayerBG12Packed", L::Packed, C::Bayer, kBG},
    {"BayerGB12Packed", L::Packed, C::Bayer, kGB},
    {"YUV422Packed", L::Yuv422, C::YuvUyvy, cv::COLOR_YUV2BGRA_UYVY},
    {"YUV422YUYVPacked", L::Yuv422, C::Unconverted, 0},
    {"RGB8Packed", L::Rgb24, C::Rgb, cv::COLOR_RGB2BGRA},
    {"RGB8", L::Rgb24, C::Rgb, cv::COLOR_RGB2BGRA},
    {"BGR8Packed", L::Rgb24, C::Bgr, cv::COLOR_BGR2BGRA},
    {"BGR8", L::Rgb24, C::Bgr, cv::COLOR_BGR2BGRA},
};

}  // namespace

const PixelFormatInfo* FindPixelFormat(std::string_view name) {
    for (const PixelFormatInfo& format : kFormats)
        if (format.name == name) return &format;
    return nullptr;
}

size_t RawFrameSize(const PixelFormatInfo& format, size_t width, size_t height) {
    switch (format.layout) {
    case L::Bytes8: return width * height;
    case L::Words10:
    case L::Words12:
    case L::Yuv422: return width * height * 2;
    case L::Packed: return PackedRowBytes(width) * height;
    case L::Rgb24: return width * height * 3;
    }
    return 0;
}

bool SavesAsPicture(std::string_view pixelFormat) {
    const PixelFormatInfo* format = FindPixelFormat(pixelFormat);
    return !format || format->layout == L::Bytes8 || format->layout == L::Rgb24;
}

}  // namespace ombrix::imaging
