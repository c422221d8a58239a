// The panes against the real producer, the system library, a simulated GigE
// Vision camera in a private network and a simulated USB3 Vision camera.
#include "build_paths.h"
#include "fake_producer.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "qt_app.h"
#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"
#include "viewer_panes/feature_pane.h"
#include "viewer_panes/file_param.h"
#include "viewer_panes/output_pane.h"
#include "waits/wait_until.h"

#include <QApplication>
#include <QTabWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ombrix::panes::test {
namespace {

// Asks the producer directly, past the tree, so a test can check what the library itself reports.
// A failed call gives a text that no expected value equals, so it shows up in the comparison.
std::string Info(const gentl::GenTLApi& api, IF_HANDLE iface, const std::string& id, int32_t command) {
    char text[256] = {};
    size_t size = sizeof text;
    if (api.IFGetDeviceInfo(iface, id.c_str(), command, nullptr, text, &size) != 0) return "<failed>";
    return text;
}

// A second process holding the GigE Vision camera.
class Holder {
public:
    // With a file, the holder imports it into the camera through a pane of its own.
    char Start(const std::string& importFile = {}) {
        int toChild[2], fromChild[2];
        // With m_pid still -1 the destructor does nothing.
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 0;
        const char* program = PANES_CAMERA_HOLDER;
        const char* producer = OMBRIX_PRODUCER_CTI;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            // The child must not keep the writing end of its own input: with that copy open it
            // would not see the end of input when the parent closes its end.
            close(toChild[1]);
            close(fromChild[0]);
            if (importFile.empty()) execl(program, program, producer, nullptr);
            else execl(program, program, producer, importFile.c_str(), nullptr);
            // Reached only when execl fails. _exit leaves out the parent's exit handlers and
            // buffered output, which the child has copies of, and the closed pipe makes Start
            // return 0.
            _exit(127);
        }
        // Without closing these copies, the read below would wait for good if the child died
        // before answering, because the parent itself would still hold the pipe's writing end.
        close(toChild[0]);
        close(fromChild[1]);
        m_input = toChild[1];
        m_output = fromChild[0];
        char answer = 0;
        // Blocks until the child sends its one byte. The tests expect 'o' from a plain start and
        // 'i' after an import; 0 means it ended without answering.
        return read(m_output, &answer, 1) == 1 ? answer : 0;
    }
    // Closing its input is the child's signal to end. Waiting for it means that the camera is no
    // longer held by that process once the block around a Holder is left.
    ~Holder() {
        if (m_pid <= 0) return;
        close(m_input);
        close(m_output);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = -1;
    int m_input = -1, m_output = -1;
};

// Builds the whole chain anew for each test: network, GigE Vision camera, USB3 Vision camera,
// producer, and then the tree and pane over them. Opening a device in the tree reaches the pane
// through host.onOpen, and reported lines reach the output pane through host.show.
class RealProducerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_network = netns::PrivateNetwork::Create(&why);
        // The skip leaves SetUp here, but TearDown still runs, which is why it checks m_producer
        // first.
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        m_peer = m_network->AddPeer(&why);
        ASSERT_TRUE(m_peer) << why;
        netns::LinkEnds ends;
        ASSERT_TRUE(m_network->Link(*m_peer, {"169.254.1.1/16", "169.254.1.2/16", m_linkMtu}, &why, &ends)) << why;
        sim::CameraConfig config;
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        m_peer->Run([&] { m_camera = std::make_unique<sim::GevCamera>(config); });
        ASSERT_TRUE(m_camera->Running());

        // Our own USB3 Vision camera: other test programs share the table of open cameras.
        usbk::SelectBackend(usbk::Backend::Simulated);
        ombrix::sim::u3v::RemoveAllDevices();
        ombrix::sim::u3v::Config u3v;
        char guid[16];
        // Twelve characters whatever the process id: process 4711 gives P00000004711. It serves as
        // GUID and as serial number.
        std::snprintf(guid, sizeof guid, "P%011d", int(getpid()));
        u3v.guid = guid;
        u3v.serial = guid;
        u3v.descriptionFile = ombrix::sim::u3v::DefaultDescriptionFile();
        m_u3v = ombrix::sim::u3v::AddDevice(u3v);
        m_u3vId = u3v.model + "_" + guid;

