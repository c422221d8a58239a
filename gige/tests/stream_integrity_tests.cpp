// What reaches the caller under loss and from a faulty or hostile camera, on
// both receive paths (the library's socket and the filter driver): a frame
// is complete only when every packet of it arrived, and one stray block id
// neither stops the stream nor makes frames count as lost.
#include "gevfilter/gev_filter.h"
#include "gevproto/gvsp.h"
#include "stream_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace corvid::test {
namespace {

using namespace gevproto;
using ombrix::sim::SendAction;
using ombrix::sim::StreamPacketInfo;

// The slow run takes the cases that take a path once more, under their own names.
#ifdef INTEGRITY_EVERY_CASE
#define kCases Repeats
#else
#define kCases Cases
#endif

enum class Path { Socket, Driver };
void PrintTo(Path path, std::ostream* os) { *os << (path == Path::Socket ? "socket" : "driver"); }

class IntegrityTest : public GevStreamTest {
protected:
    void TearDown() override {
        GevStreamTest::TearDown();
        gevfilter::SelectBackend(gevfilter::Backend::PacketRing);
    }

    // Opens the camera and, for the driver path, the filter driver; false: skipped.
    bool OpenPath(Path path, ombrix::sim::CameraConfig config, bool resend) {
        if (path == Path::Driver) {
            const int probe = socket(AF_PACKET, SOCK_RAW, 0);
            if (probe < 0) return false;
            close(probe);
        }
        m_site = &OpenStreaming(config);
        if (path == Path::Driver && GEVInitFilterDriver(1) != 0) return false;
        return GEVSetPacketResend(1, resend) == 0;
    }

    // The frames lost that the library counted at the stop.
    static int CountedLost() {
        for (const auto& line : LogLines::Take()) {
            int frames = 0, errors = -1;
            if (std::sscanf(line.c_str(), "[INFO] - Frames: %d, Errors: %d", &frames, &errors) == 2) return errors;
        }
        return -1;
    }

    ombrix::sim::GevCamera& Camera() { return *m_site->camera; }

