// The property pane's loading, grid build, error report and value ranges.
#include "fake_producer.h"
#include "qt_app.h"
#include "test_description.h"
#include "viewer_panes/feature_description.h"
#include "viewer_panes/feature_pane.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

namespace ombrix::panes::test {
namespace {

// Runs a FeaturePane against a fake producer whose two cameras serve one description over
// registers held in memory. The fixture fills the registers and opens both cameras in the device
// tree, so a test begins at LoadDevice and then reads the grid or calls an accessor by camera id.
// The two cameras share one pane, which is how tests tell the current camera from the one
// addressed. Accessor failures reach host.errors only after RunPostedEvents, whereas a grid build
// that fails in OnRefresh has reported by the time it returns. The value range test at the end
// needs no camera.
void Store64(FakePort& port, uint64_t address, uint64_t value) {
    // The low word goes to the lower address: 0x100000000 is stored as 0 here and 1 four bytes on.
    port.Store32(address, uint32_t(value));
    port.Store32(address + 4, uint32_t(value >> 32));
}

void StoreDouble(FakePort& port, uint64_t address, double value) {
    uint64_t bits = 0;
    // Copies the bit pattern; passing the double itself as an integer would turn 12.5 into 12.
    std::memcpy(&bits, &value, 8);
    Store64(port, address, bits);
}

class FeaturePaneTest : public ::testing::Test {
protected:
    // Every member below is already built when this body runs. The registers are filled before the
    // tree opens the cameras, and the events that opening causes are dropped last, so a test sees
    // only its own.
    FeaturePaneTest() {
        TheApp<QGuiApplication>();
        Describe(camera, "QXJ-GEV-SIM_1");
        Describe(second, "QXU-U3V-SIM_1");
        tree.Fill();
        tree.OpenDevice(camera.id);
        tree.OpenDevice(second.id);
        host.events.clear();
    }

    // Gives both cameras the same description and values; only the model text differs. Some values
    // are out of line on purpose, so that the grid build has to clamp or substitute.
    static void Describe(FakeDevice& device, const std::string& model) {
        device.ServeDescription(TestDescriptionXml());
        device.Store32(0x10, 30);
        Store64(device, 0x20, 255);
        device.Store32(0x30, 5000);  // above its maximum of 1000
        StoreDouble(device, 0x40, 12.5);
        device.Store32(0x50, 7);  // matches no entry
        device.Store32(0x60, 1);
        device.Store32(0x70, 0);
        // Pads the text with NULs to the full 16 bytes: the 13 characters of "QXJ-GEV-SIM_1" get
        // three. The subtraction is unsigned, so a model longer than 16 characters would wrap to a
        // huge count and throw.
        device.Store(0x80, std::string(model + std::string(16 - model.size(), '\0')));
        device.Store32(0x90, 0);
        device.Store32(0xA0, 0);
        device.Store32(0xA4, 0);
        device.Store32(0xB0, 0);
    }

    // Throws on an unknown name, so the test fails with that name in the message instead of
    // dereferencing null.
    const GridItem& Item(const std::string& name) {
        const GridItem* item = pane.Grid().Find(name);
        if (!item) throw std::runtime_error("no grid item " + name);
        return *item;
    }

    // Takes the root items in grid order and does not descend into categories.
    std::vector<std::string> TopLevel() {
        std::vector<std::string> names;
        for (const auto& item : pane.Grid().Items()) names.push_back(item->name);
        return names;
    }

    // Declaration order matters: the devices need their interfaces, the interfaces need the
    // producer, and the pane needs the tree, host and prompts. Destruction runs in reverse, so the
    // pane goes before everything it was given.
    FakeProducer producer;
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    FakeInterface& u3v = producer.AddInterface("U3V::Interface_U3Vision");
    FakeDevice& camera = producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    FakeDevice& second = producer.AddDevice(u3v, "QXU-U3V-SIM_1");
    RecordingHost host;
    ScriptedPrompts prompts;
    DeviceTree tree{host, prompts};
    FeaturePane pane{host, prompts, tree};
};

TEST_F(FeaturePaneTest, EveryKindOfFeatureShowsInItsFormat) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    EXPECT_TRUE(pane.IsGigE());
    EXPECT_TRUE(pane.VisibilityEnabled());
    EXPECT_EQ(pane.VisibilityIndex(), 2);
    EXPECT_EQ(TopLevel(), (std::vector<std::string>{"Image Format Control", "ExpertOnly", "Start"}));

