// The data stream, its acquisition thread, the new-buffer event and buffers.
#include "producer_fixture.h"
#include "support/stream_memory.h"
#include "waiting_thread.h"
#include "waits/wait_until.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace producer_test;

namespace {

using Clock = std::chrono::steady_clock;

// Receives what the new-buffer event delivers, the buffer handle followed by the user pointer
// given at its announcement. The event writes straight into it, so the order of the members and
// the size of 16 bytes, which Wait checks, must stay as they are.
struct NewBuffer {
    BUFFER_HANDLE buffer = nullptr;
    void* user = nullptr;
};

// Opens the whole chain for each test: transport layer, GigE interface, camera A1, its stream and
// the new-buffer event. A test scripts what the camera does, announces and queues buffers, starts
// the acquisition and collects records with Wait. There is no TearDown of its own: the base class
// closes the transport layer, and everything below it has to end with that, even a running
// acquisition.
class DataStream : public ProducerTest {
protected:
    void SetUp() override {
        ProducerTest::SetUp();
        iface = OpenInterface();
        device = OpenDevice(iface, "A1");
        // A failed ASSERT in SetUp keeps the test body from running, so tests can use the handles
        // without checking them.
        ASSERT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    }
    // Edits the scenario in place, also while the stream is running, which is how held grabs are
    // released. Fields the change does not touch keep their values from earlier calls in the same
    // test.
    void Script(const std::function<void(td::StreamScript&)>& change) {
        td::Edit([&](td::Scenario& s) { change(s.interfaces[0].devices[2].stream); });
    }
    // The memory belongs to the producer. The buffer is announced but not yet queued, so no image
    // goes into it until DSQueueBuffer.
    BUFFER_HANDLE Announce(size_t size = 256, void* user = nullptr) {
        BUFFER_HANDLE buffer = nullptr;
        EXPECT_EQ(DSAllocAndAnnounceBuffer(stream, size, user, &buffer), GC_ERR_SUCCESS);
        return buffer;
    }
    // The user pointers 0x100, 0x101 and so on are mere tags to recognise a buffer by and must not
    // be dereferenced. The returned order is the order of queueing.
    std::vector<BUFFER_HANDLE> AnnounceAndQueue(int count) {
        std::vector<BUFFER_HANDLE> buffers;
        for (int i = 0; i < count; ++i) {
            buffers.push_back(Announce(256, reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + i))));
            EXPECT_EQ(DSQueueBuffer(stream, buffers.back()), GC_ERR_SUCCESS);
        }
        return buffers;
    }
    // Hands the result back unchecked, because many tests expect a time-out, an abort or an error.
    // The record is meaningful only on success.
    GC_ERROR Wait(NewBuffer& record, uint64_t timeoutMs = 1000) {
        size_t size = sizeof record;
        const GC_ERROR result = EventGetData(newBuffer, &record, &size, timeoutMs);
        if (result == GC_ERR_SUCCESS) {
            EXPECT_EQ(size, 16u);
        }
        return result;
    }
    // T has to match the type the command delivers, since its size is passed as the room
    // available. The command number is printed on failure.
    template <typename T>
    T StreamInfo(STREAM_INFO_CMD command) {
        T value{};
        size_t size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream, command, nullptr, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }
    // Expects success, so a query that should fail, such as the width of an empty buffer, calls
    // DSGetBufferInfo directly.
    template <typename T>
    T BufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command) {
        T value{};
        size_t size = sizeof value;
        EXPECT_EQ(DSGetBufferInfo(stream, buffer, command, nullptr, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }
    // A consumer can have its last buffer while the acquisition thread is still finishing. Polling
    // the grabbing flag closes that gap before a test looks at counters or queues.
    void WaitUntilIdle() {
        ombrix::waits::WaitUntil([&] { return !StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING); }, std::chrono::seconds(5));
    }

    // These handles are not closed one by one; they end with tl.
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
};

TEST_F(DataStream, CountedAcquisitionDeliversThatManyBuffers) {
    // One buffer more than the count, so that the end of the acquisition comes from the count and
    // not from an empty queue.
    auto buffers = AnnounceAndQueue(4);
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 3), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        NewBuffer record;
        ASSERT_EQ(Wait(record), GC_ERR_SUCCESS);
        // Buffers come back in the order they were queued, each with its own tag.
        EXPECT_EQ(record.buffer, buffers[i]);
        EXPECT_EQ(record.user, reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + i)));
        EXPECT_TRUE(BufferInfo<bool8_t>(record.buffer, BUFFER_INFO_NEW_DATA));
        const auto* pixels = BufferInfo<uint8_t*>(record.buffer, BUFFER_INFO_BASE);
        // The double starts each image with its frame number, so the first buffer holds 1, the
        // second 2 and the third 3.
        EXPECT_EQ(pixels[0], i + 1);
    }
    // The third record can arrive before the thread has cleared its flag.
    WaitUntilIdle();
    EXPECT_FALSE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 3u);
    // Four were queued and three delivered, so one stays in the input queue.
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 1u);
    EXPECT_TRUE(td::WasCalled("StartStream(0,3)"));
    EXPECT_TRUE(td::WasCalled("SetStreamParameter(2,1000)"));
    for (uint64_t size : td::GrabSizes()) EXPECT_EQ(size, 256u);  // the library never gets more room than there is
    // Stopping after the acquisition ended by its count still succeeds.
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

