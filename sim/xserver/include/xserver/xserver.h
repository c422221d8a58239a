// A private X server for end-to-end tests of programs with windows: Xvfb on
// a free display number, started and stopped by the test, and the helpers to
// run programs beside it and to wait on what they show.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "waits/wait_until.h"

struct _XDisplay;

namespace ombrix::xserver {

// The full path of an installed program, or empty.
std::string FindProgram(const char* name);

// Starts a program (no shell) with extra environment entries ("NAME=value").
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Runs a program to its end (killed after two minutes); its exit code, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Waits for a started program; its exit code, or -1 when it was still running
// at the deadline (it is then killed) or died by a signal.
int WaitFor(pid_t pid, std::chrono::seconds limit);
// Whether a started program still runs; one that ended is reaped, and how it
// ended kept for HowItEnded.
bool Running(pid_t pid);
// How a started program ended, for a failure message: "exit code N",
// "signal N", or "still running".
std::string HowItEnded(pid_t pid);

// The tests' shared wait, asking every 20 ms: each question about the screen
// costs the X server work that the program under test needs too.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return waits::WaitUntil(done, limit, std::chrono::milliseconds(20));
}

// An X window's id (Window in Xlib).
using WindowId = unsigned long;

class XServer {
public:
    XServer() = default;
    ~XServer() { Stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Xvfb with one screen of that size on the first free display from `first`,
    // and a connection of the test's own to it.
    bool Start(const std::string& xvfb, const std::string& screen = "1280x800x24", int first = 71);
    void Stop();
    // ":N" once started.
    const std::string& Display() const { return m_display; }
    // The test's own connection (an Xlib Display*), for what the helpers here do not do.
    _XDisplay* Connection() const { return m_x; }

    // The screen's pixels as 0xffRRGGBB, row by row, read over the test's own
    // connection (no program to start, none to hang); empty on failure.
    std::vector<uint32_t> Pixels(int* width, int* height);

    // The first mapped top-level window with that title, once one is there; 0
    // when none came within the limit.
    WindowId WaitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(60));
    // Whether a mapped top-level window with that title is there now.
    bool HasWindow(const std::string& title);
    // Waits until the program that owns `window` has handled everything the
    // server sent it before the call (input included) and painted what that
    // changed: two _NET_WM_PING round trips, as a window manager asks whether
    // a window still answers. False when it did not answer within the limit.
    bool Settled(WindowId window, std::chrono::seconds limit = std::chrono::seconds(60));

    // The icon of that size the window gives the window manager (_NET_WM_ICON),
    // as 0xAARRGGBB pixels row by row; empty when it gives none of that size.
    std::vector<uint32_t> WindowIcon(WindowId window, int size);

    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void Close(WindowId window);

private:
    pid_t m_pid = -1;
    std::string m_display;
    _XDisplay* m_x = nullptr;
};

}  // namespace ombrix::xserver
