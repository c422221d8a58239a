/*
 * Checks how SplitDegrees deals out the samples of each two-by-two cell to four images of half the
 * width and height, one per polariser angle. FrameBuilder supplies frames whose 8-bit samples are
 * known, so each expected value is read straight from the builder. The cases cover a full-size
 * Mono8 frame, the deeper formats, and frames that must be refused.
 */
#include "polar_viewer/degree_images.h"

#include "frame_builder.h"

#include <gtest/gtest.h>

namespace ombrix::polar {
namespace {

using testing::FrameBuilder;

TEST(DegreeSplit, EachCellSampleGoesToItsAnglesImage) {
    FrameBuilder builder(SampleFormat::Mono8, 2448, 2048);
    builder.Randomise(17);
    // Four different values in the first cell show which corner goes to which angle; random
    // samples could agree by chance.
    builder.SetCell(0, 0, 0xA0, 0xB0, 0xC0, 0xD0);  // (a, b / c, d)
    DegreeImages images(2448, 2048);
    ASSERT_EQ(images.Width(), 1224u);
    ASSERT_EQ(images.Height(), 1024u);
    ASSERT_TRUE(SplitDegrees(builder.Encode(), images));
    EXPECT_EQ(images.Image(PolariserAngle::Deg90)[0], 0xA0);
    EXPECT_EQ(images.Image(PolariserAngle::Deg45)[0], 0xB0);
    EXPECT_EQ(images.Image(PolariserAngle::Deg135)[0], 0xC0);
    EXPECT_EQ(images.Image(PolariserAngle::Deg0)[0], 0xD0);
    // Steps of 37 rows and 29 columns check 1204 cells spread over the image instead of all
    // 1253376.
    for (uint32_t r = 0; r < 1024; r += 37)
        for (uint32_t c = 0; c < 1224; c += 29) {
            // At r = 37 and c = 29, k is 45317 and the Deg0 sample lies at x = 59, y = 75.
            const size_t k = size_t(r) * 1224 + c;
            ASSERT_EQ(images.Image(PolariserAngle::Deg0)[k], builder.Sample(2 * c + 1, 2 * r + 1));
            ASSERT_EQ(images.Image(PolariserAngle::Deg90)[k], builder.Sample(2 * c, 2 * r));
        }
}

// The builder fills the bits below each sample's upper eight with noise, so equality holds only if
// the split drops them.
TEST(DegreeSplit, DeepFormatsAreReducedLikeTheModes) {
    for (SampleFormat format : {SampleFormat::Mono10, SampleFormat::Mono12, SampleFormat::Mono10Packed,
                                SampleFormat::Mono12Packed}) {
        // A 14 by 6 frame has 7 by 3 cells, few enough to check every one at all four angles.
        FrameBuilder builder(format, 14, 6);
        builder.Randomise(23);
        DegreeImages images(14, 6);
        ASSERT_TRUE(SplitDegrees(builder.Encode(), images));
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t c = 0; c < 7; ++c) {
                const size_t k = r * 7 + c;
                EXPECT_EQ(images.Image(PolariserAngle::Deg90)[k], builder.Sample(2 * c, 2 * r));
                EXPECT_EQ(images.Image(PolariserAngle::Deg45)[k], builder.Sample(2 * c + 1, 2 * r));
                EXPECT_EQ(images.Image(PolariserAngle::Deg135)[k], builder.Sample(2 * c, 2 * r + 1));
                EXPECT_EQ(images.Image(PolariserAngle::Deg0)[k], builder.Sample(2 * c + 1, 2 * r + 1));
            }
    }
}

// Each refused frame must leave the images at the zeros they started with.
TEST(DegreeSplit, AFrameOfAnotherSizeOrShortLeavesTheImagesAlone) {
    DegreeImages images(8, 4);
    // Same height but twice the width, so only the column count differs.
    FrameBuilder larger(SampleFormat::Mono8, 16, 4);
    larger.Randomise(1);
    EXPECT_FALSE(SplitDegrees(larger.Encode(), images));
    FrameBuilder same(SampleFormat::Mono8, 8, 4);
    same.Randomise(1);
    FrameView shortFrame = same.Encode();
    // One byte short of the 32 that an 8 by 4 Mono8 frame needs.
    shortFrame.size -= 1;
    EXPECT_FALSE(SplitDegrees(shortFrame, images));
    for (auto angle : {PolariserAngle::Deg0, PolariserAngle::Deg45, PolariserAngle::Deg90, PolariserAngle::Deg135})
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(images.Image(angle)[k], 0);
    // An odd sensor gives the same cell grid as the even one below it.
    FrameBuilder odd(SampleFormat::Mono8, 9, 5);
    odd.Randomise(2);
    // Nine by five halves to 4 by 2 cells, the grid of the 8 by 4 images, so the last column and
    // row are ignored.
    EXPECT_TRUE(SplitDegrees(odd.Encode(), images));
}

}  // namespace
}  // namespace ombrix::polar
