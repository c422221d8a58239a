// What a person notices of the viewer's speed, beside Aravis's viewer in the
// same run: both open on one X server (Xvfb) beside one simulated GigE Vision
// camera (640 x 480 Mono8, 30 frames per second) in a private network
// namespace. Printed for each: the time from start to a mapped window, and
// the CPU the viewer (and the X server on its behalf) spends per frame while
// it shows the camera live at 1:1; then ombrix_grab's time to its first line
// and to its first camera beside Aravis's arv-camera-test on the same camera.
//
//   viewer_bench [--rounds N] [--seconds S]
//
// Aravis's programs come from aravis-tools; its viewer shows nothing without
// GStreamer's gstreamer1.0-plugins-base, gstreamer1.0-plugins-good and
// gstreamer1.0-gtk3, which only this benchmark needs (apt-get install them).
// The screenshots of both viewers live stay in the build folder.
#include "build_paths.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "xserver/screen_image.h"
#include "xserver/xserver.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace ombrix::xserver;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// User plus system CPU seconds of a process, all its threads; -1 when it is gone.
double ProcessCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 13) return -1;
    return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// The X server of a display, found by its command line.
pid_t ServerPid(const std::string& display) {
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(dir)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t s = 0; s < cmdline.size();) {
            const size_t e = cmdline.find('\0', s);
            args.push_back(cmdline.substr(s, e - s));
            if (e == std::string::npos) break;
            s = e + 1;
        }
        if (args.size() >= 2 && args[0].find("Xvfb") != std::string::npos &&
            std::find(args.begin(), args.end(), display) != args.end())
            found = pid;
    }
    closedir(dir);
    return found;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitFor(pid, 5s) == -1 && Running(pid)) kill(pid, SIGKILL);
    WaitFor(pid, 5s);
}

// One program with a window, and how to bring it to showing the camera live.
struct Viewer {
    std::string name;
    std::vector<std::string> argv;
    std::string title;  // of its mapped main window
    std::function<void(XServer&, WindowId)> showLive;
};

struct Figures {
    double windowSeconds = 0;  // median time to a mapped window
    double cpuPerFrame = 0;    // viewer, CPU seconds per frame shown
    double serverPerFrame = 0; // the X server's CPU for it
    double coreShare = 0;      // the viewer's share of one core while live
    double framesPerSecond = 0;
    bool measured = false;
};

