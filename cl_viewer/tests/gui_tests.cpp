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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simcl/PtyCamera.h"
#include "simcl/SimCLCamera.h"
#include "simcl/sample_camera.h"

namespace {

using namespace std::chrono_literals;

std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
            int displayFd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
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
int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An X server of our own on a display it picks itself.
class XServer {
public:
    // Another server starting at the same moment may take the display Xvfb
    // picked; it then gives up and is started again.
    bool Start(const std::string& xvfb) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (TryStart(xvfb)) return true;
            Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + 150 * attempt));
        }
        return false;
    }
    ~XServer() { Stop(); }
    const std::string& Name() const { return m_display; }
    Display* X() const { return m_x; }

private:
    bool TryStart(const std::string& xvfb) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                  "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        const ssize_t got = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (got <= 0) return false;
        m_display = ":" + std::string(number, size_t(got));
        while (!m_display.empty() && m_display.back() == '\n') m_display.pop_back();
        m_x = XOpenDisplay(m_display.c_str());
        // A server that gave up leaves the display to another one: not ours to use.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return m_x != nullptr && waitpid(m_pid, nullptr, WNOHANG) == 0;
    }
    void Stop() {
        if (m_x) XCloseDisplay(m_x);
        m_x = nullptr;
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    std::string m_display;
    Display* m_x = nullptr;
};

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

// Asks the window whether it is still handling events, as a window manager
// does (_NET_WM_PING); true when its answer reaches the root window in time.
bool AnswersPing(Display* x, Window window, std::chrono::milliseconds limit) {
    const Window root = DefaultRootWindow(x);
    XSelectInput(x, root, StructureNotifyMask);  // where Qt sends its answer
    const Atom ping = XInternAtom(x, "_NET_WM_PING", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = long(window);
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
    bool answered = false;
    WaitUntil([&] {
        while (!answered && XPending(x)) {
            XEvent reply;
            XNextEvent(x, &reply);
            answered = reply.type == ClientMessage && reply.xclient.window == root && Atom(reply.xclient.data.l[0]) == ping;
        }
        return answered;
    }, limit);
    XSelectInput(x, root, NoEventMask);
    return answered;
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
    Desktop(XServer& server, std::string xdotool) : m_server(server), m_xdotool(std::move(xdotool)) {}
    void Click(Window window, int x, int y) {
        Run({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(200ms);
        Run({"click", "1"});
        std::this_thread::sleep_for(300ms);
    }
    void Keys(const std::vector<std::string>& keys) {
        for (const auto& key : keys) {
            Run({"key", key});
            std::this_thread::sleep_for(200ms);
        }
    }
    void Type(const std::string& text) { Run({"type", text}); }
    // What the window manager's close button would send.
    void Close(Window window) {
        Display* x = m_server.X();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
        XFlush(x);
    }

private:
    void Run(std::vector<std::string> args) {
        args.insert(args.begin(), m_xdotool);
        const pid_t pid = Spawn(args, {{"DISPLAY", m_server.Name()}});
        WaitForExit(pid, 10s);
    }
    XServer& m_server;
    std::string m_xdotool;
};

TEST(LumoraClOnScreen, FailingToStartEndsWithAnErrorStatus) {
    // No X server answers on this display.
    const pid_t program = Spawn({LUMORA_CL}, {{"DISPLAY", ":65000"}, {"QT_QPA_PLATFORM", "xcb"}});
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(program, &status, WNOHANG) == program; }, 30s));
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
        ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start: '" << server.Name() << "'";
        x = server.X();

        simcl::ConfigureSampleCamera(camera);
        pty = std::make_unique<simcl::PtyCamera>(camera);
        program = Spawn({LUMORA_CL}, {{"DISPLAY", server.Name()},
                                      {"QT_QPA_PLATFORM", "xcb"},
                                      {"OMBRIX_CLPROTOCOL_PORTS", pty->SlavePath()}});
        ASSERT_TRUE(WaitUntil([&] { return (window = FindByClass(x, DefaultRootWindow(x), "LumoraCL")) != 0; }, 30s))
            << "no LumoraCL window";
        EXPECT_EQ(WindowName(x, window), "Lumora-CL");
        Window child;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
        desktop = std::make_unique<Desktop>(server, xdotool);

        // "Connect" spans the dialog's width at y 86 to 116.
        desktop->Click(window, 300, 100);
        ASSERT_TRUE(WaitUntil([&] { return WindowName(x, window) == "RZ-107_SN_X2318ABCDEFG"; }, 20s))
            << "not connected: " << WindowName(x, window);

        // The grid shows the camera's features: the command "TriggerSoftware"
        // (seventh row) is drawn as a button, from which the rows are found.
        const QRgb buttonFill = qRgb(193, 211, 237);
        std::pair<int, int> button{-1, -1};
        ASSERT_TRUE(WaitUntil([&] {
            button = RowsOf(Screenshot(x), buttonFill, 100);
            return button.first >= 0;
        }, 10s)) << "no command button in the grid";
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
    desktop->Click(window, kValueColumn, RowMiddle(0));
    desktop->Keys({"Down", "Down", "ctrl+a"});
    desktop->Type("77");
    desktop->Keys({"Return"});
    EXPECT_TRUE(WaitUntil([&] { return camera.Value("RGAIN") == "0000004D"; }, 10s))
        << "Gain did not reach the camera: " << camera.Value("RGAIN").value_or("none");

    // "BaudRate" (ninth row) to its highest rate.
    desktop->Click(window, kValueColumn, RowMiddle(8));
    desktop->Keys({"End"});
    EXPECT_TRUE(WaitUntil([&] { return camera.Value("BAUDRATE") == "0001C200"; }, 10s))
        << "BaudRate did not reach the camera: " << camera.Value("BAUDRATE").value_or("none");

    desktop->Click(window, 200, RowMiddle(2));  // "Gain" selected: its description shows
    std::this_thread::sleep_for(500ms);
    const QImage image = SaveScreenshot("cl_viewer_screenshot.png");
    const auto captions = RowsOf(image, qRgb(205, 218, 236), 300);
    EXPECT_GE(captions.first, 0) << "no pane captions";

    desktop->Close(window);
    EXPECT_EQ(WaitForExit(program, 20s), 0);
    EXPECT_EQ(camera.Value("BAUDRATE"), "00002580") << "closing sets the baud rate back to 9600";
}

