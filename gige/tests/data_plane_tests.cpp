// The data plane end to end: GVSP reassembly, packet resend, the ring and
// image delivery, against the simulated camera in a private network.
#include "device.h"
#include "gevproto/stream_limits.h"
#include "support/stream_memory.h"
#include "stream_fixture.h"
#include "stream_session.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace corvid::test {
namespace {

using namespace gevproto;
using ombrix::sim::SendAction;
using ombrix::sim::StreamPacketInfo;

// Names the suite for the tests that run once, without a parameter. LatePacket and
// LeaderAfterItsPackets also derive from it, so a change here reaches their parameterised runs
// too.
class DataPlane : public GevStreamTest {};

// Selects the width of the block and packet ids in the stream header. The name becomes the last
// part of the test's name and is what a failure prints.
struct IdForm {
    const char* name;
    bool extended;
    // GoogleTest finds PrintTo by argument-dependent lookup on the parameter type, which is why it
    // is a friend defined inside the struct. Without it a failure would show the raw bytes of the
    // struct. The other parameter structs here follow the same pattern.
    friend void PrintTo(const IdForm& c, std::ostream* os) { *os << c.name; }
};

// Runs the same ten-frame check for both header forms, so a wrong header length or id width shows
// up as a broken pattern in one of the two runs.
class DataPlaneIds : public GevStreamTest, public ::testing::WithParamInterface<IdForm> {};

// The pattern depends on the block id, so HasPattern proves both that the bytes are in place and
// that they belong to the block named in the header. A buffer that still held an earlier block
// would fail.
TEST_P(DataPlaneIds, FramesArriveIntact) {
    auto config = SmallCamera();
    config.extendedIds = GetParam().extended;
    // Extended ids belong to GigE Vision 2.0, so the camera must announce that version for the
    // library to be able to use them.
    if (config.extendedIds) config.gevVersion = 0x00020000;
    // The packet size counts the IP (20), UDP (8) and stream headers. The stream header takes 8
    // bytes in the standard form and 20 in the extended one: 268 - 36 = 232 and 280 - 48 = 232.
    // Keeping the payload equal lets both forms share the expected packet count.
    config.packetSize = config.extendedIds ? 280 : 268;  // 232 payload bytes either way
    OpenStreaming(config);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    uint64_t previous = 0;
    for (int i = 0; i < 10; ++i) {
        GevImageHeader h{};
        // Asserted rather than expected, because the checks that follow read a header and memory
        // that only a successful fetch has filled.
        ASSERT_EQ(GEVGetImage(1, &h), 0) << i;
        EXPECT_EQ(h.width, 64);
        EXPECT_EQ(h.height, 16);
        EXPECT_EQ(h.pixelFormat, ombrix::sim::kPixelMono8);
        EXPECT_EQ(h.missingPackets, 0u);
        // Ids must rise but need not be consecutive, so a slow host that loses an old image to the
        // ring does not fail here. Starting from 0 also requires the first id to be at least 1.
        EXPECT_GT(h.blockId, previous);
        previous = h.blockId;
        EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    EXPECT_EQ(GEVAcquisitionStop(1), 0);
    // An image of 64 x 16 = 1024 bytes needs five packets of 232: four full ones carry 928 bytes
    // and the fifth the remaining 96. The leader and the trailer are not part of this number.
    EXPECT_TRUE(LogLines::Contains("[INFO] - Number of payload packets: 5"));
}

// The generator turns each case's name into the test name. GoogleTest accepts only letters, digits
// and underscores there, and the names within one instantiation must differ.
INSTANTIATE_TEST_SUITE_P(Forms, DataPlaneIds, ::testing::Values(IdForm{"standard", false}, IdForm{"extended", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Packets 3 and 4 of block 2 are lost once; the library asks for exactly those.
struct ResendCase {
    // Besides the name, a case holds the header form and what the request must look like for it:
    // the length field and the flags byte of the resend command.
    const char* name;
    bool extended;
    uint16_t length;
    uint8_t flags;
    friend void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }
};

class PacketResend : public GevStreamTest, public ::testing::WithParamInterface<ResendCase> {};

// Drops a gap of two neighbouring packets once and then checks both ends: the host gets whole
// images, and the datagrams the camera received name the gap as one range, 3 to 4, instead of one
// request for each packet.
TEST_P(PacketResend, GapIsRequestedOnceAndTheBlockCompletes) {
    auto config = SmallCamera();
    config.extendedIds = GetParam().extended;
    if (config.extendedIds) config.gevVersion = 0x00020000;
    config.packetSize = config.extendedIds ? 280 : 268;
    auto& site = OpenStreaming(config, 0x07);
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        // Sparing resent packets is what lets the block complete; otherwise the answers to the
        // request would be dropped too. The format test (3 is payload, 1 the leader, 2 the
        // trailer) limits the loss to image data.
        const bool lost = p.blockId == 2 && !p.resent && (p.packetId == 3 || p.packetId == 4) && p.format == 3;
        return SendAction{lost ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    // Room for the blocks that follow at 200 frames/s while block 2 waits, on a loaded machine too.
    ASSERT_EQ(GEVSetBufferCount(1, 16), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (int i = 0; i < 3; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0);
        // A recovered packet must no longer count as missing, so block 2 has to report 0 just as
        // its neighbours do.
        EXPECT_EQ(h.missingPackets, 0u);
        EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
    // One request for the gap; asked again only if the camera was slower
    // than the resend interval, and then for the same packets.
    auto requests = site.camera->Received(kPacketResendCmd);
    // Asserted first because the loop below would pass without checking anything if no request had
    // been received.
    ASSERT_GE(requests.size(), 1u);
    for (const auto& request : requests) {
        const auto& d = request.datagram;
        // The request is checked byte by byte. After the 8-byte command header, whose byte 1 holds
        // the flags and bytes 4 to 5 the length, come the first packet id at offset 12 and the
        // last at 16.
        EXPECT_EQ(d[1], GetParam().flags);
        EXPECT_EQ(Get16(d.data() + 4), GetParam().length);
        EXPECT_EQ(Get32(d.data() + 12), 3u);
        EXPECT_EQ(Get32(d.data() + 16), 4u);
        if (GetParam().extended) {
            // With extended ids the 64-bit block id follows the packet range at offset 20, and its
            // 8 bytes raise the length from 12 to 20. In the standard form the 16-bit block id
            // sits at offset 10 and nothing follows the range.
            EXPECT_EQ(Get64(d.data() + 20), 2u);
        } else {
            EXPECT_EQ(Get16(d.data() + 10), 2u);
        }
    }
    EXPECT_TRUE(LogLines::Contains("[INFO] - Frames: "));
}

// The lengths exclude the 8-byte command header: 12 bytes reach offset 20, the end of the packet
// range, and 20 bytes reach offset 28, the end of the 64-bit block id.
INSTANTIATE_TEST_SUITE_P(Versions, PacketResend,
                         ::testing::Values(ResendCase{"version1", false, 12, 0x00},
                                           ResendCase{"version2", true, 20, 0x10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resent packet held back: its first copy lost, or arriving while the
// receiver is held up (as on a loaded machine) for longer than the stream
// packet time-out. Either way the block waiting for it completes.
struct HeldBackCase {
    // The two flags act independently: one loses the first answer to the resend request, the other
    // delays the answer and stalls the receiver. The third case combines them.
    const char* name;
    bool firstAnswerLost;
    bool receiverHeldUp;
    friend void PrintTo(const HeldBackCase& c, std::ostream* os) { *os << c.name; }
};

class ResentPacketHeldBack : public GevStreamTest, public ::testing::WithParamInterface<HeldBackCase> {
protected:
    // Holds the receive thread up in the report of a wrong leader, for three
    // times the stream packet time-out (200 ms by default).
    static void HoldingUpLog(uint8_t device, const char* line) {
        // Recorded before the sleep, so the log checks still see the line. The sleep blocks
        // whichever thread reports the line, which is the effect wanted here, and the text filter
        // keeps other log lines from stalling anything.
        LogLines::Callback(device, line);
        if (std::strstr(line, "Stream header wrong")) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
};

// The hold-up is built from three parts that must agree: a wrong leader in block 3 triggers a log
// line, the log callback sleeps on that line, and the resent packet of block 2 is delayed so that
// it arrives during the sleep.
TEST_P(ResentPacketHeldBack, BlockWaitingForItCompletes) {
    const HeldBackCase c = GetParam();
    auto config = SmallCamera();
    // A hold-up of 600 ms at one frame every 20 ms means about 30 blocks arrive meanwhile. A
    // higher rate would add to them and could push block 2 out of the ring before the receiver
    // wakes.
    config.frameRate = 50;  // a frame every 20 ms: the blocks sent while the receiver is held up fit its ring
    auto& site = OpenStreaming(config, 0x07, &HoldingUpLog);
    // Sent after the next block's leader, which holds the receiver up.
    const auto answers = HoldBackResentPacket(*site.camera, c.firstAnswerLost ? 1 : 0, c.receiverHeldUp ? 40 : 0,
                                              [c](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
                                                  // Only the leader of block 3 is altered. Offset 8
                                                  // skips the stream header, and 16 is the place of
                                                  // the width within the leader. The registers still
                                                  // say 64, so the mismatch is reported and
                                                  // HoldingUpLog sleeps.
                                                  if (c.receiverHeldUp && p.blockId == 3 && p.format == 1)
                                                      Put32(d.data() + 8 + 16, 32);  // a wrong width
                                              });
    ExpectSecondBlockWhole();
    // When the first answer is lost, a single request cannot complete the block, so at least two
    // answers prove that the library asked again. Lower bounds leave room for further requests on
    // a slow machine.
    EXPECT_GE(answers->load(), c.firstAnswerLost ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResentPacketHeldBack,
                         ::testing::Values(HeldBackCase{"first_answer_lost", true, false},
                                           HeldBackCase{"receiver_held_up", false, true},
                                           HeldBackCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a gap of two whole blocks, which is reported as one range. Leaders, payload and trailers
// of blocks 6 and 7 are all dropped, so the library can learn of them only from the jump in block
// ids from 5 to 8.
TEST_F(DataPlane, MissingBlocksAreCountedAndReported) {
    auto config = SmallCamera();
    config.frameRate = 500;
    auto& site = OpenStreaming(config);
    site.camera->SetRegister(kRegAcquisitionMode, 3);
    // The camera's own frame count matches the 100 passed to GEVAcquisitionStart, so both sides
    // end at the same block and the totals below are exact.
    site.camera->SetRegister(kRegAcquisitionFrameCount, 100);
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        return SendAction{p.blockId == 6 || p.blockId == 7 ? SendAction::Drop : SendAction::Send};
    });
    // More buffers than the 100 frames sent, so no image can be lost to a full ring at 500
    // frames/s. Such a loss would add to the two blocks dropped on purpose and spoil the exact
    // counts.
    ASSERT_EQ(GEVSetBufferCount(1, 128), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 100), 0);
    ASSERT_EQ(StartCamera(), 0);
    // A set, so the size check of 98 also rules out a block delivered twice.
    std::set<uint64_t> delivered;
    for (int i = 0; i < 98; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0) << i;
        delivered.insert(h.blockId);
    }
    EXPECT_EQ(delivered.count(6), 0u);
    EXPECT_EQ(delivered.count(7), 0u);
    EXPECT_EQ(delivered.size(), 98u);
    ASSERT_EQ(GEVAcquisitionStop(1), 0);
    EXPECT_TRUE(LogLines::Contains("[ERROR] - Missing frames: 6 -> 7"));
    // The lost blocks are part of the total: 98 delivered plus 2 missing make 100 frames, or 2 %.
    // At five payload packets a block that is 500 packets with 10 lost, again 2 %.
    EXPECT_TRUE(LogLines::Contains("[INFO] - Frames: 100, Errors: 2 Lost: 2.00 %"));
    EXPECT_TRUE(LogLines::Contains("[INFO] - Packets: 500, Errors: 10 Lost: 2.00 %"));
}

// The link joins datagrams (GRO) as a network card does, or joins none.
class LinkOffload : public GevStreamTest, public ::testing::WithParamInterface<bool> {};

// Loses payload at random positions across 40 larger frames, once with and once without joined
// datagrams. A joined read holds several packets, so gaps must still be found between packets that
// came in one read.
TEST_P(LinkOffload, OnePercentLossIsRecoveredByResend) {
    m_receiveOffload = GetParam();
    auto config = SmallCamera();
    config.width = 256;
    config.height = 64;  // 16384 bytes, 71 packets
    config.frameRate = 100;
    auto& site = OpenStreaming(config, 0x07);
    // The fixed seed repeats the same draws in each run. The generator is held by a shared pointer
    // because the lambda's call operator is const, and because copies of the hook must go on with
    // one sequence rather than each restart it.
    auto random = std::make_shared<std::mt19937>(7);  // the hook runs on the camera's thread
    site.camera->SetStreamHook([random](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        // The draw comes last in the condition, so only first-time payload packets use up a random
        // number. With 71 packets a frame, 40 frames make 2840 draws and so about 28 losses.
        const bool lost = p.format == 3 && !p.resent && (*random)() % 100 == 0;
        return SendAction{lost ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    ASSERT_EQ(GEVSetBufferCount(1, 16), 0);  // room for blocks that wait for resent packets
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (int i = 0; i < 40; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0) << i;
        EXPECT_TRUE(HasPattern(Memory(), 16384, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
    // Guards the test itself: whole images alone would also result if nothing had been dropped. A
    // received request shows that the recovery path really ran.
    EXPECT_FALSE(site.camera->Received(kPacketResendCmd).empty());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkOffload, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithGro" : "WithoutGro"); });

// Resend is on, yet block 3 is not recovered: neither its leader nor one of its packets arrives,
// so there is no block to complete. The ids jump from 2 to 4, and the log names the single frame.
TEST_F(DataPlane, ABlockLostEntirelyIsCountedNotDelivered) {
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        return SendAction{p.blockId == 3 ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    EXPECT_EQ(StreamBlockIds(4), (std::vector<uint64_t>{1, 2, 4, 5}));
    EXPECT_TRUE(LogLines::Contains("[ERROR] - Missing frame: 3"));
}

// The counterpart to a wholly lost block. Leader and trailer of block 2 do arrive, so the block is
// known and is handed over with GEV_STATUS_INCOMPLETE_IMAGE instead of being skipped.
TEST_F(DataPlane, PayloadWithoutItsPacketsIsDeliveredIncomplete) {
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        return SendAction{p.blockId == 2 && p.format == 3 ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    EXPECT_EQ(GEVGetImage(1, &h), GEV_STATUS_INCOMPLETE_IMAGE);
    // The header is filled in even though the status is not 0, so a caller can tell which block is
    // damaged and by how much. The five missing packets are the whole payload of the image.
    EXPECT_EQ(h.blockId, 2u);
    EXPECT_EQ(h.missingPackets, 5u);
    StopCamera();
    GEVAcquisitionStop(1);
}

// Malformed stream datagrams are dropped and never copied beyond their bounds.
TEST_F(DataPlane, MalformedPacketsAreDropped) {
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        // Each edit spoils the first sending of one packet and leaves resent copies alone, so
        // block 2 can still arrive whole. Six bytes cannot hold the 8-byte stream header, so even
        // the packet id is cut short.
        if (p.blockId == 2 && p.packetId == 2 && !p.resent) d.resize(6);           // shorter than its header
        // In the standard form the word at offset 4 holds the format in its top byte and the
        // packet id in the lower 24 bits. Writing 3 << 24 keeps the payload format but sets the id
        // to 0, which payload cannot have, as it is numbered from 1.
        if (p.blockId == 2 && p.packetId == 3 && !p.resent) Put32(d.data() + 4, 3u << 24);  // packet id 0
        // Packet 4 would carry 232 + 64 bytes, reaching 64 bytes into the place of packet 5. The
        // filler value makes stray bytes stand out from the pattern.
        if (p.blockId == 2 && p.packetId == 4 && !p.resent) d.resize(d.size() + 64, 0xEE);  // oversized
        return SendAction{};
    });
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    // Room for the blocks that follow at 200 frames/s while block 2 waits, on a loaded machine too.
    ASSERT_EQ(GEVSetBufferCount(1, 16), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (int i = 0; i < 3; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0);
        EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
}

// Pairs the height written into the trailer with the height the caller must see. A trailer may
// only shorten the 16 lines of the leader: 6 is taken over, while 0 and 40 are ignored and leave
// 16.
struct TrailerCase {
    const char* name;
    uint32_t trailerHeight;
    int32_t deliveredHeight;
    friend void PrintTo(const TrailerCase& c, std::ostream* os) { *os << c.name; }
};

class TrailerHeight : public GevStreamTest, public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(TrailerHeight, ShortFramesAreZeroFilledAndNonsenseIgnored) {
    auto& site = OpenStreaming(SmallCamera());
    const uint32_t height = GetParam().trailerHeight;
    site.camera->SetStreamHook([height](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        if (p.format == 2) Put32(d.data() + 8 + 4, height);
        return SendAction{};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    EXPECT_EQ(h.height, GetParam().deliveredHeight);
    // For a height of 6 this is 64 * 6 = 384, so bytes 384 to 1023 must read 0. For 16 it is 1024,
    // and the loop below has nothing to check.
    const size_t kept = size_t(64) * uint32_t(GetParam().deliveredHeight);
    EXPECT_TRUE(HasPattern(Memory(), kept, h.blockId));
    for (size_t i = kept; i < 1024; ++i) ASSERT_EQ(Memory()[i], 0) << i;
    StopCamera();
    GEVAcquisitionStop(1);
}

INSTANTIATE_TEST_SUITE_P(Heights, TrailerHeight,
                         ::testing::Values(TrailerCase{"shorter", 6, 6}, TrailerCase{"zero", 0, 16},
                                           TrailerCase{"taller", 40, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame whose trailer says it is shorter (6 lines: packets 1 and 2) is
// complete when those packets came, whatever became of the others.
struct ShortFrameLoss {
    // A case names the one payload packet that is lost and the status the first fetch must return
    // for it.
    const char* name;
    uint32_t lostPacket;
    GevStatus status;
    friend void PrintTo(const ShortFrameLoss& c, std::ostream* os) { *os << c.name; }
};

class ShortFrame : public GevStreamTest, public ::testing::WithParamInterface<ShortFrameLoss> {};

TEST_P(ShortFrame, IsCompleteOnlyWithThePacketsOfItsLines) {
    auto& site = OpenStreaming(SmallCamera());
    const uint32_t lost = GetParam().lostPacket;
    site.camera->SetStreamHook([lost](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        if (p.format == 2) Put32(d.data() + 8 + 4, 6);
        // Resend is not switched on in this test, so the packet stays lost. The packet id alone is
        // enough here: the leader has id 0 and the trailer follows the five payload packets, so
        // neither matches 2 or 4.
        return SendAction{p.blockId == 1 && p.packetId == lost ? SendAction::Drop : SendAction::Send};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    EXPECT_EQ(GEVGetImage(1, &h), GetParam().status);
    EXPECT_EQ(h.blockId, 1u);
    if (GetParam().status == 0) {
        EXPECT_TRUE(HasPattern(Memory(), 6 * 64, 1));
    } else {
        EXPECT_EQ(h.missingPackets, 1u);
    }
    StopCamera();
    GEVAcquisitionStop(1);
}

// Six lines are 384 bytes. Packet 1 covers bytes 0 to 231 and packet 2 bytes 232 to 463, so losing
// packet 2 leaves a hole in the image. Packet 4 starts at byte 696, beyond the last line, and its
// loss does not matter.
INSTANTIATE_TEST_SUITE_P(Losses, ShortFrame,
                         ::testing::Values(ShortFrameLoss{"withinItsLines", 2, GEV_STATUS_INCOMPLETE_IMAGE},
                                           ShortFrameLoss{"beyondItsLines", 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds one of four buffers while the camera sends 20 frames. The other three must take turns for
// the rest, so they end up with the newest images while the held one stays with the caller.
TEST_F(DataPlane, RingOverrunDropsTheOldestAndNeverTakesAHeldBuffer) {
    auto config = SmallCamera();
    config.frameRate = 0;
    auto& site = OpenStreaming(config);
    site.camera->SetRegister(kRegAcquisitionMode, 3);
    site.camera->SetRegister(kRegAcquisitionFrameCount, 20);
    ASSERT_EQ(GEVSetBufferCount(1, 4), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 20), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader held{};
    // A value outside the ring, so an index the call did not write fails the range check below.
    // The other ring tests use the same marker.
    uint8_t index = 99;
    ASSERT_EQ(GEVGetImageRingBuffer(1, &held, &index), 0);
    ASSERT_LT(index, 4);
    // Waits up to 200 * 5 ms = 1 s for the camera to send its last frame, and stops the test if it
    // does not, since the ids expected below depend on it.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 200 && site.camera->FramesSent() < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return site.camera->FramesSent() >= 20;
    }());
    // FramesSent counts on the camera's side. The pause gives the receive thread time to take the
    // last packets from the socket and finish block 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The three other buffers hold the newest images, in order.
    std::vector<uint64_t> ids;
    for (int i = 0; i < 3; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0);
        ids.push_back(h.blockId);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{18, 19, 20}));
    uint16_t free = 0;
    ASSERT_EQ(GEVGetFreeBufferCount(1, &free), 0);
    // GEVGetImage copies the image and returns its buffer, so the three fetches leave three
    // buffers free. The fourth becomes free only when the caller queues it again.
    EXPECT_EQ(free, 3);
    EXPECT_EQ(GEVQueueRingBuffer(1, index), 0);
    ASSERT_EQ(GEVGetFreeBufferCount(1, &free), 0);
    EXPECT_EQ(free, 4);
    GEVAcquisitionStop(1);
    // Four images reached the caller, the held one and three copies, so 20 - 4 = 16 count as lost,
    // or 80 %. The sum is the same whichever block was held first.
    EXPECT_TRUE(LogLines::Contains("[INFO] - Frames: 20, Errors: 16 Lost: 80.00 %"));
}

// With buffers of its own the caller reads the image where it was received, without a copy. The
// returned index follows the order of registration, so it also indexes the vector.
TEST_F(DataPlane, UserRingBuffersReceiveTheImagesInPlace) {
    auto& site = OpenStreaming(SmallCamera());
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(1024 + 4096));
    for (auto& b : buffers) ASSERT_EQ(GEVSetRingBuffer(1, 0, b.data()), 0);
    uint16_t count = 0;
    ASSERT_EQ(GEVGetBufferCount(1, &count), 0);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (int i = 0; i < 5; ++i) {
        GevImageHeader h{};
        uint8_t index = 99;
        ASSERT_EQ(GEVGetImageRingBuffer(1, &h, &index), 0);
        ASSERT_LT(index, 3);
        EXPECT_TRUE(HasPattern(buffers[index].data(), 1024, h.blockId));
        // Five images pass through three buffers, so each must be given back after use. Otherwise
        // the ring would run out before the loop ends.
        ASSERT_EQ(GEVQueueRingBuffer(1, index), 0);
    }
    StopCamera();
    GEVAcquisitionStop(1);
    // Released before the vectors go out of scope, because the library keeps pointers into them
    // until then.
    EXPECT_EQ(GEVReleaseRingBuffer(1), 0);
    (void)site;
}

// Buffers smaller than the blocks the camera sends (a camera that grew its
// payload after the caller sized them): nothing is written past them, and
// every block arrives marked incomplete.
TEST_F(DataPlane, UserRingBuffersSmallerThanTheBlockAreNeverOverrun) {
    auto& site = OpenStreaming(SmallCamera());
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    for (int i = 0; i < 3; ++i) {
        // Exactly 600 bytes, with no spare room behind them, so a memory checker can notice the
        // first byte written past the end.
        buffers.emplace_back(new uint8_t[600]);
        ASSERT_EQ(GEVSetRingBuffer(1, 600, buffers.back().get()), 0);
    }
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (int i = 0; i < 4; ++i) {
        GevImageHeader h{};
        uint8_t index = 99;
        ASSERT_EQ(GEVGetImageRingBuffer(1, &h, &index), GEV_STATUS_INCOMPLETE_IMAGE);
        EXPECT_GT(h.missingPackets, 0u);
        ASSERT_LT(index, 3);
        // Packets 1 and 2 end at byte 464 and fit. Packet 3 would cover bytes 464 to 695, past the
        // 600, so it is left out whole and not cut to size.
        EXPECT_TRUE(HasPattern(buffers[index].get(), 464, h.blockId)) << "the packets that fit are in place";
        ASSERT_EQ(GEVQueueRingBuffer(1, index), 0);
    }
    StopCamera();
    GEVAcquisitionStop(1);
    EXPECT_EQ(GEVReleaseRingBuffer(1), 0);
    (void)site;
}

// The camera's sizes decide nothing about how much host memory a stream
// commits: tiny packets and payloads past the limit fail the start.
TEST_F(DataPlane, StartRefusesWhatWouldCommitTooMuchMemory) {
    struct Case {
        uint32_t packetSize, payloadSize;
        const char* limit;  // bytes, or null for the default
        GevStatus expected;
        const char* line;
    };
    // The first case is the control: 232 payload bytes per packet and a small image start
    // normally. The second leaves 10 bytes per packet, which is refused as not supported. The
    // third asks for 8 MiB against a limit lowered to 1 MiB. The last asks for nearly 4 GiB
    // against the default limit of 1 GiB, with a size close to the 32-bit maximum, where rounding
    // up in 32 bits could wrap.
    const Case cases[] = {
        {268, 1024, nullptr, 0, nullptr},
        {36 + 10, 1024, nullptr, GEV_STATUS_NOT_SUPPORTED, "payload bytes per packet"},
        {268, 8u << 20, "1048576", GEV_STATUS_MEMORY, "above the limit of 1048576 bytes"},
        {268, 0xFFFFFF00u, nullptr, GEV_STATUS_MEMORY, "above the limit of 1073741824 bytes"},
    };
    auto& site = OpenStreaming(SmallCamera());
    for (const Case& c : cases) {
        // Set for this case only and removed at the end of the loop body, so the next case meets
        // the default limit again.
        if (c.limit) setenv(ombrix::kStreamMemoryLimitVariable, c.limit, 1);
        site.camera->SetRegister(kRegStreamPacketSize, c.packetSize);
        site.camera->SetRegister(kRegPayloadSize, c.payloadSize);
        // Taken before the start, so that a line found below comes from this case and not from an
        // earlier one.
        LogLines::Take();
        EXPECT_EQ(GEVAcquisitionStart(1, 0), c.expected) << c.packetSize << " " << c.payloadSize;
        if (c.line) {
            EXPECT_TRUE(LogLines::Contains(c.line)) << c.line;
        }
        // The result is ignored, because the refused starts leave nothing to stop while the
        // control case does need one.
        GEVAcquisitionStop(1);
        unsetenv(ombrix::kStreamMemoryLimitVariable);
    }
}

TEST_F(DataPlane, SingleFrameModeEndsAfterOneFrame) {
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetRegister(kRegAcquisitionMode, 2);
    ASSERT_EQ(GEVAcquisitionStart(1, 5), 0);
    // The warning must come from the start itself, since the camera has not yet sent anything. The
    // device is set to a single frame while the caller asks for five.
    EXPECT_TRUE(LogLines::Contains("[WARNING] - AcquisitionMode: frame count mismatch device -> software."));
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    // The device's mode wins over the five frames asked for. Nothing follows the first image, so
    // the second fetch has to end with a time-out and not block for good.
    EXPECT_EQ(GEVGetImage(1, &h), GEV_STATUS_TIMEOUT);
    EXPECT_EQ(GEVAcquisitionStop(1), 0);
    EXPECT_TRUE(LogLines::Contains("[INFO] - Frames: 1, Errors: 0 Lost: 0.00 %"));
}

// A stop or a close never waits behind a fetch that waits for an image: it
// wakes the fetch, which returns with a time-out.
struct WaitingFetch {
    // Pairs one way of waiting with one way of ending. The members are plain function pointers, so
    // the functions below take no arguments and fix the device number to 1.
    const char* name;
    GevStatus (*fetch)();
    GevStatus (*end)();
};

// Header and index are local and discarded, because only the returned status matters to a fetch
// that is woken without an image.
GevStatus FetchInPlace() {
    GevImageHeader h{};
    uint8_t index = 0;
    return GEVGetImageRingBuffer(1, &h, &index);
}
GevStatus FetchCopy() {
    GevImageHeader h{};
    return GEVGetImage(1, &h);
}
GevStatus Stop() { return GEVAcquisitionStop(1); }
GevStatus Close() { return GEVClose(1); }

class EndingAcquisition : public GevStreamTest, public ::testing::WithParamInterface<WaitingFetch> {};

// The four cases cross both fetch paths with both endings, so a wake-up missing from just one of
// the combinations is found.
TEST_P(EndingAcquisition, WakesAWaitingFetchAtOnce) {
    OpenStreaming(SmallCamera());
    ExpectEndingWakesAWaitingFetch(GetParam().fetch, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Fetches, EndingAcquisition,
                         ::testing::Values(WaitingFetch{"in_place_stopped", FetchInPlace, Stop},
                                           WaitingFetch{"copy_stopped", FetchCopy, Stop},
                                           WaitingFetch{"in_place_closed", FetchInPlace, Close},
                                           WaitingFetch{"copy_closed", FetchCopy, Close}),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame limit stops the acquisition by itself; a start after it receives again.
TEST_F(DataPlane, StartAfterTheFrameLimitReceivesAgain) {
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetRegister(kRegAcquisitionMode, 2);
    // There is no stop between the two runs. The second start therefore meets an acquisition that
    // ended at its own limit of one frame, and it has to clear that away by itself.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(GEVAcquisitionStart(1, 1), 0) << run;
        ASSERT_EQ(StartCamera(), 0);
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0) << "run " << run;
        EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId));
    }
    EXPECT_EQ(GEVAcquisitionStop(1), 0);
    EXPECT_TRUE(LogLines::Contains("[INFO] - Frames: 1, Errors: 0 Lost: 0.00 %"));
}

TEST_F(DataPlane, FetchesStayInsideTheLibraryMemory) {
    OpenStreaming(SmallCamera());
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    int32_t size = -1;
    // An offset of 1 plus 1024 bytes needs 1025, one more than the memory holds. The refusal must
    // also set the size to 0, which the starting value of -1 makes visible.
    EXPECT_EQ(grab_image(1, 1, &size), GEV_STATUS_MEMORY) << "offset plus payload beyond the memory";
    EXPECT_EQ(size, 0);
    ASSERT_EQ(GEVSetMemorySize(1, 2048), 0);
    // The bound is inclusive: offset 1024 plus 1024 bytes ends exactly at 2048 and must be
    // accepted.
    EXPECT_EQ(grab_image(1, 1024, &size), 0);
    EXPECT_EQ(size, 1024);
    ASSERT_EQ(GEVSetMemorySize(1, 100), 0);
    GevImageHeader h{};
    // The plain fetch copies to the start of the same memory, so it has to check the size too:
    // 1024 bytes do not fit into 100.
    EXPECT_EQ(GEVGetImage(1, &h), GEV_STATUS_MEMORY);
    StopCamera();
    GEVAcquisitionStop(1);
}

// Standard block ids have 16 bits and skip 0, so 65535 is followed by 1. Plain subtraction of the
// ids would see a gap there and report a frame that was never missing.
TEST_F(DataPlane, SixteenBitBlockIdsWrapWithoutAMissingFrame) {
    auto config = SmallCamera();
    config.firstBlockId = 65534;
    OpenStreaming(config);
    EXPECT_EQ(StreamBlockIds(4), (std::vector<uint64_t>{65534, 65535, 1, 2}));
    EXPECT_FALSE(LogLines::Contains("Missing frame"));
}

TEST_F(DataPlane, LeaderThatDisagreesWithTheRegistersIsCorrected) {
    auto& site = OpenStreaming(SmallCamera());
    // Alters the leaders of all blocks while the registers keep a width of 64 without padding. The
    // payload is untouched, so the image is whole if the library takes the registers' layout.
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        if (p.format == 1) {
            Put32(d.data() + 8 + 16, 32);       // width
            Put16(d.data() + 8 + 32, 4);        // padding x
        }
        return SendAction{};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    EXPECT_EQ(h.width, 64);
    EXPECT_EQ(h.paddingX, 0);
    EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId));
    StopCamera();
    GEVAcquisitionStop(1);
    EXPECT_TRUE(LogLines::Contains("[ERROR] - Stream header wrong (1): Width expected -> 64, actual -> 32"));
}

// Unlike the test before it, the leader and the width register agree here, so the padding is real
// and must be removed from the copy.
TEST_F(DataPlane, PaddingAtLineEndsIsSkipped) {
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        if (p.format == 1) {
            Put32(d.data() + 8 + 16, 60);  // 60 pixels and 4 padding bytes per 64-byte line
            Put16(d.data() + 8 + 32, 4);
        }
        return SendAction{};
    });
    site.camera->SetRegister(kRegWidth, 60);
    // The payload still includes the padding: 16 lines of 60 + 4 bytes are 1024.
    site.camera->SetRegister(kRegPayloadSize, 1024);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    EXPECT_EQ(h.paddingX, 4);
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 60; ++x)
            ASSERT_EQ(Memory()[y * 60 + x], ombrix::sim::PatternByte(h.blockId, y * 64 + x)) << y << "," << x;
    StopCamera();
    GEVAcquisitionStop(1);
}

TEST_F(DataPlane, TestResendModeDropsAndRequestsTheChosenPackets) {
    auto& site = OpenStreaming(SmallCamera());
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    // The last two arguments are the first packet and the number of packets: 2 and 3 choose
    // packets 2, 3 and 4, which is the range the request must name below. The camera's side loses
    // nothing; the library does the dropping.
    ASSERT_EQ(GEVTestPacketResend(1, 1, 2, 3), 0);
    ASSERT_EQ(GEVSetBufferCount(1, 16), 0);  // every block waits for a resend: room for those that follow
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId));
    StopCamera();
    GEVAcquisitionStop(1);
    auto requests = site.camera->Received(kPacketResendCmd);
    // Checked before the first request is read below, as an empty list has no element 0.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(Get32(requests[0].datagram.data() + 12), 2u);
    EXPECT_EQ(Get32(requests[0].datagram.data() + 16), 4u);
}

// The forged block uses id 1, the id of the camera's own first block, and the same geometry. If
// the sender's address were not checked, its bytes would be taken for that block and the pattern
// would not match.
TEST_F(DataPlane, StreamFromAnotherSenderIsIgnored) {
    auto& site = OpenStreaming(SmallCamera());
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    // A forger on the camera's link sends a whole block of its own first.
    int forger = -1;
    // On Linux a socket stays in the network namespace in which it was created. Opening it inside
    // Run is enough for the later sends to leave from the camera's side, although they are made
    // outside.
    site.ns->Run([&] {
        ombrix::netns::RunProgram({"ip", "addr", "add", "169.254.1.77/16", "dev", site.cameraInterface});
        forger = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr("169.254.1.77");
        bind(forger, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = site.hostAddress;
    // The port register is read only after GEVAcquisitionStart and is converted to network order.
    // The host address needs no conversion, as it is stored in that order already.
    to.sin_port = htons(uint16_t(site.camera->Register(kRegStreamPort)));
    auto send = [&](std::vector<uint8_t> d) {
        sendto(forger, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // An 8-byte stream header and a 36-byte image leader. The zero fill supplies the status, the
    // packet id 0 and the offsets; the lines below set block id, format 1, payload type, pixel
    // format, width and height.
    std::vector<uint8_t> leader(8 + 36, 0);
    Put16(leader.data() + 2, 1);
    leader[4] = 1;
    Put16(leader.data() + 8 + 2, 1);
    Put32(leader.data() + 8 + 12, ombrix::sim::kPixelMono8);
    Put32(leader.data() + 8 + 16, 64);
    Put32(leader.data() + 8 + 20, 16);
    send(leader);
    for (uint32_t k = 1; k <= 5; ++k) {
        // The fill also covers the 8 header bytes, so status, block id, format and packet id must
        // each be written over it. What remains is 232 bytes that differ from the camera's
        // pattern.
        std::vector<uint8_t> p(8 + 232, 0xEE);
        Put16(p.data(), 0);
        Put16(p.data() + 2, 1);
        Put32(p.data() + 4, (3u << 24) | k);
        send(p);
    }
    // The camera starts only after the forged packets are sent, so they reach the host ahead of
    // the genuine block 1.
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId));
    StopCamera();
    GEVAcquisitionStop(1);
    close(forger);
}

// A controlling application streams to a multicast group; a monitor of the
// same camera finds the group in the device's registers and receives too.
TEST_F(DataPlane, MulticastStreamReachesTheControllerAndAMonitor) {
    auto& site = OpenStreaming(SmallCamera());
    site.ns->Run([&] {
        // Without this route the camera's namespace has no way to send to a group address, and the
        // stream would not leave it.
        ombrix::netns::RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", site.cameraInterface});
    });
    // The fixture opened a unicast channel; the group replaces it.
    ASSERT_EQ(GEVCloseStreamChannel(1), 0);
    const uint32_t group = 0xEF010203;  // 239.1.2.3
    ASSERT_EQ(GEVOpenStreamChannel(1, 0, 0, group), 0);
    EXPECT_EQ(site.camera->Register(kRegStreamDestination), group);
    ASSERT_EQ(Open(2, site, GEV_ACCESS_MONITOR), 0);
    // The monitor passes no group. It has to read the destination that the controller wrote to the
    // camera, which is why the controller's channel is opened first.
    ASSERT_EQ(GEVOpenStreamChannel(2, 0, 0, 0), 0);
    EXPECT_FALSE(FindDevice(2)->stream.socket.IsOpen()) << "a monitor of a group opens its socket at the start";
    // Device 2 is opened by the test itself, so its image memory has to be sized here before the
    // first fetch.
    ASSERT_EQ(GEVSetMemorySize(2, 1024), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    // Both receivers are started before the camera, so each has its ring ready from the first
    // block. The monitor's images wait there while the loop below serves the controller.
    ASSERT_EQ(GEVAcquisitionStart(2, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (uint8_t n : {1, 2}) {
        for (int i = 0; i < 3; ++i) {
            GevImageHeader h{};
            ASSERT_EQ(GEVGetImage(n, &h), 0) << "device " << int(n) << " image " << i;
            void* memory = nullptr;
            ASSERT_EQ(GEVGetPixelPtr(n, 0, &memory), 0);
            EXPECT_TRUE(HasPattern(static_cast<uint8_t*>(memory), 1024, h.blockId)) << int(n);
        }
    }
    StopCamera();
    // The monitor stops first, while the controller's acquisition is still open.
    EXPECT_EQ(GEVAcquisitionStop(2), 0);
    EXPECT_FALSE(FindDevice(2)->stream.socket.IsOpen()) << "the monitor's group socket closes at the stop";
    EXPECT_EQ(GEVAcquisitionStop(1), 0);
}

// Packets 2 and 3 change places, so packet 2 comes when 4 is expected next.
// Without tolerance the early packet asks for the gap; a tolerance of 1 asks
// for nothing but still finds packet 2 late; a tolerance of 2 covers the swap;
// with no resend budget the late packet is reported instead of requested.
struct OrderCase {
    // The two flags state which reaction is expected, a request to the camera or a warning in the
    // log. Both are compared for equality, so an unwanted reaction fails just as a missing one
    // does.
    const char* name;
    uint8_t tolerance;
    uint8_t budget;
    bool requested;
    bool warned;
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class OutOfOrder : public GevStreamTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OutOfOrder, ToleranceDecidesBetweenResendAndPatience) {
    auto& site = OpenStreaming(SmallCamera(), 0x07);
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        // Only the first sending of packet 2 changes places with packet 3. A resent copy is sent
        // in the normal way.
        const bool swap = p.blockId == 2 && p.format == 3 && p.packetId == 2 && !p.resent;
        return SendAction{swap ? SendAction::Reorder : SendAction::Send};
    });
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0);
    GevChannelParams params{};
    // Read, changed and written back, so that only the budget differs and the other channel
    // parameters keep their values.
    ASSERT_EQ(GEVGetChannelParameter(1, &params), 0);
    params.resendBudget = GetParam().budget;
    ASSERT_EQ(GEVSetChannelParameter(1, &params), 0);
    ASSERT_EQ(GEVSetPacketsOutOfOrder(1, GetParam().tolerance), 0);
    uint8_t back = 99;
    ASSERT_EQ(GEVGetPacketsOutOfOrder(1, &back), 0);
    EXPECT_EQ(back, GetParam().tolerance);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (int i = 0; i < 3; ++i) {
        GevImageHeader h{};
        // Required in each of the four cases: nothing is truly lost, so the late packet must still
        // be placed and block 2 must be whole, whether it was requested, reported or quietly
        // accepted.
        ASSERT_EQ(GEVGetImage(1, &h), 0) << i;
        EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
    EXPECT_EQ(LogLines::Contains("[WARNING] - Packets out of order"), GetParam().warned);
    const auto requests = site.camera->Received(kPacketResendCmd);
    EXPECT_EQ(!requests.empty(), GetParam().requested);
}

INSTANTIATE_TEST_SUITE_P(Tolerance, OutOfOrder,
                         ::testing::Values(OrderCase{"none", 0, 10, true, false}, OrderCase{"one", 1, 10, false, true},
                                           OrderCase{"two", 2, 10, false, false},
                                           OrderCase{"noBudget", 0, 0, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Non-image payloads: the leader's type decides what the header and the copy carry.
struct PayloadCase {
    // Couples what the camera claims in leader and trailer with what the caller must receive. The
    // camera sends the same 1024 bytes of payload in each case; only the claims differ.
    const char* name;
    uint16_t leaderType;
    uint16_t trailerType;
    uint32_t trailerValue;        // trailer bytes 4..7
    int32_t height;               // delivered height
    uint32_t chunkLength;         // delivered chunk data payload length
    size_t copied;                // bytes of the pattern delivered
    friend void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }
};

class PayloadTypes : public GevStreamTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadTypes, HeaderAndCopyFollowThePayloadType) {
    auto& site = OpenStreaming(SmallCamera());
    const PayloadCase c = GetParam();
    // The case is captured by value because the hook runs on the camera's thread and should not
    // depend on the test's locals.
    site.camera->SetStreamHook([c](const StreamPacketInfo& p, std::vector<uint8_t>& d) {
        if (p.format == 1) {
            Put16(d.data() + 8 + 2, c.leaderType);
            // Raw data states its size in the leader, at the offset where an image has its width.
            // The other types without an image take their length from the trailer.
            if (c.leaderType == 0x0002) Put32(d.data() + 8 + 16, 600);  // raw data: its size
        }
        if (p.format == 2) {
            // Makes room for the two words that an image with chunks adds behind the height. New
            // bytes are zero, so the other types carry nothing there.
            d.resize(8 + 16, 0);
            Put16(d.data() + 8 + 2, c.trailerType);
            Put32(d.data() + 8 + 4, c.trailerValue);
            if (c.trailerType == 0x4001) {
                Put32(d.data() + 8 + 8, 96);    // chunk data payload length
                Put32(d.data() + 8 + 12, 0x55);  // chunk layout id
            }
        }
        return SendAction{};
    });
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    GevImageHeader h{};
    ASSERT_EQ(GEVGetImage(1, &h), 0);
    EXPECT_EQ(h.payloadType, c.leaderType);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.chunkDataPayloadLength, c.chunkLength);
    // Only the image type has a width. The others report -1, so a caller cannot mistake their
    // length, which is delivered in the height field, for an image dimension.
    EXPECT_EQ(h.width, c.leaderType == 0x4001 ? 64 : -1);
    EXPECT_TRUE(HasPattern(Memory(), c.copied, h.blockId));
    StopCamera();
    GEVAcquisitionStop(1);
}

// In the last case the trailer claims 5000 bytes but only 1024 were sent: the delivered length and
// the copy are limited to 1024, while the chunk length is passed on as the camera stated it.
// Extended chunk data reports its 800 bytes through the height alone and leaves the chunk length
// at 0.
INSTANTIATE_TEST_SUITE_P(
    Types, PayloadTypes,
    ::testing::Values(PayloadCase{"imageWithChunks", 0x4001, 0x4001, 16, 16, 96, 1024},
                      PayloadCase{"rawData", 0x0002, 0x0002, 0, 600, 0, 600},
                      PayloadCase{"chunkData", 0x0004, 0x0004, 700, 700, 700, 700},
                      PayloadCase{"extendedChunkData", 0x0005, 0x0005, 800, 800, 0, 800},
                      PayloadCase{"chunkLengthBeyondThePayload", 0x0004, 0x0004, 5000, 1024, 5000, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvid::test

namespace corvid::test {
namespace {

// A packet delayed past its block's end arrives after the block was finished
// (complete through resend, or given up without it): it is dropped and
// counted, and lands in no later frame.
class LatePacket : public DataPlane, public ::testing::WithParamInterface<bool> {};

TEST_P(LatePacket, LandsInNoLaterFrame) {
    const bool resend = GetParam();
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        SendAction action;
        // At 200 frames/s a block takes 5 ms, so 60 ms puts the packet about 12 blocks after its
        // own. Resent copies are not delayed, which lets block 3 complete early when resend is on.
        if (p.blockId == 3 && p.packetId == 2 && p.format == 3 && !p.resent) action.delayMs = 60;
        return action;
    });
    ASSERT_EQ(GEVSetPacketResend(1, resend), 0);
    // Few buffers: without resend the block is given up once the ring needs it back, before its packet comes.
    ASSERT_EQ(GEVSetBufferCount(1, 4), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    std::set<uint64_t> seen;
    // Thirty frames last about 150 ms, long enough for the delayed packet to arrive while images
    // are still being checked. A packet written into a reused buffer would break the pattern of a
    // later block.
    for (int i = 0; i < 30; ++i) {
        GevImageHeader h{};
        const GevStatus status = GEVGetImage(1, &h);
        // Incomplete is accepted for one block in one mode: block 3 without resend. With resend
        // on, or for another block, it is a failure.
        ASSERT_TRUE(status == 0 || (!resend && status == GEV_STATUS_INCOMPLETE_IMAGE && h.blockId == 3))
            << std::hex << status << " block " << h.blockId;
        // A late packet must not reopen its finished block and have it delivered again. Gaps in
        // the ids are not checked here, as a slow reader may lose images to the ring.
        EXPECT_TRUE(seen.insert(h.blockId).second) << "block " << h.blockId << " delivered twice";
        if (status == 0) {
            EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId;
        }
    }
    StopCamera();
    // The counters are reached through the running session, so they are read before
    // GEVAcquisitionStop, and after StopCamera so that no further blocks are sent.
    const uint32_t late = FindDevice(1)->stream.session->Statistics().latePackets.load();
    const uint32_t missing = FindDevice(1)->stream.session->Statistics().missingFrames.load();
    // A reader held up by a loaded machine loses its oldest images to the ring (overruns, counted as missing).
    const uint32_t overruns = FindDevice(1)->stream.session->Ring()->Overruns();
    GEVAcquisitionStop(1);
    EXPECT_GE(late, 1u) << "the late packet was counted";
    EXPECT_LE(missing, overruns) << "and counted no frame as missing but those the reader was too slow for";
}

INSTANTIATE_TEST_SUITE_P(Resend, LatePacket, ::testing::Bool());

}  // namespace
}  // namespace corvid::test

namespace corvid::test {
namespace {

// Every leader comes after the first payload packet of its block (a
// reordering link): the block still gets its own header and every packet,
// with and without resend, and so does the block after it.
class LeaderAfterItsPackets : public DataPlane, public ::testing::WithParamInterface<bool> {};

// Packet 1 of a block comes while the previous block is the last one with a leader. The receiver
// must file it by its block id and hold it until the header arrives; this applies to the first
// block as well.
TEST_P(LeaderAfterItsPackets, TheBlockKeepsItsHeaderAndItsPackets) {
    auto& site = OpenStreaming(SmallCamera());
    site.camera->SetStreamHook([](const StreamPacketInfo& p, std::vector<uint8_t>&) {
        SendAction action;
        if (p.format == 1) action.kind = SendAction::Reorder;  // sent after the packet that follows it
        return action;
    });
    ASSERT_EQ(GEVSetPacketResend(1, GetParam()), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    ASSERT_EQ(StartCamera(), 0);
    for (int i = 0; i < 6; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0) << "frame " << i;
        EXPECT_EQ(h.width, 64);
        EXPECT_EQ(h.height, 16);
        // The early packet must be kept and not merely asked for again: in the run without resend
        // there is no second copy to fill the place.
        EXPECT_EQ(h.missingPackets, 0u);
        EXPECT_TRUE(HasPattern(Memory(), 1024, h.blockId)) << "block " << h.blockId;
    }
    StopCamera();
    GEVAcquisitionStop(1);
}

INSTANTIATE_TEST_SUITE_P(Resend, LeaderAfterItsPackets, ::testing::Bool());

}  // namespace
}  // namespace corvid::test
