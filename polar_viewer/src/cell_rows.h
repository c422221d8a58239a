// Reads a frame's cell grid one row at a time into four sample planes, each
// sample reduced to 8 bits by a reader per format. Shared by the display
// modes and the degree split so that both see the same samples; planes keep
// the per-cell loops plain and contiguous.
#pragma once

#include "polar_viewer/polar_frame.h"

#include <cstddef>
#include <cstdint>

namespace ombrix::polar::detail {

// The samples of one cell row, by polariser angle.
struct CellPlanes {
    uint8_t* i0;    // bottom-right
    uint8_t* i45;   // top-right
    uint8_t* i90;   // top-left
    uint8_t* i135;  // bottom-left
};

// Left and Right give the two samples of cell column c in one source row.
struct Mono8Reader {
    static uint8_t Left(const uint8_t* row, size_t c) { return row[2 * c]; }
    static uint8_t Right(const uint8_t* row, size_t c) { return row[2 * c + 1]; }
};

// Unpacked 10- and 12-bit samples are 16-bit little-endian words; the low
// 8 bits after the shift are kept, so that stray high bits never make a
// sample larger than 255.
template <int Shift>
struct WordReader {
    static uint8_t Word(const uint8_t* p) { return uint8_t((uint32_t(p[0]) | uint32_t(p[1]) << 8) >> Shift); }
    static uint8_t Left(const uint8_t* row, size_t c) { return Word(row + 4 * c); }
    static uint8_t Right(const uint8_t* row, size_t c) { return Word(row + 4 * c + 2); }
};

// Three bytes carry two pixels: byte 0 the left pixel's upper 8 bits, byte 2
// the right one's; the low bits in byte 1 are not used.
struct PackedReader {
    static uint8_t Left(const uint8_t* row, size_t c) { return row[3 * c]; }
    static uint8_t Right(const uint8_t* row, size_t c) { return row[3 * c + 2]; }
};

template <class Reader>
void SplitRow(const uint8_t* row, size_t cells, uint8_t* left, uint8_t* right) {
    for (size_t c = 0; c < cells; ++c) {
        left[c] = Reader::Left(row, c);
        right[c] = Reader::Right(row, c);
    }
}

// Fills the planes with cell row r. The caller has checked the frame with
// HoldsWholeFrame.
inline void ReadCellRow(const FrameView& frame, uint32_t r, const CellPlanes& planes) {
    const size_t stride = RowBytes(frame.format, frame.width);
    const uint8_t* top = frame.data + 2 * size_t(r) * stride;
    const uint8_t* bottom = top + stride;
    const size_t cells = frame.CellColumns();
    auto split = [&](auto reader) {
        using Reader = decltype(reader);
        SplitRow<Reader>(top, cells, planes.i90, planes.i45);
        SplitRow<Reader>(bottom, cells, planes.i135, planes.i0);
    };
    switch (frame.format) {
        case SampleFormat::Mono8: split(Mono8Reader{}); break;
        case SampleFormat::Mono10: split(WordReader<2>{}); break;
        case SampleFormat::Mono12: split(WordReader<4>{}); break;
        case SampleFormat::Mono10Packed:
        case SampleFormat::Mono12Packed: split(PackedReader{}); break;
    }
}

}  // namespace ombrix::polar::detail
