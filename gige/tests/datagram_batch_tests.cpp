// Batched reception with payloads placed where they are expected to belong,
// over loopback inside a private network namespace.
#include "udp_socket.h"

#include "netns/private_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/udp.h>

#include <numeric>
#include <vector>

namespace corvid::test {
namespace {

constexpr size_t kHeader = 8;

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        const uint32_t loopback = htonl(INADDR_LOOPBACK);
        ASSERT_TRUE(m_receiver.Open(loopback, 0));
        ASSERT_TRUE(m_sender.Open(loopback, 0));
        ASSERT_TRUE(m_receiver.LocalPort(&m_to.port));
        m_to.address = loopback;
    }

    // A datagram of size bytes, byte i being first + i.
    void Send(size_t size, uint8_t first) {
        std::vector<uint8_t> d(size);
        std::iota(d.begin(), d.end(), first);
        ASSERT_TRUE(m_sender.SendTo(m_to, d.data(), d.size()));
    }

    // Datagrams of segment bytes each (the last one shorter when total says
    // so), sent as one that the system splits, and that a receiver asking for
    // UDP GRO receives joined again; byte i of the whole being first + i.
    void SendJoined(size_t segment, size_t total, uint8_t first) {
        std::vector<uint8_t> d(total);
        std::iota(d.begin(), d.end(), first);
        const int size = int(segment);
        ASSERT_EQ(setsockopt(m_sender.Fd(), IPPROTO_UDP, UDP_SEGMENT, &size, sizeof size), 0);
        ASSERT_TRUE(m_sender.SendTo(m_to, d.data(), d.size()));
    }

    static bool Counts(const uint8_t* p, size_t size, uint8_t first) {
        for (size_t i = 0; i < size; ++i)
            if (p[i] != uint8_t(first + i)) return false;
        return true;
    }

    std::unique_ptr<ombrix::netns::PrivateNetwork> m_network;
    UdpSocket m_receiver, m_sender;
    Endpoint m_to;
};

TEST_F(Batch, PlacedPayloadLandsInPlaceAndTheRestInItsSlot) {
    DatagramBatch batch(4, 200);
    std::vector<uint8_t> frame(300, 0xEE);
    batch.Place(0, kHeader, frame.data() + 100, 100);
    batch.Place(1, kHeader, frame.data(), 100);
    Send(kHeader + 100, 1);  // just what was expected
    Send(kHeader + 150, 2);  // more than its place holds
    Send(kHeader + 20, 3);   // nothing placed for it
    ASSERT_EQ(batch.Receive(m_receiver, 1000), 3);

    EXPECT_EQ(batch.Placed(0), frame.data() + 100);
    EXPECT_TRUE(Counts(batch.Data(0), kHeader, 1));
    EXPECT_TRUE(Counts(frame.data() + 100, 100, 1 + kHeader));

    ASSERT_EQ(batch.Size(1), kHeader + 150);
    batch.Gather(1);
    EXPECT_EQ(batch.Placed(1), nullptr);
    EXPECT_TRUE(Counts(batch.Data(1), kHeader + 150, 2)) << "the datagram is whole again in its slot";

    EXPECT_EQ(batch.Placed(2), nullptr);
    EXPECT_TRUE(Counts(batch.Data(2), kHeader + 20, 3));
    EXPECT_EQ(frame[299], 0xEE) << "nothing beyond the places given is written";
}

TEST_F(Batch, ClearedPlacementReceivesWhole) {
    DatagramBatch batch(2, 200);
    std::vector<uint8_t> frame(100, 0xEE);
    batch.Place(0, kHeader, frame.data(), 100);
    batch.ClearPlacement();
    Send(kHeader + 100, 5);
    ASSERT_EQ(batch.Receive(m_receiver, 1000), 1);
    EXPECT_EQ(batch.Placed(0), nullptr);
    EXPECT_TRUE(Counts(batch.Data(0), kHeader + 100, 5));
    EXPECT_EQ(frame[0], 0xEE);
}

