// Each viewer, the real program in a private X server: its main window and
// its About box give the window manager the icon the viewer's desktop entry
// installs, and the About box shows it. Screenshots of the About boxes go to
// the build folder.
#include "build_paths.h"

#include "xserver/screen_image.h"
#include "xserver/xserver.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace ombrix::xserver;

// One row of the table that the test runs over; program and icon are paths, and name also goes
// into the test's name and the screenshot's file name.
struct Viewer {
    const char* name;
    const char* program;
    const char* icon;   // the file the desktop entry installs
    const char* title;  // of its main window
    // xdotool's steps, the main window focused, that open the About box
    std::vector<std::vector<std::string>> openAbout;
    // The title waited for once openAbout has run; for Lumora40 it is a single space.
    const char* aboutTitle;
};

// GoogleTest finds this overload by argument lookup, so it has to stay in Viewer's namespace;
// without it, failure messages would show the struct as raw bytes.
void PrintTo(const Viewer& viewer, std::ostream* out) { *out << viewer.name; }

const Viewer kViewers[] = {
    {"Lumora40", LUMORA40_PROGRAM, LUMORA40_ICON, "Lumora40", {{"key", "alt+a"}}, " "},
    {"Lumora", LUMORA_PROGRAM, LUMORA_ICON, "Lumora", {{"key", "alt+h"}, {"key", "a"}}, "About Lumora"},
    {"LumoraCL", LUMORA_CL_PROGRAM, LUMORA_CL_ICON, "Lumora-CL",
     {{"mousemove", "--window", "%w", "200", "200"}, {"click", "3"}, {"key", "a"}}, "About LumoraCL"},
};

// The icon file drawn at that size, as the window manager is given it.
QImage DrawnIcon(const char* file, int size) {
    QSvgRenderer drawing{QString(file)};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.render(&painter);
    painter.end();
    // QImage's comparison takes the format into account as well as the pixels, so the
    // premultiplied drawing is turned into plain ARGB32 first.
    return image.convertToFormat(QImage::Format_ARGB32);
}

class ViewerIconsOnScreen : public ::testing::TestWithParam<Viewer> {
protected:
    void SetUp() override {
        const std::string xvfb = FindProgram("Xvfb");
        xdotool = FindProgram("xdotool");
        if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "needs Xvfb and xdotool (packages xvfb, xdotool)";
        ASSERT_TRUE(server.Start(xvfb, "1280x800x24", 71)) << "Xvfb did not start";
        char folder[] = "/tmp/viewer-icons-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        home = folder;
    }
    // Runs after a skip or a failed assertion too, so each step allows for a SetUp that stopped
    // early.
    void TearDown() override {
        // The test for a positive id matters: kill with -1 would signal every process the user may
        // signal.
        if (program > 0 && Running(program)) {
            kill(program, SIGKILL);
            WaitFor(program, 60s);
        }
        server.Stop();
        if (!home.empty()) RunProgram({"/bin/rm", "-rf", home});
    }
    // Takes the steps by value, so filling in "%w" leaves the shared table as it is. Only an
    // argument that is exactly "%w" is replaced, by the window's id in decimal.
    void Xdo(std::vector<std::string> args, WindowId window) {
        for (std::string& arg : args)
            if (arg == "%w") arg = std::to_string(window);
        args.insert(args.begin(), xdotool);
        RunProgram(args, {"DISPLAY=" + server.Display()});
        EXPECT_TRUE(server.Settled(window)) << "the program stopped answering";
    }
    // A failed ASSERT here leaves this helper only; the calling test goes on.
    void ExpectProgramIcon(WindowId window, const char* file, const std::string& which) {
        for (const int size : {32, 48}) {
            const QImage given = WindowIconImage(server, window, size);
            ASSERT_FALSE(given.isNull()) << which << " gives no icon of " << size << " pixels";
            EXPECT_EQ(given, DrawnIcon(file, size)) << which << ": not the program's icon at " << size << " pixels";
        }
    }

    XServer server;
    std::string xdotool, home;
    pid_t program = -1;
};

TEST_P(ViewerIconsOnScreen, TheMainWindowAndTheAboutBoxCarryTheProgramsIcon) {
    const Viewer& viewer = GetParam();
    program = Spawn({viewer.program}, {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "OMBRIX_USBK_BACKEND=sim",
                                       "HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + home,
                                       "XDG_STATE_HOME=" + home, "ProgramData=" + home});
    ASSERT_GT(program, 0);
    const WindowId main = server.WaitForWindow(viewer.title);
    ASSERT_NE(main, 0u) << "no window \"" << viewer.title << "\"; the program: " << HowItEnded(program);
    ASSERT_TRUE(server.Settled(main));
    ExpectProgramIcon(main, viewer.icon, "the main window");

    // The key steps name no window and go to the one holding the focus, so --sync waits until the
    // main window has it.
    Xdo({"windowfocus", "--sync", "%w"}, main);
    // Xdo waits for the main window to settle after each step, so in Lumora's case "a" follows
    // only once alt+h has been dealt with.
    for (const auto& step : viewer.openAbout) Xdo(step, main);
    const WindowId about = server.WaitForWindow(viewer.aboutTitle);
    ASSERT_NE(about, 0u) << "no About box; the program: " << HowItEnded(program);
    ASSERT_TRUE(server.Settled(about));
    ExpectProgramIcon(about, viewer.icon, "the About box");
    const std::string shot = std::string(VIEWER_ICONS_SCREENSHOT_DIR) + "/" + viewer.name + "_about_on_screen.png";
    EXPECT_TRUE(ScreenImage(server).save(QString::fromStdString(shot))) << shot;
}

// Test names may hold only letters, digits and underscores, hence name and not title: "Lumora-CL"
// would be refused.
INSTANTIATE_TEST_SUITE_P(Viewers, ViewerIconsOnScreen, ::testing::ValuesIn(kViewers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