// Each delivered buffer describes its image as the library's transport told it.
TEST_F(DataStream, DeliveredBuffersSayWhatTheyHold) {
    Script([](td::StreamScript& s) { s.frameSize = 256; });
    // A frame has 256 bytes: the first buffer has 44 to spare, the second is 156 short.
    BUFFER_HANDLE whole = Announce(300), cut = Announce(100);
    ASSERT_EQ(DSQueueBuffer(stream, whole), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(stream, cut), GC_ERR_SUCCESS);
    // The count of 2 matters at the end of the test: with both frames delivered nothing is grabbed
    // any more, so the buffer queued again stays empty.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 2), GC_ERR_SUCCESS);
    NewBuffer first, second;
    ASSERT_EQ(Wait(first), GC_ERR_SUCCESS);
    ASSERT_EQ(Wait(second), GC_ERR_SUCCESS);
    ASSERT_EQ(first.buffer, whole);
    ASSERT_EQ(second.buffer, cut);

    // The size filled is that of the frame, 256, and not the 300 bytes of the buffer.
    EXPECT_EQ(BufferInfo<size_t>(whole, BUFFER_INFO_SIZE_FILLED), 256u);
    EXPECT_EQ(BufferInfo<size_t>(whole, BUFFER_INFO_DATA_SIZE), 256u);
    EXPECT_FALSE(BufferInfo<bool8_t>(whole, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_FALSE(BufferInfo<bool8_t>(whole, BUFFER_INFO_DATA_LARGER_THAN_BUFFER));
    EXPECT_EQ(BufferInfo<size_t>(whole, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_IMAGE));
    EXPECT_TRUE(BufferInfo<bool8_t>(whole, BUFFER_INFO_IMAGEPRESENT));
    EXPECT_EQ(BufferInfo<size_t>(whole, BUFFER_INFO_IMAGEOFFSET), 0u);
    // Width times height, 256 by 1, gives the 256 bytes of the frame at one byte a pixel.
    EXPECT_EQ(BufferInfo<size_t>(whole, BUFFER_INFO_WIDTH), 256u);
    EXPECT_EQ(BufferInfo<size_t>(whole, BUFFER_INFO_HEIGHT), 1u);
    EXPECT_EQ(BufferInfo<uint64_t>(whole, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
    EXPECT_EQ(BufferInfo<uint64_t>(whole, BUFFER_INFO_PIXELFORMAT_NAMESPACE), uint64_t(PIXELFORMAT_NAMESPACE_PFNC_32BIT));
    EXPECT_FALSE(BufferInfo<bool8_t>(whole, BUFFER_INFO_CONTAINS_CHUNKDATA));
    // Frame ids count from 1 and follow the order of delivery.
    EXPECT_EQ(BufferInfo<uint64_t>(whole, BUFFER_INFO_FRAMEID), 1u);
    EXPECT_EQ(BufferInfo<uint64_t>(cut, BUFFER_INFO_FRAMEID), 2u);
    // The double stamps in microseconds: 1000 ticks of frame 2 are 2 ms.
    EXPECT_EQ(BufferInfo<uint64_t>(cut, BUFFER_INFO_TIMESTAMP), 2000u);
    EXPECT_EQ(BufferInfo<uint64_t>(cut, BUFFER_INFO_TIMESTAMP_NS), 2000000u);
    char tlType[16];
    size_t size = sizeof tlType;
    ASSERT_EQ(DSGetBufferInfo(stream, whole, BUFFER_INFO_TLTYPE, nullptr, tlType, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(tlType, "Mixed");

    // A frame cut to its buffer says so.
    EXPECT_EQ(BufferInfo<size_t>(cut, BUFFER_INFO_SIZE_FILLED), 100u);
    // The data size stays that of the whole frame, 256, while only 100 bytes were filled; the two
    // differ exactly when a frame was cut.
    EXPECT_EQ(BufferInfo<size_t>(cut, BUFFER_INFO_DATA_SIZE), 256u);
    EXPECT_TRUE(BufferInfo<bool8_t>(cut, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_TRUE(BufferInfo<bool8_t>(cut, BUFFER_INFO_DATA_LARGER_THAN_BUFFER));

    // Queued again, a buffer no longer describes the image it held.
    ASSERT_EQ(DSQueueBuffer(stream, whole), GC_ERR_SUCCESS);
    // Two ways to say "no image": the size filled is still answered, with 0, while the width is
    // refused as not available.
    EXPECT_EQ(BufferInfo<size_t>(whole, BUFFER_INFO_SIZE_FILLED), 0u);
    size_t width = 0;
    size = sizeof width;
    EXPECT_EQ(DSGetBufferInfo(stream, whole, BUFFER_INFO_WIDTH, nullptr, &width, &size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(DataStream, FramesWithoutAQueuedBufferAreLost) {
    // No buffer has been announced, so each frame the camera sends has nowhere to go.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The endless count is 64 bits wide, the library's count 32: it is passed as the largest
    // 32-bit value.
    EXPECT_TRUE(td::WasCalled("StartStream(0,4294967295)"));
    NewBuffer record;
    const auto start = Clock::now();
    EXPECT_GENTL_ERROR(Wait(record, 200), GC_ERR_TIMEOUT, "Timeout");
    // Slightly less than the 200 ms asked for, which leaves room for the rounding of clocks and
    // timers.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(195));
    // How many frames are lost in that time depends on the machine, so only a number above 0 can
    // be expected.
    EXPECT_GT(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 0u);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 0u);
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // Read without WaitUntilIdle: once the stop has returned, the stream must no longer report
    // that it is grabbing.
    EXPECT_FALSE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));
}

TEST_F(DataStream, NoBufferIsStrandedWhateverTheGrabResult) {
    // Time-out and lost frame retry the same buffer; an unknown result ends
    // the thread with the buffer back in the input queue.
    Script([](td::StreamScript& s) { s.grabResults = {pelorn::kGrabTimeout, pelorn::kGrabLost, pelorn::kGrabFrame, -7}; });
    // The first buffer goes through the time-out, the lost frame and then the good frame. The
    // second meets -7, which ends the thread.
    auto buffers = AnnounceAndQueue(2);
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    NewBuffer record;
    ASSERT_EQ(Wait(record), GC_ERR_SUCCESS);
    EXPECT_EQ(record.buffer, buffers[0]);
    WaitUntilIdle();
    // Only the lost frame counts as underrun; the time-out does not.
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 1u);
    // The first buffer was delivered and is not queued again, so the one left is the second, put
    // back when the thread ended.
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 1u);
    EXPECT_TRUE(BufferInfo<bool8_t>(buffers[1], BUFFER_INFO_IS_QUEUED));
    // Stopped: the wait reports the port as gone.
    Script([](td::StreamScript& s) { s.grabResults = {pelorn::kGrabStopped}; });
    // A thread that ended by itself needs no stop before the next start.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    WaitUntilIdle();
    // The error has to come instead of a time-out, although no buffer was delivered. The buffer
    // offered to the stopped grab is back in the queue, as the count below shows.
    EXPECT_GENTL_ERROR(Wait(record, 20), GC_ERR_ERROR, "Port is not available");
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 1u);
}

TEST_F(DataStream, AnnouncedBuffersStayWithinTheStreamMemoryLimit) {
    // Buffers of either kind count; one past the limit is refused as a failed
    // allocation before anything is allocated, and a revoked one frees its share.
    setenv(ombrix::kStreamMemoryLimitVariable, "1000", 1);
    std::array<uint8_t, 400> mine{};
    BUFFER_HANDLE own = nullptr;
    ASSERT_EQ(DSAnnounceBuffer(stream, mine.data(), mine.size(), nullptr, &own), GC_ERR_SUCCESS);
    // 400 bytes of the caller and 600 of the producer reach the limit of 1000 exactly, which is
    // still allowed. After this a single byte is too much.
    BUFFER_HANDLE allocated = Announce(600);
    BUFFER_HANDLE refused = nullptr;
    EXPECT_GENTL_ERROR(DSAllocAndAnnounceBuffer(stream, 1, nullptr, &refused), GC_ERR_ERROR, "Invalid Memory Buffer");
    EXPECT_GENTL_ERROR(DSAnnounceBuffer(stream, mine.data(), 1, nullptr, &refused), GC_ERR_ERROR, "Invalid Memory Buffer");
    // Added to the 1000 bytes in use, this size would wrap round to 999 in 64 bits and seem to
    // fit. The check must therefore not compare a plain sum.
    EXPECT_GENTL_ERROR(DSAllocAndAnnounceBuffer(stream, SIZE_MAX, nullptr, &refused), GC_ERR_ERROR, "Invalid Memory Buffer");
    // A buffer of no bytes is refused before the limit is looked at.
    EXPECT_GENTL_ERROR(DSAllocAndAnnounceBuffer(stream, 0, nullptr, &refused), GC_ERR_INVALID_PARAMETER,
                       "Invalid buffer size 0");
    EXPECT_GENTL_ERROR(DSAnnounceBuffer(stream, mine.data(), 0, nullptr, &refused), GC_ERR_INVALID_PARAMETER,
                       "Invalid buffer size 0");
    // None of the refused calls may write a handle, and none may count as announced.
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_ANNOUNCED), 2u);
    // The library learns what the buffers hold, for its own ring's share.
    EXPECT_TRUE(td::WasCalled("SetStreamParameter(3,1000)"));
    ASSERT_EQ(DSRevokeBuffer(stream, allocated, nullptr, nullptr), GC_ERR_SUCCESS);
    // Revoking the 600 bytes leaves the caller's 400, and the library is told the new total at
    // once.
    EXPECT_TRUE(td::WasCalled("SetStreamParameter(3,400)"));
    // The freed share can be used again in full: 400 and 600 make 1000 once more.
    EXPECT_NE(Announce(600), nullptr);
    // The environment belongs to the whole process, so the limit would otherwise apply to later
    // tests too.
    unsetenv(ombrix::kStreamMemoryLimitVariable);
    (void)own;
}

TEST_F(DataStream, StreamThatStopsByItselfEndsTheWaitsAtOnce) {
    // The camera is gone: the library's stream stops while the consumer
    // waits. The wait ends on that with the lost-device error, long before
    // its time-out, and so does the next one.
    Script([](td::StreamScript& s) {
        // The time-outs ahead of the stop give the consumer time to be inside its wait when the
        // stream ends.
        s.grabResults.assign(40, pelorn::kGrabTimeout);
        s.grabResults.push_back(pelorn::kGrabStopped);
    });
    AnnounceAndQueue(1);
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    NewBuffer record;
    const auto begin = Clock::now();
    EXPECT_GENTL_ERROR(Wait(record, 60000), GC_ERR_ERROR, "Port is not available");
    // The end of the stream is a lasting state, not an event used up by the first wait.
    EXPECT_GENTL_ERROR(Wait(record, 60000), GC_ERR_ERROR, "Port is not available");
    // Two waits that ran to their time-outs would take 120 seconds, so 30 tells the cases apart
    // and still leaves a slow machine plenty of time.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
    // A new start waits again.
    Script([](td::StreamScript& s) { s.grabResults.clear(); });
    // Nothing is queued anew: the buffer went back to the input queue when the stream stopped, and
    // the new acquisition fills it.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(Wait(record), GC_ERR_SUCCESS);
}

TEST_F(DataStream, WaitAfterTheConsumersOwnStopIsATimeout) {
    // The grab under way when the consumer stops answers "stopped": that is
    // the consumer's own stop, not a camera lost. A lent buffer's grab says
    // when it is under way.
    Script([](td::StreamScript& s) {
        s.holdGrabs = true;
        s.fillsInPlace = true;
    });
    AnnounceAndQueue(1);
    // The log may already hold such calls. Waiting for one more than it has now makes sure that
    // this acquisition's own grab is under way before the stop.
    const auto calls = td::Calls();
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_TRUE(td::WaitForCalls("GrabLent()", std::count(calls.begin(), calls.end(), "GrabLent()") + 1));
    ASSERT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // Takes the buffer back from both queues, so the waits below find nothing to deliver and show
    // only how the stream's end is reported.
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    NewBuffer record;
    // Repeated because the answer must not change after the first wait has looked at the stream's
    // state.
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_GENTL_ERROR(Wait(record, 20), GC_ERR_TIMEOUT, "Timeout");
    // The event still works after the stop: one kill ends even an endless wait with an abort.
    ASSERT_EQ(EventKill(newBuffer), GC_ERR_SUCCESS);
    EXPECT_EQ(Wait(record, GENTL_INFINITE), GC_ERR_ABORT);
}

TEST_F(DataStream, RestartedStreamWaitsOnWhileItsFirstGrabIsUnderWay) {
    // The previous acquisition ended with the library's stop; the new one's
    // first grab has not answered yet (a slow camera, a loaded machine). A
    // wait meanwhile is a time-out, never the previous acquisition's end.
    Script([](td::StreamScript& s) { s.grabResults = {pelorn::kGrabStopped}; });
    AnnounceAndQueue(1);
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Makes sure the library's stop has been noticed before the restart; otherwise there would be
    // no earlier end to carry over.
    WaitUntilIdle();
    ASSERT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    Script([](td::StreamScript& s) { s.holdGrabs = true; });
    // The start has to clear the earlier end itself. The held grab cannot do so, as it gives no
    // answer yet.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    NewBuffer record;
    // If the old end were still remembered, this would fail at once with "Port is not available".
    EXPECT_GENTL_ERROR(Wait(record, 20), GC_ERR_TIMEOUT, "Timeout");
    // Released, the grab delivers into the buffer that was queued at the beginning.
    Script([](td::StreamScript& s) { s.holdGrabs = false; });
    EXPECT_EQ(Wait(record), GC_ERR_SUCCESS);
}

// A grab of a buffer filled in place answers only after the consumer took
// every buffer back, freed them and announced a new one at the same address,
// which is lent anew and still to be filled. The late image is lost: the new
// buffer is delivered only with an image of its own, never while the library
// may still write into it.
TEST_F(DataStream, GrabAnsweringAfterAFlushDeliversNoBufferLentSince) {
    // With no buffer lent the camera sends nothing, so that only the late
    // image is counted lost.
    Script([](td::StreamScript& s) {
        s.fillsInPlace = true;
        s.grabDefault = pelorn::kGrabTimeout;
    });
    // One block of memory serves for both announcements in both rounds, so the buffers cannot be
    // told apart by address.
    std::vector<uint8_t> memory(64);
    // Either way of taking the buffer out of the input queue must give the same result.
    for (ACQ_QUEUE_TYPE flush : {ACQ_QUEUE_ALL_DISCARD, ACQ_QUEUE_INPUT_TO_OUTPUT}) {
        // Held again in each round, before the start, so the first grab cannot answer early.
        Script([](td::StreamScript& s) { s.holdGrabs = true; });
        BUFFER_HANDLE before = nullptr, after = nullptr;
        ASSERT_EQ(DSAnnounceBuffer(stream, memory.data(), memory.size(), nullptr, &before), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(stream, before), GC_ERR_SUCCESS);
        const auto calls = td::Calls();
        ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        // The buffer must be lent to the library before the flush, or there would be no late image
        // to guard against.
        ASSERT_TRUE(td::WaitForCalls("GrabLent()", std::count(calls.begin(), calls.end(), "GrabLent()") + 1));
        // The image lands in `before`; the grab answers once released.
        ASSERT_EQ(DSFlushQueue(stream, flush), GC_ERR_SUCCESS);
        // After INPUT_TO_OUTPUT the buffer waits in the output queue, and this takes it out before
        // it is revoked. After ALL_DISCARD there is nothing left to take.
        ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
        ASSERT_EQ(DSRevokeBuffer(stream, before, nullptr, nullptr), GC_ERR_SUCCESS);
        // The first byte identifies the image, since the double numbers its frames there. It is
        // kept because the next image overwrites the same memory.
        const uint8_t lateImage = memory[0];
        ASSERT_EQ(DSAnnounceBuffer(stream, memory.data(), memory.size(), nullptr, &after), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(stream, after), GC_ERR_SUCCESS);
        // Now the old grab answers, while the new buffer is already queued at the same address.
        Script([](td::StreamScript& s) { s.holdGrabs = false; });
        NewBuffer record;
        ASSERT_EQ(Wait(record), GC_ERR_SUCCESS) << flush;
        // The right handle alone would not prove enough, as the old image lies in the same memory;
        // the byte compared below has to differ as well.
        EXPECT_EQ(record.buffer, after) << flush;
        EXPECT_NE(memory[0], lateImage) << flush << ": delivered with the image of the buffer taken back";
        // The late image is the one loss. It is 1 in the second round too, so the counter begins
        // anew with each start.
        EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 1u) << flush;
        ASSERT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
        // The memory is local to the test and gone before TearDown closes the stream, so no buffer
        // may stay announced on it. It also frees the address for the next round.
        ASSERT_EQ(DSRevokeBuffer(stream, after, nullptr, nullptr), GC_ERR_SUCCESS);
    }
}

TEST_F(DataStream, StartAndStopFailures) {
    // No reason is scripted yet, so the message stands without a colon or an addition.
    Script([](td::StreamScript& s) { s.startResult = -1; });
    EXPECT_GENTL_ERROR(DSStartAcquisition(stream, 0, 1), GC_ERR_ERROR, "Unable to start acquisition");
    EXPECT_FALSE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));
    // The system library's reason follows the message.
    Script([](td::StreamScript& s) { s.startReason = "the camera did not answer in time"; });
    EXPECT_GENTL_ERROR(DSStartAcquisition(stream, 0, 1), GC_ERR_ERROR,
                       "Unable to start acquisition: the camera did not answer in time");
    Script([](td::StreamScript& s) {
        s.startResult = 0;
        s.stopResult = -1;
    });
    ASSERT_EQ(DSStartAcquisition(stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The library's failure is reported to the caller as an I/O error, but the stream must not
    // remain grabbing because of it.
    EXPECT_GENTL_ERROR(DSStopAcquisition(stream, 0), GC_ERR_IO, "Unable to stop acquisition");
    WaitUntilIdle();  // the cleared flag still ends the thread
    EXPECT_FALSE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));
    // A count of 0 starts the stream but grabs nothing.
    ASSERT_EQ(DSStartAcquisition(stream, 0, 0), GC_ERR_SUCCESS);
    WaitUntilIdle();
    EXPECT_TRUE(td::WasCalled("StartStream(0,0)"));
    // 2^32 does not fit the library's 32-bit count. It is limited to the largest value; cut to its
    // low 32 bits it would become 0 and grab nothing. The acquisition is left running for TearDown
    // to end.
    ASSERT_EQ(DSStartAcquisition(stream, 0, uint64_t{1} << 32), GC_ERR_SUCCESS);
    EXPECT_TRUE(td::WasCalled("StartStream(0,4294967295)"));
}