    const GridItem& width = Item("Width");
    EXPECT_EQ(width.kind, GridKind::Integer);
    EXPECT_EQ(width.intValue, 30);
    ASSERT_TRUE(width.range);
    // The slider counts steps, not raw values: 30 stands at position 4 of 18.
    EXPECT_EQ(width.range->rangeMaximum, 18);
    EXPECT_EQ(width.range->position, 4);
    EXPECT_EQ(width.description, "Image width.");
    EXPECT_EQ(Item("Hex Value").DisplayText(), "000000FF");
    EXPECT_EQ(Item("Pure").DisplayText(), "1000");  // clamped to its maximum
    EXPECT_EQ(Item("Gain").DisplayText(), "12.500000");
    EXPECT_EQ(Item("Mode").DisplayText(), "Mode Off");  // no entry matches: the first stands in
    EXPECT_EQ(Item("Mode").options, (std::vector<std::string>{"Mode Off", "Mode On"}));
    // The entry map still holds Hidden, though the options above do not offer it.
    EXPECT_EQ(pane.EnumEntryMap().at("Hidden"), "Hidden");
    EXPECT_EQ(Item("Flag").intValue, 1);
    EXPECT_EQ(Item("Start").DisplayText(), "Execute");
    EXPECT_TRUE(Item("Start").enabled);
    EXPECT_EQ(Item("DeviceModelName").DisplayText(), "QXJ-GEV-SIM_1");
    EXPECT_FALSE(Item("DeviceModelName").enabled);  // read-only: greyed
    EXPECT_EQ(Item("Raw").DisplayText(), "Not Supported Node Type");
    EXPECT_FALSE(Item("Raw").enabled);
    // Shown because a newly loaded camera starts at visibility index 2; index 1 already removes
    // it.
    EXPECT_TRUE(pane.Grid().Find("GuruValue"));
    // The grid is keyed by display name, and this map leads back to the feature name that the
    // accessors take.
    EXPECT_EQ(pane.FeatureNameMap().at("Image Format Control"), "ImageFormatControl");
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(FeaturePaneTest, HexNumbersWidenAboveThirtyTwoBits) {
    // The text is 8, 12 or 16 digits wide. 0x100000000 needs nine digits, so it is padded to
    // twelve.
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {{255, "000000FF"}, {0xFFFFFFFF, "FFFFFFFF"}, {0x100000000, "000100000000"}, {~uint64_t(0), "FFFFFFFFFFFFFFFF"}};
    for (const auto& c : cases) {
        Store64(camera, 0x20, c.value);
        // LoadDevice returns false and changes nothing for the camera that is already current, so
        // without this close the grid would keep the value of the round before.
        pane.CloseDevice(camera.id);
        ASSERT_TRUE(pane.LoadDevice(camera.id));
        EXPECT_EQ(Item("Hex Value").DisplayText(), c.text);
    }
}

TEST_F(FeaturePaneTest, VisibilityLevelsHideFeaturesAndEachCameraKeepsItsOwn) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Index 1 drops GuruValue but keeps Inner; index 0 drops Inner as well.
    pane.OnVisibilityChanged(1);
    EXPECT_FALSE(pane.Grid().Find("GuruValue"));
    EXPECT_TRUE(pane.Grid().Find("Inner"));  // in the Expert category
    pane.OnVisibilityChanged(0);
    EXPECT_FALSE(pane.Grid().Find("Inner"));
    EXPECT_FALSE(pane.LoadDevice(camera.id));  // already current: nothing changes
    EXPECT_FALSE(pane.Grid().Find("Inner"));

