// Lumora40 end to end: the real program in a real X server (Xvfb, started
// here), beside a simulated GigE Vision camera in a private network namespace
// and a simulated USB3 Vision camera, driven with xdotool like a person
// would, photographed, and the photographs checked for the cameras' test
// patterns. The photographs stay in the build folder.
#include "build_paths.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "sim_usb2/bus.h"
#include "xserver/screen_image.h"
#include "xserver/status_panes.h"
#include "xserver/xserver.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace ombrix::xserver;

int Grey(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) ? qRed(p) : -1;
}

// A stretch of the simulated cameras' pattern: each pixel one more than the
// previous one in its row (mod 256) for at least `run` pixels. The region is
// the bounding box of the rows that hold one.
struct Region {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool Empty() const { return right < 0; }
};

std::vector<Region> PatternRegions(const QImage& image, int step, int run) {
    std::vector<Region> regions;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x + step < image.width();) {
            int length = 0;
            while (x + (length + 1) * step < image.width()) {
                const int a = Grey(image, x + length * step, y), b = Grey(image, x + (length + 1) * step, y);
                if (a < 0 || b < 0 || ((b - a) & 0xFF) != 1) break;
                ++length;
            }
            if (length * step >= run) {
                const int left = x, right = x + length * step;
                Region* found = nullptr;
                for (Region& r : regions)
                    if (left < r.right + 8 && right > r.left - 8 && y <= r.bottom + 4) found = &r;
                if (!found) found = &regions.emplace_back();
                found->left = std::min(found->left, left);
                found->right = std::max(found->right, right);
                found->top = std::min(found->top, y);
                found->bottom = std::max(found->bottom, y);
                x = right + 1;
            } else {
                x += std::max(1, length * step) ;
            }
        }
    }
    return regions;
}

// Share of sample points inside the region where moving `along` pixels to the
// right (or down) adds `plus` (mod 256).
double Holds(const QImage& image, const Region& r, int dx, int dy, int plus) {
    int total = 0, good = 0;
    for (int y = r.top + 4; y + dy < r.bottom - 4; y += 7)
        for (int x = r.left + 4; x + dx < r.right - 4; x += 11) {
            const int a = Grey(image, x, y), b = Grey(image, x + dx, y + dy);
            ++total;
            if (a >= 0 && b >= 0 && ((b - a) & 0xFF) == (plus & 0xFF)) ++good;
        }
    return total ? double(good) / total : 0;
}

