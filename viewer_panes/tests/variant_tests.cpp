// The pane core in both viewers' variants over the same camera: only the
// differences the viewers are meant to have show up.
#include "fake_producer.h"
#include "operations_description.h"
#include "qt_app.h"
#include "register_words.h"
#include "viewer_panes/feature_description.h"
#include "viewer_panes/feature_pane.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace ombrix::panes::test {
namespace {

// Opened in binary so the text arrives exactly as it was written. A file that is missing or cannot
// be opened yields an empty string instead of an error, so a search in the result then simply
// finds nothing.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// One viewer's panes over a producer with one GigE Vision camera.
struct Viewer {
    // The producer is not passed on to the panes; asking for it here only makes sure a caller has
    // one before Fill() runs. Fill() has to come before any OpenDevice or FindDevice call, since
    // it gives the tree its items.
    explicit Viewer(PaneVariant variant, FakeProducer& producer) : tree(host, prompts, variant), pane(host, prompts, tree, variant) {
        (void)producer;
        tree.Fill();
    }
    // Declaration order matters: the tree is built from the host and the prompts, and the pane
    // from all three. Destruction runs the other way, so the pane goes before the tree it was
    // given.
    RecordingHost host;
    ScriptedPrompts prompts;
    DeviceTree tree;
    FeaturePane pane;
};

// Each test gets its own producer with one camera, whose registers are filled here before any
// viewer opens it. The members at the bottom are initialised before the constructor body, so the
// camera already exists when its registers are stored.
class PaneVariantTest : public ::testing::Test {
protected:
    PaneVariantTest() {
        TheApp<QGuiApplication>();
        // The process id keeps test processes running at the same time out of each other's folder.
        // Tests within one process share the name, which works because the destructor removes the
        // folder after each of them.
        folder = std::filesystem::temp_directory_path() / ("panes_variants_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        camera.ServeDescription(OperationsDescriptionXml());
        // Every word gets a value first, so a later read finds a defined zero where nothing
        // specific is stored. The first range stops before 0x310, the second includes 0x10000030.
        for (uint64_t address = 0x200; address < 0x310; address += 4) camera.Store32(address, 0);
        for (uint64_t address = 0x10000000; address <= 0x10000030; address += 4) camera.Store32(address, 0);
        StoreOption(camera, 0x10000004, 1000, true);
        StoreOption(camera, 0x10000008, 3, true);
        StoreOption(camera, 0x1000000C, 1000, true);
        // 4886718345 is 0x123456789, too large for 32 bits, so it fills both 0x230 and 0x234. The
        // "hex" observation expects it padded to twelve digits, "000123456789".
        Store64(camera, 0x230, 4886718345);
        camera.Store32(0x238, 5);
        camera.Store32(0x268, 30);
        camera.Store32(0x270, 1500);
        camera.Store32(0x290, 0xA9FE0001);
    }
    ~PaneVariantTest() override { std::filesystem::remove_all(folder); }

    // What a person sees of the panes: every observation that could differ.
    std::map<std::string, std::string> Observe(PaneVariant variant) {
        Viewer viewer(variant, producer);
        std::map<std::string, std::string> seen;
        const VariantPolicy& policy = viewer.pane.Policy();
        seen["root"] = viewer.tree.RootText();
        seen["tree ids"] = std::to_string(policy.tree.open) + " " + std::to_string(policy.tree.close) + " " +
                           std::to_string(policy.tree.forceIp);
        seen["pane ids"] = std::to_string(policy.property.refresh) + " " + std::to_string(policy.property.setXml) + " " +
                           std::to_string(policy.property.findMaxPacketSize) + " " + std::to_string(policy.property.fileImport) +
                           " " + std::to_string(policy.property.fileExport) + " " + std::to_string(policy.property.bookmarks);
        viewer.tree.OpenDevice(camera.id);
        // Drops whatever opening the camera reported, so such a message cannot be taken for the
        // packet search error read further down.
        viewer.host.errors.clear();
        viewer.pane.LoadDevice(camera.id);
        // Has to be read before LoadDeviceOptions, because the variants differ only while the
        // options are still absent: "off" for Lumora40, "on" for Lumora.
        seen["packet search before options"] = viewer.pane.FindMaxPacketSizeEnabled() ? "on" : "off";
        viewer.pane.LoadDeviceOptions(camera.id);
        // A second fill after the options are loaded. If refilling appended them again, "Device
        // Option Control" would appear twice in the "grid" text below.
        viewer.pane.RefillGrid();
        std::string top;
        for (const auto& item : viewer.pane.Grid().Items()) top += item->name + ";";
        seen["grid"] = top;
        seen["hex"] = viewer.pane.Grid().Find("Hex")->valueText;
        // Counts only top-level items. A variant that filters shows the single match, while one
        // that leaves the grid alone still shows its three categories. The empty text afterwards
        // undoes the filter before the export.
        viewer.pane.OnSearchTextChanged("Hex");
        seen["search"] = std::to_string(viewer.pane.Grid().Items().size());
        viewer.pane.OnSearchTextChanged("");

        // The variant's number is the file name, so the second run cannot read the first run's
        // export by mistake.
        const auto path = folder / (std::to_string(int(variant)) + ".xml");
        viewer.pane.ExportParameters(path.string());
        const std::string exported = ReadText(path);
        seen["export persistent IP"] = exported.find("GevPersistentIPAddress") != std::string::npos ? "yes" : "no";

        // Register writes fail only while the packet search runs. The failure is lifted before the
        // posted events are handled and the camera is closed, so those steps, and the next run,
        // work normally.
        camera.writeFailure = GC_ERR_IO;
        viewer.pane.OnFindMaxPacketSize();
        camera.writeFailure = 0;
        RunPostedEvents();
        // Calling back() on an empty vector is undefined, so a run without errors is recorded as
        // an empty string, which the comparison can still report.
        seen["packet search error"] = viewer.host.errors.empty() ? "" : viewer.host.errors.back();

        FeatureFacts facts = ExtractFeatureFacts(viewer.pane.NodeMapHolding("Pure"), "Pure");
        seen["description"] = std::to_string(RenderDescriptionLines(facts).size());
        // The pane lets go of the camera before the tree closes it, the reverse of the order in
        // which they were opened.
        viewer.pane.CloseDevice(camera.id);
        viewer.tree.CloseDevice(camera.id);
        return seen;
    }

    std::filesystem::path folder;
    // The order of these members is needed: the interface is added to the producer, and the camera
    // to that interface. Both references point at objects obtained from the producer, so they are
    // only good as long as it lives.
    FakeProducer producer;
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    FakeDevice& camera = producer.AddDevice(gige, "QXJ-GEV-SIM_1");
};

TEST_F(PaneVariantTest, BothVariantsDifferExactlyWhereTheViewersDo) {
    const auto main = Observe(PaneVariant::Lumora40);
    const auto polar = Observe(PaneVariant::Lumora);
    // Each pair holds the Lumora40 value first and the Lumora value second. Keys left out, which
    // are "grid", "hex" and "description", must come out the same in both viewers.
    const std::map<std::string, std::pair<std::string, std::string>> differences = {
        {"root", {"Ombrix cameras", "Ombrix Cameras [1]"}},
        {"tree ids", {"32772 32773 32774", "136 137 32822"}},
        {"pane ids", {"154 151 152 153 32775 32807", "154 32814 32823 32826 32827 0"}},
        {"packet search before options", {"off", "on"}},
        {"search", {"1", "3"}},  // the filtered list, or the grid left as it was
        {"export persistent IP", {"no", "yes"}},
        {"packet search error",
         {"[QXJ-GEV-SIM_1]: [QXJ-GEV-SIM_1] Write register DeviceFindMaxPacketSize is failed : -1010.",
          "[QXJ-GEV-SIM_1] Set Max Patcket Size is failed : -1010."}},
    };
    // Stops the test if one run recorded more keys than the other, since the loop walks only the
    // first map and would not notice extra keys in the second.
    ASSERT_EQ(main.size(), polar.size());
    for (const auto& [key, value] : main) {
        const auto difference = differences.find(key);
        if (difference == differences.end()) {
            EXPECT_EQ(value, polar.at(key)) << key;
            continue;
        }
        EXPECT_EQ(value, difference->second.first) << key;
        EXPECT_EQ(polar.at(key), difference->second.second) << key;
    }
    // The loop only shows that the variants agree on these two. The fixed values here also catch a
    // mistake that both would make alike.
    EXPECT_EQ(main.at("hex"), "000123456789");
    EXPECT_EQ(main.at("grid"), "Control;Lines;Device Option Control;");  // the options once, though refilled twice
}

TEST_F(PaneVariantTest, ParametersTravelBetweenTheViewersExceptThePersistentAddress) {
    // Both directions are needed. Lumora writes the persistent address into the file, so Lumora40
    // has to leave it alone on import; in the other direction the file does not contain it at all.
    for (const auto& [from, to] : {std::pair{PaneVariant::Lumora, PaneVariant::Lumora40},
                                  std::pair{PaneVariant::Lumora40, PaneVariant::Lumora}}) {
        const auto path = (folder / "travel.xml").string();
        {
            // The inner block destroys the exporting viewer before the registers are changed, so
            // nothing it holds can influence the import.
            Viewer source(from, producer);
            source.tree.OpenDevice(camera.id);
            source.pane.LoadDevice(camera.id);
            source.pane.LoadDeviceOptions(camera.id);
            source.pane.ExportParameters(path);
            source.pane.CloseDevice(camera.id);
            source.tree.CloseDevice(camera.id);
        }
        const std::vector<uint64_t> words = {0x230, 0x234, 0x238, 0x268, 0x270, 0x300};
        std::vector<uint32_t> before;
        // The words are saved and then wiped, so a nonzero word can match again only if the import
        // wrote it back. 0x230 and 0x234 are the two halves of one 64-bit value.
        for (uint64_t address : words) before.push_back(camera.Load32(address));
        for (uint64_t address : words) camera.Store32(address, 0);
        // 10 instead of the zero just stored, and still different from the 30 that was exported,
        // so the import has to write this word too.
        camera.Store32(0x268, 10);
        camera.Store32(0x290, 0xC0A80001);  // this camera's own address stays

        Viewer target(to, producer);
        target.tree.OpenDevice(camera.id);
        target.pane.LoadDevice(camera.id);
        target.pane.LoadDeviceOptions(camera.id);
        target.pane.ImportParameters(path);
        RunPostedEvents();
        for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(camera.Load32(words[i]), before[i]) << std::hex << words[i];
        EXPECT_EQ(camera.Load32(0x290), 0xC0A80001u);
        EXPECT_TRUE(target.prompts.messages.empty());
        target.pane.CloseDevice(camera.id);
        target.tree.CloseDevice(camera.id);
        // Puts the fixture's address back so that the second direction starts from the same camera
        // state as the first.
        camera.Store32(0x290, 0xA9FE0001);
    }
}

TEST(DeviceTreeVariant, RootCountsTheProducersCamerasAfterEveryUpdate) {
    FakeProducer producer;
    RecordingHost host;
    ScriptedPrompts prompts;
    {
        // With no interface added yet, the count must read zero. The block ends this tree's life
        // before the producer gets its interfaces.
        DeviceTree empty(host, prompts, PaneVariant::Lumora);
        empty.Fill();
        EXPECT_EQ(empty.RootText(), "Ombrix Cameras [0]");
    }
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    FakeInterface& u3v = producer.AddInterface("U3V::Interface_U3Vision");
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    producer.AddDevice(gige, "QXJ-GEV-SIM_2");
    producer.AddDevice(u3v, "QXU-U3V-SIM_1");
    // This camera makes the two numbers differ: the root counts five cameras, two plus three, but
    // the interfaces hold only four device items.
    producer.AddDevice(u3v, "QXU-U3V-SIM_2").accessStatus = -1;  // listed, but no item
    producer.AddDevice(u3v, "QXU-U3V-SIM_3");
    // The first tree is given no variant, so it also shows that the default is the one with the
    // plain, uncounted root text.
    DeviceTree main(host, prompts), polar(host, prompts, PaneVariant::Lumora);
    main.Fill();
    polar.Fill();
    EXPECT_EQ(main.RootText(), "Ombrix cameras");
    EXPECT_EQ(polar.RootText(), "Ombrix Cameras [5]");
    EXPECT_EQ(polar.Interfaces()[0].devices.size() + polar.Interfaces()[1].devices.size(), 4u);

    // Unchanged lists keep their items; the count still asks every interface.
    gige.changed = u3v.changed = false;
    // The interface claims no change, so its list stays at two items although it now has three
    // cameras. The root still goes from five to six, because the count is asked for separately
    // from the items.
    producer.AddDevice(gige, "QXJ-GEV-SIM_3");
    polar.UpdateDeviceList();
    EXPECT_EQ(polar.RootText(), "Ombrix Cameras [6]");
    EXPECT_EQ(polar.Interfaces()[0].devices.size(), 2u);
    // The failing interface contributes nothing, not its last known three, so only the three
    // cameras of the other one remain in the count.
    gige.updateFailure = GC_ERR_IO;  // adds nothing
    polar.UpdateDeviceList();
    EXPECT_EQ(polar.RootText(), "Ombrix Cameras [3]");
}

TEST(DeviceTreeVariant, OpenReportsItsFailureInBothViewersAndDoubleClickBringsTheWindowUp) {
    FakeProducer producer;
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    // Unlike the status of -1 in the test above, no access still gives the camera an item, so
    // FindDevice below returns a position that can be dereferenced.
    producer.AddDevice(gige, "QXJ-GEV-SIM_1").accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
    for (const PaneVariant variant : {PaneVariant::Lumora40, PaneVariant::Lumora}) {
        RecordingHost host;
        ScriptedPrompts prompts;
        DeviceTree tree(host, prompts, variant);
        tree.Fill();
        // Leaves only what the open command reports, so that exactly one error can be required
        // below.
        host.errors.clear();
        host.current = "QXU-U3V-SIM_9";
        const TreePosition camera = *tree.FindDevice("QXJ-GEV-SIM_1");
        tree.OnOpenCommand(camera);
        // Both viewers name the camera that did not open, whichever is current.
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0], "[QXJ-GEV-SIM_1]: already opened device.(QXJ-GEV-SIM_1). ");
        const bool polar = variant == PaneVariant::Lumora;
        host.events.clear();
        tree.OnDoubleClick(camera);
        // One comparison covers both variants: in Lumora the activation must be the first event,
        // in Lumora40 it must not be. The empty check comes first because front() needs an
        // element.
        EXPECT_EQ(!host.events.empty() && host.events.front() == "activate QXJ-GEV-SIM_1", polar);
        host.events.clear();
        tree.OnDoubleClick({});  // the root activates nothing
        EXPECT_TRUE(host.events.empty());
    }
}

