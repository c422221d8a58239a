// The image of the simulated polarisation camera: a mosaic of regions, each
// with a known angle and degree of linear polarisation, seen through the
// sensor's polariser cells (every 2 x 2 block: top-left 90 degrees,
// top-right 45, bottom-left 135, bottom-right 0).
//
// The cell grid (Width / 2 x Height / 2 cells) is cut into 4 columns and 3
// rows of regions; cell (r, c) lies in region row r x 3 / (Height / 2) and
// region column c x 4 / (Width / 2). Column k's light is polarised at
// 0, 45, 90 or 135 degrees. A polariser at theta passes
// S0 / 2 x (1 + p x cos(2 (theta - angle))) of light of intensity S0 and
// degree p:
//
// | region row | degree p | S0 (cell sum)        | 0-deg. column samples I0, I45, I90, I135 |
// |---|---|---|---|
// | 0 | 1   | 200                  | 200, 100, 0, 100 |
// | 1 | 0.5 | 160                  | 120, 80, 40, 80 |
// | 2 | 0   | 60, 120, 180, 240 by column | S0 / 2 each |
//
// What Lumora shows for each region (grey byte, by column 0, 45, 90, 135
// degrees; the angle's 45 and 135 degrees are a little off because a zero
// S1 counts as 1):
//
// | region row | Aop             | Dolp | Intensity        |
// |---|---|---|---|
// | 0 | 0, 64, 128, 191 | 255  | 100              |
// | 1 | 0, 63, 128, 192 | 128  | 80               |
// | 2 | 0, 0, 0, 0      | 0    | 30, 60, 90, 120  |
//
// Aop_Pseudo shows the angle bytes through the palette, as (blue, green,
// red): 0 black, 63 (201, 54, 0), 64 (196, 59, 0), 128 (0, 133, 123),
// 191 (176, 0, 255), 192 (181, 0, 255).
//
// Pixels past the cell grid (an odd last row or column) are 0.
#pragma once

#include "ombrix_sim/gev_camera.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ombrix::sim {

inline constexpr int kMosaicRegionRows = 3;
inline constexpr int kMosaicRegionColumns = 4;

struct PolarisationRegion {
    double angleDegrees;  // angle of linear polarisation
    double degree;        // degree of linear polarisation, 0 to 1
    int intensity;        // S0: the 0- and 90-degree samples' sum
};

PolarisationRegion MosaicRegion(int regionRow, int regionColumn);

// The 8-bit samples of one cell of a region: I0, I45, I90, I135.
std::array<uint8_t, 4> MosaicCellSamples(int regionRow, int regionColumn);

// Fills image (its size as the camera sends it) with the mosaic in the
// given GigE Vision pixel format: 8-bit formats get the samples, 16-bit
// formats the samples as the upper byte of little-endian words, wider
// pixels the sample in every byte.
void FillPolarisationMosaic(std::vector<uint8_t>& image, uint32_t width, uint32_t height, uint32_t pixelFormat);

// The simulated camera as a polarisation model: kPolarisationModel streaming the mosaic.
CameraConfig PolarisationCameraConfig();

}  // namespace ombrix::sim
