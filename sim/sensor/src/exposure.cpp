/*
 * Turns exposure time and gain into one brightness factor and moves both values frame by frame
 * when their automatic modes are on. NextFrame reads the registers, lets AutoStep work on that
 * copy and writes back the differences; LevelsFor then makes a lookup table from the resulting
 * exposure, and ApplyLevels runs picture bytes through it. Nothing is kept here between frames:
 * the registers behind the callbacks hold all the state.
 */
#include "sim_sensor/exposure.h"

#include <algorithm>
#include <cmath>

namespace ombrix::sim::sensor {

namespace {

// Share of the remaining way the automatic modes go per frame: a person
// watching sees the value move for a second or two.
constexpr double kAutoStep = 0.125;

// 2000 is 20 dB per factor of ten, in hundredths: 600 gives about 2.
double GainFactor(uint32_t centiDb) { return std::pow(10.0, centiDb / 2000.0); }

// One step of a value toward its target; a step that rounds to nothing lands on the target.
uint32_t StepToward(uint32_t value, double target, bool logarithmic) {
    // The logarithmic form divides by value, which must not be 0. From 20000 toward 10000 it gives
    // 18340; the linear form takes 0 toward 600 to 75.
    const double moved = logarithmic ? value * std::pow(target / value, kAutoStep) : value + (target - value) * kAutoStep;
    const auto next = static_cast<uint32_t>(std::lround(moved));
    // Without the jump, rounding would stall short of the target: 4 toward 0 gives 3.5, which
    // rounds back to 4, so it goes straight to 0.
    return next == value ? static_cast<uint32_t>(std::lround(target)) : next;
}

}  // namespace

double Brightness(const Exposure& exposure) {
    return double(std::max(exposure.timeUs, kMinExposureUs)) / kDefaultExposureUs * GainFactor(exposure.gainCentiDb);
}

Exposure AutoStep(Exposure exposure) {
    const Exposure before = exposure;
    if (before.exposureAuto != kAutoOff) {
        // The time that cancels the current gain: at 600 it is about 5012 us.
        const double target = std::clamp(kDefaultExposureUs / GainFactor(before.gainCentiDb), double(kMinExposureUs),
                                         double(kMaxExposureUs));
        exposure.timeUs = StepToward(std::max(before.timeUs, kMinExposureUs), target, true);
        if (before.exposureAuto == kAutoOnce && exposure.timeUs == std::lround(target)) exposure.exposureAuto = kAutoOff;
    }
    if (before.gainAuto != kAutoOff) {
        // Uses the time from before this step, so with both modes on each value heads for the full
        // correction by itself. At 5000 us about 602 is wanted; above the default time the result
        // is negative and clamps to 0.
        const double wanted = 2000.0 * std::log10(double(kDefaultExposureUs) / std::max(before.timeUs, kMinExposureUs));
        const double target = std::clamp(wanted, 0.0, double(kMaxGainCentiDb));
        exposure.gainCentiDb = StepToward(before.gainCentiDb, target, false);
        if (before.gainAuto == kAutoOnce && exposure.gainCentiDb == std::lround(target)) exposure.gainAuto = kAutoOff;
    }
    return exposure;
}

std::optional<Levels> LevelsFor(const Exposure& exposure) {
    // Only the exact defaults skip the table; other pairs that cancel out still get one.
    if (exposure.timeUs == kDefaultExposureUs && exposure.gainCentiDb == 0) return std::nullopt;
    const double factor = Brightness(exposure);
    Levels levels;
    for (size_t v = 0; v < levels.size(); ++v) levels[v] = uint8_t(std::min(255L, std::lround(double(v) * factor)));
    return levels;
}

void ApplyLevels(const Levels& levels, uint8_t* data, size_t size) {
    // Works in place, so a second call on the same buffer scales it again.
    for (size_t i = 0; i < size; ++i) data[i] = levels[data[i]];
}

bool IsExposureRegister(const Registers& at, uint64_t address) {
    return address == at.exposureTime || address == at.exposureAuto || address == at.gain || address == at.gainAuto ||
           address == at.autoUpdate;
}

bool AcceptsWrite(const Registers& at, uint64_t address, uint32_t value) {
    if (address == at.exposureTime) return value >= kMinExposureUs && value <= kMaxExposureUs;
    if (address == at.gain) return value <= kMaxGainCentiDb;
    if (address == at.exposureAuto || address == at.gainAuto) return value <= kAutoContinuous;
    return true;
}

std::vector<std::pair<uint64_t, uint32_t>> PowerUpValues(const Registers& at) {
    const Exposure start;
    return {{at.exposureTime, start.timeUs},
            {at.exposureAuto, start.exposureAuto},
            {at.gain, start.gainCentiDb},
            {at.gainAuto, start.gainAuto},
            {at.autoUpdate, 0}};
}

Exposure NextFrame(const Registers& at, const ReadRegister& read, const WriteRegister& write) {
    // The order is that of Exposure's fields, gain before exposureAuto, not that of Registers.
    const Exposure now{read(at.exposureTime), read(at.gain), read(at.exposureAuto),
                       read(at.gainAuto)};
    const Exposure next = AutoStep(now);
    if (next.timeUs != now.timeUs) write(at.exposureTime, next.timeUs);
    if (next.gainCentiDb != now.gainCentiDb) write(at.gain, next.gainCentiDb);
    if (next.exposureAuto != now.exposureAuto) write(at.exposureAuto, next.exposureAuto);
    if (next.gainAuto != now.gainAuto) write(at.gainAuto, next.gainAuto);
    return next;
}

}  // namespace ombrix::sim::sensor
