// Walks a frame's cell grid row by row, with a reader per sample format that
// reduces each sample to 8 bits. Shared by the display modes and the degree
// split so that both see the same samples.
#pragma once

#include "polar_viewer/polar_frame.h"

#include <cstddef>
#include <cstdint>

namespace ombrix::polar::detail {

// Left and Right give the two samples of cell column c in one source row.
struct Mono8Reader {
    static uint8_t Left(const uint8_t* row, uint32_t c) { return row[2 * size_t(c)]; }
    static uint8_t Right(const uint8_t* row, uint32_t c) { return row[2 * size_t(c) + 1]; }
};

// Unpacked 10- and 12-bit samples are 16-bit little-endian words; the low
// 8 bits after the shift are kept, so that stray high bits never make a
// sample larger than 255.
template <int Shift>
struct WordReader {
    static uint8_t Word(const uint8_t* p) { return uint8_t((uint32_t(p[0]) | uint32_t(p[1]) << 8) >> Shift); }
    static uint8_t Left(const uint8_t* row, uint32_t c) { return Word(row + 4 * size_t(c)); }
    static uint8_t Right(const uint8_t* row, uint32_t c) { return Word(row + 4 * size_t(c) + 2); }
};

// Three bytes carry two pixels: byte 0 the left pixel's upper 8 bits, byte 2
// the right one's; the low bits in byte 1 are not used.
struct PackedReader {
    static uint8_t Left(const uint8_t* row, uint32_t c) { return row[3 * size_t(c)]; }
    static uint8_t Right(const uint8_t* row, uint32_t c) { return row[3 * size_t(c) + 2]; }
};

// Calls visit(reader, r, top, bottom) for every cell row r, top and bottom
// being the cell's two source rows. False, visiting nothing, when the frame
// is short.
template <class Visit>
bool VisitCellRows(const FrameView& frame, Visit&& visit) {
    if (!HoldsWholeFrame(frame)) return false;
    const size_t stride = RowBytes(frame.format, frame.width);
    auto run = [&](auto reader) {
        for (uint32_t r = 0; r < frame.CellRows(); ++r) {
            const uint8_t* top = frame.data + 2 * size_t(r) * stride;
            visit(reader, r, top, top + stride);
        }
    };
    switch (frame.format) {
        case SampleFormat::Mono8: run(Mono8Reader{}); break;
        case SampleFormat::Mono10: run(WordReader<2>{}); break;
        case SampleFormat::Mono12: run(WordReader<4>{}); break;
        case SampleFormat::Mono10Packed:
        case SampleFormat::Mono12Packed: run(PackedReader{}); break;
    }
    return true;
}

}  // namespace ombrix::polar::detail
