// Batched reception with payloads placed where they are expected to belong,
// over loopback inside a private network namespace.
#include "udp_socket.h"

#include "netns/private_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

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

}  // namespace
}  // namespace corvid::test
