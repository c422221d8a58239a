// GigE Vision receive benchmark: the simulated camera streams as fast as it
// can inside a private network namespace (camera in a child process, so that
// this process's CPU time is the receiver's alone); each receiver takes the
// same stream in turn, in the same run, and the results are printed with
// their ratio to Aravis's receiver.
//
//   gev_receive_bench [seconds per receiver] [width] [height] [packet size] [which] [link]
//
// which: "end-to-end" or "low-level" runs one table; a receiver's name (or
// part of one) runs only the receivers that match, for a profiler to watch
// one path at a time. link: "no-gro" receives on a link that joins no
// datagrams (a network card without GRO); by default the link joins them as
// a card with GRO and interrupt moderation does.
#include "corvid/CorvidLib.h"
#include "gevproto/gev_wire.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "receivers.h"

#include <arpa/inet.h>
#include <x86intrin.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// The camera lives in a child process inside the peer namespace until the pipe closes.
pid_t StartCameraProcess(const netns::Namespace& peer, const sim::CameraConfig& config, int* keepAlive) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        if (setns(peer.Fd(), CLONE_NEWNET) != 0) _exit(1);
        {
            sim::GevCamera camera(config);
            char c;
            while (read(fds[0], &c, 1) > 0) {}
        }
        _exit(0);
    }
    close(fds[0]);
    *keepAlive = fds[1];
    return pid;
}

// Cycles per second of the time-stamp counter, measured against the steady clock.
double CyclesPerSecond() {
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t c0 = __rdtsc();
    usleep(50000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return double(__rdtsc() - c0) / seconds;
}

void Print(const bench::ReceiverResult& r, double cyclesPerSecond) {
    std::printf("  %-20s %7.1f frames/s %8.1f MB/s  lost %5llu  CPU %8.1f us/frame %7.2f Mcycles/frame",
                r.name.c_str(), r.FramesPerSecond(), r.MegabytesPerSecond(),
                static_cast<unsigned long long>(r.lostFrames), r.CpuMicrosPerFrame(),
                r.CpuMicrosPerFrame() * cyclesPerSecond / 1e12);
    if (!r.ok) std::printf("  [%s]", r.error.c_str());
    std::printf("\n");
}

// The end-to-end table: one column per receiver, the rows a user asks about.
void PrintTable(const std::vector<bench::ReceiverResult>& results) {
    if (results.empty()) return;
    std::printf("  %-28s", "");
    for (const auto& r : results) std::printf(" %22s", r.name.c_str());
    std::printf("\n  %-28s", "frames per second");
    for (const auto& r : results) std::printf(" %22.1f", r.FramesPerSecond());
    std::printf("\n  %-28s", "frames lost");
    for (const auto& r : results) {
        const double total = double(r.frames + r.lostFrames);
        std::printf(" %21.1f%%", total > 0 ? 100.0 * double(r.lostFrames) / total : 0.0);
    }
    std::printf("\n  %-28s", "receiver CPU per wire GB (s)");
    for (const auto& r : results) std::printf(" %22.2f", r.CpuSecondsPerWireGigabyte());
    // The same cost at a 10 GbE camera's byte rate: whole cores of the
    // receiving process, its copies into the consumer's buffers included.
    std::printf("\n  %-28s", "cores at 1.25 GB/s");
    for (const auto& r : results) std::printf(" %22.2f", 1.25 * r.CpuSecondsPerWireGigabyte());
    std::printf("\n");
    for (const auto& r : results)
        if (!r.ok) std::printf("  %s: %s\n", r.name.c_str(), r.error.c_str());
    // Each of the tree's receivers against each of Aravis's, all of the same run.
    for (const auto& aravis : results) {
        if (aravis.name.rfind("Aravis", 0) != 0 || !aravis.ok || aravis.FramesPerSecond() <= 0 ||
            aravis.CpuSecondsPerWireGigabyte() <= 0)
            continue;
        for (const auto& r : results)
            if (r.name.rfind("Aravis", 0) != 0 && r.ok)
                std::printf("  %s: frames/s x%.2f, CPU per wire byte x%.2f of %s\n", r.name.c_str(),
                            r.FramesPerSecond() / aravis.FramesPerSecond(),
                            r.CpuSecondsPerWireGigabyte() / aravis.CpuSecondsPerWireGigabyte(), aravis.name.c_str());
    }
}

void PrintRatio(const bench::ReceiverResult& a, const bench::ReceiverResult& b) {
    if (!a.ok || !b.ok || a.CpuMicrosPerFrame() <= 0 || b.FramesPerSecond() <= 0) return;
    std::printf("  %-20s is %.2fx cheaper per frame than %s (frames/s x%.2f)\n", a.name.c_str(),
                b.CpuMicrosPerFrame() / a.CpuMicrosPerFrame(), b.name.c_str(), a.FramesPerSecond() / b.FramesPerSecond());
}

}  // namespace

