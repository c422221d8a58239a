// The stream interface and its receive thread against a simulated camera.
#include <algorithm>
#include <chrono>
#include <thread>

#include "sim_fixture.h"
#include "stream.h"
#include "support/stream_memory.h"
#include "usbk/le.h"
#include "waits/wait_until.h"

namespace kavrel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ombrix::waits::WaitUntil;

// The stream memory limit of one test.
class MemoryLimit {
public:
    // Overwrites a value already set, and the destructor removes the variable instead of restoring
    // it. The object must live until the acquisition start that is to see the limit.
    explicit MemoryLimit(const char* bytes) { setenv(ombrix::kStreamMemoryLimitVariable, bytes, 1); }
    ~MemoryLimit() { unsetenv(ombrix::kStreamMemoryLimitVariable); }
};

// A plan is n full transfers of t bytes, then f1, the whole 1024-byte packets of the rest, then
// f2, the tail rounded up to the alignment. For 1000000 bytes, 15 × 65536 = 983040 leaves 16960,
// which is 16384 for f1 and 576 for f2. For 1000 bytes at alignment 512 only the tail remains,
// rounded up to 1024.
TEST(TransferPlan, SplitsThePayloadIntoTransfers) {
    struct Case {
        uint64_t payload;
        uint32_t t, alignment, n, f1, f2;
    } cases[] = {
        {1000000, 65536, 4, 15, 16384, 576},
        {65536, 65536, 4, 1, 0, 0},
        {1000, 65536, 512, 0, 0, 1024},
        {3000, 1024, 1, 2, 0, 952},
    };
    for (const Case& c : cases) {
        TransferPlan plan = MakeTransferPlan(c.payload, c.t, c.alignment);
        EXPECT_EQ(plan.n, c.n) << c.payload;
        EXPECT_EQ(plan.f1, c.f1) << c.payload;
        EXPECT_EQ(plan.f2, c.f2) << c.payload;
        // Rounding only adds bytes, so a plan may exceed the payload but may not fall short of it.
        EXPECT_GE(plan.Total(), c.payload);
    }
}

class Stream : public SimCamera {
protected:
    // The stream is closed before the announced memory is freed, because it holds plain pointers
    // into that memory. The base class then closes the control channel and device.
    void TearDown() override {
        if (stream_) U3V_CloseStream(stream_);
        stream_ = nullptr;
        for (auto& memory : memory_) memory.reset();
        SimCamera::TearDown();
    }
    void OpenStream(const ombrix::sim::u3v::Config& config = Config()) {
        Open(config);
        ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 100), U3V_OK);
    }
    // Allocates and announces buffers that the test keeps owning. The vector may move its
    // unique_ptrs as it grows, but the arrays stay where they are, so addresses already announced
    // remain valid. Handles come back in the order of announcement.
    std::vector<void*> Announce(int count, uint32_t size) {
        std::vector<void*> handles;
        for (int i = 0; i < count; ++i) {
            memory_.emplace_back(new uint8_t[size]);
            void* handle = nullptr;
            EXPECT_EQ(U3V_AnnounceBuffer(stream_, memory_.back().get(), size, &handle), U3V_OK);
            handles.push_back(handle);
        }
        return handles;
    }
    // The exported handle is the stream object itself; the cast lets tests look at its input
    // queue.
    U3vStream* Inner() { return static_cast<U3vStream*>(stream_); }
    // Reads the simulated camera's memory directly, not through the library, so it shows what
    // really reached the register.
    uint32_t Sirm(uint64_t offset) {
        return usbk::le::Get32(sim_->Memory(ombrix::sim::u3v::reg::kSirm + offset, 4).data());
    }
    // The simulated payload is a pattern of block id and byte position, so the id must come from
    // the info of the same image. An image with another id, or one with shifted data, fails.
    static bool Intact(const uint8_t* image, uint64_t blockId, size_t size) {
        for (size_t i = 0; i < size; ++i)
            if (image[i] != ombrix::sim::u3v::PayloadByte(blockId, i)) return false;
        return true;
    }

    void* stream_ = nullptr;
    std::vector<std::unique_ptr<uint8_t[]>> memory_;
};

