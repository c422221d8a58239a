// A private X server for end-to-end tests of programs with windows: Xvfb on
// a free display number, started and stopped by the test, and the helpers to
// run programs beside it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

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

class XServer {
public:
    XServer() = default;
    ~XServer() { Stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Xvfb with one screen of that size on the first free display from `first`.
    bool Start(const std::string& xvfb, const std::string& screen = "1280x800x24", int first = 71);
    void Stop();
    // ":N" once started.
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace ombrix::xserver
