// Lumora end to end: the real program in a real X server (Xvfb, started
// here) beside the simulated polarisation camera in a private network
// namespace, driven with xdotool, photographed, and the photographs searched
// for the camera's mosaic of known angles and degrees in every display mode
// and in the degree window. The photographs stay in the build folder.
#include "build_paths.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "ombrix_sim/polarisation_mosaic.h"
#include "xserver/screen_image.h"
#include "xserver/status_panes.h"
#include "xserver/xserver.h"

#include <QImage>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace ombrix;
using xserver::FindProgram;
using xserver::HowItEnded;
using xserver::RunProgram;
using xserver::Spawn;
using xserver::WaitFor;

bool Alive(pid_t pid) { return xserver::Running(pid); }

// The 12 regions of the mosaic as the view shows them, by region row and column.
using RegionColours = std::array<std::array<QRgb, 4>, 3>;

RegionColours Grey(const int (&levels)[3][4]) {
    RegionColours out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = qRgb(levels[r][c], levels[r][c], levels[r][c]);
    return out;
}

bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 && std::abs(qBlue(a) - qBlue(b)) <= 1;
}

// Every place where the 12 region centres (regions of w x h pixels) show the
// expected colours, as the top-left corners they imply.
std::vector<QPoint> FindMosaic(const QImage& shot, const RegionColours& colours, int w, int h) {
    std::vector<QPoint> found;
    for (int y = 0; y + 3 * h <= shot.height(); y += 2)
        for (int x = 0; x + 4 * w <= shot.width(); x += 2) {
            bool all = true;
            for (int r = 0; r < 3 && all; ++r)
                for (int c = 0; c < 4 && all; ++c) all = Near(shot.pixel(x + c * w + w / 2, y + r * h + h / 2), colours[r][c]);
            if (all) found.push_back({x, y});
        }
    return found;
}

// Places at least a region apart.
int DistinctPlaces(const std::vector<QPoint>& places, int w, int h) {
    std::vector<QPoint> kept;
    for (const QPoint& p : places) {
        bool near = false;
        for (const QPoint& k : kept) near = near || (std::abs(k.x() - p.x()) < w && std::abs(k.y() - p.y()) < h);
        if (!near) kept.push_back(p);
    }
    return int(kept.size());
}

// Region size on screen at zoom 1:1: the 640 x 480 sensor shows 320 x 240 cells.
constexpr int kRegionW = 80, kRegionH = 80;
// The toolbar buttons' centres.
constexpr int kGrabButton = 27, kStopButton = 85, kSaveDisplayButton = 229, kSaveRawButton = 265;

class LumoraOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = FindProgram("Xvfb");
        xdotool = FindProgram("xdotool");
        if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "needs Xvfb and xdotool (packages xvfb, xdotool)";
        std::string why;
        network = netns::PrivateNetwork::Create(&why);
        if (!network) GTEST_SKIP() << "no private network namespace: " << why;
        netns::Namespace* peer = network->AddPeer(&why);
        netns::LinkEnds ends;
        ASSERT_TRUE(peer && network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why, &ends)) << why;
        sim::CameraConfig config = sim::PolarisationCameraConfig();
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        config.frameRate = 20;
        cameraSpace = peer;
        peer->Run([&] { camera = std::make_unique<sim::GevCamera>(config); });
        ASSERT_TRUE(camera && camera->Running());
        deviceId = config.model + "_" + config.serial;
        ASSERT_TRUE(server.Start(xvfb, screen, 71)) << "Xvfb did not start";
        display = server.Display();
        char folder[] = "/tmp/lumora-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        home = folder;
        // A sanitized build reports the session bus library's own leak at exit; it is not the program's.
        std::ofstream(home + "/lsan.supp") << "leak:libdbus-1.so\n";
        program = Spawn({LUMORA_PROGRAM}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                           "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + home, "ProgramData=" + home,
                                           "LSAN_OPTIONS=suppressions=" + home + "/lsan.supp"});
        ASSERT_GT(program, 0);
        mainWindow = server.WaitForWindow("Lumora");
        ASSERT_NE(mainWindow, 0u) << "no Lumora window; the program: " << HowItEnded(program);
        ASSERT_TRUE(server.Settled(mainWindow));
        // The first state update hides the camera windows' menus and disables
        // their commands: the buttons' look then is their disabled one.
        start = ShotWhen(TestName() + "_start", [](const QImage& s) { return !CameraMenus(s); });
        ASSERT_FALSE(CameraMenus(start)) << "the menu bar keeps the camera windows' menus without a camera";
    }
    void TearDown() override {
        if (program > 0 && Alive(program)) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        server.Stop();
        if (!home.empty()) RunProgram({"/bin/rm", "-rf", home});
        if (cameraSpace && camera) cameraSpace->Run([&] { camera.reset(); });
    }

    // Stop from the toolbar, and the next state update seen: the commands of a
    // camera that does not grab are enabled then.
    void Stop() {
        ClickButton(kStopButton);
        WaitButtonDisabled(kStopButton);
    }
    // File, Exit: the program ends by itself, with its status 0.
    void Exit() {
        Click(1000, 500);
        Keys({"alt+f"});
        Xdo({"key", "x"});  // nothing answers after it
        EXPECT_EQ(WaitFor(program, 60s), 0) << "Lumora did not end on Exit: " << HowItEnded(program);
        program = -1;
    }
    void Xdo(const std::vector<std::string>& args) {
        std::vector<std::string> argv{xdotool};
        argv.insert(argv.end(), args.begin(), args.end());
        RunProgram(argv, {"DISPLAY=" + display});
    }
    // Whether the menu bar holds the camera windows' menus: its "Help" then
    // stands far right of where it stands alone with "File" and "View".
    static bool CameraMenus(const QImage& shot) {
        for (int y = 4; y < 18; ++y)
            for (int x = 250; x < 340; ++x)
                if (qGray(shot.pixel(x, y)) < 100) return true;
        return false;
    }
    // The running test's name, for the screenshots every test takes.
    static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    // Waits until Lumora has handled the input so far and painted what it changed.
    void Settle() { EXPECT_TRUE(server.Settled(mainWindow)) << "Lumora stopped answering"; }
    void Click(int x, int y, int count = 1) {
        Xdo({"mousemove", std::to_string(x), std::to_string(y)});
        Settle();
        Xdo({"click", "--repeat", std::to_string(count), "--delay", "60", "1"});
        Settle();
    }
    void Keys(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            Xdo({"key", key});
            Settle();
        }
    }
    // Screenshots until one shows what `holds` looks for; the limit only backs a program that hangs.
    QImage ShotWhen(const std::string& name, const std::function<bool(const QImage&)>& holds) {
        QImage shot;
        xserver::WaitUntil([&] { return holds(shot = Shot(name)); }, 60s);
        return shot;
    }
    // The commands' enabled states follow the program's state on a timer: a
    // toolbar button is clicked once it shows enabled (unlike at start), and
    // a command that ended is waited for until its button shows disabled again.
    static QRect ButtonFace(int x) { return {x - 10, 27, 20, 17}; }
    bool ButtonEnabled(const QImage& shot, int x) const { return shot.copy(ButtonFace(x)) != start.copy(ButtonFace(x)); }
    void ClickButton(int x) {
        ASSERT_TRUE(ButtonEnabled(ShotWhen(TestName() + "_button", [&](const QImage& s) { return ButtonEnabled(s, x); }), x))
            << "the toolbar button at " << x << " stays disabled";
        Click(x, 35);
    }
    void WaitButtonDisabled(int x) {
        ASSERT_FALSE(ButtonEnabled(ShotWhen(TestName() + "_button", [&](const QImage& s) { return !ButtonEnabled(s, x); }), x))
            << "the toolbar button at " << x << " stays enabled";
    }
    QImage Shot(const std::string& name) {
        const QImage shot = xserver::ScreenImage(server);
        shot.save(QString::fromStdString(std::string(LUMORA_SCREENSHOT_DIR) + "/lumora_" + name + ".png"));
        return shot;
    }
    // Types a path into the save dialog that the command opened; the file is
    // written once the dialog is gone and Lumora answers again.
    void AnswerSaveDialog(const std::string& path) {
        const xserver::WindowId dialog = server.WaitForWindow("Save As");
        ASSERT_NE(dialog, 0u) << "no save dialog";
        ASSERT_TRUE(server.Settled(dialog));
        Xdo({"type", "--delay", "10", path});
        Xdo({"key", "Return"});
        ASSERT_TRUE(xserver::WaitUntil([&] { return !server.HasWindow("Save As"); }, 60s)) << "the save dialog stays open";
        Settle();
    }
    // The Polarization menu's n-th enabled entry (as the last state update
    // left the entries: see WaitButtonDisabled).
    void Polarization(int downs) {
        Click(1000, 500);  // the keyboard goes to the main window again after a dialog
        Keys({"alt+p"});
        for (int i = 0; i < downs; ++i) Keys({"Down"});
        Keys({"Return"});
    }

    // The feature grid with the "Feature Properties" tab in front, rows by their middle's y. A click
    // on AcquisitionMode's name leaves an edited row: the value then shows unselected, and the next
    // value clicked opens its editor at once.
    void LeaveGridRow() { Click(60, 377); }
    void TypeIntoGrid(int y, const std::string& value) {
        Click(200, y, 2);
        Keys({"ctrl+a"});
        Xdo({"type", value});
        Keys({"Return"});
        LeaveGridRow();
    }
    // A value of the enumeration's list at row `y`, by its first letter.
    void ChooseInGrid(int y, const std::string& key) {
        LeaveGridRow();
        Click(200, y);
        Keys({key});
    }
    // Whether the value at `r` reads the same in both shots, drawn black or greyed.
    static bool SameText(const QImage& a, const QImage& b, QRect r) {
        return xserver::LookOfText(a.copy(r)).strokes == xserver::LookOfText(b.copy(r)).strokes;
    }

    // Opens the camera from the device tree: its tab, the camera's row (the
    // third, selected from the keyboard and found by its highlight), a double click.
    void OpenCamera() {
        Click(48, 627);  // the "Device View" tab below the feature pane
        QImage shot = Shot(TestName() + "_tree");
        int rootY = -1;
        for (int y = 80; y < 300 && rootY < 0; ++y)
            if (qBlue(shot.pixel(200, y)) > 150 && qRed(shot.pixel(200, y)) < 100) rootY = y;  // the selected root row
        ASSERT_GE(rootY, 0) << "no selected row in the device tree";
        Click(150, rootY + 3);
        Keys({"Down", "Down"});
        shot = Shot(TestName() + "_tree_camera");
        int cameraY = -1;
        for (int y = rootY + 20; y < 400 && cameraY < 0; ++y)
            if (qBlue(shot.pixel(200, y)) > 150 && qRed(shot.pixel(200, y)) < 100) cameraY = y;
        ASSERT_GE(cameraY, 0) << "the camera's row was not selected";
        Click(150, cameraY + 4, 2);
        // The camera's menus join the menu bar once its window is open.
        ASSERT_TRUE(CameraMenus(ShotWhen(TestName() + "_camera_opened", CameraMenus))) << "the camera's window did not open";
    }

    // The X server's screen: width x height x depth.
    std::string screen = "1600x1000x24";
    std::string xvfb, xdotool, display, home, deviceId;
    xserver::XServer server;
    pid_t program = -1;
    xserver::WindowId mainWindow = 0;
    QImage start;
    std::unique_ptr<netns::PrivateNetwork> network;
    netns::Namespace* cameraSpace = nullptr;
    std::unique_ptr<sim::GevCamera> camera;
};


// Whether a screenshot shows the mosaic in those colours.
std::function<bool(const QImage&)> Shows(const RegionColours& colours) {
    return [colours](const QImage& shot) { return !FindMosaic(shot, colours, kRegionW, kRegionH).empty(); };
}

// The mosaic as one polariser angle's image shows it.
RegionColours AngleImage(int angleIndex) {
    RegionColours samples;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const int level = sim::MosaicCellSamples(r, c)[size_t(angleIndex)];  // I0, I45, I90, I135
            samples[r][c] = qRgb(level, level, level);
        }
    return samples;
}

TEST_F(LumoraOnScreen, ModesDegreeWindowSavingAndExit) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_TRUE(Alive(program));

    // The polarisation camera starts in the angle mode; Grab Continuous from the toolbar.
    ClickButton(kGrabButton);
    const int aop[3][4] = {{0, 64, 128, 191}, {0, 63, 128, 192}, {0, 0, 0, 0}};
    // Each step works on the picture of the one before: without it the test ends there.
    ASSERT_TRUE(Shows(Grey(aop))(ShotWhen("aop", Shows(Grey(aop))))) << "Aop regions not on screen";

    // Save Display Image (toolbar) and Save Receive Image as raw (toolbar).
    const std::string display = home + "/display.bmp", raw = home + "/received.raw", sensor = home + "/sensor.png";
    ClickButton(kSaveDisplayButton);
    AnswerSaveDialog(display);
    ClickButton(kSaveRawButton);
    AnswerSaveDialog(raw);
    // The polarisation save is the Polarization menu's one enabled entry while grabbing.
    Polarization(0);
    AnswerSaveDialog(sensor);
    const QImage displayed(QString::fromStdString(display));
    EXPECT_EQ(displayed.size(), QSize(320, 240));
    EXPECT_EQ(std::ifstream(raw, std::ios::binary | std::ios::ate).tellg(), std::streamoff(640 * 480));
    EXPECT_EQ(QImage(QString::fromStdString(sensor)).size(), QSize(640, 480));

    // Each further mode: Stop, then the mode's menu entry, which grabs again.
    struct Mode {
        const char* name;
        int downs;
        RegionColours colours;
    };
    const int dolp[3][4] = {{255, 255, 255, 255}, {128, 128, 128, 128}, {0, 0, 0, 0}};
    const int intensity[3][4] = {{100, 100, 100, 100}, {80, 80, 80, 80}, {30, 60, 90, 120}};
    RegionColours pseudo;
    const QRgb black = qRgb(0, 0, 0), c63 = qRgb(0, 54, 201), c64 = qRgb(0, 59, 196), c128 = qRgb(123, 133, 0),
               c191 = qRgb(255, 0, 176), c192 = qRgb(255, 0, 181);
    pseudo[0] = {black, c64, c128, c191};
    pseudo[1] = {black, c63, c128, c192};
    pseudo[2] = {black, black, black, black};
    const Mode modes[] = {{"aop_pseudo", 1, pseudo}, {"dolp", 2, Grey(dolp)}, {"intensity", 3, Grey(intensity)}};
    for (const Mode& mode : modes) {
        Stop();
        Polarization(mode.downs);
        ASSERT_TRUE(Shows(mode.colours)(ShotWhen(mode.name, Shows(mode.colours)))) << mode.name << " regions not on screen";
    }

    // The degree window: four quarter images, one per polariser angle.
    Stop();
    Polarization(4);
    const auto allAngles = [](const QImage& shot) {
        for (int angle = 0; angle < 4; ++angle)
            if (DistinctPlaces(FindMosaic(shot, AngleImage(angle), kRegionW, kRegionH), kRegionW, kRegionH) < 1) return false;
        return true;
    };
    const QImage degree = ShotWhen("degree", allAngles);
    for (int angle = 0; angle < 4; ++angle)
        EXPECT_GE(DistinctPlaces(FindMosaic(degree, AngleImage(angle), kRegionW, kRegionH), kRegionW, kRegionH), 1)
            << "the " << angle * 45 << "-degree image is not on screen";
    ASSERT_TRUE(allAngles(degree));

    // Degree Stop, the degree window closed, Grab: the camera's window shows the
    // mode it showed before the degree window (intensity), not a black picture.
    Polarization(0);  // "Degree Stop", the menu's one enabled entry now
    Click(1184, 66);  // the degree window's close button
    ClickButton(kGrabButton);
    EXPECT_TRUE(Shows(Grey(intensity))(ShotWhen("after_degree", Shows(Grey(intensity)))))
        << "the camera's window stays black after the degree window closed";
    // The menu marks the mode shown.
    Stop();
    Click(1000, 500);
    Keys({"alt+p"});
    Shot("mode_menu");
    Keys({"Escape"});

    // File, Exit closes the windows, the camera and the system, and ends the program.
    Exit();
}