TEST_F(Stream, PlanIsWrittenToTheStreamRegisters) {
    // The shift is a power of two: 2 means 4-byte and 9 means 512-byte alignment.
    struct Case {
        uint64_t payload;
        uint32_t alignmentShift, n, f1, f2;
    } cases[] = {{1000000, 2, 15, 16384, 576}, {1000, 9, 0, 0, 1024}};
    for (const Case& c : cases) {
        ombrix::sim::u3v::Config config = Config();
        config.guid = "PLAN" + std::to_string(c.payload);
        config.payloadSize = c.payload;
        config.alignmentShift = c.alignmentShift;
        OpenStream(config);
        // Drops the lines of the opening, so the count below covers this start alone.
        ClearLines();
        ASSERT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_OK);
        // 65536 is the transfer size used when none is set. The three registers after it hold n,
        // f1 and f2 of the plan.
        EXPECT_EQ(Sirm(0x1C), 65536u);
        EXPECT_EQ(Sirm(0x20), c.n);
        EXPECT_EQ(Sirm(0x24), c.f1);
        EXPECT_EQ(Sirm(0x28), c.f2);
        EXPECT_EQ(LinesWith("U3V_Stream::AcquisitionStart: SI_PayloadTransferCount: " + std::to_string(c.n)).size(), 1u);
        // Sized to the payload, not to the plan: in the second case 1024 bytes are transferred,
        // but the caller has room for only 1000.
        std::vector<uint8_t> image(c.payload);
        U3vImageInfo info{};
        EXPECT_EQ(U3V_GetImage(stream_, image.data(), 2000, &info), U3V_OK);
        EXPECT_TRUE(Intact(image.data(), info.blockId, image.size()));
        // The plus makes a temporary value, so gtest, which takes its arguments by reference, does
        // not bind to the field itself.
        EXPECT_EQ(+info.validPayloadSize, c.payload);
        EXPECT_TRUE(LinesWith("does not correspond").empty());
        EXPECT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), U3V_OK);
        TearDown();
    }
}

TEST_F(Stream, AlignmentCoarserThanAUsbPacketIsRefused) {
    ombrix::sim::u3v::Config config = Config();
    config.alignmentShift = 11;
    Open(config);
    EXPECT_EQ(U3V_OpenStream(device_, control_, &stream_, 100), U3V_E_NO_STREAM_INTERFACE);
    EXPECT_EQ(LinesWith("Payload size alignment 2^11 is beyond 1024 bytes.").size(), 1u);
    // A refused open can still hand back a stream object, which has to be closed before its
    // device.
    if (stream_) U3V_CloseStream(stream_);
    stream_ = nullptr;
    TearDown();
    config.guid = "ALIGN10";
    config.payloadSize = 3000;
    // 2^10 is 1024 bytes, the coarsest alignment accepted. The 3000-byte payload becomes 2048 +
    // 1024 = 3072 bytes on the wire.
    config.alignmentShift = 10;
    OpenStream(config);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_OK);
    EXPECT_EQ(Sirm(0x24), 2048u);
    EXPECT_EQ(Sirm(0x28), 1024u);  // the 952-byte tail fills one aligned packet
    EXPECT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), U3V_OK);
}

