// The real LumoraCL in a real X server (Xvfb, started here) against the
// simulated camera on a pseudo-terminal: connect, find the features in the
// grid, edit one so that it reaches the camera, change the baud rate, close
// the window, and keep a screenshot in the build folder.
#include "build_paths.h"

#include <QImage>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simcl/PtyCamera.h"
#include "simcl/SimCLCamera.h"
#include "simcl/sample_camera.h"
#include "xserver/xserver.h"

namespace {

using namespace std::chrono_literals;
using ombrix::xserver::FindProgram;
using ombrix::xserver::WaitUntil;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
            int displayFd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test, as ombrix::xserver::Spawn's programs do
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (displayFd < 0) {
            // Keep the test's output readable.
            freopen("/dev/null", "w", stdout);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Exit status, or -1 when still running at the deadline (then killed).
int WaitForExit(pid_t pid, std::chrono::seconds limit) { return ombrix::xserver::WaitFor(pid, limit); }

using ombrix::xserver::XServer;

Window FindByClass(Display* x, Window window, const char* wanted) {
    XClassHint hint{};
    if (XGetClassHint(x, window, &hint)) {
        const bool match = hint.res_class && std::string(hint.res_class) == wanted;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes attributes;
        if (match && XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable) return window;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(x, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = FindByClass(x, children[i], wanted);
        XFree(children);
    }
    return found;
}

std::string WindowName(Display* x, Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(x, window, &name) && name) text = name;
    XFree(name);
    return text;
}

// The screen, or the part of it in `area`.
QImage Screenshot(Display* x, QRect area = {}) {
    const Window root = DefaultRootWindow(x);
    if (area.isNull()) {
        XWindowAttributes attributes;
        XGetWindowAttributes(x, root, &attributes);
        area = QRect(0, 0, attributes.width, attributes.height);
    }
    XImage* shot = XGetImage(x, root, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap);
    QImage image(area.width(), area.height(), QImage::Format_RGB32);
    for (int py = 0; py < area.height(); ++py)
        for (int px = 0; px < area.width(); ++px) {
            const unsigned long p = XGetPixel(shot, px, py);
            image.setPixel(px, py, qRgb(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)));
        }
    XDestroyImage(shot);
    return image;
}

// The rows [top, bottom] where the colour fills at least minimum pixels in a row.
std::pair<int, int> RowsOf(const QImage& image, QRgb colour, int minimum) {
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++count;
        if (count >= minimum) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    return {top, bottom};
}

// The lines of dark text in the rectangle: bands of rows holding dark pixels.
int TextLines(const QImage& image, const QRect& area) {
    int lines = 0;
    bool inLine = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool dark = false;
        for (int x = area.left(); x <= area.right() && !dark; ++x) dark = qGray(image.pixel(x, y)) < 80;
        if (dark && !inLine) ++lines;
        inLine = dark;
    }
    return lines;
}

class Desktop {
public:
    Desktop(XServer& server, std::string xdotool, Window window)
        : m_server(server), m_xdotool(std::move(xdotool)), m_window(window) {}
    void Click(int x, int y) {
        Run({"mousemove", "--window", std::to_string(m_window), std::to_string(x), std::to_string(y)});
        Run({"click", "1"});
    }
    void Keys(const std::vector<std::string>& keys) {
        for (const auto& key : keys) Run({"key", key});
    }
    void Type(const std::string& text) { Run({"type", text}); }
    // Waits until the program has handled the input so far and painted what
    // it changed: two pings answered, the second a turn of its event loop later.
    void Settle() { EXPECT_TRUE(m_server.Settled(m_window)) << "the window stopped answering"; }
    // What the window manager's close button would send.
    void Close(Window window) { m_server.Close(window); }

private:
    // Input, then the program's answer to it.
    void Run(std::vector<std::string> args) {
        args.insert(args.begin(), m_xdotool);
        const pid_t pid = Spawn(args, {{"DISPLAY", m_server.Display()}});
        WaitForExit(pid, 120s);
        Settle();
    }
    XServer& m_server;
    std::string m_xdotool;
    Window m_window;
};

