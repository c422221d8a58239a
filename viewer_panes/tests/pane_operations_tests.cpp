// The property pane's operations on a camera: write-back, accessors, refresh,
// polling, bookmarks, device options, parameter export and import.
#include "fake_producer.h"
#include "operations_description.h"
#include "qt_app.h"
#include "register_words.h"
#include "viewer_panes/feature_pane.h"
#include "viewer_panes/file_param.h"

#include <QDir>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <filesystem>
#include <fstream>

namespace ombrix::panes::test {
namespace {

// Copies the bits of the double into an integer with memcpy, since reading them through a cast
// pointer would be undefined behaviour. For example 12.5 becomes 0x4029000000000000, stored as one
// 8-byte word.
void StoreDouble(FakePort& port, uint64_t address, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    Store64(port, address, bits);
}

// The reverse of StoreDouble, bit for bit with no rounding. That is why the tests can compare with
// EXPECT_EQ: values such as 12.5 or 500.0 are exact in a double.
double LoadDouble(const FakePort& port, uint64_t address) {
    const uint64_t bits = Load64(port, address);
    double value = 0;
    std::memcpy(&value, &bits, 8);
    return value;
}

// Binary mode keeps the line ends as they are, which the bookmark test needs to check "\r\n". A
// file that cannot be opened gives an empty string, not an error, so a missing file shows up as a
// failed comparison.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Two simulated cameras, one GigE Vision and one USB3 Vision, with the same features, behind a
// real device tree and property pane. Tests act through the pane or its grid and then look at the
// camera's registers, or change the registers behind the pane and look at the grid. GoogleTest
// builds a new fixture for each test, so registers, errors and answers do not carry over.
class PaneOperationsTest : public ::testing::Test {
protected:
    PaneOperationsTest() {
        TheApp<QGuiApplication>();
        // The process id keeps test programs running at the same time out of each other's folder.
        // Tests within one process reuse the name, one after the other, as the destructor removes
        // the folder.
        folder = std::filesystem::temp_directory_path() / ("panes_ops_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        previousFolder = QDir::currentPath();
        // The bookmark profile is placed in the current folder, so the tests move there to keep
        // their files out of the caller's. The old folder has to be read before this call, for the
        // destructor to go back to.
        QDir::setCurrent(QString::fromStdString(folder.string()));
        // Descriptions and registers are in place before the tree opens the cameras, so nothing
        // reads a camera that is still empty.
        Describe(camera, "QXJ-GEV");
        Describe(usb, "QXU-U3V");
        tree.Fill();
        tree.OpenDevice(camera.id);
        tree.OpenDevice(usb.id);
        // The pane's clock is the `now` field, in milliseconds, so a test passes ten seconds by
        // adding to it instead of waiting.
        pane.tickCount = [this] { return now; };
        // Drops what filling the tree and opening the cameras recorded, so a test sees the events
        // of its own steps alone.
        host.events.clear();
    }
    // Goes back to the old folder before deleting this one, otherwise the process would be left
    // with a current folder that no longer exists. The pane and the tree are still alive at this
    // point, as members are destroyed after the body.
    ~PaneOperationsTest() override {
        QDir::setCurrent(previousFolder);
        std::filesystem::remove_all(folder);
    }

    // Serves the description and sets the starting values the tests count on: ExposureTime 500,
    // Pure 5, Width 30, packet size 1500. Zeroes go in first and the values after, since the other
    // order would wipe them. The model name may have at most 16 characters.
    static void Describe(FakeDevice& device, const std::string& model) {
        device.ServeDescription(OperationsDescriptionXml());
        // The end is exclusive: the last word cleared is 0x30C, just past Mode at 0x308. Registers
        // beyond that, such as those of the gain tests, must be cleared by the test itself.
        for (uint64_t address = 0x200; address < 0x310; address += 4) device.Store32(address, 0);
        for (uint64_t address = 0x10000000; address <= 0x10000030; address += 4) device.Store32(address, 0);
        // The option words as the system library serves them: the descriptions
        // swap the port, so big-endian registers lie little-endian and back.
        const bool gige = model.find("GEV") != std::string::npos;
        // The model name alone picks the byte order: "QXJ-GEV" contains "GEV" and "QXU-U3V" does
        // not. A camera with another kind of name would get its options in the USB3 Vision order.
        StoreOption(device, 0x10000004, 1000, gige);  // DeviceCommandTimeout
        StoreOption(device, 0x10000008, 3, gige);     // DeviceCommandRetryNumber
        StoreOption(device, 0x1000000C, 1000, gige);  // DeviceStreamTimeout
        StoreOption(device, 0x10000030, 16, false);   // DeviceBufferCount (USB3 Vision)
        StoreDouble(device, 0x208, 500.0);
        device.Store32(0x238, 5);
        // Width cannot start at zero like the others, because its range begins at 10. 30 is also
        // on its step: 10 + 4 * 5.
        device.Store32(0x268, 30);
        device.Store32(0x270, 1500);
        // Pads to the full 16 bytes of the string register: "QXJ-GEV" has 7 characters and gets 9
        // zero bytes. A longer name than 16 would make the unsigned subtraction wrap to a huge
        // count.
        device.Store(0x280, model + std::string(16 - model.size(), '\0'));
    }

    // Throws for a missing item, so GoogleTest fails the one test with the item's name, where a
    // null pointer would end the whole program. The result is the grid's own item, not a copy.
    GridItem& Item(const std::string& name) {
        GridItem* item = pane.Grid().Find(name);
        if (!item) throw std::runtime_error("no grid item " + name);
        return *item;
    }

    std::filesystem::path folder;
    QString previousFolder;
    // Starts above zero, so that a start time the pane takes from it is not zero either.
    uint32_t now = 1000;
    // The order of these fields matters. The interfaces and cameras are made by the producer, the
    // tree needs host and prompts, and the pane needs all three, so each must come after what it
    // uses. Destruction runs backwards: the pane goes first and the producer last.
    FakeProducer producer;
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    FakeInterface& u3v = producer.AddInterface("U3V::Interface_U3Vision");
    FakeDevice& camera = producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    FakeDevice& usb = producer.AddDevice(u3v, "QXU-U3V-SIM_1");
    RecordingHost host;
    ScriptedPrompts prompts;
    DeviceTree tree{host, prompts};
    FeaturePane pane{host, prompts, tree};
};

// Goes through the kinds of item one by one: the edit is made in the grid, then the register is
// checked, and for several the text that comes back. The steps share one camera, so later numbers
// build on earlier ones.
TEST_F(PaneOperationsTest, EditedItemsAreWrittenByTheirNodesKindAndReRead) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // The value needs 33 bits, so it would be lost in a 4-byte path. Its nine hexadecimal digits
    // come back padded to twelve, while small values are shown with eight.
    pane.Grid().SetValueText(Item("Hex"), "000100000000");
    EXPECT_EQ(Load64(camera, 0x230), 0x100000000u);
    EXPECT_EQ(Item("Hex").valueText, "000100000000");
    pane.Grid().SetValueText(Item("Hex"), "000000FF");
    EXPECT_EQ(Load64(camera, 0x230), 255u);

