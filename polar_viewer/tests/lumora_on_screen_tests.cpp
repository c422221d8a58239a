// Lumora end to end: the real program in a real X server (Xvfb, started
// here) beside the simulated polarisation camera in a private network
// namespace, driven with xdotool, photographed, and the photographs searched
// for the camera's mosaic of known angles and degrees in every display mode
// and in the degree window. The photographs stay in the build folder.
#include "build_paths.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "ombrix_sim/polarisation_mosaic.h"
#include "xserver/xserver.h"

#include <QImage>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace ombrix;
using xserver::FindProgram;
using xserver::RunProgram;
using xserver::Spawn;

bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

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

class LumoraOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = FindProgram("Xvfb");
        xdotool = FindProgram("xdotool");
        import = FindProgram("import");
        if (xvfb.empty() || xdotool.empty() || import.empty())
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import (packages xvfb, xdotool, imagemagick)";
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
        ASSERT_TRUE(server.Start(xvfb, "1600x1000x24", 71)) << "Xvfb did not start";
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
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(Alive(program)) << "Lumora ended at start";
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

    void Xdo(const std::vector<std::string>& args) {
        std::vector<std::string> argv{xdotool};
        argv.insert(argv.end(), args.begin(), args.end());
        RunProgram(argv, {"DISPLAY=" + display});
    }
    void Click(int x, int y, int count = 1) {
        Xdo({"mousemove", std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(150ms);
        Xdo({"click", "--repeat", std::to_string(count), "--delay", "60", "1"});
        std::this_thread::sleep_for(400ms);
    }
    void Keys(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            Xdo({"key", key});
            std::this_thread::sleep_for(200ms);
        }
    }
    QImage Shot(const std::string& name) {
        const std::string path = std::string(LUMORA_SCREENSHOT_DIR) + "/lumora_" + name + ".png";
        RunProgram({import, "-window", "root", path}, {"DISPLAY=" + display});
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }
    // Types a path into the save dialog that the command opened.
    void AnswerSaveDialog(const std::string& path) {
        std::this_thread::sleep_for(1s);
        Xdo({"type", "--delay", "10", path});
        Keys({"Return"});
        std::this_thread::sleep_for(700ms);
    }
    // The Polarization menu's n-th enabled entry.
    void Polarization(int downs) {
        Click(1000, 500);  // the keyboard goes to the main window again after a dialog
        Keys({"alt+p"});
        for (int i = 0; i < downs; ++i) Keys({"Down"});
        Keys({"Return"});
    }

    // Opens the camera from the device tree: its tab, the camera's row (the
    // third, selected from the keyboard and found by its highlight), a double click.
    void OpenCamera() {
        Click(48, 627);  // the "Device View" tab below the feature pane
        QImage shot = Shot("tree");
        int rootY = -1;
        for (int y = 80; y < 300 && rootY < 0; ++y)
            if (qBlue(shot.pixel(200, y)) > 150 && qRed(shot.pixel(200, y)) < 100) rootY = y;  // the selected root row
        ASSERT_GE(rootY, 0) << "no selected row in the device tree";
        Click(150, rootY + 3);
        Keys({"Down", "Down"});
        shot = Shot("tree_camera");
        int cameraY = -1;
        for (int y = rootY + 20; y < 400 && cameraY < 0; ++y)
            if (qBlue(shot.pixel(200, y)) > 150 && qRed(shot.pixel(200, y)) < 100) cameraY = y;
        ASSERT_GE(cameraY, 0) << "the camera's row was not selected";
        Click(150, cameraY + 4, 2);
        std::this_thread::sleep_for(2s);
    }

    std::string xvfb, xdotool, import, display, home, deviceId;
    xserver::XServer server;
    pid_t program = -1;
    std::unique_ptr<netns::PrivateNetwork> network;
    netns::Namespace* cameraSpace = nullptr;
    std::unique_ptr<sim::GevCamera> camera;
};

// Region size on screen at zoom 1:1: the 640 x 480 sensor shows 320 x 240 cells.
constexpr int kRegionW = 80, kRegionH = 80;