// "Payload Size" between two features of one category.
std::string PayloadXml() {
    // "After" stands behind PayloadSize in the category, so its fresh value shows that the walk
    // went on past it. It is marked NoCache so that a new register value is seen on the next read
    // instead of a remembered one.
    return SmallDescriptionXml("Pay", R"XML(  <Category Name="Root"><pFeature>Image</pFeature></Category>
  <Category Name="Image"><pFeature>PayloadSize</pFeature><pFeature>After</pFeature></Category>
  <IntReg Name="PayloadSize"><DisplayName>Payload Size</DisplayName><Address>0x200</Address><Length>4</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="After"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)XML");
}

TEST(PayloadSizeHook, ReReadsTheBufferCountAndLeavesTheRestOfTheWalkAlone) {
    TheApp<QGuiApplication>();
    FakeProducer producer;
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    FakeInterface& u3v = producer.AddInterface("U3V::Interface_U3Vision");
    FakeDevice& gev = producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    FakeDevice& usb = producer.AddDevice(u3v, "QXU-U3V-SIM_1");
    for (FakeDevice* device : {&gev, &usb}) {
        device->ServeDescription(PayloadXml());
        device->Store32(0x200, 4096);
        device->Store32(0x204, 1);
        for (uint64_t address = 0x10000000; address <= 0x10000030; address += 4) device->Store32(address, 0);
        StoreOption(*device, 0x10000030, 16, false);
    }
    for (const PaneVariant variant : {PaneVariant::Lumora40, PaneVariant::Lumora}) {
        for (FakeDevice* device : {&gev, &usb}) {
            Viewer viewer(variant, producer);
            viewer.tree.OpenDevice(device->id);
            viewer.pane.LoadDevice(device->id);
            viewer.pane.LoadDeviceOptions(device->id);
            // Both values change only after loading, so the grid still holds 16 and 1. Whatever
            // new value it shows afterwards must come from UpdateProperties and the events it
            // posts.
            StoreOption(*device, 0x10000030, 32, false);
            device->Store32(0x204, 2);
            viewer.pane.UpdateProperties();
            RunPostedEvents();
            const bool polar = variant == PaneVariant::Lumora;
            EXPECT_EQ(viewer.pane.Grid().Find("After")->valueText, "2") << device->id;
            // Only the USB camera's buffer count is compared. Lumora reads it again and shows 32;
            // Lumora40 keeps the 16 from loading.
            if (device == &usb) {
                EXPECT_EQ(viewer.pane.Grid().Find("DeviceBufferCount")->valueText, polar ? "32" : "16");
            }
            if (polar) {  // the main one misses the model name
                // The streamed front() is evaluated only when the expectation fails, which means
                // there is at least one error to print.
                EXPECT_TRUE(viewer.host.errors.empty()) << viewer.host.errors.front();
            }
            viewer.pane.CloseDevice(device->id);
            viewer.tree.CloseDevice(device->id);
            // Both cameras serve both variants, so the starting values are put back. Otherwise the
            // next viewer would load 32 at once, and a count that was never read again would look
            // the same as one that was.
            StoreOption(*device, 0x10000030, 16, false);
            device->Store32(0x204, 1);
        }
    }
}

TEST(FeatureDescriptionLines, PolarisationViewerListsOneLinePerFact) {
    FeatureFacts facts;
    facts.found = true;
    facts.name = "ExposureAuto";
    facts.description = "How exposure adjusts.";
    facts.visibility = GenApi::Expert;
    facts.access = GenApi::RW;
    facts.type = "Enumeration";
    // The second entry is not available (NA), yet it is expected in the list: entries are named
    // whatever their access. The type gets no line of its own, which leaves four lines of facts
    // and two entries.
    facts.entries = {{"Off", "", "", "Off", "Beginner", GenApi::RW}, {"Once", "", "", "Once", "Beginner", GenApi::NA}};
    EXPECT_EQ(RenderDescriptionLines(facts), (std::vector<std::string>{"Visibility: Expert", "FeatureName: ExposureAuto",
                                                                       "Description: How exposure adjusts.",
                                                                       "AccessMode: RW", "Off", "Once"}));
    // Without a node map the facts stay unfound, and that must render as no lines at all, not as
    // empty labels.
    EXPECT_TRUE(RenderDescriptionLines(ExtractFeatureFacts(nullptr, "Missing")).empty());
}

}  // namespace
}  // namespace ombrix::panes::test