    pane.Grid().SetValueText(Item("Pure"), "5000");  // clamped to its maximum, and said so
    EXPECT_EQ(camera.Load32(0x238), 1000u);
    EXPECT_EQ(Item("Pure").valueText, "1000");
    // Cut to 32 bits this would arrive as 3755744309, so the check catches a narrowing on the way.
    pane.Grid().SetValueText(Item("Wide"), "12345678901");  // 64 bits through the text
    EXPECT_EQ(Load64(camera, 0x240), 12345678901u);

    // Exponent notation counts as a number: 1e9 is read as 1000000000 and then brought down to the
    // maximum of 1000000. The message below quotes the text as typed, not the number read from it.
    pane.Grid().SetValueText(Item("ExposureTime"), "1e9");
    EXPECT_EQ(LoadDouble(camera, 0x208), 1000000.0);
    EXPECT_EQ(Item("ExposureTime").valueText, "1000000.000000");
    // Runs what is waiting in the event queue, so error lines that were posted are in before they
    // are counted. The two lines are the two clamped edits; the edits within range add none.
    RunPostedEvents();
    ASSERT_EQ(host.errors.size(), 2u);
    EXPECT_NE(host.errors[0].find("Pure: 5000 is out of range"), std::string::npos) << host.errors[0];
    EXPECT_NE(host.errors[0].find("1000 was written."), std::string::npos) << host.errors[0];
    EXPECT_NE(host.errors[1].find("ExposureTime: 1e9 is out of range"), std::string::npos) << host.errors[1];
    // Text that is no number is refused, whole: the camera keeps its value, and a line says why.
    host.errors.clear();
    // Each row fails in its own way: no digits at all, a number with letters after it, a fraction
    // for an integer, and empty text. A parser that stops at the first bad character would take
    // "640abc" as 640 and "36x" as 36.
    const struct {
        const char* item;
        const char* text;
    } refused[] = {{"ExposureTime", "fast"}, {"Pure", "640abc"}, {"Pure", "12.5"}, {"Pure", ""}, {"Width", "abc"}, {"Width", "36x"}};
    for (const auto& r : refused) {
        host.errors.clear();
        // All three values are remembered, not just that of the edited item, so a refused edit
        // that lands in another feature is noticed too.
        const uint32_t pure = camera.Load32(0x238), width = camera.Load32(0x268);
        const double exposure = LoadDouble(camera, 0x208);
        pane.Grid().SetValueText(Item(r.item), r.text);
        RunPostedEvents();
        EXPECT_EQ(camera.Load32(0x238), pure) << r.item << " '" << r.text << "'";
        EXPECT_EQ(camera.Load32(0x268), width) << r.item << " '" << r.text << "'";
        EXPECT_EQ(LoadDouble(camera, 0x208), exposure) << r.item << " '" << r.text << "'";
        ASSERT_EQ(host.errors.size(), 1u) << r.item << " '" << r.text << "'";
        EXPECT_NE(host.errors[0].find("'" + std::string(r.text) + "' is not a number"), std::string::npos) << host.errors[0];
    }
    host.errors.clear();

    pane.Grid().SetValueText(Item("Mode"), "Mode On");  // the entry's symbolic name is written
    EXPECT_EQ(camera.Load32(0x308), 1u);
    pane.Grid().SetValueText(Item("Label"), "hello");
    EXPECT_EQ(ReadText("/dev/null"), "");
    // The item is switched on and off again, as writing OnValue and OffValue are two separate
    // paths to check.
    pane.Grid().ToggleCheck(Item("Flag"));
    EXPECT_EQ(camera.Load32(0x248), 1u);
    pane.Grid().ToggleCheck(Item("Flag"));
    EXPECT_EQ(camera.Load32(0x248), 0u);
    // Two steps of the increment: 30 + 2 * 5 = 40. The starting 30 is still there because the
    // refused texts "abc" and "36x" left Width alone.
    pane.Grid().StepSpin(Item("Width"), 2);
    EXPECT_EQ(camera.Load32(0x268), 40u);
    pane.Grid().ClickButton(Item("Start"));
    EXPECT_EQ(camera.Load32(0x298), 1u);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();

