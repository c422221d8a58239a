// Builds frames of every polarisation format from 8-bit samples, with the
// bits the reduction drops set at random, so that a test sees whether they
// are dropped.
#pragma once

#include "polar_viewer/polar_frame.h"

#include <cstdint>
#include <random>
#include <vector>

namespace ombrix::polar::testing {

class FrameBuilder {
public:
    FrameBuilder(SampleFormat format, uint32_t width, uint32_t height, uint32_t seed = 7)
        : m_format(format), m_width(width), m_height(height), m_samples(size_t(width) * height),
          m_bytes(FrameBytes(format, width, height)), m_noise(seed) {}

    uint8_t& Sample(uint32_t x, uint32_t y) { return m_samples[size_t(y) * m_width + x]; }
    uint8_t Sample(uint32_t x, uint32_t y) const { return m_samples[size_t(y) * m_width + x]; }
    void Randomise(uint32_t seed) {
        std::mt19937 random(seed);
        for (auto& s : m_samples) s = uint8_t(random());
    }
    // Sets the four samples of cell (r, c).
    void SetCell(uint32_t r, uint32_t c, uint8_t topLeft, uint8_t topRight, uint8_t bottomLeft, uint8_t bottomRight) {
        Sample(2 * c, 2 * r) = topLeft;
        Sample(2 * c + 1, 2 * r) = topRight;
        Sample(2 * c, 2 * r + 1) = bottomLeft;
        Sample(2 * c + 1, 2 * r + 1) = bottomRight;
    }

    // Encodes the samples; the returned view points into this builder.
    FrameView Encode() {
        const size_t stride = RowBytes(m_format, m_width);
        for (uint32_t y = 0; y < m_height; ++y) {
            uint8_t* row = m_bytes.data() + y * stride;
            for (uint32_t x = 0; x < m_width; ++x) Put(row, x, Sample(x, y));
        }
        return {m_bytes.data(), m_bytes.size(), m_width, m_height, m_format};
    }

private:
    void Put(uint8_t* row, uint32_t x, uint8_t s) {
        const uint16_t noise = uint16_t(m_noise());
        auto word = [&](int shift) {
            // Stray bits above the sample's width and the low bits under its upper 8.
            const uint16_t w = uint16_t(noise << (shift + 8) | s << shift | (noise & ((1 << shift) - 1)));
            row[2 * x] = uint8_t(w);
            row[2 * x + 1] = uint8_t(w >> 8);
        };
        switch (m_format) {
            case SampleFormat::Mono8: row[x] = s; break;
            case SampleFormat::Mono10: word(2); break;
            case SampleFormat::Mono12: word(4); break;
            case SampleFormat::Mono10Packed:
            case SampleFormat::Mono12Packed:
                if (x / 2 * 3 + 2 >= RowBytes(m_format, m_width)) break;  // an odd last column has no group
                row[x / 2 * 3 + (x % 2) * 2] = s;
                row[x / 2 * 3 + 1] = uint8_t(noise);
                break;
        }
    }

    SampleFormat m_format;
    uint32_t m_width, m_height;
    std::vector<uint8_t> m_samples;
    std::vector<uint8_t> m_bytes;
    std::mt19937 m_noise;
};

}  // namespace ombrix::polar::testing
