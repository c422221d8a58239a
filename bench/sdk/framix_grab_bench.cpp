// Framix40 grabbing against a plain GenTL consumer of the same producer and
// the same simulated stream, in one run: the camera streams at full rate in a
// child process inside a private network namespace (so that this process's
// CPU time is the receivers' alone: producer, transport and SDK threads),
// and each receiver takes the same number of frames in turn. Latency runs
// from the moment the camera sent the frame's trailer (CLOCK_MONOTONIC, noted
// by the camera process in shared memory) to the caller's return.
//
//   framix_grab_bench [frames] [width] [height] [fps]
#include "Framix40.h"
#include "GenTL/GenTL.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ombrix;

namespace {

constexpr uint32_t kRegAcquisitionControl = 0xA000;

// Send times of the last 256 trailers, by block ID modulo 256.
struct TrailerTimes {
    // A slot is overwritten 256 blocks later, so a frame must be looked up before then: about half
    // a second at 500 fps. The atomics let the camera process write while this one reads.
    std::atomic<int64_t> ns[256];
};

// This clock is common to all processes of the machine, so a time noted by the camera process can
// be subtracted from one taken here.
int64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// User plus system time of all threads of this process. The camera child is not included.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The camera writes byte 0 of block b as 7 b (mod 256); 183 is 7's inverse modulo 256.
int64_t Latency(const TrailerTimes& times, const uint8_t* frame, int64_t now) {
    // Block 5 starts with byte 35, and 35 * 183 = 6405, which is 5 modulo 256. The cast to uint8_t
    // does the modulo.
    return now - times.ns[uint8_t(frame[0] * 183)].load();
}

// Returns the child's process ID, or -1 if no pipe could be made. The child serves the camera
// until the caller closes the descriptor left in keepAlive.
pid_t StartCameraProcess(const netns::Namespace& peer, const sim::CameraConfig& config, TrailerTimes* times,
                         int* keepAlive) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child must drop its own copy of the write end, or its read below would never see the
        // end of the pipe.
        close(fds[1]);
        // Must come before the camera is built, because a socket belongs to the namespace it was
        // created in and new threads inherit that of their creator.
        if (setns(peer.Fd(), CLONE_NEWNET) != 0) _exit(1);
        {
            // The inner scope destroys the camera before _exit, which runs no destructors.
            sim::GevCamera camera(config);
            camera.SetStreamHook([times](const sim::StreamPacketInfo& p, std::vector<uint8_t>&) {
                // Resent trailers are skipped, so the slot keeps the time of the first sending and
                // a resend counts towards the latency.
                if (p.format == 2 && !p.resent) times->ns[p.blockId & 255] = NowNs();
                return sim::SendAction{};
            });
            char c;
            // Nothing is ever written to the pipe. The read blocks until the parent closes its end
            // or exits, then returns 0.
            while (read(fds[0], &c, 1) > 0) {}
        }
        // Leaves without running the exit handlers or flushing the output buffers copied from the
        // parent.
        _exit(0);
    }
    close(fds[0]);
    *keepAlive = fds[1];
    return pid;
}

// One receiver's run. A non-empty error makes main print that text in place of the figures.
struct Result {
    std::string name;
    int frames = 0;
    double seconds = 0;
    double cpu = 0;
    std::vector<int64_t> latencies;
    std::string error;

    double Fps() const { return seconds > 0 ? frames / seconds : 0; }
    double CpuMicrosPerFrame() const { return frames ? cpu * 1e6 / frames : 0; }
    // Sorts the latencies in place, so their arrival order is lost. The index is rounded down: for
    // 3000 values and p = 0.99, 0.99 * 2999 = 2969.01 gives entry 2969.
    double PercentileMs(double p) {
        if (latencies.empty()) return 0;
        std::sort(latencies.begin(), latencies.end());
        return double(latencies[size_t(p * double(latencies.size() - 1))]) / 1e6;
    }
};

// Times a run of frames: take(i) returns false on failure.
Result Measure(const std::string& name, int frames, const std::function<bool(Result&)>& take) {
    // The run ends at the first failed take, so frames may be lower than asked for, and the rates
    // use the number really taken. The callback gets the result itself so that it can append
    // latencies.
    Result r;
    r.name = name;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    while (r.frames < frames && take(r)) ++r.frames;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu0;
    return r;
}

// ---- the plain GenTL consumer ----