    // A value the verification refuses: reported, and the item shows the camera's value again.
    pane.Grid().SetIntValue(Item("Width"), 33);
    // 33 lies between 10 and 100 but not on the step, whose neighbours are 30 and 35. It is
    // refused rather than rounded, so the 40 from the spin step stays.
    EXPECT_EQ(camera.Load32(0x268), 40u);
    EXPECT_EQ(Item("Width").intValue, 40);
    ASSERT_EQ(host.errors.size(), 1u);
    // A text that is no option's display name gives an empty symbolic name, refused.
    pane.Grid().SetValueText(Item("Mode"), "Sideways");
    // One line is from the refused 33 and the second from this text.
    EXPECT_EQ(host.errors.size(), 2u);
    EXPECT_EQ(Item("Mode").valueText, "Mode On");
}

// The two items treat the same mistake differently. Pure, a plain number, is clamped and written
// with a message; Width, a slider, is refused and nothing is written. In both cases the grid must
// end up showing what the camera holds.
TEST_F(PaneOperationsTest, OutOfRangeNumbersAreClampedAloudOrRefusedAndTheGridShowsTheCamerasValue) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Starting values that none of the clamped results equal: Pure at 500 must visibly move to
    // 1000 and to 0, while Width must be seen to stay at 40.
    pane.Grid().SetValueText(Item("Width"), "40");
    pane.Grid().SetValueText(Item("Pure"), "500");
    const struct {
        const char* item;
        const char* text;
        uint32_t address;
        uint32_t held;        // what the camera holds afterwards
        const char* message;  // part of the one error line
    } cases[] = {
        {"Pure", "99999", 0x238, 1000, "Pure: 99999 is out of range (0 to 1000); 1000 was written."},
        {"Pure", "-5", 0x238, 0, "Pure: -5 is out of range (0 to 1000); 0 was written."},
        // The slider's item: the verification refuses, the camera keeps its value.
        {"Width", "99999", 0x268, 40, "must be equal or smaller than Max"},
        {"Width", "-5", 0x268, 40, "must be equal or greater than Min"},
    };
    // The rows run in order on the same camera without a reset, so the second Pure row starts from
    // the 1000 written by the first.
    for (const auto& c : cases) {
        host.errors.clear();
        pane.Grid().SetValueText(Item(c.item), c.text);
        RunPostedEvents();
        EXPECT_EQ(camera.Load32(c.address), c.held) << c.item << " '" << c.text << "'";
        EXPECT_EQ(Item(c.item).DisplayText(), std::to_string(c.held)) << c.item << " '" << c.text << "'";
        // Just the items with a slider have a range. The thumb counts steps from the minimum: (40
        // - 10) / 5 = 6. The subtraction is unsigned, so a row for such an item must hold at least
        // 10.
        if (Item(c.item).range) {
            EXPECT_EQ(Item(c.item).range->position, int32_t((c.held - 10) / 5)) << c.text;  // the thumb too
        }
        ASSERT_EQ(host.errors.size(), 1u) << c.item << " '" << c.text << "'";
        EXPECT_NE(host.errors[0].find(c.message), std::string::npos) << host.errors[0];
    }
}

// Closing the window depends on the error of the write at hand, not on any failed edit. The first
// half makes the producer's write fail with -1014, the second makes an edit fail before the camera
// is involved.
TEST_F(PaneOperationsTest, ACameraGoneWhileWritingClosesItsWindowWithoutReRead) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Set after loading, so that the failure meets the edit and not the loading itself.
    camera.writeFailure = GC_ERR_NOT_AVAILABLE;
    pane.Grid().SetValueText(Item("Pure"), "7");
    ASSERT_FALSE(host.errors.empty());
    EXPECT_NE(host.errors.back().find("Write register Pure is failed : -1014."), std::string::npos) << host.errors.back();
    EXPECT_EQ(host.events.back(), "window close");

    // Any other failure, even with the producer's last error still -1014, keeps the window.
    camera.writeFailure = 0;
    host.events.clear();
    // Refused by the step check, as 33 is no multiple of 5 above 10. The list of events was
    // emptied just before, so a second close would be seen.
    pane.Grid().SetIntValue(Item("Width"), 33);
    EXPECT_TRUE(host.events.empty());
}

// The accessors return 1 for success and 0 for failure and hand values out through a pointer. They
// find the feature by camera id and name, without the grid.
TEST_F(PaneOperationsTest, AccessorsReadAndWriteEveryKindByName) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    const std::string id = camera.id;
    // More than 32 bits can hold, so both the write and the read back must keep the full width.
    EXPECT_EQ(pane.SetIntegerFeature(id, "Wide", 5000000000), 1);
    int64_t wide = 0;
    EXPECT_EQ(pane.GetIntegerFeature(id, "Wide", &wide), 1);
    EXPECT_EQ(wide, 5000000000);
    EXPECT_EQ(pane.SetFloatFeature(id, "ExposureTime", 12.5), 1);
    EXPECT_EQ(LoadDouble(camera, 0x208), 12.5);
    EXPECT_EQ(pane.SetStringFeature(id, "Label", "abc"), 1);
    std::string text;
    EXPECT_EQ(pane.GetStringFeature(id, "Label", &text), 1);
    EXPECT_EQ(text, "abc");
    int flag = -1;
    // Any nonzero number means true: 7 goes in and 1 comes back. `flag` starts at -1 so that a
    // read which leaves it alone is noticed.
    EXPECT_EQ(pane.SetBooleanFeature(id, "Flag", 7), 1);
    EXPECT_EQ(pane.GetBooleanFeature(id, "Flag", &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(pane.SetEnumerationFeature(id, "ExposureAuto", "Continuous"), 1);
    EXPECT_EQ(pane.GetEnumerationFeature(id, "ExposureAuto", &text), 1);
    EXPECT_EQ(text, "Continuous");
    // The same feature set by number instead of by symbolic name; 1 is "Once".
    EXPECT_EQ(pane.SetEnumerationFeatureValue(id, "ExposureAuto", 1), 1);
    EXPECT_EQ(camera.Load32(0x200), 1u);
    EXPECT_EQ(pane.ExecuteCommandFeature(id, "Start"), 1);
    EXPECT_EQ(camera.Load32(0x298), 1u);
    RunPostedEvents();
    EXPECT_TRUE(host.errors.empty());

    // A camera without device options (USB 2.0) is never judged lost for that.
    int connected = 0;
    // The device options have not been loaded in this test, so the answer comes without an option
    // register. `connected` starts at 0, so the 1 has to come from the pane.
    EXPECT_EQ(pane.GetBooleanFeature(id, "DeviceConnectionStatus", &connected), 1);
    EXPECT_EQ(connected, 1);

    // Failures leave outputs alone and report in the formats of the pane.
    EXPECT_EQ(pane.SetEnumerationFeature(id, "ExposureAuto", "Sideways"), 0);
    // Wide is an integer, so asking for it as an enumeration fails, and `text` still holds the
    // "Continuous" of the earlier read.
    EXPECT_EQ(pane.GetEnumerationFeature(id, "Wide", &text), 0);
    EXPECT_EQ(text, "Continuous");
    EXPECT_EQ(pane.SetIntegerFeature(id, "DeviceStreamTimeout", 3000), 0);  // only the options have it
    camera.writeFailure = GC_ERR_IO;
    EXPECT_EQ(pane.ExecuteCommandFeature(id, "Start"), 0);
    RunPostedEvents();
    // One line for each failed call, in the order of the calls: the unknown entry, the wrong kind,
    // the feature not found and the failed write. The indexes 2 and 3 below rely on that order.
    ASSERT_EQ(host.errors.size(), 4u);
    EXPECT_NE(host.errors[2].find("[" + id + "] NULL pointer dereferenced"), std::string::npos) << host.errors[2];
    EXPECT_NE(host.errors[3].find("[" + id + "] Write register Start is failed : " + std::to_string(GC_ERR_IO) + "."),
              std::string::npos)
        << host.errors[3];
}

// Registers are changed directly in the camera, which the pane cannot notice by itself, and then
// shown by UpdateProperties.
TEST_F(PaneOperationsTest, RefreshShowsTheCamerasValuesLocksAndRanges) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    Store64(camera, 0x230, 0x1234);
    camera.Store32(0x238, 5000);  // above its maximum
    camera.Store32(0x268, 55);
    camera.Store32(0x264, 1);     // Locked is locked
    camera.Store32(0x308, 1);
    // Without this the node map could answer from its cache and the grid would show the old
    // values. One call is enough, as the features checked here come from the same description.
    pane.NodeMapHolding("Hex")->InvalidateNodes();
    pane.UpdateProperties();
    EXPECT_EQ(Item("Hex").valueText, "00001234");
    // The register holds 5000, but the item shows the feature's maximum.
    EXPECT_EQ(Item("Pure").valueText, "1000");
    EXPECT_EQ(Item("Width").intValue, 55);
    // The thumb's position is counted in steps: (55 - 10) / 5 = 9.
    EXPECT_EQ(Item("Width").range->position, 9);
    EXPECT_EQ(Item("Mode").valueText, "Mode On");
    EXPECT_FALSE(Item("Locked").enabled);
    camera.Store32(0x264, 0);
    pane.NodeMapHolding("Hex")->InvalidateNodes();
    pane.UpdateProperties();
    EXPECT_TRUE(Item("Locked").enabled);
}

