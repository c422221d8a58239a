// The simulated cameras' exposure: the picture it makes, the automatic modes,
// and the description nodes read and written through a GenApi node map over
// registers kept the way the cameras keep them.
#include "sim_sensor/exposure.h"

#include "GenApi/GenApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using namespace ombrix::sim::sensor;

// Checks the exposure code at three levels: the level table and brightness of fixed settings,
// AutoStep applied frame by frame until it settles, and the description nodes loaded into a GenApi
// node map. In the last one RegisterPort sits between the node map and a map of register words: a
// node's write passes AcceptsWrite before it is stored, Frame runs NextFrame over the same words,
// and the next node read sees what the frame changed. The words must be filled from PowerUpValues
// before a node is read.
TEST(SensorExposure, TheDefaultKeepsThePictureAndOtherValuesScaleItSaturating) {
    EXPECT_FALSE(LevelsFor(Exposure{}).has_value());
    EXPECT_DOUBLE_EQ(Brightness(Exposure{}), 1.0);

    // Each expected level is the input times time / 10000 us times 10^(gain / 2000), cut off at
    // 255. For 10000 us and 602 hundredths of a decibel the factor is 10^0.301, about 2, so 100
    // becomes 200 and 200 would become 400 and saturates.
    const struct {
        uint32_t timeUs, gainCentiDb;
        uint8_t level100, level200;
    } cases[] = {
        {5000, 0, 50, 100},       // half the light
        {20000, 0, 200, 255},     // twice: saturates
        {10000, 602, 200, 255},   // 6.02 dB is twice the signal
        {kMinExposureUs, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto levels = LevelsFor({c.timeUs, c.gainCentiDb});
        ASSERT_TRUE(levels.has_value()) << c.timeUs;
        EXPECT_EQ((*levels)[100], c.level100) << c.timeUs << " us, " << c.gainCentiDb;
        EXPECT_EQ((*levels)[200], c.level200) << c.timeUs << " us, " << c.gainCentiDb;
        EXPECT_EQ((*levels)[0], 0);
    }
    // ApplyLevels replaces each byte in place with its table entry; at half the light 250 becomes
    // 125.
    uint8_t pixels[] = {10, 100, 250};
    ApplyLevels(*LevelsFor({5000, 0}), pixels, sizeof pixels);
    EXPECT_EQ(pixels[0], 5);
    EXPECT_EQ(pixels[1], 50);
    EXPECT_EQ(pixels[2], 125);
}

TEST(SensorExposure, ContinuousMovesTowardTheScenesBrightnessFrameByFrameAndStaysThere) {
    // Starts at a quarter of the default time, so the time has to climb.
    Exposure e{2500, 0, kAutoContinuous, kAutoOff};
    uint32_t last = e.timeUs;
    int frames = 0;
    // The limit of 500 frames ends the loop when the steps never arrive.
    for (; e.timeUs != kDefaultExposureUs && frames < 500; ++frames) {
        e = AutoStep(e);
        // Growth must be strict: a step that rounds to nothing short of the target would leave the
        // time stuck there.
        EXPECT_GT(e.timeUs, last) << "frame " << frames;
        last = e.timeUs;
    }
    EXPECT_EQ(e.timeUs, kDefaultExposureUs);
    EXPECT_GT(frames, 10) << "a person would not see it move";
    EXPECT_LT(frames, 200);
    // The whole struct is compared, so at the target neither the values nor the modes may change.
    EXPECT_EQ(AutoStep(e), e);
    EXPECT_EQ(e.exposureAuto, kAutoContinuous);

    // With gain the target is shorter; within the range only.
    Exposure withGain{kDefaultExposureUs, 600, kAutoContinuous, kAutoOff};
    // A gain of 6 dB is a factor of 10^0.3, about 1.995, so the time should settle near 10000 /
    // 1.995 = 5012 us. Rounding to whole microseconds shifts the brightness by about 0.0001, well
    // inside the tolerance.
    for (int i = 0; i < 300; ++i) withGain = AutoStep(withGain);
    EXPECT_NEAR(Brightness(withGain), 1.0, 0.001);
    Exposure dark{kMaxExposureUs, 0, kAutoContinuous, kAutoOff};
    // The largest gain asks for the shortest time; only the lower limit of the range is checked
    // here.
    dark.gainCentiDb = kMaxGainCentiDb;
    for (int i = 0; i < 300; ++i) dark = AutoStep(dark);
    EXPECT_GE(dark.timeUs, kMinExposureUs);
}

TEST(SensorExposure, OnceTurnsOffWhereItArrivesAndBothModesTogetherReachTheBrightness) {
    // Starts above the default, so this run also covers the way down.
    Exposure e{40000, 0, kAutoOnce, kAutoOff};
    int frames = 0;
    while (e.exposureAuto == kAutoOnce && frames++ < 500) e = AutoStep(e);
    EXPECT_EQ(e.exposureAuto, kAutoOff);
    EXPECT_EQ(e.timeUs, kDefaultExposureUs);

    // Only the gain may move. At 2500 us the light is a quarter, so the gain has to supply a
    // factor of 4, and the time must come out untouched.
    Exposure gainOnly{2500, 0, kAutoOff, kAutoOnce};
    for (frames = 0; gainOnly.gainAuto == kAutoOnce && frames < 500; ++frames) gainOnly = AutoStep(gainOnly);
    EXPECT_EQ(gainOnly.gainAuto, kAutoOff);
    EXPECT_EQ(gainOnly.gainCentiDb, 1204u);  // 20 log10(4) dB
    EXPECT_EQ(gainOnly.timeUs, 2500u);

    // A tenth of the default light, which time and gain can share in many ways. Only the resulting
    // brightness is checked, not the split.
    Exposure both{1000, 0, kAutoContinuous, kAutoContinuous};
    for (int i = 0; i < 400; ++i) both = AutoStep(both);
    EXPECT_NEAR(Brightness(both), 1.0, 0.01);
}

// A camera's registers behind a GenApi port, in the camera's byte order.
class RegisterPort : public GenApi::IPort {
public:
    explicit RegisterPort(bool bigEndian) : m_bigEndian(bigEndian) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    // Serves whole 32-bit registers only. A failed ASSERT returns early and leaves the buffer
    // unfilled, and at() throws for an address that has no word yet.
    void Read(void* buffer, int64_t address, int64_t length) override {
        ASSERT_EQ(length, 4);
        const uint32_t value = words.at(uint64_t(address));
        auto* out = static_cast<uint8_t*>(buffer);
        // 5000 is 0x1388: big endian gives the bytes 00 00 13 88, little endian 88 13 00 00.
        for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (m_bigEndian ? 24 - 8 * i : 8 * i));
    }
    // Rebuilds the value with the same shifts as Read and stores it only if AcceptsWrite agrees,
    // so a refused value fails the test and leaves the word as it was.
    void Write(const void* buffer, int64_t address, int64_t length) override {
        ASSERT_EQ(length, 4);
        const auto* in = static_cast<const uint8_t*>(buffer);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t(in[i]) << (m_bigEndian ? 24 - 8 * i : 8 * i);
        ASSERT_TRUE(AcceptsWrite(registers, uint64_t(address), value)) << address << ": " << value;
        words[uint64_t(address)] = value;
    }
    // Plays one camera frame directly on the words. These accesses skip Read and Write, so neither
    // the byte order nor AcceptsWrite applies to them.
    Exposure Frame() {
        return NextFrame(
            registers, [&](uint64_t a) { return words.at(a); }, [&](uint64_t a, uint32_t v) { words[a] = v; });
    }

    // Must be set before the first write or frame, since both use it to tell the registers apart.
    Registers registers;
    std::map<uint64_t, uint32_t> words;

private:
    bool m_bigEndian;
};