    ASSERT_TRUE(pane.LoadDevice(second.id));
    // The second camera starts at the default 2, although the pane was just left at 0 for the
    // first one.
    EXPECT_EQ(pane.VisibilityIndex(), 2);
    EXPECT_TRUE(pane.IsU3v());
    EXPECT_FALSE(pane.IsGigE());
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // The first camera's own level comes back with it, not the level of the camera shown in
    // between.
    EXPECT_EQ(pane.VisibilityIndex(), 0);
    EXPECT_FALSE(pane.Grid().Find("NotThere"));  // NI category never shown
}

TEST_F(FeaturePaneTest, FailedLoadKeepsThePreviousCameraCurrentAndMakesNoRecord) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Clears the producer's last error, so that the message compared below has no leftover text in
    // it.
    producer.SetLastError(0, "");
    second.url = "file:///camera.xml";
    EXPECT_FALSE(pane.LoadDevice(second.id));
    EXPECT_EQ(pane.GetCurrentDevice(), camera.id);
    EXPECT_FALSE(pane.HasRecord(second.id));
    EXPECT_TRUE(pane.Grid().Find("Width"));  // still the previous camera's grid
    RunPostedEvents();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "[" + second.id + "]: [" + second.id + "] Unable to retrieve XML");  // the camera that failed
    EXPECT_FALSE(pane.HasRecord("QXJ-NOT-THERE"));
}

TEST_F(FeaturePaneTest, DamagedDescriptionsGiveOneErrorLineEach) {
    const std::string good = TestDescriptionXml();
    // Damage made by hand: a text cut in half, a zip signature, an element never closed,
    // well-formed XML with a foreign root, and bytes that are never valid in UTF-8.
    std::vector<std::string> damaged = {
        good.substr(0, good.size() / 2),
        "PK\x03\x04 zipped bytes",
        "<RegisterDescription>",
        "<?xml version=\"1.0\"?><nothing/>",
        std::string(200, '\xff'),
    };
    // Walks through the text in steps of a seventh and swaps in a stray angle bracket, which
    // breaks the markup at that place.
    for (size_t cut = 100; cut < good.size(); cut += good.size() / 7) {
        std::string flipped = good;
        flipped[cut] = flipped[cut] == '<' ? '>' : '<';
        damaged.push_back(flipped);
    }
    // Marks where the random damage starts. Entries below this index must fail to load; those from
    // it on may load.
    const size_t structural = damaged.size();
    std::mt19937 random(19);  // the same damage every run
    for (int round = 0; round < 40; ++round) {
        std::string fuzzed = good;
        for (int flips = 0; flips < 8; ++flips) fuzzed[random() % fuzzed.size()] = char(random() % 256);
        // Keeps only texts that still open with the XML declaration, so the damage being tried
        // lies behind it.
        if (fuzzed.find("<?xml") != 0) continue;
        damaged.push_back(fuzzed);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string& xml = damaged[i];
        second.ServeDescription(xml);
        host.errors.clear();
        // A fuzzed description may have loaded in the round before and left this camera current;
        // LoadDevice would then return false without trying the new text.
        pane.CloseDevice(second.id);
        const bool loaded = pane.LoadDevice(second.id);
        if (i >= structural && loaded) continue;  // random damage may leave a description GenApi accepts
        EXPECT_FALSE(loaded) << i;
        RunPostedEvents();
        EXPECT_EQ(host.errors.size(), 1u) << i;
    }
}

