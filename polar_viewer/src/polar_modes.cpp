// Built with -ffp-contract=off: the single-precision steps below are the
// result, and a fused multiply-add would change some bytes.
#include "polar_viewer/polar_modes.h"

#include "cell_rows.h"

#include <algorithm>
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

// The degree from the hypot table's entry and the cell sum.
float DegreeFromHypot(float hypot, float s0) {
    s0 = s0 == 0.0f ? 1.0f : s0;
    const float d = hypot / s0;
    return d > 1.0f ? 1.0f : d;
}

// The byte of a degree in [0, 1]; shared by the per-cell step and the row loop.
uint8_t ByteOfDegree(float degree) {
    float v = degree * 255.0f;
    v = v + 0.5f;
    return uint8_t(int(v));
}

// The per-frame path looks up what depends on the differences alone: the
// angle byte by (S2, S1), a zero S1 already read as 1, in rows of 512; and
// the hypot table's entry as a float by (|S1|, |S2|), which is all it
// depends on.
struct FrameTables {
    static constexpr int kAngleRow = 512;
    std::vector<uint8_t> aolpByte;  // [(S2 + 255) x 512 + S1 + 255]
    std::vector<float> hypot;       // [|S1| x 256 + |S2|]

    FrameTables() : aolpByte(size_t(kTableSide) * kAngleRow), hypot(256 * 256) {
        for (int i = 0; i < kTableSide; ++i)
            for (int j = 0; j < kTableSide; ++j)
                aolpByte[size_t(i) * kAngleRow + size_t(j)] =
                    AolpByte(AolpRadians({0.0f, float(j - kZero), float(i - kZero)}));
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) hypot[size_t(i) * 256 + size_t(j)] = float(HypotTableEntry(i + kZero, j + kZero));
    }
};

const FrameTables& Tables() {
    static const FrameTables tables;
    return tables;
}

// Row scratch of the calling thread, kept between frames.
struct RowScratch {
    std::vector<uint8_t> samples;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> index;
    std::vector<float> hypot;

    detail::CellPlanes Planes(size_t cells) {
        if (samples.size() < 4 * cells) {
            samples.resize(4 * cells);
            bytes.resize(cells);
            index.resize(cells);
            hypot.resize(cells);
        }
        uint8_t* p = samples.data();
        return {p, p + cells, p + 2 * cells, p + 3 * cells};
    }
};

// The table offsets are computed for a whole row first, so that this loop
// vectorises and the lookups that follow are a bare load each.
void AolpRow(const detail::CellPlanes& p, size_t cells, uint32_t* __restrict index, uint8_t* __restrict out) {
    const uint8_t *__restrict i0 = p.i0, *__restrict i45 = p.i45, *__restrict i90 = p.i90, *__restrict i135 = p.i135;
    for (size_t c = 0; c < cells; ++c)
        index[c] = uint32_t(i45[c] - i135[c] + kZero) * FrameTables::kAngleRow + uint32_t(i0[c] - i90[c] + kZero);
    const uint8_t* table = Tables().aolpByte.data();
    for (size_t c = 0; c < cells; ++c) out[c] = table[index[c]];
}

void DolpRow(const detail::CellPlanes& p, size_t cells, uint32_t* __restrict index, float* __restrict hypot,
             uint8_t* __restrict out) {
    const uint8_t *__restrict i0 = p.i0, *__restrict i45 = p.i45, *__restrict i90 = p.i90, *__restrict i135 = p.i135;
    for (size_t c = 0; c < cells; ++c) index[c] = uint32_t(std::abs(i0[c] - i90[c]) * 256 + std::abs(i45[c] - i135[c]));
    const float* table = Tables().hypot.data();
    for (size_t c = 0; c < cells; ++c) hypot[c] = table[index[c]];
    // The sums are whole numbers, so "1 when zero" is a maximum with 1.
    for (size_t c = 0; c < cells; ++c) {
        const float d = hypot[c] / std::max(float(i0[c] + i90[c]), 1.0f);
        out[c] = ByteOfDegree(std::min(d, 1.0f));
    }
}

void IntensityRow(const detail::CellPlanes& p, size_t cells, uint8_t* out) {
    for (size_t c = 0; c < cells; ++c) out[c] = uint8_t((p.i0[c] + p.i90[c]) >> 1);
}

// Palette entries padded to four bytes, so that a pixel is one store.
using PaddedBgr = std::array<uint8_t, 4>;

const PaddedBgr* PaddedPalette() {
    static const std::array<PaddedBgr, 256> padded = [] {
        std::array<PaddedBgr, 256> q{};
        for (size_t i = 0; i < 256; ++i) {
            const Bgr& e = PseudoColorPalette()[i];
            q[i] = {e.blue, e.green, e.red, 0};
        }
        return q;
    }();
    return padded.data();
}

void PseudoColorRow(const detail::CellPlanes& p, size_t cells, uint32_t* index, uint8_t* angle, uint8_t* out) {
    if (cells == 0) return;
    AolpRow(p, cells, index, angle);
    const PaddedBgr* palette = PaddedPalette();
    // Each store's fourth byte is overwritten by the next pixel; the last pixel takes three.
    for (size_t c = 0; c + 1 < cells; ++c) std::memcpy(out + 3 * c, palette[angle[c]].data(), 4);
    std::memcpy(out + 3 * (cells - 1), palette[angle[cells - 1]].data(), 3);
}

// Every row of a mode, with the row loops inlined, in a form for AVX2 and a
// baseline one: the lookups gain from the wider index and divide loops.
// ThreadSanitizer would instrument the clones' resolver, which the loader
// runs before the sanitizer's runtime is up, so that build keeps one form.
#if defined(__SANITIZE_THREAD__)
#define OMBRIX_AVX2_CLONES
#else
#define OMBRIX_AVX2_CLONES target_clones("avx2", "default"),
#endif
__attribute__((OMBRIX_AVX2_CLONES flatten)) void RenderRows(DisplayMode mode, const FrameView& frame,
                                                                            const ImageView& out) {
    thread_local RowScratch scratch;
    const size_t cells = out.width;
    const detail::CellPlanes planes = scratch.Planes(cells);
    for (uint32_t r = 0; r < out.height; ++r) {
        uint8_t* row = out.data + size_t(r) * out.stride;
        detail::ReadCellRow(frame, r, planes);
        switch (mode) {
            case DisplayMode::Aolp: AolpRow(planes, cells, scratch.index.data(), row); break;
            case DisplayMode::Dolp: DolpRow(planes, cells, scratch.index.data(), scratch.hypot.data(), row); break;
            case DisplayMode::Intensity: IntensityRow(planes, cells, row); break;
            default:
                PseudoColorRow(planes, cells, scratch.index.data(), scratch.bytes.data(), row);
                // Columns past the cell grid show palette entry 0, black.
                std::memset(row + 3 * cells, 0, out.stride - 3 * cells);
                break;
        }
    }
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
    if (!(degree >= 0.0f)) return 0;
    return degree >= 1.0f ? 255 : ByteOfDegree(degree);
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
    RenderRows(mode, frame, out);
    return true;
}

}  // namespace ombrix::polar