class Lumora40OnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = FindProgram("Xvfb");
        xdotool = FindProgram("xdotool");
        if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "needs Xvfb and xdotool (packages xvfb, xdotool)";
        std::string why;
        network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!network) GTEST_SKIP() << "no private network namespace: " << why;
        ombrix::netns::Namespace* peer = network->AddPeer(&why);
        ombrix::netns::LinkEnds ends;
        ASSERT_TRUE(peer && network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why, &ends)) << why;
        ombrix::sim::CameraConfig config;
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        peer->Run([&] { camera = std::make_unique<ombrix::sim::GevCamera>(config); });
        ASSERT_TRUE(camera && camera->Running());
        ASSERT_TRUE(server.Start(xvfb, screen, 81)) << "Xvfb did not start";
        char folder[] = "/tmp/lumora40-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        home = folder;
        // In a sanitizer build: caches of the desktop libraries are not the program's leaks.
        const std::string suppressions = home + "/lsan.supp";
        if (FILE* f = std::fopen(suppressions.c_str(), "w")) {
            std::fputs("leak:libdbus-1.so\nleak:libfontconfig.so\n", f);
            std::fclose(f);
        }
        // The viewer needs nothing under the installation root: it starts without the variable.
        unsetenv("OMBRIX_CAM_ROOT");
        program = Spawn({LUMORA40_PROGRAM},
                        {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "OMBRIX_USBK_BACKEND=sim",
                         "HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + home,
                         "XDG_STATE_HOME=" + home, "ProgramData=" + home, "LSAN_OPTIONS=suppressions=" + suppressions});
        ASSERT_NO_FATAL_FAILURE(WaitForMainWindow());
    }
    // The program's window once it is there and answers; the pointer over its middle.
    void WaitForMainWindow() {
        ASSERT_GT(program, 0);
        mainWindow = server.WaitForWindow("Lumora40");
        ASSERT_NE(mainWindow, 0u) << "no Lumora40 window; the program: " << HowItEnded(program);
        Xdo({"mousemove", "640", "400"});
        Settle();
    }
    void TearDown() override {
        if (program > 0 && Running()) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        if (!home.empty()) RunProgram({"/bin/rm", "-rf", home}, {});
    }

    bool Running() { return ombrix::xserver::Running(program); }
    // Waits until the program has handled the input so far and painted what it changed.
    void Settle() { EXPECT_TRUE(server.Settled(mainWindow)) << "Lumora40 stopped answering"; }
    // Input, then the program's answer to it.
    void Xdo(std::vector<std::string> args) {
        XdoUnanswered(std::move(args));
        Settle();
    }
    // Input after which the program may have no window left to answer.
    void XdoUnanswered(std::vector<std::string> args) {
        args.insert(args.begin(), xdotool);
        RunProgram(args, {"DISPLAY=" + server.Display()});
    }
    // A key tip: the category's key with Alt, then the element's key.
    void KeyTip(const std::string& category, const std::string& element) {
        Xdo({"key", "alt+" + category});
        Xdo({"key", element});
    }
    // File > Exit: the program ends by itself, its threads joined.
    void Exit() {
        Xdo({"key", "alt+f"});
        XdoUnanswered({"key", "x"});
        EXPECT_EQ(WaitFor(program, 60s), 0) << "Lumora40 did not end on Exit: " << HowItEnded(program);
        program = -1;
    }
    QImage Shot(const std::string& name) {
        const QImage shot = ScreenImage(server);
        shot.save(QString::fromStdString(std::string(VIEWER_SCREENSHOT_DIR) + "/" + name));
        return shot;
    }
    // Opens the camera item at `down` steps below the tree's root.
    void OpenCamera(int down) {
        Xdo({"mousemove", "120", "500", "click", "1"});  // the device tree's empty part
        std::vector<std::string> keys = {"key", "Home"};
        for (int i = 0; i < down; ++i) keys.push_back("Down");
        keys.push_back("Return");
        Xdo(keys);
        Xdo({"mousemove", "640", "400"});
    }

    // Takes screenshots until one shows what `holds` looks for; the last one
    // stays under the name. The limit is only a backstop for a program that hangs.
    QImage ShotWhen(const std::string& name, const std::function<bool(const QImage&)>& holds,
                    std::chrono::seconds limit = 60s) {
        QImage shot;
        WaitUntil([&] { return holds(shot = Shot(name)); }, limit);
        return shot;
    }
    // The darkest grey of a rectangle: text drawn black, or drawn greyed.
    static int Darkest(const QImage& image, QRect r) {
        int darkest = 255;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
        return darkest;
    }
    // The status bar's frame count, as pixels: it changes while frames arrive.
    static QImage FrameCountPane(const QImage& shot) { return shot.copy(0, 780, 380, 20); }
    // The output pane's list, as pixels.
    static QImage OutputList(const QImage& shot) { return shot.copy(0, 668, 1280, 84); }
    // Opens the U3V camera, root, GigE interface, GigE camera, U3V interface, U3V camera.
    void OpenUsbCamera() { OpenCamera(4); }
    // The USB3 Vision camera's 64-pixel-wide pattern is on screen.
    static bool UsbPicture(const QImage& s) {
        for (const Region& r : PatternRegions(s, 1, 48))
            if (r.right - r.left >= 60 && r.right - r.left <= 70) return true;
        return false;
    }
    // Types a new value into the property grid's Width row (the GigE Vision camera's grid).
    void EditWidth(const std::string& value) {
        Xdo({"mousemove", "1180", "368", "click", "--repeat", "2", "1"});
        Xdo({"key", "ctrl+a"});
        Xdo({"type", value});
        Xdo({"key", "Return"});
        Xdo({"mousemove", "640", "400"});
    }

    // Opens the GigE Vision camera, grabs, and scrolls the grid by two turns of the wheel, which
    // brings AcquisitionControl and AnalogControl wholly into view; `grid` is the screen then.
    void LiveWithGridScrolled(const std::string& prefix, QImage* grid) {
        OpenCamera(2);
        KeyTip("h", "g");
        const QImage first = ShotWhen(prefix + "_live.png", [](const QImage& s) { return PatternRegions(s, 1, 200).size() == 1; });
        ASSERT_EQ(PatternRegions(first, 1, 200).size(), 1u) << "no live picture";
        Xdo({"mousemove", "1100", "400", "click", "--repeat", "2", "5"});
        Xdo({"mousemove", "640", "400"});
        *grid = Shot(prefix + "_grid.png");
    }
    // Whether the value at `r` reads the same in both shots, drawn black or greyed.
    static bool SameText(const QImage& a, const QImage& b, QRect r) {
        return LookOfText(a.copy(r)).strokes == LookOfText(b.copy(r)).strokes;
    }
    // A click on the scrolled grid's AcquisitionMode name leaves an edited row: its value then shows
    // unselected, and the next value clicked opens its editor at once.
    void LeaveGridRow() { Xdo({"mousemove", "1020", "348", "click", "1"}); }
    // Types a value into the grid's row at `y` and leaves the row.
    void TypeIntoGrid(int y, const std::string& value) {
        Xdo({"mousemove", "1180", std::to_string(y), "click", "--repeat", "2", "1"});
        Xdo({"key", "ctrl+a"});
        Xdo({"type", value});
        Xdo({"key", "Return"});
        LeaveGridRow();
        Xdo({"mousemove", "640", "400"});
    }
    // Chooses a value of the enumeration's list at row `y` by its first letter.
    void ChooseInGrid(int y, const std::string& key) {
        LeaveGridRow();
        Xdo({"mousemove", "1180", std::to_string(y), "click", "1"});
        Xdo({"key", key});
        Xdo({"mousemove", "640", "400"});
    }

    // The X server's screen: width x height x depth.
    std::string screen = "1280x800x24";
    std::string xvfb, xdotool, home;
    std::unique_ptr<ombrix::netns::PrivateNetwork> network;
    std::unique_ptr<ombrix::sim::GevCamera> camera;
    XServer server;
    pid_t program = -1;
    WindowId mainWindow = 0;
};