TEST_F(DataStream, BufferHandlesMustBelongToThisStream) {
    BUFFER_HANDLE mine = Announce();
    // A second camera of the same interface gives a buffer handle that is valid, but for another
    // stream.
    DEV_HANDLE otherDevice = OpenDevice(iface, "B1");
    DS_HANDLE otherStream = nullptr;
    ASSERT_EQ(DevOpenDataStream(otherDevice, "DS0", &otherStream), GC_ERR_SUCCESS);
    BUFFER_HANDLE foreign = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(otherStream, 16, nullptr, &foreign), GC_ERR_SUCCESS);
    // Readable memory that is no handle object. It also serves as the output of the information
    // query below.
    uint64_t garbage[4] = {};

    // Three kinds of wrong handle, a foreign one, a pointer to something else and null, must all
    // be refused alike and without a crash.
    for (BUFFER_HANDLE bad : {foreign, static_cast<BUFFER_HANDLE>(garbage), BUFFER_HANDLE{}}) {
        EXPECT_GENTL_ERROR(DSQueueBuffer(stream, bad), GC_ERR_INVALID_HANDLE, "Invalid Buffer Handle");
        EXPECT_GENTL_ERROR(DSRevokeBuffer(stream, bad, nullptr, nullptr), GC_ERR_INVALID_HANDLE,
                           "Invalid Buffer Handle");
        size_t size = 8;
        EXPECT_EQ(DSGetBufferInfo(stream, bad, BUFFER_INFO_SIZE, nullptr, garbage, &size), GC_ERR_INVALID_HANDLE);
    }
    // A live handle of another kind gets a different answer: the general error code and a text
    // about the device.
    EXPECT_GENTL_ERROR(DSQueueBuffer(stream, device), GC_ERR_ERROR, "Invalid Device Handle");

    ASSERT_EQ(DSRevokeBuffer(stream, mine, nullptr, nullptr), GC_ERR_SUCCESS);
    // A revoked handle must be recognised as gone by each call, not only by a second revoke.
    EXPECT_GENTL_ERROR(DSRevokeBuffer(stream, mine, nullptr, nullptr), GC_ERR_INVALID_HANDLE, "Invalid Buffer Handle");
    EXPECT_GENTL_ERROR(DSQueueBuffer(stream, mine), GC_ERR_INVALID_HANDLE, "Invalid Buffer Handle");
}

TEST_F(DataStream, RevokeAndFlushRules) {
    std::array<uint8_t, 1000> memory{};
    BUFFER_HANDLE buffer = nullptr;
    // The user pointer is the address of the array object itself, to check that it comes back
    // unchanged.
    ASSERT_EQ(DSAnnounceBuffer(stream, memory.data(), memory.size(), &memory, &buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(BufferInfo<void*>(buffer, BUFFER_INFO_BASE), memory.data());
    EXPECT_EQ(BufferInfo<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), 0u);  // nothing delivered yet
    EXPECT_FALSE(BufferInfo<bool8_t>(buffer, BUFFER_INFO_NEW_DATA));
    EXPECT_FALSE(BufferInfo<bool8_t>(buffer, BUFFER_INFO_IS_QUEUED));
    uint64_t stamp = 0;
    size_t size = 8;
    // An image property such as the timestamp has no sensible value before a delivery and is
    // refused, whereas the size filled is simply 0.
    EXPECT_GENTL_ERROR(DSGetBufferInfo(stream, buffer, BUFFER_INFO_TIMESTAMP, nullptr, &stamp, &size),
                       GC_ERR_NOT_AVAILABLE, "The buffer holds no image");

    ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    // Queueing a queued buffer succeeds without a second entry, so one image cannot be delivered
    // to it twice over.
    ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);  // queued once
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 1u);
    // A queued buffer may be handed to the library at any moment, so it has to be flushed out of
    // the queue before it can be revoked.
    EXPECT_GENTL_ERROR(DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_ERROR, "Buffer queued");
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    void* base = nullptr;
    void* user = nullptr;
    ASSERT_EQ(DSRevokeBuffer(stream, buffer, &base, &user), GC_ERR_SUCCESS);
    EXPECT_EQ(base, memory.data());
    EXPECT_EQ(user, &memory);
    memory.fill(1);  // still the caller's

    // The producer's own memory goes with its buffer: nothing to hand back.
    BUFFER_HANDLE allocated = Announce(64, &memory);
    // Both variables still hold the values of the revoke above, so the null base shows that it was
    // really overwritten.
    ASSERT_EQ(DSRevokeBuffer(stream, allocated, &base, &user), GC_ERR_SUCCESS);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(user, &memory);
}

