// The range of a numeric grid item and the steps of its spin control and
// slider, counted in increments from the minimum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrix::panes {

struct ValueRange {
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t increment = 1;
    int32_t position = 0;       // (value - minimum) / increment
    int32_t rangeMinimum = 0;
    int32_t rangeMaximum = 0;   // (maximum - minimum) / increment
};

// Nothing for an increment of 0: the item stays a plain edit.
std::optional<ValueRange> MakeValueRange(int32_t value, int32_t minimum, int32_t maximum, int32_t increment);

// A spin step of delta positions; returns the item's new value.
int32_t SpinStep(ValueRange& range, int32_t delta);
// The slider's thumb at a position; returns the item's new value.
int32_t SliderStep(ValueRange& range, int32_t sliderPosition);
// Typed text (its leading decimal digits) moves the position only.
void TypedStep(ValueRange& range, const std::string& text);

}  // namespace ombrix::panes
