/*
 * Checks the conversion of 2 x 2 polariser cells into angle, degree, intensity and pseudo-colour
 * pictures, together with the lookup tables and the palette behind them. A builder encodes known
 * samples into a frame, Render converts it, and ExpectOracle compares the cells with both the
 * per-cell functions and a separate double-precision calculation. Further tests cover deep and
 * packed formats, row padding, odd sizes and refused arguments. Picture bytes must match exactly,
 * apart from degree values that lie next to a rounding limit.
 */
#include "polar_viewer/polar_modes.h"

#include "frame_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace ombrix::polar {
namespace {

using testing::FrameBuilder;

// An independent reading of the modes in double precision, straight from the
// formulas: no tables, no single-precision steps.
struct Oracle {
    // The sum and difference of the bottom-right (0 degree) and top-left (90 degree) samples, and
    // the top-right (45 degree) sample less the bottom-left (135 degree) one.
    double s0, s1, s2;
    Oracle(int topLeft, int topRight, int bottomLeft, int bottomRight)
        : s0(bottomRight + topLeft), s1(bottomRight - topLeft), s2(topRight - bottomLeft) {}
    int Aolp() const {
        double a = 0.5 * std::atan2(s2, s1 == 0 ? 1.0 : s1);
        // Half of atan2 lies between -pi/2 and pi/2. Adding pi to negative values brings the angle
        // into 0 to pi, so the byte below stays within 0 to 255 and can index the palette.
        if (a < 0) a += 3.141592;
        return int(a * 255 / 3.141592 + 0.5);
    }
    double DolpScaled() const { return std::min(std::hypot(s1, s2) / (s0 == 0 ? 1.0 : s0), 1.0) * 255; }
    int Dolp() const { return int(DolpScaled() + 0.5); }
    // The half is cut off, not rounded: a sum of 25 gives 12.
    int Intensity() const { return int(s0 / 2); }
};

struct Rendered {
    std::vector<uint8_t> pixels;
    size_t stride;
};

Rendered Render(DisplayMode mode, const FrameView& frame, uint8_t fill = 0) {
    const size_t bytes = mode == DisplayMode::AolpPseudo ? 3 : 1;
    Rendered out{{}, bytes * PaddedWidth(frame.CellColumns())};
    out.pixels.assign(out.stride * frame.CellRows(), fill);
    // ASSERT macros need a function that returns void, so a refusal is recorded here and the
    // caller still goes on to compare the buffer as it stands.
    EXPECT_TRUE(RenderMode(mode, frame, {out.pixels.data(), out.stride, frame.CellColumns(), frame.CellRows()}));
    return out;
}

struct CellCase {
    uint8_t topLeft, topRight, bottomLeft, bottomRight;
    int aolp, dolp, intensity;
};

TEST(PolarisationModes, KnownCellsGiveTheirBytes) {
    const CellCase cases[] = {
        {10, 20, 10, 10, 60, 128, 10},     // zero S1 counts as 1: not the 45-degree value
        {200, 0, 0, 0, 128, 255, 100},     // 90 degrees only
        {0, 0, 0, 200, 0, 255, 100},       // 0 degrees only
        {0, 0, 255, 0, 191, 255, 0},       // 135 degrees only: negative angle moved up by pi
        {0, 50, 0, 0, 63, 255, 0},         // zero S0 counts as 1, the degree is clamped
        {77, 77, 77, 77, 0, 0, 77},        // unpolarised
        {255, 255, 255, 255, 0, 0, 255},
        {0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.topLeft) << "," << int(c.topRight) << "," << int(c.bottomLeft) << ","
                                          << int(c.bottomRight));
        FrameBuilder builder(SampleFormat::Mono8, 2, 2);
        builder.SetCell(0, 0, c.topLeft, c.topRight, c.bottomLeft, c.bottomRight);
        const FrameView frame = builder.Encode();
        EXPECT_EQ(Render(DisplayMode::Aolp, frame).pixels[0], c.aolp);
        EXPECT_EQ(Render(DisplayMode::Dolp, frame).pixels[0], c.dolp);
        EXPECT_EQ(Render(DisplayMode::Intensity, frame).pixels[0], c.intensity);
        // The per-cell steps agree with the frame path.
        const Stokes stokes = CellStokes({c.bottomRight, c.topRight, c.topLeft, c.bottomLeft});
        // CellStokes takes the samples by angle, 0, 45, 90 and 135 degrees, while SetCell takes
        // them by position, row by row.
        EXPECT_EQ(AolpByte(AolpRadians(stokes)), c.aolp);
        EXPECT_EQ(DolpByte(Dolp(stokes)), c.dolp);
        EXPECT_EQ(IntensityByte(stokes), c.intensity);
    }
}

