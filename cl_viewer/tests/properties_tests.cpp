// The property pane's logic over a memory port: grid build, write-back,
// refresh, polling on a fake clock, export and import.
#include "feature_properties.h"
#include "test_camera.h"

#include "viewer_panes/file_param.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace ombrix::clviewer::test {
namespace {

using ombrix::panes::GridItem;
using ombrix::panes::GridKind;

// Exercises the property pane without a window, a camera or real time. A GenApi node map made from
// an XML text reads and writes a memory port, while timers, prompts and clock are fakes. A test
// sets registers, loads the description or edits a grid item, moves the clock and calls the timer
// handler itself, then compares registers, grid and collected error lines. Registers that decide
// how the grid is built, such as an automatic mode, must be set before Load.
struct FakeTimers : PollTimers {
    void Start(int id, uint32_t period) override { running[id] = period; }
    void Stop(int id) override { running.erase(id); }
    // Timer id to its period. Nothing fires from here: a test calls OnTimer, and an entry just
    // shows that the pane wants polling.
    std::map<int, uint32_t> running;
};

// Gives the same path for opening and saving; unset, it stands for no file chosen.
struct FakePrompts : Prompts {
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::optional<std::string> AskOpenFile(const std::string&, const std::string&) override { return path; }
    std::optional<std::string> AskSaveFile(const std::string&, const std::string&) override { return path; }
    std::vector<std::string> messages;
    std::optional<std::string> path;
};

class PropertiesTest : public ::testing::Test {
protected:
    void Load(const std::string& description = TestDescription()) {
        map = std::make_unique<GenApi::CNodeMapRef>("Device");
        map->_LoadXMLFromString(description);
        map->_Connect(&port, "Device");
        // Builds the grid and starts polling for the automatic modes found active. The pane gets a
        // bare pointer, so the map stays in the fixture.
        pane.SetNodeMap(map.get());
    }
    void SetUp() override {
        port.Set(kWidth, 640);
        port.Set(kHex, 0xABCD);
        port.SetFloat(kExposure, 1234.56789f);
        port.Set(kGate, 1);
        // Set before Load, so that errors met while the grid is built are collected too.
        pane.reportError = [this](const std::string& line) { errors.push_back(line); };
        pane.SetDeviceModel("RZ-107_SN_X2318ABCDEFG");
        Load();
    }
    // The n-th item of that display name, depth first.
    GridItem* Item(const std::string& name, int nth = 0) {
        // A std::function, because the walk calls itself. An item is recorded before its children,
        // and display names may repeat, hence the index.
        std::vector<GridItem*> found;
        std::function<void(const std::vector<std::unique_ptr<GridItem>>&)> walk = [&](const auto& items) {
            for (const auto& item : items) {
                if (item->name == name) found.push_back(item.get());
                walk(item->children);
            }
        };
        walk(pane.Grid().Items());
        return nth < int(found.size()) ? found[size_t(nth)] : nullptr;
    }
    void Edit(const std::string& name, const std::string& text, int nth = 0) {
        GridItem* item = Item(name, nth);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_NE(item, nullptr) << name;
        pane.Grid().SetValueText(*item, text);
    }
    std::string TempPath(const std::string& name) {
        return (std::filesystem::temp_directory_path() / ("clv_" + std::to_string(getpid()) + "_" + name)).string();
    }

