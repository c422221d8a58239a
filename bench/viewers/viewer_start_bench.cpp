// How long a viewer takes to show its window, and the processor time it
// spends until then and while it then sits idle, for Lumora40 and Lumora
// beside Aravis's viewer, in one run on one private X server with one
// simulated GigE Vision camera (640 x 480 Mono8, 30 fps) in a private network.
//   viewer_start_bench [rounds]
#include "build_paths.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "xserver/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// User and system processor seconds of a process so far.
double ProcessorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in brackets, which may itself hold blanks or
    // brackets, so the splitting starts after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    // Starting at close + 2 skips the bracket and the blank behind it, so fields[0] is the state,
    // field 3 of the line. Letting i reach text.size() pushes the last field, which no blank
    // follows.
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    if (fields.size() < 13) return 0;
    // User and system time are fields 14 and 15 of the line, so they sit at 14 - 3 = 11 and at 12.
    // Both count clock ticks: at 100 ticks a second, 30 and 12 make 0.42 s.
    return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Whether a mapped window of the process (by _NET_WM_PID) is among the root's children.
bool HasMappedWindowOf(Display* x, pid_t pid) {
    // True asks only for an atom that already exists. Until some client has interned the name no
    // window can carry the property, so the answer is no.
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", True);
    if (pidAtom == None) return false;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    // Only direct children of the root are searched; under a window manager that puts windows into
    // frames of its own, the viewer's window would lie one level deeper.
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // Xlib returns 32-bit items as an array of unsigned long, 8 bytes each on 64-bit Linux,
        // hence the cast. A window without the property also gives Success, but with no items.
        if (XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            data && items == 1)
            found = pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data) XFree(data);
    }
    XFree(children);
    return found;
}

// Outcome of one run. The defaults stay when the program did not start or showed no window, so the
// processor figures mean something only if seconds is not negative.
struct Start {
    double seconds = -1;       // to a mapped window; -1: none within the limit
    double startCpu = 0;       // processor seconds until then
    double idleCpuShare = 0;   // share of one core over the idle seconds after
};

// Runs the viewer once: starts it, polls the X server until a window carries its process id, lets
// it idle, then kills it. The window must belong to the spawned process itself, not to a child of
// it. The home folder is shared by all runs, so a later start finds what an earlier one left
// there.
Start Measure(ombrix::xserver::XServer& server, const std::vector<std::string>& argv, const std::string& home) {
    Start result;
    const auto begin = Clock::now();
    const pid_t pid = ombrix::xserver::Spawn(
        argv, {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home, "XDG_CONFIG_HOME=" + home,
               "XDG_RUNTIME_DIR=" + home, "XDG_STATE_HOME=" + home, "ProgramData=" + home, "GDK_BACKEND=x11"});
    if (pid <= 0) return result;
    Display* x = server.Connection();
    if (ombrix::xserver::WaitUntil([&] { return HasMappedWindowOf(x, pid); }, 30000ms)) {
        result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        // Read right after the window appears, since this is both the start-up cost and the base
        // from which the idle share is counted.
        result.startCpu = ProcessorSeconds(pid);
        const auto idleBegin = Clock::now();
        std::this_thread::sleep_for(3s);
        const double idle = std::chrono::duration<double>(Clock::now() - idleBegin).count();
        // Divides by the measured time because a sleep may last longer than asked: 0.06 processor
        // seconds over 3 s give 0.02, printed as 2.0 %.
        result.idleCpuShare = (ProcessorSeconds(pid) - result.startCpu) / idle;
    }
    kill(pid, SIGKILL);
    // Reaps the process before returning, so the next run does not share the machine with it.
    waitpid(pid, nullptr, 0);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string xvfb = ombrix::xserver::FindProgram("Xvfb");
    const std::string peer = ombrix::xserver::FindProgram("arv-viewer-0.8");
    if (xvfb.empty()) {
        std::fprintf(stderr, "viewer_start_bench: needs Xvfb (package xvfb)\n");
        // 77 means that something the benchmark needs is absent; a set-up that fails later returns
        // 1.
        return 77;
    }
    std::string why;
    auto network = ombrix::netns::PrivateNetwork::Create(&why);
    if (!network) {
        std::fprintf(stderr, "viewer_start_bench: no private network namespace: %s\n", why.c_str());
        return 77;
    }
    ombrix::netns::Namespace* cameraSide = network->AddPeer(&why);
    ombrix::netns::LinkEnds ends;
    if (!cameraSide || !network->Link(*cameraSide, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why, &ends)) {
        std::fprintf(stderr, "viewer_start_bench: %s\n", why.c_str());
        return 1;
    }
    ombrix::sim::CameraConfig config;
    config.ip = 0xA9FE0102;
    config.interfaceName = ends.peerName;
    std::unique_ptr<ombrix::sim::GevCamera> camera;
    // The camera is built inside the peer's Run so that it works at the far end of the link. It is
    // declared after the network and therefore destroyed before it.
    cameraSide->Run([&] { camera = std::make_unique<ombrix::sim::GevCamera>(config); });
    ombrix::xserver::XServer server;
    if (!camera || !camera->Running() || !server.Start(xvfb, "1280x800x24", 91)) {
        std::fprintf(stderr, "viewer_start_bench: the camera or Xvfb did not start\n");
        return 1;
    }
    char folder[] = "/tmp/viewer-start-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string home = folder;

    struct Viewer {
        const char* name;
        std::vector<std::string> argv;
    };
    std::vector<Viewer> viewers = {{"Lumora40", {LUMORA40_PROGRAM}}, {"Lumora", {LUMORA_PROGRAM}}};
    if (!peer.empty()) viewers.push_back({"arv-viewer-0.8", {peer}});
    else std::printf("(Aravis's viewer arv-viewer-0.8 is not installed: package aravis-tools)\n");
    std::printf("%-16s %10s %12s %14s   (median of %d)\n", "viewer", "window s", "start cpu s", "idle cpu %core", rounds);
    double peerSeconds = 0;
    std::vector<std::pair<std::string, Start>> medians;
    for (const Viewer& viewer : viewers) {
        std::vector<Start> runs;
        for (int i = 0; i < rounds; ++i) runs.push_back(Measure(server, viewer.argv, home));
        // Ordering whole runs by window time keeps the printed processor figures those of the run
        // with the middle time, not medians of their own. With 4 rounds, index 2 takes the slower
        // of the two middle runs.
        std::sort(runs.begin(), runs.end(), [](const Start& a, const Start& b) { return a.seconds < b.seconds; });
        const Start median = runs[runs.size() / 2];
        std::printf("%-16s %10.2f %12.2f %14.1f\n", viewer.name, median.seconds, median.startCpu, 100 * median.idleCpuShare);
        if (viewer.argv.front() == peer) peerSeconds = median.seconds;
        medians.push_back({viewer.name, median});
    }
    // peerSeconds stays 0 when the peer is not installed and is -1 when its middle run showed no
    // window; neither gives a ratio.
    if (peerSeconds > 0)
        for (const auto& [name, start] : medians)
            if (name != "arv-viewer-0.8")
                std::printf("%s: window %.2fx the peer's time\n", name.c_str(), start.seconds / peerSeconds);
    ombrix::xserver::RunProgram({"/bin/rm", "-rf", home});
    return 0;
}
