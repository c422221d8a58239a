/*
 * Converts between values and the whole-number positions of a spin box or slider, counted in
 * increments from the minimum. MakeValueRange sets up the range; the step functions then clamp
 * each new position into it, and SpinStep and SliderStep return the resulting value.
 */
#include "viewer_panes/value_range.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace ombrix::panes {
namespace {

// 64-bit arithmetic and a clamp into 32 bits: extreme ranges never overflow.
int32_t Narrow(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Division drops the remainder: with minimum 10 and increment 5, value 23 gives position 2, which
// ValueAt turns into 20.
int32_t PositionOf(int64_t value, const ValueRange& r) { return Narrow((value - r.minimum) / r.increment); }

int32_t ClampPosition(int64_t position, const ValueRange& r) {
    // The max keeps the upper bound from falling below the lower one, which std::clamp requires.
    return Narrow(std::clamp<int64_t>(position, r.rangeMinimum, std::max(r.rangeMinimum, r.rangeMaximum)));
}

int32_t ValueAt(const ValueRange& r) { return Narrow(int64_t(r.position) * r.increment + r.minimum); }

}  // namespace

std::optional<ValueRange> MakeValueRange(int32_t value, int32_t minimum, int32_t maximum, int32_t increment) {
    if (increment == 0) return std::nullopt;
    ValueRange r;
    r.minimum = minimum;
    r.maximum = maximum;
    r.increment = increment;
    r.position = PositionOf(value, r);
    r.rangeMinimum = 0;
    r.rangeMaximum = PositionOf(maximum, r);
    return r;
}

int32_t SpinStep(ValueRange& range, int32_t delta) {
    range.position = ClampPosition(int64_t(range.position) + delta, range);
    return ValueAt(range);
}

int32_t SliderStep(ValueRange& range, int32_t sliderPosition) {
    range.position = ClampPosition(sliderPosition, range);
    return ValueAt(range);
}

void TypedStep(ValueRange& range, const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    int64_t number = 0;
    // Stopping at 2^40 leaves room for one more digit in 64 bits. Text without digits counts as 0.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && number < (int64_t(1) << 40))
        number = number * 10 + (text[at++] - '0');
    range.position = ClampPosition(PositionOf(negative ? -number : number, range), range);
}

}  // namespace ombrix::panes