// Stokes values are written S0, S1, S2. The angle table's row is S2 + 255 and its column S1 + 255,
// so S2 = 10 with S1 raised from 0 to 1 is entry (265, 256).
TEST(PolarisationModes, AngleAndDegreeValuesFollowTheTables) {
    // Top-left = bottom-right = 10, top-right = 20: 0.5 x atan2(10, 1).
    EXPECT_FLOAT_EQ(AolpRadians({20, 0, 10}), float(AolpTableEntry(265, 256)));
    EXPECT_NEAR(AolpRadians({20, 0, 10}), 0.7356, 1e-4);
    EXPECT_FLOAT_EQ(AolpRadians({200, -200, 0}), 1.570796f);
    EXPECT_NEAR(AolpRadians({255, 0, -255}), 2.358, 1e-3);
    // The degree uses S1 as it is: hypot(0, 10) / 20 is 0.5, whereas S1 raised to 1 would give
    // 0.5025.
    EXPECT_FLOAT_EQ(Dolp({20, 0, 10}), 0.5f);
    EXPECT_FLOAT_EQ(Dolp({0, 0, 50}), 1.0f);
}

TEST(PolarisationModes, TablesHoldSixDecimalValues) {
    EXPECT_EQ(AolpTableEntry(255, 255), 0.0);
    // The table keeps the true angle for S1 = 0. Raising S1 to 1 happens before the lookup, so
    // AolpRadians does not reach this column.
    EXPECT_EQ(AolpTableEntry(510, 255), 0.785398);   // pi/4
    EXPECT_EQ(AolpTableEntry(255, 0), 1.570796);     // atan2(0, -255) = pi
    EXPECT_EQ(AolpTableEntry(0, 255), -0.785398);
    EXPECT_EQ(HypotTableEntry(258, 259), 5.0);
    EXPECT_EQ(HypotTableEntry(0, 0), 360.624451);    // 255 x sqrt(2) = 360.6244584 is 360.6244507 as a float
    EXPECT_EQ(HypotTableEntry(256, 256), 1.414214);
    for (int i = 0; i < kTableSide; i += 7)
        for (int j = 0; j < kTableSide; j += 5) {
            const double a = AolpTableEntry(i, j), h = HypotTableEntry(i, j);
            EXPECT_EQ(std::round(a * 1e6) / 1e6, a);
            EXPECT_EQ(std::round(h * 1e6) / 1e6, h);
            EXPECT_NEAR(a, 0.5 * std::atan2(i - 255.0, j - 255.0), 6e-7);
            // Rounding to six decimals costs up to 5e-7. The rest covers the single-precision
            // step: near 360 neighbouring floats are about 3e-5 apart.
            EXPECT_NEAR(h, std::hypot(i - 255.0, j - 255.0), 5e-7 + 4e-5);
        }
}

