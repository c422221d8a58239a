// The polarisation display modes: per cell the Stokes sums, the angle (AoLP)
// and degree (DoLP) of linear polarisation and the intensity, each rendered
// as one byte per cell, and the angle through a pseudo-colour palette.
//
// The single-precision arithmetic is part of the result: this library is
// built with -ffp-contract=off, so that no compiler fuses a multiply and an
// add and every build gives the same bytes.
#pragma once

#include "polar_viewer/polar_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ombrix::polar {

// Samples of one cell, each reduced to 8 bits.
struct CellSamples {
    int i0 = 0;    // bottom-right
    int i45 = 0;   // top-right
    int i90 = 0;   // top-left
    int i135 = 0;  // bottom-left
};

struct Stokes {
    float s0 = 0;  // I0 + I90, 0 to 510
    float s1 = 0;  // I0 - I90, -255 to 255
    float s2 = 0;  // I45 - I135, -255 to 255
};

Stokes CellStokes(const CellSamples& cell);

// Radians in [0, pi]: half the angle of (S1, S2) from the angle table, with
// a zero S1 taken as 1 and a negative result moved up by 3.141592.
float AolpRadians(const Stokes& stokes);
// The hypot table's entry over S0 (a zero S0 taken as 1), at most 1.
float Dolp(const Stokes& stokes);
// trunc(S0 x 0.5), which is S0 >> 1.
uint8_t IntensityByte(const Stokes& stokes);
// trunc(a x 255 / 3.141592 + 0.5) in single precision.
uint8_t AolpByte(float radians);
// trunc(d x 255 + 0.5) in single precision.
uint8_t DolpByte(float degree);

// The two 511 x 511 look-up tables, [i][j] with index 255 standing for 0:
// the angle table holds 0.5 x atan2(i - 255, j - 255), the hypot table
// sqrt((i - 255)^2 + (j - 255)^2). Each entry is the value taken at single
// precision and rounded to six decimal places, halves away from zero.
constexpr int kTableSide = 511;
double AolpTableEntry(int i, int j);
double HypotTableEntry(int i, int j);

// Pseudo-colour palette entry: bytes in the order a 24-bit bitmap stores them.
struct Bgr {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
};
// Black through blue, green, red and magenta to (255, 235, 255), each
// component the nearest integer to the palette formula's value (steps of
// 4.9). A value exactly halfway rounds up: entry 26's blue (127.5) is 128,
// entry 57's green (24.5) 25 and blue (230.5) 231, entry 97's blue (34.5) 35.
const std::array<Bgr, 256>& PseudoColorPalette();

// A destination bitmap: rows of `stride` bytes; the first `width` pixels of
// each of `height` rows are the image.
struct ImageView {
    uint8_t* data = nullptr;
    size_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Renders a polarisation mode (Aolp, Dolp, Intensity: one grey byte per cell;
// AolpPseudo: three bytes per cell, the rest of each row black) from the
// frame's cells into out, which must be the cell grid's size. Grey rows keep
// the bytes after their image untouched. False, with nothing written, for
// another mode, a frame shorter than its size and format call for, or a
// destination of another size or with rows too short.
bool RenderMode(DisplayMode mode, const FrameView& frame, const ImageView& out);

}  // namespace ombrix::polar
