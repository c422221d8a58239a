// Lumora40 end to end: the real program in a real X server (Xvfb, started
// here), beside a simulated GigE Vision camera in a private network namespace
// and a simulated USB3 Vision camera, driven with xdotool like a person
// would, photographed, and the photographs checked for the cameras' test
// patterns. The photographs stay in the build folder.
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "xserver/xserver.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
        import = FindProgram("import");
        if (xvfb.empty() || xdotool.empty() || import.empty())
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import (packages xvfb, xdotool, imagemagick)";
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
        ASSERT_TRUE(server.Start(xvfb, "1280x800x24", 81)) << "Xvfb did not start";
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
        ASSERT_GT(program, 0);
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(Running()) << "Lumora40 ended at start";
        Xdo({"mousemove", "640", "400"});
    }
    void TearDown() override {
        if (program > 0 && Running()) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        if (!home.empty()) RunProgram({"/bin/rm", "-rf", home}, {});
    }

    bool Running() { return waitpid(program, nullptr, WNOHANG) == 0; }
    void Xdo(std::vector<std::string> args) {
        args.insert(args.begin(), xdotool);
        RunProgram(args, {"DISPLAY=" + server.Display()});
    }
    // A key tip: the category's key with Alt, then the element's key.
    void KeyTip(const std::string& category, const std::string& element) {
        Xdo({"key", "alt+" + category});
        std::this_thread::sleep_for(300ms);
        Xdo({"key", element});
        std::this_thread::sleep_for(1500ms);
    }
    QImage Shot(const std::string& name) {
        const std::string path = std::string(VIEWER_SCREENSHOT_DIR) + "/" + name;
        RunProgram({import, "-window", "root", path}, {"DISPLAY=" + server.Display()});
        return QImage(QString::fromStdString(path));
    }
    // Opens the camera item at `down` steps below the tree's root.
    void OpenCamera(int down) {
        Xdo({"mousemove", "120", "500", "click", "1"});  // the device tree's empty part
        std::vector<std::string> keys = {"key", "Home"};
        for (int i = 0; i < down; ++i) keys.push_back("Down");
        keys.push_back("Return");
        Xdo(keys);
        std::this_thread::sleep_for(2s);
        Xdo({"mousemove", "640", "400"});
    }

    std::string xvfb, xdotool, import, home;
    std::unique_ptr<ombrix::netns::PrivateNetwork> network;
    std::unique_ptr<ombrix::sim::GevCamera> camera;
    XServer server;
    pid_t program = -1;
};

TEST_F(Lumora40OnScreen, LiveZoomedTurnedTwoCamerasAndALostOne) {
    // The tree lists the GigE Vision camera first: root, interface, camera.
    OpenCamera(2);
    KeyTip("h", "g");  // Grab
    std::this_thread::sleep_for(2s);
    QImage live = Shot("lumora40_live.png");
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
    QImage zoomed = Shot("lumora40_zoom200.png");
    regions = PatternRegions(zoomed, 2, 300);
    ASSERT_EQ(regions.size(), 1u);
    picture = regions[0];
    EXPECT_GT(Holds(zoomed, picture, 2, 0, 1), 0.97);
    EXPECT_GT(Holds(zoomed, picture, 0, 2, 640), 0.97);

    // A quarter turn to the right: image rows now run down the screen.
    Xdo({"mousemove", "690", "67", "click", "1"});  // "Right Rotate"
    std::this_thread::sleep_for(1500ms);
    Xdo({"mousemove", "640", "400"});
    QImage turned = Shot("lumora40_rotate90.png");
    regions = PatternRegions(turned, 2, 300);
    EXPECT_TRUE(regions.empty()) << "rows still run across after the turn";
    int columns = 0, total = 0;
    for (int x = 300; x < 900; x += 13)
        for (int y = 170; y + 2 < 620; y += 9) {
            const int a = Grey(turned, x, y), b = Grey(turned, x, y + 2);
            if (a < 0 || b < 0) continue;
            ++total;
            if (((b - a) & 0xFF) == 1) ++columns;
        }
    EXPECT_GT(total, 1000);
    EXPECT_GT(double(columns) / std::max(total, 1), 0.9) << "image rows do not run down the screen";

    // The USB3 Vision camera beside it: root, GigE interface, camera, U3V interface, camera.
    OpenCamera(4);
    KeyTip("h", "g");
    KeyTip("h", "w");  // the "Windows" menu
    Xdo({"key", "Down", "Down", "Return"});  // "Vertical Tile"
    std::this_thread::sleep_for(2s);
    QImage two = Shot("lumora40_two_cameras.png");
    const auto small = PatternRegions(two, 1, 48);
    const auto turnedColumns = [&] {
        int hits = 0;
        for (int x = 260; x < 600; x += 5)
            for (int y = 170; y + 2 < 620; y += 5) {
                const int a = Grey(two, x, y), b = Grey(two, x, y + 2);
                if (a >= 0 && b >= 0 && ((b - a) & 0xFF) == 1) ++hits;
            }
        return hits;
    }();
    bool u3v = false;
    for (const Region& r : small)
        if (r.right - r.left >= 60 && r.right - r.left <= 70) u3v = Holds(two, r, 0, 1, 64) > 0.9;
    EXPECT_TRUE(u3v) << "no 64-pixel-wide pattern of the USB3 Vision camera";
    EXPECT_GT(turnedColumns, 500) << "the GigE Vision camera's window lost its picture";

    // The GigE Vision camera goes away: its window closes, the program stays.
    Xdo({"mousemove", "400", "400", "click", "1"});  // its window becomes active
    KeyTip("h", "g");
    std::this_thread::sleep_for(1s);
    camera.reset();
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(Running()) << "Lumora40 ended when the camera went away";
    QImage lost = Shot("lumora40_camera_lost.png");
    int remaining = 0;
    for (int x = 260; x < 940; x += 5)
        for (int y = 170; y + 2 < 620; y += 5) {
            const int a = Grey(lost, x, y), b = Grey(lost, x, y + 2);
            if (a >= 0 && b >= 0 && ((b - a) & 0xFF) == 1) ++remaining;
        }
    EXPECT_LT(remaining, 100) << "the lost camera's window is still open";

    // The other camera streams on: its frame count (left of the status bar) keeps changing.
    std::this_thread::sleep_for(2s);
    QImage later = Shot("lumora40_camera_lost_later.png");
    EXPECT_NE(later.copy(0, 780, 380, 20), lost.copy(0, 780, 380, 20)) << "the USB3 Vision camera stopped too";
    // File > Exit: the program ends by itself, its threads joined.
    KeyTip("f", "x");
    EXPECT_EQ(WaitFor(program, 20s), 0);
    program = -1;
}

}  // namespace