TEST_F(Stream, InternalBuffersDeliverTheFrameCountAndTheThreadEnds) {
    OpenStream();
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 3), U3V_OK);
    EXPECT_EQ(LinesWith("was allocated.").size(), 4u);
    std::vector<uint8_t> image(64 * 48);
    // Starting from 0, the comparison below demands rising block ids and a first id above 0.
    uint64_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        U3vImageInfo info{};
        ASSERT_EQ(U3V_GetImage(stream_, image.data(), 2000, &info), U3V_OK) << i;
        EXPECT_TRUE(Intact(image.data(), info.blockId, image.size()));
        EXPECT_EQ(+info.sizeX, 64u);
        EXPECT_EQ(+info.sizeY, 48u);
        EXPECT_EQ(+info.trailerSizeY, 48u);
        EXPECT_EQ(+info.pixelFormat, 0x01080001u);
        EXPECT_EQ(+info.payloadType, 1);
        EXPECT_EQ(+info.timestamp, info.blockId * 1000);
        EXPECT_GT(+info.blockId, previous);
        previous = info.blockId;
    }
    // The thread ends by itself after the third image. Waiting for its last line first means no
    // further image can arrive during the GetImage below.
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith("This is the end.").empty(); }, 5s));
    EXPECT_EQ(LinesWith("U3V_Stream::ThreadProc:  This is the end.").size(), 1u);
    U3vStatus after = U3V_GetImage(stream_, image.data(), 50, nullptr);
    EXPECT_TRUE(after == U3V_E_NO_IMAGE || after == U3V_E_IMAGE_TIMEOUT) << std::hex << after;
    // lost starts at 9 so that a 0 afterwards must have been written by the stop.
    uint64_t images = 0, lost = 9;
    EXPECT_EQ(U3V_AcquisitionStop(stream_, &images, &lost), U3V_OK);
    EXPECT_EQ(images, 3u);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(LinesWith("All buffers was released.").size(), 1u);
}

TEST_F(Stream, InternalCopyStaysWithinTheImageWhenThePayloadSizeExceeds32Bits) {
    // The plan takes the low 32 bits of the required payload size; the copy
    // into the caller's memory may not take more than the buffer holds.
    ombrix::sim::u3v::Config config = Config();
    // The low 32 bits of this size are 4096, so the plan moves 4096 bytes while the stated payload
    // is over 4 GiB.
    config.payloadSize = (uint64_t(1) << 32) + 4096;
    // 2^40 bytes, enough for several images counted at just over 4 GiB, so the start is not
    // refused and the copy is reached.
    const MemoryLimit limit("1099511627776");  // the images are counted at their full size
    OpenStream(config);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_OK);
    // Twice the size that arrives. The second half keeps its 0xEE filling only if the copy stops
    // at 4096 bytes.
    std::vector<uint8_t> image(2 * 4096, 0xEE);
    U3vImageInfo info{};
    EXPECT_EQ(U3V_GetImage(stream_, image.data(), 2000, &info), U3V_OK);
    EXPECT_TRUE(Intact(image.data(), info.blockId, 4096));
    EXPECT_EQ(std::count(image.begin() + 4096, image.end(), 0xEE), 4096);
    U3V_AcquisitionStop(stream_, nullptr, nullptr);
}

