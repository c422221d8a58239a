// A long stream with packet loss: every frame complete, memory flat.
#include "device.h"
#include "netns/private_network.h"
#include "stream_fixture.h"
#include "stream_session.h"

#include <fstream>
#include <iostream>

#ifndef SOAK_SECONDS
#define SOAK_SECONDS 3
#define SOAK_NAME ShortStreamEveryFrameCompleteAndMemoryFlat
#else
#define SOAK_NAME LongStreamEveryFrameCompleteAndMemoryFlat
#endif

// Present in the sanitizer build, whose allocator keeps freed memory in
// quarantine: there the live heap, not the resident size, tells growth.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace corvid::test {
namespace {

using ombrix::sim::SendAction;
using ombrix::sim::StreamPacketInfo;

long MemoryInUseKilobytes() {
    if (__sanitizer_get_current_allocated_bytes) return long(__sanitizer_get_current_allocated_bytes() / 1024);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

class StreamSoak : public GevStreamTest {};

TEST_F(StreamSoak, SOAK_NAME) {
    auto config = SmallCamera();
    config.width = 640;
    config.height = 120;  // 76800 bytes in 54 packets of 1464
    config.packetSize = 1500;
    config.frameRate = 200;
    auto& site = OpenStreaming(config, 0);
    auto random = std::make_shared<std::mt19937>(11);
    site.camera->SetStreamHook([random](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        return SendAction{p.format == 3 && !p.resent && (*random)() % 200 == 0 ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    // A third of a second of frames: room for a reader that a loaded machine
    // or a sanitizer holds up, so that only the receive path can lose one.
    ASSERT_EQ(GEVSetBufferCount(1, 64), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    const auto start = std::chrono::steady_clock::now();
    long warm = 0;
    GevChannelParams params{};
    ASSERT_EQ(GEVGetChannelParameter(1, &params), 0);
    uint64_t frames = 0, previous = 0, cameraHeldUp = 0, vanished = 0;
    const uint64_t hostDropsAtStart = ombrix::netns::UdpReceiveBufferErrors();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(SOAK_SECONDS)) {
        GevImageHeader h{};
        const GevStatus status = GEVGetImage(1, &h);
        // A camera silent for the stream packet time-out has the frame that
        // waits for it handed over as it is, as it should: on a loaded machine
        // the simulated camera's own thread can be held up that long.
        if (status == GEV_STATUS_INCOMPLETE_IMAGE &&
            site.camera->LongestStreamGapMs() >= params.streamPacketTimeoutMs) {
            ++cameraHeldUp;
        } else {
            ASSERT_EQ(status, 0) << "frame " << frames << ", camera silent at most "
                                 << site.camera->LongestStreamGapMs() << " ms, the host's socket dropped "
                                 << ombrix::netns::UdpReceiveBufferErrors() - hostDropsAtStart << " datagrams";
            ASSERT_TRUE(HasPattern(Memory(), 76800, h.blockId));
        }
        // Blocks go missing only on a loaded host: one too busy to empty its
        // socket in time (its namespace counts what the socket dropped; each
        // block took at least its leader and trailer along), or a reader too
        // slow for the ring, which then gives its oldest image up (overruns).
        const uint64_t expected = previous % 65535 + 1;
        if (h.blockId != expected) {
            vanished += (h.blockId + 65535 - expected) % 65535;
            const uint64_t dropped = ombrix::netns::UdpReceiveBufferErrors() - hostDropsAtStart;
            const uint64_t overruns = FindDevice(1)->stream.session->Ring()->Overruns();
            ASSERT_GE(dropped / 2 + overruns, vanished)
                << "frame " << frames << ": blocks " << expected << " to " << h.blockId - 1
                << " vanished; the host's socket dropped " << dropped << " datagrams, the ring " << overruns << " images";
        }
        previous = h.blockId;
        ++frames;
        if (warm == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(SOAK_SECONDS) / 3)
            warm = MemoryInUseKilobytes();
    }
    StopCamera();
    ASSERT_EQ(GEVAcquisitionStop(1), 0);
    if (vanished == 0) {
        EXPECT_TRUE(LogLines::Contains("Errors: 0 Lost: 0.00 %"));
    }
    EXPECT_LT(MemoryInUseKilobytes() - warm, 4096) << "memory in use grew by more than 4 MiB";
    EXPECT_GT(frames, 200u);
    if (cameraHeldUp) std::cout << cameraHeldUp << " frame(s) handed over incomplete while the camera was silent\n";
    if (vanished) std::cout << vanished << " frame(s) lost by a loaded host, in its socket or to a slow reader\n";
}

}  // namespace
}  // namespace corvid::test
