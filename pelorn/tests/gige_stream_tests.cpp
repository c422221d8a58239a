// Frames of a simulated camera through the producer's data stream.
#include "gige_fixture.h"
#include "huge_payload.h"
#include "library_stream.h"

#include <algorithm>

namespace pelorn::test {
namespace {

TEST_F(GigECameraTest, HundredFramesArriveWithTheTestPatternIntact) {
    StartCamera([](auto& c) {
        c.width = 320;
        c.height = 240;
        c.frameRate = 200;
    });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    const size_t payload = 320 * 240;
    Acquisition acquisition(m_device, payload, 4);
    EXPECT_EQ(acquisition.Info(STREAM_INFO_PAYLOAD_SIZE, 8), payload);
    ASSERT_EQ(WriteBE(m_port, 0xA000, 1), GC_ERR_SUCCESS);  // the camera's acquisition start
    EXPECT_EQ(ReadU32(m_port, 0x10000014), 1u);  // stream features locked while streaming
    int intact = 0;
    std::vector<BufferFacts> run;
    for (int frame = 0; frame < 100; ++frame) {
        GC_ERROR result = 0;
        BUFFER_HANDLE buffer = nullptr;
        const uint8_t* data = acquisition.Next(2000, &result, &buffer);
        ASSERT_EQ(result, GC_ERR_SUCCESS) << "frame " << frame;
        if (data && PatternIntact(data, payload)) ++intact;
        run.push_back(FactsOf(acquisition.stream, buffer));
        DSQueueBuffer(acquisition.stream, buffer);
    }
    EXPECT_EQ(intact, 100);
    ExpectImageRun(run, 320, 240, 0x01080001, true);  // Mono8, stamped by the camera
    uint64_t frequency = 0;
    size_t size = sizeof frequency;
    ASSERT_EQ(DevGetInfo(m_device, DEVICE_INFO_TIMESTAMP_FREQUENCY, nullptr, &frequency, &size), GC_ERR_SUCCESS);
    EXPECT_GT(frequency, 0u);
    EXPECT_GE(acquisition.Info(1001, 8), 100u * (payload / 1464));  // total packets
    EXPECT_EQ(acquisition.Info(1002, 8), 0u);                        // lost packets
    EXPECT_EQ(WriteBE(m_port, 0xA000, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(acquisition.Close(), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(m_port, 0x10000014), 0u);
}

TEST_F(GigECameraTest, RegistersOptionsAndFramesFromSeveralThreadsAtOnce) {
    StartCamera([](auto& c) {
        c.width = 160;
        c.height = 120;
        c.frameRate = 200;
    });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    Acquisition acquisition(m_device, 160 * 120, 4);
    ASSERT_EQ(WriteBE(m_port, 0xA000, 1), GC_ERR_SUCCESS);
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                GC_ERROR r = 0;
                if (BigEndian(ReadU32(m_port, kRegWidth, &r)) != 160 || r != 0) ++failures;
                if (BigEndian(ReadU32(m_port, kConnectionStatus, &r)) != 1 || r != 0) ++failures;
                if (t == 0 && WriteLE(m_port, kCommandTimeout, 200 + uint32_t(i)) != 0) ++failures;
            }
        });
    int frames = 0;
    for (; frames < 50; ++frames) {
        GC_ERROR result = 0;
        BUFFER_HANDLE buffer = nullptr;
        const uint8_t* data = acquisition.Next(2000, &result, &buffer);
        if (!data || !PatternIntact(data, 160 * 120)) break;
        DSQueueBuffer(acquisition.stream, buffer);
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(frames, 50);
}

// A leader whose width disagrees with the register ends nothing: CorvidLib
// delivers the block, which arrived whole, with the registers' geometry into
// the consumer's buffer (as on the filter-driver path).
TEST_F(GigECameraTest, MalformedLeaderEndsNothingAndTheStreamGoesOn) {
    auto& camera = StartCamera([](auto& c) {
        c.width = 160;
        c.height = 120;
        c.frameRate = 100;
    });
    camera.SetStreamHook([](const ombrix::sim::StreamPacketInfo& p, std::vector<uint8_t>& d) {
        if (p.format == 1 && p.blockId == 3) d[8 + 16 + 3] += 1;  // size x one above the register
        return ombrix::sim::SendAction{};
    });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    Acquisition acquisition(m_device, 160 * 120, 4);
    ASSERT_EQ(WriteBE(m_port, 0xA000, 1), GC_ERR_SUCCESS);
    std::vector<uint8_t> firstBytes;
    for (int frame = 0; frame < 8; ++frame) {
        GC_ERROR result = 0;
        BUFFER_HANDLE buffer = nullptr;
        const uint8_t* data = acquisition.Next(2000, &result, &buffer);
        ASSERT_EQ(result, GC_ERR_SUCCESS) << "frame " << frame;
        EXPECT_TRUE(PatternIntact(data, 160 * 120));
        firstBytes.push_back(data[0]);
        DSQueueBuffer(acquisition.stream, buffer);
    }
    // Block b starts with byte 7b: block 3 (21) came once, as did its neighbours.
    for (uint8_t first : {uint8_t(14), uint8_t(21), uint8_t(28)})
        EXPECT_EQ(std::count(firstBytes.begin(), firstBytes.end(), first), 1) << int(first);
    EXPECT_EQ(WriteBE(m_port, 0xA000, 0), GC_ERR_SUCCESS);
}

// The camera's PayloadSize decides nothing about how much memory the stream commits.
TEST_F(GigECameraTest, HugePayloadCommitsNoMoreThanTheStreamMemoryLimit) {
    auto& camera = StartCamera([](auto& c) {
        c.width = 160;
        c.height = 120;
    });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    ExpectHugePayloadsRefused([&](uint64_t payload) { camera.SetRegister(0xA024, uint32_t(payload)); }, m_device);
}

TEST_F(GigECameraTest, StoppedCameraEndsTheStreamWithoutHanging) {
    StartCamera([](auto& c) {
        c.width = 160;
        c.height = 120;
        c.frameRate = 100;
        c.heartbeatTimeoutMs = 1500;
    });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    ASSERT_EQ(WriteLE(m_port, kCommandTimeout, 100), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(m_port, kCommandRetries, 1), GC_ERR_SUCCESS);
    Acquisition acquisition(m_device, 160 * 120, 4);
    ASSERT_EQ(WriteBE(m_port, 0xA000, 1), GC_ERR_SUCCESS);
    GC_ERROR result = 0;
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_NE(acquisition.Next(2000, &result, &buffer), nullptr);
    DSQueueBuffer(acquisition.stream, buffer);

    m_camera.reset();  // the camera is gone: no answers, no frames
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return ReadU32(m_port, kConnectionStatus) == 0; }, 1500ms));
    // Waits time out while the heartbeat still tries; once it gives up the stream reports the loss.
    while (true) {
        acquisition.Next(200, &result, &buffer);
        if (result == GC_ERR_SUCCESS) {  // frames already received before the loss
            DSQueueBuffer(acquisition.stream, buffer);
            continue;
        }
        if (result != GC_ERR_TIMEOUT || std::chrono::steady_clock::now() - stopped > 8000ms) break;
    }
    EXPECT_EQ(result, GC_ERR_ERROR);
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(acquisition.Close(), GC_ERR_SUCCESS);
    EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    m_device = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2000ms);
}

TEST_F(GigECameraTest, GrabWaitsForItsTimeOrWithoutEndUntilAStop) {
    StartCamera();  // its acquisition never started: no frames
    LibraryStream library;
    ASSERT_NO_FATAL_FAILURE(library.Open(0));
    ExpectGrabsWaitUntilTheirTimeOrAStop(library.Stream());
}

// Closing the camera does not wait behind a grab that waits for an image:
// the grab wakes and ends (the bounds catch a close that waits on).
TEST_F(GigECameraTest, ClosingTheDeviceEndsAWaitingGrab) {
    StartCamera();  // no frames
    LibraryStream library;
    ASSERT_NO_FATAL_FAILURE(library.Open(0));
    ASSERT_EQ(library.Stream().StartStream(0, 0xFFFFFFFF), 0);
    auto waiting = std::async(std::launch::async, [&] { return library.Stream().GrabFrame(nullptr, 0, 30000); });
    ASSERT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "the grab did not wait";
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(library.CloseDevice(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s) << "the close waited behind the grab";
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), kGrabStopped);
}

}  // namespace
}  // namespace pelorn::test