// The framework's commands: File Open and Print Setup ask in their dialogs,
// the windows dialog lists the camera's window, Ctrl+F4 closes it.
TEST_F(LumoraOnScreen, OpenPrintSetupTheWindowsDialogAndCtrlF4) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const struct {
        std::vector<std::string> keys;
        const char* title;
    } kDialogs[] = {
        {{"ctrl+o"}, "Open"},
        {{"alt+w", "w"}, "Windows"},
    };
    for (const auto& d : kDialogs) {
        Click(1000, 500);
        Keys(d.keys);
        const xserver::WindowId dialog = server.WaitForWindow(d.title);
        ASSERT_NE(dialog, 0u) << "no \"" << d.title << "\" dialog";
        ASSERT_TRUE(server.Settled(dialog));
        Shot(std::string("dialog_") + d.title);
        Xdo({"key", "Escape"});
        ASSERT_TRUE(xserver::WaitUntil([&] { return !server.HasWindow(d.title); }, 60s)) << d.title << " stays open";
        Settle();
    }
    // Print Setup waits behind the File menu's expand item: the menu's last entry.
    Click(1000, 500);
    Keys({"alt+f", "Up", "Return"});
    Keys({"u"});
    const xserver::WindowId setup = server.WaitForWindow("Page Setup");
    ASSERT_NE(setup, 0u) << "no \"Page Setup\" dialog";
    ASSERT_TRUE(server.Settled(setup));
    Shot("dialog_page_setup");
    Xdo({"key", "Escape"});
    ASSERT_TRUE(xserver::WaitUntil([&] { return !server.HasWindow("Page Setup"); }, 60s)) << "Page Setup stays open";
    Settle();

    // Ctrl+F4: the camera's window goes, and its menus with it.
    Click(1000, 500);
    Keys({"ctrl+F4"});
    EXPECT_FALSE(CameraMenus(ShotWhen("ctrl_f4", [](const QImage& s) { return !CameraMenus(s); })))
        << "Ctrl+F4 left the camera's window open";
}

