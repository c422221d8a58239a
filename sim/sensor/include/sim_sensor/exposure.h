// What exposure time and gain do to a simulated camera's picture, and how its
// automatic modes move the two. The GigE Vision, USB3 Vision and USB 2.0
// simulators share it: each keeps the values in registers of its own, which
// its description names ExposureTime, ExposureAuto, Gain and GainAuto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::sim::sensor {

// Register values of ExposureAuto and GainAuto.
enum AutoMode : uint32_t { kAutoOff = 0, kAutoOnce = 1, kAutoContinuous = 2 };

// Exposure time in microseconds. At the default, with no gain, the picture is
// the one the simulators always sent: tests check its bytes.
inline constexpr uint32_t kDefaultExposureUs = 10000;
inline constexpr uint32_t kMinExposureUs = 10;
inline constexpr uint32_t kMaxExposureUs = 1000000;
// Gain in hundredths of a decibel.
inline constexpr uint32_t kMaxGainCentiDb = 2400;

struct Exposure {
    uint32_t timeUs = kDefaultExposureUs;
    uint32_t gainCentiDb = 0;
    uint32_t exposureAuto = kAutoOff;
    uint32_t gainAuto = kAutoOff;
    bool operator==(const Exposure&) const = default;
};

// How much the scene's light is scaled: 1 at the default exposure and 0 dB.
double Brightness(const Exposure& exposure);

// One frame of the automatic modes: each moves its value an eighth of the
// (logarithmic) way to where the picture has the scene's own brightness,
// that of the default exposure without gain, within its range. "Once" turns
// back to Off when there.
Exposure AutoStep(Exposure exposure);

// Grey levels through the brightness, saturating at 255; none while the
// picture stays as it is.
using Levels = std::array<uint8_t, 256>;
std::optional<Levels> LevelsFor(const Exposure& exposure);
void ApplyLevels(const Levels& levels, uint8_t* data, size_t size);

// Where a camera keeps the values, and the byte order of its registers.
struct Registers {
    uint64_t exposureTime;
    uint64_t exposureAuto;
    uint64_t gain;
    uint64_t gainAuto;
    uint64_t autoUpdate;  // written by ExposureUpdateFeature and GainUpdateFeature
    bool bigEndian;
};

bool IsExposureRegister(const Registers& at, uint64_t address);
// Whether the camera takes the value into the register; addresses other than these are not its concern.
bool AcceptsWrite(const Registers& at, uint64_t address, uint32_t value);
// The registers as the camera powers up.
std::vector<std::pair<uint64_t, uint32_t>> PowerUpValues(const Registers& at);

// A new frame: reads the registers, takes the automatic step, writes back
// what it changed and returns the exposure the frame is taken with.
using ReadRegister = std::function<uint32_t(uint64_t address)>;
using WriteRegister = std::function<void(uint64_t address, uint32_t value)>;
Exposure NextFrame(const Registers& at, const ReadRegister& read, const WriteRegister& write);

// The description's nodes of the features over these registers (the
// categories that list them are the description's own): ExposureTime and
// Gain as Float, ExposureAuto and GainAuto as Enumeration, and the commands
// ExposureUpdateFeature and GainUpdateFeature, which a viewer runs before
// it reads what the automatic modes did.
std::string DescriptionNodes(const Registers& at);

}  // namespace ombrix::sim::sensor