        // Opened once both cameras are there, so that the first listing can find them.
        m_producer = gentl::ProducerLibrary::Open(OMBRIX_PRODUCER_CTI, &why);
        ASSERT_TRUE(m_producer) << why;
        const gentl::GenTLApi& api = m_producer->Api();
        ASSERT_EQ(api.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(api.TLOpen(&m_system), GC_ERR_SUCCESS);
        host.api = &api;
        host.system = m_system;
        host.show = [this](const std::string& line) { output.AddErrorMessage(line); };
        // Plays the main window's part: without it, opening a device in the tree would leave the
        // grid empty.
        host.onOpen = [this] { pane.LoadDevice(host.current); };
    }

    void TearDown() override {
        if (!m_producer) return;
        // Node maps go before the device handles they read through, then devices, interfaces,
        // system and library, each before the one it was opened from.
        pane.DeleteAllDevices();
        tree.CloseAllDevices();
        tree.CloseAllInterfaces();
        m_producer->Api().TLClose(m_system);
        m_producer->Api().GCCloseLib();
        ombrix::sim::u3v::RemoveAllDevices();
    }

    // Throws for an unknown id, since a reference has no way to say "not found"; the test then
    // fails with the id in its message.
    const InterfaceItem& Interface(const std::string& id) {
        for (const auto& i : tree.Interfaces())
            if (i.id == id) return i;
        throw std::runtime_error("no interface " + id);
    }

    // The pointer leads into the tree's own list, so it has to be fetched again after each update
    // of that list.
    const DeviceItem* Camera(const std::string& interfaceId, const std::string& id) {
        for (const auto& d : Interface(interfaceId).devices)
            if (d.id == id) return &d;
        return nullptr;
    }

    const std::string kGigE = "GIGE::Interface_GigEVision";
    const std::string kU3v = "U3V::Interface_U3Vision";
    const std::string kGigEId = std::string(sim::kModel) + "_SIM00001";

    // A member and not a constant, so that a derived fixture can change it in its constructor,
    // before SetUp makes the link.
    int m_linkMtu = 1500;
    std::unique_ptr<netns::PrivateNetwork> m_network;
    netns::Namespace* m_peer = nullptr;
    std::unique_ptr<sim::GevCamera> m_camera;
    std::shared_ptr<ombrix::sim::u3v::Device> m_u3v;
    std::string m_u3vId;
    // Declared before the output, tree and pane, so the library is unloaded only after they are
    // destroyed.
    std::unique_ptr<gentl::ProducerLibrary> m_producer;
    TL_HANDLE m_system = nullptr;
    QApplication& m_app = TheApp<QApplication>();  // before any widget
    RecordingHost host;
    ScriptedPrompts prompts;
    OutputPane output{prompts};
    DeviceTree tree{host, prompts};
    FeaturePane pane{host, prompts, tree};
};

TEST_F(RealProducerTest, TreeListsBothCamerasShowsOnesInUseAndDropsStoppedOnes) {
    tree.Fill();
    EXPECT_EQ(tree.TextOf({}), "Ombrix cameras");
    const DeviceItem* gige = Camera(kGigE, kGigEId);
    const DeviceItem* u3v = Camera(kU3v, m_u3vId);
    ASSERT_TRUE(gige) << "GigE camera not listed";
    ASSERT_TRUE(u3v) << "USB3 Vision camera not listed";
    EXPECT_EQ(gige->image, kImageGigEAvailable);
    EXPECT_EQ(u3v->image, kImageU3vAvailable);
    const gentl::GenTLApi& api = m_producer->Api();
    EXPECT_EQ(Info(api, Interface(kGigE).handle, kGigEId, DEVICE_INFO_MODEL), sim::kModel);
    EXPECT_EQ(Info(api, Interface(kGigE).handle, kGigEId, DEVICE_INFO_SERIAL_NUMBER), "SIM00001");
    // The id is model, underscore, serial number. Cutting at the first underscore gives the serial
    // as long as the model has none.
    EXPECT_EQ(Info(api, Interface(kU3v).handle, m_u3vId, DEVICE_INFO_SERIAL_NUMBER), m_u3vId.substr(m_u3vId.find('_') + 1));

    {
        // The block bounds the time the other process holds the camera; leaving it waits for that
        // process to end.
        Holder holder;
        ASSERT_EQ(holder.Start(), 'o');
        tree.UpdateDeviceList();
        gige = Camera(kGigE, kGigEId);
        ASSERT_TRUE(gige);
        EXPECT_EQ(gige->image, kImageGigEUnavailable);
        EXPECT_TRUE(gige->bold);
        // The address of a camera in use by another process cannot be forced.
        EXPECT_FALSE(tree.ForceIpEnabled(*tree.FindDevice(kGigEId)));
    }
    // Takes only the GigE Vision camera away, so the update must drop that one and keep the other.
    m_camera.reset();
    tree.UpdateDeviceList();
    EXPECT_FALSE(Camera(kGigE, kGigEId));
    EXPECT_TRUE(Camera(kU3v, m_u3vId));
}

TEST_F(RealProducerTest, SelectingACameraFillsTheGridFromItsDescription) {
    tree.Fill();
    // Opening is enough to fill the pane, because the host's onOpen loads the current device.
    ASSERT_EQ(tree.OpenDevice(kGigEId), 1);
    RunPostedEvents();
    ASSERT_EQ(pane.GetCurrentDevice(), kGigEId) << (host.errors.empty() ? "" : host.errors.front());
    EXPECT_TRUE(pane.IsGigE());
    const std::vector<std::string> groups = {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "AnalogControl",
                                             "TransportLayerControl"};
    ASSERT_EQ(pane.Grid().Items().size(), groups.size());
    // The groups are compared by position, so their order counts as well as their names.
    for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(pane.Grid().Items()[i]->name, groups[i]);
    for (const char* feature : {"DeviceVendorName", "DeviceModelName", "DeviceVersion", "DeviceSerialNumber",
                                "DeviceUserID", "Width", "Height", "PixelFormat", "PayloadSize", "AcquisitionMode",
                                "AcquisitionFrameCount", "AcquisitionStart", "AcquisitionStop", "ExposureTime",
                                "ExposureAuto", "Gain", "GainAuto", "GevSCPSPacketSize", "GevSCPD", "GevHeartbeatTimeout"})
        EXPECT_TRUE(pane.Grid().Find(feature)) << feature;
    EXPECT_EQ(pane.Grid().Find("Width")->DisplayText(), "640");
    EXPECT_EQ(pane.Grid().Find("DeviceModelName")->DisplayText(), sim::kModel);
    EXPECT_FALSE(pane.Grid().Find("DeviceModelName")->enabled);  // read-only
    EXPECT_EQ(pane.Grid().Find("PixelFormat")->DisplayText(), "Mono8");
    EXPECT_EQ(pane.Grid().Find("AcquisitionStart")->DisplayText(), "Execute");
    // Exposure and gain as values a person edits, not as node types the grid cannot show.
    EXPECT_EQ(pane.Grid().Find("ExposureTime")->DisplayText(), "10000.000000");
    EXPECT_EQ(pane.Grid().Find("Gain")->DisplayText(), "0.000000");
    EXPECT_EQ(pane.Grid().Find("ExposureAuto")->DisplayText(), "Off");
    EXPECT_EQ(pane.Grid().Find("GainAuto")->options, (std::vector<std::string>{"Off", "Once", "Continuous"}));

    // The first camera is still open here; the pane has to switch to the second one and its
    // transport type.
    ASSERT_EQ(tree.OpenDevice(m_u3vId), 1);
    EXPECT_EQ(pane.GetCurrentDevice(), m_u3vId);
    EXPECT_TRUE(pane.IsU3v());
    EXPECT_FALSE(pane.Grid().Items().empty());
    RunPostedEvents();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(RealProducerTest, GrabLockKeepsBothCamerasImageFormatFixedAndTheGridShowsIt) {
    tree.Fill();
    for (const std::string& id : {kGigEId, m_u3vId}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(tree.OpenDevice(id), 1);
        RunPostedEvents();
        ASSERT_EQ(pane.GetCurrentDevice(), id);
        const std::vector<std::string> locked = {"Width", "Height", "PixelFormat"};
        // An ASSERT inside this lambda leaves only the lambda. A missing feature is still recorded
        // as a failure, but the test goes on.
        const auto enabled = [&](bool expected) {
            for (const std::string& feature : locked) {
                ASSERT_TRUE(pane.Grid().Find(feature)) << feature;
                EXPECT_EQ(pane.Grid().Find(feature)->enabled, expected) << feature;
            }
        };
        enabled(true);
        int64_t width = 0;
        ASSERT_EQ(pane.GetIntegerFeature(id, "Width", &width), 1);

        ASSERT_EQ(pane.LockTransportParameters(id, true), 1);
        // The grid is refreshed by hand, so that the enabled flags read next reflect the new lock
        // state.
        pane.UpdateProperties();
        enabled(false);
        // The same value is accepted once the lock is off, so the refusal here comes from the lock
        // and not from the number. For the GigE Vision camera it is 640 - 16 = 624.
        EXPECT_EQ(pane.SetIntegerFeature(id, "Width", width - 16), 0) << "a locked width was taken";
        // Reports can wait in the event queue, so it is run before the errors are looked at.
        RunPostedEvents();
        ASSERT_FALSE(host.errors.empty());
        EXPECT_NE(host.errors.back().find("not writable"), std::string::npos) << host.errors.back();
        int64_t after = 0;
        ASSERT_EQ(pane.GetIntegerFeature(id, "Width", &after), 1);
        EXPECT_EQ(after, width);

        ASSERT_EQ(pane.LockTransportParameters(id, false), 1);
        pane.UpdateProperties();
        enabled(true);
        EXPECT_EQ(pane.SetIntegerFeature(id, "Width", width - 16), 1);
        EXPECT_EQ(pane.SetIntegerFeature(id, "Width", width), 1);
        // An error left from the first camera would satisfy the second camera's check that one was
        // reported.
        host.errors.clear();
    }
}

TEST_F(RealProducerTest, CamerasOpenAgainAfterAListUpdateWhileTheyWereOpen) {
    tree.Fill();
    for (const std::string& id : {m_u3vId, kGigEId}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(tree.OpenDevice(id), 1);
        // Remembered to show that updating and closing bring the camera back to the same image in
        // the tree.
        const int image = tree.Interfaces()[size_t(tree.FindDevice(id)->interfaceIndex)]
                              .devices[size_t(tree.FindDevice(id)->deviceIndex)].image;
        tree.UpdateDeviceList();
        ASSERT_TRUE(tree.HasDevice(id));
        tree.CloseDevice(id);
        // Looked up after the update, since a position is a pair of indexes into lists that the
        // update may have changed.
        const auto position = tree.FindDevice(id);
        ASSERT_TRUE(position);
        EXPECT_EQ(tree.Interfaces()[size_t(position->interfaceIndex)].devices[size_t(position->deviceIndex)].image, image);
        // The first opening left this camera as the current one; the double click is to start
        // without one.
        host.current = "";
        tree.OnDoubleClick(*position);
        EXPECT_NE(tree.GetDeviceHandle(id), nullptr);
        RunPostedEvents();
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
        tree.CloseDevice(id);
    }
}

TEST_F(RealProducerTest, ForceIpMovesTheCameraAndTheTreeFindsItThere) {
    tree.Fill();
    ASSERT_TRUE(Camera(kGigE, kGigEId));
    prompts.forceIpAnswer = ForceIpAddresses{"169.254.1.9", "255.255.0.0", "0.0.0.0"};
    tree.OnForceIp(*tree.FindDevice(kGigEId));
    RunPostedEvents();
    EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    EXPECT_EQ(prompts.forceIpCaption, kGigEId);
    EXPECT_EQ(prompts.shownAddresses.address, "169.254.1.2");
    const gentl::GenTLApi& api = m_producer->Api();
    bool moved = false;
    // A single update may come before the camera answers at its new address, so up to ten are
    // made. The loop ends as soon as the producer reports the address.
    for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
        tree.UpdateDeviceList();
        // The camera is looked for first, because it may be missing from a listing made during the
        // move.
        moved = Camera(kGigE, kGigEId) && Info(api, Interface(kGigE).handle, kGigEId, 1003) == "169.254.1.9";
    }
    EXPECT_TRUE(moved) << Info(api, Interface(kGigE).handle, kGigEId, 1003);
}

