/*
 * Tests the decisions taken from names and sizes alone before a frame is converted: whether a
 * device id means a polarisation camera, which sample format and display mode a pixel format name
 * leads to, and the size, padding and colour of the picture. No pixel data is involved, and the
 * tests share no state, so they can run in any order.
 */
#include "polar_viewer/polar_frame.h"

#include <gtest/gtest.h>

namespace ombrix::polar {
namespace {

TEST(PolarisationCamera, IsKnownByThePAtIndexSevenOfItsDeviceId) {
    EXPECT_TRUE(IsPolarisationCamera("QXJ-GEVP-SIM_SIM00001"));
    EXPECT_FALSE(IsPolarisationCamera("QXJ-GEV-SIM_SIM00001"));
    EXPECT_FALSE(IsPolarisationCamera("QXJ-GEVp"));
    // Seven characters end at index 6, so an id may be too short to have the tested position.
    EXPECT_FALSE(IsPolarisationCamera("QXJ-GEV"));
    EXPECT_FALSE(IsPolarisationCamera(""));
}

TEST(PolarisationFormats, AreTheFiveMonoFormatsByExactName) {
    EXPECT_EQ(PolarisationSampleFormat("Mono8"), SampleFormat::Mono8);
    EXPECT_EQ(PolarisationSampleFormat("Mono12Packed"), SampleFormat::Mono12Packed);
    EXPECT_FALSE(PolarisationSampleFormat("mono8"));
    EXPECT_FALSE(PolarisationSampleFormat("Mono16"));
    EXPECT_FALSE(PolarisationSampleFormat("BayerRG8"));
    EXPECT_EQ(EffectiveMode("BayerRG8", DisplayMode::Dolp), DisplayMode::Plain);
    EXPECT_EQ(EffectiveMode("Mono10", DisplayMode::Dolp), DisplayMode::Dolp);
    EXPECT_EQ(FrameBytes(SampleFormat::Mono8, 2448, 2048), 5013504u);
    EXPECT_EQ(FrameBytes(SampleFormat::Mono12, 2448, 2048), 2 * 5013504u);
    EXPECT_EQ(FrameBytes(SampleFormat::Mono10Packed, 2448, 2048), 1224u * 3 * 2048);
    // Two bytes a sample would come to nearly 2^65, beyond 64 bits. The result stops at SIZE_MAX
    // instead of wrapping to a small number that a short buffer could satisfy.
    EXPECT_EQ(FrameBytes(SampleFormat::Mono12, 0xFFFFFFFF, 0xFFFFFFFF), SIZE_MAX);
}

TEST(DisplayLayout, FollowsWhatTheConversionWrites) {
    struct Case {
        bool polarisationCamera;
        const char* format;
        DisplayMode mode;
        uint32_t width, height;
        // Width, height, padded width, colour. The padded width is the width rounded up to a
        // multiple of 4: 721 gives 724, 1224 stays.
        DisplayLayout expected;
    };
    const Case cases[] = {
        {true, "Mono8", DisplayMode::Aolp, 2448, 2048, {1224, 1024, 1224, false}},
        {true, "Mono12", DisplayMode::AolpPseudo, 2448, 2048, {1224, 1024, 1224, true}},
        {true, "Mono8", DisplayMode::Dolp, 1442, 1000, {721, 500, 724, false}},
        // A colour format on a polarisation camera converts the whole frame.
        {true, "BayerRG8", DisplayMode::Aolp, 2448, 2048, {2448, 2048, 2448, true}},
        {true, "RGB8Packed", DisplayMode::Plain, 1442, 10, {1442, 10, 1444, true}},
        {false, "Mono8", DisplayMode::Plain, 1282, 1024, {1282, 1024, 1284, false}},
        {false, "BayerBG8", DisplayMode::Plain, 640, 480, {640, 480, 640, true}},
    };
    for (const auto& c : cases) {
        const DisplayLayout got = ChooseDisplayLayout(c.polarisationCamera, c.format, c.mode, c.width, c.height);
        EXPECT_EQ(got.width, c.expected.width) << c.format;
        EXPECT_EQ(got.height, c.expected.height) << c.format;
        EXPECT_EQ(got.paddedWidth, c.expected.paddedWidth) << c.format;
        EXPECT_EQ(got.colour, c.expected.colour) << c.format;
    }
}

}  // namespace
}  // namespace ombrix::polar