// The camera's required payload decides nothing about the memory a stream
// commits: a start past the limit is refused before anything is allocated,
// on the library's own buffers and on the caller's.
TEST_F(Stream, HugeImageIsRefusedBeforeAnyMemoryIsCommitted) {
    ombrix::sim::u3v::Config config = Config();
    config.width = config.height = 65535;
    config.pixelFormat = 0x01100007;  // Mono16
    // The cast comes first so that the product is formed in 64 bits: 65535 × 65535 × 2 =
    // 8589672450, which does not fit in 32.
    config.payloadSize = uint64_t(config.width) * config.height * 2;
    OpenStream(config);
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_E_BUFFER_ALLOC);
    // The expected text comes from the shared helper, so the test does not repeat its wording. The
    // first argument is 5 on the stream's own buffers and 1 beside the announced buffer below.
    const std::string refusal = ombrix::StreamMemoryRefusal(5, config.payloadSize);
    EXPECT_EQ(LinesWith(refusal).size(), 1u);
    EXPECT_TRUE(LinesWith("was allocated.").empty());
    EXPECT_FALSE(sim_->StreamEnabled());

    // A caller's buffer of 4 GiB holds no more than the low 32 bits of the
    // plan: the discard buffer beside it would pass the limit as well.
    ClearLines();
    uint8_t* nowhere = reinterpret_cast<uint8_t*>(uintptr_t(1) << 40);  // never touched
    void* handle = nullptr;
    // The largest size this 32-bit parameter can state. The payload's low 32 bits are 4294705154,
    // which is less, so the buffer is not turned down for being too small and the memory limit
    // decides.
    ASSERT_EQ(U3V_AnnounceBuffer(stream_, nowhere, 0xFFFFFFFF, &handle), U3V_OK);
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_E_BUFFER_ALLOC);
    EXPECT_EQ(LinesWith(ombrix::StreamMemoryRefusal(1, config.payloadSize)).size(), 1u);
    EXPECT_EQ(U3V_RevokeBuffer(stream_, handle), U3V_OK);
}

// A frame count of 0 acts like 1: the thread delivers one image and ends.
TEST_F(Stream, FrameCountZeroEndsAfterOneImage) {
    OpenStream();
    auto handles = Announce(2, 64 * 48);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0), U3V_OK);
    // With announced buffers GetImage writes the handle of the filled buffer here. With the
    // stream's own buffers the same argument is the memory the image is copied into.
    void* filled = nullptr;
    ASSERT_EQ(U3V_GetImage(stream_, &filled, 2000, nullptr), U3V_OK);
    // Buffers are filled in the order they were announced.
    EXPECT_EQ(filled, handles[0]);
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith("This is the end.").empty(); }, 5s));
    U3vStatus after = U3V_GetImage(stream_, &filled, 50, nullptr);
    EXPECT_TRUE(after == U3V_E_NO_IMAGE || after == U3V_E_IMAGE_TIMEOUT) << std::hex << after;
}

TEST_F(Stream, CallerBuffersAreRefusedWhileTheStreamRunsOnItsOwn) {
    // With no internal buffers every image goes to the discard buffer, which
    // a first announcement would otherwise replace under the receive thread.
    OpenStream();
    ASSERT_EQ(U3V_SetBufferCount(stream_, 0), U3V_OK);
    // A count this large keeps the stream running until it is stopped.
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), U3V_OK);
    // The line shows that the thread has reached the discard buffer, the state in which the
    // announcement has to be refused.
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith("There is no image buffer available").empty(); }, 5s));
    std::vector<uint8_t> memory(64 * 48);
    void* handle = nullptr;
    EXPECT_EQ(U3V_AnnounceBuffer(stream_, memory.data(), 64 * 48, &handle), U3V_E_BUFFER_ALLOC);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), U3V_OK);
}

TEST_F(Stream, WithoutGetImageTheFourthImageIsLostAndCounted) {
    OpenStream();
    auto handles = Announce(3, 64 * 48);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), U3V_OK);
    // Three images use up the three buffers because none is taken out and queued again; the next
    // image finds none and logs this line.
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith("There is no image buffer available").empty(); }, 5s));
    uint64_t images = 0, lost = 0;
    EXPECT_EQ(U3V_AcquisitionStop(stream_, &images, &lost), U3V_OK);
    EXPECT_EQ(images, 3u);
    // Not an exact count, since more images may be dropped between the log line and the stop.
    EXPECT_GE(lost, 1u);
    // Filled buffers survive the stop and still come out in the order they were filled.
    for (void* expected : handles) {
        void* filled = nullptr;
        U3vImageInfo info{};
        ASSERT_EQ(U3V_GetImage(stream_, &filled, 100, &info), U3V_OK);
        EXPECT_EQ(filled, expected);
        // A buffer handle points to its descriptor, which keeps the image address as an integer.
        auto* descriptor = static_cast<BufferDescriptor*>(filled);
        EXPECT_TRUE(Intact(reinterpret_cast<uint8_t*>(descriptor->memory), info.blockId, 64 * 48));
    }
}