TEST_F(RealProducerTest, CameraGoneMidReadIsReportedInTheOutputPane) {
    tree.Fill();
    ASSERT_EQ(tree.OpenDevice(kGigEId), 1);
    ASSERT_EQ(pane.GetCurrentDevice(), kGigEId);
    m_camera.reset();
    // Without this the node map could answer Width from its cache, and the lost camera would go
    // unnoticed.
    pane.NodeMapHolding("Width")->InvalidateNodes();
    int64_t width = -1;
    EXPECT_EQ(pane.GetIntegerFeature(kGigEId, "Width", &width), 0);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(width, -1);
    RunPostedEvents();
    const std::string page = output.ErrorPage()->toPlainText().toStdString();
    // The text ends at the minus sign, so any negative GenTL code will do; which one the lost
    // camera causes is left open.
    EXPECT_NE(page.find("[" + kGigEId + "] Read register Width is failed : -"), std::string::npos) << page;
    EXPECT_EQ(output.Tabs()->currentWidget(), output.ErrorPage());
}

TEST_F(RealProducerTest, ExportedParametersComeBackThroughAnotherProcesssImport) {
    tree.Fill();
    ASSERT_EQ(tree.OpenDevice(kGigEId), 1);
    // The stream timeout set and exported below is one of these options, not a camera feature, so
    // the grid has it only after this call.
    pane.LoadDeviceOptions(kGigEId);
    ASSERT_TRUE(pane.OptionCommandEnabled());
    int connected = 0;
    EXPECT_EQ(pane.GetBooleanFeature(kGigEId, "DeviceConnectionStatus", &connected), 1);
    EXPECT_EQ(connected, 1);
    ASSERT_EQ(pane.SetIntegerFeature(kGigEId, "Width", 320), 1);
    pane.Grid().SetValueText(*pane.Grid().Find("Device Stream Timeout"), "3000");
    const std::string path = testing::TempDir() + "/panes_real_export_" + std::to_string(getpid()) + ".xml";
    pane.ExportParameters(path);
    // Moves the camera off the exported 320, so that finding 320 at the end proves the import
    // wrote it.
    ASSERT_EQ(pane.SetIntegerFeature(kGigEId, "Width", 640), 1);
    RunPostedEvents();
    ASSERT_TRUE(host.errors.empty()) << host.errors.front();
    CFileParam file;
    ASSERT_EQ(file.LoadFile(path), 1) << file.LastError();
    std::string deviceName;
    file.GetDeviceName(&deviceName);
    // Only the first eight characters of the device id come back from the file.
    EXPECT_EQ(deviceName, kGigEId.substr(0, 8));
    int count = 0;
    file.GetParameterCount(&count);
    bool timeoutExported = false;
    // Goes through the file by index. The entry counts only if it is marked as an option and its
    // value reads back as the 3000 set above; the name in the file has no spaces, unlike the one
    // in the grid.
    for (int i = 0; i < count; ++i) {
        std::string name;
        int option = 0;
        int32_t value = 0;
        if (file.GetParameterName(i, &name) && name == "DeviceStreamTimeout" && file.GetParameterOption(i, &option))
            timeoutExported = option == 1 && file.GetParameterValue(i, &value, sizeof value) && value == 3000;
    }
    EXPECT_TRUE(timeoutExported);  // the options are the importing process's own: only the file can show it

    // Another process imports the file while this one has let the camera go.
    pane.CloseDevice(kGigEId);
    tree.CloseDevice(kGigEId);
    {
        // Leaving this block waits for the importing process to end, so the camera can be opened
        // here again.
        Holder importer;
        ASSERT_EQ(importer.Start(path), 'i');
    }
    ASSERT_EQ(tree.OpenDevice(kGigEId), 1);
    int64_t width = 0;
    EXPECT_EQ(pane.GetIntegerFeature(kGigEId, "Width", &width), 1);
    EXPECT_EQ(width, 320);
    std::remove(path.c_str());
}