TEST_F(FeaturePaneTest, CameraGoneMidReadReportsTheRegisterAndTheCode) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    camera.readFailure = GC_ERR_NOT_AVAILABLE;
    // The limit lies above all the registers that Describe fills, 0x10 to 0xB0, so reading any of
    // those values fails.
    camera.readFailureBelow = 0x1000;
    // Drops the cached values, so that the next read goes to the camera; a cached Width could be
    // returned without meeting the failure.
    pane.NodeMapHolding("Width")->InvalidateNodes();
    int64_t width = -7;
    EXPECT_EQ(pane.GetIntegerFeature(camera.id, "Width", &width), 0);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(width, -7);
    RunPostedEvents();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "[" + camera.id + "]: [" + camera.id + "] Read register Width is failed : -1014.");

    // The refresh a grab's end asks for names the register it was reading too.
    host.errors.clear();
    pane.UpdateProperties();
    RunPostedEvents();
    ASSERT_FALSE(host.errors.empty());
    for (const std::string& error : host.errors) {
        // Two spaces in a row are what the message would show if the register name were empty.
        EXPECT_EQ(error.find("register  is"), std::string::npos) << error;
        EXPECT_NE(error.find("Read register "), std::string::npos) << error;
    }

    host.errors.clear();
    pane.OnRefresh();  // the grid build meets the lost camera
    EXPECT_FALSE(host.errors.empty());
    // A lost camera met during the grid build also closes the window. No posted events are run in
    // between, so both the error and the event come from within OnRefresh.
    EXPECT_EQ(host.events.back(), "window close");
    EXPECT_NE(host.errors[0].find("Read register"), std::string::npos) << host.errors[0];
}

TEST_F(FeaturePaneTest, AccessorsOnAGrabThreadReportThroughTheUserInterfaceThread) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    pane.NodeMapHolding("Width")->InvalidateNodes();
    camera.readFailure = GC_ERR_TIMEOUT;
    camera.readFailureBelow = 0x1000;
    int results = 0;
    std::thread grab([&] {
        // Only the grab thread writes results, and it is read after join, so a plain int is
        // enough.
        int64_t value = 0;
        for (int i = 0; i < 3; ++i) results += pane.GetIntegerFeature(camera.id, "Width", &value);
    });
    grab.join();
    EXPECT_EQ(results, 0);
    EXPECT_TRUE(host.errors.empty());  // nothing shown from the grab thread itself
    RunPostedEvents();
    // Three failing calls give three lines; repeated errors are not merged.
    ASSERT_EQ(host.errors.size(), 3u);
    EXPECT_NE(host.errors[2].find("Read register Width is failed : -1011."), std::string::npos) << host.errors[2];
}

TEST_F(FeaturePaneTest, AccessorsFindFeaturesByNameAndReportMissingOnes) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    std::string model;
    EXPECT_EQ(pane.GetStringFeature(camera.id, "DeviceModelName", &model), 1);
    EXPECT_EQ(model, camera.id);
    producer.SetLastError(0, "");
    int64_t value = -1;
    // The second camera is open in the tree but was never loaded into the pane, and the accessors
    // need the record that loading makes.
    EXPECT_EQ(pane.GetIntegerFeature(second.id, "Width", &value), 0);  // no record for it
    EXPECT_EQ(pane.GetIntegerFeature(camera.id, "NoSuchFeature", &value), 0);
    EXPECT_EQ(value, -1);
    // Width exists but is an integer, so asking for it as text fails with the same bare message as
    // a null node.
    EXPECT_EQ(pane.GetStringFeature(camera.id, "Width", &model), 0);
    RunPostedEvents();
    EXPECT_EQ(host.errors.back(), "[" + camera.id + "]: [" + camera.id + "] NULL pointer dereferenced");
    // A feature the camera lacks is named (SW Grab on a camera without a trigger).
    EXPECT_EQ(pane.SetEnumerationFeature(camera.id, "TriggerModeX", "On"), 0);
    RunPostedEvents();
    EXPECT_EQ(host.errors.back(), "[" + camera.id + "]: [" + camera.id +
                                      "] NULL pointer dereferenced: the camera has no feature TriggerModeX.");
}

