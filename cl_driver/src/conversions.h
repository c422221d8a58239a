// Number conversions between host floats and camera counts, defined for every
// input: NaN, infinities and out-of-range values give the values the cameras
// expect (the lowest 32-bit integer for a truncation that does not fit).
#pragma once

#include <cstdint>
#include <cstring>

namespace clp {

// Truncation toward zero; NaN and values outside the signed 32-bit range give 0x80000000.
int32_t TruncToInt32(double value);
// The low 32 bits of the truncation toward zero; NaN and values outside the
// signed 64-bit range give 0.
uint32_t TruncLow32(double value);
// a / b in double precision with IEEE results for a zero divisor.
double Divide(double a, double b);
// double to f32; magnitudes beyond the float range become infinities.
float ToF32(double value);

// Signed decode of an n-bit camera field.
int32_t SignedDecode(uint32_t value, unsigned bits);
inline uint32_t MaskBits(uint32_t value, unsigned bits) { return bits >= 32 ? value : value & ((1u << bits) - 1u); }

inline uint32_t U32From(const char* buffer) {
    uint32_t value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}
inline void U32To(char* buffer, uint32_t value) { std::memcpy(buffer, &value, sizeof value); }
inline float F32From(const char* buffer) {
    float value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}
inline void F32To(char* buffer, float value) { std::memcpy(buffer, &value, sizeof value); }

}  // namespace clp
