// The filter-driver path, test packets and the packet-size search, against
// the simulated camera in a private network.
#include "gevfilter/gev_filter.h"
#include "stream_fixture.h"

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvid::test {
namespace {

using namespace gevproto;
using ombrix::sim::SendAction;
using ombrix::sim::StreamPacketInfo;

// Drops a capability from the calling thread's effective set while it lives.
class WithoutCapability {
public:
    // The bit is cleared for the calling thread alone, so the calls under test have to be made
    // from the thread that built the object.
    explicit WithoutCapability(int capability) : m_capability(capability) {
        Change(false);
    }
    ~WithoutCapability() { Change(true); }

private:
    // Reads the thread's sets, alters one effective bit and writes them back. The permitted set is
    // left as read, and that is what lets the destructor raise the bit again: the kernel grants an
    // effective capability only if it is permitted.
    void Change(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // The version 3 layout splits the 64 capability bits over two data elements, hence the
        // array below; pid 0 means the calling thread.
        __user_cap_data_struct data[2] = {};
        syscall(SYS_capget, &header, data);
        // CAP_NET_RAW is 13, so it is bit 13 of element 0; a capability numbered 33 would be bit 1
        // of element 1.
        const uint32_t bit = 1u << (m_capability % 32);
        if (on) data[m_capability / 32].effective |= bit;
        else data[m_capability / 32].effective &= ~bit;
        syscall(SYS_capset, &header, data);
    }
    int m_capability;
};

class FilterDriver : public GevStreamTest {
protected:
    // The chosen back end and the fake's behaviour outlive a test, so both are put back here or
    // the next test would run on them. The underlying fixture is torn down first, still on the
    // back end the test used.
    void TearDown() override {
        GevStreamTest::TearDown();
        gevfilter::SelectBackend(gevfilter::Backend::PacketRing);
        gevfilter::SetFakeBehaviour({});
    }
};

TEST_F(FilterDriver, WithoutPacketSocketsTheDriverIsMissing) {
    OpenStreaming(SmallCamera());
    {
        // The capability is missing only inside this block. The camera is already open, and the
        // teardown runs with the capability restored.
        WithoutCapability noRaw(CAP_NET_RAW);
        EXPECT_EQ(GEVInitFilterDriver(1), GEV_STATUS_DRIVER_NOT_OPEN);
    }
    EXPECT_TRUE(LogLines::Contains("[INFO] - GEVInitFilterDriver: Can't open k7nGEVFilter driver.."));
    EXPECT_TRUE(LogLines::Contains("[INFO] - GEVInitFilterDriver: Check if driver is installed or you don't have "
                                   "administrator privileges."));
    // Starting from 9 shows that the failing call still writes: major has to come back as 0.
    uint8_t major = 9, minor = 9;
    EXPECT_EQ(GEVGetFilterDriverVersion(1, &major, &minor), GEV_STATUS_DRIVER_NOT_OPEN);
    EXPECT_EQ(major, 0);
}

TEST_F(FilterDriver, DriverPathDeliversTheSameFramesAsTheSocketPath) {
    // A raw packet socket needs CAP_NET_RAW, so opening one shows whether the driver path can run
    // here at all. It is closed at once, as only the answer matters.
    const int probe = socket(AF_PACKET, SOCK_RAW, 0);
    if (probe < 0) GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
    close(probe);
    auto config = SmallCamera();
    config.frameRate = 50;
    auto& site = OpenStreaming(config);
    // Packet 2 of block 3 is lost the first time only. Its resent copy passes, so block 3 can be
    // whole only if the driver path asked for the packet again.
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        return SendAction{p.blockId == 3 && p.packetId == 2 && !p.resent ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVInitFilterDriver(1), 0);
    uint8_t major = 0, minor = 0;
    ASSERT_EQ(GEVGetFilterDriverVersion(1, &major, &minor), 0);
    EXPECT_EQ(major, gevfilter::kVersionMajor);
    EXPECT_EQ(minor, gevfilter::kVersionMinor);
    std::vector<uint8_t> buffer(1024);
    EXPECT_EQ(GEVSetRingBuffer(1, 0, buffer.data()), GEV_STATUS_NOT_SUPPORTED);
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    // The wait for an image only ends a test that would otherwise hang: a
    // loaded machine (a sanitizer on two cores) may need far more than the
    // second an application waits by default.
    GevChannelParams params{};
    // The parameters are read before they are set so that only the image wait changes. The packet
    // time-out read here also serves the loop below.
    ASSERT_EQ(GEVGetChannelParameter(1, &params), 0);
    params.imageWaitTimeoutMs = 30000;
    ASSERT_EQ(GEVSetChannelParameter(1, &params), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    // Five consecutive blocks are fetched, so the one with the lost packet (3) has whole ones
    // before and after it. It must still arrive in its turn.
    for (uint64_t expected = 1; expected <= 5; ++expected) {
        GevImageHeader h{};
        const GevStatus status = GEVGetImage(1, &h);
        // Checked before the status, so that even a block handed over incomplete has to be the
        // next in order.
        EXPECT_EQ(h.blockId, expected);
        // A camera silent for the stream packet time-out has the block that
        // waits for it handed over as it is, as it should.
        if (status == GEV_STATUS_INCOMPLETE_IMAGE &&
            site.camera->LongestStreamGapMs() >= params.streamPacketTimeoutMs)
            continue;
        ASSERT_EQ(status, 0) << "block " << expected << ", camera silent at most "
                             << site.camera->LongestStreamGapMs() << " ms";
        EXPECT_EQ(h.width, 64);
        EXPECT_EQ(h.height, 16);
        // 64 by 16 pixels at one byte each make the 1024 bytes. The pattern depends on the block
        // id, so data left from an earlier block would not pass.
        EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId;
        GevImageHeader last{};
        ASSERT_EQ(get_image_header(1, &last), 0);
        EXPECT_EQ(last.blockId, h.blockId);
    }
    StopCamera();
    ASSERT_EQ(GEVAcquisitionStop(1), 0);
    // Shows that the loss was repaired by a request to the camera, and that the hook really
    // dropped something.
    EXPECT_FALSE(site.camera->Received(kPacketResendCmd).empty());
    EXPECT_EQ(GEVCloseFilterDriver(1), 0);
}

// A resent packet held back on the driver path: its first two answers lost
// (those to the requests at the gap and at the trailer), or coming only after
// the next block's trailer. Either way the block waiting for it completes.
struct DriverHeldBackCase {
    const char* name;
    // Counts answers to resend requests, not requests or blocks; 0 lets the first answer through.
    int answersLost;
    bool afterNextBlock;
    // Lets GoogleTest print the case by name in its messages instead of dumping the bytes of the
    // struct.
    friend void PrintTo(const DriverHeldBackCase& c, std::ostream* os) { *os << c.name; }
};

// The base is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DriverResentPacketHeldBack : public FilterDriver, public ::testing::WithParamInterface<DriverHeldBackCase> {};

TEST_P(DriverResentPacketHeldBack, BlockWaitingForItCompletes) {
    const int probe = socket(AF_PACKET, SOCK_RAW, 0);
    if (probe < 0) GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
    close(probe);
    const DriverHeldBackCase c = GetParam();
    auto config = SmallCamera();
    config.frameRate = 50;  // a frame every 20 ms
    auto& site = OpenStreaming(config);
    const auto answers = HoldBackResentPacket(*site.camera, c.answersLost, c.afterNextBlock ? 40 : 0);  // two frames late
    ASSERT_EQ(GEVInitFilterDriver(1), 0);
    ExpectSecondBlockWhole();
    // The lost answers plus the one that finally gets through: with two lost, at least three must
    // have been sent.
    EXPECT_GE(answers->load(), c.answersLost + 1);
    EXPECT_EQ(GEVCloseFilterDriver(1), 0);
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DriverResentPacketHeldBack,
                         ::testing::Values(DriverHeldBackCase{"first_two_answers_lost", 2, false},
                                           DriverHeldBackCase{"after_next_block", 0, true},
                                           DriverHeldBackCase{"both", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterDriver, RefusedBufferCountStartsNothing) {
    gevfilter::SelectBackend(gevfilter::Backend::Fake);
    OpenStreaming(SmallCamera());
    ASSERT_EQ(GEVInitFilterDriver(1), 0);
    // Set after the driver was opened, so the opening succeeds and the refusal is met when the
    // acquisition starts.
    gevfilter::SetFakeBehaviour({gevfilter::kRequestBufferCount, EINVAL});
    EXPECT_EQ(GEVAcquisitionStart(1, 0), GEV_STATUS_DRIVER_REQUEST);
    EXPECT_TRUE(LogLines::Contains("[ERROR] - Can't set buffer count in driver."));
    double rate = -1;
    EXPECT_EQ(GEVGetImageFPS(1, &rate), GEV_STATUS_DRIVER_REQUEST) << "the driver has no stream to report on";
}

TEST_F(FilterDriver, FakeBackEndImagesReachTheCaller) {
    gevfilter::SelectBackend(gevfilter::Backend::Fake);
    OpenStreaming(SmallCamera());
    ASSERT_EQ(GEVInitFilterDriver(1), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    GevImageHeader header{};
    header.blockId = 42;
    header.width = 64;
    header.height = 16;
    header.pixelFormat = ombrix::sim::kPixelMono8;
    std::vector<uint8_t> image(1024);
    // The same pattern for block 42 that HasPattern checks below, so the bytes are followed from
    // the back end to the caller's memory.
    for (size_t i = 0; i < image.size(); ++i) image[i] = ombrix::sim::PatternByte(42, i);
    ASSERT_TRUE(gevfilter::FakeDeliver(1, &header, image.data(), image.size()));
    header.blockId = 43;
    // The second image is delivered with two packets reported missing. The fetch must return the
    // incomplete status and still fill in the header.
    header.missingPackets = 2;
    ASSERT_TRUE(gevfilter::FakeDeliver(1, &header, image.data(), image.size()));
    GevImageHeader got{};
    ASSERT_EQ(GEVGetImage(1, &got), 0);
    EXPECT_EQ(got.blockId, 42u);
    EXPECT_TRUE(HasPattern(Memory(), 1024, 42));
    EXPECT_EQ(GEVGetImage(1, &got), GEV_STATUS_INCOMPLETE_IMAGE);
    EXPECT_EQ(got.missingPackets, 2u);
    // Both delivered images have been fetched, so this call finds nothing and ends by its
    // time-out.
    EXPECT_EQ(GEVGetImage(1, &got), GEV_STATUS_TIMEOUT);
    EXPECT_EQ(GEVAcquisitionStop(1), 0);
}

TEST_F(FilterDriver, StopWakesAFetchWaitingOnTheDriver) {
    gevfilter::SelectBackend(gevfilter::Backend::Fake);
    OpenStreaming(SmallCamera());
    ASSERT_EQ(GEVInitFilterDriver(1), 0);
    // Nothing is delivered to the fake back end, so the fetch has no image to return and the stop
    // has to be what wakes it.
    ExpectEndingWakesAWaitingFetch([] { return GEVGetImage(1, nullptr); }, [] { return GEVAcquisitionStop(1); });
}

class PacketSize : public GevStreamTest {};

TEST_F(PacketSize, TestPacketDataIsChecked) {
    auto& site = AddCamera(0, SmallCamera());
    ASSERT_EQ(Open(1, site), 0);
    int32_t size = 0;
    ASSERT_EQ(GEVTestPacket(1, &size), 0);
    EXPECT_EQ(size, 268);
    EXPECT_TRUE(LogLines::Contains("[INFO] - GEVTestPacket: data ok."));
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        // Format 0 picks out the test packet here. Its data begins after 8 header bytes, so offset
        // 10 is data index 2, reported as position 3 because the message counts from 1. The XOR
        // with a non-zero value is sure to change the byte, which gives exactly one error.
        if (p.format == 0) d[8 + 2] ^= 0x5A;  // byte 3 of the test data
        return SendAction{};
    });
    EXPECT_EQ(GEVTestPacket(1, &size), GEV_STATUS_TEST_PACKET);
    EXPECT_TRUE(LogLines::Contains("[ERROR] - GEVTestPacket: pos->3 expected->"));
    EXPECT_TRUE(LogLines::Contains("[ERROR] - GEVTestPacket: 1 data errors."));
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        return SendAction{p.format == 0 ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVSetReadWriteParameter(1, 100, 3), 0);
    EXPECT_EQ(GEVTestPacket(1, &size), 0);
    // A test packet that never arrives is not an error: the status is 0 and the size is written as
    // 0.
    EXPECT_EQ(size, 0) << "no test packet came";
}

struct SearchCase {
    const char* name;
    // Given to the link when it is made; the search has to discover it by trying sizes.
    int mtu;
    uint16_t expected;
    friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
};

class PacketSizeSearch : public GevStreamTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(PacketSizeSearch, FindsTheLargestSizeTheLinkCarries) {
    auto& site = AddCamera(0, SmallCamera(), GetParam().mtu);
    ASSERT_EQ(Open(1, site), 0);
    uint16_t found = 0;
    ASSERT_EQ(GEVTestFindMaxPacketSize(1, &found, 576, 9000, 4), 0);
    EXPECT_EQ(found, GetParam().expected);
    // The size found must also be left set in the camera. Only the low 16 bits are compared, since
    // the register carries other bits above the size.
    EXPECT_EQ(site.camera->Register(kRegStreamPacketSize) & 0xFFFF, GetParam().expected);
}

// With 1500 the link stops the search well below its upper limit of 9000; with 9000 the limit
// itself must be reached and accepted.
INSTANTIATE_TEST_SUITE_P(Links, PacketSizeSearch,
                         ::testing::Values(SearchCase{"mtu1500", 1500, 1500}, SearchCase{"mtu9000", 9000, 9000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvid::test
