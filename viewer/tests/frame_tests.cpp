// Lumora40's main frame on the offscreen platform, over the real producer and
// a simulated USB3 Vision camera: the camera windows, the routing of the
// current camera, the status and caption texts, the pane commands and the
// settings.
#include "build_paths.h"
#include "bars.h"
#include "commands.h"
#include "image_view.h"
#include "main_frame.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include "viewer_panes/program_icon.h"
#include "viewer_panes/toolbar_customization.h"

#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"
#include "waits/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ombrix::viewer {
namespace {

using namespace std::chrono_literals;

// The simulated USB3 Vision camera every test sees; its hooks make it misbehave.
std::shared_ptr<ombrix::sim::u3v::Device>& SimulatedCamera() {
    // Empty until App() fills it through the returned reference, so App() has to run before the
    // first use of the device; SetUp sees to that.
    static std::shared_ptr<ombrix::sim::u3v::Device> device;
    return device;
}

// Safe to call from each SetUp: the device and the application are made on the first call, and
// later calls return the same application. The order matters, because the platform and the backend
// have to be chosen before QApplication is built and before SetUp opens the producer.
QApplication& App() {
    // QApplication keeps referring to argc and argv for as long as it lives, so both are static
    // and not locals that end with the call.
    static int argc = 1;
    static char name[] = "viewer_frame_tests";
    static char* argv[] = {name, nullptr};
    // The last argument says whether a value already set is replaced. A platform chosen by the
    // caller stays (0), so the tests can also be watched on a real screen; the backend is forced
    // to the simulation (1).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("OMBRIX_USBK_BACKEND", "sim", 1);
    if (!SimulatedCamera()) {
        usbk::SelectBackend(usbk::Backend::Simulated);
        ombrix::sim::u3v::Config config;
        // The process id keeps the serials of test processes running at the same time apart. SetUp
        // looks for this same "F" and pid at the end of the device ids.
        config.serial = "F" + std::to_string(getpid());
        config.guid = "G" + std::to_string(getpid());
        config.descriptionFile = ombrix::sim::u3v::DefaultDescriptionFile();
        // 10000 µs between frames makes at most 100 frames a second; the upper limit of the rate
        // check in the grab test depends on it.
        config.frameIntervalUs = 10000;
        SimulatedCamera() = ombrix::sim::u3v::AddDevice(config);
    }
    // Never destroyed: Qt's own globals may be gone by the time statics are.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The process's threads, less Qt's shared pool, whose idle workers (image
// scaling draws with them) stay up to half a minute after their last task.
size_t ThreadCount() {
    // Linux shows each thread of a process as one directory under /proc/self/task, with its name
    // in the file comm. A thread that ends between the listing and the read gives an empty name
    // and is still counted, so callers should poll the count and not trust a single reading.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux cuts thread names to 15 characters. "Thread (pooled)" has exactly 15, so the whole
        // name can be compared.
        if (name != "Thread (pooled)") ++count;
    }
    return count;
}

// Runs the event loop until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60000ms) {
    // The lambda is the work done between two checks of the condition: up to 20 ms of events, then
    // the pending deletions. A condition is therefore called many times and on this thread, and
    // may read widgets directly.
    return ombrix::waits::WaitUntil(condition, limit, [] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without a running event loop, closed windows are deleted only when asked.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}

// The person at the screen: messages are kept, the folder browser answers `folder`.
class AnsweringPrompts : public panes::UserPrompts {
public:
    // Kept in the order of arrival and never cleared, so a test that compares the whole list also
    // proves that no other message came.
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool AskForceIpAddresses(const std::string&, panes::ForceIpAddresses*) override { return false; }
    std::optional<std::string> AskOpenFile(const panes::FileChoice&) override { return std::nullopt; }
    std::optional<std::string> AskFolder(const std::string& title, const std::string&) override {
        folderTitles.push_back(title);
        return folder;
    }
    void BeginWait() override {}
    void EndWait() override {}

    std::vector<std::string> messages;
    std::vector<std::string> folderTitles;
    std::optional<std::string> folder;  // nullopt: Cancel
};

// Each test gets its own producer, system handle, settings file and frame. The simulated camera
// and the QApplication belong to the process and are shared by the tests run in it.
class FrameTest : public ::testing::Test {
protected:
    // Each step needs the one before it: the application before any widget, the library before its
    // system handle, and both before the frame. A failed ASSERT here skips the test body, but
    // TearDown still runs, which is why it must cope with a half-finished setup.
    void SetUp() override {
        App();
        std::string why;
        producer = gentl::ProducerLibrary::Open(OMBRIX_PRODUCER_CTI, &why);
        ASSERT_TRUE(producer) << why;
        ASSERT_EQ(producer->Initialize(), GC_ERR_SUCCESS);
        ASSERT_EQ(producer->Api().TLOpen(&system), GC_ERR_SUCCESS);
        // An ini file in the test's own temporary directory leaves the user's settings alone and
        // makes the first frame start without stored values. Tests that build a second frame pass
        // the same object, so that frame finds what the first one saved.
        settings = std::make_unique<QSettings>(settingsDir.filePath("Lumora40.ini"), QSettings::IniFormat);
        frame = std::make_unique<MainFrame>(producer->Api(), system, *settings, &prompts);
        frame->resize(1200, 800);
        frame->show();
        // Cameras that other test processes hold are listed beside ours: ours carries this process's serial.
        const std::string serial = "F" + std::to_string(getpid());
        // The serial must be the end of the id, not just a part of it: with serial "F432", an id
        // ending in "F4321" has "4321" as its last four characters and is passed over, where a
        // plain search would have matched. The size check comes first because the subtraction is
        // unsigned and would wrap for a shorter id.
        for (const auto& iface : frame->Tree().Interfaces())
            if (iface.id == "U3V::Interface_U3Vision")
                for (const auto& device : iface.devices)
                    if (device.id.size() > serial.size() &&
                        device.id.compare(device.id.size() - serial.size(), serial.size(), serial) == 0)
                        camera = device.id;
        ASSERT_FALSE(camera.empty()) << "the simulated USB3 Vision camera is not listed";
    }
    // The reverse of SetUp: the frame works with the system handle and the producer's functions,
    // so it goes first, then the handle, then the library. If the library did not open, the handle
    // is still null and the producer is not touched.
    void TearDown() override {
        frame.reset();
        if (system) producer->Api().TLClose(system);
        producer.reset();
    }

    // The double click may return before the window exists, so the event loop runs until it is
    // found. The id in `camera` must be listed in the tree, since the found device is
    // dereferenced. The ASSERT leaves this helper, not the calling test, so tests that need the
    // view check View() themselves.
    void OpenCamera() {
        frame->Tree().OnDoubleClick(*frame->Tree().FindDevice(camera));
        ASSERT_TRUE(WaitUntil([&] { return frame->FindDeviceWindow(camera) != nullptr; }));
    }
    // Looked up afresh on each call and null when the camera has no window. The window owns the
    // view, so a pointer kept from here must not be used after the window has closed.
    ImageView* View() {
        QMdiSubWindow* window = frame->FindDeviceWindow(camera);
        return window ? qobject_cast<ImageView*>(window->widget()) : nullptr;
    }

    // Members are destroyed in reverse order, so the directory outlives the settings file in it,
    // and the prompts outlive the frame that was given their address.
    QTemporaryDir settingsDir;
    AnsweringPrompts prompts;
    std::unique_ptr<gentl::ProducerLibrary> producer;
    TL_HANDLE system = nullptr;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<MainFrame> frame;
    std::string camera;
};

TEST_F(FrameTest, StartsEmptyWithThePanesTheWelcomeAndTheStoredLook) {
    EXPECT_TRUE(frame->MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(frame->Caption()->Text(), "Welcome to Lumora40 Viewer : Ver_1.0.1");
    EXPECT_EQ(frame->StatusPane(0)->text(), "FRAME COUNT INFO");
    EXPECT_EQ(frame->StatusPane(3)->text(), "PACKET INFO");
    EXPECT_EQ(frame->ApplicationLook(), kDefaultApplicationLook);
    EXPECT_TRUE(frame->Action(ID_VIEW_APPLOOK_OFF_2007_AQUA)->isChecked());
    frame->RunCommand(ID_VIEW_APPLOOK_WINDOWS_7);
    // The look is stored as soon as it is chosen: the frame has not been closed at this point.
    EXPECT_EQ(settings->value("ApplicationLook").toInt(), ID_VIEW_APPLOOK_WINDOWS_7);
    // Grab commands need a camera window.
    EXPECT_FALSE(frame->Action(ID_BUTTON_GRAB)->isEnabled());
}

TEST_F(FrameTest, OpeningGrabbingAndClosingACameraLeavesNoThread) {
    // Taken after SetUp, so threads of the producer and the idle frame are part of the baseline.
    // The later check asks for no more than this number, not for the same number, as a baseline
    // thread may have ended meanwhile.
    const size_t threadsBefore = ThreadCount();
    OpenCamera();
    ImageView* view = View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(frame->CurrentDeviceId(), camera);
    EXPECT_EQ(frame->FindDeviceWindow(camera)->windowTitle().toStdString(), camera);
    EXPECT_EQ(view->Transport(), imaging::Transport::U3V);
    ASSERT_TRUE(view->StreamOpen());
    ASSERT_TRUE(WaitUntil([&] { return frame->Action(ID_BUTTON_GRAB)->isEnabled(); }));

    frame->RunCommand(ID_BUTTON_GRAB);
    // Both conditions are needed: the first rules out the idle text "FRAME COUNT INFO", the second
    // a counter still at zero.
    ASSERT_TRUE(WaitUntil([&] { return frame->StatusPane(0)->text().startsWith("FRAME COUNT: ") &&
                                        !frame->StatusPane(0)->text().startsWith("FRAME COUNT: 0,"); }))
        << frame->StatusPane(0)->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return frame->StatusPane(1)->text().startsWith("FPS ") &&
                                        frame->StatusPane(1)->text() != "FPS 0.00"; }));
    // The camera sends a frame every 10 ms.
    const double fps = frame->StatusPane(1)->text().mid(4).toDouble();
    EXPECT_GT(fps, 20.0) << fps;
    EXPECT_LT(fps, 105.0) << fps;
    EXPECT_TRUE(WaitUntil([&] { return frame->StatusPane(3)->text().startsWith("BLOCK ID COUNT: "); }));
    // Another camera's figures never reach the status bar.
    frame->SetFpsText("another camera", "FPS 99.00");
    EXPECT_NE(frame->StatusPane(1)->text(), "FPS 99.00");
    EXPECT_TRUE(frame->Action(ID_BUTTON_GRAB_STOP)->isEnabled());
    EXPECT_FALSE(frame->Action(ID_BUTTON_GRAB)->isEnabled());

    // Closed while grabbing: the window goes at once, the camera closes once its thread has ended.
    frame->FindDeviceWindow(camera)->close();
    // These waits follow the order of closing: first the window goes, then the tree gives up the
    // device handle, by which time the feature record must be gone too. The thread count is polled
    // because threads may take a little longer to leave the process list.
    EXPECT_TRUE(WaitUntil([&] { return frame->FindDeviceWindow(camera) == nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return frame->Tree().GetDeviceHandle(camera) == nullptr; }));
    EXPECT_FALSE(frame->Features().HasRecord(camera));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }))
        << ThreadCount() << " threads, " << threadsBefore << " before";

    // The camera opens again.
    OpenCamera();
    EXPECT_NE(View(), nullptr);
}

TEST_F(FrameTest, ANewWindowStartsWithoutTheLastOnesTextsAndTheReadoutWaitsForThePointer) {
    // A failure shown in the caption bar before the camera opened is over once it opens.
    frame->Caption()->SetText("[cam]: already opened device.(cam). ");
    frame->Caption()->show();
    OpenCamera();
    // isVisibleTo asks whether the bar itself is hidden within the frame, whatever the state of
    // the frame on the screen.
    EXPECT_FALSE(frame->Caption()->isVisibleTo(frame.get())) << "the caption of an earlier failure stays";
    // A rotation readout of an earlier window.
    frame->SetDisplayInfoText(camera, "X:3 Y:4 Level:118 Rotate: 270\xCB\x9A");
    frame->FindDeviceWindow(camera)->close();
    ASSERT_TRUE(WaitUntil([&] { return frame->Tree().GetDeviceHandle(camera) == nullptr; }));
    // The colon tells live texts from idle ones: "FRAME COUNT: 12, ..." has one, "FRAME COUNT
    // INFO" and "DISPLAY INFO" have none. The rate text "FPS 12.00" has none either, so this loop
    // cannot catch a rate left over; the comparison with "FPS" at the end of the test does.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(frame->StatusPane(i)->text().contains(":")) << frame->StatusPane(i)->text().toStdString();
    OpenCamera();
    frame->RunCommand(ID_BUTTON_GRAB);
    ASSERT_TRUE(WaitUntil([&] { return frame->StatusPane(0)->text().startsWith("FRAME COUNT: ") &&
                                        !frame->StatusPane(0)->text().startsWith("FRAME COUNT: 0,"); }));
    // Frames are shown, but the pointer was never over the picture: no pixel is named.
    // The first rate (a 1 s timer) comes after several readout periods (150 ms).
    ASSERT_TRUE(WaitUntil([&] { return frame->StatusPane(1)->text().startsWith("FPS "); }));
    // The picture is live by now, so the idle text shows that frames alone do not start the pixel
    // readout.
    EXPECT_EQ(frame->StatusPane(2)->text(), "DISPLAY INFO");
    frame->RunCommand(ID_BUTTON_GRAB_STOP);
    // Closing clears the counters of the camera that went.
    frame->FindDeviceWindow(camera)->close();
    ASSERT_TRUE(WaitUntil([&] { return frame->Tree().GetDeviceHandle(camera) == nullptr; }));
    EXPECT_EQ(frame->StatusPane(0)->text(), "FRAME COUNT INFO");
    EXPECT_EQ(frame->StatusPane(1)->text(), "FPS");
}

TEST_F(FrameTest, ClosingWhileTheCameraHangsKeepsTheProgramResponsive) {
    OpenCamera();
    ASSERT_TRUE(WaitUntil([&] { return frame->Action(ID_BUTTON_GRAB)->isEnabled(); }));
    frame->RunCommand(ID_BUTTON_GRAB);
    ASSERT_TRUE(WaitUntil([&] { return View() && View()->Grabbing(); }));
    // Frames arrive: the window has handled the grab's start (and refreshed the pane) by then.
    ASSERT_TRUE(WaitUntil([&] { return frame->StatusPane(0)->text().startsWith("FRAME COUNT: ") &&
                                        !frame->StatusPane(0)->text().startsWith("FRAME COUNT: 0,"); }));
    // The condition never holds, so this just runs the event loop for 300 ms and its result is
    // ignored. A plain sleep would leave the window's events waiting.
    WaitUntil([] { return false; }, 300ms);
    // The camera answers its next command ("AcquisitionStop") late.
    SimulatedCamera()->hooks().pendingMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    frame->FindDeviceWindow(camera)->close();
    // The limit of 2 s is well below the 5 s delay, so this passes only if the window goes without
    // waiting for the camera's answer.
    ASSERT_TRUE(WaitUntil([&] { return frame->FindDeviceWindow(camera) == nullptr; }, 2000ms));
    // The event loop keeps turning meanwhile: no pass through it takes long.
    auto longest = std::chrono::steady_clock::duration::zero();
    auto last = std::chrono::steady_clock::now();
    // The condition runs once in each pass of the loop, so the time between two calls is the
    // length of a pass. Normal passes take about 20 ms; closing the camera on this thread would
    // show up as a single gap of seconds.
    EXPECT_TRUE(WaitUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        return frame->Tree().GetDeviceHandle(camera) == nullptr;
    }, 10000ms));
    EXPECT_LT(longest, 500ms);
    // Guards against an empty success: if the delay had not taken effect, the camera would close
    // at once and the responsiveness checks above would prove nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 1s) << "the camera did not hold the command back";
}

TEST_F(FrameTest, AnUnpluggedCameraIsReportedAndItsWindowCloses) {
    // A second device, so that the camera shared by the other tests stays plugged in. The "U"
    // serial keeps it from matching SetUp's search for "F" and the pid.
    ombrix::sim::u3v::Config config;
    config.serial = "U" + std::to_string(getpid());
    config.guid = "H" + std::to_string(getpid());
    config.descriptionFile = ombrix::sim::u3v::DefaultDescriptionFile();
    auto unplugged = ombrix::sim::u3v::AddDevice(config);
    // The frame built its list before this device was added, so the list has to be refreshed
    // before the id can be found.
    frame->Tree().UpdateDeviceList();
    std::string id;
    for (const auto& iface : frame->Tree().Interfaces())
        for (const auto& device : iface.devices)
            if (device.id.find(config.serial) != std::string::npos) id = device.id;
    ASSERT_FALSE(id.empty());
    // OpenCamera and View work on `camera`, so from here on they mean the second device.
    camera = id;
    OpenCamera();
    ombrix::sim::u3v::RemoveDevice(unplugged);  // not grabbing: the connection watch finds it
    EXPECT_TRUE(WaitUntil([&] { return frame->FindDeviceWindow(id) == nullptr; }, 5000ms));
    EXPECT_TRUE(frame->Output()->ErrorPage()->toPlainText().contains(
        QString::fromStdString("[" + id + "]: Disconected. Please make sure to update the list of devices.")));
}

TEST_F(FrameTest, TheTreesCloseCommandClosesTheWindowAndTheCamera) {
    OpenCamera();
    // The close request carries no id; it applies to the current device, which is therefore set
    // explicitly first.
    frame->SetCurrentDeviceId(camera);
    frame->DeviceCloseRequested();
    EXPECT_TRUE(WaitUntil([&] { return frame->FindDeviceWindow(camera) == nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return frame->Tree().GetDeviceHandle(camera) == nullptr; }));
}

TEST_F(FrameTest, ProducerErrorsOfALostCameraAlsoReachTheCaptionBar) {
    // Each row pairs an error code with whether the caption bar must show it as well. The error
    // page gets the text in all three cases; an invalid handle alone stays out of the caption.
    const struct {
        int32_t code;
        bool caption;
    } cases[] = {{GC_ERR_INVALID_HANDLE, false}, {GC_ERR_NOT_AVAILABLE, true}, {GC_ERR_ERROR, true}};
    for (const auto& c : cases) {
        // Reset in each round, or a caption left by the previous code would pass for one shown by
        // this code.
        frame->HideCaptionBar();
        frame->Caption()->SetText("before");
        EXPECT_EQ(frame->ReportCarriedError("cam", c.code, "gone"), c.code);
        EXPECT_EQ(frame->Caption()->isVisibleTo(frame.get()), c.caption) << c.code;
        // Compares two truth values: the caption must hold the new text when the row says so, and
        // must not hold it otherwise. The trailing space is part of the text.
        EXPECT_EQ(frame->Caption()->Text() == "[cam]: gone ", c.caption) << c.code;
        EXPECT_TRUE(frame->Output()->ErrorPage()->toPlainText().endsWith("[cam]: gone \n") ||
                    frame->Output()->ErrorPage()->toPlainText().endsWith("[cam]: gone "));
    }
    // An empty description is replaced by a fixed text, and the code comes back unchanged even
    // when it is the success code.
    EXPECT_EQ(frame->ReportCarriedError("cam", GC_ERR_SUCCESS, ""), GC_ERR_SUCCESS);
    EXPECT_TRUE(frame->Output()->ErrorPage()->toPlainText().contains("[cam]: No additional information"));
}

TEST_F(FrameTest, ViewHidesThePanesAndFoldsTheBarEnableViewBringsThePanesBack) {
    // Collected once, while all three panes exist. The check near the end takes docks[0] to be the
    // pane that ID_BUTTON_DEVICES toggles, so it depends on the order in which the frame creates
    // its panes.
    auto docks = frame->findChildren<QDockWidget*>();
    ASSERT_EQ(docks.size(), 3);
    frame->RunCommand(ID_BUTTON_CLOSE_WINDOWS);
    for (QDockWidget* dock : docks) EXPECT_FALSE(dock->isVisible()) << dock->windowTitle().toStdString();
    EXPECT_FALSE(frame->Caption()->isVisible());
    EXPECT_TRUE(frame->CommandBarWidget()->Minimized());
    frame->RunCommand(ID_BUTTON_DEFAULT_WINDOWS);
    for (QDockWidget* dock : docks) EXPECT_TRUE(dock->isVisible()) << dock->windowTitle().toStdString();
    EXPECT_TRUE(frame->Caption()->isVisible());
    // Bringing the panes back does not unfold the command bar; it stays as the first command left
    // it.
    EXPECT_TRUE(frame->CommandBarWidget()->Minimized());
    frame->RunCommand(ID_BUTTON_DEVICES);
    EXPECT_FALSE(frame->Action(ID_BUTTON_DEVICES)->isChecked());
    EXPECT_FALSE(docks[0]->isVisible());
    frame->RunCommand(ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(frame->statusBar()->isVisible());
}

TEST_F(FrameTest, PanesKeepReadableWidthsAndACrushedSavedLayoutComesBackWidened) {
    // Looks the panes up by object name at each call, because the frame is replaced below and
    // pointers into the old one end with it.
    auto docks = [&] {
        return std::pair{frame->findChild<QDockWidget*>("Properties"), frame->findChild<QDockWidget*>("Device View")};
    };
    auto [properties, tree] = docks();
    ASSERT_TRUE(properties && tree);
    // Kept as numbers because the widgets' own minimums are set to 0 further down.
    const int propertyMinimum = properties->minimumWidth(), treeMinimum = tree->minimumWidth();
    // Readable, and no wider than the default layout the on-screen tests click in.
    EXPECT_GT(propertyMinimum, properties->fontMetrics().horizontalAdvance("AcquisitionFrameRate"));
    EXPECT_LE(propertyMinimum, 330);
    EXPECT_LE(treeMinimum, 250);
    // Asks for 10 pixels each, far less than the minimums, so the layout has to stop at the
    // minimum widths.
    frame->resizeDocks({tree, properties}, {10, 10}, Qt::Horizontal);
    QApplication::processEvents();
    EXPECT_GE(properties->width(), propertyMinimum);
    EXPECT_GE(tree->width(), treeMinimum);

    // A layout saved with crushed panes (as earlier builds allowed) is widened when it comes back.
    properties->setMinimumWidth(0);
    tree->setMinimumWidth(0);
    frame->resizeDocks({tree, properties}, {10, 10}, Qt::Horizontal);
    QApplication::processEvents();
    ASSERT_LT(properties->width(), propertyMinimum);
    // Closing saves the layout and must come before the next line: make_unique builds the new
    // frame, which reads the settings, before the assignment destroys the old one.
    frame->close();
    frame = std::make_unique<MainFrame>(producer->Api(), system, *settings, &prompts);
    frame->show();
    QApplication::processEvents();
    std::tie(properties, tree) = docks();
    EXPECT_GE(properties->width(), propertyMinimum);
    EXPECT_GE(tree->width(), treeMinimum);
}

TEST_F(FrameTest, ASqueezedWindowGivesItsPanesTheirWidthBackWhenItGrowsAndAtTheNextStart) {
    // Finds the pane in whichever frame is current, so the same helper works before and after the
    // restart.
    auto dock = [&](const char* name) { return frame->findChild<QDockWidget*>(name); };
    const int treeDefault = dock("Device View")->width(), propertyDefault = dock("Properties")->width();
    frame->resize(frame->minimumSizeHint().width(), 600);
    QApplication::processEvents();
    // An ASSERT, because if the narrow window had not squeezed the tree, the checks for regained
    // width would hold trivially.
    ASSERT_LT(dock("Device View")->width(), treeDefault) << "the narrow window did not squeeze the tree";
    frame->resize(1200, 800);
    QApplication::processEvents();
    EXPECT_GE(dock("Device View")->width(), treeDefault);
    EXPECT_GE(dock("Properties")->width(), propertyDefault);

    // Closed while squeezed, then started and widened again.
    frame->resize(frame->minimumSizeHint().width(), 600);
    QApplication::processEvents();
    // The layout is saved while the panes are squeezed. The next frame is widened to the 1200
    // pixels of SetUp, so its widths can be compared with the defaults measured at the start.
    frame->close();
    frame = std::make_unique<MainFrame>(producer->Api(), system, *settings, &prompts);
    frame->show();
    frame->resize(1200, 800);
    QApplication::processEvents();
    EXPECT_GE(dock("Device View")->width(), treeDefault);
    EXPECT_GE(dock("Properties")->width(), propertyDefault);
}

TEST_F(FrameTest, TheStatusPanesNeverOverlapAtTheWindowsMinimumWidth) {
    for (int width : {frame->minimumSizeHint().width(), 700, 1200}) {
        frame->resize(width, 600);
        QApplication::processEvents();
        QStatusBar* bar = frame->statusBar();
        // Translates a pane's rectangle into the status bar's coordinates, so that the panes can
        // be compared with the bar and with one another.
        const auto inBar = [&](int i) { return QRect(frame->StatusPane(i)->mapTo(bar, QPoint()), frame->StatusPane(i)->size()); };
        for (int i = 0; i < 4; ++i) {
            const QRect pane = inBar(i);
            EXPECT_TRUE(bar->rect().contains(pane)) << "pane " << i << " at width " << width;
            // Starting at i + 1 checks each pair once, six pairs for four panes. Neighbours that
            // merely touch do not intersect: a pane ending at pixel 99 and one starting at 100
            // share no pixel.
            for (int j = i + 1; j < 4; ++j)
                EXPECT_FALSE(pane.intersects(inBar(j))) << i << " and " << j << " at width " << width;
        }
    }
    frame->resize(frame->minimumSizeHint().width(), 600);
    // A nine-digit count at the narrowest width is the tightest case for this pane, saved as a
    // picture to look at. Saving fails if the screenshot directory does not exist.
    frame->StatusPane(0)->setText("FRAME COUNT: 123456789, UNDERRUN: 0, ERROR FRAMES: 0");
    QApplication::processEvents();
    const std::string shot = std::string(VIEWER_SCREENSHOT_DIR) + "/viewer_status_minimum_width.png";
    EXPECT_TRUE(frame->grab().save(QString::fromStdString(shot))) << shot;
}

TEST_F(FrameTest, CtrlF4ClosesTheActiveCameraWindowAndTheCamera) {
    OpenCamera();
    frame->activateWindow();
    // Makes the frame the active window without the help of a window manager; keyboard focus takes
    // effect only in an active window.
    QApplication::setActiveWindow(frame.get());
    View()->setFocus();
    // sendEvent delivers the key directly and returns after it was handled, and it does not take
    // ownership, so the event can live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::ControlModifier);
    QApplication::sendEvent(View(), &press);
    EXPECT_TRUE(WaitUntil([&] { return frame->FindDeviceWindow(camera) == nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return frame->Tree().GetDeviceHandle(camera) == nullptr; }));
}

TEST_F(FrameTest, AtNineHundredBySixHundredTheCommandBarKeepsEveryButtonAndLabelWhole) {
    frame->resize(900, 600);
    QApplication::processEvents();
    // A window cannot be made narrower than its contents allow, so any other width here means that
    // something inside demands more than 900 pixels.
    EXPECT_EQ(frame->width(), 900) << "the command bar holds the window wider";
    auto* pages = frame->CommandBarWidget()->findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    for (int p = 0; p < pages->count(); ++p) {
        pages->setCurrentIndex(p);
        QApplication::processEvents();
        QWidget* page = pages->widget(p);
        // A page may be wrapped in a scroll area. The panels are direct children of the scrolled
        // widget, so the search below has to start there.
        if (auto* scroller = qobject_cast<QScrollArea*>(page)) page = scroller->widget();
        // One list for the whole page, so buttons are also compared with those of other panels.
        std::vector<QRect> placed;
        for (QWidget* panel : page->findChildren<QFrame*>("Panel", Qt::FindDirectChildrenOnly)) {
            const QRect panelRect = panel->geometry();
            for (QWidget* child : panel->findChildren<QWidget*>()) {
                if (!child->isVisibleTo(page)) continue;
                // The panel's geometry is relative to the page, so each child, however deeply
                // nested, is mapped to the page as well before the two are compared.
                const QRect rect(child->mapTo(page, QPoint(0, 0)), child->size());
                EXPECT_TRUE(panelRect.contains(rect)) << "page " << p << ": " << child->metaObject()->className()
                                                      << " runs out of its panel";
                if (auto* button = qobject_cast<QToolButton*>(child)) {
                    for (const QRect& other : placed)
                        EXPECT_FALSE(rect.intersects(other)) << "page " << p << ": '" << button->text().toStdString()
                                                             << "' overlaps another button";
                    placed.push_back(rect);
                    EXPECT_GE(rect.width(), button->fontMetrics().horizontalAdvance(button->text()))
                        << "'" << button->text().toStdString() << "' is cut";
                }
                if (auto* label = qobject_cast<QLabel*>(child)) {
                    EXPECT_GE(rect.width(), label->minimumSizeHint().width())
                        << "label '" << label->text().toStdString() << "' is cut";
                }
            }
        }
    }
    pages->setCurrentIndex(0);
    QApplication::processEvents();
    const std::string shot = std::string(VIEWER_SCREENSHOT_DIR) + "/viewer_900x600.png";
    EXPECT_TRUE(frame->grab().save(QString::fromStdString(shot))) << shot;
}

TEST_F(FrameTest, CtrlFAnywhereSelectsTheFeatureSearch) {
    frame->activateWindow();
    QApplication::setActiveWindow(frame.get());
    // Puts the focus in a pane unrelated to the search, so the shortcut has to move it.
    frame->Output()->ErrorPage()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    QApplication::sendEvent(frame->Output()->ErrorPage(), &press);
    auto* search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(search, nullptr);
    // The hint is real text in the edit, and it is selected completely so that typing replaces it.
    EXPECT_EQ(search->text(), "'Search (Ctrl + F)'");
    EXPECT_EQ(search->selectedText(), search->text());
}

TEST_F(FrameTest, RecordPanelRewritesTheRateAndCancellingTheFolderEmptiesThePath) {
    RecordRateBox* spin = frame->CommandBarWidget()->FpsEdit();
    auto* fps = spin->findChild<QLineEdit*>();
    ASSERT_NE(fps, nullptr);
    // Anything outside 1 to 30, or not a number, becomes 30: "0.5" is below 1 and is not rounded
    // up to it. Fractions within the range, such as "12.5", stay.
    const struct {
        const char* typed;
        const char* shown;
    } kRates[] = {{"60", "30"}, {"0", "30"}, {"-2", "30"}, {"0.5", "30"}, {"fast", "30"}, {"12.5", "12.5"}, {"30", "30"}};
    for (const auto& c : kRates) {
        fps->setText(c.typed);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Setting the text of the inner edit confirms nothing; Return sent to the spin box does.
        QApplication::sendEvent(spin, &enter);
        EXPECT_EQ(fps->text().toStdString(), c.shown) << c.typed;
    }
    // Record reads an unconfirmed rate the same way.
    fps->setText("45");
    // RecordRate both returns the corrected number and writes it back to the edit, without Return
    // having been pressed.
    EXPECT_EQ(frame->RecordRate(), 30.0);
    EXPECT_EQ(fps->text(), "30");
    // The spin buttons step whole frames and stop at 1 and 30.
    EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
    const struct {
        const char* from;
        int steps;
        // Steps move by 1 and keep the fraction, so 12.5 becomes 13.5. Stepping, unlike typing,
        // stops at the nearer limit: 2 less 5 would be -3 and ends at 1, while 1 plus 40 ends at
        // 30.
        const char* shown;
    } kSteps[] = {{"30", 1, "30"}, {"30", -1, "29"}, {"12.5", 1, "13.5"}, {"2", -5, "1"}, {"1", 40, "30"}};
    for (const auto& c : kSteps) {
        fps->setText(c.from);
        // Makes the spin box take the text just set as its value, from which the step starts.
        spin->interpretText();
        spin->stepBy(c.steps);
        EXPECT_EQ(fps->text().toStdString(), c.shown) << c.from << " by " << c.steps;
    }
    spin->setValue(30);

    QLineEdit* path = frame->CommandBarWidget()->PathEdit();
    QTemporaryDir videos;
    prompts.folder = videos.path().toStdString();
    frame->RunCommand(ID_BUTTON_PATH);
    EXPECT_EQ(path->text(), videos.path());
    // An empty answer stands for Cancel. It clears the path chosen a moment ago instead of keeping
    // it.
    prompts.folder.reset();
    frame->RunCommand(ID_BUTTON_PATH);
    EXPECT_EQ(prompts.folderTitles, (std::vector<std::string>{"Select Folder", "Select Folder"}));
    EXPECT_TRUE(path->text().isEmpty());

    // The next Record refuses the empty path and records nothing.
    OpenCamera();
    ASSERT_TRUE(WaitUntil([&] { return frame->Action(ID_BUTTON_GRAB)->isEnabled(); }));
    frame->RunCommand(ID_BUTTON_GRAB);
    // Record becomes available only after the grab has started, so the command has to wait for its
    // action.
    ASSERT_TRUE(WaitUntil([&] { return frame->Action(ID_BUTTON_RECORD)->isEnabled(); }));
    frame->RunCommand(ID_BUTTON_RECORD);
    // The message names the path it refused: here none.
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"This is not a valid path. \"\""});
    // A recording that had started would have enabled its stop command.
    EXPECT_FALSE(frame->Action(ID_BUTTON_RECORD_STOP)->isEnabled());
    frame->RunCommand(ID_BUTTON_GRAB_STOP);
}

TEST_F(FrameTest, APathLongerThanItsEditShowsItsFolderAfterAnEllipsisAndTheWholePathAsItsToolTip) {
    RecordFolderEdit* path = frame->CommandBarWidget()->PathEdit();
    EXPECT_EQ(path->toolTip(), path->text());  // the user's video folder
    const struct {
        QString folder;
        QString end;  // shown after an ellipsis; empty: the whole path is shown
    } kPaths[] = {{"/home/someone-with-a-long-name/recordings/of/the/line/Videos", "/Videos"},
                  {"/tmp", ""}};
    for (const auto& c : kPaths) {
        path->setText(c.folder);
        // Shortening affects only what is drawn: text() must keep returning the whole folder, or a
        // recording would go to a path with an ellipsis in it.
        EXPECT_EQ(path->text(), c.folder);  // what Record records into
        EXPECT_EQ(path->toolTip(), c.folder);
        const QString shown = path->ShownText();
        if (c.end.isEmpty()) EXPECT_EQ(shown, c.folder);
        else EXPECT_TRUE(shown.startsWith(QChar(0x2026)) && shown.endsWith(c.end)) << shown.toStdString();
    }
    // On the screen: the Record Control panel with the long path.
    path->setText(kPaths[0].folder);
    auto* pages = frame->CommandBarWidget()->findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    // Finds the page by what it contains, so the test does not depend on the order of the pages.
    for (int p = 0; p < pages->count(); ++p)
        if (pages->widget(p)->isAncestorOf(path)) pages->setCurrentIndex(p);
    QApplication::processEvents();
    const std::string shot = std::string(VIEWER_SCREENSHOT_DIR) + "/viewer_record_panel_long_path.png";
    EXPECT_TRUE(path->parentWidget()->grab().save(QString::fromStdString(shot))) << shot;
    pages->setCurrentIndex(0);
}

TEST_F(FrameTest, TheFrameItsCameraWindowsAndItsAboutBoxCarryTheProgramsIcon) {
    const QImage icon = panes::ProgramIcon("Lumora40").pixmap(48, 48).toImage();
    // Two null images compare equal, so without this check the comparisons below would pass with
    // no icon at all.
    ASSERT_FALSE(icon.isNull()) << "the program's icon is not built in";
    EXPECT_EQ(frame->windowIcon().pixmap(48, 48).toImage(), icon);
    OpenCamera();
    EXPECT_EQ(frame->FindDeviceWindow(camera)->windowIcon().pixmap(48, 48).toImage(), icon);

    QImage shown;
    // The about box runs its own event loop inside RunCommand. A zero timer started beforehand
    // fires in that loop, while the box is open, and is the only way for the test to reach it.
    QTimer::singleShot(0, frame.get(), [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        for (QLabel* label : about->findChildren<QLabel*>())
            if (!label->pixmap().isNull()) shown = label->pixmap().toImage();
        const std::string shot = std::string(VIEWER_SCREENSHOT_DIR) + "/viewer_about.png";
        EXPECT_TRUE(about->grab().save(QString::fromStdString(shot))) << shot;
        // Without this the box would stay open and RunCommand would not return. The picture was
        // copied into `shown` before, so it outlives the box.
        about->accept();
    });
    frame->RunCommand(ID_APP_ABOUT);  // returns once the box is closed
    EXPECT_EQ(shown, icon);
}

TEST_F(FrameTest, CustomizeOpensTheDialogOverTheCommandBarAndItsToolbarsComeBack) {
    // Accepts the suggested name in place of a prompt that would wait for a person; this is where
    // "Custom 1" comes from.
    frame->ToolBars().SetNamePrompt([](const QString&, const QString& suggested) { return std::optional(suggested); });
    QStringList categories, firstCommands;
    bool modal = false;
    // As with the about box, the timer fires while the dialog runs. The findings go into locals
    // and are compared after the dialog has closed.
    QTimer::singleShot(0, frame.get(), [&] {
        QDialog* dialog = frame->ToolBars().Dialog();
        ASSERT_NE(dialog, nullptr);
        modal = dialog->isModal();
        auto* list = dialog->findChild<QListWidget*>("Categories");
        for (int i = 0; i < list->count(); ++i) categories << list->item(i)->text();
        // Row 1 is "Grab Control". Selecting it fills the list of commands, so that list is read
        // only afterwards.
        list->setCurrentRow(1);
        auto* commands = dialog->findChild<QListWidget*>("Commands");
        for (int i = 0; i < commands->count(); ++i) firstCommands << commands->item(i)->text();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "&New...") button->click();
        dialog->reject();
    });
    frame->Action(ID_VIEW_CUSTOMIZE)->trigger();  // returns once the dialog is closed
    EXPECT_TRUE(modal);
    EXPECT_EQ(categories, (QStringList{"File", "Grab Control", "Zoom Tool", "Save Image", "Rotate Tool", "Information",
                                       "Window", "Record Control", "All Commands"}));
    EXPECT_EQ(firstCommands, (QStringList{"Grab", "SW Grab", "Grab Stop", "No Display"}));
    QList<QToolBar*> user = frame->ToolBars().UserToolBars();
    ASSERT_EQ(user.size(), 1);
    EXPECT_EQ(user[0]->windowTitle(), "Custom 1");
    frame->ToolBars().InsertCommand(*user[0], *frame->Action(ID_BUTTON_GRAB));

    // The pane menu lists it and ends with the command that opens the dialog.
    std::unique_ptr<QMenu> popup(frame->createPopupMenu());
    QStringList texts;
    for (QAction* a : popup->actions()) texts << a->text();
    EXPECT_TRUE(texts.contains("Custom 1"));
    EXPECT_EQ(popup->actions().back(), frame->Action(ID_VIEW_CUSTOMIZE));

    // The next start brings it back with its button, where the saved layout puts it.
    popup.reset();
    frame->close();
    frame = std::make_unique<MainFrame>(producer->Api(), system, *settings, &prompts);
    // The earlier list points to toolbars of the frame just destroyed, so it is fetched again. The
    // button is likewise compared with the new frame's action, not the old one.
    user = frame->ToolBars().UserToolBars();
    ASSERT_EQ(user.size(), 1);
    EXPECT_EQ(frame->ToolBars().Commands(*user[0]), QList<QAction*>{frame->Action(ID_BUTTON_GRAB)});
}

}  // namespace
}  // namespace ombrix::viewer
