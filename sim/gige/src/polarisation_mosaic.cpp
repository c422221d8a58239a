/*
 * Draws a test image of regions with known polarisation angle, degree and intensity, as a sensor
 * with a polariser over each pixel would see it. MosaicRegion gives a region's values,
 * MosaicCellSamples turns them into the four samples of a 2 x 2 pixel cell, and
 * FillPolarisationMosaic spreads those cells over the image.
 */
#include "ombrix_sim/polarisation_mosaic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ombrix::sim {

namespace {

constexpr double kRowDegree[kMosaicRegionRows] = {1.0, 0.5, 0.0};
constexpr int kRowIntensity[kMosaicRegionRows] = {200, 160, 0};  // 0: by column
constexpr int kUnpolarisedIntensity[kMosaicRegionColumns] = {60, 120, 180, 240};
constexpr double kPolariserDegrees[4] = {0, 45, 90, 135};

}  // namespace

PolarisationRegion MosaicRegion(int regionRow, int regionColumn) {
    const int intensity = kRowIntensity[regionRow] ? kRowIntensity[regionRow] : kUnpolarisedIntensity[regionColumn];
    return {45.0 * regionColumn, kRowDegree[regionRow], intensity};
}

std::array<uint8_t, 4> MosaicCellSamples(int regionRow, int regionColumn) {
    const PolarisationRegion region = MosaicRegion(regionRow, regionColumn);
    std::array<uint8_t, 4> samples{};
    for (size_t k = 0; k < 4; ++k) {
        // Malus's law for partly polarised light. Region row 1, column 1 has 45 degrees, degree
        // 0.5 and intensity 160, which gives 80, 120, 80 and 40 behind the polarisers at 0, 45, 90
        // and 135 degrees.
        const double twice = 2.0 * (kPolariserDegrees[k] - region.angleDegrees) * M_PI / 180.0;
        samples[k] = uint8_t(std::lround(region.intensity / 2.0 * (1.0 + region.degree * std::cos(twice))));
    }
    return samples;
}

void FillPolarisationMosaic(std::vector<uint8_t>& image, uint32_t width, uint32_t height, uint32_t pixelFormat) {
    // Bits 16 to 23 of the format give the bits per pixel: 16 makes two bytes, and anything below
    // 8 still makes one.
    const size_t pixelBytes = std::max<size_t>(1, (pixelFormat >> 16 & 0xFF) / 8);
    const size_t rowBytes = size_t(width) * pixelBytes;
    const uint32_t cellRows = height / 2, cellColumns = width / 2;
    // Position in the cell: top-left 90, top-right 45, bottom-left 135, bottom-right 0 degrees.
    static constexpr size_t kPolariser[2][2] = {{2, 1}, {3, 0}};
    // The top and bottom pixel rows of every region row; every image row is one of them.
    std::vector<uint8_t> rows(size_t(kMosaicRegionRows) * 2 * rowBytes, 0);
    for (int m = 0; m < kMosaicRegionRows; ++m)
        for (size_t half = 0; half < 2; ++half) {
            uint8_t* row = rows.data() + (size_t(m) * 2 + half) * rowBytes;
            for (uint32_t x = 0; x < 2 * cellColumns; ++x) {
                // At width 640 there are 320 cells in a row; x = 200 is cell 100 and falls in
                // region column 1. The last pixel of an odd width belongs to no cell and stays 0.
                const int k = int(x / 2 * kMosaicRegionColumns / cellColumns);
                const uint8_t sample = MosaicCellSamples(m, k)[kPolariser[half][x % 2]];
                // Two-byte pixels carry the sample in the second, high byte; otherwise every byte
                // of the pixel gets it.
                for (size_t b = 0; b < pixelBytes; ++b)
                    row[x * pixelBytes + b] = pixelBytes == 2 ? (b == 1 ? sample : 0) : sample;
            }
        }
    for (uint32_t y = 0; y < height; ++y) {
        const size_t at = size_t(y) * rowBytes;
        if (at >= image.size()) return;
        // Copies no further than the buffer reaches, so a payload shorter than the image ends
        // within a row.
        const size_t count = std::min(rowBytes, image.size() - at);
        if (y / 2 < cellRows) {
            const size_t m = size_t(y / 2) * kMosaicRegionRows / cellRows;
            std::memcpy(image.data() + at, rows.data() + (m * 2 + y % 2) * rowBytes, count);
        } else {
            std::memset(image.data() + at, 0, count);
        }
    }
}

CameraConfig PolarisationCameraConfig() {
    CameraConfig config;
    config.model = kPolarisationModel;
    config.polarisationMosaic = true;
    return config;
}

}  // namespace ombrix::sim