TEST_F(DataStream, FlushInputToOutputDeliversInOrder) {
    auto buffers = AnnounceAndQueue(3);
    NewBuffer record;
    // One byte less than the record needs.
    size_t size = 15;
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 3u);
    // The call with too little room fails and takes nothing from the queue.
    EXPECT_EQ(EventGetData(newBuffer, &record, &size, 0), GC_ERR_ERROR);
    // A size of 0 asks for the size needed: the call succeeds, answers 16 and leaves the record
    // where it is.
    size = 0;
    EXPECT_EQ(EventGetData(newBuffer, &record, &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 16u);
    size_t waiting = 0;
    size = sizeof waiting;
    EXPECT_EQ(EventGetInfo(newBuffer, EVENT_NUM_IN_QUEUE, nullptr, &waiting, &size), GC_ERR_SUCCESS);
    // All three still wait, so neither of the two calls above used one up.
    EXPECT_EQ(waiting, 3u);
    // None holds a frame, waiting or handed out: none is new data.
    for (BUFFER_HANDLE expected : buffers) {
        EXPECT_FALSE(BufferInfo<bool8_t>(expected, BUFFER_INFO_NEW_DATA));
        // A time-out of 0 is enough, because the flush has already put the records in the queue.
        ASSERT_EQ(Wait(record, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(record.buffer, expected);
        EXPECT_FALSE(BufferInfo<bool8_t>(expected, BUFFER_INFO_NEW_DATA));
        EXPECT_EQ(BufferInfo<size_t>(expected, BUFFER_INFO_SIZE_FILLED), 0u);
    }
    // Requeueing a buffer that still awaits delivery takes it out of the output queue.
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(stream, buffers[1]), GC_ERR_SUCCESS);
    // Of the three waiting, one moved over: two await delivery and one is queued, so a buffer is
    // in one queue at a time.
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 1u);
    // Flushing the event drops the two waiting records. Their buffers stay announced but are in no
    // queue.
    ASSERT_EQ(EventFlush(newBuffer), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
    // The two unqueued buffers join the one that was already there.
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 3u);
}