TEST_F(FeaturePaneTest, AccessorFailuresNameTheCameraAddressedAndCarryOnlyTheirOwnError) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Loading the second camera last makes it current, while the calls below address the first. A
    // message built from the current camera would name the wrong one.
    ASSERT_TRUE(pane.LoadDevice(second.id));
    ASSERT_EQ(pane.GetCurrentDevice(), second.id);
    RunPostedEvents();
    host.errors.clear();
    // Left from an earlier call about another camera.
    producer.SetLastError(GC_ERR_NOT_AVAILABLE, "already opened device.(QXU-U3V-SIM_1).");
    std::string text;
    EXPECT_EQ(pane.GetStringFeature(camera.id, "Width", &text), 0);
    camera.writeFailure = GC_ERR_TIMEOUT;
    EXPECT_EQ(pane.SetIntegerFeature(camera.id, "Width", 60), 0);
    RunPostedEvents();
    // Compares the whole list: one line for each failed call, in call order, with nothing of the
    // text left in the producer. The write reports its own -1011, not the stale code.
    EXPECT_EQ(host.errors, (std::vector<std::string>{
                               "[" + camera.id + "]: [" + camera.id + "] NULL pointer dereferenced",
                               "[" + camera.id + "]: [" + camera.id + "] Write register Width is failed : -1011.",
                           }));
    EXPECT_TRUE(host.events.empty() || host.events.back() != "window close") << "a stale lost-camera code closed a window";
}

TEST_F(FeaturePaneTest, ClosingTheCurrentCameraEmptiesTheGridAndSearchFilters) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Emptied before each filtered fill, so that TopLevel holds only what the filter put there.
    pane.Grid().RemoveAll();
    pane.FillGridFiltered("gain", false);
    // Matches are listed flat: Gain is a root item here, though it is not one in the unfiltered
    // grid.
    EXPECT_EQ(TopLevel(), std::vector<std::string>{"Gain"});
    pane.Grid().RemoveAll();
    pane.FillGridFiltered("RAW", false);
    EXPECT_TRUE(TopLevel().empty());  // unsupported node types are not searched
    // The last argument chooses between a match anywhere in the name (false) and a match of the
    // whole name (true). Upper and lower case are equal in both.
    EXPECT_TRUE(FeaturePane::MatchFeatureName("GainAuto", "gain", false));
    EXPECT_FALSE(FeaturePane::MatchFeatureName("GainAuto", "gain", true));
    EXPECT_TRUE(FeaturePane::MatchFeatureName("Gain", "gAIN", true));

    pane.CloseDevice(camera.id);
    EXPECT_TRUE(pane.GetCurrentDevice().empty());
    EXPECT_TRUE(pane.Grid().Items().empty());
    EXPECT_FALSE(pane.VisibilityEnabled());
    EXPECT_FALSE(pane.DeviceCommandEnabled());
}

TEST_F(FeaturePaneTest, SetXmlReplacesTheDescriptionUntilTheCameraCloses) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    const std::string path = testing::TempDir() + "/user_description.xml";
    std::string user = TestDescriptionXml();
    // 36 is the length of the replaced element: 13 for the opening tag, 9 for "Hex Value" and 14
    // for the closing tag. It must change along with the text searched for.
    user.replace(user.find("<DisplayName>Hex Value</DisplayName>"), 36, "<DisplayName>User Hex</DisplayName>");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fwrite(user.data(), 1, user.size(), f);
    // Closing flushes the text to disk before the pane reads it back.
    fclose(f);
    prompts.openFile = path;
    pane.OnSetXml();
    EXPECT_TRUE(pane.Grid().Find("User Hex"));
    // Goes to the other camera and back, which shows that the user's description stays with its
    // camera and is not replaced by the camera's own on return.
    ASSERT_TRUE(pane.LoadDevice(second.id));
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    EXPECT_TRUE(pane.Grid().Find("User Hex"));

    // A file that cannot be read leaves the description in use untouched and gives one error line.
    prompts.openFile = testing::TempDir() + "/missing.xml";
    pane.OnSetXml();
    EXPECT_TRUE(pane.Grid().Find("User Hex"));
    RunPostedEvents();
    EXPECT_EQ(host.errors.size(), 1u);
}

