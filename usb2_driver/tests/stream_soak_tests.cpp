// The simulated camera's pattern through both rings of a continuous stream
// for ten seconds, without a packet lost or out of order.
#include "stream_reader.h"

namespace udrv::test {
namespace {

TEST(StreamSoak, TenSecondsWithoutLossOrReorder) {
    Bench bench;
    bench.Boot();
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 1024, 16384, 8, 4)), kSuccess);
    StreamReader reader(bench, 1024, 16384);  // two seconds of packets
    const StreamCheck check = reader.ReadFor(std::chrono::seconds(10));
    EXPECT_TRUE(check.intact);
    EXPECT_EQ(check.emptyPackets, 0u);
    EXPECT_GT(check.packets, 20000u);  // 8000 a second when nothing is late
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_STOP), kSuccess);
}

}  // namespace
}  // namespace udrv::test