class Bench {
public:
    bool Start(std::string* why) {
        xvfb = FindProgram("Xvfb");
        xdotool = FindProgram("xdotool");
        if (xvfb.empty() || xdotool.empty()) {
            *why = "needs Xvfb and xdotool (packages xvfb, xdotool)";
            return false;
        }
        network = ombrix::netns::PrivateNetwork::Create(why);
        if (!network) return false;
        ombrix::netns::Namespace* peer = network->AddPeer(why);
        ombrix::netns::LinkEnds ends;
        if (!peer || !network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", 1500}, why, &ends)) return false;
        ombrix::sim::CameraConfig config;  // 640 x 480 Mono8 at 30 frames per second
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        peer->Run([&] { camera = std::make_unique<ombrix::sim::GevCamera>(config); });
        if (!camera || !camera->Running()) {
            *why = "the simulated camera did not start";
            return false;
        }
        if (!server.Start(xvfb, "1280x800x24", 91)) {
            *why = "Xvfb did not start";
            return false;
        }
        serverPid = ServerPid(server.Display());
        char folder[] = "/tmp/viewer-bench-XXXXXX";
        if (!mkdtemp(folder)) {
            *why = "no temporary folder";
            return false;
        }
        home = folder;
        for (const std::string& entry : std::vector<std::string>{"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                         "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + home,
                                         "XDG_STATE_HOME=" + home, "ProgramData=" + home})
            putenv(strdup(entry.c_str()));
        unsetenv("OMBRIX_CAM_ROOT");
        return true;
    }

    ~Bench() {
        if (!home.empty()) RunProgram({"/bin/rm", "-rf", home});
    }

    // Time from the start to a mapped window, asked every 5 ms.
    std::optional<double> TimeToWindow(const Viewer& viewer) {
        const auto begin = Clock::now();
        const pid_t pid = Spawn(viewer.argv);
        const bool shown = ombrix::waits::WaitUntil([&] { return server.HasWindow(viewer.title) || !Running(pid); }, 60s, 5ms) &&
                           Running(pid);
        const double seconds = Seconds(Clock::now() - begin);
        Stop(pid);
        if (!shown) return std::nullopt;
        return seconds;
    }

    Figures Measure(const Viewer& viewer, int rounds, int seconds) {
        Figures figures;
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i)
            if (auto t = TimeToWindow(viewer)) times.push_back(*t);
        if (times.empty()) {
            // Aravis's viewer ends at once without GStreamer's appsrc, videoconvert, videoflip and gtksink.
            std::printf("  %s: no window (for arv-viewer: packages gstreamer1.0-plugins-base, "
                        "gstreamer1.0-plugins-good, gstreamer1.0-gtk3)\n",
                        viewer.name.c_str());
            return figures;
        }
        figures.windowSeconds = Median(times);

        const pid_t pid = Spawn(viewer.argv);
        WindowId window = 0;
        ombrix::waits::WaitUntil([&] { return (window = server.HasWindow(viewer.title) ? server.WaitForWindow(viewer.title, 1s) : 0) != 0; },
                         60s, 20ms);
        if (!window) {
            Stop(pid);
            return figures;
        }
        server.Settled(window, 10s);
        viewer.showLive(server, window);
        // A moment to settle into the stream, then the measured stretch.
        std::this_thread::sleep_for(3s);
        ScreenImage(server).save(QString::fromStdString(std::string(BENCH_SCREENSHOT_DIR) + "/viewer_bench_" + viewer.name + ".png"));
        const double cpu0 = ProcessCpu(pid), server0 = ProcessCpu(serverPid);
        const uint64_t frames0 = camera->FramesSent();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu1 = ProcessCpu(pid), server1 = ProcessCpu(serverPid);
        const uint64_t frames1 = camera->FramesSent();
        const double elapsed = Seconds(Clock::now() - t0);
        Stop(pid);
        const double frames = double(frames1 - frames0);
        if (cpu0 < 0 || cpu1 < 0 || frames <= 0) return figures;
        figures.cpuPerFrame = (cpu1 - cpu0) / frames;
        figures.serverPerFrame = (server1 - server0) / frames;
        figures.coreShare = (cpu1 - cpu0) / elapsed;
        figures.framesPerSecond = frames / elapsed;
        figures.measured = true;
        return figures;
    }

    void Xdo(std::vector<std::string> args, WindowId window) {
        args.insert(args.begin(), xdotool);
        RunProgram(args);
        server.Settled(window, 10s);
    }

    XServer server;
    std::string xvfb, xdotool, home;
    std::unique_ptr<ombrix::netns::PrivateNetwork> network;
    std::unique_ptr<ombrix::sim::GevCamera> camera;
    pid_t serverPid = 0;
};

// Runs a program until it prints a line holding `marker` (empty: any line);
// the seconds to that line, or nothing when it ended or hung first.
std::optional<double> TimeToLine(const std::vector<std::string>& argv, const std::string& marker) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const auto begin = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::optional<double> seconds;
    std::string pending;
    char chunk[4096];
    ssize_t n;
    const auto deadline = begin + 30s;  // a program that never prints the line
    pollfd wait{out[0], POLLIN, 0};
    while (!seconds && Clock::now() < deadline && poll(&wait, 1, 100) >= 0) {
        if (!(wait.revents & (POLLIN | POLLHUP))) continue;
        if ((n = read(out[0], chunk, sizeof chunk)) <= 0) break;
        pending.append(chunk, size_t(n));
        size_t newline;
        while (!seconds && (newline = pending.find('\n')) != std::string::npos) {
            if (marker.empty() || pending.compare(0, newline, marker) == 0 ||
                pending.substr(0, newline).find(marker) != std::string::npos)
                seconds = Seconds(Clock::now() - begin);
            pending.erase(0, newline + 1);
        }
    }
    kill(pid, SIGKILL);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return seconds;
}