// Turned pattern: rows that run down the screen in the band x0..x1, as the
// share of sample points where two pixels down adds one (and how many points).
double RowsRunDown(const QImage& image, int x0, int x1, int step, int* points = nullptr) {
    int down = 0, total = 0;
    for (int x = x0; x < x1; x += step)
        for (int y = 170; y + 2 < 620; y += step) {
            const int a = Grey(image, x, y), b = Grey(image, x, y + 2);
            if (a < 0 || b < 0) continue;
            ++total;
            if (((b - a) & 0xFF) == 1) ++down;
        }
    if (points) *points = total;
    return double(down) / std::max(total, 1);
}

// Points of the band x0..x1 where the turned pattern shows (two pixels down adds one).
int TurnedPoints(const QImage& image, int x0, int x1) {
    int hits = 0;
    for (int x = x0; x < x1; x += 5)
        for (int y = 170; y + 2 < 620; y += 5) {
            const int a = Grey(image, x, y), b = Grey(image, x, y + 2);
            if (a >= 0 && b >= 0 && ((b - a) & 0xFF) == 1) ++hits;
        }
    return hits;
}

// The USB3 Vision camera's pattern, 64 pixels wide, with its rows following each other.
bool UsbPatternHolds(const QImage& image) {
    bool u3v = false;
    for (const Region& r : PatternRegions(image, 1, 48))
        if (r.right - r.left >= 60 && r.right - r.left <= 70) u3v = Holds(image, r, 0, 1, 64) > 0.9;
    return u3v;
}

TEST_F(Lumora40OnScreen, LiveZoomedTurnedTwoCamerasAndALostOne) {
    const auto onePicture = [](int step, int run) {
        return [=](const QImage& s) { return PatternRegions(s, step, run).size() == 1; };
    };
    // The tree lists the GigE Vision camera first: root, interface, camera.
    OpenCamera(2);
    KeyTip("h", "g");  // Grab
    QImage live = ShotWhen("lumora40_live.png", onePicture(1, 200));
    ASSERT_FALSE(live.isNull());
    auto regions = PatternRegions(live, 1, 200);
    ASSERT_EQ(regions.size(), 1u) << "no live picture of the simulated camera";
    Region picture = regions[0];
    EXPECT_GE(picture.right - picture.left, 600);
    EXPECT_GT(Holds(live, picture, 1, 0, 1), 0.97);
    EXPECT_GT(Holds(live, picture, 0, 1, 640), 0.97);  // rows follow each other: no tearing

    // Zoom 200%, then stop so that the picture holds still.
    KeyTip("h", "i");
    KeyTip("h", "s");
    QImage zoomed = ShotWhen("lumora40_zoom200.png", onePicture(2, 300));
    regions = PatternRegions(zoomed, 2, 300);
    ASSERT_EQ(regions.size(), 1u);
    picture = regions[0];
    EXPECT_GT(Holds(zoomed, picture, 2, 0, 1), 0.97);
    EXPECT_GT(Holds(zoomed, picture, 0, 2, 640), 0.97);

    // A quarter turn to the right: image rows now run down the screen.
    Xdo({"mousemove", "690", "67", "click", "1"});  // "Right Rotate"
    Xdo({"mousemove", "640", "400"});
    const auto runDown = [](const QImage& s) { return PatternRegions(s, 2, 300).empty() && RowsRunDown(s, 300, 900, 13) > 0.9; };
    QImage turned = ShotWhen("lumora40_rotate90.png", runDown);
    regions = PatternRegions(turned, 2, 300);
    EXPECT_TRUE(regions.empty()) << "rows still run across after the turn";
    int total = 0;
    const double columns = RowsRunDown(turned, 300, 900, 13, &total);
    EXPECT_GT(total, 1000);
    EXPECT_GT(columns, 0.9) << "image rows do not run down the screen";

    // The USB3 Vision camera beside it: root, GigE interface, camera, U3V interface, camera.
    OpenCamera(4);
    KeyTip("h", "g");
    KeyTip("h", "w");  // the "Windows" menu
    Xdo({"key", "Down", "Down", "Return"});  // "Vertical Tile"
    QImage two = ShotWhen("lumora40_two_cameras.png",
                          [](const QImage& s) { return UsbPatternHolds(s) && TurnedPoints(s, 260, 600) > 500; });
    EXPECT_TRUE(UsbPatternHolds(two)) << "no 64-pixel-wide pattern of the USB3 Vision camera";
    EXPECT_GT(TurnedPoints(two, 260, 600), 500) << "the GigE Vision camera's window lost its picture";

    // The GigE Vision camera goes away: its window closes, the program stays.
    Xdo({"mousemove", "400", "400", "click", "1"});  // its window becomes active
    const QImage stopped = Shot("lumora40_gige_active.png");
    KeyTip("h", "g");
    // It streams again: its frame count (left of the status bar) changes.
    ShotWhen("lumora40_gige_again.png", [&](const QImage& s) { return FrameCountPane(s) != FrameCountPane(stopped); });
    camera.reset();
    QImage lost = ShotWhen("lumora40_camera_lost.png", [](const QImage& s) { return TurnedPoints(s, 260, 940) < 100; });
    ASSERT_TRUE(Running()) << "Lumora40 ended when the camera went away: " << HowItEnded(program);
    EXPECT_LT(TurnedPoints(lost, 260, 940), 100) << "the lost camera's window is still open";

    // The other camera streams on: its frame count keeps changing.
    QImage later = ShotWhen("lumora40_camera_lost_later.png",
                            [&](const QImage& s) { return FrameCountPane(s) != FrameCountPane(lost); });
    EXPECT_NE(FrameCountPane(later), FrameCountPane(lost)) << "the USB3 Vision camera stopped too";
    Exit();
}