TEST_F(RealProducerTest, ConnectionStatusFollowsTheCameraThroughTheOptions) {
    tree.Fill();
    ASSERT_EQ(tree.OpenDevice(kGigEId), 1);
    pane.LoadDeviceOptions(kGigEId);
    // A short timeout and a single retry let a silent camera be noticed well within the wait
    // below.
    pane.Grid().SetValueText(*pane.Grid().Find("Device Command Timeout"), "100");
    pane.Grid().SetIntValue(*pane.Grid().Find("Device Command Retry Number"), 1);
    int connected = 0;
    ASSERT_EQ(pane.GetBooleanFeature(kGigEId, "DeviceConnectionStatus", &connected), 1);
    EXPECT_EQ(connected, 1);
    // The camera object stays alive but stops answering, so the handle here remains open while the
    // connection is lost.
    m_camera->SetSilent(true);
    // The library notices within its heartbeat; each read asks it afresh.
    ombrix::waits::WaitUntil([&] {
        pane.GetBooleanFeature(kGigEId, "DeviceConnectionStatus", &connected);
        return !connected;
    }, std::chrono::seconds(5), std::chrono::milliseconds(100));
    // The wait's own result is not used: connected holds the last reading, and is still 1 if five
    // seconds passed without a change.
    EXPECT_EQ(connected, 0);
    RunPostedEvents();
}

// Repeats the fixture over a link with an MTU of 9000. The constructor runs before SetUp, which
// reads m_linkMtu when it makes the link.
class JumboLinkTest : public RealProducerTest {
protected:
    JumboLinkTest() { m_linkMtu = 9000; }
};

TEST_F(JumboLinkTest, PacketSizeSearchSetsTheCamerasPacketSize) {
    tree.Fill();
    ASSERT_EQ(tree.OpenDevice(kGigEId), 1);
    pane.LoadDeviceOptions(kGigEId);
    pane.OnFindMaxPacketSize();
    RunPostedEvents();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    int64_t found = 0, packetSize = 0;
    ASSERT_EQ(pane.GetIntegerFeature(kGigEId, "DeviceMaxPacketSize", &found), 1);
    ASSERT_EQ(pane.GetIntegerFeature(kGigEId, "GevSCPSPacketSize", &packetSize), 1);
    // Above 1500 shows that the search used the larger link, and 9000 is the most the link
    // carries.
    EXPECT_GT(found, 1500);
    EXPECT_LE(found, 9000);
    // The size found must also have been written to the camera, not only kept as an option.
    EXPECT_EQ(packetSize, found);
}

}  // namespace
}  // namespace ombrix::panes::test
