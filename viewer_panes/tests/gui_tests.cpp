// The panes in a real X server: the demo window over the real producer and
// simulated cameras, shown under Xvfb, photographed and checked by pixel. The
// screenshot stays in the build folder.
#include "build_paths.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "xserver/xserver.h"

namespace {

using ombrix::xserver::FindProgram;
using ombrix::xserver::Spawn;
using ombrix::xserver::WaitFor;
using ombrix::xserver::XServer;

int CountColour(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++count;
    return count;
}

TEST(PanesOnScreen, DemoWindowShowsTreeGridAndDescription) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
    XServer server;
    ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
    const std::string shot = std::string(PANES_SCREENSHOT_DIR) + "/viewer_panes_screenshot.png";
    std::remove(shot.c_str());
    const pid_t demo = Spawn({PANES_DEMO, "--sim", "--open", "first", "--select", "AcquisitionMode", "--screenshot", shot},
                             {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_EQ(WaitFor(demo, std::chrono::seconds(90)), 0);

    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull()) << shot;
    EXPECT_EQ(image.size(), QSize(1280, 800));
    EXPECT_GT(CountColour(image, qRgb(193, 211, 237)), 500) << "no command buttons";
    EXPECT_GT(CountColour(image, qRgb(0, 112, 199)), 50) << "no description labels";
    EXPECT_GT(CountColour(image, qRgb(255, 255, 255)), 50000) << "no panes";
}

}  // namespace
