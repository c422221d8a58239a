/*
 * Describes each supported pixel format by its sample layout, its colour family and the OpenCV
 * codes that convert it, and works out frame sizes and the choice of save formats from that.
 * Everything rests on one constant table, and FindPixelFormat hands out pointers into it that stay
 * valid for the whole run. A name the table lacks yields null, which callers must expect.
 */
#include "imaging/pixel_formats.h"

#include <opencv2/imgproc.hpp>

namespace ombrix::imaging {

namespace {

// GenICam names a Bayer pattern by its first row, OpenCV by its second: each
// GenICam pattern takes the OpenCV code of the pattern with red and blue exchanged.
constexpr int kRG = cv::COLOR_BayerBG2BGRA, kRG3 = cv::COLOR_BayerBG2BGR;
// BayerGR has the rows G R G R and B G B G. OpenCV names the pattern from the second row's second
// and third samples, here G B.
constexpr int kGR = cv::COLOR_BayerGB2BGRA, kGR3 = cv::COLOR_BayerGB2BGR;
constexpr int kBG = cv::COLOR_BayerRG2BGRA, kBG3 = cv::COLOR_BayerRG2BGR;
constexpr int kGB = cv::COLOR_BayerGR2BGRA, kGB3 = cv::COLOR_BayerGR2BGR;
constexpr int kGrey = cv::COLOR_GRAY2BGRA;

using L = SampleLayout;
using C = Colour;

// The last two columns are the codes to four channels and to three. Mono and BGR have kAsIs in the
// last one, as they have no colour order to change there.
constexpr PixelFormatInfo kFormats[] = {
    {"Mono8", L::Bytes8, C::Mono, kGrey, kAsIs},
    {"Mono10", L::Words10, C::Mono, kGrey, kAsIs},
    {"Mono12", L::Words12, C::Mono, kGrey, kAsIs},
    {"Mono10Packed", L::Packed, C::Mono, kGrey, kAsIs},
    {"Mono12Packed", L::Packed, C::Mono, kGrey, kAsIs},
    {"BayerRG8", L::Bytes8, C::Bayer, kRG, kRG3},
    {"BayerGR8", L::Bytes8, C::Bayer, kGR, kGR3},
    {"BayerBG8", L::Bytes8, C::Bayer, kBG, kBG3},
    {"BayerGB8", L::Bytes8, C::Bayer, kGB, kGB3},
    {"BayerRG10", L::Words10, C::Bayer, kRG, kRG3},
    {"BayerGR10", L::Words10, C::Bayer, kGR, kGR3},
    {"BayerBG10", L::Words10, C::Bayer, kBG, kBG3},
    {"BayerGB10", L::Words10, C::Bayer, kGB, kGB3},
    {"BayerRG12", L::Words12, C::Bayer, kRG, kRG3},
    {"BayerGR12", L::Words12, C::Bayer, kGR, kGR3},
    {"BayerBG12", L::Words12, C::Bayer, kBG, kBG3},
    {"BayerGB12", L::Words12, C::Bayer, kGB, kGB3},
    {"BayerRG10Packed", L::Packed, C::Bayer, kRG, kRG3},
    {"BayerGR10Packed", L::Packed, C::Bayer, kGR, kGR3},
    {"BayerBG10Packed", L::Packed, C::Bayer, kBG, kBG3},
    {"BayerGB10Packed", L::Packed, C::Bayer, kGB, kGB3},
    {"BayerRG12Packed", L::Packed, C::Bayer, kRG, kRG3},
    {"BayerGR12Packed", L::Packed, C::Bayer, kGR, kGR3},
    {"BayerBG12Packed", L::Packed, C::Bayer, kBG, kBG3},
    {"BayerGB12Packed", L::Packed, C::Bayer, kGB, kGB3},
    {"YUV422Packed", L::Yuv422, C::YuvUyvy, cv::COLOR_YUV2BGRA_UYVY, cv::COLOR_YUV2BGR_UYVY},
    {"YUV422YUYVPacked", L::Yuv422, C::YuvYuyv, kNotShown, cv::COLOR_YUV2BGR_YUY2},
    {"RGB8Packed", L::Rgb24, C::Rgb, cv::COLOR_RGB2BGRA, cv::COLOR_RGB2BGR},
    {"RGB8", L::Rgb24, C::Rgb, cv::COLOR_RGB2BGRA, cv::COLOR_RGB2BGR},
    {"BGR8Packed", L::Rgb24, C::Bgr, cv::COLOR_BGR2BGRA, kAsIs},
    {"BGR8", L::Rgb24, C::Bgr, cv::COLOR_BGR2BGRA, kAsIs},
};

}  // namespace

const PixelFormatInfo* FindPixelFormat(std::string_view name) {
    // The match is exact and minds the case: "mono8" finds nothing.
    for (const PixelFormatInfo& format : kFormats)
        if (format.name == name) return &format;
    return nullptr;
}

// For 640 x 480, Mono8 takes 307200 bytes, Mono12 takes 614400 and RGB8 takes 921600. A word takes
// two bytes whether 10 or 12 bits are used, and YUV 4:2:2 puts two pixels into four bytes.
size_t RawFrameSize(const PixelFormatInfo& format, size_t width, size_t height) {
    switch (format.layout) {
    case L::Bytes8: return width * height;
    case L::Words10:
    case L::Words12:
    case L::Yuv422: return width * height * 2;
    // Sized by the row, so the total follows whatever PackedRowBytes gives for one row.
    case L::Packed: return PackedRowBytes(width) * height;
    case L::Rgb24: return width * height * 3;
    }
    return 0;
}

bool SavesAsPicture(std::string_view pixelFormat) {
    const PixelFormatInfo* format = FindPixelFormat(pixelFormat);
    // Unknown names answer true as well; only known word, packed and YUV formats answer false.
    return !format || format->layout == L::Bytes8 || format->layout == L::Rgb24;
}

}  // namespace ombrix::imaging