TEST_F(Batch, PlacementLargerThanTheSlotIsRefused) {
    DatagramBatch batch(1, 64);
    std::vector<uint8_t> frame(100, 0xEE);
    batch.Place(0, kHeader, frame.data(), 100);
    Send(60, 7);
    ASSERT_EQ(batch.Receive(m_receiver, 1000), 1);
    EXPECT_EQ(batch.Placed(0), nullptr);
    EXPECT_TRUE(Counts(batch.Data(0), 60, 7));
    EXPECT_EQ(frame[0], 0xEE);
}

// Coalesced: the three datagrams of one joined message land in the places
// given one after another, the last (shorter) one too.
TEST_F(Batch, JoinedRunLandsInPlace) {
    ASSERT_TRUE(m_receiver.SetCoalescing(true));
    DatagramBatch batch(4, 200, true);
    std::vector<uint8_t> frame(400, 0xEE);
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(batch.Place(i, kHeader, frame.data() + 100 * i, 100));
    SendJoined(kHeader + 100, 2 * (kHeader + 100) + kHeader + 40, 1);
    ASSERT_EQ(batch.Receive(m_receiver, 1000), 3);
    EXPECT_EQ(batch.JoinedMessages(), 1u);
    for (int i = 0; i < 3; ++i) {
        const uint8_t first = uint8_t(1 + i * (kHeader + 100));
        EXPECT_EQ(batch.Size(i), i < 2 ? kHeader + 100 : kHeader + 40) << i;
        EXPECT_EQ(batch.Placed(i), frame.data() + 100 * i) << i;
        EXPECT_TRUE(Counts(batch.Data(i), kHeader, first)) << i;
        EXPECT_TRUE(Counts(frame.data() + 100 * i, i < 2 ? 100 : 40, uint8_t(first + kHeader))) << i;
    }
    EXPECT_EQ(frame[240], 0xEE) << "nothing beyond the last datagram is written";
    EXPECT_TRUE(batch.Drained());
}

// Datagrams of another size than placed straddle the places: each is
// gathered whole, and the one that began where expected keeps its place.
TEST_F(Batch, JoinedDatagramsOfAnotherSizeAreGatheredWhole) {
    ASSERT_TRUE(m_receiver.SetCoalescing(true));
    DatagramBatch batch(4, 200, true);
    std::vector<uint8_t> frame(300, 0xEE);
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(batch.Place(i, kHeader, frame.data() + 100 * i, 100));
    const size_t segment = kHeader + 60;
    SendJoined(segment, 3 * segment, 9);
    ASSERT_EQ(batch.Receive(m_receiver, 1000), 3);
    EXPECT_EQ(batch.Placed(0), frame.data());
    EXPECT_TRUE(Counts(frame.data(), 60, 9 + kHeader));
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(batch.Placed(i), nullptr) << i;
        batch.Gather(i);
        EXPECT_TRUE(Counts(batch.Data(i), segment, uint8_t(9 + i * segment))) << i;
    }
}

// Coalesced without placement, and placement past the message's room refused.
TEST_F(Batch, JoinedMessageWithoutPlacementSplitsInItsSlot) {
    ASSERT_TRUE(m_receiver.SetCoalescing(true));
    DatagramBatch batch(4, 200, true);
    std::vector<uint8_t> frame(70000);
    EXPECT_FALSE(batch.Place(1, kHeader, frame.data(), 100)) << "placements follow each other from the first";
    EXPECT_FALSE(batch.Place(0, kHeader, frame.data(), 70000)) << "more than a message holds";
    SendJoined(50, 120, 3);
    ASSERT_EQ(batch.Receive(m_receiver, 1000), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(batch.Placed(i), nullptr);
        EXPECT_EQ(batch.Size(i), i < 2 ? 50u : 20u);
        EXPECT_TRUE(Counts(batch.Data(i), batch.Size(i), uint8_t(3 + 50 * i)));
    }
}

}  // namespace
}  // namespace corvid::test