void PrintRatio(const char* what, double ours, double peer, const char* unit, double scale) {
    if (peer > 0) std::printf("  %-34s %9.2f %s %9.2f %s   %5.2fx\n", what, ours * scale, unit, peer * scale, unit, ours / peer);
    else std::printf("  %-34s %9.2f %s %12s\n", what, ours * scale, unit, "-");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 5, seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    Bench bench;
    std::string why;
    if (!bench.Start(&why)) {
        std::printf("viewer_bench: %s\n", why.c_str());
        return 0;
    }

    // Lumora40: the tree's first camera (root, interface, camera), then Home > Grab; it shows 1:1.
    Viewer ours{"Lumora40", {LUMORA40_PROGRAM}, "Lumora40", [&](XServer&, WindowId window) {
                    bench.Xdo({"mousemove", "120", "500", "click", "1"}, window);
                    bench.Xdo({"key", "Home", "Down", "Down", "Return"}, window);
                    bench.Xdo({"mousemove", "640", "400"}, window);
                    bench.Xdo({"key", "alt+h"}, window);
                    bench.Xdo({"key", "g"}, window);
                }};
    // Aravis's viewer: its list's first camera, then its video mode button.
    const std::string peerProgram = FindProgram("arv-viewer-0.8");
    Viewer peer{"arv-viewer", {peerProgram}, "Aravis Viewer", [&](XServer&, WindowId window) {
                    std::this_thread::sleep_for(1500ms);  // its list fills after a discovery of its own
                    bench.Xdo({"mousemove", "140", "117", "click", "1"}, window);  // the simulated camera's row
                    std::this_thread::sleep_for(1s);
                    // Large enough to show the picture 1:1 rather than scaled down.
                    bench.Xdo({"windowsize", std::to_string(window), "700", "620"}, window);
                    bench.Xdo({"mousemove", "78", "496", "click", "1"}, window);  // video mode
                    bench.Xdo({"mousemove", "1200", "790"}, window);
                }};

    std::printf("viewer_bench: 640 x 480 Mono8 at 30 frames per second, %d rounds of start-up, %d s live\n", rounds, seconds);
    const Figures o = bench.Measure(ours, rounds, seconds);
    Figures p;
    if (peerProgram.empty()) std::printf("  Aravis's viewer is not installed (aravis-tools and gstreamer1.0-gtk3): ours alone\n");
    else p = bench.Measure(peer, rounds, seconds);
    std::printf("  %-34s %12s %12s   ratio (ours / peer)\n", "", "Lumora40", "arv-viewer");
    PrintRatio("time to a mapped window", o.windowSeconds, p.windowSeconds, "s ", 1);
    if (o.measured) {
        PrintRatio("viewer CPU per frame", o.cpuPerFrame, p.measured ? p.cpuPerFrame : 0, "ms", 1000);
        PrintRatio("X server CPU per frame", o.serverPerFrame, p.measured ? p.serverPerFrame : 0, "ms", 1000);
        PrintRatio("viewer share of a core", o.coreShare, p.measured ? p.coreShare : 0, "% ", 100);
        PrintRatio("frames per second", o.framesPerSecond, p.measured ? p.framesPerSecond : 0, "  ", 1);
    } else {
        std::printf("  Lumora40 did not show the camera live\n");
    }

    // ombrix_grab against Aravis's arv-camera-test on the same camera.
    std::vector<double> first, camera, peerCamera;
    const std::string peerTest = FindProgram("arv-camera-test-0.8");
    for (int i = 0; i < rounds; ++i) {
        if (auto t = TimeToLine({GRAB_PROGRAM, "--frames", "1"}, "")) first.push_back(*t);
        if (auto t = TimeToLine({GRAB_PROGRAM, "--frames", "1"}, "  camera ")) camera.push_back(*t);
        if (!peerTest.empty())
            if (auto t = TimeToLine({peerTest}, "vendor name")) peerCamera.push_back(*t);
    }
    std::printf("  %-34s %12s %12s\n", "", "ombrix_grab", "arv-camera-test");
    PrintRatio("time to the first line", Median(first), 0, "s ", 1);
    PrintRatio("time to the first camera", Median(camera), Median(peerCamera), "s ", 1);
    return 0;
}