// The grab locks the camera's image format: the grid greys Width, Height and
// PixelFormat and an edit does not reach the camera; frames that outgrow the
// buffers all the same (the format changed behind the lock) are reported in
// the error tab. Stopped, the format is free again.
TEST_F(Lumora40OnScreen, GrabLocksTheImageFormatAndOutgrownFramesAreReported) {
    const QRect widthValue(1111, 362, 60, 12);  // the Width row's value in the property grid
    OpenCamera(2);
    const QImage stopped = Shot("lumora40_lock_stopped.png");
    EXPECT_LT(Darkest(stopped, widthValue), 80) << "Width is not editable before the grab";
    KeyTip("h", "g");
    QImage locked = ShotWhen("lumora40_lock_grabbing.png", [&](const QImage& s) { return Darkest(s, widthValue) > 100; });
    EXPECT_GT(Darkest(locked, widthValue), 100) << "the grid does not show Width locked while grabbing";

    // An edit of the locked Width changes nothing: the stream goes on at 640 pixels.
    EditWidth("320");
    const QImage before = Shot("lumora40_lock_edited.png");
    const QImage after = ShotWhen("lumora40_lock_streaming.png",
                                  [&](const QImage& s) { return FrameCountPane(s) != FrameCountPane(before); });
    EXPECT_EQ(camera->Register(0xA004), 640u) << "the camera took a Width write while streaming";
    EXPECT_NE(FrameCountPane(after), FrameCountPane(before)) << "the stream stopped";
    auto regions = PatternRegions(after, 1, 200);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_GE(regions[0].right - regions[0].left, 600);

    // Another program widens the image behind the lock: the frames no longer fit, and the error tab says so.
    camera->SetRegister(0xA004, 800);
    const QImage reported = ShotWhen("lumora40_frames_do_not_fit.png",
                                     [&](const QImage& s) { return OutputList(s) != OutputList(after); });
    EXPECT_NE(OutputList(reported), OutputList(after)) << "frames that do not fit the buffers are lost silently";
    camera->SetRegister(0xA004, 640);

    // Stopped: the format is free again, and a new width reaches the camera and the picture.
    KeyTip("h", "s");
    const QImage unlocked = ShotWhen("lumora40_lock_released.png", [&](const QImage& s) { return Darkest(s, widthValue) < 80; });
    EXPECT_LT(Darkest(unlocked, widthValue), 80) << "Width stays locked after the grab";
    EditWidth("320");
    WaitUntil([&] { return camera->Register(0xA004) == 320; }, 60s);
    EXPECT_EQ(camera->Register(0xA004), 320u);
    KeyTip("h", "g");
    const QImage narrow = ShotWhen("lumora40_width320.png", [&](const QImage& s) {
        const auto r = PatternRegions(s, 1, 200);
        return r.size() == 1 && r[0].right - r[0].left < 330;
    });
    regions = PatternRegions(narrow, 1, 200);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_LT(regions[0].right - regions[0].left, 330);
    EXPECT_GT(Holds(narrow, regions[0], 0, 1, 320), 0.97) << "rows of the new width do not follow each other";
}

// A USB3 Vision camera opened, the device list refreshed, its window closed:
// it opens again once released, with its picture.
TEST_F(Lumora40OnScreen, AUsbCameraOpensAgainAfterARefreshOfTheList) {
    const QImage idleStatus = FrameCountPane(ScreenImage(server));
    OpenUsbCamera();
    KeyTip("h", "g");
    const auto usbPicture = UsbPicture;
    ASSERT_TRUE(usbPicture(ShotWhen("lumora40_usb_open.png", usbPicture))) << "no picture of the USB3 Vision camera";
    Xdo({"mousemove", "15", "157", "click", "1"});  // the device tree's refresh button
    Xdo({"mousemove", "928", "134", "click", "1"});  // the camera window's close button
    Xdo({"mousemove", "640", "400"});
    // The window goes at once; the camera is released after its grab has
    // ended, and then the status bar starts afresh.
    const auto released = [&](const QImage& s) { return !usbPicture(s) && FrameCountPane(s) == idleStatus; };
    const QImage closed = ShotWhen("lumora40_usb_closed.png", released);
    ASSERT_FALSE(usbPicture(closed)) << "the camera's window did not close";
    ASSERT_TRUE(released(closed)) << "the closed camera was not released";
    OpenUsbCamera();
    KeyTip("h", "g");
    const QImage again = ShotWhen("lumora40_usb_again.png", usbPicture);
    EXPECT_TRUE(usbPicture(again)) << "the camera did not open again after the refresh";
    // Ctrl+F4 closes the active camera window, and the camera with it.
    Xdo({"key", "ctrl+F4"});
    const QImage byKey = ShotWhen("lumora40_usb_ctrl_f4.png", released);
    EXPECT_TRUE(released(byKey)) << "Ctrl+F4 left the camera's window open";
}

// With both cameras grabbing and the USB3 Vision camera's window active, the
// GigE Vision camera goes away: its error is its own, and the USB3 Vision
// camera's window goes on.
TEST_F(Lumora40OnScreen, ALostCameraIsReportedAsItselfWhileAnotherIsActive) {
    OpenCamera(2);
    KeyTip("h", "g");
    OpenUsbCamera();
    KeyTip("h", "g");
    const auto usbPicture = UsbPicture;
    const QImage both = ShotWhen("lumora40_both_grabbing.png", usbPicture);
    ASSERT_TRUE(usbPicture(both));
    camera.reset();
    const QImage reported = ShotWhen("lumora40_other_camera_lost.png",
                                     [&](const QImage& s) { return OutputList(s) != OutputList(both); });
    EXPECT_NE(OutputList(reported), OutputList(both)) << "no error line for the lost camera";
    ASSERT_TRUE(Running());
    // Every line names the lost camera: each begins with the very pixels of the first
    // line's "[QXJ-GEV-SIM_SIM00001]: " (a line of the active camera's would not).
    const auto linesNameOneCamera = [](const QImage& s) {
        const QRect prefix(0, 668, 156, 84);
        const auto inked = [&](int y) { return Darkest(s, QRect(prefix.left(), y, prefix.width(), 1)) < 100; };
        std::vector<QImage> lines;
        for (int y = prefix.top() + 1; y + 12 <= prefix.bottom(); ++y)
            if (inked(y) && !inked(y - 1)) lines.push_back(s.copy(prefix.left(), y, prefix.width(), 11));
        return lines.size() >= 2 && std::all_of(lines.begin(), lines.end(), [&](const QImage& l) { return l == lines[0]; });
    };
    const QImage named = ShotWhen("lumora40_other_camera_lost_lines.png", linesNameOneCamera);
    EXPECT_TRUE(linesNameOneCamera(named)) << "an error line of the lost camera names another one";
    // The active camera keeps its window and its stream.
    const QImage later = ShotWhen("lumora40_other_camera_lost_later.png", [&](const QImage& s) {
        return usbPicture(s) && FrameCountPane(s) != FrameCountPane(reported);
    });
    EXPECT_TRUE(usbPicture(later)) << "the USB3 Vision camera's window closed with the other camera";
    EXPECT_NE(FrameCountPane(later), FrameCountPane(reported)) << "the USB3 Vision camera stopped";
}

// The mean grey of the camera window's picture (the GigE Vision camera's 640 x 480).
double PictureMean(const QImage& image) {
    double sum = 0;
    int count = 0;
    for (int y = 160; y < 600; y += 3)
        for (int x = 280; x < 880; x += 3) {
            sum += qGray(image.pixel(x, y));
            ++count;
        }
    return sum / count;
}

// ExposureTime edited in the grid reaches the camera and darkens the live
// picture; ExposureAuto set to Continuous hands the exposure to the camera,
// and the grid's ExposureTime follows it back to the scene's brightness.
TEST_F(Lumora40OnScreen, ExposureFromTheGridAndTheGridFollowingAutomaticExposure) {
    // The camera's ExposureTime and ExposureAuto rows in the scrolled grid.
    const int timeRow = 428, autoRow = 448;
    const QRect timeValue(1111, timeRow - 6, 150, 13);
    const uint32_t exposureTime = uint32_t(ombrix::sim::kExposureRegisters.exposureTime),
                   exposureAuto = uint32_t(ombrix::sim::kExposureRegisters.exposureAuto);
    QImage unedited;
    ASSERT_NO_FATAL_FAILURE(LiveWithGridScrolled("lumora40_exposure", &unedited));
    const double liveMean = PictureMean(unedited);

    // The exposure the camera has, typed in: the grid shows the edited value in bold.
    TypeIntoGrid(timeRow, "10000");
    const QImage typed = ShotWhen("lumora40_exposure_typed.png", [&](const QImage& s) {
        return s.copy(timeValue) != unedited.copy(timeValue);
    }).copy(timeValue);
    // Continuous at the exposure the camera would choose anyway: the grid greys the value it polls,
    // the camera's own and no longer in bold.
    ChooseInGrid(autoRow, "c");
    const QImage polled = ShotWhen("lumora40_exposure_auto_at_rest.png", [&](const QImage& s) {
        return Darkest(s, timeValue) > 100 && SameText(s, unedited, timeValue);
    }).copy(timeValue);
    ASSERT_NE(polled, typed) << "ExposureTime is not greyed while ExposureAuto is Continuous";
    EXPECT_EQ(camera->Register(exposureAuto), 2u);
    ChooseInGrid(autoRow, "o");
    ShotWhen("lumora40_exposure_auto_off.png", [&](const QImage& s) { return s.copy(timeValue) == unedited.copy(timeValue); });
    ASSERT_EQ(camera->Register(exposureAuto), 0u) << "ExposureAuto did not return to Off";
    EXPECT_EQ(camera->Register(exposureTime), 10000u);

    // A quarter of the exposure: a quarter of the light.
    TypeIntoGrid(timeRow, "2500");
    const QImage dark = ShotWhen("lumora40_exposure_2500.png", [&](const QImage& s) { return PictureMean(s) < liveMean / 3; });
    EXPECT_EQ(camera->Register(exposureTime), 2500u) << "the edit did not reach the camera";
    EXPECT_LT(PictureMean(dark), liveMean / 3) << "the picture did not darken";
    EXPECT_GT(PictureMean(dark), liveMean / 6) << "the picture went black";

    // Continuous: the grid hands the value to the camera (greyed), the camera brings its exposure
    // back, and the grid shows where it arrived, which nobody typed.
    const QImage edited = dark.copy(timeValue);
    ChooseInGrid(autoRow, "c");
    const QImage handedOver = ShotWhen("lumora40_exposure_auto_started.png",
                                       [&](const QImage& s) { return s.copy(timeValue) != edited; });
    EXPECT_NE(handedOver.copy(timeValue), edited) << "ExposureTime stays editable under Continuous";
    const QImage back = ShotWhen("lumora40_exposure_auto_back.png", [&](const QImage& s) {
        return s.copy(timeValue) == polled && PictureMean(s) > liveMean * 0.9;
    });
    EXPECT_EQ(camera->Register(exposureTime), 10000u);
    EXPECT_EQ(back.copy(timeValue), polled) << "the grid does not show the exposure the camera arrived at";
    EXPECT_GT(PictureMean(back), liveMean * 0.9) << "the picture did not brighten again";
}