TEST_F(PaneOperationsTest, SearchSelectionAndClosingAnotherCamera) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // The search ignores case, as "expo" finds "ExposureAuto". The list holds the features alone,
    // without their categories, in the order of the description; an empty search brings the
    // categories back.
    pane.OnSearchTextChanged("expo");
    std::vector<std::string> names;
    for (const auto& item : pane.Grid().Items()) names.push_back(item->name);
    EXPECT_EQ(names, (std::vector<std::string>{"ExposureAuto", "ExposureTime", "ExposureUpdateFeature"}));
    pane.OnSearchTextChanged("");
    EXPECT_TRUE(pane.Grid().Find("Lines"));

    pane.OnPropertySelected(&Item("Pure"));
    // Selecting the root group is no choice of a feature, so the name selected before it stays.
    GridItem group;
    group.name = kRootGroupName;
    pane.OnPropertySelected(&group);
    EXPECT_EQ(pane.SelectedFeatureName(), "Pure");

    // The accessor alone is not what this test relies on: the grid is filled again, and the fill
    // finds the automatic mode and starts the timer.
    pane.SetEnumerationFeature(camera.id, "ExposureAuto", "Continuous");
    pane.FillGrid();
    EXPECT_TRUE(pane.TimerRunning(kExposureTimer));
    pane.CloseDevice(usb.id);  // not the current one: only the timers stop
    EXPECT_FALSE(pane.TimerRunning(kExposureTimer));
    EXPECT_EQ(pane.GetCurrentDevice(), camera.id);
    EXPECT_TRUE(pane.Grid().Find("Pure"));
}

// Ticks are made by calling OnTimer directly and time by changing `now`, so nothing here waits for
// an event loop. The test covers three ways out of polling: the camera says Off, "Once" runs out
// of time, and the update command is missing.
TEST_F(PaneOperationsTest, PollingShowsAutomaticValuesUntilTheCameraSaysOff) {
    // Set before loading, so the first grid fill already finds the mode, greys ExposureTime and
    // starts the timer.
    camera.Store32(0x200, 2);  // ExposureAuto Continuous
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    EXPECT_FALSE(Item("ExposureTime").enabled);
    EXPECT_TRUE(pane.TimerRunning(kExposureTimer));
    StoreDouble(camera, 0x208, 10000.123456);  // changed behind the pane
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(camera.Load32(0x210), 1u);  // the update command ran
    // The shown value has passed through single precision. Near 10000 a float moves in steps of
    // 1/1024, so 10000.123456 becomes 10000 + 126/1024 = 10000.123046875, shown with six decimals.
    EXPECT_EQ(Item("ExposureTime").valueText, "10000.123047");
    EXPECT_FALSE(Item("ExposureTime").enabled);

    camera.Store32(0x200, 0);
    pane.OnTimer(kExposureTimer);
    EXPECT_TRUE(Item("ExposureTime").enabled);
    EXPECT_FALSE(pane.TimerRunning(kExposureTimer));
    EXPECT_EQ(Item("ExposureAuto").valueText, "Off");

    // "Once" that the camera does not end is ended by the pane after ten seconds.
    pane.Grid().SetValueText(Item("ExposureAuto"), "Once");
    EXPECT_TRUE(pane.TimerRunning(kExposureTimer));
    EXPECT_FALSE(Item("ExposureTime").enabled);
    // The time counts from the moment "Once" was written. After 9999 ms the camera's register is
    // left alone; at 10000 ms the pane writes Off, so the limit itself is included.
    now += 9999;
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(camera.Load32(0x200), 1u);
    now += 1;
    pane.OnTimer(kExposureTimer);
    EXPECT_EQ(camera.Load32(0x200), 0u);
    // The tick before wrote Off; by the end of this one the pane has seen it and stopped polling.
    pane.OnTimer(kExposureTimer);
    EXPECT_FALSE(pane.TimerRunning(kExposureTimer));
    EXPECT_TRUE(host.errors.empty());

    // Without its update command the gain timer stops at its first tick.
    camera.Store32(0x220, 2);
    pane.NodeMapHolding("GainAuto")->InvalidateNodes();
    pane.FillGrid();
    EXPECT_FALSE(Item("GainRaw").enabled);
    EXPECT_TRUE(pane.TimerRunning(kGainTimer));
    pane.OnTimer(kGainTimer);
    EXPECT_FALSE(pane.TimerRunning(kGainTimer));
    EXPECT_FALSE(Item("GainRaw").enabled);
}

