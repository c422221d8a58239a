#include "xserver/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace ombrix::xserver {

using namespace std::chrono_literals;

namespace {
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The process that holds an X display number: the pid its lock file names, or -1.
pid_t LockHolder(const std::string& number) {
    std::ifstream lock("/tmp/.X" + number + "-lock");
    long pid = -1;
    return lock >> pid ? pid_t(pid) : -1;
}

// The statuses WaitFor and HowItEnded collected, for a later question about the same program.
std::map<pid_t, int>& Ended() {
    static std::map<pid_t, int> ended;
    return ended;
}

// Reaps the program if it ended; its status, or nothing while it runs.
bool Reap(pid_t pid, int* status) {
    if (const auto it = Ended().find(pid); it != Ended().end()) {
        *status = it->second;
        return true;
    }
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == 0) return false;
    if (got < 0) *status = -1;  // not a child of this process (any more)
    Ended()[pid] = *status;
    return true;
}

// Windows come and go while the helpers look at them: an error about one
// that went is no reason to end the test (Xlib's own handler exits).
int IgnoreError(Display*, XErrorEvent*) { return 0; }

std::string Title(Display* x, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(x, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return title;
}

WindowId FindTopLevel(Display* x, const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    WindowId found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable &&
            Title(x, children[i]) == title)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// A window manager's message to a window (WM_PROTOCOLS), as the ICCCM has it.
void SendProtocol(Display* x, Window window, Atom protocol, long serial = 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(protocol);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = long(window);
    event.xclient.data.l[3] = serial;
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
}

// One _NET_WM_PING to the window, and its answer, which its program sends to
// the root window once it has handled the events before it.
bool Ping(Display* x, Window window, long serial, std::chrono::seconds limit) {
    const Window root = DefaultRootWindow(x);
    const Atom ping = XInternAtom(x, "_NET_WM_PING", False);
    SendProtocol(x, window, ping, serial);  // the serial tells this answer from an earlier one
    bool answered = false;
    WaitUntil(
        [&] {
            while (!answered && XPending(x)) {
                XEvent reply;
                XNextEvent(x, &reply);
                answered = reply.type == ClientMessage && reply.xclient.window == root &&
                           Atom(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[3] == serial;
            }
            return answered;
        },
        limit);
    return answered;
}
}  // namespace

std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The program ends with the test however the test ends: one left
        // running would hold the test's output open, and the test runner
        // would wait for it to its time-out.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Ended().erase(pid);  // a number an earlier program had
    return pid;
}

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = Spawn(argv, env);
    if (pid < 0) return -1;
    // The tools run here (xdotool, import, rm) end in a moment; the limit
    // only keeps one that hangs from holding the test to its time-out.
    return WaitFor(pid, 120s);
}

int WaitFor(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    if (!WaitUntil([&] { return Reap(pid, &status); }, limit)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        Ended()[pid] = status;
        return -1;
    }
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Running(pid_t pid) {
    int status = 0;
    return !Reap(pid, &status);
}

std::string HowItEnded(pid_t pid) {
    int status = 0;
    if (!Reap(pid, &status)) return "still running";
    if (status == -1) return "unknown end";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

bool XServer::Start(const std::string& xvfb, const std::string& screen, int first) {
    // An X server takes its display's lock file before it makes its sockets,
    // so the lock names the one server those sockets belong to. (Xvfb's own
    // search for a free number, -displayfd, makes the sockets first: probing
    // a number that is taken, it replaced the socket file of another test's
    // server, which programs in a private network namespace need.)
    for (int display = first; display < first + 28; ++display) {
        const std::string number = std::to_string(display);
        if (const pid_t holder = LockHolder(number); holder > 0 && kill(holder, 0) == 0) continue;
        m_pid = Spawn({xvfb, ":" + number, "-screen", "0", screen, "-nolisten", "tcp"});
        bool ended = false;
        // The limit only ends a start that hangs.
        WaitUntil(
            [&] {
                if (!Running(m_pid)) {  // the number was taken meanwhile: try the next
                    m_pid = -1;
                    return ended = true;
                }
                if (LockHolder(number) != m_pid || !Exists("/tmp/.X11-unix/X" + number)) return false;
                XSetErrorHandler(IgnoreError);
                m_x = XOpenDisplay((":" + number).c_str());
                return m_x != nullptr;
            },
            60s);
        if (m_x) {
            m_display = ":" + number;
            // Where programs answer a ping.
            XSelectInput(m_x, DefaultRootWindow(m_x), StructureNotifyMask);
            return true;
        }
        if (!ended) {  // hung: no other number will do better
            Stop();
            return false;
        }
    }
    return false;
}

void XServer::Stop() {
    if (m_x) XCloseDisplay(m_x);
    m_x = nullptr;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        WaitFor(m_pid, 30s);  // killed outright when it does not end
    }
    m_pid = -1;
    m_display.clear();
}

std::vector<uint32_t> XServer::Pixels(int* width, int* height) {
    std::vector<uint32_t> pixels;
    if (!m_x) return pixels;
    XWindowAttributes root;
    if (!XGetWindowAttributes(m_x, DefaultRootWindow(m_x), &root)) return pixels;
    XImage* image = XGetImage(m_x, DefaultRootWindow(m_x), 0, 0, unsigned(root.width), unsigned(root.height), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.resize(size_t(root.width) * size_t(root.height));
    for (int y = 0; y < root.height; ++y)
        for (int x = 0; x < root.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Xvfb's 24-bit screens keep red, green and blue as 0xRRGGBB.
            pixels[size_t(y) * size_t(root.width) + size_t(x)] =
                0xff000000u | uint32_t(p & (image->red_mask | image->green_mask | image->blue_mask));
        }
    XDestroyImage(image);
    *width = root.width;
    *height = root.height;
    return pixels;
}

WindowId XServer::WaitForWindow(const std::string& title, std::chrono::seconds limit) {
    WindowId window = 0;
    if (m_x) WaitUntil([&] { return (window = FindTopLevel(m_x, title)) != 0; }, limit);
    return window;
}

std::vector<uint32_t> XServer::WindowIcon(WindowId window, int size) {
    std::vector<uint32_t> pixels;
    if (!m_x) return pixels;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(m_x, "_NET_WM_ICON", False);
    // Icons of every size, one after the other: width, height, then the pixels.
    if (XGetWindowProperty(m_x, window, icon, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib gives 32-bit items as longs
        for (unsigned long at = 0; at + 2 <= count;) {
            const unsigned long width = items[at], height = items[at + 1], area = width * height;
            if (area > count - at - 2) break;
            if (width == unsigned(size) && height == unsigned(size)) {
                pixels.assign(items + at + 2, items + at + 2 + area);
                break;
            }
            at += 2 + area;
        }
    }
    if (data) XFree(data);
    return pixels;
}

void XServer::Close(WindowId window) {
    if (m_x && window) SendProtocol(m_x, window, XInternAtom(m_x, "WM_DELETE_WINDOW", False));
}

bool XServer::HasWindow(const std::string& title) { return m_x && FindTopLevel(m_x, title) != 0; }

bool XServer::Settled(WindowId window, std::chrono::seconds limit) {
    // The first answer comes once the events before it are handled; the
    // second once what they changed is painted, a turn of the event loop later.
    static long serial = 0;
    return m_x && window && Ping(m_x, window, ++serial, limit) && Ping(m_x, window, ++serial, limit);
}

}  // namespace ombrix::xserver