    CameraSite* m_site = nullptr;
};

void SetBlockId(std::vector<uint8_t>& d, uint64_t id, bool extended) {
    if (extended) {
        for (int i = 0; i < 8; ++i) d[8 + i] = uint8_t(id >> (56 - 8 * i));
    } else {
        d[2] = uint8_t(id >> 8);
        d[3] = uint8_t(id);
    }
}

const char* PathName(Path path) { return path == Path::Socket ? "Socket" : "Driver"; }

// One packet of one block lost at its first sending, and one packet in ten
// of every block lost on a link whose drops repeat with their seed.
struct DamageCase {
    const char* name;
    uint64_t block;
    uint32_t packet;  // 0 leader, 1..5 payload
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedFrames : public IntegrityTest, public ::testing::WithParamInterface<std::tuple<Path, DamageCase>> {};

TEST_P(DamagedFrames, AreNeverDeliveredComplete) {
    const auto [path, damage] = GetParam();
    if (!OpenPath(path, SmallCamera(), true)) GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
    auto random = std::make_shared<std::mt19937>(2007);  // the hook runs on the camera's thread
    Camera().SetStreamHook([random, damage](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        const bool chosen = p.blockId == damage.block && p.packetId == damage.packet;
        const bool lost = !p.resent && (chosen || (*random)() % 10 == 0);
        return SendAction{lost ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    bool chosenSeen = false;
    for (int i = 0; i < 20; ++i) {
        GevImageHeader h{};
        const GevStatus status = GEVGetImage(1, &h);
        ASSERT_TRUE(status == 0 || status == GEV_STATUS_INCOMPLETE_IMAGE) << std::hex << status;
        chosenSeen = chosenSeen || h.blockId == damage.block;
        if (status == 0) {
            EXPECT_EQ(h.width, 64) << "block " << h.blockId;
            EXPECT_EQ(h.height, 16) << "block " << h.blockId;
            EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId << " delivered complete";
        } else {
            EXPECT_GT(h.missingPackets, 0u) << "block " << h.blockId;
        }
    }
    StopCamera();
    GEVAcquisitionStop(1);
    EXPECT_TRUE(chosenSeen) << "block " << damage.block << " was delivered";
}

INSTANTIATE_TEST_SUITE_P(
    kCases, DamagedFrames,
    ::testing::Combine(::testing::Values(Path::Socket, Path::Driver),
#ifndef INTEGRITY_EVERY_CASE
                       ::testing::Values(DamageCase{"FirstBlockLeader", 1, 0}, DamageCase{"FirstData", 4, 1},
                                         DamageCase{"LastData", 4, 5})),
#else
                       ::testing::Values(DamageCase{"FirstBlockFirstData", 1, 1}, DamageCase{"Leader", 4, 0})),
#endif
    [](const auto& info) {
        return std::string(PathName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// Block ids a faulty or hostile camera sends: a lone packet far off the
// count, or a counter that starts again or runs backwards from block 10 on.
struct HostileCase {
    const char* name;
    bool extended;
    bool resend;  // the camera answers resend requests only under its own ids
    // Frames of 24 that arrive whole: a counter that changes every block
    // costs each block the packets before the change is certain.
    int minComplete;
    // The id sent for a packet of block b (packet k, format f); b when unchanged.
    uint64_t (*sent)(uint64_t b, uint32_t k, uint8_t f);
    // The camera's block behind a delivered id, once the count changed.
    uint64_t (*real)(uint64_t delivered);
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileIds : public IntegrityTest, public ::testing::WithParamInterface<std::tuple<Path, HostileCase>> {};

TEST_P(HostileIds, StreamGoesOnAndNothingCountsAsLost) {
    const auto [path, hostile] = GetParam();
    auto config = SmallCamera();
    config.extendedIds = hostile.extended;
    if (config.extendedIds) {
        config.gevVersion = 0x00020000;
        config.packetSize = 280;  // 232 payload bytes, as with standard ids
    }
    if (!OpenPath(path, config, hostile.resend)) GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
    Camera().SetStreamHook([hostile](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        if (p.format != 0 && !p.resent) SetBlockId(d, hostile.sent(p.blockId, p.packetId, p.format), hostile.extended);
        return SendAction{};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    uint64_t previous = 0;
    bool changed = false;
    int complete = 0;
    for (int i = 0; i < 24; ++i) {
        GevImageHeader h{};
        const GevStatus status = GEVGetImage(1, &h);
        ASSERT_TRUE(status == 0 || status == GEV_STATUS_INCOMPLETE_IMAGE)
            << std::hex << status << " after block " << std::dec << previous;
        changed = changed || (previous != 0 && (h.blockId <= previous || h.blockId > previous + 5));
        previous = h.blockId;
        if (status != 0) continue;
        ++complete;
        const uint64_t real = changed ? hostile.real(h.blockId) : h.blockId;
        EXPECT_TRUE(HasPattern(Memory(), 1024, real)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
    EXPECT_GE(complete, hostile.minComplete);
    EXPECT_EQ(CountedLost(), 0);
}

constexpr uint64_t kFarAhead64 = uint64_t(1) << 40;

INSTANTIATE_TEST_SUITE_P(
    kCases, HostileIds,
    ::testing::Combine(
        ::testing::Values(Path::Socket, Path::Driver),
        ::testing::Values(
#ifndef INTEGRITY_EVERY_CASE
            HostileCase{"StrayFarAhead16", false, true, 20,
                        [](uint64_t b, uint32_t k, uint8_t) { return b == 5 && k == 2 ? b + 0x7000 : b; },
                        [](uint64_t d) { return d; }},
            HostileCase{"StrayNearAhead16", false, true, 20,
                        [](uint64_t b, uint32_t k, uint8_t) { return b == 5 && k == 2 ? b + 3 : b; },
                        [](uint64_t d) { return d; }},
            HostileCase{"StrayFarAhead64", true, true, 20,
                        [](uint64_t b, uint32_t k, uint8_t) { return b == 5 && k == 2 ? b + kFarAhead64 : b; },
                        [](uint64_t d) { return d; }},
            HostileCase{"CounterRestart64", true, false, 12,
                        [](uint64_t b, uint32_t, uint8_t) { return b >= 10 ? b - 9 : b; },
                        [](uint64_t d) { return d + 9; }},
            HostileCase{"CounterReset16", false, false, 12,
                        [](uint64_t b, uint32_t, uint8_t) { return b >= 10 ? b - 9 : b; },
                        [](uint64_t d) { return d + 9; }},
            HostileCase{"RunningBackwards16", false, false, 0,
                        [](uint64_t b, uint32_t, uint8_t) { return b >= 10 ? 1000 - b : b; },
                        [](uint64_t d) { return 1000 - d; }}
#else
            HostileCase{"StrayLeaderFarAhead16", false, true, 20,
                        [](uint64_t b, uint32_t, uint8_t f) { return b == 5 && f == 1 ? b + 0x7000 : b; },
                        [](uint64_t d) { return d; }}
#endif
            )),
    [](const auto& info) {
        return std::string(PathName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A link that reorders or delays packets but loses none: the receiver learns
// how far it reorders and how long answers take, and asks the camera for
// next to nothing again.
struct LateCase {
    const char* name;
    ombrix::sim::LinkImpairment link;
    // Packets asked for again at most, in percent: a few where a packet came
    // later than any before it (the link reorders one in twenty, or most under jitter).
    int askedPercent;
    friend void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
};

class LatePackets : public IntegrityTest, public ::testing::WithParamInterface<std::tuple<Path, LateCase>> {};

TEST_P(LatePackets, AreNotAskedForAgain) {
    const auto [path, late] = GetParam();
    auto config = SmallCamera();
    config.width = 256;
    config.height = 64;  // 16384 bytes, 71 packets
    config.frameRate = 100;
    if (!OpenPath(path, config, true)) GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
    Camera().SetStreamHook(ombrix::sim::MakeImpairment(late.link));
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    constexpr int kFrames = 40;
    for (int i = 0; i < kFrames; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0) << "frame " << i;
        EXPECT_TRUE(HasPattern(Memory(), 16384, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
    // The first blocks are asked for before the receiver has seen how the link reorders.
    constexpr uint64_t kLearning = 5;
    uint64_t asked = 0;
    for (const auto& command : Camera().Received(kPacketResendCmd)) {
        PacketResendRequest request;
        if (ParsePacketResend(command.datagram.data(), command.datagram.size(), &request) &&
            request.blockId > kLearning)
            asked += request.last - request.first + 1;
    }
    EXPECT_LE(asked, uint64_t((kFrames - kLearning) * 71 * late.askedPercent / 100)) << "packets asked for again";
}

ombrix::sim::LinkImpairment Reordering(double rate, int delayMs, int jitterMs) {
    ombrix::sim::LinkImpairment link;
    link.reorderRate = rate;
    link.delayMs = delayMs;
    link.jitterMs = jitterMs;
    link.seed = 2007;
    return link;
}

INSTANTIATE_TEST_SUITE_P(kCases, LatePackets,
                         ::testing::Combine(::testing::Values(Path::Socket, Path::Driver),
#ifndef INTEGRITY_EVERY_CASE
                                            ::testing::Values(LateCase{"Reorder5Percent", Reordering(0.05, 0, 0), 1},
                                                              LateCase{"Jitter", Reordering(0, 2, 2), 5})),
#else
                                            ::testing::Values(LateCase{"Reorder20Percent", Reordering(0.2, 0, 0), 1},
                                                              LateCase{"WideJitter", Reordering(0, 5, 5), 5})),
#endif
                         [](const auto& info) {
                             return std::string(PathName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

#ifndef INTEGRITY_EVERY_CASE
// A burst lost on a link seen to reorder is asked for as one run once the
// packets after it came, not a request more for each of them inside the window.
class LostBurst : public IntegrityTest, public ::testing::WithParamInterface<Path> {};

TEST_P(LostBurst, IsAskedForWhole) {
    auto config = SmallCamera();
    config.width = 256;
    config.height = 64;  // 16384 bytes, 71 packets
    config.frameRate = 100;
    if (!OpenPath(GetParam(), config, true)) GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
    constexpr uint64_t kBurstBlock = 4;
    constexpr uint32_t kFirst = 20, kLast = 40;
    // Packet 5 of every block comes behind 6 to 8: the link reorders by three.
    Camera().SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        if (p.resent || p.format != kGvspPayload) return SendAction{};
        if (p.blockId == kBurstBlock && p.packetId >= kFirst && p.packetId <= kLast) return SendAction{SendAction::Drop};
        return SendAction{p.packetId >= 5 && p.packetId <= 7 ? SendAction::Reorder : SendAction::Send};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (uint64_t i = 1; i <= kBurstBlock + 1; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0) << "frame " << i;
        EXPECT_TRUE(HasPattern(Memory(), 16384, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    for (const auto& command : Camera().Received(kPacketResendCmd)) {
        PacketResendRequest request;
        if (ParsePacketResend(command.datagram.data(), command.datagram.size(), &request) &&
            request.blockId == kBurstBlock)
            asked.emplace_back(request.first, request.last);
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), std::make_pair(kFirst, kLast)) << "the first request for the burst";
}

INSTANTIATE_TEST_SUITE_P(Cases, LostBurst, ::testing::Values(Path::Socket, Path::Driver),
                         [](const auto& info) { return std::string(PathName(info.param)); });
#endif

}  // namespace
}  // namespace corvid::test
