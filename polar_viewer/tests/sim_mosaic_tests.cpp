// The simulated polarisation camera's mosaic, read the way Lumora reads it:
// every region shows the levels its header documents.
#include "ombrix_sim/polarisation_mosaic.h"
#include "polar_viewer/degree_images.h"
#include "polar_viewer/polar_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ombrix::polar {
namespace {

using sim::kMosaicRegionColumns;
using sim::kMosaicRegionRows;

// By region row, then column: the documented grey levels.
constexpr int kAolp[kMosaicRegionRows][kMosaicRegionColumns] = {{0, 64, 128, 191}, {0, 63, 128, 192}, {0, 0, 0, 0}};
constexpr int kDolp[kMosaicRegionRows][kMosaicRegionColumns] = {{255, 255, 255, 255}, {128, 128, 128, 128}, {0, 0, 0, 0}};
constexpr int kIntensity[kMosaicRegionRows][kMosaicRegionColumns] = {
    {100, 100, 100, 100}, {80, 80, 80, 80}, {30, 60, 90, 120}};

TEST(SimulatedPolarisationCamera, IsAPolarisationCameraByItsDeviceId) {
    const sim::CameraConfig config = sim::PolarisationCameraConfig();
    EXPECT_TRUE(config.polarisationMosaic);
    EXPECT_TRUE(IsPolarisationCamera(config.model + "_" + config.serial));
}

TEST(SimulatedPolarisationCamera, EveryRegionShowsItsDocumentedLevels) {
    constexpr uint32_t kWidth = 2448, kHeight = 2048;
    std::vector<uint8_t> image(size_t(kWidth) * kHeight);
    sim::FillPolarisationMosaic(image, kWidth, kHeight, sim::kPixelMono8);
    const FrameView frame{image.data(), image.size(), kWidth, kHeight, SampleFormat::Mono8};
    const uint32_t cells = kWidth / 2, rows = kHeight / 2;
    std::vector<uint8_t> aolp(size_t(cells) * rows), dolp(aolp.size()), intensity(aolp.size());
    ASSERT_TRUE(RenderMode(DisplayMode::Aolp, frame, {aolp.data(), cells, cells, rows}));
    ASSERT_TRUE(RenderMode(DisplayMode::Dolp, frame, {dolp.data(), cells, cells, rows}));
    ASSERT_TRUE(RenderMode(DisplayMode::Intensity, frame, {intensity.data(), cells, cells, rows}));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cells; ++c) {
            const size_t m = r * kMosaicRegionRows / rows, k = c * kMosaicRegionColumns / cells, at = size_t(r) * cells + c;
            ASSERT_EQ(aolp[at], kAolp[m][k]) << "cell " << r << "," << c;
            ASSERT_EQ(dolp[at], kDolp[m][k]) << "cell " << r << "," << c;
            ASSERT_EQ(intensity[at], kIntensity[m][k]) << "cell " << r << "," << c;
        }
    // Aop_Pseudo: the documented colours of the angle bytes.
    const std::pair<int, Bgr> colours[] = {{0, {0, 0, 0}},         {63, {201, 54, 0}},  {64, {196, 59, 0}},
                                           {128, {0, 133, 123}},   {191, {176, 0, 255}}, {192, {181, 0, 255}}};
    for (const auto& [angle, colour] : colours) {
        const Bgr& e = PseudoColorPalette()[size_t(angle)];
        EXPECT_EQ(e.blue, colour.blue) << angle;
        EXPECT_EQ(e.green, colour.green) << angle;
        EXPECT_EQ(e.red, colour.red) << angle;
    }
    // Each region's light: the angle and degree it was made with.
    for (int m = 0; m < kMosaicRegionRows; ++m)
        for (int k = 0; k < kMosaicRegionColumns; ++k) {
            const auto s = sim::MosaicCellSamples(m, k);
            const Stokes stokes = CellStokes({s[0], s[1], s[2], s[3]});
            EXPECT_EQ(stokes.s0, sim::MosaicRegion(m, k).intensity);
            EXPECT_NEAR(Dolp(stokes), sim::MosaicRegion(m, k).degree, 1e-6);
        }
}

TEST(SimulatedPolarisationCamera, DegreeImagesShowEachPolarisersSamples) {
    std::vector<uint8_t> image(64 * 48);
    sim::FillPolarisationMosaic(image, 64, 48, sim::kPixelMono8);
    DegreeImages images(64, 48);
    ASSERT_TRUE(SplitDegrees({image.data(), image.size(), 64, 48, SampleFormat::Mono8}, images));
    // Top-left region: 0-degree light, fully polarised, S0 = 200.
    EXPECT_EQ(images.Image(PolariserAngle::Deg0)[0], 200);
    EXPECT_EQ(images.Image(PolariserAngle::Deg45)[0], 100);
    EXPECT_EQ(images.Image(PolariserAngle::Deg90)[0], 0);
    EXPECT_EQ(images.Image(PolariserAngle::Deg135)[0], 100);
}

TEST(SimulatedPolarisationCamera, OtherFormatsAndOddSizes) {
    // Mono16: the sample is the upper byte of a little-endian word.
    std::vector<uint8_t> words(4 * 4 * 2);
    sim::FillPolarisationMosaic(words, 4, 4, sim::kPixelMono16);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], 0);       // top-left, 90 degrees, of 0-degree light
    EXPECT_EQ(words[4 * 2 + 3], 200);  // bottom-right, 0 degrees
    // An odd last column is outside every cell; a short buffer is not overrun.
    std::vector<uint8_t> odd(5 * 2);
    sim::FillPolarisationMosaic(odd, 5, 2, sim::kPixelMono8);
    EXPECT_EQ(odd[4], 0);
    EXPECT_EQ(odd[9], 0);
    std::vector<uint8_t> shortImage(7, 0xEE);
    sim::FillPolarisationMosaic(shortImage, 64, 48, sim::kPixelMono8);
    EXPECT_EQ(shortImage.size(), 7u);
}

}  // namespace
}  // namespace ombrix::polar