// The camera goes away mid-grab, its degree window open: the connection
// watch reports it, the windows close, nothing crashes or hangs.
TEST_F(LumoraOnScreen, ACameraLostMidGrab) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Polarization(4);  // Degree: the degree window opens and the grab starts
    const auto zeroDegree = Shows(AngleImage(0));
    const QImage grabbing = ShotWhen("lost_before", zeroDegree);
    ASSERT_TRUE(zeroDegree(grabbing)) << "no 0-degree image while grabbing";
    cameraSpace->Run([&] { camera.reset(); });
    // The watch notices within a second; closing the window then waits for the
    // grab, whose "AcquisitionStop" runs into the transport's time-outs. The
    // output pane below the windows shows the error list with the lost camera's line.
    const QRect errorList(0, 660, 1200, 100);
    const auto reported = [&](const QImage& shot) { return shot.copy(errorList) != grabbing.copy(errorList) && !zeroDegree(shot); };
    const QImage gone = ShotWhen("lost_after", reported);
    ASSERT_TRUE(Alive(program)) << "Lumora ended when the camera went away: " << HowItEnded(program);
    EXPECT_NE(grabbing.copy(errorList), gone.copy(errorList)) << "no error line after the lost camera";
    // The camera's windows closed: no polariser image is on screen any more.
    EXPECT_FALSE(zeroDegree(gone)) << "the lost camera's windows stay open";
    Keys({"alt+h"});
    EXPECT_NE(gone, Shot("lost_help_menu")) << "Lumora does not answer after the camera went away";
    Keys({"Escape"});
    ASSERT_TRUE(Alive(program));
    // A lost camera does not keep the program from ending. Without a camera
    // window the menu bar has no File menu: the main window's close button.
    server.Close(mainWindow);
    EXPECT_EQ(WaitFor(program, 60s), 0) << "Lumora did not end when its window closed: " << HowItEnded(program);
    program = -1;
}

// The mean grey of a rectangle of a screenshot.
double Mean(const QImage& shot, QRect r) {
    double sum = 0;
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            sum += qGray(shot.pixel(x, y));
            ++count;
        }
    return count ? sum / count : 0;
}

// ExposureTime typed into the feature grid darkens the intensity picture;
// ExposureAuto set to Continuous hands the exposure to the camera, and the
// grid's ExposureTime follows it back to the scene's brightness.
TEST_F(LumoraOnScreen, ExposureFromTheGridAndTheGridFollowingAutomaticExposure) {
    // The grid's ExposureTime and ExposureAuto rows, and ExposureTime's value.
    const int timeRow = 456, autoRow = 476;
    const QRect timeValue(146, timeRow - 6, 130, 13);

    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const int intensity[3][4] = {{100, 100, 100, 100}, {80, 80, 80, 80}, {30, 60, 90, 120}};
    Polarization(3);  // Intensity, which grabs
    const QImage live = ShotWhen("exposure_live", Shows(Grey(intensity)));
    const std::vector<QPoint> places = FindMosaic(live, Grey(intensity), kRegionW, kRegionH);
    ASSERT_FALSE(places.empty()) << "no intensity picture";
    // Every corner within the regions' reach matches: their middle is the picture's.
    QPoint corner;
    for (const QPoint& p : places) corner += p;
    corner /= double(places.size());
    const QRect picture = QRect(corner, QSize(4 * kRegionW, 3 * kRegionH)).adjusted(4, 4, -4, -4);
    const double liveMean = Mean(live, picture);
    Click(165, 627);  // the "Feature Properties" tab
    const QImage unedited = Shot("exposure_grid");

    // The exposure the camera has, typed in: the grid shows the edited value in bold.
    TypeIntoGrid(timeRow, "10000");
    const QImage typed = ShotWhen("exposure_typed", [&](const QImage& s) {
        return s.copy(timeValue) != unedited.copy(timeValue);
    }).copy(timeValue);
    // Continuous where the camera would stay anyway: the grid greys the value it polls, the
    // camera's own and no longer in bold.
    ChooseInGrid(autoRow, "c");
    const QImage polled = ShotWhen("exposure_auto_at_rest", [&](const QImage& s) {
                              return xserver::LookOfText(s.copy(timeValue)).darkest > 100 && SameText(s, unedited, timeValue);
                          }).copy(timeValue);
    ASSERT_NE(polled, typed) << "ExposureTime is not greyed while ExposureAuto is Continuous";
    ChooseInGrid(autoRow, "o");
    const QImage off = ShotWhen("exposure_auto_off", [&](const QImage& s) { return s.copy(timeValue) == unedited.copy(timeValue); });
    EXPECT_EQ(off.copy(timeValue), unedited.copy(timeValue)) << "ExposureTime is not editable again after ExposureAuto Off";

    // A quarter of the exposure: a quarter of the light.
    TypeIntoGrid(timeRow, "2500");
    const QImage dark = ShotWhen("exposure_2500", [&](const QImage& s) { return Mean(s, picture) < liveMean / 3; });
    EXPECT_LT(Mean(dark, picture), liveMean / 3) << "the picture did not darken";
    EXPECT_GT(Mean(dark, picture), liveMean / 6) << "the picture went black";

    // Continuous: greyed, the value goes to the camera, which brings its exposure back; the
    // grid shows where it arrived, which nobody typed.
    const QImage edited = dark.copy(timeValue);
    ChooseInGrid(autoRow, "c");
    const QImage handedOver = ShotWhen("exposure_auto_started", [&](const QImage& s) { return s.copy(timeValue) != edited; });
    EXPECT_NE(handedOver.copy(timeValue), edited) << "ExposureTime stays editable under Continuous";
    const QImage back = ShotWhen("exposure_auto_back", [&](const QImage& s) {
        return s.copy(timeValue) == polled && Mean(s, picture) > liveMean * 0.9;
    });
    EXPECT_EQ(back.copy(timeValue), polled) << "the grid does not show the exposure the camera arrived at";
    EXPECT_GT(Mean(back, picture), liveMean * 0.9) << "the picture did not brighten again";
    EXPECT_TRUE(Shows(Grey(intensity))(back)) << "the picture is not the scene's own again";
}

