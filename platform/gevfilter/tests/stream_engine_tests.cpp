// The driver stand-in's reassembly and blocking read, fed GVSP datagrams
// directly: images reach the reader whole and in block order, whether the
// block is assembled in the waiting reader's memory or queued first.
#include "packet_ring.h"
#include "stream_engine.h"

#include "gevproto/gev_wire.h"
#include "gevproto/gvsp.h"
#include "netns/private_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace gevfilter {
namespace {

constexpr uint32_t kPacketPayload = 100;
constexpr uint32_t kPackets = 4;
constexpr uint32_t kPayload = kPacketPayload * kPackets;

uint8_t Content(uint16_t block, size_t at) { return uint8_t(block * 31 + at * 7); }

std::vector<uint8_t> Header(uint16_t block, uint8_t format, uint32_t packet) {
    return {0, 0, uint8_t(block >> 8), uint8_t(block), format, uint8_t(packet >> 16), uint8_t(packet >> 8),
            uint8_t(packet)};
}

std::vector<uint8_t> Leader(uint16_t block) {
    auto d = Header(block, 1, 0);
    std::vector<uint8_t> body(36, 0);
    body[3] = uint8_t(gevproto::kPayloadImage);
    body[11] = uint8_t(block);          // timestamp
    body[19] = uint8_t(kPayload / 4);   // size x
    body[23] = 4;                       // size y
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::vector<uint8_t> Payload(uint16_t block, uint32_t k) {
    auto d = Header(block, 3, k);
    for (size_t i = 0; i < kPacketPayload; ++i) d.push_back(Content(block, (k - 1) * kPacketPayload + i));
    return d;
}

std::vector<uint8_t> Resent(uint16_t block, uint32_t k) {
    auto d = Payload(block, k);
    d[0] = 0x01;  // status: resent packet
    return d;
}

std::vector<uint8_t> Trailer(uint16_t block) {
    auto d = Header(block, 2, kPackets + 1);
    std::vector<uint8_t> body(8, 0);
    body[3] = uint8_t(gevproto::kPayloadImage);
    body[7] = 4;
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

class Engine : public ::testing::Test {
protected:
    void Open(uint16_t buffers, uint32_t imageWaitMs = 2000, bool resend = false) {
        StreamBlock block{};
        block.resend = resend;
        block.resendBudget = 10;
        block.deviceAddress = htonl(INADDR_LOOPBACK);
        block.payloadSize = kPayload;
        block.packetPayload = kPacketPayload;
        block.device = 1;
        block.imageWaitMs = imageWaitMs;
        StreamSettings settings;
        settings.bufferCount = buffers;
        m_engine = std::make_unique<StreamEngine>(block, settings);
    }

    void Send(const std::vector<uint8_t>& d) {
        const Datagram datagram{d.data(), d.size()};
        m_engine->TakeAll(&datagram, 1);
    }

    // Packets of a block, those in skip left out.
    void SendBlock(uint16_t block, std::vector<uint32_t> skip = {}) {
        Send(Leader(block));
        for (uint32_t k = 1; k <= kPackets; ++k)
            if (std::find(skip.begin(), skip.end(), k) == skip.end()) Send(Payload(block, k));
        Send(Trailer(block));
    }

    struct Got {
        int result;
        std::vector<uint8_t> image;
        uint64_t blockId;
        uint32_t missing;
    };

    // A read on its own thread, so that the datagrams can come while it waits.
    std::future<Got> ReadLater() {
        auto got = std::async(std::launch::async, [this] { return ReadNow(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it wait
        return got;
    }

    Got ReadNow() {
        Got got{0, std::vector<uint8_t>(kPayload, 0xEE), 0, 0};
        got.result = m_engine->Read(got.image.data(), got.image.size());
        const ImageHeader h = m_engine->LastHeader();
        got.blockId = h.blockId;
        got.missing = h.missingPackets;
        return got;
    }

    static bool Holds(const std::vector<uint8_t>& image, uint16_t block) {
        for (size_t i = 0; i < image.size(); ++i)
            if (image[i] != Content(block, i)) return false;
        return true;
    }

    std::unique_ptr<StreamEngine> m_engine;
};

TEST_F(Engine, WaitingReadGetsEachBlockWhole) {
    Open(4);
    for (uint16_t block = 1; block <= 3; ++block) {
        auto pending = ReadLater();
        SendBlock(block);
        const Got got = pending.get();
        EXPECT_EQ(got.result, 0) << block;
        EXPECT_EQ(got.blockId, block);
        EXPECT_EQ(got.missing, 0u);
        EXPECT_TRUE(Holds(got.image, block)) << block;
    }
}

TEST_F(Engine, QueuedImagesComeBeforeTheOneAssembledLater) {
    Open(4);
    SendBlock(1);
    SendBlock(2);
    std::vector<uint64_t> order;
    for (uint16_t expected = 1; expected <= 3; ++expected) {
        std::future<Got> pending = expected == 3 ? ReadLater() : std::async(std::launch::deferred, [this] {
            return ReadNow();
        });
        if (expected == 3) SendBlock(3);
        const Got got = pending.get();
        EXPECT_EQ(got.result, 0);
        order.push_back(got.blockId);
        EXPECT_TRUE(Holds(got.image, uint16_t(got.blockId))) << got.blockId;
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(Engine, ReadThatGivesUpMidBlockLosesNothingOfIt) {
    Open(4, 60);
    auto pending = ReadLater();
    Send(Leader(1));
    Send(Payload(1, 1));
    Send(Payload(1, 2));
    EXPECT_EQ(pending.get().result, ETIMEDOUT);
    Send(Payload(1, 3));
    Send(Payload(1, 4));
    Send(Trailer(1));
    const Got got = ReadNow();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.blockId, 1u);
    EXPECT_TRUE(Holds(got.image, 1)) << "packets stored before the read gave up are kept";
}

TEST_F(Engine, IncompleteBlockInPlaceIsReportedIncomplete) {
    Open(4);
    auto pending = ReadLater();
    SendBlock(1, {3});
    Send(Leader(2));  // the block waiting for packet 3 is handed over
    const Got got = pending.get();
    EXPECT_EQ(got.result, EIO);
    EXPECT_EQ(got.blockId, 1u);
    EXPECT_EQ(got.missing, 1u);
    uint32_t frames = 0, missingFrames = 0, lost = 0, window = 0;
    uint64_t ms = 0;
    m_engine->Statistics(&frames, &missingFrames, &lost, &window, &ms);
    EXPECT_EQ(lost, 1u);
}

TEST_F(Engine, ReaderBehindLosesItsOldestImageAndCountsIt) {
    Open(2);
    for (uint16_t block = 1; block <= 3; ++block) SendBlock(block);
    EXPECT_EQ(ReadNow().blockId, 2u);
    EXPECT_EQ(ReadNow().blockId, 3u);
    uint32_t frames = 0, missingFrames = 0, lost = 0, window = 0;
    uint64_t ms = 0;
    m_engine->Statistics(&frames, &missingFrames, &lost, &window, &ms);
    EXPECT_EQ(missingFrames, 1u);
}

TEST_F(Engine, BlocksThatNeverCameAreCountedAlsoAfterALostTrailer) {
    Open(4);
    Send(Leader(1));
    for (uint32_t k = 1; k <= kPackets; ++k) Send(Payload(1, k));  // its trailer is lost
    SendBlock(4);                                                  // blocks 2 and 3 are lost whole
    uint32_t frames = 0, missingFrames = 0, lost = 0, window = 0;
    uint64_t ms = 0;
    m_engine->Statistics(&frames, &missingFrames, &lost, &window, &ms);
    EXPECT_EQ(missingFrames, 2u);
    EXPECT_EQ(lost, 2 * kPackets);
    EXPECT_EQ(ReadNow().blockId, 1u);
    EXPECT_EQ(ReadNow().blockId, 4u);
}

// Resend requests go to the device's address, the loopback of a private
// network, where a socket in the device's place counts them.
class Resending : public Engine {
protected:
    void SetUp() override {
        std::string why;
        m_network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        m_device = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(gevproto::kGvcpPort);
        ASSERT_EQ(bind(m_device, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        Open(4, 2000, true);
    }
    void TearDown() override {
        if (m_device >= 0) close(m_device);
    }
    // How often packet k of the block was asked for since the last call (a
    // request on loopback has arrived by the time the engine returns).
    int Requests(uint16_t block, uint32_t k) {
        int count = 0;
        uint8_t d[gevproto::kPacketResendMaxBytes];
        for (ssize_t n; (n = recv(m_device, d, sizeof d, MSG_DONTWAIT)) > 0;) {
            gevproto::PacketResendRequest r;
            if (gevproto::ParsePacketResend(d, size_t(n), &r) && r.blockId == block && r.first <= k && k <= r.last)
                ++count;
        }
        return count;
    }
    // The receiver has read all that came until a resend interval from now.
    void ReadOnPastAnInterval() {
        m_engine->ReadUpTo(std::chrono::steady_clock::now() + gevproto::ResendClock::Interval(200), true);
    }

    std::unique_ptr<ombrix::netns::PrivateNetwork> m_network;
    int m_device = -1;
};

TEST_F(Resending, ResentPacketAfterTheNextLeaderStillCompletesItsBlock) {
    SendBlock(1, {3});
    Send(Leader(2));
    Send(Payload(2, 1));
    Send(Resent(1, 3));
    const Got first = ReadNow();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.blockId, 1u);
    EXPECT_TRUE(Holds(first.image, 1));
    for (uint32_t k = 2; k <= kPackets; ++k) Send(Payload(2, k));
    Send(Trailer(2));
    const Got second = ReadNow();
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.blockId, 2u);
    EXPECT_TRUE(Holds(second.image, 2));
}

// A resent packet held back: its first answer lost, or coming only after the
// whole next block. Either way the block waiting for it completes, and the
// blocks behind it keep their order.
struct HeldBackCase {
    const char* name;
    bool firstAnswerLost;
    bool afterNextBlock;
};

class ResentPacketHeldBack : public Resending, public ::testing::WithParamInterface<HeldBackCase> {};

TEST_P(ResentPacketHeldBack, BlockWaitingForItCompletes) {
    const HeldBackCase c = GetParam();
    SendBlock(1, {3});
    EXPECT_EQ(Requests(1, 3), 1);
    if (c.afterNextBlock) SendBlock(2);
    if (c.firstAnswerLost) {
        ReadOnPastAnInterval();
        EXPECT_EQ(Requests(1, 3), 1) << "asked again once the receiver read on without the answer";
    }
    Send(Resent(1, 3));
    const Got first = ReadNow();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.blockId, 1u);
    EXPECT_TRUE(Holds(first.image, 1));
    if (c.afterNextBlock) {
        const Got second = ReadNow();
        EXPECT_EQ(second.result, 0);
        EXPECT_EQ(second.blockId, 2u);
        EXPECT_TRUE(Holds(second.image, 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResentPacketHeldBack,
                         ::testing::Values(HeldBackCase{"first_answer_lost", true, false},
                                           HeldBackCase{"after_next_block", false, true},
                                           HeldBackCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Resending, UnansweredPacketIsAskedForWithinItsBudgetThenItsBlockIsGivenUp) {
    SendBlock(1, {3});
    SendBlock(2);
    int asked = Requests(1, 3);
    for (int i = 0; i < 20; ++i) {
        ReadOnPastAnInterval();
        asked += Requests(1, 3);
    }
    EXPECT_EQ(asked, 10) << "the resend budget";
    m_engine->ReadUpTo(std::chrono::steady_clock::now() + StreamEngine::kPacketTimeout, true);
    const Got first = ReadNow();
    EXPECT_EQ(first.result, EIO);
    EXPECT_EQ(first.blockId, 1u);
    EXPECT_EQ(first.missing, 1u);
    const Got second = ReadNow();
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.blockId, 2u);
}

TEST_F(Engine, StopEndsAWaitingRead) {
    Open(2);
    auto pending = ReadLater();
    Send(Leader(1));
    Send(Payload(1, 1));
    m_engine->Stop();
    EXPECT_EQ(pending.get().result, ETIMEDOUT);
}

// Datagrams sent to a receiver that does not read fill its ring (or its
// socket's buffer) on the loopback of a private network: every one of them is
// afterwards either handed over or counted as dropped, however often the
// count is asked for.
class PacketRingOverflow : public ::testing::TestWithParam<bool> {};

TEST_P(PacketRingOverflow, EveryDatagramIsHandedOverOrCountedAsDropped) {
    std::string why;
    auto network = ombrix::netns::PrivateNetwork::Create(&why);
    if (!network) GTEST_SKIP() << "needs a private network namespace: " << why;
    if (!PacketSocketsAllowed()) GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
    constexpr uint16_t kPort = 40123;
    int error = 0;
    auto ring = PacketRing::Open("lo", htonl(INADDR_LOOPBACK), kPort, GetParam(), &error);
    ASSERT_TRUE(ring) << error;
    // 96 MB: more than the ring (64 MB) or the socket's buffer holds.
    constexpr uint64_t kSent = 12000;
    constexpr size_t kSize = 8000;
    const std::vector<uint8_t> datagram(kSize, 0x5A);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(kPort);
    for (uint64_t i = 0; i < kSent; ++i)
        ASSERT_EQ(sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(datagram.size()));
    close(sender);
    uint64_t received = 0;
    auto count = [](void* context, const Datagram* datagrams, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (datagrams[i].size == kSize) ++*static_cast<uint64_t*>(context);
    };
    const uint64_t droppedEarly = ring->Dropped();
    EXPECT_GT(droppedEarly, 0u);
    // Reads until every datagram is accounted for; a quiet second means one went missing.
    while (received + ring->Dropped() < kSent && ring->Receive(1000, count, &received)) {
    }
    EXPECT_GE(ring->Dropped(), droppedEarly);
    EXPECT_EQ(received + ring->Dropped(), kSent);
    EXPECT_GT(received, 0u);
}

INSTANTIATE_TEST_SUITE_P(Receivers, PacketRingOverflow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "mapped_ring" : "batches"; });

}  // namespace
}  // namespace gevfilter