Result GenTLConsumer(int frames, uint64_t payload, const TrailerTimes& times) {
    Result failed;
    failed.name = "GenTL consumer";
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    PORT_HANDLE port = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    GCInitLib();
    char id[1024] = {};
    size_t size = sizeof id;
    bool8_t changed = 0;
    // Each call returns 0 on success, so the chain stops at the first failure and later calls
    // never see a handle that was not opened.
    if (TLOpen(&tl) || TLUpdateInterfaceList(tl, nullptr, 1000) || TLGetInterfaceID(tl, 0, id, &size) ||
        TLOpenInterface(tl, id, &iface) || IFUpdateDeviceList(iface, &changed, 1000)) {
        failed.error = "no GigE Vision interface";
        return failed;
    }
    // The size is the buffer's capacity on the way in and the length of the ID on the way out, so
    // it is reset before every query.
    size = sizeof id;
    if (IFGetDeviceID(iface, 0, id, &size) || IFOpenDevice(iface, id, DEVICE_ACCESS_EXCLUSIVE, &device) ||
        DevGetPort(device, &port) || DevGetDataStreamID(device, 0, id, &(size = sizeof id)) ||
        DevOpenDataStream(device, id, &stream)) {
        failed.error = "camera did not open";
        return failed;
    }
    std::vector<BUFFER_HANDLE> buffers(4);
    for (auto& b : buffers) {
        DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b);
        DSQueueBuffer(stream, b);
    }
    // The event is registered and the buffers are queued before anything streams, so the first
    // frame already has a place and a waiter.
    GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer);
    DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    auto writeBE = [&](uint32_t value) {
        // Camera registers are big-endian, so a little-endian host swaps the bytes: 1 goes out as
        // 00 00 00 01.
        const uint32_t wire = __builtin_bswap32(value);
        size_t s = 4;
        GCWritePort(port, kRegAcquisitionControl, &wire, &s);
    };
    // The camera starts only once the host side is acquiring, and below it stops before the host
    // side does.
    writeBE(1);
    Result r = Measure("GenTL consumer", frames, [&](Result& m) {
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size_t recordSize = sizeof record;
        // A second without a new buffer ends the run early.
        if (EventGetData(newBuffer, &record, &recordSize, 1000) != GC_ERR_SUCCESS) return false;
        void* base = nullptr;
        size_t baseSize = sizeof base;
        DSGetBufferInfo(stream, record.buffer, BUFFER_INFO_BASE, nullptr, &base, &baseSize);
        m.latencies.push_back(Latency(times, static_cast<const uint8_t*>(base), NowNs()));
        // The pixels must be read before this, since a queued buffer may be filled again. If
        // queueing fails, the run ends without counting this frame.
        return DSQueueBuffer(stream, record.buffer) == GC_ERR_SUCCESS;
    });
    writeBE(0);
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    // Buffers have to leave the queues before they can be revoked. After that, the handles are
    // closed from child to parent.
    DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    for (auto b : buffers) DSRevokeBuffer(stream, b, nullptr, nullptr);
    DSClose(stream);
    DevClose(device);
    IFClose(iface);
    TLClose(tl);
    return r;
}

// ---- Framix40 in its three modes ----

struct CallbackRun {
    // Shared by the thread that delivers images and the one waiting in Framix. It lives on that
    // function's stack, so acquisition must stop before it goes out of scope.
    const TrailerTimes* times;
    std::atomic<int> frames{0};
    int wanted = 0;
    std::vector<int64_t> latencies;
    std::mutex mutex;
    std::condition_variable done;
};

void OnImage(int event, void* image, void* user) {
    auto* run = static_cast<CallbackRun*>(user);
    // Images beyond the wanted number are dropped because latencies has exactly that many entries.
    if (event != VEXO_EVENT_IMAGE || !image || run->frames >= run->wanted) return;
    run->latencies[size_t(run->frames)] = Latency(*run->times, static_cast<const uint8_t*>(image), NowNs());
    // The latency is stored before the count goes up, so whoever sees the new count finds the
    // entry complete.
    if (++run->frames == run->wanted) {
        // Taking the mutex keeps the wake-up from falling between the waiter's check of the count
        // and its going to sleep.
        std::lock_guard lock(run->mutex);
        run->done.notify_all();
    }
}