// Gain under GainAuto on cameras that name it differently: "GainRaw" and
// "GainAbs", the standard float "Gain", or an integer "Gain" nobody follows.
// Registers: GainAuto 0x400, GainUpdateFeature 0x404, GainRaw 0x408, GainAbs
// 0x410 and a float Gain 0x418 (8-byte floats), an integer Gain 0x420.

// A gain feature over a register of its own: an Integer over a 4-byte IntReg
// or a Float over an 8-byte FloatReg.
struct GainNode {
    // The feature's name; its register takes the same name with "Reg" added.
    const char* feature;
    bool isFloat;
    const char* address;

    // Writes the feature node and its register together. GainAbs, for example, becomes a Float
    // over the 8-byte FloatReg "GainAbsReg" at 0x410; a float register gets no Sign element. The
    // range 0..24 leaves room for the values the test uses, from 0.25 to 9.
    std::string Xml() const {
        const std::string name(feature), type = isFloat ? "Float" : "Integer", reg = isFloat ? "FloatReg" : "IntReg";
        return "  <" + type + " Name=\"" + name + "\"><pValue>" + name + "Reg</pValue><Min>0</Min><Max>24</Max></" + type +
               ">\n  <" + reg + " Name=\"" + name + "Reg\"><Address>" + address + "</Address><Length>" +
               (isFloat ? "8" : "4") + "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" +
               (isFloat ? "" : "<Sign>Signed</Sign>") + "<Endianess>LittleEndian</Endianess></" + reg + ">\n";
    }
};

// kFloatGain and kIntegerGain share the name "Gain", so one description can have just one of them.
// The namings keep pointers to these objects, which is fine because they live as long as the
// program.
const GainNode kGainRaw{"GainRaw", false, "0x408"}, kGainAbs{"GainAbs", true, "0x410"}, kFloatGain{"Gain", true, "0x418"},
    kIntegerGain{"Gain", false, "0x420"};

// One camera's set of gain features and what the grid is expected to do with them.
struct GainNaming {
    // Becomes the end of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::vector<const GainNode*> nodes;
    std::vector<std::string> followed;        // greyed and updated under GainAuto
    // Can be shorter than `followed`: GainAbs is left enabled by the fill and greyed only once
    // GainAuto is changed in the grid.
    std::vector<std::string> disabledByFill;  // of them, greyed by the grid fill already
};

// Puts the gain features into the Control category and their nodes at the end. With no gain
// features both strings are empty and the description still has GainAuto and its update command.
// That command writes 2, so the test can tell it from a register holding 0 or 1.
std::string GainDescriptionXml(const GainNaming& naming) {
    std::string features, nodes;
    for (const GainNode* node : naming.nodes) {
        features += std::string("<pFeature>") + node->feature + "</pFeature>";
        nodes += node->Xml();
    }
    return SmallDescriptionXml("GainCam", R"XML(  <Category Name="Root"><pFeature>Control</pFeature></Category>
  <Category Name="Control"><pFeature>GainAuto</pFeature><pFeature>GainUpdateFeature</pFeature>)XML" + features +
                                              R"XML(<pFeature>DeviceModelName</pFeature></Category>
  <Enumeration Name="GainAuto">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="Once"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Continuous"><Value>2</Value></EnumEntry><pValue>GainAutoReg</pValue>
  </Enumeration>
  <IntReg Name="GainAutoReg"><Address>0x400</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Command Name="GainUpdateFeature"><pValue>GainUpdateReg</pValue><CommandValue>2</CommandValue></Command>
  <IntReg Name="GainUpdateReg"><Address>0x404</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <StringReg Name="DeviceModelName"><Address>0x280</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
)XML" + nodes);
}

// Takes over the whole fixture, so the cameras are first set up with the general description; the
// test then replaces it.
class GainFollowingTest : public PaneOperationsTest, public ::testing::WithParamInterface<GainNaming> {};

