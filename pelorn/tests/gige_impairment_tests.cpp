// Frames of a simulated camera through the producer over an impaired link:
// loss, reordering, jitter and duplicates cost no frame; whole blocks the
// camera never sent are counted as lost and nothing else is; link flaps.
#include "gige_fixture.h"
#include "gevproto/gev_wire.h"

#include <fstream>
#include <random>
#include <tuple>
#include <vector>
#include <iostream>

#ifndef IMPAIRMENT_FRAMES
#define IMPAIRMENT_FRAMES 30
#endif

namespace pelorn::test {
namespace {

using ombrix::sim::LinkImpairment;

constexpr uint64_t kBufferCount = 0x10000030;       // served big-endian
constexpr uint64_t kFilterDriverMode = 0x10000000;  // served little-endian
constexpr uint64_t kStreamTimeout = 0x1000000C;     // the stream packet time-out in ms, little-endian
constexpr size_t kWidth = 1920, kHeight = 1080, kPayload = kWidth * kHeight;
// Ends a wait for a frame that would otherwise hang the test; far beyond
// what a loaded machine needs between two frames.
constexpr uint64_t kHangLimitMs = 60000;
#if defined(__SANITIZE_THREAD__)
// A ThreadSanitizer build receives several times slower: at the full rate a
// busy machine starves its receive thread until the socket (or the filter
// driver's ring) overflows and whole blocks vanish before any resend could
// be asked for.
constexpr double kFrameRate = 10;
#else
constexpr double kFrameRate = 30;
#endif

struct ImpairmentCase {
    const char* name;
    LinkImpairment link;
    bool gro = false;  // the host's end of the link joins datagrams, as most network cards do
    bool bothPaths = true;  // on both receive paths in every run (see OnPaths)
    friend void PrintTo(const ImpairmentCase& c, std::ostream* os) { *os << c.name; }
};

LinkImpairment Link(void (*edit)(LinkImpairment&)) {
    LinkImpairment link;
    edit(link);
    return link;
}

// The block id of a frame, from its first byte (7 times the id, modulo 256),
// taken as the first id after `previous` with that remainder.
uint64_t BlockOf(uint8_t firstByte, uint64_t previous) {
    const uint8_t remainder = uint8_t(firstByte * 183);  // 183 is 7's inverse modulo 256
    return previous + uint8_t(remainder - uint8_t(previous));
}

// The two receive paths, chosen through the device option "DeviceFilterDriverMode":
// the library's sockets and the filter driver (its packet-ring stand-in).
constexpr uint32_t kPaths[] = {0u, 1u};
std::string PathName(uint32_t path) { return path ? "filter_driver" : "sockets"; }

// Every case on both receive paths in the slow run. In every run the cases
// marked bothPaths take both and each other case one path, the two paths
// taking turns: a case that only repeats a path waits for the slow run.
template <class Case>
std::vector<std::tuple<Case, uint32_t>> OnPaths(std::initializer_list<Case> cases) {
    std::vector<std::tuple<Case, uint32_t>> out;
    uint32_t turn = 0;
    for (const Case& c : cases) {
        for (uint32_t path : kPaths)
            if (IMPAIRMENT_FRAMES >= 300 || c.bothPaths || path == turn % 2) out.emplace_back(c, path);
        if (!c.bothPaths) ++turn;
    }
    return out;
}

template <class Param>
std::string CaseOnPath(const Param& info) {
    return std::string(std::get<0>(info.param).name) + "_" + PathName(std::get<1>(info.param));
}

class LinkFaults : public GigECameraTest {
protected:
    // Opens the camera, receives on the given path into `buffers` buffers and
    // starts the camera's acquisition.
    void StartGrabbing(uint32_t path, size_t payload, uint32_t buffers, std::unique_ptr<Acquisition>* acquisition) {
        ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
        size_t size = 4;
        ASSERT_EQ(GCWritePort(m_port, kFilterDriverMode, &path, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(ReadU32(m_port, kFilterDriverMode), path);
        ASSERT_EQ(WriteBE(m_port, kBufferCount, buffers), GC_ERR_SUCCESS);
        *acquisition = std::make_unique<Acquisition>(m_device, payload, int(buffers));
        ASSERT_EQ(WriteBE(m_port, 0xA000, 1), GC_ERR_SUCCESS);
    }
    ombrix::sim::GevCamera& StartFullHd(const std::function<void(ombrix::sim::CameraConfig&)>& edit = {}) {
        return StartCamera([&](ombrix::sim::CameraConfig& c) {
            c.width = kWidth;
            c.height = kHeight;
            c.frameRate = kFrameRate;
            if (edit) edit(c);
        });
    }
};

class ImpairedLink : public LinkFaults,
                     public ::testing::WithParamInterface<std::tuple<ImpairmentCase, uint32_t>> {
protected:
    const ImpairmentCase& Case() const { return std::get<0>(GetParam()); }
};

TEST_P(ImpairedLink, EveryFrameTheCameraSentArrivesIntact) {
    m_receiveOffload = Case().gro;
    auto& camera = StartFullHd();
    auto counts = std::make_shared<ombrix::sim::ImpairmentCounts>();
    camera.SetStreamHook(ombrix::sim::MakeImpairment(Case().link, counts));
    // Buffers enough that a consumer checking every byte (slowly, in a
    // sanitizer build) never makes the producer drop a frame itself.
    std::unique_ptr<Acquisition> grab;
    ASSERT_NO_FATAL_FAILURE(StartGrabbing(std::get<1>(GetParam()), kPayload, 16, &grab));
    Acquisition& acquisition = *grab;
    const uint32_t every = Case().link.dropEveryNthBlock;
    const uint64_t hostDropsAtStart = ombrix::netns::UdpReceiveBufferErrors();
    uint64_t previous = 0;
    int frames = 0, intact = 0, skippedWrongly = 0;
    // Takes the next frame; false when none came within timeoutMs.
    auto take = [&](uint64_t timeoutMs) {
        GC_ERROR result = 0;
        BUFFER_HANDLE buffer = nullptr;
        const uint8_t* data = acquisition.Next(timeoutMs, &result, &buffer);
        if (result != GC_ERR_SUCCESS) return false;
        ++frames;
        if (PatternIntact(data, kPayload)) ++intact;
        const uint64_t block = BlockOf(data[0], previous);
        for (uint64_t b = previous + 1; previous != 0 && b < block; ++b)
            if (every == 0 || b % every != 0) ++skippedWrongly;
        previous = block;
        DSQueueBuffer(acquisition.stream, buffer);
        return true;
    };
    for (int frame = 0; frame < IMPAIRMENT_FRAMES; ++frame)
        ASSERT_TRUE(take(kHangLimitMs)) << "frame " << frame << " never came";
    EXPECT_EQ(WriteBE(m_port, 0xA000, 0), GC_ERR_SUCCESS);
    while (take(500)) {
    }
    EXPECT_EQ(intact, frames);
    // Blocks the camera sent go missing only when a loaded host did not empty
    // its socket in time (its namespace counts what the socket dropped): each
    // took at least its leader and trailer along.
    const uint64_t hostDrops = ombrix::netns::UdpReceiveBufferErrors() - hostDropsAtStart;
    EXPECT_GE(hostDrops, 2u * skippedWrongly) << skippedWrongly << " frames the camera sent were lost";
    const uint64_t withheld = every ? previous / every : 0;  // of blocks 1 to the last one delivered
    EXPECT_EQ(acquisition.Info(STREAM_INFO_NUM_UNDERRUN, 8), withheld + skippedWrongly);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ImpairedLink,
    ::testing::ValuesIn(OnPaths<ImpairmentCase>({
        {"loss_0_5_percent", Link([](LinkImpairment& l) { l.lossRate = 0.005; })},
        {"loss_2_percent", Link([](LinkImpairment& l) { l.lossRate = 0.02; })},
        {"loss_5_percent", Link([](LinkImpairment& l) { l.lossRate = 0.05; })},
        {"loss_10_percent", Link([](LinkImpairment& l) { l.lossRate = 0.10; })},
        {"burst_loss", Link([](LinkImpairment& l) {
             l.burstRate = 0.001;
             l.burstLength = 30;
         })},
        {"reorder_5_percent", Link([](LinkImpairment& l) { l.reorderRate = 0.05; })},
        {"jitter_5_ms", Link([](LinkImpairment& l) { l.delayMs = l.jitterMs = 5; })},
        {"duplicates_2_percent", Link([](LinkImpairment& l) { l.duplicateRate = 0.02; })},
        {"every_seventh_block_withheld", Link([](LinkImpairment& l) { l.dropEveryNthBlock = 7; }), false, false},
        {"loss_2_percent_gro", Link([](LinkImpairment& l) { l.lossRate = 0.02; }), true, false},
        {"reorder_5_percent_gro", Link([](LinkImpairment& l) { l.reorderRate = 0.05; }), true, false},
        {"duplicates_2_percent_gro", Link([](LinkImpairment& l) { l.duplicateRate = 0.02; }), true, false},
    })),
    [](const auto& info) { return CaseOnPath(info); });

class ReceivePath : public LinkFaults, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Resident memory of this process in bytes.
    static uint64_t Resident() {
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * uint64_t(sysconf(_SC_PAGESIZE));
    }
};

TEST_P(ReceivePath, FramesArriveIntactAndMemoryStaysFlat) {
    constexpr size_t kSide = 2048;
    auto& camera = StartCamera([](ombrix::sim::CameraConfig& c) {
        c.width = c.height = kSide;
        c.frameRate = kFrameRate;
    });
    std::unique_ptr<Acquisition> grab;
    ASSERT_NO_FATAL_FAILURE(StartGrabbing(GetParam(), kSide * kSide, 16, &grab));
    Acquisition& acquisition = *grab;
    const uint32_t packetTimeoutMs = ReadU32(m_port, kStreamTimeout);
    const int frames = IMPAIRMENT_FRAMES >= 300 ? 60 * 30 : 30;
    uint64_t previous = 0, settled = 0;
    int delivered = 0, intact = 0, skipped = 0, heldUp = 0;
    // Takes the next frame; false when none came within timeoutMs.
    auto take = [&](uint64_t timeoutMs) {
        GC_ERROR result = 0;
        BUFFER_HANDLE buffer = nullptr;
        const uint8_t* data = acquisition.Next(timeoutMs, &result, &buffer);
        if (result != GC_ERR_SUCCESS) return false;
        ++delivered;
        if (PatternIntact(data, kSide * kSide)) ++intact;
        // A camera silent for the stream packet time-out has the block that
        // waits for it handed over as it is, as it should: on a loaded machine
        // the simulated camera's own thread can be held up that long.
        else if (camera.LongestStreamGapMs() >= packetTimeoutMs) ++heldUp;
        const uint64_t block = BlockOf(data[0], previous);
        if (previous != 0) skipped += int(block - previous - 1);
        previous = block;
        DSQueueBuffer(acquisition.stream, buffer);
        return true;
    };
    for (int frame = 0; frame < frames; ++frame) {
        ASSERT_TRUE(take(kHangLimitMs)) << "frame " << frame << " never came";
        if (frame == frames / 4) settled = Resident();
    }
    const uint64_t end = Resident();
    EXPECT_EQ(WriteBE(m_port, 0xA000, 0), GC_ERR_SUCCESS);
    while (take(500)) {
    }
    EXPECT_EQ(intact + heldUp, delivered) << "camera silent at most " << camera.LongestStreamGapMs() << " ms";
    // At this rate a loaded host may fall behind the camera: its socket or
    // the filter driver's ring overflows, or the library's images wait for a
    // reader held up, and the oldest are lost. The library promises to say
    // so: every frame the camera sent is delivered or counted as lost.
    EXPECT_EQ(acquisition.Info(STREAM_INFO_NUM_UNDERRUN, 8), uint64_t(skipped));
    if (skipped) std::cout << skipped << " of " << delivered + skipped << " frames lost, each counted\n";
#if IMPAIRMENT_FRAMES >= 300 && !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer's quarantine of freed memory grows by design.)
    EXPECT_LT(end, settled + (16u << 20)) << "memory grew while streaming";
#else
    (void)end;
    (void)settled;
#endif
}

INSTANTIATE_TEST_SUITE_P(Paths, ReceivePath, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return PathName(info.param); });

// The control channel under a stream full of reordered and late packets,
// with the camera's heartbeat time-out at its default: every heartbeat and
// every register read of the consumer is answered and read, and the camera
// is never given up.
struct BusyLinkCase {
    const char* name;
    LinkImpairment link;
    bool bothPaths = false;
    friend void PrintTo(const BusyLinkCase& c, std::ostream* os) { *os << c.name; }
};

class BusyLink : public LinkFaults, public ::testing::WithParamInterface<std::tuple<BusyLinkCase, uint32_t>> {};

TEST_P(BusyLink, CameraIsNeverLost) {
    auto& camera = StartFullHd();
    ASSERT_EQ(camera.Config().heartbeatTimeoutMs, 3000u);
    camera.SetStreamHook(ombrix::sim::MakeImpairment(std::get<0>(GetParam()).link));
    // The answers are late too, each by its own few milliseconds.
    auto random = std::make_shared<std::mt19937>(7);
    camera.SetAnswerHook([random](uint16_t, std::vector<uint8_t>&) {
        return ombrix::sim::SendAction{ombrix::sim::SendAction::Send, int((*random)() % 6)};
    });
    std::unique_ptr<Acquisition> grab;
    ASSERT_NO_FATAL_FAILURE(StartGrabbing(std::get<1>(GetParam()), kPayload, 16, &grab));
    Acquisition& acquisition = *grab;
    // 4 s of stream in every run, a minute in the slow one.
    const int frames = IMPAIRMENT_FRAMES >= 300 ? int(60 * kFrameRate) : int(4 * kFrameRate);
    for (int frame = 0; frame < frames; ++frame) {
        GC_ERROR result = 0;
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_NE(acquisition.Next(kHangLimitMs, &result, &buffer), nullptr)
            << "frame " << frame << " never came: " << result;
        DSQueueBuffer(acquisition.stream, buffer);
        GC_ERROR read = 0;
        ASSERT_EQ(BigEndian(ReadU32(m_port, kConnectionStatus)), 1u) << "connection lost at frame " << frame;
        ASSERT_EQ(BigEndian(ReadU32(m_port, kRegWidth, &read)), kWidth) << "register read failed at frame " << frame;
        ASSERT_EQ(read, GC_ERR_SUCCESS);
    }
    EXPECT_EQ(WriteBE(m_port, 0xA000, 0), GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BusyLink,
    ::testing::ValuesIn(OnPaths<BusyLinkCase>({
        {"reorder_5_percent", Link([](LinkImpairment& l) { l.reorderRate = 0.05; })},
        {"jitter_5_ms", Link([](LinkImpairment& l) { l.delayMs = l.jitterMs = 5; })},
    })),
    [](const auto& info) { return CaseOnPath(info); });

// A link down for 1 to 4 s mid-grab, the camera's heartbeat time-out at its
// default of 3 s. A short flap leaves the camera streaming into the void; a
// longer one makes it drop us and stop. Either way the library takes control
// back, points the stream at us and starts the acquisition again: frames
// resume. A camera that refuses the new start is reported lost to the
// waiting grab, never left as a silent stream.
struct FlapCase {
    int seconds;
    bool refuseRestart = false;
    bool bothPaths = false;
};

class LinkFlap : public LinkFaults, public ::testing::WithParamInterface<std::tuple<FlapCase, uint32_t>> {};

TEST_P(LinkFlap, StreamResumesOrTheCameraIsReportedLost) {
    const FlapCase flap = std::get<0>(GetParam());
    auto& camera = StartCamera([](auto& c) {
        c.width = 640;
        c.height = 480;
        c.frameRate = kFrameRate;
    });
    constexpr size_t kSmallPayload = 640 * 480;
    std::unique_ptr<Acquisition> grab;
    ASSERT_NO_FATAL_FAILURE(StartGrabbing(std::get<1>(GetParam()), kSmallPayload, 8, &grab));
    Acquisition& acquisition = *grab;
    GC_ERROR result = 0;
    BUFFER_HANDLE buffer = nullptr;
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_NE(acquisition.Next(kHangLimitMs, &result, &buffer), nullptr) << result;
        DSQueueBuffer(acquisition.stream, buffer);
    }
    if (flap.refuseRestart)  // the camera refuses every write to its acquisition register from now on
        camera.SetAnswerHook([&camera](uint16_t command, std::vector<uint8_t>& answer) {
            if (command == gevproto::kWriteRegCmd &&
                gevproto::Get32(camera.Received(command).back().datagram.data() + gevproto::kHeaderSize) == 0xA000)
                gevproto::Put16(answer.data(), gevproto::kStatusAccessDenied);
            return ombrix::sim::SendAction{};
        });
    camera.SetLinkDown(true);
    std::this_thread::sleep_for(std::chrono::seconds(flap.seconds));
    camera.SetLinkDown(false);
    // Each wait is far longer than the heartbeat needs to resume or give up:
    // a silent stream shows as a wait that times out.
    int after = 0;
    while (after < 5) {
        const uint8_t* data = acquisition.Next(kHangLimitMs, &result, &buffer);
        if (!data) break;
        if (PatternIntact(data, kSmallPayload)) ++after;
        DSQueueBuffer(acquisition.stream, buffer);
    }
    if (flap.refuseRestart) {
        EXPECT_EQ(result, GC_ERR_ERROR) << "the grab ends with the lost-device error";
        char text[256] = {};
        size_t size = sizeof text;
        GC_ERROR code = 0;
        GCGetLastError(&code, text, &size);
        EXPECT_STREQ(text, "Port is not available");
        EXPECT_EQ(ReadU32(m_port, kConnectionStatus), 0u);
        return;
    }
    EXPECT_EQ(after, 5) << "the stream resumed; the last wait gave " << result;
    EXPECT_TRUE(WaitUntil([&] { return BigEndian(ReadU32(m_port, kConnectionStatus)) == 1; }, 10s))
        << "control regained";
}

INSTANTIATE_TEST_SUITE_P(Seconds, LinkFlap,
#if IMPAIRMENT_FRAMES >= 300
                         ::testing::ValuesIn(OnPaths<FlapCase>({{1}, {2}, {3}, {4}, {4, true}})),
#else
                         ::testing::ValuesIn(OnPaths<FlapCase>({{1}, {4}, {4, true}})),
#endif
                         [](const auto& info) {
                             const FlapCase& f = std::get<0>(info.param);
                             return std::to_string(f.seconds) + "_s" + (f.refuseRestart ? "_restart_refused" : "") +
                                    "_" + PathName(std::get<1>(info.param));
                         });

// The link goes down for good, both ways or only from the camera to us (the
// camera still hears our heartbeat, keeps us as its owner and streams on,
// but no answer arrives). A consumer inside one long wait learns that the
// camera is gone once the heartbeat gives up: the wait ends on that, with
// the lost-device error, and the connection status reads 0.
struct OutageCase {
    const char* name;
    bool bothWays;
    friend void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }
};

class LinkOutage : public LinkFaults, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(LinkOutage, WaitEndsWithTheLostDeviceError) {
    constexpr uint32_t kHeartbeatMs = 1500, kCommandMs = 100, kRetries = 1;
    constexpr size_t kSmallPayload = 160 * 120;
    auto& camera = StartCamera([](auto& c) {
        c.width = 160;
        c.height = 120;
        c.frameRate = 50;
        c.heartbeatTimeoutMs = kHeartbeatMs;
    });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    // Commands give up quickly, as a viewer sets them.
    ASSERT_EQ(WriteLE(m_port, kCommandTimeout, kCommandMs), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(m_port, kCommandRetries, kRetries), GC_ERR_SUCCESS);
    Acquisition acquisition(m_device, kSmallPayload, 4);
    ASSERT_EQ(WriteBE(m_port, 0xA000, 1), GC_ERR_SUCCESS);
    GC_ERROR result = 0;
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_NE(acquisition.Next(3000, &result, &buffer), nullptr);
    DSQueueBuffer(acquisition.stream, buffer);
    ASSERT_EQ(ReadU32(m_port, kConnectionStatus), htonl(1));

    if (GetParam().bothWays)
        camera.SetLinkDown(true);
    else
        camera.SetSendingCut(true);
    const auto cut = std::chrono::steady_clock::now();
    // Frames already on their way may still come; then one wait far longer
    // than the heartbeat needs to give up.
    while (acquisition.Next(60000, &result, &buffer)) DSQueueBuffer(acquisition.stream, buffer);
    const auto waited = std::chrono::steady_clock::now() - cut;
    RecordProperty("waited_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    EXPECT_EQ(result, GC_ERR_ERROR);
    char text[256] = {};
    size_t size = sizeof text;
    GC_ERROR code = 0;
    GCGetLastError(&code, text, &size);
    EXPECT_STREQ(text, "Port is not available");
    // The heartbeat polls every third of its time-out and, once a read has
    // failed, after each command time-out; it gives up at a failed read once
    // the camera has been silent for twice its time-out (it heard last at
    // most one interval before the cut).
    const auto interval = std::chrono::milliseconds(kHeartbeatMs / 3);
    const auto giveUp = 2 * std::chrono::milliseconds(kHeartbeatMs) + interval +
                        2 * std::chrono::milliseconds(kCommandMs * (kRetries + 1));
    EXPECT_LT(waited, giveUp + interval) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_EQ(ReadU32(m_port, kConnectionStatus), 0u);
    camera.SetLinkDown(false);
    camera.SetSendingCut(false);
}

INSTANTIATE_TEST_SUITE_P(Directions, LinkOutage,
                         ::testing::Values(OutageCase{"both_ways", true}, OutageCase{"camera_to_host", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The control channel losing packets each way while a consumer opens the
// camera or starts its acquisition, with the command time-out and retries at
// their defaults: every loss pattern opens the camera and starts it. A
// request that the camera refuses, or leaves unanswered once it falls
// silent, is named in the refusal.
class LossyControl : public LinkFaults {
protected:
    void SetUp() override {
        LinkFaults::SetUp();
        if (IsSkipped()) return;
        StartCamera();
        ASSERT_NO_FATAL_FAILURE(OpenGigEInterface());
        uint32_t listed = 0;
        for (int update = 0; update < 20 && listed == 0; ++update) listed = UpdateDevices();
        ASSERT_EQ(listed, 1u);
        m_id = DeviceId();
    }

    // Runs work while the control channel loses packets at lossRate each
    // way, in the pattern of seed; adds what the link lost to *lost.
    template <class Work>
    auto OverLossyLink(double lossRate, uint32_t seed, uint64_t* lost, Work work) {
        LinkImpairment link;
        link.lossRate = lossRate;
        link.seed = seed;
        auto counts = std::make_shared<ombrix::sim::ImpairmentCounts>();
        const auto lossy = ombrix::sim::MakeControlImpairment(link, counts);
        m_camera->SetCommandHook(lossy.commands);
        m_camera->SetAnswerHook(lossy.answers);
        const auto result = work();
        m_camera->SetCommandHook({});
        m_camera->SetAnswerHook({});
        *lost += counts->packetsDropped.load();
        return result;
    }

    std::string m_id;
};

TEST_F(LossyControl, EveryLossPatternOpens) {
    constexpr uint32_t kPatterns = IMPAIRMENT_FRAMES >= 300 ? 60 : 20;
    ombrix::sim::GevCamera& camera = *m_camera;
    uint64_t lost = 0;
    for (uint32_t seed = 1; seed <= kPatterns; ++seed) {
        SCOPED_TRACE("loss pattern " + std::to_string(seed));
        DEV_HANDLE device = nullptr;
        const GC_ERROR opened = OverLossyLink(0.10, seed, &lost, [&] {
            return IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device);
        });
        EXPECT_EQ(opened, GC_ERR_SUCCESS) << LastError();
        if (opened != GC_ERR_SUCCESS) {
            // The failed open may have left the camera ours until its heartbeat runs out.
            EXPECT_TRUE(WaitUntil([&] { return camera.Register(gevproto::kRegControlPrivilege) == 0; }, 10s));
            continue;
        }
        // What the open read is right: the camera's own registers through the port.
        PORT_HANDLE port = nullptr;
        EXPECT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
        EXPECT_EQ(BigEndian(ReadU32(port, kRegWidth)), camera.Config().width);
        EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
    }
    RecordProperty("control_packets_lost", int(lost));
    EXPECT_GT(lost, kPatterns) << "the link lost next to nothing";
}

// Each start meets its own loss pattern on a stream opened for it, so that
// the stream channel is set up again; the camera, started as a consumer
// starts it once the link is sound, sends a frame that arrives.
TEST_F(LossyControl, EveryLossPatternStarts) {
    constexpr uint32_t kPatterns = IMPAIRMENT_FRAMES >= 300 ? 60 : 8;
    ombrix::sim::GevCamera& camera = *m_camera;
    ASSERT_EQ(IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS);
    ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);
    const size_t payload = size_t(camera.Config().width) * camera.Config().height;
    uint64_t lost = 0;
    int started = 0;
    for (uint32_t seed = 1; seed <= kPatterns; ++seed) {
        SCOPED_TRACE("loss pattern " + std::to_string(seed));
        Acquisition acquisition(m_device, payload, 4, false);
        const GC_ERROR start = OverLossyLink(0.20, seed, &lost, [&] { return acquisition.Start(); });
        EXPECT_EQ(start, GC_ERR_SUCCESS) << LastError();
        if (start != GC_ERR_SUCCESS) continue;
        ++started;
        ASSERT_EQ(WriteBE(m_port, gevproto::kRegAcquisitionControl, 1), GC_ERR_SUCCESS);
        GC_ERROR result = 0;
        BUFFER_HANDLE buffer = nullptr;
        EXPECT_NE(acquisition.Next(kHangLimitMs, &result, &buffer), nullptr) << "no frame: " << result;
        EXPECT_EQ(WriteBE(m_port, gevproto::kRegAcquisitionControl, 0), GC_ERR_SUCCESS);
    }
    RecordProperty("starts", started);
    RecordProperty("control_packets_lost", int(lost));
    EXPECT_GT(lost, kPatterns) << "the link lost next to nothing";
}

// One request of the open or the start, as the camera sees it arrive.
struct CameraRequest {
    uint16_t command;
    uint32_t address;
    bool Is(uint16_t c, const std::vector<uint8_t>& d) const {
        return c == command && d.size() >= gevproto::kHeaderSize + 4 && gevproto::Get32(d.data() + gevproto::kHeaderSize) == address;
    }
};

// Every request that the camera refuses is named by its register and the
// camera's status, and one it leaves unanswered by its register once its
// rounds are over (a refusal gets none); only the refusal of its control
// privilege says that someone else holds the camera.
TEST_F(LossyControl, RefusalsNameTheRequest) {
    using namespace gevproto;
    using ombrix::sim::kDescriptionAddress;
    using ombrix::sim::SendAction;
    struct Case {
        bool start;  // a request of the start, else of the open
        CameraRequest request;
        uint16_t status;     // of the camera's refusal; 0: the camera falls silent from this request on
        const char* reason;  // what the refusal names; null: the camera is held
    };
    const Case cases[] = {
        {false, {kReadRegCmd, kRegHeartbeatTimeout}, kStatusAccessDenied, "read register 0x00000938, status 8006"},
        {false, {kReadRegCmd, kRegGvcpCapability}, kStatusAccessDenied, "read register 0x00000934, status 8006"},
        {false, {kReadRegCmd, kRegStreamPacketSize}, kStatusAccessDenied, "read register 0x00000D04, status 8006"},
        {false, {kReadRegCmd, kRegControlPrivilege}, kStatusAccessDenied, "read register 0x00000A00, status 8006"},
        {false, {kWriteRegCmd, kRegControlPrivilege}, kStatusBusy, "write register 0x00000A00, status 8007"},
        {false, {kWriteRegCmd, kRegControlPrivilege}, kStatusAccessDenied, nullptr},
        {false, {kReadMemCmd, kDescriptionAddress}, kStatusNotImplemented, "read memory 0x00400000, status 8001"},
        {false, {kReadMemCmd, kDescriptionAddress + 536}, 0, "no answer to read memory 0x00400218"},
        {true, {kReadRegCmd, kRegHeartbeatTimeout}, kStatusAccessDenied, "read register 0x00000938, status 8006"},
        {true, {kReadRegCmd, kRegHeartbeatTimeout}, 0, "no answer to read register 0x00000938"},
        {true, {kReadRegCmd, kRegPayloadSize}, kStatusAccessDenied, "read register 0x0000A024, status 8006"},
        {true, {kReadRegCmd, kRegWidth}, kStatusAccessDenied, "read register 0x0000A004, status 8006"},
        {true, {kReadRegCmd, kRegStreamPacketDelay}, kStatusBusy, "read register 0x00000D08, status 8007"},
        {true, {kWriteRegCmd, kRegStreamPort}, kStatusAccessDenied, "write register 0x00000D00, status 8006"},
        {true, {kWriteRegCmd, kRegStreamPort}, 0, "no answer to write register 0x00000D00"},
    };
    ombrix::sim::GevCamera& camera = *m_camera;
    // An open failing as the camera falls silent leaves it ours until it misses our heartbeat: soon.
    camera.SetRegister(kRegHeartbeatTimeout, 1000);
    const size_t payload = size_t(camera.Config().width) * camera.Config().height;
    constexpr int kUnansweredSends = 3 * 3;  // rounds times the retries of one round
    for (const Case& c : cases) {
        const std::string expected = !c.reason ? "already opened device.(" + m_id + ")."
                                     : c.start ? std::string("Unable to start acquisition: ") + c.reason
                                               : "Unable to open device " + m_id + ": " + c.reason;
        SCOPED_TRACE(expected);
        ASSERT_TRUE(WaitUntil([&] { return camera.Register(kRegControlPrivilege) == 0; }, 10s)) << "camera held";
        auto silent = std::make_shared<std::atomic<bool>>(false);
        auto sends = std::make_shared<std::atomic<int>>(0);
        auto refuse = [c, silent, sends](uint16_t command, const std::vector<uint8_t>& d) {
            const bool met = c.request.Is(command, d);
            if (met) ++*sends;
            if (met && c.status == 0) *silent = true;
            if (*silent) return SendAction{SendAction::Drop};
            return met ? SendAction{SendAction::Refuse, 0, c.status} : SendAction{};
        };
        if (!c.start) {
            camera.SetCommandHook(refuse);
            EXPECT_EQ(RefusedOpen(m_id), expected);
            // A camera still answering is given back at once, not left held until our heartbeat's silence.
            if (c.status) {
                EXPECT_EQ(camera.Register(kRegControlPrivilege), 0u) << "the failed open left the camera held";
            }
        } else {
            DEV_HANDLE device = nullptr;
            ASSERT_EQ(IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
            PORT_HANDLE port = nullptr;
            ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
            // A start's rounds take the consumer's command time-out: a short one keeps the silent case short.
            ASSERT_EQ(WriteLE(port, kCommandTimeout, 100), GC_ERR_SUCCESS);
            {
                Acquisition acquisition(device, payload, 2, false);
                camera.SetCommandHook(refuse);
                EXPECT_NE(acquisition.Start(), GC_ERR_SUCCESS);
                EXPECT_EQ(LastError(), expected);
                camera.SetCommandHook({});
            }
            EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
        }
        camera.SetCommandHook({});
        EXPECT_EQ(sends->load(), c.status ? 1 : kUnansweredSends);
    }
}

TEST_F(LossyControl, CameraFallingSilentIsNamedInTheRefusal) {
    // From the read of its heartbeat time-out on, nothing reaches the camera.
    auto silent = std::make_shared<std::atomic<bool>>(false);
    m_camera->SetCommandHook([silent](uint16_t command, const std::vector<uint8_t>& d) {
        if (command == gevproto::kReadRegCmd && d.size() >= gevproto::kHeaderSize + 4 &&
            gevproto::Get32(d.data() + gevproto::kHeaderSize) == gevproto::kRegHeartbeatTimeout)
            *silent = true;
        return ombrix::sim::SendAction{*silent ? ombrix::sim::SendAction::Drop : ombrix::sim::SendAction::Send};
    });
    EXPECT_EQ(RefusedOpen(m_id), "Unable to open device " + m_id + ": no answer to read register 0x00000938");
    m_camera->SetCommandHook({});
}

#if IMPAIRMENT_FRAMES >= 300
// A link that stays down: the connection is reported lost and waits fail.
TEST_F(LinkFaults, LongOutageReportsTheConnectionLost) {
    auto& camera = StartFullHd();
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    Acquisition acquisition(m_device, kPayload, 4);
    ASSERT_EQ(WriteBE(m_port, 0xA000, 1), GC_ERR_SUCCESS);
    GC_ERROR result = 0;
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_NE(acquisition.Next(3000, &result, &buffer), nullptr);
    DSQueueBuffer(acquisition.stream, buffer);
    camera.SetLinkDown(true);
    EXPECT_TRUE(WaitUntil([&] { return ReadU32(m_port, kConnectionStatus) == 0; }, 10s));
    const auto until = std::chrono::steady_clock::now() + 10s;
    do {
        if (acquisition.Next(200, &result, &buffer)) DSQueueBuffer(acquisition.stream, buffer);
    } while (result != GC_ERR_ERROR && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(result, GC_ERR_ERROR);
    camera.SetLinkDown(false);
}
#endif

}  // namespace
}  // namespace pelorn::test
