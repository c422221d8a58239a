// The lost-frame count of a stream, from the block ids of the images it delivers.
#include "stream_core.h"

#include "gevproto/block_ids.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorn {
namespace {

// Runs the block tracking of StreamCore without a camera: the stream operations are stubs, and
// only the id distance is real, computed by gevproto for 16-bit or extended ids. Each run feeds
// its ids in delivery order to one fresh stream and compares the summed skipped counts with the
// expected total.
class CountingStream : public StreamCore {
public:
    explicit CountingStream(bool extended) : StreamCore(nullptr, nullptr), m_extended(extended) {}
    using StreamCore::TrackBlock;

private:
    int32_t Begin(const OptionValues&, uint32_t, uint64_t*) override { return 0; }
    void End() override {}
    int32_t Fetch(std::unique_lock<std::mutex>&, void*, uint64_t, uint32_t) override { return 0; }
    int64_t BlockDistance(uint64_t from, uint64_t to) override {
        return gevproto::BlockDistance(from, to, m_extended);
    }
    bool Lost() override { return false; }
    bool m_extended;
};

struct IdRun {
    const char* name;
    bool extended;
    std::vector<uint64_t> ids;  // as delivered
    uint64_t skipped;           // frames lost among them
};

class LostFrames : public ::testing::TestWithParam<IdRun> {};

TEST_P(LostFrames, AreCountedInFramesNeverByIdDistance) {
    CountingStream stream(GetParam().extended);
    uint64_t skipped = 0;
    // The result depends on the ids tracked before, so one stream must see the whole run in order.
    for (uint64_t id : GetParam().ids) skipped += stream.TrackBlock(id).skipped;
    EXPECT_EQ(skipped, GetParam().skipped);
}

// Id 0 is passed over at the 16-bit wrap: 65535 to 1 loses nothing, 1 to 3 loses one. In Reordered
// the total stays 1 although 2 arrives late.
INSTANTIATE_TEST_SUITE_P(
    Runs, LostFrames,
    ::testing::Values(IdRun{"Gaps", false, {1, 2, 4, 5, 8}, 3},
                      IdRun{"Reordered", false, {1, 3, 2, 4}, 1},
                      IdRun{"SixteenBitWrap", false, {65534, 65535, 1, 3}, 1},
                      IdRun{"JunkExtendedId", true, {7, 8, 0x7171717171717171, 9, 10}, 0},
                      IdRun{"ExtendedRestartAtOne", true, {5000, 5001, 1, 2, 4}, 1},
                      IdRun{"SixteenBitReset", false, {900, 901, 1, 2, 3}, 0},
                      IdRun{"RunningBackwards", false, {990, 989, 988, 987}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorn
