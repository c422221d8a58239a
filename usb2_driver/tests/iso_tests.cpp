// Single isochronous transfers and the continuous stream into two rings.
#include <atomic>
#include <chrono>
#include <thread>

#include "iso_stream.h"
#include "stream_reader.h"

namespace udrv::test {
namespace {

using namespace std::chrono_literals;

// Size of one packet's record. A transfer's output buffer holds the data slots of all its packets
// first and the records after them, so with count packets of size bytes the record of packet p
// lies at count * size + p * kRecord.
constexpr uint32_t kRecord = sizeof(UdrvIsoPacketDescriptor);

// Copies the record out with memcpy because an offset into a byte buffer need not be aligned for
// the struct.
UdrvIsoPacketDescriptor RecordAt(const Bytes& out, size_t at) {
    UdrvIsoPacketDescriptor record;
    std::memcpy(&record, out.data() + at, sizeof record);
    return record;
}

// Polls with reads of one packet, 64 bytes of data and 12 of record, until one answers
// kUnsuccessful. Reads that still succeed just drain a packet and the loop goes on, without a time
// limit, so a STOP must have been sent before this is called.
void WaitForStreamEnd(Bench& bench) {
    Bytes out(76);
    while (bench.Call(IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 64, 1, 1, 1), out) != kUnsuccessful)
        std::this_thread::sleep_for(1ms);
}

// The last two request numbers are packets per transfer and slots: 24 packets at 4 a transfer make
// six transfers, which three slots share by taking two each.
TEST(IsoTransfer, SlotsTakeTurnsAndRecordsLandByPacketNumber) {
    Bench bench;
    bench.Boot();
    const uint32_t size = 64, count = 24;
    Bytes out(count * (size + kRecord));
    ASSERT_EQ(bench.Call(IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, size, count, 4, 3), out), kSuccess);
    // The camera numbers packets in the order it serves the transfers: slot 0
    // (packets 0-3), 1, 2, then slot 0 again with packets 12-15.
    for (uint32_t p = 0; p < count; ++p) {
        EXPECT_EQ(sim_usb2::IsoPatternSequence(out.data() + p * size, size), p) << p;
        const UdrvIsoPacketDescriptor record = RecordAt(out, count * size + p * kRecord);
        // The offset counts from the start of the packet's own transfer, not of the whole buffer:
        // packet 13 is the second of its transfer and has offset 64.
        EXPECT_EQ(record.offset, (p % 4) * size) << p;
        EXPECT_EQ(record.length, size) << p;
        EXPECT_EQ(record.status, 0) << p;
    }
    // Each comparison adds 0 or 1, so this counts the isochronous entries in the camera's log: 24
    // packets / 4 = 6.
    int transfers = 0;
    for (const auto& record : bench.camera->Log()) transfers += record.kind == sim_usb2::WireRecord::Kind::Iso;
    EXPECT_EQ(transfers, 6);
}

TEST(IsoTransfer, ShortAndBabblingPacketsShowInTheirRecords) {
    Bench bench;
    bench.Boot();
    // One faulty packet is asked for, so packet 0 arrives with 32 of its 64 bytes and packet 1
    // must be whole again. The request as a whole still succeeds; the fault shows only in the
    // record.
    bench.camera->faults().shortIsoPackets = 1;
    Bytes out(8 * (64 + kRecord));
    ASSERT_EQ(bench.Call(IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 8, 4, 1), out), kSuccess);
    EXPECT_EQ(RecordAt(out, 8 * 64).length, 32u);
    EXPECT_EQ(RecordAt(out, 8 * 64 + kRecord).length, 64u);

    // A babbling packet reports length 0 along with its error status, and the packet after it in
    // the same transfer is unaffected.
    bench.camera->faults().babbleIsoPackets = 1;
    ASSERT_EQ(bench.Call(IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 8, 4, 1), out), kSuccess);
    EXPECT_EQ(RecordAt(out, 8 * 64).status, usbd::kBabbleDetected);
    EXPECT_EQ(RecordAt(out, 8 * 64).length, 0u);
    EXPECT_EQ(RecordAt(out, 8 * 64 + kRecord).status, 0);
}

TEST(IsoTransfer, OnAnUnpluggedCameraEveryPacketSaysSo) {
    SteppedCamera stepped;
    stepped.camera->Unplug();  // the driver has not removed it yet
    // The 0xEE filling makes a record that was left unwritten differ from a zeroed one. With one
    // packet per transfer and one slot, the 64 packets are 64 separate transfers, and each has to
    // report the loss.
    Bytes out(64 * (16 + kRecord), 0xEE);
    ASSERT_EQ(stepped.Call(IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 16, 64, 1, 1), out), kSuccess);
    for (uint32_t p = 0; p < 64; ++p) EXPECT_EQ(RecordAt(out, 64 * 16 + p * kRecord).status, usbd::kDeviceGone);
}

TEST(IsoStream, PatternComesThroughBothRingsInOrder) {
    Bench bench;
    bench.Boot();
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 1024, 8192, 8, 4)), kSuccess);
    StreamReader reader(bench, 1024, 8192);  // a second of packets: room for a slow machine
    // The check starts by expecting sequence 0, so the reader must see the very first packet of
    // the stream. Packets lost before the first read would show as a gap.
    const StreamCheck check = reader.ReadFor(1s);
    EXPECT_TRUE(check.intact);
    EXPECT_GT(check.packets, 1000u);
    EXPECT_EQ(check.emptyPackets, 0u);
}

TEST(IsoStream, ReadsOfAnotherPacketSizeAreRefusedAndAStoppedStreamIsGone) {
    Bench bench;  // CPU in reset: the camera sends empty packets
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 64, 64, 4, 2)), kSuccess);
    Bytes out(32 * (64 + kRecord));
    uint32_t got = 1;
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 64, 32, 1, 1), out, &got), kSuccess);
    Bytes other(32 * (32 + kRecord));
    // Asked while the stream runs with 64-byte packets, so the refusal is about the size. Once the
    // stream is gone, reads get kUnsuccessful instead, as checked below.
    EXPECT_EQ(bench.Call(IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 32, 32, 1, 1), other), kInvalidParameter);
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_STOP), kSuccess);
    // STOP returning is not taken as the end of the stream; the first refused read is.
    WaitForStreamEnd(bench);
    Bytes first(64 * (64 + kRecord));
    // The read has the stream's own packet size and room for its whole ring, so only the missing
    // stream can refuse it, and it must report zero bytes.
    EXPECT_EQ(bench.Call(IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 64, 64, 1, 1), first, &got), kUnsuccessful);
    EXPECT_EQ(got, 0u);
}

// Lets the rings fill, empties them with one read, lets them fill again and compares the sequence
// numbers on both sides of the gap.
TEST(IsoStream, AReaderThatFallsBehindLosesWholeTransfers) {
    Bench bench;
    bench.Boot();
    // Rings of 8 packets, transfers of 4.
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 64, 8, 4, 2)), kSuccess);
    while (bench.camera->IsoPacketsSent() < 40) std::this_thread::sleep_for(1ms);
    // At least 40 packets, ten transfers, have been sent by now into rings with room for two
    // transfers, so the later ones had nowhere to go.
    StreamReader reader(bench, 64, 8);
    StreamCheck check;
    ASSERT_TRUE(reader.ReadOnce(check));
    EXPECT_TRUE(check.intact);
    EXPECT_EQ(check.packets, 8u) << "the first two transfers, then the rings were full";
    // Packets 0 to 7 were read, so this is 8, the number that would come next if nothing had been
    // lost.
    const int64_t before = check.nextSequence;
    // The camera serves one transfer after the other, so once it has begun
    // the fifth transfer after the read, two whole ones have found room.
    const uint32_t sentAtRead = bench.camera->IsoPacketsSent();
    while (bench.camera->IsoPacketsSent() < sentAtRead + 17) std::this_thread::sleep_for(1ms);
    // The next transfer to find room starts a new run, on a transfer boundary.
    uint32_t got = 0;
    Bytes out(8 * (64 + kRecord));
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 64, 8, 1, 1), out, &got), kSuccess);
    ASSERT_EQ(got, 8 * (64 + kRecord));
    const int64_t resumed = sim_usb2::IsoPatternSequence(out.data(), 64);
    EXPECT_GT(resumed, before);
    // Transfers start at multiples of 4. A run may resume at 40 or 44, for example, but 42 would
    // mean that half a transfer had been stored.
    EXPECT_EQ(resumed % 4, 0);
    // The last of the eight packets is seven after the first, so the two transfers in the rings
    // follow each other without a gap: 44 to 51, say.
    EXPECT_EQ(sim_usb2::IsoPatternSequence(out.data() + 7 * 64, 64), resumed + 7);
}

TEST(IsoStream, StopEndsTheStreamAndAStartAfterItRuns) {
    Bench bench;
    bench.Boot();
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 64, 256, 4, 3)), kSuccess);
    // Sent right after START, so it may meet the stream before its first transfer has completed.
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_STOP), kSuccess);
    WaitForStreamEnd(bench);
    StreamCheck check;
    // The camera's numbering runs on from one stream to the next. Read after the first stream has
    // ended and before the second START, the count sent so far is the number of the new stream's
    // first packet.
    check.nextSequence = bench.camera->IsoPacketsSent();  // the earlier stream's packets are gone
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 64, 256, 4, 3)), kSuccess);
    StreamReader reader(bench, 64, 256);
    while (bench.camera->IsoPacketsSent() < check.nextSequence + 5) std::this_thread::sleep_for(1ms);
    // The fifth packet belongs to the second transfer, so the first transfer of four has been
    // served by now. ReadOnce itself records a failure if the sequence does not start at the
    // seeded number.
    ASSERT_TRUE(reader.ReadOnce(check));
    EXPECT_GT(check.packets, 0u);
}