TEST_F(DataStream, KillEndsTheWaitUnderWayOrElseTheNextOne) {
    NewBuffer record;
    // With no wait under way the kill is remembered for the next one.
    EXPECT_EQ(EventKill(newBuffer), GC_ERR_SUCCESS);
    EXPECT_EQ(Wait(record, GENTL_INFINITE), GC_ERR_ABORT);  // killed before it began
    EXPECT_EQ(Wait(record, 20), GC_ERR_TIMEOUT);            // one kill ends one wait

    GC_ERROR result = 0;
    // The thread writes the result and the record, so the test must not read them before Join.
    WaitingThread waiter([&](std::atomic<bool>& ready) {
        ready = true;
        result = Wait(record, GENTL_INFINITE);
    });
    // The kill has to meet a wait that has really begun. Sent earlier, it would only repeat the
    // case above.
    waiter.UntilAsleep();
    EXPECT_EQ(EventKill(newBuffer), GC_ERR_SUCCESS);
    waiter.Join();
    // The endless wait can return here only through the kill, as no buffer was ever queued.
    EXPECT_EQ(result, GC_ERR_ABORT);
}

TEST_F(DataStream, ClosingWithAWaiterAndARunningThreadIsSafe) {
    AnnounceAndQueue(2);
    // Announced but not queued, so its handle can be tried after the close without the waiter ever
    // receiving it.
    BUFFER_HANDLE extra = Announce();
    ASSERT_EQ(DSStartAcquisition(stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Each wait of the thread overwrites this, so after Join it holds the answer that ended the
    // loop.
    GC_ERROR result = 0;
    WaitingThread waiter([&](std::atomic<bool>& ready) {
        NewBuffer record;
        // Keep taking buffers without requeueing until the stream goes: after
        // the two queued ones, the next wait is the one the close must end.
        for (int taken = 0; (result = Wait(record, GENTL_INFINITE)) == GC_ERR_SUCCESS;)
            if (++taken == 2) ready = true;
    });
    // Closing before the thread sleeps in its third wait would not test a close under a waiter.
    waiter.UntilAsleep();
    // No stop comes first: the close itself has to end the acquisition thread and release the
    // waiter.
    ASSERT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    waiter.Join();
    // The waiter gets an abort, as after a kill, and not the error of a lost camera.
    EXPECT_EQ(result, GC_ERR_ABORT);
    // The stream handle is no longer valid, which is found before the buffer is looked at, hence
    // the general error.
    EXPECT_EQ(DSQueueBuffer(stream, extra), GC_ERR_ERROR);
    EXPECT_TRUE(td::WasCalled("CloseStream()"));
}

TEST_F(DataStream, StreamInformationAndPort) {
    Script([](td::StreamScript& s) {
        // Each statistic gets a value of its own, so a command that asks the library for the wrong
        // one shows up.
        s.infos = {{pelorn::kStreamTotalPackets, 1001}, {pelorn::kStreamLostPackets, 1002},
                   {pelorn::kStreamCurrentPackets, 1003}, {pelorn::kStreamCurrentLostPackets, 1004},
                   {pelorn::kStreamPayloadSize, 4096}, {pelorn::kStreamUnderrun, 5}};
    });
    // The commands 1001 and 1002 answer in 64 bits, 1003 and 1004 in 32.
    EXPECT_EQ(StreamInfo<uint64_t>(1001), 1001u);
    EXPECT_EQ(StreamInfo<uint64_t>(1002), 1002u);
    EXPECT_EQ(StreamInfo<uint32_t>(1003), 1003u);
    EXPECT_EQ(StreamInfo<uint32_t>(1004), 1004u);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_PAYLOAD_SIZE), 4096u);
    EXPECT_EQ(StreamInfo<bool8_t>(STREAM_INFO_DEFINES_PAYLOADSIZE), 1);
    // No acquisition has run, so the 5 comes from the library's statistic.
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 5u);
    Announce();
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_ANNOUNCED), 1u);
    uint64_t value = 0;
    size_t size = 8;
    // An unknown command is not implemented; a known one the library cannot answer, as 1003 below,
    // is not available.
    EXPECT_GENTL_ERROR(DSGetInfo(stream, 1005, nullptr, &value, &size), GC_ERR_NOT_IMPLEMENTED,
                       "Invalid stream info command 1005");
    Script([](td::StreamScript& s) { s.infoResult = -1; });
    EXPECT_GENTL_ERROR(DSGetInfo(stream, 1003, nullptr, &value, &size), GC_ERR_NOT_AVAILABLE,
                       "Invalid stream info command 1003");
    // Unlike the other statistics, the underrun count falls back to 0 and succeeds when the
    // library gives no figure.
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 0u);
    char text[64];
    size = sizeof text;
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "DS0");
    BUFFER_HANDLE id = nullptr;
    EXPECT_EQ(DSGetBufferID(stream, 0, &id), GC_ERR_SUCCESS);
    EXPECT_NE(id, nullptr);
    // One buffer is announced, so index 0 is the last valid one.
    EXPECT_GENTL_ERROR(DSGetBufferID(stream, 1, &id), GC_ERR_ERROR, "Invalid Buffer Index 1");

    size = 0;
    // The first call, without a buffer, asks for the size needed; the second passes that same
    // size.
    ASSERT_EQ(GCGetPortURL(stream, nullptr, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(GCGetPortURL(stream, text, &size), GC_ERR_SUCCESS);
    // Searching backwards from position 0 tests whether the text starts this way. What follows,
    // the length of the file, is left open.
    EXPECT_EQ(std::string(text).rfind("Local:TLDataStreamRegs.xml;200;", 0), 0u) << text;
    size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(stream, PORT_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "DS0");
    EXPECT_EQ(size, 5u);
    uint8_t flag = 0;
    size = 1;
    EXPECT_EQ(GCGetPortInfo(stream, PORT_INFO_LITTLE_ENDIAN, nullptr, &flag, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(flag, 1);
    // A buffer is a port as well, so the port functions take its handle like that of the stream.
    EXPECT_EQ(GCGetPortInfo(id, PORT_INFO_LITTLE_ENDIAN, nullptr, &flag, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(flag, 1);
    size = 0;
    ASSERT_EQ(GCGetPortURL(id, nullptr, &size), GC_ERR_SUCCESS);
    const size_t needed = size;
    // One byte too few must fail and still report the full size, so that the caller can try again
    // with enough room.
    size = needed - 1;
    EXPECT_GENTL_ERROR(GCGetPortURL(id, text, &size), GC_ERR_INVALID_BUFFER, "Invalid Buffer Size");
    EXPECT_EQ(size, needed);
    ASSERT_EQ(GCGetPortURL(id, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text).rfind("Local:TLBufferRegs.xml;100;", 0), 0u) << text;
    size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(id, PORT_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Buffer0");
    EVENT_HANDLE event = nullptr;
    // Buffers offer no new-buffer event, which belongs to the stream; the stream in turn refuses
    // events of the remote device.
    EXPECT_GENTL_ERROR(GCRegisterEvent(id, EVENT_NEW_BUFFER, &event), GC_ERR_ERROR, "Unspecified runtime error.");
    EXPECT_GENTL_ERROR(GCRegisterEvent(stream, EVENT_REMOTE_DEVICE, &event), GC_ERR_ERROR,
                       "Event ID 4 not implemented");
}

}  // namespace
