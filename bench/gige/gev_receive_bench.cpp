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
// a card with GRO and interrupt moderation does. "no-steer" leaves the
// link's receive processing where the kernel runs it (on the camera's CPU),
// to compare the accounting with; both words may be given, joined by a comma.
// The end-to-end table runs again over links that reorder, delay or lose
// packets, with the resend requests and the camera's extra traffic of each
// receiver.
//
// The receiver runs on the first CPU the process may use, the camera on the
// second and the link's receive processing (as a kernel thread) on the third,
// or with two CPUs on the receiver's (choose them with taskset). Host CPU is
// the receiving process's time and that thread's, as the scheduler counts
// them; the CPUs' busy time from /proc/stat is printed beside it as a check.
#include "corvid/CorvidLib.h"
#include "gevproto/gev_wire.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "receivers.h"

#include <arpa/inet.h>
#include <x86intrin.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// The camera's counts, in memory the camera's process shares with this one.
struct SharedTraffic {
    std::atomic<uint64_t> frames{0}, bytes{0}, resentBytes{0}, resendRequests{0};
    bench::CameraTraffic Take() const {
        return {frames.load(), bytes.load(), resentBytes.load(), resendRequests.load()};
    }
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Counts what the camera puts on the link, then lets the impairment (when
// there is one) play the link that loses, reorders or delays it.
sim::StreamHook CountingHook(SharedTraffic* traffic, const sim::LinkImpairment* impairment) {
    sim::StreamHook impair = impairment ? sim::MakeImpairment(*impairment) : sim::StreamHook{};
    return [traffic, impair](const sim::StreamPacketInfo& packet, std::vector<uint8_t>& datagram) {
        if (packet.resent) {
            traffic->resentBytes += datagram.size();
        } else {
            traffic->bytes += datagram.size();
            if (packet.format == 1) ++traffic->frames;
        }
        return impair ? impair(packet, datagram) : sim::SendAction{};
    };
}

// The camera lives in a child process inside the peer namespace until the pipe closes.
pid_t StartCameraProcess(const netns::Namespace& peer, const sim::CameraConfig& config, int cpu, int* keepAlive,
                         SharedTraffic* traffic, const sim::LinkImpairment* impairment) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        if (setns(peer.Fd(), CLONE_NEWNET) != 0) _exit(1);
        if (cpu >= 0) bench::PinTo(cpu);
        {
            sim::GevCamera camera(config);
            camera.SetStreamHook(CountingHook(traffic, impairment));
            for (;;) {
                pollfd p{fds[0], POLLIN, 0};
                traffic->resendRequests = camera.ResendRequests();
                if (poll(&p, 1, 10) != 0) {
                    char c;
                    if (read(fds[0], &c, 1) <= 0) break;
                }
            }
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
    std::printf("  %-20s %7.1f frames/s %8.1f MB/s  lost %5llu  CPU %8.1f us/frame %7.2f Mcycles/frame"
                "  host %8.1f us/frame",
                r.name.c_str(), r.FramesPerSecond(), r.MegabytesPerSecond(),
                static_cast<unsigned long long>(r.lostFrames), r.CpuMicrosPerFrame(),
                r.CpuMicrosPerFrame() * cyclesPerSecond / 1e12, r.PerFrame(r.cpu.Host()));
    if (!r.ok) std::printf("  [%s]", r.error.c_str());
    std::printf("\n");
}

// The end-to-end table: one column per receiver, the rows a user asks about.
void PrintTable(const std::vector<bench::ReceiverResult>& results) {
    if (results.empty()) return;
    auto row = [&](const char* label, auto value, const char* format = " %22.2f") {
        std::printf("  %-34s", label);
        for (const auto& r : results) std::printf(format, value(r));
        std::printf("\n");
    };
    auto perGigabyte = [](auto seconds) {
        return [seconds](const bench::ReceiverResult& r) { return r.PerWireGigabyte(seconds(r.cpu)); };
    };
    std::printf("  %-34s", "");
    for (const auto& r : results) std::printf(" %22s", r.name.c_str());
    std::printf("\n");
    row("frames per second", [](const bench::ReceiverResult& r) { return r.FramesPerSecond(); }, " %22.1f");
    row("frames lost", [](const bench::ReceiverResult& r) {
        const double total = double(r.frames + r.lostFrames);
        return total > 0 ? 100.0 * double(r.lostFrames) / total : 0.0;
    }, " %21.1f%%");
    row("resend requests per frame", [](const bench::ReceiverResult& r) { return r.ResendRequestsPerFrame(); });
    row("camera's extra traffic", [](const bench::ReceiverResult& r) { return r.ExtraTrafficPercent(); },
        " %21.1f%%");
    // The receiving process alone, as earlier runs measured it.
    row("receiver CPU per wire GB (s)", perGigabyte([](const bench::CpuTimes& t) { return t.process; }));
    row("cores at 1.25 GB/s", perGigabyte([](const bench::CpuTimes& t) { return 1.25 * t.process; }));
    // The process and the link's receive processing on its CPU: what the host spends.
    row("host CPU per wire GB (s)", perGigabyte([](const bench::CpuTimes& t) { return t.Host(); }));
    row("host cores at 1.25 GB/s", perGigabyte([](const bench::CpuTimes& t) { return 1.25 * t.Host(); }));
    // How the host's figure is made up; the camera's own CPU, which falls by
    // what the link's thread takes over; and the CPUs' busy time as
    // /proc/stat counts it: ticks, which include others' work and miss much
    // of the link thread's short runs between ticks, so only a rough check.
    row("  link receive processing", perGigabyte([](const bench::CpuTimes& t) { return t.pollingThread; }));
    row("  receiving CPU busy (ticks)", perGigabyte([](const bench::CpuTimes& t) { return t.receiveCpu.busy; }));
    row("  link CPU busy (ticks)", perGigabyte([](const bench::CpuTimes& t) { return t.linkCpu.busy; }));
    row("    system", perGigabyte([](const bench::CpuTimes& t) { return t.linkCpu.system; }));
    row("    irq and softirq", perGigabyte([](const bench::CpuTimes& t) { return t.linkCpu.interrupts; }));
    row("  camera process", perGigabyte([](const bench::CpuTimes& t) { return t.cameraProcess; }));
    row("  camera CPU busy (ticks)", perGigabyte([](const bench::CpuTimes& t) { return t.cameraCpu.busy; }));
    for (const auto& r : results)
        if (!r.ok) std::printf("  %s: %s\n", r.name.c_str(), r.error.c_str());
    // Each of the tree's receivers against each of Aravis's, all of the same run.
    for (const auto& aravis : results) {
        if (aravis.name.rfind("Aravis", 0) != 0 || !aravis.ok || aravis.FramesPerSecond() <= 0 ||
            aravis.CpuSecondsPerWireGigabyte() <= 0 || aravis.HostCpuSecondsPerWireGigabyte() <= 0)
            continue;
        for (const auto& r : results)
            if (r.name.rfind("Aravis", 0) != 0 && r.ok)
                std::printf("  %s: frames/s x%.2f, host CPU per wire byte x%.2f (receiving process alone x%.2f) of %s\n",
                            r.name.c_str(), r.FramesPerSecond() / aravis.FramesPerSecond(),
                            r.HostCpuSecondsPerWireGigabyte() / aravis.HostCpuSecondsPerWireGigabyte(),
                            r.CpuSecondsPerWireGigabyte() / aravis.CpuSecondsPerWireGigabyte(), aravis.name.c_str());
    }
}

// Where the run takes place, and how busy the receiving CPU is without a
// stream: the share of its busy time that others' work takes.
void PrintPlacement(const bench::CpuPlacement& placement, bool steered) {
    if (placement.receiveCpu < 0) {
        std::printf("receiver and camera on any CPU (give the process two CPUs to place them); host CPU is the "
                    "receiving process's alone\n");
        return;
    }
    const bench::CpuTimes before = bench::SampleCpu(placement);
    usleep(500000);
    const bench::CpuTimes idle = bench::SampleCpu(placement) - before;
    std::printf("receiver on CPU %d, camera on CPU %d; link receive processing %s CPU %d; with no stream these "
                "CPUs are %.0f%%, %.0f%% and %.0f%% busy with others' work\n",
                placement.receiveCpu, placement.cameraCpu,
                placement.pollingThread ? "polled by a thread on"
                : steered               ? "steered (RPS only) to"
                                        : "where the kernel runs it, not on",
                steered ? placement.linkCpu : placement.receiveCpu,
                200 * idle.receiveCpu.busy, 200 * idle.cameraCpu.busy, 200 * idle.linkCpu.busy);
}

void PrintRatio(const bench::ReceiverResult& a, const bench::ReceiverResult& b) {
    if (!a.ok || !b.ok || a.CpuMicrosPerFrame() <= 0 || a.cpu.Host() <= 0 || b.FramesPerSecond() <= 0) return;
    std::printf("  %-20s is %.2fx cheaper per frame than %s on the host, %.2fx in its own process (frames/s x%.2f)\n",
                a.name.c_str(), b.PerFrame(b.cpu.Host()) / a.PerFrame(a.cpu.Host()), b.name.c_str(),
                b.CpuMicrosPerFrame() / a.CpuMicrosPerFrame(), a.FramesPerSecond() / b.FramesPerSecond());
}

}  // namespace

int main(int argc, char** argv) {
    bench::StreamSetup setup;
    setup.seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    setup.width = argc > 2 ? uint32_t(std::atoi(argv[2])) : 2048;
    setup.height = argc > 3 ? uint32_t(std::atoi(argv[3])) : 2048;
    const uint32_t packetSize = argc > 4 ? uint32_t(std::atoi(argv[4])) : 1500;
    const std::string which = argc > 5 ? argv[5] : "";
    const std::string link = argc > 6 ? argv[6] : "";
    const bool gro = link.find("no-gro") == std::string::npos;
    const bool steer = link.find("no-steer") == std::string::npos;
    const bool endToEnd = which != "low-level", lowLevel = which != "end-to-end";
    const bool byName = endToEnd && lowLevel && !which.empty();
    auto chosen = [&](const bench::Receiver& r) { return !byName || std::string(r.name).find(which) != std::string::npos; };

    // Before any thread starts, so that all of them stay on the receiver's CPU.
    cpu_set_t allowed;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    if (cpus.size() >= 2 && bench::PinTo(cpus[0])) {
        setup.placement.receiveCpu = cpus[0];
        setup.placement.cameraCpu = cpus[1];
        setup.placement.linkCpu = cpus.size() >= 3 ? cpus[2] : cpus[0];
    }
    // Ahead of other programs on the same CPUs (builds, say), as a camera
    // host runs its receiver, so that none of the receivers loses frames to
    // them; every receiver, the camera and the link's thread alike.
    constexpr int kNice = -10;
    setpriority(PRIO_PROCESS, 0, kNice);

    std::string why;
    auto network = netns::PrivateNetwork::Create(&why);
    netns::Namespace* peer = network ? network->AddPeer(&why) : nullptr;
    const int mtu = packetSize > 1500 ? 9000 : 1500;
    netns::LinkEnds ends;
    const int steerTo = steer ? setup.placement.linkCpu : -1;
    if (!peer || !network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", mtu, gro, steerTo}, &why, &ends)) {
        std::fprintf(stderr, "gev_receive_bench: needs a private network namespace: %s\n", why.c_str());
        return 0;
    }
    setup.hostAddress = inet_addr("169.254.1.1");
    setup.cameraAddress = inet_addr("169.254.1.2");
    setup.adapterName = ends.localName;
    setup.placement.pollingThread = ends.receiveThread;
    if (ends.receiveThread) setpriority(PRIO_PROCESS, id_t(ends.receiveThread), kNice);
    const double cyclesPerSecond = CyclesPerSecond();
    std::printf("GigE Vision receive: %ux%u Mono8, packet size %u, %.1f s per receiver, link %s GRO\n", setup.width,
                setup.height, packetSize, setup.seconds, gro ? "with" : "without");
    PrintPlacement(setup.placement, steerTo >= 0);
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
    auto* traffic = static_cast<SharedTraffic*>(
        mmap(nullptr, sizeof(SharedTraffic), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (traffic == MAP_FAILED) return 1;
    // Each receiver in turn on one camera process, sending at the given rate.
    auto runAll = [&](double rate, const std::vector<bench::Receiver>& receivers,
                      const sim::LinkImpairment* impairment = nullptr) {
        std::vector<bench::ReceiverResult> results;
        int keepAlive = -1;
        new (traffic) SharedTraffic;
        setup.traffic = [traffic] { return traffic->Take(); };
        const pid_t camera = StartCameraProcess(*peer, cameraConfig(rate), setup.placement.cameraCpu, &keepAlive,
                                                traffic, impairment);
        if (camera < 0) {
            std::fprintf(stderr, "gev_receive_bench: the simulated camera's process did not start\n");
            return results;
        }
        setup.placement.camera = camera;
        usleep(200000);
        for (const auto& receiver : receivers)
            if (chosen(receiver)) results.push_back(receiver.run(setup));
        close(keepAlive);
        int status = 0;
        waitpid(camera, &status, 0);
        setup.placement.camera = 0;
        return results;
    };
    // A rate every receiver sustains on one CPU (a GigE link's worth at the
    // default size), where CPU per byte compares like with like; then as
    // fast as the camera can send.
    constexpr double kSustainedRate = 30;
    if (endToEnd) {
        for (double rate : {kSustainedRate, 0.0}) {
            if (rate > 0) std::printf("end to end through GenTL, camera at %.0f frames/s:\n", rate);
            else std::printf("end to end through GenTL, camera as fast as it can send:\n");
            PrintTable(runAll(rate, bench::EndToEndReceivers()));
        }
        // A link that reorders, delays or loses packets, the same for every
        // receiver: what each asks the camera to send again.
        struct Impaired {
            const char* name;
            sim::LinkImpairment link;
        };
        std::vector<Impaired> impaired(3);
        impaired[0].name = "5% of packets reordered";
        impaired[0].link.reorderRate = 0.05;
        impaired[1].name = "packets 5 +- 5 ms late";
        impaired[1].link.delayMs = impaired[1].link.jitterMs = 5;
        impaired[2].name = "10% of packets lost";
        impaired[2].link.lossRate = 0.10;
        for (const Impaired& i : impaired) {
            std::printf("end to end through GenTL, camera at %.0f frames/s, %s:\n", kSustainedRate, i.name);
            PrintTable(runAll(kSustainedRate, bench::EndToEndReceivers(), &i.link));
        }
    }
    if (!lowLevel) return 0;
    std::printf("the library's receivers beside Aravis's socket receiver:\n");
    for (double rate : {kSustainedRate, 0.0}) {
        if (rate > 0) std::printf("camera at %.0f frames/s:\n", rate);
        else std::printf("camera as fast as it can send:\n");
        const std::vector<bench::ReceiverResult> results = runAll(rate, bench::Receivers());
        for (const auto& r : results) Print(r, cyclesPerSecond);
        if (results.size() == bench::Receivers().size()) {
            const bench::ReceiverResult& socket = results.front();
            const bench::ReceiverResult& aravis = results.back();
            for (size_t i = 1; i + 1 < results.size(); ++i) PrintRatio(results[i], socket);
            for (size_t i = 0; i + 1 < results.size(); ++i) PrintRatio(results[i], aravis);
        }
    }
    return 0;
}