TEST_F(Stream, StopInTheMiddleOfAPayloadGivesTheBufferBackOnce) {
    ombrix::sim::u3v::Config config = Config();
    config.payloadSize = 4 * 65536;
    OpenStream(config);
    Announce(3, 4 * 65536);
    // The payload is four transfers of 65536 bytes. Silence after the second leaves buffer 1 half
    // full, with the thread waiting for data.
    sim_->hooks().silentAfterPayloads = 2;
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), U3V_OK);
    EXPECT_TRUE(WaitUntil([&] { return Inner()->InputNumbers().size() == 2; }, 5s));  // buffer 1 is being filled
    EXPECT_EQ(Inner()->InputNumbers(), (std::vector<uint16_t>{2, 3}));
    uint64_t images = 9, lost = 9;
    EXPECT_EQ(U3V_AcquisitionStop(stream_, &images, &lost), U3V_OK);
    // Exactly three entries: a buffer that was not given back would leave two, and one given back
    // twice would make four.
    EXPECT_EQ(Inner()->InputNumbers(), (std::vector<uint16_t>{1, 2, 3}));
    // The unfinished image counts neither as delivered nor as lost.
    EXPECT_EQ(images, 0u);
    EXPECT_EQ(lost, 0u);
}

TEST_F(Stream, StopJustBeforeTheLeaderReadIsNotLost) {
    OpenStream();
    // Longer than the 1500 ms bound below, so a stop that had to wait for this time-out would fail
    // the test.
    ASSERT_EQ(U3V_SetStreamTimeout(stream_, 3000), U3V_OK);
    uint8_t one[4] = {1, 0, 0, 0};
    ASSERT_EQ(U3V_WriteMem(control_, ombrix::sim::u3v::reg::kAcquisitionStop, 4, one), U3V_OK);  // no frames come
    Announce(1, 64 * 48);
    sim_->hooks().flushStallMs = 300;  // the thread sits between its stop check and the leader read
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), U3V_OK);
    // 100 ms falls inside the 300 ms stall, so the stop arrives before the leader read is issued.
    // About 200 ms of the stall then remain, well under the bound.
    std::this_thread::sleep_for(100ms);
    auto start = Clock::now();
    EXPECT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), U3V_OK);
    EXPECT_LT(Clock::now() - start, 1500ms) << "the stop waited for the leader read's time-out";
}