TEST_F(LumoraClConnected, ALostCameraLeavesADisconnectedWindow) {
    camera.SetSilent(true);
    desktop->Click(window, kValueColumn, RowMiddle(0));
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
    ASSERT_TRUE(WaitUntil([&] { return !camera.Requests().empty(); }, 20s)) << "the edit never reached the camera";
    EXPECT_TRUE(AnswersPing(x, window, 20s)) << "the window stopped handling events";
    EXPECT_EQ(Screenshot(x, buttonFace), connected) << "the exchange ended before the window answered";
    // The simulator ends, and its pseudo-terminal with it.
    const size_t requests = camera.Requests().size();
    pty.reset();

    EXPECT_TRUE(WaitUntil([&] { return Screenshot(x, buttonFace) != connected; }, 20s))
        << "the button still says Disconnect";
    EXPECT_TRUE(WaitUntil([&] { return Screenshot(x, portText) != portListed; }, 20s))
        << "the port list still offers the vanished pseudo-terminal";
    std::this_thread::sleep_for(300ms);  // settles the last repaint for the artifact
    const QImage image = SaveScreenshot("cl_viewer_lost_screenshot.png");
    EXPECT_GE(RowsOf(image, qRgb(193, 211, 237), 100).first, 0) << "the grid lost its rows";
    // One line in the output pane, below the last pane caption ("Output").
    const int outputCaption = RowsOf(image, qRgb(205, 218, 236), 300).second;
    ASSERT_GT(outputCaption, top);
    EXPECT_EQ(TextLines(image, QRect(left + 20, outputCaption + 2, 540, 130)), 1) << "not one error line";

    // Closing a lost camera's window asks nothing more of it.
    desktop->Close(window);
    EXPECT_EQ(WaitForExit(program, 20s), 0);
    EXPECT_EQ(camera.Requests().size(), requests);
}

}  // namespace