// Lumora's grid, like Lumora40's, follows the gain the camera sets itself:
// Gain typed as 6, then GainAuto Continuous while grabbing; the camera brings
// its gain back to 0 dB, and the grid shows that value greyed, not the 6.
TEST_F(LumoraOnScreen, GainTheCameraSetsItselfUnderGainAutoIsFollowedByTheGrid) {
    const int gainRow = 516, autoRow = 536;
    const QRect gainValue(146, gainRow - 6, 130, 13);
    const uint32_t gain = uint32_t(sim::kExposureRegisters.gain);
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Polarization(3);  // Intensity, which grabs: the camera's automatic gain moves with its frames
    Click(165, 627);  // the "Feature Properties" tab
    const QImage unedited = Shot("gain_grid");
    ASSERT_LT(xserver::LookOfText(unedited.copy(gainValue)).darkest, 80) << "Gain is not editable under GainAuto Off";

    TypeIntoGrid(gainRow, "6");
    const QImage typed =
        ShotWhen("gain_6", [&](const QImage& s) { return s.copy(gainValue) != unedited.copy(gainValue); }).copy(gainValue);
    ASSERT_EQ(camera->Register(gain), 600u) << "the edit did not reach the camera";

    ChooseInGrid(autoRow, "c");
    const QImage followed = ShotWhen("gain_auto_back", [&](const QImage& s) {
        return xserver::LookOfText(s.copy(gainValue)).darkest > 100 && SameText(s, unedited, gainValue);
    });
    EXPECT_EQ(camera->Register(gain), 0u);
    EXPECT_GT(xserver::LookOfText(followed.copy(gainValue)).darkest, 100) << "Gain stays editable under GainAuto Continuous";
    EXPECT_NE(followed.copy(gainValue), typed);
    EXPECT_TRUE(SameText(followed, unedited, gainValue)) << "the grid does not show the gain the camera arrived at";

    ChooseInGrid(autoRow, "o");
    const QImage off = ShotWhen("gain_auto_off", [&](const QImage& s) { return s.copy(gainValue) == unedited.copy(gainValue); });
    EXPECT_EQ(off.copy(gainValue), unedited.copy(gainValue)) << "Gain is not the camera's editable value after GainAuto Off";
}

// The rightmost column of the band (rows top..bottom) where two shots differ; -1 when none does.
int RightmostChange(const QImage& a, const QImage& b, int top, int bottom) {
    for (int x = std::min(a.width(), b.width()) - 1; x >= 0; --x)
        for (int y = top; y <= bottom; ++y)
            if (a.pixel(x, y) != b.pixel(x, y)) return x;
    return -1;
}