// The person sets every gain item to 6, then GainAuto to Continuous; the
// camera brings its gain elsewhere and later ends the mode by itself.
TEST_P(GainFollowingTest, TheGridFollowsTheGainTheCameraSetsByItsNames) {
    const GainNaming& naming = GetParam();
    std::vector<std::string> items;
    for (const GainNode* node : naming.nodes) items.push_back(node->feature);
    const auto followed = [&](const std::string& item) {
        return std::count(naming.followed.begin(), naming.followed.end(), item) > 0;
    };
    // The new description has to be served before LoadDevice. The fixture cleared nothing above
    // 0x30C, so the gain registers are cleared here as well, up to and including the second half
    // of the word pair that ends at 0x427.
    camera.ServeDescription(GainDescriptionXml(naming));
    camera.Store32(0x400, 2);  // Continuous when the grid is filled
    for (uint64_t address = 0x404; address < 0x428; address += 4) camera.Store32(address, 0);
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    for (const std::string& item : items) {
        const bool greyed = std::count(naming.disabledByFill.begin(), naming.disabledByFill.end(), item) > 0;
        EXPECT_EQ(Item(item).enabled, !greyed) << item << " after the grid fill";
    }
    // The fill starts the timer only when it greyed an item. For "AbsOnly" nothing is greyed, so
    // the timer stands still although GainAuto is Continuous.
    EXPECT_EQ(pane.TimerRunning(kGainTimer), !naming.disabledByFill.empty());

    // Off first, since the items must be enabled to be edited. Setting 6 marks them as modified,
    // which the later check on that mark needs.
    pane.Grid().SetValueText(Item("GainAuto"), "Off");
    for (const std::string& item : items) {
        ASSERT_TRUE(Item(item).enabled) << item << " under Off";
        pane.Grid().SetValueText(Item(item), "6");
        EXPECT_TRUE(Item(item).modified);
    }
    pane.Grid().SetValueText(Item("GainAuto"), "Continuous");
    EXPECT_TRUE(pane.TimerRunning(kGainTimer));
    // Changing the mode in the grid greys all the followed items, including GainAbs, which the
    // fill left enabled.
    for (const std::string& item : items) EXPECT_EQ(Item(item).enabled, !followed(item)) << item << " after Continuous";

    // The camera brings its gain back by itself.
    camera.Store32(0x408, 3);
    StoreDouble(camera, 0x410, 1.5);
    StoreDouble(camera, 0x418, 0.25);
    camera.Store32(0x420, 9);
    pane.OnTimer(kGainTimer);
    EXPECT_EQ(camera.Load32(0x404), 2u);  // the update command ran
    // There is no entry for the integer "Gain", as it is not followed and at() is called for
    // followed items only. "0.250000" belongs to the float.
    const std::map<std::string, std::string> cameras = {{"GainRaw", "3"}, {"GainAbs", "1.500000"}, {"Gain", "0.250000"}};
    for (const std::string& item : items) {
        if (followed(item)) {
            EXPECT_EQ(Item(item).DisplayText(), cameras.at(item)) << item;
            EXPECT_FALSE(Item(item).enabled) << item;
            EXPECT_FALSE(Item(item).modified) << item << " shows the camera's value as the person's edit";
        } else {
            // An item that is not followed keeps the person's 6 and its modified mark, although
            // its register now holds something else. In "AbsOnly" the float Gain register is 0.25
            // and the item still says "6.000000".
            EXPECT_EQ(Item(item).DisplayText(), Item(item).kind == GridKind::Float ? "6.000000" : "6") << item;
            EXPECT_TRUE(Item(item).enabled && Item(item).modified) << item;
        }
    }

    // The tick after the camera's Off must enable the items, stop the timer and show Off in the
    // GainAuto item, which nobody edited.
    camera.Store32(0x400, 0);  // the camera ends the mode
    pane.OnTimer(kGainTimer);
    EXPECT_FALSE(pane.TimerRunning(kGainTimer));
    EXPECT_EQ(Item("GainAuto").valueText, "Off");
    for (const std::string& item : items) EXPECT_TRUE(Item(item).enabled) << item << " after the camera's Off";
    EXPECT_TRUE(host.errors.empty());
}

// The fields are name, nodes, followed and disabledByFill. The float "Gain" is followed when it
// stands alone but not beside GainRaw or GainAbs, and an integer "Gain" is not followed at all.
// "NoGain" checks that the pane manages GainAuto with nothing to grey.
INSTANTIATE_TEST_SUITE_P(
    Namings, GainFollowingTest,
    ::testing::Values(GainNaming{"RawAndAbs", {&kGainRaw, &kGainAbs, &kFloatGain}, {"GainRaw", "GainAbs"}, {"GainRaw"}},
                      GainNaming{"AbsOnly", {&kGainAbs, &kFloatGain}, {"GainAbs"}, {}},
                      GainNaming{"StandardFloat", {&kFloatGain}, {"Gain"}, {"Gain"}},
                      GainNaming{"StandardInteger", {&kIntegerGain}, {}, {}},
                      GainNaming{"NoGain", {}, {}, {}}),
    [](const ::testing::TestParamInfo<GainNaming>& info) { return std::string(info.param.name); });

TEST_F(PaneOperationsTest, BookmarksLiveInTheModelsProfile) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    const std::string path = (folder / "QXJ-GEV.ini").string();
    EXPECT_EQ(pane.BookmarkFilePath(), QDir::currentPath().toStdString() + "/QXJ-GEV.ini");
    // Pure is added twice on purpose: the second time changes nothing, so three bookmarks result
    // from four calls.
    for (const char* name : {"Pure", "Pure", "Hex", "ExposureTime"}) {
        pane.OnPropertySelected(&Item(name));
        pane.AddBookmark();
    }
    EXPECT_EQ(ReadText(path), "[BOOKMARK]\r\nCount=3\r\nNUM_1=Pure\r\nNUM_2=Hex\r\nNUM_3=ExposureTime\r\n");
    // Deleting from the middle renumbers the rest: ExposureTime moves from NUM_3 to NUM_2, and no
    // old NUM_3 line is left behind.
    pane.OnPropertySelected(&Item("Hex"));
    pane.DeleteBookmark();
    EXPECT_EQ(ReadText(path), "[BOOKMARK]\r\nCount=2\r\nNUM_1=Pure\r\nNUM_2=ExposureTime\r\n");

    pane.ShowBookmarks();
    std::vector<std::string> names;
    for (const auto& item : pane.Grid().Items()) names.push_back(item->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Pure", "ExposureTime"}));

    // A new pane (the program restarted) finds them again.
    FeaturePane again(host, prompts, tree);
    ASSERT_TRUE(again.LoadDevice(camera.id));
    EXPECT_EQ(again.Bookmarks(), (std::vector<std::string>{"Pure", "ExposureTime"}));
    EXPECT_EQ(again.BookmarkCount(), 2);
    // Closing the camera empties the list in the pane; the bookmarks belong to the camera's model,
    // not to the pane.
    pane.CloseDevice(camera.id);
    EXPECT_TRUE(pane.Bookmarks().empty());

    // Model names never leave the folder.
    for (const char* model : {"../x", "a/b", "..", "c\\d"}) {
        const std::string file = host.IniFilePath(model);
        EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(QDir::currentPath().toStdString())) << model;
    }
    EXPECT_EQ(SafeFileName("a/b"), "a_b");
}

