#include "xserver/xserver.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace ombrix::xserver {

using namespace std::chrono_literals;

namespace {
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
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
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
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
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XServer::Start(const std::string& xvfb, const std::string& screen, int first) {
    for (int display = first; display < first + 28; ++display) {
        const std::string number = std::to_string(display);
        if (Exists("/tmp/.X" + number + "-lock")) continue;
        m_pid = Spawn({xvfb, ":" + number, "-screen", "0", screen, "-nolisten", "tcp"});
        for (int i = 0; i < 100; ++i) {
            if (Exists("/tmp/.X11-unix/X" + number)) {
                m_display = ":" + number;
                return true;
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {  // the number was taken meanwhile: try the next
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        Stop();
    }
    return false;
}

void XServer::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        WaitFor(m_pid, 30s);  // killed outright when it does not end
    }
    m_pid = -1;
    m_display.clear();
}

}  // namespace ombrix::xserver