TEST(IsoStream, UnplugEndsTheStreamCleanlyAndTheNameIsReleased) {
    Bench bench;
    bench.Boot();
    ASSERT_EQ(bench.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 512, 1024, 8, 4)), kSuccess);
    StreamReader reader(bench, 512, 1024);
    // On a slow machine 50 ms may bring no packet with data, so the loop below reads on until one
    // has been checked or a read is refused.
    StreamCheck check = reader.ReadFor(50ms);
    while (check.packets == 0 && reader.ReadOnce(check)) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(check.intact);
    // Returns only when the driver has finished the removal, so the next read meets a removed
    // device: ReadOnce gives false and leaves the driver's answer in lastStatus.
    Unplug(bench.driver, bench.camera);
    EXPECT_FALSE(reader.ReadOnce(check));
    EXPECT_EQ(check.lastStatus, kDeletePending);
    UDRV_HANDLE again = nullptr;
    EXPECT_EQ(bench.driver.Open("QUORVANE-0", &again), UDRV_STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(IsoStream, RemovalWithoutUnplugStopsTheStreamBeforeItGoes) {
    // Created outside the block so that it outlives the driver and its packet count can still be
    // asked for afterwards.
    auto camera = std::make_shared<sim_usb2::Camera>();
    {
        Driver driver;
        Plug(driver, camera);
        UDRV_HANDLE handle = nullptr;
        ASSERT_EQ(driver.Open("QUORVANE-0", &handle), kSuccess);
        const Bytes request = IsoRequest(kIsoInPipe, 64, 64, 4, 4);
        ASSERT_EQ(driver.DeviceIoControl(handle, IOCTL_UDRV_STREAM_START, request.data(), 20, nullptr, 0, nullptr),
                  kSuccess);
        std::this_thread::sleep_for(10ms);
    }  // the driver goes with the stream running: its removal waits for the stream
    // Any transfer still queued after the driver's destruction would let the camera go on sending,
    // and the count would have grown 10 ms later.
    const uint32_t sent = camera->IsoPacketsSent();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(camera->IsoPacketsSent(), sent);
}

TEST(RingPair, WritesBothOrNeitherAndReadsPacketsWithTheirRecords) {
    RingPair rings(256, 24);  // room for four packets of data but only two records
    const Bytes data(128, 7), records(24, 1);
    EXPECT_TRUE(rings.Write(data.data(), 64, records.data(), 12));
    // The data would fit, 64 + 128 of 256 bytes, but the records would need 12 + 24 of 24.
    EXPECT_FALSE(rings.Write(data.data(), 128, records.data(), 24)) << "the records do not fit: nothing is written";
    // Fills the record ring exactly. Together with the read below it shows that the refused write
    // left nothing behind in either ring.
    EXPECT_TRUE(rings.Write(data.data(), 64, records.data(), 12));
    Bytes out(4 * (64 + 12));
    // Four packets are asked for and two are stored, so 2 * 76 = 152 bytes come back; the emptied
    // rings then give 0.
    EXPECT_EQ(rings.Read(out.data(), 4, 64), 2u * (64 + 12));
    EXPECT_EQ(rings.Read(out.data(), 4, 64), 0u);
}

TEST(ByteRing, WrapsAroundTheEnd) {
    ByteRing ring(10);
    const Bytes first{1, 2, 3, 4, 5, 6, 7}, second{8, 9, 10, 11, 12};
    Bytes out(10);
    ring.Write(first.data(), first.size());
    EXPECT_EQ(ring.Read(out.data(), 5), 5u);
    // Bytes 6 and 7 are still stored at positions 5 and 6, so the five new ones take positions 7,
    // 8, 9, 0 and 1.
    ring.Write(second.data(), second.size());  // crosses the end
    EXPECT_EQ(ring.Stored(), 7u);
    EXPECT_EQ(ring.Read(out.data(), 10), 7u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{6, 7, 8, 9, 10, 11, 12}));
}

// Three threads query, read and reset pipes while this one switches settings. Their results are
// not checked, as a pipe may change under them; the selections must all succeed.
TEST(Concurrency, RequestsRunWhileAnotherSelectsAlternateSettings) {
    Bench bench;
    bench.Boot();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            Bytes info(512), bulk(64);
            while (!stop) {
                bench.Call(IOCTL_UDRV_QUERY_INTERFACE, {}, info);
                bench.Call(IOCTL_UDRV_BULK_IN, Le32(kBulkInPipe), bulk);
                bench.Call(IOCTL_UDRV_PIPE_RESET, Le32(kBulkOutPipe));
            }
        });
    for (int i = 0; i < 200; ++i) {
        const Bytes setting{0, static_cast<uint8_t>(i % 2)};
        EXPECT_EQ(bench.Call(IOCTL_UDRV_SELECT_ALT_SETTING, setting), kSuccess);
    }
    // Must come before the joins, as the threads loop until they see it. They hold references to
    // bench and stop, so they have to end before this scope does.
    stop = true;
    for (auto& reader : readers) reader.join();
}

}  // namespace
}  // namespace udrv::test