// Wraps the generated nodes in the smallest document that loads: a root category and a port, whose
// name has to match the one given to _Connect.
std::string Description(const Registers& at) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="T" VendorName="T" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000001" VersionGuid="00000000-0000-0000-0000-000000000002"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>ExposureTime</pFeature><pFeature>Gain</pFeature></Category>
)" + DescriptionNodes(at) +
           R"(  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
}

TEST(SensorExposure, DescriptionNodesReachTheRegistersInEitherByteOrder) {
    for (bool bigEndian : {true, false}) {
        RegisterPort port(bigEndian);
        port.registers = {0xA030, 0xA034, 0xA038, 0xA03C, 0xA040, bigEndian};
        // Read looks words up with at(), so every register needs its power-up value before the
        // nodes are used.
        for (const auto& [address, value] : PowerUpValues(port.registers)) port.words[address] = value;
        GenApi::CNodeMapRef map("Device");
        map._LoadXMLFromString(Description(port.registers).c_str());
        // The description is loaded first, because connecting needs the port node it declares.
        map._Connect(&port, "Device");

        GenApi::CFloatPtr time = map._GetNode("ExposureTime"), gain = map._GetNode("Gain");
        GenApi::CEnumerationPtr exposureAuto = map._GetNode("ExposureAuto"), gainAuto = map._GetNode("GainAuto");
        ASSERT_TRUE(time.IsValid() && gain.IsValid() && exposureAuto.IsValid() && gainAuto.IsValid());
        for (GenApi::INode* node : {time->GetNode(), gain->GetNode()}) {
            GenICam::gcstring type, attribute;
            ASSERT_TRUE(node->GetProperty("NodeType", type, attribute));
            EXPECT_EQ(std::string(type), "Float") << node->GetName();  // what the viewers' grids show as a value
        }
        EXPECT_DOUBLE_EQ(time->GetValue(), 10000.0);
        EXPECT_DOUBLE_EQ(gain->GetValue(), 0.0);
        EXPECT_EQ(std::string(exposureAuto->ToString()), "Off");

        time->SetValue(5000.0);
        gain->SetValue(3.5);
        EXPECT_EQ(port.words[0xA030], 5000u) << bigEndian;
        EXPECT_EQ(port.words[0xA038], 350u) << bigEndian;
        EXPECT_DOUBLE_EQ(gain->GetValue(), 3.5);
        EXPECT_THROW(time->SetValue(2e6), GenICam::OutOfRangeException);
        EXPECT_THROW(gain->SetValue(30.0), GenICam::OutOfRangeException);

        // Continuous: the camera moves the value, and every read sees where it is.
        exposureAuto->FromString("Continuous");
        EXPECT_EQ(port.words[0xA034], uint32_t(kAutoContinuous));
        // At 5000 us and 3.5 dB the brightness is 0.5 * 1.496, about 0.75, so the next frame has
        // to move the time.
        const double before = time->GetValue();
        port.Frame();
        EXPECT_NE(time->GetValue(), before);
        gainAuto->FromString("Once");
        // The exposure mode is still continuous here, so both values move while the gain looks for
        // its end.
        for (int i = 0; i < 500 && port.words[0xA03C] != kAutoOff; ++i) port.Frame();
        EXPECT_EQ(std::string(gainAuto->ToString()), "Off");

        for (const char* command : {"ExposureUpdateFeature", "GainUpdateFeature"}) {
            GenApi::CCommandPtr update = map._GetNode(command);
            ASSERT_TRUE(update.IsValid()) << command;
            update->Execute();
        }
    }
}

}  // namespace