// Gain typed into the grid brightens the live picture; GainAuto set to
// Continuous hands the gain to the camera, which brings it back to 0 dB, and
// the grid's Gain, greyed, follows it there instead of keeping the typed 6.
TEST_F(Lumora40OnScreen, GainTheCameraSetsItselfUnderGainAutoIsFollowedByTheGrid) {
    // The camera's Gain and GainAuto rows in the scrolled grid.
    const int gainRow = 488, autoRow = 508;
    const QRect gainValue(1111, gainRow - 6, 150, 13);
    const uint32_t gain = uint32_t(ombrix::sim::kExposureRegisters.gain),
                   gainAuto = uint32_t(ombrix::sim::kExposureRegisters.gainAuto);
    QImage unedited;
    ASSERT_NO_FATAL_FAILURE(LiveWithGridScrolled("lumora40_gain", &unedited));
    const double liveMean = PictureMean(unedited);
    ASSERT_LT(Darkest(unedited, gainValue), 80) << "Gain is not editable under GainAuto Off";

    // 6 dB: twice the light, in bold as the person's own value.
    TypeIntoGrid(gainRow, "6");
    const QImage bright = ShotWhen("lumora40_gain_6.png", [&](const QImage& s) { return PictureMean(s) > liveMean * 1.3; });
    ASSERT_EQ(camera->Register(gain), 600u) << "the edit did not reach the camera";
    EXPECT_GT(PictureMean(bright), liveMean * 1.3) << "the picture did not brighten";
    const QImage typed = bright.copy(gainValue);

    // Continuous: the camera takes its gain back to the scene's brightness, and the grid shows
    // the value the camera arrived at, greyed: the same text as before the edit, not the 6 typed.
    ChooseInGrid(autoRow, "c");
    const QImage followed = ShotWhen("lumora40_gain_auto_back.png", [&](const QImage& s) {
        return Darkest(s, gainValue) > 100 && SameText(s, unedited, gainValue);
    });
    EXPECT_EQ(camera->Register(gainAuto), 2u);
    EXPECT_EQ(camera->Register(gain), 0u);
    EXPECT_LT(PictureMean(followed), liveMean * 1.1) << "the picture did not return to its first brightness";
    EXPECT_GT(Darkest(followed, gainValue), 100) << "Gain stays editable under GainAuto Continuous";
    EXPECT_NE(followed.copy(gainValue), typed);
    EXPECT_TRUE(SameText(followed, unedited, gainValue)) << "the grid does not show the gain the camera arrived at";

    // Off: editable again, at the camera's value and not as an edit of the person's.
    ChooseInGrid(autoRow, "o");
    const QImage off =
        ShotWhen("lumora40_gain_auto_off.png", [&](const QImage& s) { return s.copy(gainValue) == unedited.copy(gainValue); });
    EXPECT_EQ(camera->Register(gainAuto), 0u);
    EXPECT_EQ(off.copy(gainValue), unedited.copy(gainValue)) << "Gain is not the camera's editable value after GainAuto Off";
}

}  // namespace