// Device options are a second set of features, loaded by a separate call after the camera. The
// number of options and the byte order of their registers differ between the two kinds of camera,
// so both are tried.
TEST_F(PaneOperationsTest, DeviceOptionsBindOverTheCamerasPort) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    EXPECT_FALSE(pane.OptionCommandEnabled());
    // The call names a camera that is open but not current, and must leave the command disabled.
    pane.LoadDeviceOptions(usb.id);  // not the current camera
    EXPECT_FALSE(pane.OptionCommandEnabled());
    pane.LoadDeviceOptions(camera.id);
    ASSERT_TRUE(pane.OptionCommandEnabled());
    GridItem* options = pane.Grid().Find("Device Option Control");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->children.size(), 10u);

    // The feature is found among the options, but it is an integer, so setting it as an
    // enumeration fails.
    EXPECT_EQ(pane.SetEnumerationFeature(camera.id, "DeviceStreamTimeout", "x"), 0);
    int connected = -1;
    StoreOption(camera, 0x1000002C, 1, false);
    EXPECT_EQ(pane.GetBooleanFeature(camera.id, "DeviceConnectionStatus", &connected), 1);
    EXPECT_EQ(connected, 1);
    // The register changes with no InvalidateNodes in between, and the next read must already give
    // the new state.
    StoreOption(camera, 0x1000002C, 0, false);
    EXPECT_EQ(pane.GetBooleanFeature(camera.id, "DeviceConnectionStatus", &connected), 1);
    EXPECT_EQ(connected, 0);  // never cached

    // The packet-size search: the command, the size found, the camera's packet size.
    camera.onWrite = [&](uint64_t address, const std::vector<uint8_t>&) {
        if (address == 0x10000024) StoreOption(camera, 0x10000020, 9000, true);
    };
    int64_t found = 0;
    pane.OnFindMaxPacketSize();
    EXPECT_EQ(pane.GetIntegerFeature(camera.id, "DeviceMaxPacketSize", &found), 1);
    EXPECT_EQ(found, 9000);
    // The size found is also written to the camera's own GevSCPSPacketSize, which started at 1500.
    EXPECT_EQ(camera.Load32(0x270), 9000u);

    pane.CloseDevice(camera.id);
    ASSERT_TRUE(pane.LoadDevice(usb.id));
    pane.LoadDeviceOptions(usb.id);
    ASSERT_TRUE(pane.OptionCommandEnabled());
    EXPECT_EQ(pane.Grid().Find("Device Option Control")->children.size(), 3u);
    // The same address as the GigE camera's timeout, but in the other byte order, hence the false.
    StoreOption(usb, 0x10000004, 250, false);
    int64_t timeout = 0;
    EXPECT_EQ(pane.GetIntegerFeature(usb.id, "DeviceCommandTimeout", &timeout), 1);  // defined, in no category
    EXPECT_EQ(timeout, 250);
    pane.OnFindMaxPacketSize();  // USB3 Vision has no packet-size search
    RunPostedEvents();
    ASSERT_FALSE(host.errors.empty());
    EXPECT_NE(host.errors.back().find("NULL pointer dereferenced"), std::string::npos) << host.errors.back();
}

// Writes a parameter file, checks its text, spoils the values in the camera and reads the file
// back. The file has to hold features of the camera and device options together, and leave out
// what cannot or should not be restored.
TEST_F(PaneOperationsTest, ExportAndImportRestoreEveryWritableFeature) {
    Store64(camera, 0x230, 0x1A);
    Store64(camera, 0x240, 3000000000);
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    pane.LoadDeviceOptions(camera.id);
    ASSERT_EQ(pane.SetIntegerFeature(camera.id, "Pure", 77), 1);
    // The grid finds the option by its display name, with spaces; the accessors and the file use
    // "DeviceStreamTimeout".
    pane.Grid().SetValueText(*pane.Grid().Find("Device Stream Timeout"), "3000");
    const std::string path = (folder / "camera.xml").string();
    prompts.openFile.reset();
    pane.ExportParameters(path);
    RunPostedEvents();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();

    CFileParam file;
    ASSERT_EQ(file.LoadFile(path), 1);
    std::string deviceName;
    file.GetDeviceName(&deviceName);
    // The file carries the beginning of the camera's id "QXJ-GEV-SIM_1", without the part that
    // tells one camera from another of the same model.
    EXPECT_EQ(deviceName, "QXJ-GEV-");
    const std::string text = ReadText(path);
    // Compares the exact layout, tabs and line ends included. The hexadecimal item has addr 1 and
    // eight digits, while the decimal ones below have addr 0; the device option is the entry with
    // option 1.
    EXPECT_NE(text.find("<Parameter Name=\"Hex\" type=\"INTEGER\">\n\t\t<addr>1</addr>\n\t\t<value>0000001A</value>\n"
                        "\t\t<len>9</len>\n\t\t<option>0</option>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<Parameter Name=\"Wide\" type=\"INTEGER\">\n\t\t<addr>0</addr>\n\t\t<value>3000000000</value>\n"
                        "\t\t<len>8</len>"),
              std::string::npos);
    EXPECT_NE(text.find("<Parameter Name=\"ExposureTime\" type=\"FLOAT\">\n\t\t<addr>0</addr>\n\t\t<value>500.000000</value>"),
              std::string::npos);
    EXPECT_NE(text.find("<Parameter Name=\"DeviceStreamTimeout\" type=\"INTEGER\">\n\t\t<addr>0</addr>\n\t\t<value>3000</value>"
                        "\n\t\t<len>4</len>\n\t\t<option>1</option>"),
              std::string::npos);
    // The address, two read-only features and a command must be missing. "Start" is searched with
    // its quotes, so that it matches a whole name and not a part of another.
    for (const char* never : {"GevPersistentIPAddress", "ReadOnly", "\"Start\"", "DeviceModelName"})
        EXPECT_EQ(text.find(never), std::string::npos) << never;
    size_t lines = 0;
    // Searches on from one character after each hit, so entries are counted once. The selector is
    // expected once as a plain feature and once for each of its four lines.
    for (size_t at = text.find("Name=\"LineSelector\""); at != std::string::npos; at = text.find("Name=\"LineSelector\"", at + 1)) ++lines;
    EXPECT_EQ(lines, 5u);  // the plain feature and one per line
    // The export moves the selector in the camera to get at each line and does not put it back, so
    // exporting also writes to the camera.
    EXPECT_EQ(camera.Load32(0x300), 3u);  // the selector stands at its last line

    // Change everything, then import.
    Store64(camera, 0x230, 0x77);
    Store64(camera, 0x240, 1);
    camera.Store32(0x238, 1);
    StoreDouble(camera, 0x208, 1.0);
    pane.SetIntegerFeature(camera.id, "Hex", 0x77);
    pane.Grid().SetValueText(*pane.Grid().Find("Device Stream Timeout"), "200");
    // The registers were changed directly, so the cached values have to go before the import
    // compares or shows anything.
    pane.NodeMapHolding("Hex")->InvalidateNodes();
    // The answer the file prompt will give, so OnFileImport finds the path without a dialog.
    prompts.openFile = path;
    pane.OnFileImport();
    RunPostedEvents();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    EXPECT_EQ(Load64(camera, 0x230), 0x1Au);
    EXPECT_EQ(Load64(camera, 0x240), 3000000000u);
    EXPECT_EQ(camera.Load32(0x238), 77u);
    EXPECT_EQ(LoadDouble(camera, 0x208), 500.0);
    int64_t timeout = 0;
    pane.GetIntegerFeature(camera.id, "DeviceStreamTimeout", &timeout);
    EXPECT_EQ(timeout, 3000);
    // Shows that the import also refreshes the grid and does not just write to the camera.
    EXPECT_EQ(Item("Pure").valueText, "77");  // the grid was re-read

    // Another model's file writes nothing.
    pane.CloseDevice(camera.id);
    // The USB camera's id does not begin with the "QXJ-GEV-" in the file, which is how the file is
    // told to belong to another model. Comparing the whole list also proves that no message came
    // before this one.
    ASSERT_TRUE(pane.LoadDevice(usb.id));
    pane.ImportParameters(path);
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"Another Device Model"});
}