std::vector<Result> Framix(int frames, const TrailerTimes& times) {
    std::vector<Result> results;
    int handle = -1, payload = 0;
    if (ST_InitSystem() || ST_OpenDevice(0, &handle, false) || ST_GetIntReg(handle, "PayloadSize", &payload)) {
        Result failed;
        failed.name = "Framix40";
        failed.error = "camera did not open";
        results.push_back(failed);
        return results;
    }
    std::vector<uint8_t> image(static_cast<size_t>(payload));
    const struct {
        const char* name;
        bool async;
    } modes[] = {{"Framix40 sync", false}, {"Framix40 async", true}};
    for (const auto& mode : modes) {
        ST_AcqStart(handle);
        if (mode.async) ST_GrabStartAsync(handle, -1);
        results.push_back(Measure(mode.name, frames, [&](Result& m) {
            const int s = mode.async ? ST_GrabImageAsync(handle, image.data(), payload, -1)
                                     : ST_GrabImage(handle, image.data(), payload);
            if (s != 0) return false;
            m.latencies.push_back(Latency(times, image.data(), NowNs()));
            return true;
        }));
        ST_AcqStop(handle);
    }
    CallbackRun run;
    run.times = &times;
    run.wanted = frames;
    run.latencies.assign(size_t(frames), 0);
    // Set only after both grabbing modes have run, so they are measured without a callback.
    ST_SetCallbackFunction(handle, VEXO_EVENT_IMAGE, &OnImage, &run);
    // The clocks start before acquisition, since images can arrive as soon as it begins.
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    ST_AcqStart(handle);
    {
        std::unique_lock lock(run.mutex);
        // Gives up after 30 seconds and reports the frames received so far. At 500 fps, the
        // default 3000 frames take about 6 seconds.
        run.done.wait_for(lock, std::chrono::seconds(30), [&] { return run.frames >= frames; });
    }
    Result r;
    r.name = "Framix40 callback";
    r.frames = run.frames;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu0;
    ST_AcqStop(handle);
    // Uses the count noted before the stop, because callbacks may have raised run.frames since.
    // Entries past it are unfilled or fall outside the timed span.
    r.latencies.assign(run.latencies.begin(), run.latencies.begin() + r.frames);
    results.push_back(r);
    ST_CloseDevice(handle);
    ST_FreeSystem();
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    sim::CameraConfig config;
    config.width = argc > 2 ? uint32_t(std::atoi(argv[2])) : 640;
    config.height = argc > 3 ? uint32_t(std::atoi(argv[3])) : 480;
    config.frameRate = argc > 4 ? std::atof(argv[4]) : 500;
    // The address given to the peer's end of the link below, one byte per part: 0xA9 is 169, 0xFE
    // is 254.
    config.ip = 0xA9FE0102;
    // A value already set in the environment is kept.
    if (!std::getenv("OMBRIX_CAM_ROOT")) setenv("OMBRIX_CAM_ROOT", ".", 1);

    std::string why;
    auto network = netns::PrivateNetwork::Create(&why);
    if (!network) {
        std::printf("framix_grab_bench: skipped, needs a private network namespace: %s\n", why.c_str());
        return 0;
    }
    netns::Namespace* peer = network->AddPeer(&why);
    netns::LinkEnds ends;
    if (!peer || !network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", 9000}, &why, &ends)) {
        std::printf("framix_grab_bench: no link: %s\n", why.c_str());
        return 1;
    }
    config.interfaceName = ends.peerName;
    config.packetSize = 8192;
    // Mapped as shared before the fork, so both processes see the same pages. With ordinary memory
    // the child's writes would stay in its own copy.
    auto* times = static_cast<TrailerTimes*>(
        mmap(nullptr, sizeof(TrailerTimes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (times) TrailerTimes{};
    int keepAlive = -1;
    const pid_t camera = StartCameraProcess(*peer, config, times, &keepAlive);
    // The child does not report when it is ready, so it is given time to bring the camera up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::printf("Framix40 against a plain GenTL consumer: %d frames of %ux%u Mono8 at %.0f fps (simulated camera)\n",
                frames, config.width, config.height, config.frameRate);
    // The GenTL consumer must come first: the ratios are taken against the front entry. It also
    // closes its exclusive hold on the camera before Framix40 opens it.
    std::vector<Result> results{GenTLConsumer(frames, uint64_t(config.width) * config.height, *times)};
    for (auto& r : Framix(frames, *times)) results.push_back(std::move(r));
    // Bound only after the last push_back, since growth of the vector would leave the reference
    // dangling.
    Result& reference = results.front();
    std::printf("  %-18s %6s %9s %13s %10s %10s %10s\n", "receiver", "frames", "fps", "CPU us/frame", "CPU ratio",
                "p50 ms", "p99 ms");
    for (auto& r : results) {
        if (!r.error.empty()) {
            std::printf("  %-18s failed: %s\n", r.name.c_str(), r.error.c_str());
            continue;
        }
        const double ratio = reference.CpuMicrosPerFrame() > 0 ? r.CpuMicrosPerFrame() / reference.CpuMicrosPerFrame() : 0;
        std::printf("  %-18s %6d %9.1f %13.1f %9.2fx %10.3f %10.3f\n", r.name.c_str(), r.frames, r.Fps(),
                    r.CpuMicrosPerFrame(), ratio, r.PercentileMs(0.5), r.PercentileMs(0.99));
    }
    // Closing the pipe is what makes the child finish, so it has to come before the wait, which
    // would otherwise never return.
    close(keepAlive);
    waitpid(camera, nullptr, 0);
    return 0;
}
