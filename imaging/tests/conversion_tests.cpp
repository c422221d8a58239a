// Every supported pixel format converted from a known pattern and compared,
// per pixel, with a reference built here from the format's definition.
#include "imaging/frame_images.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ombrix::imaging::DisplayLayout;
using ombrix::imaging::FrameImages;

// A deterministic sample of 16 bits for pixel i.
uint16_t Sample(size_t i) { return uint16_t(i * 2654435761u >> 7); }

// One test input with its answer: the raw bytes handed to Convert, and the picture they must
// become.
struct Frame {
    std::vector<uint8_t> payload;
    cv::Mat expected;  // BGRA
};

// Builds the monochrome reference by calling level with the row-major pixel index, the same index
// the payload builders give to Sample. Payload and reference therefore agree without sharing any
// conversion code.
cv::Mat Grey(int w, int h, const std::function<uint8_t(size_t)>& level) {
    cv::Mat m(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = level(size_t(y) * w + x);
            m.at<cv::Vec4b>(y, x) = {v, v, v, 255};
        }
    return m;
}

std::vector<uint8_t> Words(int w, int h, int bits) {
    std::vector<uint8_t> p;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // The mask keeps the sample inside the format's range: for 10 bits it is 0x3FF, so the top
        // six bits of each word stay zero.
        const uint16_t s = Sample(i) & ((1u << bits) - 1);
        // Low byte first: the 12-bit sample 0xABC is stored as BC 0A.
        p.push_back(uint8_t(s)), p.push_back(uint8_t(s >> 8));
    }
    return p;
}

// Two samples in three bytes per row: byte 0 the first's high bits, byte 1
// the low nibbles, byte 2 the second's high bits; a last lone pixel in two bytes.
std::vector<uint8_t> Packed(int w, int h, int bits) {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // Each row restarts at its own first pixel, so an odd width never pairs the end of one
            // row with the start of the next. A row takes w / 2 * 3 bytes, plus 2 when w is odd:
            // 12 for width 8, 11 for width 7, 2 for width 1.
            const uint16_t a = Sample(size_t(y) * w + x) & ((1u << bits) - 1);
            // With 10 bits this drops two bits while the nibble below keeps four, so two bits
            // appear in both bytes: 0x2AB gives 0xAA here and 0xB in the nibble.
            p.push_back(uint8_t(a >> (bits - 8)));
            if (x + 1 == w) {
                p.push_back(uint8_t(a & 0xF));
                break;
            }
            const uint16_t b = Sample(size_t(y) * w + x + 1) & ((1u << bits) - 1);
            p.push_back(uint8_t((a & 0xF) | (b & 0xF) << 4));
            p.push_back(uint8_t(b >> (bits - 8)));
        }
    return p;
}

// The level a deeper sample is shown at: its top eight bits, without rounding. For 12 bits 0xABC
// becomes 0xAB; for 10 bits 0x2AB becomes 0xAA.
uint8_t High8(size_t i, int bits) { return uint8_t((Sample(i) & ((1u << bits) - 1)) >> (bits - 8)); }

// One byte per sample, the low eight bits of Sample. The YUV cases pass twice the width, because
// their pixels take two bytes each.
std::vector<uint8_t> Bytes8(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * h);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(Sample(i));
    return p;
}