    MemoryPort port;
    std::unique_ptr<GenApi::CNodeMapRef> map;
    FakeTimers timers;
    FakePrompts prompts;
    // 4096 short of the wrap. A step of 60000 passes zero and lands on 55904, so elapsed time must
    // be an unsigned difference; the 3250 of the Once test stay below the wrap.
    uint32_t now = 0xFFFFF000;  // the tick count wraps during the tests
    // Declared after the map, timers, prompts and clock value it works with, so it is destroyed
    // before them. The lambda reads the clock value at each call, so a test moves time by changing
    // it.
    FeatureProperties pane{timers, prompts, [this] { return now; }};
    std::vector<std::string> errors;
};

TEST_F(PropertiesTest, GridShowsEveryKindAsItsItem) {
    // The test acts as the pane's owner here: a change in the grid reaches the pane's write-back
    // through this hook.
    pane.Grid().propertyChanged = [this](GridItem& item) { pane.OnPropertyChanged(&item); };
    ASSERT_NE(Item("Image Control"), nullptr);
    EXPECT_EQ(Item("Image Control")->kind, GridKind::Group);
    EXPECT_EQ(pane.FeatureOf(Item("Image Control")), "ImageControl");
    GridItem* width = Item("Width");
    ASSERT_TRUE(width->range);
    EXPECT_EQ(*width->intValue, 640);
    EXPECT_EQ(width->range->maximum, 4096);
    // Padded to eight digits, the full width of the 32-bit register.
    EXPECT_EQ(Item("HexValue")->valueText, "0000ABCD");
    // The register holds a 32-bit float, so 1234.56789 comes back as the nearest value it can
    // store, shown with six decimals.
    EXPECT_EQ(Item("Exposure Time")->valueText, "1234.567871");
    EXPECT_EQ(Item("Reset")->valueText, "Execute");
    EXPECT_EQ(Item("ModeA")->options, (std::vector<std::string>{"Fast", "Slow"}));
    // Expert features are shown at Guru, not at Beginner.
    EXPECT_NE(Item("Secret"), nullptr);
    // Lowering the visibility takes the items out of the grid, the category as well as the
    // feature, and does not just disable them.
    pane.OnVisibilityChanged(GenApi::Beginner);
    EXPECT_EQ(Item("Secret"), nullptr);
    EXPECT_EQ(Item("ExpertControl"), nullptr);
    EXPECT_NE(Item("Width"), nullptr);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(PropertiesTest, ADescriptionWithoutRootGivesOneErrorLine) {
    std::string xml = TestDescription();
    // The 11 characters are the whole Name="Root" attribute, so the map ends up without a node of
    // that name.
    xml.replace(xml.find("Name=\"Root\""), 11, "Name=\"Top\"");
    Load(xml);
    // SetUp had already filled the grid, so this also shows that the previous description's rows
    // are gone.
    EXPECT_TRUE(pane.Grid().Items().empty());
    EXPECT_EQ(errors, (std::vector<std::string>{"ERROR : 'NULL pointer dereferenced'"}));
}

TEST_F(PropertiesTest, EditsReachTheFeatureShown) {
    pane.Grid().propertyChanged = [this](GridItem& item) { pane.OnPropertyChanged(&item); };
    Edit("Width", "320");
    // No event loop runs in these tests: the register is written before Edit returns.
    EXPECT_EQ(port.Get(kWidth), 320u);
    // Values with the top bit set are written as they read.
    Edit("HexValue", "DEADBEEF");
    // DEADBEEF is 3735928559, above the largest signed 32-bit number; a conversion through that
    // type would fail or turn negative.
    EXPECT_EQ(port.Get(kHex), 0xDEADBEEFu);
    EXPECT_EQ(Item("HexValue")->valueText, "DEADBEEF");
    // Two enumerations with the same entry names each write their own entry.
    Edit("ModeA", "Slow");
    Edit("ModeB", "Fast");
    // Both registers hold 1 although the texts differ: Slow is 1 in ModeA and Fast is 1 in ModeB.
    // An entry looked up by name alone could give the other enumeration's number.
    EXPECT_EQ(port.Get(kModeA), 1u);
    EXPECT_EQ(port.Get(kModeB), 1u);
    // Two features with the same display name: the second item writes the second feature.
    Edit("Level", "7", 1);
    EXPECT_EQ(port.Get(kLevelTwo), 7u);
    EXPECT_EQ(port.Get(kLevelOne), 0u);
    Edit("DeviceUserID", "left camera");
    EXPECT_EQ(Item("DeviceUserID")->valueText, "left camera");
    pane.Grid().ClickButton(*Item("Reset"));
    // Reset and the exposure update command share this register; Reset leaves 2 and the update
    // leaves 1, which tells them apart.
    EXPECT_EQ(port.Get(kUpdate), 2u);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(PropertiesTest, BadEditsAreRefusedWithAnErrorLine) {
    pane.Grid().propertyChanged = [this](GridItem& item) { pane.OnPropertyChanged(&item); };
    // Counting writes also catches one that would put the same value back.
    const int writes = port.writes;
    Edit("Exposure Time", "fast");
    EXPECT_EQ(port.writes, writes) << "a text that is no number was written";
    EXPECT_EQ(errors, (std::vector<std::string>{"ERROR : ''fast' is not a number'"}));
    EXPECT_EQ(Item("Exposure Time")->valueText, "1234.567871");
    Edit("HexValue", "XYZ");
    EXPECT_EQ(port.Get(kHex), 0xABCDu);
    EXPECT_EQ(errors.size(), 2u);
    // A parser that stops at the first unreadable character would accept this as 12.
    Edit("Exposure Time", "12abc");
    EXPECT_EQ(port.writes, writes) << "a text with a number in front was written";
    EXPECT_EQ(errors.size(), 3u);
    // A float above the maximum is written as the maximum, and a line says so.
    errors.clear();
    Edit("Exposure Time", "5e9");
    EXPECT_FLOAT_EQ(port.GetFloat(kExposure), 2000000.0f);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("5e9 is out of range"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("2000000.000000 was written."), std::string::npos) << errors[0];
    // An integer the node refuses comes back from the node.
    errors.clear();
    Edit("Width", "5000");
    // The maximum is 4096. An integer beyond it is refused and the old value returns to the grid,
    // unlike the float above, which is cut to its limit.
    EXPECT_EQ(port.Get(kWidth), 640u);
    EXPECT_EQ(*Item("Width")->intValue, 640);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("ERROR : '", 0), 0u);
}

TEST_F(PropertiesTest, RefreshReadsValuesAvailabilityAndLocks) {
    // These registers change behind the pane's back, as a camera's would; the grid learns of it in
    // UpdateProperties.
    port.Set(kRootGain, 5);
    port.Set(kWidth, 1024);
    // Closing the gate makes Gated unavailable and setting the lock makes Locked read-only; the
    // grid shows both as disabled.
    port.Set(kGate, 0);
    port.Set(kLock, 1);
    pane.UpdateProperties();
    EXPECT_EQ(*Item("Width")->intValue, 1024);
    EXPECT_EQ(Item("RootGain")->valueText, "5") << "a feature directly under Root";
    EXPECT_FALSE(Item("Gated")->enabled);
    EXPECT_FALSE(Item("Locked")->enabled);
    port.Set(kGate, 1);
    port.Set(kGated, 9);
    port.Set(kLock, 0);
    pane.UpdateProperties();
    EXPECT_TRUE(Item("Gated")->enabled);
    EXPECT_EQ(Item("Gated")->valueText, "9");
    EXPECT_TRUE(Item("Locked")->enabled);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(PropertiesTest, OnceExposureReturnsToOffAfterThreeSeconds) {
    pane.Grid().propertyChanged = [this](GridItem& item) { pane.OnPropertyChanged(&item); };
    Edit("ExposureAuto", "Once");
    ASSERT_EQ(timers.running.count(kExposureTimer), 1u);
    EXPECT_EQ(timers.running[kExposureTimer], 250u);
    // While the camera controls the exposure, the item it controls takes no edits.
    EXPECT_FALSE(Item("Exposure Time")->enabled);
    port.SetFloat(kExposure, 500.25f);
    // One step short of the limit: this tick still refreshes the value but must leave the mode at
    // Once.
    now += 2999;
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(port.Get(kUpdate), 1u) << "the update command ran";
    EXPECT_EQ(Item("Exposure Time")->valueText, "500.250000");
    EXPECT_EQ(port.Get(kExposureAuto), 1u) << "still Once before 3000 ms";
    now += 1;
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(port.Get(kExposureAuto), 0u) << "Off after 3000 ms";
    // The tick that writes Off keeps the timer running; the next one finds the mode Off, stops the
    // timer and enables the item again.
    EXPECT_EQ(timers.running.count(kExposureTimer), 1u);
    now += 250;
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(timers.running.count(kExposureTimer), 0u);
    EXPECT_EQ(Item("ExposureAuto")->valueText, "Off");
    EXPECT_TRUE(Item("Exposure Time")->enabled);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(PropertiesTest, ContinuousGainPollsUntilTheUserSetsOff) {
    pane.Grid().propertyChanged = [this](GridItem& item) { pane.OnPropertyChanged(&item); };
    // Set before Load, so that polling starts from the mode found in the camera and not from an
    // edit.
    port.Set(kGainAuto, 2);
    Load();
    ASSERT_EQ(timers.running.count(kGainTimer), 1u);
    EXPECT_EQ(timers.running[kGainTimer], kDefaultPollMs);
    EXPECT_FALSE(Item("Gain Raw")->enabled);
    port.Set(kGainRaw, 33);
    // Far beyond the 3000 ms that end Once; Continuous has no such limit.
    now += 60000;
    pane.OnTimer(kGainTimer);
    EXPECT_EQ(Item("Gain Raw")->DisplayText(), "33");
    EXPECT_EQ(port.Get(kGainAuto), 2u);
    Edit("GainAuto", "Off");
    // Setting Off stops the timer within the edit itself, with no further tick.
    EXPECT_EQ(timers.running.count(kGainTimer), 0u);
    EXPECT_TRUE(Item("Gain Raw")->enabled);
    Edit("Gain Raw", "40");
    EXPECT_EQ(port.Get(kGainRaw), 40u) << "the polled item edits like any other";
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(PropertiesTest, TheFirstTimeOutEndsPollingAndEveryFurtherExchange) {
    int lost = 0;
    pane.cameraLost = [&] { ++lost; };
    pane.Grid().propertyChanged = [this](GridItem& item) { pane.OnPropertyChanged(&item); };
    port.Set(kGainAuto, 2);
    port.Set(kExposureAuto, 2);
    Load();
    // Two groups poll, so the test can see a time-out in one of them stop the other as well.
    ASSERT_EQ(timers.running.size(), 2u);

    port.silent = true;
    now += 60000;
    pane.OnTimer(kGainTimer);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("-10004"), std::string::npos) << errors[0];
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(pane.CameraLost());
    EXPECT_TRUE(timers.running.empty()) << "every group stops polling";

    // Nothing more goes to the camera, and nothing more is reported; the
    // grid keeps the camera's last values, not what was typed.
    const int exchanges = port.exchanges;
    // A timer event may already be under way when its timer is stopped, so a late tick has to be
    // harmless.
    pane.OnTimer(kExposureTimer);
    Edit("Width", "320");
    Edit("Exposure Time", "77.5");
    pane.UpdateProperties();
    EXPECT_EQ(port.exchanges, exchanges);
    EXPECT_EQ(*Item("Width")->intValue, 640);
    EXPECT_EQ(Item("Exposure Time")->valueText, "1234.567871");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(lost, 1);

    // The next camera starts afresh.
    port.silent = false;
    // Setting a node map clears the lost state and starts polling again for the modes still active
    // in the registers.
    Load();
    EXPECT_FALSE(pane.CameraLost());
    EXPECT_EQ(timers.running.size(), 2u);

    // A write the camera never answers leaves the last value read, not the typed one.
    errors.clear();
    port.silent = true;
    // Here the first time-out comes from a write and not from polling.
    Edit("HexValue", "1234");
    EXPECT_EQ(Item("HexValue")->valueText, "0000ABCD");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("-10004"), std::string::npos) << errors[0];
}

TEST_F(PropertiesTest, PollingPeriodHasADefaultAndAFloor) {
    port.Set(kExposureAuto, 2);  // Continuous: polling starts with the build
    // A missing period and a period of 0 both give the default, 1 is raised to the floor and 700
    // is taken as it is.
    const struct {
        std::string polling;
        uint32_t period;
    } cases[] = {{"", kDefaultPollMs}, {"<PollingTime>0</PollingTime>", kDefaultPollMs},
                 {"<PollingTime>1</PollingTime>", kShortestPollMs}, {"<PollingTime>700</PollingTime>", 700}};
    for (const auto& c : cases) {
        // Without this the previous case's entry could satisfy the check. Reading a missing id
        // yields 0, which fails it.
        timers.running.clear();
        Load(TestDescription(c.polling));
        EXPECT_EQ(timers.running[kExposureTimer], c.period) << c.polling;
    }
    // Continuous keeps polling.
    now += 100000;
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(port.Get(kExposureAuto), 2u);
    EXPECT_EQ(timers.running.count(kExposureTimer), 1u);
    // Without the update command the timer stops without a word.
    std::string xml = TestDescription();
    // The 28 characters are the attribute with the command's name; once renamed, polling finds no
    // such command.
    xml.replace(xml.find("Name=\"ExposureUpdateFeature\""), 28, "Name=\"Other\"");
    Load(xml);
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(timers.running.count(kExposureTimer), 0u);
    EXPECT_TRUE(errors.empty()) << errors.front();
    pane.CloseDevice();
    EXPECT_TRUE(timers.running.empty());
}

TEST_F(PropertiesTest, ExportChangeImportRestoresEveryValue) {
    port.Set(kHex, 0xFFFFFFFF);
    port.Set(kLineSelector, 0);
    // One LineInverter feature covers two registers, and the selector decides which. The two get
    // different values, so an export that ignored the selector would lose one of them.
    port.Set(kLineInverter, 1);
    port.Set(kLineInverter + 4, 0);
    port.Set(kLineSelector, 1);  // the selector stands on Line1 before the export
    port.Set(kModeB, 1);
    // The registers were set directly, so the pane has to read them before it exports.
    pane.UpdateProperties();
    const std::string path = TempPath("export.xml");
    pane.ExportParameters(path);
    EXPECT_EQ(port.Get(kLineSelector), 1u) << "the export left the selector where it was";
    ASSERT_TRUE(errors.empty()) << errors.front();

    ombrix::panes::CFileParam file;
    ASSERT_TRUE(file.LoadFile(path)) << file.LastError();
    std::string deviceName;
    file.GetDeviceName(&deviceName);
    // The file carries the first eight characters of the model name set in SetUp.
    EXPECT_EQ(deviceName, "RZ-107_S");
    // A set, as a name may occur more than once in a file.
    std::set<std::string> names;
    int count = 0;
    file.GetParameterCount(&count);
    for (int i = 0; i < count; ++i) {
        std::string name;
        file.GetParameterName(i, &name);
        names.insert(name);
    }
    EXPECT_EQ(names.count("Reset"), 0u) << "commands are not exported";
    EXPECT_EQ(names.count("LineInverter"), 1u);

    // Each value is moved away from the exported one, the two inverters to their opposites, so an
    // import that did nothing could not pass.
    port.Set(kWidth, 16);
    port.Set(kHex, 1);
    port.SetFloat(kExposure, 3.0f);
    port.Set(kModeB, 0);
    port.Set(kLineInverter, 0);
    port.Set(kLineInverter + 4, 1);
    port.Set(kLineSelector, 0);
    prompts.path = path;
    // Takes the path from the prompts, whereas ImportParameters is handed it directly.
    pane.OnFileImport();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(port.Get(kWidth), 640u);
    EXPECT_EQ(port.Get(kHex), 0xFFFFFFFFu);
    // The value went through text with six decimals, which is enough to give back the same 32-bit
    // float within the comparison's tolerance.
    EXPECT_FLOAT_EQ(port.GetFloat(kExposure), 1234.567871f);
    EXPECT_EQ(port.Get(kModeB), 1u);
    EXPECT_EQ(port.Get(kLineInverter), 1u);
    EXPECT_EQ(port.Get(kLineInverter + 4), 0u);
    EXPECT_EQ(*Item("Width")->intValue, 640) << "the grid was refreshed";
    std::filesystem::remove(path);
}

TEST_F(PropertiesTest, ImportRefusesOtherModelsAndUntrustedLengths) {
    const std::string path = TempPath("import.xml");
    // The length is passed apart from the value, so that a test can make the two disagree.
    auto parameter = [](const std::string& name, const char* type, const std::string& value, const std::string& len) {
        return "<Parameter Name=\"" + name + "\" type=\"" + type + "\"><addr>0</addr><value>" + value +
               "</value><len>" + len + "</len><option>0</option></Parameter>";
    };
    auto write = [&](const std::string& device, const std::string& parameters) {
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"euc-kr\"?><Device DeviceName=\"" << device << "\">"
                            << parameters << "</Device>";
    };
    write("RZ-999", parameter("Width", "INTEGER", "32", "4"));
    pane.ImportParameters(path);
    // Another model is reported by a message box and the whole file is refused, so Width keeps its
    // value.
    EXPECT_EQ(prompts.messages, (std::vector<std::string>{"Another Device Model"}));
    EXPECT_EQ(port.Get(kWidth), 640u);

    // The file names the model by its first eight characters.
    write("RZ-107_S", parameter("Width", "INTEGER", "32", "4") +
                          parameter("Width", "INTEGER", "48", "99999999999999999999") +  // len beyond any buffer
                          parameter("DeviceUserID", "STRING", std::string(5000, 'x'), "3") +  // len too short
                          parameter("DeviceUserID", "STRING", std::string(2000, 'y'), "2001") +  // beyond 1023
                          parameter("NoSuchFeature", "INTEGER", "1", "4"));
    errors.clear();
    pane.ImportParameters(path);
    // The first Width is applied and the second, whose length does not fit in 64 bits, is refused:
    // 32 stays and 48 is not written.
    EXPECT_EQ(port.Get(kWidth), 32u);
    // One line for the second Width, two for the user IDs and one for NoSuchFeature. A refused
    // parameter does not stop those after it.
    EXPECT_EQ(errors.size(), 4u) << "each unreadable value and the missing feature";
    for (const auto& line : errors) EXPECT_EQ(line.rfind("ERROR : '", 0), 0u) << line;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace ombrix::clviewer::test