// Compares every mode with the oracle: the angle exactly, the degree within 1
// only where the oracle's value lies within 1e-4 of a half.
void ExpectOracle(FrameBuilder& builder, const FrameView& frame) {
    const Rendered aolp = Render(DisplayMode::Aolp, frame);
    const Rendered dolp = Render(DisplayMode::Dolp, frame);
    const Rendered intensity = Render(DisplayMode::Intensity, frame);
    const Rendered pseudo = Render(DisplayMode::AolpPseudo, frame);
    const auto& palette = PseudoColorPalette();
    size_t mismatches = 0, halves = 0;
    for (uint32_t r = 0; r < frame.CellRows() && mismatches < 10; ++r)
        for (uint32_t c = 0; c < frame.CellColumns() && mismatches < 10; ++c) {
            // Samples come from the builder, not from the encoded bytes, so for deep and packed
            // formats the comparison also covers their unpacking.
            const int topLeft = builder.Sample(2 * c, 2 * r), topRight = builder.Sample(2 * c + 1, 2 * r),
                      bottomLeft = builder.Sample(2 * c, 2 * r + 1), bottomRight = builder.Sample(2 * c + 1, 2 * r + 1);
            const Oracle o(topLeft, topRight, bottomLeft, bottomRight);
            // The frame path gives the per-cell steps' bytes to the bit.
            const Stokes stokes = CellStokes({bottomRight, topRight, topLeft, bottomLeft});
            const size_t at = r * aolp.stride + c;
            const double scaled = o.DolpScaled();
            // True when the fraction is next to one half. A scaled degree of 127.49996 may become
            // 127 or 128, depending on the last bits of the single-precision steps.
            const bool nearHalf = std::abs(scaled - std::floor(scaled) - 0.5) < 1e-4;
            halves += nearHalf;
            const int dolpError = std::abs(dolp.pixels[at] - o.Dolp());
            const uint8_t* bgr = &pseudo.pixels[r * pseudo.stride + 3 * c];
            const Bgr& expected = palette[size_t(o.Aolp())];
            // The tolerance applies to the oracle alone: the degree must still equal the per-cell
            // result exactly. The colour is looked up with the oracle's angle, so it does not
            // depend on the angle picture being right.
            const bool ok = aolp.pixels[at] == AolpByte(AolpRadians(stokes)) &&
                            dolp.pixels[at] == DolpByte(Dolp(stokes)) && aolp.pixels[at] == o.Aolp() && (dolpError == 0 || (nearHalf && dolpError == 1)) &&
                            intensity.pixels[at] == o.Intensity() && bgr[0] == expected.blue &&
                            bgr[1] == expected.green && bgr[2] == expected.red;
            if (!ok) {
                ++mismatches;
                ADD_FAILURE() << "cell " << r << "," << c << ": aolp " << int(aolp.pixels[at]) << " vs " << o.Aolp()
                              << ", dolp " << int(dolp.pixels[at]) << " vs " << scaled << ", intensity "
                              << int(intensity.pixels[at]) << " vs " << o.Intensity();
            }
        }
    ::testing::Test::RecordProperty("dolp_near_half", int(halves));
}

TEST(PolarisationModes, EveryModeMatchesADoublePrecisionOracleOverARandomFrame) {
    FrameBuilder builder(SampleFormat::Mono8, 2448, 2048);
    builder.Randomise(2024);
    ExpectOracle(builder, builder.Encode());
}

TEST(PolarisationModes, EveryPairOfDifferencesMatchesTheOracle) {
    // Cell (r, c) carries S2 = r - 255 and S1 = c - 255 at the smallest sum.
    FrameBuilder builder(SampleFormat::Mono8, 2 * kTableSide, 2 * kTableSide);
    for (int r = 0; r < kTableSide; ++r)
        for (int c = 0; c < kTableSide; ++c) {
            const int s1 = c - 255, s2 = r - 255;
            // Since a sample cannot be negative, a negative difference goes into the opposite
            // sample: S1 = -3 gives top-left 3 and bottom-right 0. S0 is then |S1|, so the degree
            // is clamped to 1 in every cell but the one with both differences zero. This frame
            // therefore tests the angle in full and the degree only at its limits; the random
            // frame covers the values between.
            builder.SetCell(r, c, uint8_t(std::max(-s1, 0)), uint8_t(std::max(s2, 0)), uint8_t(std::max(-s2, 0)),
                            uint8_t(std::max(s1, 0)));
        }
    ExpectOracle(builder, builder.Encode());
}

TEST(PolarisationModes, DeepFormatsAreReducedToTheirUpperEightBits) {
    // Stray bits above and below each sample must not reach the tables.
    for (SampleFormat format : {SampleFormat::Mono10, SampleFormat::Mono12, SampleFormat::Mono10Packed,
                                SampleFormat::Mono12Packed}) {
        SCOPED_TRACE(int(format));
        FrameBuilder builder(format, 64, 48, 99);
        builder.Randomise(5);
        // Set after the random fill so that cell (0, 0) holds full-scale samples, with the largest
        // S0, 510.
        builder.SetCell(0, 0, 255, 255, 255, 255);
        ExpectOracle(builder, builder.Encode());
    }
}

TEST(PolarisationModes, FullScaleDeepSamplesAreWhite) {
    const uint8_t mono10[] = {0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03};  // 1023
    const uint8_t mono12[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // 4095 with stray high bits
    for (const auto& [data, format] : {std::pair{mono10, SampleFormat::Mono10}, std::pair{mono12, SampleFormat::Mono12}}) {
        uint8_t out = 0;
        // 1023 >> 2 and 4095 >> 4 are both 255. The sum of two such samples, 510, needs more than
        // eight bits; cut to a byte it would give 127 instead of 255.
        ASSERT_TRUE(RenderMode(DisplayMode::Intensity, {data, 8, 2, 2, format}, {&out, 1, 1, 1}));
        EXPECT_EQ(out, 255);
    }
    // Mono12Packed: only the upper byte of each pixel counts.
    const uint8_t packed[] = {0x12, 0xFF, 0x56, 0x9A, 0xFF, 0x20};
    uint8_t out = 0;
    ASSERT_TRUE(RenderMode(DisplayMode::Intensity, {packed, 6, 2, 2, SampleFormat::Mono12Packed}, {&out, 1, 1, 1}));
    // Each row is three bytes for two pixels. Top-left is the first byte, 18, and bottom-right the
    // last, 32, giving 25; the 0xFF middle bytes hold low bits and must not count.
    EXPECT_EQ(out, (0x12 + 0x20) >> 1);
}

TEST(PolarisationModes, RowsPastTheCellGrid) {
    // 10 x 4 sensor: 5 x 2 cells in rows padded to 8 pixels.
    FrameBuilder builder(SampleFormat::Mono8, 10, 4);
    builder.Randomise(3);
    const FrameView frame = builder.Encode();
    const Rendered grey = Render(DisplayMode::Aolp, frame, 0xEE);
    const Rendered colour = Render(DisplayMode::AolpPseudo, frame, 0xEE);
    for (uint32_t r = 0; r < 2; ++r) {
        for (size_t x = 5; x < grey.stride; ++x) EXPECT_EQ(grey.pixels[r * grey.stride + x], 0xEE) << "grey untouched";
        // The colour path fills the padding pixels with palette entry 0, bytes 15 to 23 of each
        // row, where the grey path above leaves its padding alone.
        for (size_t x = 15; x < colour.stride; ++x) EXPECT_EQ(colour.pixels[r * colour.stride + x], 0) << "palette 0";
    }
}

TEST(PolarisationModes, OddSensorSizesReadOnlyTheirFrame) {
    // Exact-size heap frames: a read past the end shows under AddressSanitizer.
    for (SampleFormat format : {SampleFormat::Mono8, SampleFormat::Mono10, SampleFormat::Mono12Packed}) {
        // 3 x 2 cells: the seventh column and the fifth row belong to no cell.
        FrameBuilder builder(format, 7, 5);
        builder.Randomise(11);
        const FrameView built = builder.Encode();
        std::vector<uint8_t> exact(built.data, built.data + built.size);
        const FrameView frame{exact.data(), exact.size(), 7, 5, format};
        ExpectOracle(builder, frame);
    }
}

TEST(PolarisationModes, RefusesWhatItCannotRenderWithoutWriting) {
    FrameBuilder builder(SampleFormat::Mono12, 8, 4);
    FrameView frame = builder.Encode();
    std::vector<uint8_t> out(4 * 2 * 3, 0xAB);
    const ImageView grey{out.data(), 4, 4, 2};
    // The good arguments must succeed first; otherwise the refusals below could have some other
    // cause than the one argument each changes.
    EXPECT_TRUE(RenderMode(DisplayMode::Dolp, frame, grey));
    std::fill(out.begin(), out.end(), 0xAB);
    struct Refusal {
        const char* what;
        DisplayMode mode;
        FrameView frame;
        ImageView out;
    };
    FrameView shortFrame = frame;
    shortFrame.size -= 1;
    const Refusal refusals[] = {
        {"plain mode", DisplayMode::Plain, frame, grey},
        {"degree mode", DisplayMode::Degree, frame, grey},
        {"mode 6", DisplayMode(6), frame, grey},
        {"short frame", DisplayMode::Aolp, shortFrame, grey},
        {"no frame data", DisplayMode::Aolp, {nullptr, frame.size, 8, 4, SampleFormat::Mono12}, grey},
        {"narrow image", DisplayMode::Aolp, frame, {out.data(), 4, 3, 2}},
        {"short image", DisplayMode::Aolp, frame, {out.data(), 4, 4, 1}},
        {"stride under the width", DisplayMode::Intensity, frame, {out.data(), 3, 4, 2}},
        {"stride under three bytes a pixel", DisplayMode::AolpPseudo, frame, {out.data(), 8, 4, 2}},
        {"no image", DisplayMode::Aolp, frame, {nullptr, 4, 4, 2}},
    };
    for (const auto& r : refusals) {
        EXPECT_FALSE(RenderMode(r.mode, r.frame, r.out)) << r.what;
        for (uint8_t b : out) ASSERT_EQ(b, 0xAB) << r.what;
    }
}

TEST(PseudoColorPalette, RunsFromBlackThroughBlueGreenRedToPaleMagenta) {
    const auto& p = PseudoColorPalette();
    struct Entry {
        int index, blue, green, red;
    };
    // At index 57 blue 230.5 and green 24.5 become 231 and 25, which add up to 256: each channel
    // is rounded from its own value, not taken as 255 less the other rounded one.
    const Entry entries[] = {
        // Halves round up: 127.5; 230.5 and 24.5; 34.5 and 220.5; 220.5 and 34.5.
        {0, 0, 0, 0},        {26, 128, 0, 0},    {57, 231, 25, 0},
        {97, 35, 221, 0},    {148, 0, 35, 221},  {52, 255, 0, 0},
        {103, 5, 250, 0},    {104, 0, 250, 5},   // 255 - 51 x 4.9 = 5.1; 4.9
        {155, 0, 0, 255},    {156, 5, 0, 255},   // 255 - 52 x 4.9 = 0.2
        {207, 255, 0, 255},  {208, 255, 5, 255},
        {255, 255, 235, 255},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(p[size_t(e.index)].blue, e.blue) << e.index;
        EXPECT_EQ(p[size_t(e.index)].green, e.green) << e.index;
        EXPECT_EQ(p[size_t(e.index)].red, e.red) << e.index;
    }
}

TEST(PseudoColorPalette, EveryEntryIsTheNearestIntegerToItsFormula) {
    const auto& p = PseudoColorPalette();
    for (int i = 0; i < 256; ++i) {
        // These starting values hold for the last two ranges, where red stays at 255. Index 130
        // falls in the third: red is 27 x 4.9 = 132.3 and green 122.7.
        double blue = 255, green = 0, red = 255;
        if (i <= 52) blue = i * 255.0 / 52, red = 0;
        else if (i <= 103) green = (i - 52) * 4.9, blue = 255 - green, red = 0;
        else if (i <= 155) red = (i - 103) * 4.9, green = 255 - red, blue = 0;
        else if (i <= 207) blue = (i - 155) * 4.9;
        else green = (i - 207) * 4.9;
        // Within a half; exact halves are the entries named above.
        EXPECT_LE(std::abs(p[size_t(i)].blue - blue), 0.5 + 1e-9) << i;
        EXPECT_LE(std::abs(p[size_t(i)].green - green), 0.5 + 1e-9) << i;
        EXPECT_LE(std::abs(p[size_t(i)].red - red), 0.5 + 1e-9) << i;
    }
}

}  // namespace
}  // namespace ombrix::polar