// OpenCV's own demosaic (its pattern named by the second row) plus the alpha byte.
cv::Mat Demosaic(int w, int h, const std::function<uint8_t(size_t)>& level, int opencvCode) {
    cv::Mat mosaic(h, w, CV_8UC1);
    // The flat index works because a newly allocated cv::Mat is continuous, with no padding
    // between rows.
    for (size_t i = 0; i < size_t(w) * h; ++i) mosaic.data[i] = level(i);
    cv::Mat bgr, bgra;
    cv::cvtColor(mosaic, bgr, opencvCode);
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// Ties a format name, as given to Prepare, to a builder that can be run at any size, so one test
// body serves all the formats.
struct Case {
    std::string format;
    std::function<Frame(int w, int h)> make;
};

// GenICam names a Bayer pattern by its first row, OpenCV by its second.
struct BayerPattern {
    const char* genicam;
    int opencvCode;
};
// A GenICam RG mosaic has rows R G R G and G B G B. OpenCV reads the second and third columns of
// the second row, here B G, hence BayerBG. The other three pairs follow the same way.
const BayerPattern kBayer[] = {
    {"RG", cv::COLOR_BayerBG2BGR}, {"GR", cv::COLOR_BayerGB2BGR}, {"BG", cv::COLOR_BayerRG2BGR}, {"GB", cv::COLOR_BayerGR2BGR}};

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"Mono8", [](int w, int h) { return Frame{Bytes8(w, h), Grey(w, h, [](size_t i) { return uint8_t(Sample(i)); })}; }},
        {"Mono10", [](int w, int h) { return Frame{Words(w, h, 10), Grey(w, h, [](size_t i) { return High8(i, 10); })}; }},
        {"Mono12", [](int w, int h) { return Frame{Words(w, h, 12), Grey(w, h, [](size_t i) { return High8(i, 12); })}; }},
        {"Mono10Packed", [](int w, int h) { return Frame{Packed(w, h, 10), Grey(w, h, [](size_t i) { return High8(i, 10); })}; }},
        {"Mono12Packed", [](int w, int h) { return Frame{Packed(w, h, 12), Grey(w, h, [](size_t i) { return High8(i, 12); })}; }},
    };
    // Each pattern adds five formats: 8 bits, then 10 and 12 bits, both as words and packed.
    for (const BayerPattern& b : kBayer) {
        // The lambdas outlive this loop inside the returned vector, so they capture the code and
        // the bit depth by value; a reference to a loop local would dangle.
        const int code = b.opencvCode;
        const std::string name = std::string("Bayer") + b.genicam;
        cases.push_back({name + "8", [code](int w, int h) {
                             return Frame{Bytes8(w, h), Demosaic(w, h, [](size_t i) { return uint8_t(Sample(i)); }, code)};
                         }});
        for (int bits : {10, 12}) {
            cases.push_back({name + std::to_string(bits), [code, bits](int w, int h) {
                                 return Frame{Words(w, h, bits), Demosaic(w, h, [bits](size_t i) { return High8(i, bits); }, code)};
                             }});
            cases.push_back({name + std::to_string(bits) + "Packed", [code, bits](int w, int h) {
                                 return Frame{Packed(w, h, bits), Demosaic(w, h, [bits](size_t i) { return High8(i, bits); }, code)};
                             }});
        }
    }
    for (const char* name : {"RGB8", "RGB8Packed", "BGR8", "BGR8Packed"}) {
        const bool rgb = name[0] == 'R';
        cases.push_back({name, [rgb](int w, int h) {
                             Frame f{{}, cv::Mat(h, w, CV_8UC4)};
                             for (size_t i = 0; i < size_t(w) * h; ++i) {
                                 // Each pixel uses three consecutive samples, so its channels
                                 // differ and a swapped order shows up. Pixel 2 takes samples 6, 7
                                 // and 8.
                                 const uint8_t r = uint8_t(Sample(3 * i)), g = uint8_t(Sample(3 * i + 1)), b = uint8_t(Sample(3 * i + 2));
                                 if (rgb) f.payload.insert(f.payload.end(), {r, g, b});
                                 else f.payload.insert(f.payload.end(), {b, g, r});
                                 // The reference is blue, green, red for both payload orders; only
                                 // the bytes inserted above depend on rgb.
                                 f.expected.at<cv::Vec4b>(int(i / w), int(i % w)) = {b, g, r, 255};
                             }
                             return f;
                         }});
    }
    // UYVY against OpenCV's own conversion of whole pairs; a last lone pixel
    // takes its own U and the V of the pair before it.
    cases.push_back({"YUV422Packed", [](int w, int h) {
                         Frame f{Bytes8(2 * w, h), cv::Mat(h, w, CV_8UC4)};
                         // The number of pixels in whole pairs, not the number of pairs: 6 for
                         // width 7, and 0 for width 1.
                         const int pairs = w / 2 * 2;
                         for (int y = 0; y < h; ++y) {
                             const uint8_t* row = &f.payload[size_t(y) * 2 * w];
                             cv::Mat bgr;
                             std::vector<uint8_t> uyvy(row, row + 2 * pairs);
                             // OpenCV needs complete pairs, so the lone pixel is doubled into one.
                             // At width 7 its U and Y are row[12] and row[13], and V comes from
                             // row[10], in the pair before. At width 1 there is no such pair, and
                             // 128 stands for neutral colour.
                             if (w % 2) uyvy.insert(uyvy.end(), {row[2 * pairs], row[2 * pairs + 1], pairs ? row[2 * pairs - 2] : uint8_t(128), row[2 * pairs + 1]});
                             // The Mat only wraps the vector's memory, so uyvy has to stay alive
                             // and unchanged until cvtColor returns.
                             cv::cvtColor(cv::Mat(1, int(uyvy.size() / 2), CV_8UC2, uyvy.data()), bgr, cv::COLOR_YUV2BGR_UYVY);
                             // Stopping at w leaves out the duplicate pixel that completed an odd
                             // row.
                             for (int x = 0; x < w; ++x) {
                                 const cv::Vec3b p = bgr.at<cv::Vec3b>(0, x);
                                 f.expected.at<cv::Vec4b>(y, x) = {p[0], p[1], p[2], 255};
                             }
                         }
                         return f;
                     }});
    // YUYV, shown by the polarisation viewer only, the same way.
    cases.push_back({"YUV422YUYVPacked", [](int w, int h) {
                         Frame f{Bytes8(2 * w, h), cv::Mat(h, w, CV_8UC4)};
                         const int pairs = w / 2 * 2;
                         for (int y = 0; y < h; ++y) {
                             const uint8_t* row = &f.payload[size_t(y) * 2 * w];
                             cv::Mat bgr;
                             std::vector<uint8_t> yuyv(row, row + 2 * pairs);
                             // Here Y comes first, so at width 7 the lone pixel has Y in row[12]
                             // and U in row[13], and the previous pair's V is row[11], its last
                             // byte.
                             if (w % 2) yuyv.insert(yuyv.end(), {row[2 * pairs], row[2 * pairs + 1], row[2 * pairs], pairs ? row[2 * pairs - 1] : uint8_t(128)});
                             cv::cvtColor(cv::Mat(1, int(yuyv.size() / 2), CV_8UC2, yuyv.data()), bgr, cv::COLOR_YUV2BGR_YUY2);
                             for (int x = 0; x < w; ++x) {
                                 const cv::Vec3b p = bgr.at<cv::Vec3b>(0, x);
                                 f.expected.at<cv::Vec4b>(y, x) = {p[0], p[1], p[2], 255};
                             }
                         }
                         return f;
                     }});
    return cases;
}

// The reference in the polarisation viewer's layout: grey for monochrome formats, else blue, green, red.
cv::Mat GreyOrBgr(const std::string& format, const cv::Mat& bgra) {
    cv::Mat out;
    // rfind with position 0 is a prefix test. Any of the first three channels would serve, since
    // Grey writes the same level to all of them.
    if (format.rfind("Mono", 0) == 0) cv::extractChannel(bgra, out, 0);
    else cv::cvtColor(bgra, out, cv::COLOR_BGRA2BGR);
    return out;
}

TEST(Conversion, EveryFormatMatchesItsReferenceAtEvenAndOddWidthsInBothLayouts) {
    for (const DisplayLayout layout : {DisplayLayout::Bgra, DisplayLayout::GreyOrBgr}) {
        for (const Case& c : Cases()) {
            // A later test expects a warning for this format instead of a picture, which would
            // contradict the empty message required below.
            if (layout == DisplayLayout::Bgra && c.format == "YUV422YUYVPacked") continue;  // not shown there
            // The sizes cover whole pairs, a lone last pixel, a row made of nothing but the lone
            // pixel, and a longer odd row.
            for (auto [w, h] : {std::pair{8, 6}, std::pair{7, 5}, std::pair{1, 3}, std::pair{33, 4}}) {
                SCOPED_TRACE(c.format + " " + std::to_string(w) + "x" + std::to_string(h) +
                             (layout == DisplayLayout::Bgra ? " BGRA" : " grey or BGR"));
                const Frame frame = c.make(w, h);
                const cv::Mat expected = layout == DisplayLayout::Bgra ? frame.expected : GreyOrBgr(c.format, frame.expected);
                FrameImages images(layout);
                ASSERT_EQ(images.Prepare(w, h, c.format), FrameImages::Prepared::Ok);
                std::unique_lock lock(images.Mutex());
                // Convert receives a pointer without a length, so a wrong size has to stop the
                // test before the payload is read. Mono12Packed at 7x5, for example, needs 11 * 5
                // = 55 bytes.
                ASSERT_EQ(images.RawSize(), frame.payload.size());
                // Throughout these tests Prepare and Convert are called with the mutex free; it is
                // held only while the images are inspected.
                lock.unlock();
                EXPECT_EQ(images.Convert(frame.payload.data()), "");
                lock.lock();
                EXPECT_EQ(images.Raw(), frame.payload);
                const cv::Mat& display = images.Display();
                // Type and size are asserted first because cv::compare throws when its inputs
                // differ in either.
                ASSERT_EQ(display.type(), expected.type());
                ASSERT_EQ(display.size(), expected.size());
                cv::Mat differs;
                // Reshaping to one channel turns an 8x6 BGRA image into 32 columns by 6 rows, as
                // countNonZero accepts a single channel only. The count is thus of differing
                // bytes, alpha included.
                cv::compare(display.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
                EXPECT_EQ(cv::countNonZero(differs), 0);
            }
        }
    }
}

// Independent of OpenCV: a uniform colour laid out as the GenICam pattern
// names it comes out as that colour.
TEST(Conversion, BayerPatternsKeepTheirColours) {
    const uint8_t red = 200, green = 100, blue = 30;
    for (const BayerPattern& b : kBayer) {
        SCOPED_TRACE(b.genicam);
        const int w = 8, h = 8;
        auto colourAt = [&](char c) { return c == 'R' ? red : c == 'G' ? green : blue; };
        const std::string first = b.genicam;
        // The second row holds the colour missing from the first, with green moved over by one
        // column: RG is followed by GB.
        const std::string second = first == "RG" ? "GB" : first == "GR" ? "BG" : first == "BG" ? "GR" : "RG";
        std::vector<uint8_t> mosaic(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) mosaic[y * w + x] = colourAt((y % 2 ? second : first)[x % 2]);
        FrameImages images;
        ASSERT_EQ(images.Prepare(w, h, "Bayer" + first + "8"), FrameImages::Prepared::Ok);
        images.Convert(mosaic.data());
        std::lock_guard lock(images.Mutex());
        // An inner pixel has all its neighbours, so interpolating a uniform colour returns it
        // exactly and border handling plays no part. Red and blue lie far apart, so exchanging
        // them would show.
        EXPECT_EQ(images.Display().at<cv::Vec4b>(4, 4), cv::Vec4b(blue, green, red, 255));
    }
}

TEST(Conversion, ReductionEdgeCases) {
    FrameImages images;
    ASSERT_EQ(images.Prepare(2, 1, "Mono12"), FrameImages::Prepared::Ok);
    // The words are 0x0FFF and 0x0800. Shifted right by four they give 255, the full white level,
    // and 128.
    const uint8_t mono12[] = {0xFF, 0x0F, 0x00, 0x08};
    images.Convert(mono12);
    {
        // The inner block releases the lock before the same object is prepared for another format.
        std::lock_guard lock(images.Mutex());
        EXPECT_EQ(images.Display().at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 255));
        EXPECT_EQ(images.Display().at<cv::Vec4b>(0, 1), cv::Vec4b(128, 128, 128, 255));
    }
    ASSERT_EQ(images.Prepare(2, 1, "Mono10Packed"), FrameImages::Prepared::Ok);
    // The middle byte holds only low bits, so 0xCD must leave no trace: the two pixels show 0xAB
    // and 0xEF.
    const uint8_t packed[] = {0xAB, 0xCD, 0xEF};
    images.Convert(packed);
    std::lock_guard lock(images.Mutex());
    EXPECT_EQ(images.Display().at<cv::Vec4b>(0, 0)[0], 0xAB);
    EXPECT_EQ(images.Display().at<cv::Vec4b>(0, 1)[0], 0xEF);
}

TEST(Conversion, RgbAndBgrOfOneSceneLookAlike) {
    const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
    const uint8_t bgr[] = {30, 20, 10, 60, 50, 40};
    FrameImages a, b;
    a.Prepare(2, 1, "RGB8");
    b.Prepare(2, 1, "BGR8");
    a.Convert(rgb);
    b.Convert(bgr);
    std::scoped_lock lock(a.Mutex(), b.Mutex());
    // NORM_INF is the largest difference of any channel, so zero means the two pictures are
    // identical.
    EXPECT_EQ(cv::norm(a.Display(), b.Display(), cv::NORM_INF), 0);
}

TEST(Conversion, FormatWithoutConversionWarnsOncePerCamera) {
    FrameImages images;
    ASSERT_EQ(images.Prepare(4, 2, "YUV422YUYVPacked"), FrameImages::Prepared::Ok);
    // 4 x 2 pixels at two bytes each make 16 bytes.
    std::vector<uint8_t> frame(16, 7);
    EXPECT_EQ(images.Convert(frame.data()), "[Warning] - Pixel Format (YUV422YUYVPacked) not supported.");
    EXPECT_EQ(images.Convert(frame.data()), "");
    // Preparing again must not bring the warning back: it belongs to the object's lifetime, not to
    // one grab.
    ASSERT_EQ(images.Prepare(4, 2, "YUV422YUYVPacked"), FrameImages::Prepared::Ok);
    EXPECT_EQ(images.Convert(frame.data()), "");  // the same camera, a later grab
    std::lock_guard lock(images.Mutex());
    EXPECT_FALSE(images.HasFrame());
}

TEST(Conversion, UnknownFormatsAndBadSizesAreRefused) {
    FrameImages images;
    EXPECT_EQ(images.Prepare(4, 2, "Mono16"), FrameImages::Prepared::Unsupported);
    EXPECT_EQ(images.Prepare(0, 2, "Mono8"), FrameImages::Prepared::BadSize);
    EXPECT_EQ(images.Prepare(4, -1, "Mono8"), FrameImages::Prepared::BadSize);
    // Each side fits an int, but the product is 2^40 bytes, which 32-bit arithmetic would reduce
    // to zero.
    EXPECT_EQ(images.Prepare(1 << 20, 1 << 20, "Mono8"), FrameImages::Prepared::BadSize);
    std::lock_guard lock(images.Mutex());
    EXPECT_FALSE(images.HasRaw());
    EXPECT_FALSE(images.HasDisplay());
}

TEST(Conversion, NoDisplayLeavesImagesAsTheyWere) {
    FrameImages images;
    images.Prepare(2, 1, "Mono8");
    const uint8_t first[] = {1, 2}, second[] = {9, 9};
    images.Convert(first);
    images.SetNoDisplay(true);
    images.Convert(second);
    std::lock_guard lock(images.Mutex());
    // The second frame is absent from the raw bytes too, so the switch holds back the copy as well
    // as the conversion.
    EXPECT_EQ(images.Raw(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(images.Display().at<cv::Vec4b>(0, 1), cv::Vec4b(2, 2, 2, 255));
}

}  // namespace