TEST(LumoraClOnScreen, FailingToStartEndsWithAnErrorStatus) {
    // No X server answers on this display.
    const pid_t program = Spawn({LUMORA_CL}, {{"DISPLAY", ":65000"}, {"QT_QPA_PLATFORM", "xcb"}});
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(program, &status, WNOHANG) == program; }, 60s));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The real program connected to the simulated camera, its grid's rows found.
class LumoraClConnected : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string xvfb = FindProgram("Xvfb");
        xdotool = FindProgram("xdotool");
        if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
        if (xdotool.empty()) GTEST_SKIP() << "needs xdotool (package xdotool)";
        ASSERT_TRUE(server.Start(xvfb, "1280x1024x24", 41)) << "Xvfb did not start";
        x = server.Connection();

        simcl::ConfigureSampleCamera(camera);
        pty = std::make_unique<simcl::PtyCamera>(camera);
        program = Spawn({LUMORA_CL}, {{"DISPLAY", server.Display()},
                                      {"QT_QPA_PLATFORM", "xcb"},
                                      {"OMBRIX_CLPROTOCOL_PORTS", pty->SlavePath()}});
        ASSERT_TRUE(WaitUntil([&] { return (window = FindByClass(x, DefaultRootWindow(x), "LumoraCL")) != 0; }, 60s))
            << "no LumoraCL window";
        EXPECT_EQ(WindowName(x, window), "Lumora-CL");
        Window child;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
        desktop = std::make_unique<Desktop>(server, xdotool, window);

        // "Connect" spans the dialog's width at y 86 to 116.
        desktop->Click(300, 100);
        ASSERT_TRUE(WaitUntil([&] { return WindowName(x, window) == "RZ-107_SN_X2318ABCDEFG"; }, 60s))
            << "not connected: " << WindowName(x, window);

        // The grid shows the camera's features: the command "TriggerSoftware"
        // (seventh row) is drawn as a button, from which the rows are found.
        const QRgb buttonFill = qRgb(193, 211, 237);
        std::pair<int, int> button{-1, -1};
        ASSERT_TRUE(WaitUntil([&] {
            button = RowsOf(Screenshot(x), buttonFill, 100);
            return button.first >= 0;
        }, 60s)) << "no command button in the grid";
        rowHeight = button.second - button.first + 3;
        buttonRowMiddle = (button.first + button.second) / 2 - top;
    }
    void TearDown() override {
        if (program > 0 && waitpid(program, nullptr, WNOHANG) == 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
    }
    int RowMiddle(int row) const { return buttonRowMiddle + (row - 6) * rowHeight; }
    QImage SaveScreenshot(const std::string& name) {
        QImage image = Screenshot(x);
        const std::string shot = std::string(CL_VIEWER_SCREENSHOT_DIR) + "/" + name;
        EXPECT_TRUE(image.save(QString::fromStdString(shot))) << shot;
        return image;
    }

    static constexpr int kValueColumn = 420;
    std::string xdotool;
    XServer server;
    Display* x = nullptr;
    simcl::SimCLCamera camera;
    std::unique_ptr<simcl::PtyCamera> pty;
    pid_t program = -1;
    Window window = 0;
    int left = 0, top = 0, rowHeight = 0, buttonRowMiddle = 0;
    std::unique_ptr<Desktop> desktop;
};

TEST_F(LumoraClConnected, EditAndCloseAgainstTheSimulatedCamera) {
    // Edit "Gain" (third row) from the keyboard.
    desktop->Click(kValueColumn, RowMiddle(0));
    desktop->Keys({"Down", "Down", "ctrl+a"});
    desktop->Type("77");
    desktop->Keys({"Return"});
    EXPECT_TRUE(WaitUntil([&] { return camera.Value("RGAIN") == "0000004D"; }, 60s))
        << "Gain did not reach the camera: " << camera.Value("RGAIN").value_or("none");

    // "BaudRate" (ninth row) to its highest rate.
    desktop->Click(kValueColumn, RowMiddle(8));
    desktop->Keys({"End"});
    EXPECT_TRUE(WaitUntil([&] { return camera.Value("BAUDRATE") == "0001C200"; }, 60s))
        << "BaudRate did not reach the camera: " << camera.Value("BAUDRATE").value_or("none");

    desktop->Click(200, RowMiddle(2));  // "Gain" selected: its description shows
    const QImage image = SaveScreenshot("cl_viewer_screenshot.png");
    const auto captions = RowsOf(image, qRgb(205, 218, 236), 300);
    EXPECT_GE(captions.first, 0) << "no pane captions";

    desktop->Close(window);
    EXPECT_EQ(WaitForExit(program, 60s), 0);
    EXPECT_EQ(camera.Value("BAUDRATE"), "00002580") << "closing sets the baud rate back to 9600";
}

TEST_F(LumoraClConnected, ALostCameraLeavesADisconnectedWindow) {
    camera.SetSilent(true);
    desktop->Click(kValueColumn, RowMiddle(0));
    // The Connect button's face, away from the pointer, changes with its text.
    const QRect buttonFace(left + 20, top + 88, 560, 26);
    const QImage connected = Screenshot(x, buttonFace);
    // The port list's text, left of its arrow.
    const QRect portText(left + 130, top + 30, 300, 18);
    const QImage portListed = Screenshot(x, portText);
    desktop->Keys({"Down", "Down", "ctrl+a"});
    desktop->Type("20");
    camera.ClearRequests();
    desktop->Keys({"Return"});

    // While the program waits for the silent camera, the window answers.
    ASSERT_TRUE(WaitUntil([&] { return !camera.Requests().empty(); }, 60s)) << "the edit never reached the camera";
    EXPECT_TRUE(server.Settled(window)) << "the window stopped handling events";
    EXPECT_EQ(Screenshot(x, buttonFace), connected) << "the exchange ended before the window answered";
    // The simulator ends, and its pseudo-terminal with it.
    const size_t requests = camera.Requests().size();
    pty.reset();

    EXPECT_TRUE(WaitUntil([&] { return Screenshot(x, buttonFace) != connected; }, 60s))
        << "the button still says Disconnect";
    EXPECT_TRUE(WaitUntil([&] { return Screenshot(x, portText) != portListed; }, 60s))
        << "the port list still offers the vanished pseudo-terminal";
    desktop->Settle();  // the last repaint, for the artifact
    const QImage image = SaveScreenshot("cl_viewer_lost_screenshot.png");
    EXPECT_GE(RowsOf(image, qRgb(193, 211, 237), 100).first, 0) << "the grid lost its rows";
    // One line in the output pane, below the last pane caption ("Output").
    const int outputCaption = RowsOf(image, qRgb(205, 218, 236), 300).second;
    ASSERT_GT(outputCaption, top);
    EXPECT_EQ(TextLines(image, QRect(left + 20, outputCaption + 2, 540, 130)), 1) << "not one error line";

    // Closing a lost camera's window asks nothing more of it.
    desktop->Close(window);
    EXPECT_EQ(WaitForExit(program, 60s), 0);
    EXPECT_EQ(camera.Requests().size(), requests);
}

}  // namespace