namespace {

// Whether two pattern regions of at least `width` pixels lie side by side.
int WideRegions(const QImage& image, int width) {
    int wide = 0;
    for (const Region& r : PatternRegions(image, 1, 150)) wide += r.right - r.left >= width && r.bottom - r.top >= 100;
    return wide;
}

TEST_F(Lumora40OnScreen, Usb2CameraBesideTheGigEOneAndItsCablePulledMidGrab) {
    // The program again, now beside a simulated USB 2.0 camera whose cable this test can pull.
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    const std::string control = "lumora40-e2e-" + std::to_string(getpid());
    program = Spawn({LUMORA40_PROGRAM},
                    {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "OMBRIX_USBK_BACKEND=sim",
                     "OMBRIX_USB2_BACKEND=sim", "OMBRIX_USB2_SIM_CONTROL=" + control, "HOME=" + home,
                     "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_STATE_HOME=" + home,
                     "ProgramData=" + home, "LSAN_OPTIONS=suppressions=" + home + "/lsan.supp"});
    ASSERT_NO_FATAL_FAILURE(WaitForMainWindow());

    // Root, GigE interface, camera, U3V interface, camera, USB interface, camera.
    OpenCamera(2);
    KeyTip("h", "g");
    OpenCamera(6);
    KeyTip("h", "g");
    KeyTip("h", "w");
    Xdo({"key", "Down", "Down", "Return"});  // "Vertical Tile"
    const auto bothLive = [](const QImage& s) { return WideRegions(s, 200) == 2; };
    EXPECT_EQ(WideRegions(ShotWhen("lumora40_usb2_beside_gige.png", bothLive), 200), 2) << "not both cameras live";
    // The connection watch ticks every second; a camera without device options
    // stays open. Nothing marks that a tick passed by, so this looks after a
    // few seconds; a loaded machine only makes the look less strict, never fail.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(WideRegions(Shot("lumora40_usb2_watched.png"), 200), 2) << "a window closed by the connection watch";

    ASSERT_TRUE(sim_usb2::PullCable(control, "SIM2-0001"));
    QImage unplugged = ShotWhen("lumora40_usb2_unplugged.png", [](const QImage& s) { return WideRegions(s, 200) == 1; });
    ASSERT_TRUE(Running()) << "Lumora40 ended when the USB 2.0 camera was unplugged: " << HowItEnded(program);
    EXPECT_EQ(WideRegions(unplugged, 200), 1) << "the unplugged camera's window still shows a picture";
    Exit();
}

// The pane menu on the command bar, and a user toolbar made in the
// customisation dialog (command 220) over the command bar's commands.
TEST_F(Lumora40OnScreen, PaneMenuAndAUserToolbar) {
    auto differsFrom = [](const QImage& before, QRect r) {
        return [before, r](const QImage& shot) { return shot.copy(r) != before.copy(r); };
    };
    const QRect menuPlace(1000, 60, 280, 200), insideDialog(600, 380, 150, 100), toolbarRow(0, 150, 40, 25);
    const QImage start = Shot("lumora40_toolbars_start.png");
    Xdo({"mousemove", "1200", "60", "click", "3"});  // an empty part of the command bar
    const QImage paneMenu = ShotWhen("lumora40_pane_menu.png", differsFrom(start, menuPlace));
    ASSERT_NE(start.copy(menuPlace), paneMenu.copy(menuPlace)) << "no pane menu";
    Xdo({"key", "Up", "Return"});  // its last entry: "Customize..."
    const QImage dialog = ShotWhen("lumora40_customize_dialog.png", differsFrom(start, insideDialog));
    ASSERT_NE(start.copy(insideDialog), dialog.copy(insideDialog)) << "no customisation dialog";
    // Without a window manager the keyboard goes to the window under the pointer.
    Xdo({"mousemove", "509", "184", "click", "1"});  // the "Toolbars" page
    const QImage page = ShotWhen("lumora40_customize_toolbars.png", differsFrom(dialog, insideDialog));
    Xdo({"key", "alt+n"});  // "New..."
    ShotWhen("lumora40_toolbar_name.png", differsFrom(page, {490, 330, 280, 60}));
    Xdo({"mousemove", "640", "400", "key", "Return"});  // the suggested name, "Custom 1"
    // The new toolbar stands below the caption bar, where the panes began.
    const QImage made = ShotWhen("lumora40_user_toolbar_made.png", differsFrom(start, toolbarRow));
    EXPECT_NE(start.copy(toolbarRow), made.copy(toolbarRow)) << "no user toolbar below the command bar";

    // "Display Save" onto it from the "Commands" page: the frame takes no drops while the modal dialog is open.
    Xdo({"mousemove", "426", "184", "click", "1"});
    const QImage commands = ShotWhen("lumora40_customize_commands.png", differsFrom(made, insideDialog));
    Xdo({"mousemove", "658", "267", "click", "1"});
    ShotWhen("lumora40_command_chosen.png", differsFrom(commands, {590, 255, 270, 25}));
    Xdo({"key", "alt+a"});
    const QRect buttonPlace(40, 150, 60, 25);
    const QImage added = ShotWhen("lumora40_command_added.png", differsFrom(made, buttonPlace));
    EXPECT_NE(made.copy(buttonPlace), added.copy(buttonPlace)) << "no button on the user toolbar";
    Xdo({"mousemove", "630", "450", "key", "Escape"});  // the dialog closes
    const QImage closed = ShotWhen("lumora40_customize_closed.png", [&](const QImage& shot) {
        return shot.copy(insideDialog) == start.copy(insideDialog.translated(0, -39));
    });
    Xdo({"mousemove", "1200", "60", "click", "3"});
    const QImage shown = ShotWhen("lumora40_user_toolbar.png", differsFrom(closed, menuPlace));
    EXPECT_NE(closed.copy(menuPlace), shown.copy(menuPlace)) << "no pane menu";
    Xdo({"key", "Escape"});
    ASSERT_TRUE(Running());
}

// The status bar at common laptop and office screen sizes, the window
// maximised, while a GigE Vision camera grabs: the frame count, the frame
// rate with its figures, the pixel under the pointer and the packet counts
// are each whole; none ends in an ellipsis.
class Lumora40StatusBarOnScreen : public Lumora40OnScreen, public ::testing::WithParamInterface<const char*> {
protected:
    Lumora40StatusBarOnScreen() { screen = GetParam(); }
};

TEST_P(Lumora40StatusBarOnScreen, EveryPaneReadsWholeWhileGrabbing) {
    const std::string size = std::string(GetParam()).substr(0, std::string(GetParam()).rfind('x'));
    // The bottom rows of the screen hold the status bar.
    const auto panes = [](const QImage& s) { return StatusPanes(s, QRect(0, s.height() - 22, s.width(), 22)); };
    // "FRAME COUNT: 1, UNDELIVERED: 0", "FPS 30.00", "X:1 Y:1 Level:1 Rotate: 0˚",
    // "TOTAL PACKET COUNT: 1, LOST PACKET COUNT: 0" have at least these many glyphs.
    const std::vector<PaneText> expected = {{24, ""}, {8, " xx.xx"}, {16, ""}, {34, ""}};
    EXPECT_EQ(panes(Shot("lumora40_status_" + size + "_idle.png")).size(), 4u);
    OpenCamera(2);
    KeyTip("h", "g");
    Xdo({"mousemove", "500", "300"});  // over the picture
    const QImage grabbing = ShotWhen("lumora40_status_" + size + ".png", [&](const QImage& s) {
        const auto read = panes(s);
        return UnreadablePanes(read, expected).empty() ||
               std::any_of(read.begin(), read.end(), [](const StatusPaneShot& p) { return p.cut; });
    });
    EXPECT_EQ(UnreadablePanes(panes(grabbing), expected), "") << "at " << size;
}

INSTANTIATE_TEST_SUITE_P(Screens, Lumora40StatusBarOnScreen, ::testing::Values("1280x1024x24", "1366x768x24"));

// The status bar with the longest texts its panes carry, given through
// OMBRIX_STATUS_PANE_TEXTS in place of the live texts of their forms, while
// a colour camera grabs (its readout is the longest), the window maximised:
// while the bar has room for every text each reads whole; on a bar too short
// for them all no pane keeps blank room beside a cut one.
struct LongestTextsScreen {
    const char* screen;
    bool roomForAll;
};

class Lumora40LongestStatusTexts : public Lumora40OnScreen, public ::testing::WithParamInterface<LongestTextsScreen> {
protected:
    Lumora40LongestStatusTexts() {
        screen = GetParam().screen;
        setenv("OMBRIX_STATUS_PANE_TEXTS",
               "FRAME COUNT: 9999999999, UNDELIVERED: 9999999999\n"
               "FPS 99999.99\n"
               "X:9999 Y:9999 R:255 G:255 B:255 Rotate: 0\u02DA\n"
               "TOTAL PACKET COUNT: 9999999999, LOST PACKET COUNT: 9999999999",
               1);
    }
    ~Lumora40LongestStatusTexts() override { unsetenv("OMBRIX_STATUS_PANE_TEXTS"); }
};

TEST_P(Lumora40LongestStatusTexts, EveryPaneWholeWhileTheBarHoldsThemElseNoBlankRoomBesideACutOne) {
    const std::string size = std::string(GetParam().screen).substr(0, std::string(GetParam().screen).rfind('x'));
    const auto panes = [](const QImage& s) { return StatusPanes(s, QRect(0, s.height() - 22, s.width(), 22)); };
    // Whole, they read "xxxxx xxxxx xxxxxxxxxxx xxxxxxxxxxxx xxxxxxxxxx", "xxx xxxxx.xx",
    // "xxxxxx xxxxxx xxxxx xxxxx xxxxx xxxxxxx xx" and "xxxx xxxxxx ... xxxxx xxxxxxxxxx".
    const std::vector<PaneText> expected = {{43, " xxxxxxxxxx"}, {11, " xxxxx.xx", "xxx "}, {36, " xxxxxxx xx"}, {49, " xxxxxxxxxx"}};
    camera->SetRegister(0xA018, ombrix::sim::kPixelRgb8);
    OpenCamera(2);
    KeyTip("h", "g");
    Xdo({"mousemove", "500", "300"});  // over the picture
    const QImage shot = ShotWhen("lumora40_longest_" + size + ".png",
                                 [&](const QImage& s) { return EveryPaneWritten(panes(s), expected); });
    EXPECT_EQ(LongestTextFaults(panes(shot), expected, GetParam().roomForAll), "") << "at " << size;
}

INSTANTIATE_TEST_SUITE_P(Screens, Lumora40LongestStatusTexts,
                         ::testing::Values(LongestTextsScreen{"1280x1024x24", true}, LongestTextsScreen{"1366x768x24", true},
                                           LongestTextsScreen{"1024x768x24", false}),
                         [](const auto& info) {
                             const std::string screen = info.param.screen;
                             return screen.substr(0, screen.rfind('x'));
                         });

}  // namespace
