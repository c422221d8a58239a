// Built with -ffp-contract=off: the single-precision steps below are the
// result, and a fused multiply-add would change some bytes.
#include "polar_viewer/polar_modes.h"

#include "cell_rows.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace ombrix::polar {

namespace {

constexpr float kPi = 3.141592f;
constexpr int kZero = 255;  // table index of a zero difference

// Exact: a float has 24 significant bits and 1e6 needs 20, so the product
// fits a double and std::round sees the true decimal value.
double RoundSixDecimals(float value) { return std::round(double(value) * 1e6) / 1e6; }

// Table index of a Stokes difference, kept inside the table.
int TableIndex(float difference) {
    if (!(difference > -255.0f)) return 0;
    if (difference >= 255.0f) return 2 * kZero;
    return int(difference) + kZero;
}

uint8_t ClampedByte(float value) {
    if (!(value >= 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return uint8_t(value);
}

float AngleFromTable(double entry) {
    float a = float(entry);
    if (a < 0.0f) a = a + kPi;
    return a;
}

float DegreeFromHypot(float hypot, float s0) {
    if (s0 == 0.0f) s0 = 1.0f;
    float d = hypot / s0;
    return d > 1.0f ? 1.0f : d;
}

// The per-frame path looks up what depends on the two differences alone:
// the angle byte by (S2, S1), with a zero S1 already read as 1, and the
// hypot table's entry as a float by (S1, S2).
struct FrameTables {
    std::vector<uint8_t> aolpByte;  // [(S2 + 255) x 511 + S1 + 255]
    std::vector<float> hypot;       // [(S1 + 255) x 511 + S2 + 255]

    FrameTables() : aolpByte(size_t(kTableSide) * kTableSide), hypot(size_t(kTableSide) * kTableSide) {
        for (int i = 0; i < kTableSide; ++i)
            for (int j = 0; j < kTableSide; ++j) {
                const size_t k = size_t(i) * kTableSide + size_t(j);
                aolpByte[k] = AolpByte(AolpRadians({0.0f, float(j - kZero), float(i - kZero)}));
                hypot[k] = float(HypotTableEntry(i, j));
            }
    }
};

const FrameTables& Tables() {
    static const FrameTables tables;
    return tables;
}

size_t TableOffset(int row, int column) { return size_t(row + kZero) * kTableSide + size_t(column + kZero); }

// Calls cell(dst, c, samples) for every cell of the frame, dst being the
// start of the cell's destination row.
template <class Cell>
bool ForEachCell(const FrameView& frame, const ImageView& out, Cell&& cell) {
    return detail::VisitCellRows(frame, [&](auto reader, uint32_t r, const uint8_t* top, const uint8_t* bottom) {
        using Reader = decltype(reader);
        uint8_t* dst = out.data + size_t(r) * out.stride;
        for (uint32_t c = 0; c < out.width; ++c)
            cell(dst, c, Reader::Right(bottom, c), Reader::Right(top, c), Reader::Left(top, c), Reader::Left(bottom, c));
    });
}

}  // namespace

Stokes CellStokes(const CellSamples& cell) {
    return {float(cell.i0 + cell.i90), float(cell.i0 - cell.i90), float(cell.i45 - cell.i135)};
}

float AolpRadians(const Stokes& stokes) {
    const float s1 = stokes.s1 == 0.0f ? 1.0f : stokes.s1;
    return AngleFromTable(AolpTableEntry(TableIndex(stokes.s2), TableIndex(s1)));
}

float Dolp(const Stokes& stokes) {
    return DegreeFromHypot(float(HypotTableEntry(TableIndex(stokes.s1), TableIndex(stokes.s2))), stokes.s0);
}

uint8_t IntensityByte(const Stokes& stokes) { return ClampedByte(stokes.s0 * 0.5f); }

uint8_t AolpByte(float radians) {
    float v = radians * 255.0f;
    v = v / kPi;
    v = v + 0.5f;
    return ClampedByte(v);
}

uint8_t DolpByte(float degree) {
    float v = degree * 255.0f;
    v = v + 0.5f;
    return ClampedByte(v);
}

double AolpTableEntry(int i, int j) {
    return RoundSixDecimals(float(0.5 * std::atan2(double(i - kZero), double(j - kZero))));
}

double HypotTableEntry(int i, int j) {
    const double y = i - kZero, x = j - kZero;
    return RoundSixDecimals(float(std::sqrt(y * y + x * x)));
}

// Each component is linear in i within a segment: (base + slope x (i - origin)) / denominator,
// 4.9 being 49/10. Whole numbers keep every value exact, so one that lies
// halfway between two integers is seen as such (in double precision
// 255 - 45 x 4.9 falls just under 34.5) and rounds up.
struct PaletteSegment {
    int last, origin;
    long denominator;
    std::array<std::pair<long, long>, 3> blueGreenRed;  // base, slope
};

constexpr PaletteSegment kPaletteSegments[] = {
    {52, 0, 52, {{{0, 255}, {0, 0}, {0, 0}}}},
    {103, 52, 10, {{{2550, -49}, {0, 49}, {0, 0}}}},
    {155, 103, 10, {{{0, 0}, {2550, -49}, {0, 49}}}},
    {207, 155, 10, {{{0, 49}, {0, 0}, {2550, 0}}}},
    {255, 207, 10, {{{2550, 0}, {0, 49}, {2550, 0}}}},
};

const std::array<Bgr, 256>& PseudoColorPalette() {
    static const std::array<Bgr, 256> palette = [] {
        std::array<Bgr, 256> p{};
        const PaletteSegment* segment = kPaletteSegments;
        for (int i = 0; i < 256; ++i) {
            if (i > segment->last) ++segment;
            uint8_t bgr[3];
            for (size_t k = 0; k < 3; ++k) {
                const auto [base, slope] = segment->blueGreenRed[k];
                const long numerator = base + slope * (i - segment->origin);
                bgr[k] = uint8_t((2 * numerator + segment->denominator) / (2 * segment->denominator));
            }
            p[size_t(i)] = {bgr[0], bgr[1], bgr[2]};
        }
        return p;
    }();
    return palette;
}

bool RenderMode(DisplayMode mode, const FrameView& frame, const ImageView& out) {
    const size_t pixelBytes = mode == DisplayMode::AolpPseudo ? 3 : 1;
    const bool known = mode == DisplayMode::Aolp || mode == DisplayMode::Dolp || mode == DisplayMode::Intensity ||
                       mode == DisplayMode::AolpPseudo;
    if (!known || out.width != frame.CellColumns() || out.height != frame.CellRows() ||
        out.stride < pixelBytes * out.width || (out.data == nullptr && out.height > 0) || !HoldsWholeFrame(frame))
        return false;
    const FrameTables& tables = Tables();
    const uint8_t* aolp = tables.aolpByte.data();
    const float* hypot = tables.hypot.data();
    switch (mode) {
        case DisplayMode::Aolp:
            return ForEachCell(frame, out, [aolp](uint8_t* dst, uint32_t c, int i0, int i45, int i90, int i135) {
                dst[c] = aolp[TableOffset(i45 - i135, i0 - i90)];
            });
        case DisplayMode::Dolp:
            return ForEachCell(frame, out, [hypot](uint8_t* dst, uint32_t c, int i0, int i45, int i90, int i135) {
                dst[c] = DolpByte(DegreeFromHypot(hypot[TableOffset(i0 - i90, i45 - i135)], float(i0 + i90)));
            });
        case DisplayMode::Intensity:
            return ForEachCell(frame, out, [](uint8_t* dst, uint32_t c, int i0, int, int i90, int) {
                dst[c] = uint8_t((i0 + i90) >> 1);
            });
        case DisplayMode::AolpPseudo: {
            const Bgr* palette = PseudoColorPalette().data();
            const bool done = ForEachCell(frame, out, [aolp, palette](uint8_t* dst, uint32_t c, int i0, int i45, int i90,
                                                                      int i135) {
                const Bgr& p = palette[aolp[TableOffset(i45 - i135, i0 - i90)]];
                dst[3 * size_t(c)] = p.blue;
                dst[3 * size_t(c) + 1] = p.green;
                dst[3 * size_t(c) + 2] = p.red;
            });
            // Columns past the cell grid show palette entry 0, black.
            for (uint32_t r = 0; r < out.height; ++r)
                std::memset(out.data + size_t(r) * out.stride + 3 * size_t(out.width), 0, out.stride - 3 * size_t(out.width));
            return done;
        }
        default:
            return false;
    }
}

}  // namespace ombrix::polar
