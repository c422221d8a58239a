// A fetch's own buffer offered to the receive thread: the block being
// received moves into it, and a fetch that leaves early takes it back.
#include "frame_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace corvid::test {
namespace {

constexpr uint32_t kPayload = 4096;

void MoveAll(const FrameBuffer& b, const uint8_t* from, uint8_t* to) { std::memcpy(to, from, b.capacity); }

// The writer's side waits for the reader's offer (or its request to let go).
void AwaitOffer(const FrameRing& ring) {
    while (!ring.OfferPending()) std::this_thread::yield();
}

TEST(OfferedBuffer, TakesTheBlockBeingReceivedAndTheFetchGetsItInPlace) {
    FrameRing ring(2, kPayload, 4, {});
    FrameBuffer* b = ring.GetForWrite(0);
    std::fill(b->memory, b->memory + 100, 7);  // what came before the fetch
    std::vector<uint8_t> dest(kPayload, 0);
    FrameBuffer* got = nullptr;
    std::thread reader([&] { got = ring.GetForRead(60000, dest.data(), dest.size()); });
    AwaitOffer(ring);
    ASSERT_TRUE(ring.AdoptOffered(b, &MoveAll));
    ASSERT_EQ(b->memory, dest.data());
    std::fill(b->memory + 100, b->memory + kPayload, 9);  // the rest lands in place
    ring.ReleaseWrite(b);
    reader.join();
    ASSERT_EQ(got, b);
    EXPECT_EQ(got->memory, dest.data());
    EXPECT_EQ(std::count(dest.begin(), dest.begin() + 100, 7), 100);
    EXPECT_EQ(std::count(dest.begin() + 100, dest.end(), 9), long(kPayload - 100));
    ring.ReleaseRead(got);
    EXPECT_EQ(b->memory, b->home);
    EXPECT_FALSE(ring.OfferPending());
}

// A fetch that leaves while the block is still in its buffer (its wait
// ended, or the acquisition was closed) returns only once the writer has
// moved the block home; its buffer is never written afterwards.
struct LeavingCase {
    const char* name;
    uint32_t waitMs;
    bool close;
    friend void PrintTo(const LeavingCase& c, std::ostream* os) { *os << c.name; }
};

class FetchLeaving : public ::testing::TestWithParam<LeavingCase> {};

TEST_P(FetchLeaving, TakesItsBufferBackAndTheBlockGoesHome) {
    const LeavingCase c = GetParam();
    FrameRing ring(2, kPayload, 4, {});
    FrameBuffer* b = ring.GetForWrite(0);
    std::vector<uint8_t> dest(kPayload, 0);
    FrameBuffer* got = b;
    std::atomic<bool> left{false};
    std::thread reader;
    // A short wait may end before the writer takes the offer up: the fetch is then asked again.
    do {
        if (reader.joinable()) reader.join();
        left = false;
        reader = std::thread([&] {
            got = ring.GetForRead(c.waitMs, dest.data(), dest.size());
            left = true;
        });
        while (!ring.OfferPending() && !left) std::this_thread::yield();
    } while (!ring.AdoptOffered(b, &MoveAll));
    std::fill(b->memory, b->memory + kPayload, 5);
    if (c.close) {
        ring.Close();
        ring.WriterDone(&MoveAll);  // the receive thread ends
    } else {
        AwaitOffer(ring);  // the fetch's wait ended: it asks for its buffer back
        ring.LetGoIfAsked(&MoveAll);
    }
    reader.join();
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(b->memory, b->home);
    EXPECT_EQ(std::count(b->memory, b->memory + kPayload, 5), long(kPayload));
    std::fill(b->memory, b->memory + kPayload, 6);  // the block goes on at home
    EXPECT_EQ(std::count(dest.begin(), dest.end(), 5), long(kPayload));
}

INSTANTIATE_TEST_SUITE_P(Ways, FetchLeaving,
                         ::testing::Values(LeavingCase{"wait_ended", 30, false},
                                           LeavingCase{"acquisition_closed", 60000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvid::test
