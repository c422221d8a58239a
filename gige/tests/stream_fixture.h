// Streaming from the simulated camera into the library, for data-plane tests.
#pragma once

#include "gevproto/gev_wire.h"
#include "gev_network_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <vector>

namespace corvid::test {

class GevStreamTest : public GevNetworkTest {
protected:
    // A small camera (64 x 16 Mono8, 1024 bytes in 5 packets of 232 bytes) so
    // that every frame crosses several packets.
    static ombrix::sim::CameraConfig SmallCamera() {
        ombrix::sim::CameraConfig c;
        c.width = 64;
        c.height = 16;
        c.packetSize = 268;  // 232 payload bytes + 36 (IP, UDP, GVSP)
        c.frameRate = 200;
        return c;
    }

    CameraSite& OpenStreaming(ombrix::sim::CameraConfig config, uint8_t logMask = 0x07,
                              GevLogCallback log = &LogLines::Callback) {
        auto& site = AddCamera(0, config);
        if (Open(1, site, GEV_ACCESS_CONTROL, log) != 0) throw std::runtime_error("open failed");
        GEVSetDetailedLog(1, logMask);
        // Room for every frame a test reads: a reader slowed by a loaded
        // machine or a sanitizer must not lose its oldest image to the camera's
        // 200 frames/s. Tests of the ring's own limits set their count.
        GEVSetBufferCount(1, 64);
        if (GEVOpenStreamChannel(1, 0, 0, 0) != 0) throw std::runtime_error("stream channel failed");
        GEVSetMemorySize(1, int32_t(site.camera->Register(gevproto::kRegPayloadSize)));
        return site;
    }

    static GevStatus StartCamera() {
        uint32_t on = 1;
        return GEVWriteRegister(1, gevproto::kRegAcquisitionControl, 1, &on);
    }
    static GevStatus StopCamera() {
        uint32_t off = 0;
        return GEVWriteRegister(1, gevproto::kRegAcquisitionControl, 1, &off);
    }

    // Every byte of an image is the camera's pattern for its block.
    static bool HasPattern(const uint8_t* image, size_t size, uint64_t blockId) {
        for (size_t i = 0; i < size; ++i)
            if (image[i] != ombrix::sim::PatternByte(blockId, i)) return false;
        return true;
    }

    // Starts, takes count images (each must arrive complete), stops; the block ids in order.
    static std::vector<uint64_t> StreamBlockIds(int count) {
        std::vector<uint64_t> ids;
        if (GEVAcquisitionStart(1, 0) != 0 || StartCamera() != 0) return ids;
        for (int i = 0; i < count; ++i) {
            GevImageHeader h{};
            if (GEVGetImage(1, &h) != 0) break;
            ids.push_back(h.blockId);
        }
        StopCamera();
        GEVAcquisitionStop(1);
        return ids;
    }

    // A fetch waiting for an image that never comes (the camera is not
    // started) returns with a time-out as soon as end runs, long before its
    // image wait is over. The bounds are generous: they catch a fetch or a
    // stop that waits on, not a slow machine.
    static void ExpectEndingWakesAWaitingFetch(const std::function<GevStatus()>& fetch,
                                               const std::function<GevStatus()>& end) {
        using namespace std::chrono;
        GevChannelParams params{};
        ASSERT_EQ(GEVGetChannelParameter(1, &params), 0);
        params.imageWaitTimeoutMs = 30000;
        ASSERT_EQ(GEVSetChannelParameter(1, &params), 0);
        ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
        auto waiting = std::async(std::launch::async, fetch);
        ASSERT_EQ(waiting.wait_for(milliseconds(300)), std::future_status::timeout) << "the fetch did not wait";
        const auto ending = steady_clock::now();
        EXPECT_EQ(end(), 0);
        EXPECT_LT(steady_clock::now() - ending, seconds(5)) << "the stop waited behind the fetch";
        ASSERT_EQ(waiting.wait_for(seconds(5)), std::future_status::ready) << "the fetch still waits";
        EXPECT_EQ(waiting.get(), GEV_STATUS_TIMEOUT);
    }

    // Packet 3 of block 2 held back: its first send dropped, then the first
    // answersLost answers to requests for it; a later answer sent delayMs
    // late. also may change other datagrams. Counts the answers sent.
    static std::shared_ptr<std::atomic<int>> HoldBackResentPacket(
        ombrix::sim::GevCamera& camera, int answersLost, int delayMs,
        std::function<void(const ombrix::sim::StreamPacketInfo&, std::vector<uint8_t>&)> also = {}) {
        auto answers = std::make_shared<std::atomic<int>>(0);
        camera.SetStreamHook([=](const ombrix::sim::StreamPacketInfo& p, std::vector<uint8_t>& d) {
            ombrix::sim::SendAction action;
            if (p.blockId == 2 && p.packetId == 3 && p.format == 3) {
                if (!p.resent || answers->fetch_add(1) < answersLost) action.kind = ombrix::sim::SendAction::Drop;
                else action.delayMs = delayMs;
            }
            if (also) also(p, d);
            return action;
        });
        return answers;
    }

    // Streams blocks 1 and 2 (resend on): block 2 arrives whole.
    static void ExpectSecondBlockWhole() {
        ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
        ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
        ASSERT_EQ(StartCamera(), 0);
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0);
        ASSERT_EQ(h.blockId, 1u);
        EXPECT_EQ(GEVGetImage(1, &h), 0) << "block " << h.blockId;
        EXPECT_EQ(h.blockId, 2u);
        EXPECT_EQ(h.missingPackets, 0u);
        EXPECT_TRUE(HasPattern(Memory(), 1024, 2));
        StopCamera();
        GEVAcquisitionStop(1);
    }

    static uint8_t* Memory() {
        void* p = nullptr;
        GEVGetPixelPtr(1, 0, &p);
        return static_cast<uint8_t*>(p);
    }
};

}  // namespace corvid::test