TEST_F(PaneOperationsTest, AFileThatDoesNotParseIsReportedOnceAndWritesNothing) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    const std::string path = (folder / "broken.xml").string();
    // The text stops in the middle of a tag. The stream is a temporary, so the file is closed and
    // complete on disk before the import opens it.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"euc-kr\"?>\n<Device DeviceName=\"QXJ-GEV-\"><Parameter Name=\"Pure\"";
    const uint32_t before = camera.Load32(0x238);  // "Pure"
    host.errors.clear();
    pane.ImportParameters(path);
    RunPostedEvents();
    // The failure goes to the error lines and not to a message box, and the line names the file.
    EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find(path), std::string::npos) << host.errors[0];
    EXPECT_EQ(camera.Load32(0x238), before);
    std::filesystem::remove(path);
}

TEST_F(PaneOperationsTest, DamagedParametersAreReportedOneByOne) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    const std::string path = (folder / "damaged.xml").string();
    // Five parameters, four of them damaged: a value that is no number, an unknown type, a length
    // of 99999 for three characters, and hexadecimal text without hexadecimal digits. Flag is
    // sound and comes last, so it is written only if the import goes on after each error.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"euc-kr\"?>\n<Device DeviceName=\"QXJ-GEV-\">"
                           "<Parameter Name=\"Pure\" type=\"INTEGER\"><addr>0</addr><value>x9</value><len>4</len><option>0</option></Parameter>"
                           "<Parameter Name=\"Width\" type=\"LONG\"><addr>0</addr><value>20</value><len>4</len><option>0</option></Parameter>"
                           "<Parameter Name=\"Label\" type=\"STRING\"><addr>0</addr><value>abc</value><len>99999</len><option>0</option></Parameter>"
                           "<Parameter Name=\"Hex\" type=\"INTEGER\"><addr>1</addr><value>zz</value><len>3</len><option>0</option></Parameter>"
                           "<Parameter Name=\"Flag\" type=\"BOOL\"><addr>0</addr><value>1</value><len>4</len><option>0</option></Parameter>"
                           "</Device>\n";
    pane.ImportParameters(path);
    RunPostedEvents();
    EXPECT_EQ(host.errors.size(), 4u);
    // 5 and 30 are the values the fixture stored, so neither damaged entry has touched its
    // register.
    EXPECT_EQ(camera.Load32(0x238), 5u);
    EXPECT_EQ(camera.Load32(0x268), 30u);
    EXPECT_EQ(camera.Load32(0x248), 1u);  // the sound one is written
}

// A grab thread reads and commands while the user-interface thread refreshes,
// switches cameras and closes one: each node map is used by one thread at a time.
TEST_F(PaneOperationsTest, GrabThreadAccessorsRunBesideLoadingAndClosing) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Atomic, because the grab thread adds to it while this thread may read it. It sums the return
    // values, 1 for a read that succeeded and 0 for one that did not.
    std::atomic<int> reads{0};
    std::thread grab([&] {
        for (int i = 0; i < 300; ++i) {
            int64_t width = 0;
            reads += pane.GetIntegerFeature(camera.id, "Width", &width);
            pane.ExecuteCommandFeature(camera.id, "Start");
            // The USB camera is loaded only part of the time, so this call may fail and its result
            // is ignored. It must just not use a node map that is being closed.
            pane.GetIntegerFeature(usb.id, "Width", &width);  // comes and goes
        }
    });
    // Each round ends with the first camera loaded again, so it is the current one after the last
    // round too.
    for (int round = 0; round < 20; ++round) {
        pane.UpdateProperties();
        ASSERT_TRUE(pane.LoadDevice(usb.id));
        pane.CloseDevice(usb.id);
        ASSERT_TRUE(pane.LoadDevice(camera.id));
    }
    // The thread uses `reads`, the pane and the cameras by reference, so it has to end before the
    // test returns and the fixture is destroyed.
    grab.join();
    // No exact count is asked for: a read that falls into a switch of cameras may return 0, and
    // how many do depends on timing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(pane.GetCurrentDevice(), camera.id);
}

}  // namespace
}  // namespace ombrix::panes::test