TEST_F(Stream, FaultyImagesAreReportedOrSkipped) {
    // Each case names its fault by a pointer to a member of the hooks, so one loop can set any of
    // them. A short transfer still delivers its image, with an error status; the other faults cost
    // the image, and the one after it is delivered.
    struct Case {
        const char* name;
        std::atomic<int> ombrix::sim::u3v::Hooks::*hook;
        int value;
        U3vStatus status;
        const char* line;
    } cases[] = {
        {"short transfer", &ombrix::sim::u3v::Hooks::shortPayloadIndex, 0, U3V_E_MISSING_DATA,
         "U3V_Stream::ThreadProc:  Missing Packet 0  expected -> 1024, actual -> 512"},
        {"block id", &ombrix::sim::u3v::Hooks::blockIdMismatchOnce, 1, U3V_OK,
         "U3V_Stream::ThreadProc:  Leader block id != trailer block id."},
        {"payload type", &ombrix::sim::u3v::Hooks::wrongPayloadTypeOnce, 1, U3V_OK,
         "U3V_Stream::ThreadProc:  Wrong payload type 0002"},
        {"leader magic", &ombrix::sim::u3v::Hooks::wrongLeaderMagicOnce, 1, U3V_OK,
         "U3V_Stream::ThreadProc:  pGenericLeader->nMagicKey != LEADER_MAGIC_KEY"},
        {"stall", &ombrix::sim::u3v::Hooks::streamStallOnce, 1, U3V_OK, "GetLeader OvlK_WaitOrCancel == FALSE"},
    };
    for (const Case& c : cases) {
        ombrix::sim::u3v::Config config = Config();
        config.guid = std::string("FAULT") + std::to_string(&c - cases);
        OpenStream(config);
        // At 1024 bytes the 3072-byte image takes three transfers, so index 0 is a full transfer
        // that can come up short, 512 of 1024.
        ASSERT_EQ(U3V_SetTransferSize(stream_, 1024), U3V_OK);
        auto handles = Announce(2, 64 * 48);
        (sim_->hooks().*c.hook) = c.value;
        ClearLines();
        // Only one image is asked for, yet a good one follows a skipped one, so skipped images do
        // not use up the frame count.
        ASSERT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_OK);
        void* filled = nullptr;
        U3vImageInfo info{};
        EXPECT_EQ(U3V_GetImage(stream_, &filled, 3000, &info), c.status) << c.name;
        EXPECT_EQ(filled, handles[0]) << c.name << ": a skipped image takes no buffer";
        EXPECT_EQ(+info.shortTransfers, c.status == U3V_E_MISSING_DATA ? 1u : 0u) << c.name;
        EXPECT_EQ(LinesWith(c.line).size(), 1u) << c.name;
        U3V_AcquisitionStop(stream_, nullptr, nullptr);
        TearDown();
    }
}

TEST_F(Stream, ChunkLayoutComesFromCompleteTrailersOnly) {
    // The layout id is taken only if the trailer has exactly the length its payload type needs: 36
    // bytes for 0x4001 and 32 for 0x4000. Too long is refused like too short, as the last case
    // shows. A trailerBytes of 0 leaves the trailer at its normal length.
    struct Case {
        uint32_t payloadType;
        int trailerBytes;
        uint32_t layout;
        const char* warning;
    } cases[] = {
        {0x4001, 0, 0x77, nullptr},
        {0x4001, 32, 0, "Image extended chunk trailer not complete. Expected -> 36, actual -> 32"},
        {0x4000, 0, 0x77, nullptr},
        {0x4000, 36, 0, "Chunk trailer not complete. Expected -> 32, actual -> 36"},
    };
    for (const Case& c : cases) {
        ombrix::sim::u3v::Config config = Config();
        config.guid = "CHUNK" + std::to_string(&c - cases);
        config.payloadType = c.payloadType;
        OpenStream(config);
        Announce(1, 64 * 48);
        sim_->hooks().trailerBytes = c.trailerBytes;
        ClearLines();
        ASSERT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_OK);
        void* filled = nullptr;
        U3vImageInfo info{};
        // A trailer of the wrong length costs only the layout id, which reads 0; the image itself
        // is still delivered as good.
        ASSERT_EQ(U3V_GetImage(stream_, &filled, 2000, &info), U3V_OK);
        auto* descriptor = static_cast<BufferDescriptor*>(filled);
        EXPECT_EQ(+descriptor->chunkLayoutId, c.layout);
        EXPECT_EQ(uint32_t(info.payloadType), c.payloadType);
        // Images of this payload type report no width.
        if (c.payloadType == 0x4000) {
            EXPECT_EQ(+info.sizeX, 0u);
        }
        if (c.warning) {
            EXPECT_EQ(LinesWith(c.warning).size(), 1u) << c.warning;
        }
        U3V_AcquisitionStop(stream_, nullptr, nullptr);
        TearDown();
    }
}