TEST_F(LumoraOnScreen, ModesDegreeWindowSavingAndExit) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_TRUE(Alive(program));

    // The polarisation camera starts in the angle mode; Grab Continuous from the toolbar.
    Click(27, 35);
    std::this_thread::sleep_for(2s);
    const int aop[3][4] = {{0, 64, 128, 191}, {0, 63, 128, 192}, {0, 0, 0, 0}};
    EXPECT_GE(FindMosaic(Shot("aop"), Grey(aop), kRegionW, kRegionH).size(), 1u) << "Aop regions not on screen";

    // Save Display Image (toolbar) and Save Receive Image as raw (toolbar).
    const std::string display = home + "/display.bmp", raw = home + "/received.raw", sensor = home + "/sensor.png";
    Click(229, 35);
    AnswerSaveDialog(display);
    Click(265, 35);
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
        Click(85, 35);  // Stop
        Polarization(mode.downs);
        std::this_thread::sleep_for(1200ms);
        EXPECT_GE(FindMosaic(Shot(mode.name), mode.colours, kRegionW, kRegionH).size(), 1u) << mode.name << " regions not on screen";
    }

    // The degree window: four quarter images, one per polariser angle.
    Click(85, 35);
    Polarization(4);
    std::this_thread::sleep_for(2500ms);
    const QImage degree = Shot("degree");
    const double angles[4] = {0, 45, 90, 135};
    for (double angle : angles) {
        RegionColours samples;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                const std::array<uint8_t, 4> cell = sim::MosaicCellSamples(r, c);  // I0, I45, I90, I135
                const int level = cell[size_t(angle / 45)];
                samples[r][c] = qRgb(level, level, level);
            }
        EXPECT_GE(DistinctPlaces(FindMosaic(degree, samples, kRegionW, kRegionH), kRegionW, kRegionH), 1)
            << "the " << angle << "-degree image is not on screen";
    }

    // Degree Stop, the degree window closed, Grab: the camera's window shows the
    // mode it showed before the degree window (intensity), not a black picture.
    Polarization(0);  // "Degree Stop", the menu's one enabled entry now
    Click(1184, 66);  // the degree window's close button
    Click(27, 35);    // Grab Continuous
    QImage back = Shot("after_degree");
    for (int i = 0; i < 60 && FindMosaic(back, Grey(intensity), kRegionW, kRegionH).empty(); ++i) {
        std::this_thread::sleep_for(300ms);
        back = Shot("after_degree");
    }
    EXPECT_GE(FindMosaic(back, Grey(intensity), kRegionW, kRegionH).size(), 1u)
        << "the camera's window stays black after the degree window closed";
    // The menu marks the mode shown.
    Click(85, 35);  // Stop
    Click(1000, 500);
    Keys({"alt+p"});
    Shot("mode_menu");
    Keys({"Escape"});

    // File, Exit closes the windows, the camera and the system, and ends the program.
    Click(1000, 500);
    Keys({"alt+f", "x"});
    int status = -1;
    const auto exitStarted = std::chrono::steady_clock::now();
    int waited = 0;
    while ((waited = waitpid(program, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - exitStarted < 30s)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(waited, program) << "Lumora did not end on Exit";
    ASSERT_TRUE(WIFEXITED(status)) << "Lumora ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    program = -1;
}

// The camera goes away mid-grab, its degree window open: the connection
// watch reports it, the windows close, nothing crashes or hangs.
TEST_F(LumoraOnScreen, ACameraLostMidGrab) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Polarization(4);  // Degree: the degree window opens and the grab starts
    std::this_thread::sleep_for(2s);
    const QImage grabbing = Shot("lost_before");
    cameraSpace->Run([&] { camera.reset(); });
    // The watch notices within a second; closing the window then waits for the
    // grab, whose "AcquisitionStop" runs into the transport's time-outs.
    std::this_thread::sleep_for(9s);
    ASSERT_TRUE(Alive(program)) << "Lumora ended when the camera went away";
    const QImage gone = Shot("lost_after");
    // The output pane below the windows shows the error list with the lost camera's line.
    EXPECT_NE(grabbing.copy(0, 660, 1200, 100), gone.copy(0, 660, 1200, 100)) << "no error line after the lost camera";
    // The camera's windows closed: no polariser image is on screen any more.
    RegionColours zeroDegree;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const int level = sim::MosaicCellSamples(r, c)[0];
            zeroDegree[r][c] = qRgb(level, level, level);
        }
    EXPECT_GE(FindMosaic(grabbing, zeroDegree, kRegionW, kRegionH).size(), 1u);
    EXPECT_TRUE(FindMosaic(gone, zeroDegree, kRegionW, kRegionH).empty()) << "the lost camera's windows stay open";
    Keys({"alt+h"});
    EXPECT_NE(gone, Shot("lost_help_menu")) << "Lumora does not answer after the camera went away";
    Keys({"Escape"});
    ASSERT_TRUE(Alive(program));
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
    // Screenshots until one shows what `holds` looks for; the limit only backs a program that hangs.
    auto shotWhen = [this](const std::string& name, const std::function<bool(const QImage&)>& holds) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        QImage shot = Shot(name);
        while (!holds(shot) && std::chrono::steady_clock::now() < end) shot = Shot(name);
        return shot;
    };
    auto differsFrom = [](const QImage& before, QRect r) {
        return [before, r](const QImage& shot) { return shot.copy(r) != before.copy(r); };
    };
    const QRect menuPlace(900, 40, 200, 200), grabButton(0, 24, 30, 22), insideDialog(600, 250, 150, 100);

    const QImage start = Shot("toolbars_start");
    Xdo({"mousemove", "900", "35"});
    Xdo({"click", "3"});  // the empty part of the toolbar row
    const QImage paneMenu = shotWhen("pane_menu", differsFrom(start, menuPlace));
    ASSERT_NE(start.copy(menuPlace), paneMenu.copy(menuPlace)) << "no pane menu";
    Keys({"Up", "Return"});  // its last entry: "Customize..."
    const QImage dialog = shotWhen("customize_dialog", differsFrom(start, insideDialog));
    ASSERT_NE(start.copy(insideDialog), dialog.copy(insideDialog)) << "no customisation dialog";
    // Without a window manager the keyboard goes to the window under the pointer.
    Click(469, 184);  // the "Toolbars" page
    const QImage page = shotWhen("customize_toolbars", differsFrom(dialog, insideDialog));
    Keys({"alt+n"});  // "New..."
    shotWhen("toolbar_name", differsFrom(page, {450, 330, 280, 60}));
    Xdo({"mousemove", "590", "400"});  // over the name dialog, centred on the customisation dialog
    Keys({"Return"});  // the suggested name, "Custom 1"
    // The new toolbar stands in the toolbar row right of the standard toolbar.
    const QImage made =
        shotWhen("user_toolbar_made", [&](const QImage& shot) { return RightmostChange(start, shot, 24, 46) > 300; });
    const int before = RightmostChange(start, made, 24, 46);
    ASSERT_GT(before, 300) << "no user toolbar beside the standard toolbar";
    Keys({"Escape"});  // the dialog closes
    const QImage closedDialog =
        shotWhen("customize_closed", [&](const QImage& shot) { return shot.copy(insideDialog) == start.copy(insideDialog); });

    // Alt+drag of "Grab Continuous" onto the user toolbar moves the button there.
    Xdo({"mousemove", "27", "35"});
    Xdo({"keydown", "alt"});
    Xdo({"mousedown", "1"});
    for (int x : {40, 120, 240, before - 10, before - 6}) {
        Xdo({"mousemove", std::to_string(x), "35"});
        std::this_thread::sleep_for(150ms);  // the pace of a hand, for the drag to follow
    }
    Xdo({"mouseup", "1"});
    Xdo({"keyup", "alt"});
    const QImage moved = shotWhen("grab_moved", differsFrom(closedDialog, grabButton));
    EXPECT_NE(closedDialog.copy(grabButton), moved.copy(grabButton)) << "the grab button is still on the standard toolbar";
    Xdo({"mousemove", "900", "35"});
    Xdo({"click", "3"});
    const QImage shown = shotWhen("user_toolbar", differsFrom(moved, menuPlace));
    EXPECT_NE(moved.copy(menuPlace), shown.copy(menuPlace)) << "no pane menu";
    Keys({"Escape"});

    // With a camera window open, "Grab ctrls" holds only its expand item until expanded.
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Click(1000, 500);
    const QRect menuBar(0, 20, 400, 40), below(0, 60, 400, 60);
    const QImage closed = Shot("menus_closed");
    Keys({"alt+f", "Right"});  // from File to Grab ctrls
    const QImage basic = shotWhen("menu_basic", differsFrom(closed, menuBar));
    EXPECT_NE(closed.copy(menuBar), basic.copy(menuBar)) << "no menu";
    EXPECT_EQ(closed.copy(below), basic.copy(below)) << "the basic menu shows more than its expand item";
    Keys({"Down", "Return"});  // the expand item
    // The expanded menu reaches further down than the basic one.
    const QImage expanded = shotWhen("menu_expanded", differsFrom(closed, below));
    EXPECT_NE(closed.copy(below), expanded.copy(below)) << "the menu did not expand";
    Keys({"Escape", "Escape"});
    ASSERT_TRUE(Alive(program));
}

}  // namespace