int main(int argc, char** argv) {
    bench::StreamSetup setup;
    setup.seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    setup.width = argc > 2 ? uint32_t(std::atoi(argv[2])) : 2048;
    setup.height = argc > 3 ? uint32_t(std::atoi(argv[3])) : 2048;
    const uint32_t packetSize = argc > 4 ? uint32_t(std::atoi(argv[4])) : 1500;
    const std::string which = argc > 5 ? argv[5] : "";
    const bool gro = !(argc > 6 && std::string(argv[6]) == "no-gro");
    const bool endToEnd = which != "low-level", lowLevel = which != "end-to-end";
    const bool byName = endToEnd && lowLevel && !which.empty();
    auto chosen = [&](const bench::Receiver& r) { return !byName || std::string(r.name).find(which) != std::string::npos; };

    std::string why;
    auto network = netns::PrivateNetwork::Create(&why);
    netns::Namespace* peer = network ? network->AddPeer(&why) : nullptr;
    const int mtu = packetSize > 1500 ? 9000 : 1500;
    netns::LinkEnds ends;
    if (!peer || !network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", mtu, gro}, &why, &ends)) {
        std::fprintf(stderr, "gev_receive_bench: needs a private network namespace: %s\n", why.c_str());
        return 0;
    }
    setup.hostAddress = inet_addr("169.254.1.1");
    setup.cameraAddress = inet_addr("169.254.1.2");
    setup.adapterName = ends.localName;
    const double cyclesPerSecond = CyclesPerSecond();
    std::printf("GigE Vision receive: %ux%u Mono8, packet size %u, %.1f s per receiver, link %s GRO\n", setup.width,
                setup.height, packetSize, setup.seconds, gro ? "with" : "without");
    auto cameraConfig = [&](double rate) {
        sim::CameraConfig config;
        config.ip = 0xA9FE0102;
        config.width = setup.width;
        config.height = setup.height;
        config.packetSize = packetSize;
        config.frameRate = rate;
        config.heartbeatTimeoutMs = 5000;
        return config;
    };
    if (endToEnd) {
        std::printf("end to end through GenTL, camera as fast as it can send:\n");
        int keepAlive = -1;
        const pid_t camera = StartCameraProcess(*peer, cameraConfig(0), &keepAlive);
        if (camera < 0) return 1;
        usleep(200000);
        std::vector<bench::ReceiverResult> results;
        for (const auto& receiver : bench::EndToEndReceivers())
            if (chosen(receiver)) results.push_back(receiver.run(setup));
        PrintTable(results);
        close(keepAlive);
        int status = 0;
        waitpid(camera, &status, 0);
    }
    if (!lowLevel) return 0;
    std::printf("the library's receivers beside Aravis's socket receiver:\n");
    // A moderate rate both should sustain, then as fast as the camera can send.
    for (double rate : {30.0, 0.0}) {
        int keepAlive = -1;
        const pid_t camera = StartCameraProcess(*peer, cameraConfig(rate), &keepAlive);
        if (camera < 0) return 1;
        usleep(200000);
        if (rate > 0) std::printf("camera at %.0f frames/s:\n", rate);
        else std::printf("camera as fast as it can send:\n");
        std::vector<bench::ReceiverResult> results;
        for (const auto& receiver : bench::Receivers())
            if (chosen(receiver)) results.push_back(receiver.run(setup));
        for (const auto& r : results) Print(r, cyclesPerSecond);
        if (results.size() == bench::Receivers().size()) {
            const bench::ReceiverResult& socket = results.front();
            const bench::ReceiverResult& aravis = results.back();
            for (size_t i = 1; i + 1 < results.size(); ++i) PrintRatio(results[i], socket);
            for (size_t i = 0; i + 1 < results.size(); ++i) PrintRatio(results[i], aravis);
        }
        close(keepAlive);
        int status = 0;
        waitpid(camera, &status, 0);
    }
    return 0;
}