TEST_F(Stream, BufferRulesAndRefusals) {
    OpenStream();
    // Caller buffers smaller than the transfers of an image are refused.
    auto small = Announce(1, 100);
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_E_BUFFER_ALLOC);
    ClearLines();
    EXPECT_EQ(U3V_RevokeBuffer(stream_, small[0]), U3V_OK);
    // The only buffer is gone, so the stream logs that all are released.
    EXPECT_EQ(LinesWith("All buffers was released.").size(), 1u);
    auto handles = Announce(2, 64 * 48);
    // Numbering begins again at 1 once all buffers are released.
    EXPECT_EQ(LinesWith("U3V_Stream:: Buffer #1 was allocated.").size(), 1u);

    // An empty output queue times out after about the wait given.
    void* filled = nullptr;
    auto start = Clock::now();
    EXPECT_EQ(U3V_GetImage(stream_, &filled, 100, nullptr), U3V_E_IMAGE_TIMEOUT);
    // The 5 ms below the requested wait allow for timer rounding.
    EXPECT_GE(Clock::now() - start, 95ms);

    // A handle of no stream is ignored.
    int foreign = 0;
    EXPECT_EQ(U3V_QueueBuffer(stream_, &foreign), U3V_OK);
    // The call above returns OK, so only the unchanged queue shows that the handle was ignored.
    EXPECT_EQ(Inner()->InputNumbers(), (std::vector<uint16_t>{1, 2}));

    // A transfer size of 0 falls back to the default; revoking while running is refused.
    EXPECT_EQ(U3V_SetTransferSize(stream_, 0), U3V_OK);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), U3V_OK);
    // A second start is refused and leaves the running acquisition alone, as the next image shows.
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_E_INTERNAL);
    EXPECT_EQ(U3V_GetImage(stream_, &filled, 2000, nullptr), U3V_OK);
    EXPECT_EQ(U3V_RevokeBuffer(stream_, handles[1]), U3V_E_INTERNAL);
    // A buffer announced while running joins the queue at once, so it must hold an image.
    std::vector<uint8_t> tooSmall(100);
    void* late = nullptr;
    EXPECT_EQ(U3V_AnnounceBuffer(stream_, tooSmall.data(), 100, &late), U3V_E_BUFFER_ALLOC);
    EXPECT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), U3V_OK);
    // The same call that was refused while running succeeds after the stop.
    EXPECT_EQ(U3V_RevokeBuffer(stream_, handles[1]), U3V_OK);
    EXPECT_EQ(U3V_RevokeBuffer(stream_, handles[0]), U3V_OK);
}

TEST_F(Stream, StartWhoseEnableFailsLeavesTheStreamStoppedAndUsable) {
    OpenStream();
    sim_->hooks().failWriteMemAfter = 6;  // the six stream registers pass, the enable fails
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 1), 0x8007);
    EXPECT_EQ(LinesWith("U3V_Stream::EnableStream(1): Can not enable stream in SI Control register.").size(), 1u);
    EXPECT_FALSE(sim_->StreamEnabled());
    std::vector<uint8_t> image(64 * 48);
    U3vImageInfo info{};
    // Uses the same handle without reopening it. Had the failed start left the stream marked as
    // running, this one would be refused with U3V_E_INTERNAL.
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_OK);
    ASSERT_EQ(U3V_GetImage(stream_, image.data(), 2000, &info), U3V_OK);
    EXPECT_TRUE(Intact(image.data(), info.blockId, image.size()));
}

TEST_F(Stream, DeviceWithoutStreamInterfaceIsRefused) {
    ombrix::sim::u3v::Config config = Config();
    config.streamInterface = false;
    Open(config);
    EXPECT_EQ(U3V_OpenStream(device_, control_, &stream_, 100), U3V_E_NO_STREAM_INTERFACE);
    // The refused open still returns an object, which TearDown closes. Start and stop on it report
    // that the stream is not open, not that the handle is null.
    ASSERT_NE(stream_, nullptr);
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 1), U3V_E_STREAM_NOT_OPEN);
    EXPECT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), U3V_E_STREAM_NOT_OPEN);
}

}  // namespace
}  // namespace kavrel::test