// The pane menu of the docking area, a user toolbar made in the customisation
// dialog, a button moved onto it by Alt+drag, and a menu that shows its basic
// commands until it is expanded.
TEST_F(LumoraOnScreen, PaneMenuUserToolbarQuickCustomisationAndBasicMenus) {
    auto differsFrom = [](const QImage& before, QRect r) {
        return [before, r](const QImage& shot) { return shot.copy(r) != before.copy(r); };
    };
    const QRect menuPlace(900, 40, 200, 200), grabButton(0, 24, 30, 22), insideDialog(600, 250, 150, 100);

    const QImage initial = Shot("toolbars_start");
    Xdo({"mousemove", "900", "35"});
    Xdo({"click", "3"});  // the empty part of the toolbar row
    const QImage paneMenu = ShotWhen("pane_menu", differsFrom(initial, menuPlace));
    ASSERT_NE(initial.copy(menuPlace), paneMenu.copy(menuPlace)) << "no pane menu";
    Keys({"Up", "Return"});  // its last entry: "Customize..."
    const QImage dialog = ShotWhen("customize_dialog", differsFrom(initial, insideDialog));
    ASSERT_NE(initial.copy(insideDialog), dialog.copy(insideDialog)) << "no customisation dialog";
    // Without a window manager the keyboard goes to the window under the pointer.
    Click(469, 184);  // the "Toolbars" page
    const QImage page = ShotWhen("customize_toolbars", differsFrom(dialog, insideDialog));
    Keys({"alt+n"});  // "New..."
    ShotWhen("toolbar_name", differsFrom(page, {450, 330, 280, 60}));
    Xdo({"mousemove", "590", "400"});  // over the name dialog, centred on the customisation dialog
    Keys({"Return"});  // the suggested name, "Custom 1"
    // The new toolbar stands in the toolbar row right of the standard toolbar.
    const QImage made =
        ShotWhen("user_toolbar_made", [&](const QImage& shot) { return RightmostChange(initial, shot, 24, 46) > 300; });
    const int before = RightmostChange(initial, made, 24, 46);
    ASSERT_GT(before, 300) << "no user toolbar beside the standard toolbar";
    Keys({"Escape"});  // the dialog closes
    const QImage closedDialog =
        ShotWhen("customize_closed", [&](const QImage& shot) { return shot.copy(insideDialog) == initial.copy(insideDialog); });

    // Alt+drag of "Grab Continuous" onto the user toolbar moves the button there.
    Xdo({"mousemove", "27", "35"});
    Xdo({"keydown", "alt"});
    Xdo({"mousedown", "1"});
    for (int x : {40, 120, 240, before - 10, before - 6}) {
        Xdo({"mousemove", std::to_string(x), "35"});
        Settle();  // each step of the drag handled before the next, as a hand would move
    }
    Xdo({"mouseup", "1"});
    Xdo({"keyup", "alt"});
    const QImage moved = ShotWhen("grab_moved", differsFrom(closedDialog, grabButton));
    EXPECT_NE(closedDialog.copy(grabButton), moved.copy(grabButton)) << "the grab button is still on the standard toolbar";
    Xdo({"mousemove", "900", "35"});
    Xdo({"click", "3"});
    const QImage shown = ShotWhen("user_toolbar", differsFrom(moved, menuPlace));
    EXPECT_NE(moved.copy(menuPlace), shown.copy(menuPlace)) << "no pane menu";
    Keys({"Escape"});

    // With a camera window open, "Grab ctrls" holds only its expand item until expanded.
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Click(1000, 500);
    const QRect menuBar(0, 20, 400, 40), below(0, 60, 400, 60);
    const QImage closed = Shot("menus_closed");
    Keys({"alt+f", "Right"});  // from File to Grab ctrls
    const QImage basic = ShotWhen("menu_basic", differsFrom(closed, menuBar));
    EXPECT_NE(closed.copy(menuBar), basic.copy(menuBar)) << "no menu";
    EXPECT_EQ(closed.copy(below), basic.copy(below)) << "the basic menu shows more than its expand item";
    Keys({"Down", "Return"});  // the expand item
    // The expanded menu reaches further down than the basic one.
    const QImage expanded = ShotWhen("menu_expanded", differsFrom(closed, below));
    EXPECT_NE(closed.copy(below), expanded.copy(below)) << "the menu did not expand";
    Keys({"Escape", "Escape"});
    ASSERT_TRUE(Alive(program));
}

// A camera window at its size on opening, grabbing: the frame count, the
// frame rate with its figures, the pixel under the pointer and the packet
// counts in its status bar are each whole; none ends in an ellipsis.
TEST_F(LumoraOnScreen, TheCameraWindowsStatusPanesReadWholeWhileGrabbing) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ClickButton(kGrabButton);
    Xdo({"mousemove", "700", "400"});  // over the camera's window
    // The camera window's status bar, right of the device tree and above the output pane.
    const auto panes = [](const QImage& s) { return xserver::StatusPanes(s, QRect(300, 600, 895, 50)); };
    // "Frame Count: 1, Undelivered: 0", "FPS: 20.00", "X:1  Y:1 Level: 1 Rotate: 0˚",
    // "Total Packet Count: 1, Lost Packet Count: 0" have at least these many glyphs.
    const std::vector<xserver::PaneText> expected = {{20, ""}, {9, " xx.xx"}, {16, ""}, {30, ""}};
    const QImage grabbing = ShotWhen("status_bar", [&](const QImage& s) {
        const auto read = panes(s);
        return xserver::UnreadablePanes(read, expected).empty() ||
               std::any_of(read.begin(), read.end(), [](const xserver::StatusPaneShot& p) { return p.cut; });
    });
    EXPECT_EQ(xserver::UnreadablePanes(panes(grabbing), expected), "");
}

// The camera window's status bar with the longest texts its panes carry,
// given through OMBRIX_STATUS_PANE_TEXTS in place of the live texts of
// their forms: at the window's opening size, then with the main window and
// the camera window maximised in every display mode (the pseudo-colour
// readout is the longest). While the bar has room for every text each reads
// whole; on a shorter bar no pane keeps blank room beside a cut one.
struct CameraBarScreen {
    int width, height;
    bool roomWhenMaximised;  // for every longest text
};

class LumoraLongestStatusTexts : public LumoraOnScreen, public ::testing::WithParamInterface<CameraBarScreen> {
protected:
    LumoraLongestStatusTexts() {
        screen = std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height) + "x24";
        setenv("OMBRIX_STATUS_PANE_TEXTS",
               "Frame Count: -2147483648, Undelivered: -2147483648\n"
               "FPS: 99999.99\n"
               "X:9999  Y:9999 Level: 255 Rotate: 270\u02DA\n"
               "X:9999  Y:9999   RGB(R:255, G:255, B:255) RoTate: 270\u02DA\n"
               "Total Packet Count: 9999999999, Lost Packet Count: 9999999999",
               1);
    }
    ~LumoraLongestStatusTexts() override { unsetenv("OMBRIX_STATUS_PANE_TEXTS"); }
};

TEST_P(LumoraLongestStatusTexts, EveryPaneWholeWhileTheBarHoldsThemElseNoBlankRoomBesideACutOne) {
    const auto [width, height, roomWhenMaximised] = GetParam();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const auto expected = [](bool colour) {
        return std::vector<xserver::PaneText>{
            {44, "xxxxxxxxxx"}, {12, " xxxxx.xx", "xxxx "}, {colour ? 42 : 28, " xxxx"}, {50, " xxxxxxxxxx"}};
    };
    // The bar: at the opening size below the camera window's picture, maximised above the output pane.
    QRect band(300, 600, 900, 50);
    const QRect picture(330, 90, 250, 150);  // inside the picture at either size
    const auto panes = [&](const QImage& s) { return xserver::StatusPanes(s, band); };
    // The panes written once the display shows a new picture (and a new readout, if its form changed).
    const auto check = [&](const std::string& name, bool colour, bool roomForAll, const QImage& before, bool newForm) {
        const QImage shot = ShotWhen("longest_" + size + "_" + name, [&](const QImage& s) {
            return EveryPaneWritten(panes(s), expected(colour)) && s.copy(picture) != before.copy(picture) &&
                   (!newForm || s.copy(band) != before.copy(band));
        });
        EXPECT_EQ(xserver::LongestTextFaults(panes(shot), expected(colour), roomForAll), "") << name << " at " << size;
        return shot;
    };
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Polarization(1);  // Aop_Pseudo, which grabs
    Xdo({"mousemove", "400", "150"});  // over the picture
    QImage last = start;
    // The opening size of a window in the main window's own opening size, where the screen shows it whole.
    if (width >= 1200) last = check("opening_size", true, false, last, true);
    // Maximised: the main window takes the screen, the camera window the main window's room.
    Xdo({"windowsize", std::to_string(mainWindow), std::to_string(width), std::to_string(height)});
    Settle();
    Click(700, 66, 2);  // the camera window's title bar
    Xdo({"mousemove", "400", "150"});
    band = QRect(300, height - 200, width - 300, 60);
    last = check("aop_pseudo", true, roomWhenMaximised, start, true);
    const struct {
        const char* name;
        int downs;  // in the Polarization menu, stopped
        bool colour;
    } kModes[] = {{"aop", 0, false}, {"dolp", 2, false}, {"intensity", 3, false}};
    bool colour = true;
    for (const auto& mode : kModes) {
        Stop();
        Polarization(mode.downs);
        Xdo({"mousemove", "400", "150"});
        last = check(mode.name, mode.colour, roomWhenMaximised, last, mode.colour != colour);
        colour = mode.colour;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LumoraLongestStatusTexts,
                         ::testing::Values(CameraBarScreen{1600, 1000, true}, CameraBarScreen{1280, 1024, false},
                                           CameraBarScreen{1366, 768, false}, CameraBarScreen{1024, 768, false}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

}  // namespace
