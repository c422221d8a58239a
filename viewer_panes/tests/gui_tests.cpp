// The panes in a real X server: the demo window over the real producer and
// simulated cameras, shown under Xvfb, photographed and checked by pixel. The
// screenshot stays in the build folder.
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (Executable(std::string(dir) + "/" + name)) return std::string(dir) + "/" + name;
    return {};
}

// Waits for a child; -1 when it was still running at the deadline (then killed).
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

class XServer {
public:
    bool Start(const std::string& xvfb) {
        for (int display = 71; display < 99; ++display) {
            struct stat st;
            if (stat(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), &st) == 0) continue;
            m_pid = fork();
            if (m_pid == 0) {
                const std::string name = ":" + std::to_string(display);
                execl(xvfb.c_str(), xvfb.c_str(), name.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                      nullptr);
                _exit(127);
            }
            for (int i = 0; i < 100; ++i) {
                if (stat(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), &st) == 0) {
                    m_display = ":" + std::to_string(display);
                    return true;
                }
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) break;  // taken: try the next one
                std::this_thread::sleep_for(50ms);
            }
            Stop();
        }
        return false;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    ~XServer() { Stop(); }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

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
    const pid_t demo = fork();
    if (demo == 0) {
        setenv("DISPLAY", server.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(PANES_DEMO, PANES_DEMO, "--sim", "--open", "first", "--select", "AcquisitionMode", "--screenshot",
              shot.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_EQ(WaitFor(demo, std::chrono::seconds(90)), 0);

    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull()) << shot;
    EXPECT_EQ(image.size(), QSize(1280, 800));
    EXPECT_GT(CountColour(image, qRgb(193, 211, 237)), 500) << "no command buttons";
    EXPECT_GT(CountColour(image, qRgb(0, 112, 199)), 50) << "no description labels";
    EXPECT_GT(CountColour(image, qRgb(255, 255, 255)), 50000) << "no panes";
}

}  // namespace