TEST(ValueRange, StepsCountInIncrementsFromTheMinimum) {
    // The arguments are value, minimum, maximum and increment. (100 - 10) / 5 gives 18 steps, and
    // (30 - 10) / 5 puts the value at position 4.
    auto range = MakeValueRange(30, 10, 100, 5);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->rangeMinimum, 0);
    EXPECT_EQ(range->rangeMaximum, 18);
    EXPECT_EQ(range->position, 4);
    // Moves by steps and returns the value: position 5 is 10 + 5 * 5 = 35.
    EXPECT_EQ(SpinStep(*range, 1), 35);
    EXPECT_EQ(SliderStep(*range, 18), 100);
    EXPECT_EQ(SliderStep(*range, 40), 100);  // clamped
    // A typed value between two steps falls to the lower one: (52 - 10) / 5 is 8.4, so position 8,
    // which stands for 50. Text that is no number goes to position 0.
    TypedStep(*range, "52");
    EXPECT_EQ(range->position, 8);
    TypedStep(*range, "x");
    EXPECT_EQ(range->position, 0);

    auto below = MakeValueRange(3, 10, 100, 5);
    // A value under the minimum has position -1, so a single step up lands exactly on the minimum.
    EXPECT_EQ(below->position, -1);
    EXPECT_EQ(SpinStep(*below, 1), 10);
    EXPECT_EQ(below->position, 0);

    // An increment of zero gives no steps to count, so there is no range.
    EXPECT_FALSE(MakeValueRange(3, 10, 100, 0));
    // The true span of 4294967295 steps does not fit 32 bits, so the maximum is capped. The value
    // 0 lies 2147483648 steps above the minimum, and a further step of INT32_MAX must stay at the
    // cap instead of wrapping.
    auto wide = MakeValueRange(0, INT32_MIN, INT32_MAX, 1);
    EXPECT_EQ(wide->rangeMaximum, INT32_MAX);  // no overflow
    SpinStep(*wide, INT32_MAX);
    EXPECT_EQ(wide->position, INT32_MAX);
}

TEST_F(FeaturePaneTest, FeatureDescriptionsListPropertiesAndAvailableEntries) {
    ASSERT_TRUE(pane.LoadDevice(camera.id));
    // Joins the runs of each paragraph into one line and marks bullets with a star, so that layout
    // and text can be compared together.
    auto texts = [](const FeatureDescription& d) {
        std::vector<std::string> lines;
        for (const auto& p : d.paragraphs) {
            std::string line = p.bullet ? "* " : "";
            for (const auto& r : p.runs) line += r.text;
            lines.push_back(line);
        }
        return lines;
    };
    const FeatureDescription gain = DescribeFeature(pane.NodeMapHolding("Gain"), "Gain");
    EXPECT_EQ(texts(gain), (std::vector<std::string>{"Gain", "ToolTip : ", "Description : Gain in dB.", "",
                                                     "* Feature Name : Gain", "* NodeType : Float",
                                                     "* Visibility : Beginner", "* Access Mode : [RW] Read and Write",
                                                     "* Uint : dB"}));
    EXPECT_EQ(gain.paragraphs[0].runs[0].format, TextFormat::Heading);
    EXPECT_EQ(gain.paragraphs[1].runs[0].format, TextFormat::Label);

    const auto width = texts(DescribeFeature(pane.NodeMapHolding("Width"), "Width"));
    EXPECT_EQ(width.back(), "* Access Mode : [RW] Read and Write");  // integers get no unit line

    const auto mode = texts(DescribeFeature(pane.NodeMapHolding("Mode"), "Mode"));
    EXPECT_NE(std::find(mode.begin(), mode.end(), "Mode On"), mode.end());
    // An entry that is not available is left out here, as it is from the grid's options.
    EXPECT_EQ(std::find(mode.begin(), mode.end(), "* Feature Name : Hidden"), mode.end());

    // An unknown feature is reported in the returned description itself, not through the host.
    EXPECT_EQ(DescribeFeature(pane.NodeMapHolding("Width"), "Nope").error, "NULL pointer dereferenced");
}

}  // namespace
}  // namespace ombrix::panes::test
