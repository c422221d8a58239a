/*
 * Turns doubles and raw bit fields into fixed-width values, testing ranges first because an
 * out-of-range floating-point to integer cast is undefined in C++.
 */
#include "conversions.h"

#include <cmath>
#include <limits>

namespace clp {

int32_t TruncToInt32(double value) {
    // The bounds are exclusive, so -2147483648.9 still truncates to -2147483648; the negated test
    // also catches NaN.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

uint32_t TruncLow32(double value) {
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    // Passing through int64 keeps negative values meaningful: -1.0 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

double Divide(double a, double b) {
    if (b != 0.0) return a / b;
    if (a == 0.0 || std::isnan(a)) return std::numeric_limits<double>::quiet_NaN();
    return (std::signbit(a) != std::signbit(b)) ? -std::numeric_limits<double>::infinity()
                                                : std::numeric_limits<double>::infinity();
}

float ToF32(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

int32_t SignedDecode(uint32_t value, unsigned bits) {
    const uint32_t limit = (1u << (bits - 1)) - 1u;
    if (value <= limit) return static_cast<int32_t>(value);
    // With 12 bits, 0xFFF exceeds the limit of 2047 and gives 4095 - 4096 = -1. Here bits must be
    // below 32, since 1u << 32 is undefined.
    return static_cast<int32_t>(static_cast<int64_t>(value & ((1u << bits) - 1u)) - (int64_t{1} << bits));
}

}  // namespace clp
