// The grab thread against a scripted producer: modes, buffers, statistics,
// the order of the clean-up, failures and the states posted.
#include "fakes.h"
#include "imaging/grabber.h"
#include "support/stream_memory.h"
#include "waits/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace imaging_test;
using ombrix::imaging::FrameImages;
using ombrix::imaging::GrabState;
using ombrix::imaging::Grabber;
using ombrix::imaging::GrabPolicy;
using ombrix::imaging::Transport;

// Shared set-up for the tests: one scripted producer, one set of features, one message recorder
// and one image store. A grabber works on these very objects, so a feature changed after Make
// counts for the next Grab. Tests keep the grabber in a local variable, which is destroyed before
// these members are.
class GrabberTest : public ::testing::Test {
protected:
    // The stream is handed over at once because Grab answers NoStream without one. A test that
    // brings its own producer calls SetStream again before it starts the grab.
    std::unique_ptr<Grabber> Make(Transport transport = Transport::GigE, GrabPolicy policy = GrabPolicy::MainViewer()) {
        auto grabber = std::make_unique<Grabber>(FakeProducer::Api(), features, sink, images, "DEV-1", transport, policy);
        grabber->SetStream(producer.Stream());
        return grabber;
    }

    // Gives up after three seconds unless told otherwise, so a grab that hangs fails its test
    // instead of blocking the run.
    static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
        return ombrix::waits::WaitUntil(done, limit);
    }

    // Every call after the stream stopped comes in this order: stop, unregister, both flushes, revokes.
    void ExpectOrderlyRelease(bool streamStarted = true) {
        // The index is that of the first call with the name. A name that was never called gives
        // calls.size(), past every real index, so a missing call on the left of a comparison fails
        // it.
        auto calls = producer.Calls();
        auto at = [&](const std::string& name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
        const auto flushIn = at("DSFlushQueue0"), flushOut = at("DSFlushQueue1"), revoke = at("DSRevokeBuffer");
        // A grab that failed before its stream started has no stop or unregister call to compare.
        if (streamStarted) {
            EXPECT_LT(at("DSStopAcquisition"), at("GCUnregisterEvent"));
            EXPECT_LT(at("GCUnregisterEvent"), flushIn);
        }
        EXPECT_LT(flushIn, flushOut);
        EXPECT_LT(flushOut, revoke);
        // The order alone does not show that each buffer was revoked; the number still announced
        // does.
        EXPECT_EQ(producer.Announced(), 0u);
    }

    FakeProducer producer;
    FakeFeatures features;
    RecordingSink sink;
    FrameImages images;
};

TEST_F(GrabberTest, FreeRunningGrabConvertsFramesUntilStopped) {
    auto grabber = Make();
    ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
    ASSERT_TRUE(sink.WaitFor(GrabState::Started, 2s));
    EXPECT_EQ(producer.StartCount(), GENTL_INFINITE);
    // Twenty frames out of four buffers are possible only if buffers go back to the producer after
    // use.
    ASSERT_TRUE(WaitUntil([&] { return grabber->FrameCount() >= 20; }));
    EXPECT_TRUE(grabber->Grabbing());
    grabber->StopGrab();
    EXPECT_FALSE(grabber->Grabbing());
    // The numbers are GrabState values: 1 is Started, 2 Stopped, 3 Error and 5 Warning. The other
    // tests compare with the same numbers.
    EXPECT_EQ(sink.States(), (std::vector<int>{1, 2}));
    EXPECT_EQ(sink.Messages()[0].deviceId, "DEV-1");
    // The image format is locked for the camera's whole run.
    EXPECT_EQ(features.Log(),
              (std::vector<std::string>{"TLParamsLocked=1", "AcquisitionStart", "AcquisitionStop", "TLParamsLocked=0"}));
    EXPECT_EQ(producer.MaxAnnounced(), 4u);
    ExpectOrderlyRelease();
    // The display holds the last frame delivered.
    std::lock_guard lock(images.Mutex());
    // The grey value follows from the number of the frame. For n = 40 it is 40 * 7 + 10 = 290,
    // which wraps to 34 in a uint8_t; a display one frame behind would show 27. Mono8 fills the
    // three colour channels alike and alpha is 255.
    const uint64_t n = producer.Delivered();
    EXPECT_EQ(grabber->FrameCount(), n);
    EXPECT_EQ(images.Display().at<cv::Vec4b>(1, 2), cv::Vec4b(uint8_t(n * 7 + 10), uint8_t(n * 7 + 10), uint8_t(n * 7 + 10), 255));
    EXPECT_EQ(grabber->PacketCount(), n * 10);  // statistics of a GigE Vision camera
    EXPECT_EQ(grabber->LostPacketCount(), n);
}

TEST_F(GrabberTest, SingleAndMultiFrameGrabsEndByThemselves) {
    struct Mode {
        const char* name;
        int64_t count;
        uint64_t underruns;
        uint64_t frames;
    };
    // Lost frames count towards the end of a multi-frame grab: 10 asked with 3 underruns leaves 7
    // frames counted. SingleFrame ends after one frame even though AcquisitionFrameCount holds 0.
    for (const Mode mode : {Mode{"SingleFrame", 0, 0, 1}, Mode{"MultiFrame", 10, 0, 10}, Mode{"MultiFrame", 10, 3, 7}}) {
        SCOPED_TRACE(std::string(mode.name) + " underruns " + std::to_string(mode.underruns));
        features.enumerations["AcquisitionMode"] = mode.name;
        features.integers["AcquisitionFrameCount"] = mode.count;
        producer.underruns = mode.underruns;
        // Each mode needs its own recorder. With a shared one, the Stopped message of an earlier
        // mode would end the wait below at once.
        RecordingSink fresh;
        auto grabber = std::make_unique<Grabber>(FakeProducer::Api(), features, fresh, images, "DEV-1", Transport::Usb2);
        grabber->SetStream(producer.Stream());
        ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
        ASSERT_TRUE(fresh.WaitFor(GrabState::Stopped, 3s));
        EXPECT_EQ(grabber->FrameCount(), mode.frames);
        EXPECT_EQ(grabber->UnderrunCount(), mode.underruns);
        EXPECT_EQ(grabber->PacketCount(), 0u);  // no packet statistics for USB 2.0
        EXPECT_FALSE(grabber->Grabbing());
        EXPECT_EQ(fresh.States(), (std::vector<int>{1, 2}));
        grabber->StopGrab();  // a grab that ended by itself: nothing more happens
        EXPECT_EQ(producer.Announced(), 0u);
    }
}

TEST_F(GrabberTest, BufferCountFollowsTheTransport) {
    struct Case {
        Transport transport;
        bool readable;
        int64_t asked;
        size_t buffers;
    };
    // Only a U3V camera with a readable count above zero sets the number of buffers. An answer of
    // 0, a failed read or another transport leaves the default of four, so GigE asking for 8 still
    // gets 4.
    for (const Case c : {Case{Transport::U3V, true, 8, 8}, Case{Transport::U3V, true, 0, 4}, Case{Transport::U3V, false, 8, 4},
                         Case{Transport::GigE, true, 8, 4}}) {
        // MaxAnnounced is a peak, so a producer shared by the cases would carry the 8 of the first
        // case into the next. It is declared before the grabber and therefore outlives it.
        FakeProducer fresh;
        features.integers["DeviceBufferCount"] = c.asked;
        // The features are shared by the cases, so the failure set for the unreadable case has to
        // be taken out again for the one after it.
        if (c.readable) features.failing.erase("DeviceBufferCount");
        else features.failing.insert("DeviceBufferCount");
        auto grabber = Make(c.transport);
        grabber->SetStream(fresh.Stream());
        ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
        // A counted frame proves that the buffers were announced. Stopping earlier could leave the
        // peak below the expected number.
        ASSERT_TRUE(WaitUntil([&] { return grabber->FrameCount() >= 1; }));
        grabber->StopGrab();
        EXPECT_EQ(fresh.MaxAnnounced(), c.buffers);
        EXPECT_EQ(grabber->BufferCount(), int(c.buffers));
    }
}

TEST_F(GrabberTest, SoftwareTriggerFiresEachFrameAndIsSwitchedOffByStop) {
    auto grabber = Make();
    ASSERT_EQ(grabber->SoftwareGrab(), Grabber::Start::Started);
    ASSERT_TRUE(WaitUntil([&] { return grabber->FrameCount() >= 5; }));
    grabber->StopGrab();
    const auto log = features.Log();
    ASSERT_GE(log.size(), 5u);
    // The trigger is set up before the transport parameters are locked and the camera is started,
    // so the first frame already waits for a trigger.
    EXPECT_EQ(log[0], "TriggerMode=On");
    EXPECT_EQ(log[1], "TriggerSource=Software");
    EXPECT_EQ(log[2], "TLParamsLocked=1");
    EXPECT_EQ(log[3], "AcquisitionStart");
    // At least, not exactly: a trigger may have been fired whose frame was not yet counted when
    // the grab stopped.
    EXPECT_GE(std::count(log.begin(), log.end(), "TriggerSoftware"), long(grabber->FrameCount()));
    // Being the last entry, the switch-off comes after the camera was stopped and its parameters
    // unlocked.
    EXPECT_EQ(log.back(), "TriggerMode=Off");
    EXPECT_FALSE(grabber->SoftwareTrigger());
}

TEST_F(GrabberTest, SoftwareGrabWithoutATriggerStartsNothingAndKeepsThePicture) {
    auto grabber = Make();
    ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
    ASSERT_TRUE(WaitUntil([&] { return grabber->FrameCount() >= 1; }));
    grabber->StopGrab();
    // From here on the trigger mode can't be read, so SoftwareGrab has no earlier mode to put back
    // later and must refuse before it changes anything.
    features.failing.insert("TriggerMode");
    EXPECT_EQ(grabber->SoftwareGrab(), Grabber::Start::NoSoftwareTrigger);
    EXPECT_FALSE(grabber->SoftwareTrigger());
    const auto log = features.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "TriggerMode=On"), 0) << "a trigger that cannot be read is not switched on";
    EXPECT_GE(grabber->FrameCount(), 1u) << "the last grab's counters were cleared";
    // The grab thread writes the images under this mutex, so readers take it too, even after the
    // stop.
    std::lock_guard lock(images.Mutex());
    EXPECT_TRUE(images.HasFrame());
}

TEST_F(GrabberTest, SoftwareTriggerGrabPutsBackTheTriggerModeItFoundHoweverItEnds) {
    struct Case {
        const char* name;
        const char* found;
        const char* restored;
    } kCases[] = {{"ends by itself", "Off", "TriggerMode=Off"},
                  {"ends by itself, trigger found on", "On", "TriggerMode=On"},
                  {"fails", "Off", "TriggerMode=Off"}};
    // Each case has its own producer, camera and recorder, so the last log entry and the number of
    // Stopped messages belong to that case alone. Finding the trigger on must restore On, which
    // shows that the mode is remembered and not simply switched off.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeProducer fresh;
        FakeFeatures cameraFeatures;
        RecordingSink states;
        cameraFeatures.enumerations["AcquisitionMode"] = "MultiFrame";
        cameraFeatures.integers["AcquisitionFrameCount"] = 3;
        cameraFeatures.enumerations["TriggerMode"] = c.found;
        // Index 0 is the first buffer, so this grab fails before a frame arrives. Grab still
        // returns Started, because buffers are announced on the grab thread.
        if (std::string(c.name) == "fails") fresh.failAnnounceAt = 0;
        Grabber grabber(FakeProducer::Api(), cameraFeatures, states, images, "DEV-1", Transport::GigE);
        grabber.SetStream(fresh.Stream());
        ASSERT_EQ(grabber.SoftwareGrab(), Grabber::Start::Started);
        ASSERT_TRUE(states.WaitFor(GrabState::Stopped, 3s));
        // Stopped is not taken as proof that the trigger mode is back. The wait for the flag keeps
        // the log from being read too early.
        ASSERT_TRUE(WaitUntil([&] { return !grabber.SoftwareTrigger(); }));
        EXPECT_EQ(cameraFeatures.Log().back(), c.restored);
        // The next plain grab runs free: no trigger fires.
        const size_t before = cameraFeatures.Log().size();
        ASSERT_EQ(grabber.Grab(), Grabber::Start::Started);
        // The last argument asks for the second Stopped message; the first one was recorded by the
        // software-triggered grab above.
        ASSERT_TRUE(states.WaitFor(GrabState::Stopped, 3s, 2));
        grabber.StopGrab();
        const auto log = cameraFeatures.Log();
        // Only the entries added since the plain grab count, as the triggered grab left its own
        // TriggerSoftware entries before them.
        EXPECT_EQ(std::count(log.begin() + long(before), log.end(), "TriggerSoftware"), 0);
    }
}

TEST_F(GrabberTest, SoftwareGrabThatCannotStartPutsBackTheTriggerMode) {
    // The width is read after the trigger was switched on, so this failure comes when there is
    // already a mode to restore.
    features.integers.erase("Width");
    features.failing.insert("Width");
    auto grabber = Make();
    EXPECT_EQ(grabber->SoftwareGrab(), Grabber::Start::FeatureReadFailed);
    EXPECT_FALSE(grabber->SoftwareTrigger());
    EXPECT_EQ(features.Log().back(), "TriggerMode=Off");
}

TEST_F(GrabberTest, LostCameraSkipsAcquisitionStopAndReportsTheErrorByValue) {
    // Three frames arrive and then the port is gone, which is why the frame count below is exactly
    // 3.
    producer.portLostAfter = 3;
    auto grabber = Make();
    ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
    ASSERT_TRUE(sink.WaitFor(GrabState::Stopped, 3s));
    // A failure in a running grab posts Error before Stopped. A grab that fails before it has
    // started posts them the other way round, as the next test shows.
    EXPECT_EQ(sink.States(), (std::vector<int>{1, 3, 2}));
    const auto error = sink.Messages()[1];
    EXPECT_EQ(error.errorCode, GC_ERR_ERROR);
    EXPECT_EQ(error.text, "Port is not available");
    EXPECT_EQ(grabber->FrameCount(), 3u);
    // Neither AcquisitionStop nor the unlocking appears, since a lost camera can't take a command.
    // The buffers and the stream belong to the host side and are still released in order.
    EXPECT_EQ(features.Log(), (std::vector<std::string>{"TLParamsLocked=1", "AcquisitionStart"}));
    ExpectOrderlyRelease();
}

TEST_F(GrabberTest, FailedAnnouncementReleasesWhatWasAnnounced) {
    // The index counts from 0: the first buffer is announced and the second refused. One buffer is
    // left to give back, hence the single DSRevokeBuffer below.
    producer.failAnnounceAt = 1;
    auto grabber = Make();
    ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
    // Error is the last message of a grab that never started, so waiting for Stopped could read
    // the list one message short.
    ASSERT_TRUE(sink.WaitFor(GrabState::Error, 3s));
    EXPECT_EQ(sink.States(), (std::vector<int>{2, 3}));
    EXPECT_EQ(sink.Messages()[1].errorCode, GC_ERR_RESOURCE_IN_USE);
    const auto calls = producer.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DSStopAcquisition"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GCUnregisterEvent"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DSRevokeBuffer"), 1);
    ExpectOrderlyRelease(false);
    EXPECT_TRUE(features.Log().empty());  // the camera was never started
}

TEST_F(GrabberTest, FramesPastTheStreamMemoryLimitAreRefusedBeforeAnyBuffer) {
    // Mono8 takes one byte a pixel: 160 * 120 = 19,200 bytes, and four buffers need 76,800, more
    // than the 65,536 allowed. At 80 x 60 four buffers need 19,200 and fit.
    features.integers["Width"] = 160;  // four buffers of 19,200 bytes
    features.integers["Height"] = 120;
    // The variable holds for the whole process and would limit later tests too. Up to unsetenv
    // only EXPECT checks are used, because a failed ASSERT returns at once and would leave it set.
    setenv(ombrix::kStreamMemoryLimitVariable, "65536", 1);
    auto grabber = Make();
    // Refused at the start, before the window's images take a frame's memory.
    EXPECT_EQ(grabber->Grab(), Grabber::Start::PastStreamMemory);
    const std::string refusal = ombrix::StreamMemoryRefusal(4, 19200);
    {
        std::string text;
        EXPECT_EQ(grabber->PrepareImages(160, 120, "Mono8", &text), FrameImages::Prepared::PastStreamMemory);
        EXPECT_EQ(text, refusal);
        // What else a viewer sizes from the frame asks the same rule.
        EXPECT_FALSE(grabber->FramesFitStreamMemory(160, 120, "Mono8"));
        EXPECT_TRUE(grabber->FramesFitStreamMemory(80, 60, "Mono8"));
    }
    unsetenv(ombrix::kStreamMemoryLimitVariable);
    {
        // Neither image may exist: the refusal has to come before memory is taken for the raw
        // frame or the display.
        std::lock_guard lock(images.Mutex());
        EXPECT_FALSE(images.HasRaw());
        EXPECT_FALSE(images.HasDisplay());
    }
    EXPECT_FALSE(grabber->Grabbing());
    // Although Grab itself returned the refusal, the window gets the same two messages as after a
    // failure on the thread.
    EXPECT_EQ(sink.States(), (std::vector<int>{2, 3}));
    EXPECT_EQ(sink.Messages()[1].errorCode, GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(sink.Messages()[1].text, refusal);
    const auto calls = producer.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DSAnnounceBuffer"), 0);
    EXPECT_TRUE(features.Log().empty());  // the camera was never started
}

TEST_F(GrabberTest, FailuresAfterTheStartStopTheCamera) {
    struct Case {
        const char* failing;
        bool statistics;
    };
    // One case fails as the camera is started, the other when the statistics are read from a
    // running grab.
    for (const Case c : {Case{"AcquisitionStart", false}, Case{"", true}}) {
        SCOPED_TRACE(c.failing);
        FakeProducer fresh;
        RecordingSink states;
        FakeFeatures camera;
        if (*c.failing) camera.failing.insert(c.failing);
        fresh.failStatistics = c.statistics;
        Grabber grabber(FakeProducer::Api(), camera, states, images, "DEV-1", Transport::GigE);
        grabber.SetStream(fresh.Stream());
        ASSERT_EQ(grabber.Grab(), Grabber::Start::Started);
        ASSERT_TRUE(states.WaitFor(GrabState::Error, 3s));
        EXPECT_EQ(states.States().back(), 3);
        EXPECT_FALSE(fresh.Started());
        EXPECT_EQ(fresh.Announced(), 0u);
        const auto log = camera.Log();
        // AcquisitionStop is sent only to a camera that accepted AcquisitionStart. The parameters
        // are unlocked in both cases, since they were locked before the start command.
        EXPECT_EQ(std::count(log.begin(), log.end(), "AcquisitionStop"), *c.failing ? 0 : 1);
        EXPECT_EQ(log.back(), "TLParamsLocked=0");  // the format is free again
    }
}

TEST_F(GrabberTest, FramesThatOutgrewTheBuffersAreReportedOnce) {
    // Two frames arrive, then the producer can deliver none: each is counted
    // undelivered. The buffers hold 8 x 4 Mono8 = 32 bytes.
    struct Case {
        int64_t payloadSize;
        bool reported;
    };
    // A payload of 640 * 480 = 307,200 bytes can't fit in 32, while one of exactly 32 does. The
    // second case loses frames as well, so lost frames alone must not raise the report.
    for (const Case c : {Case{640 * 480, true}, Case{32, false}}) {
        SCOPED_TRACE(c.payloadSize);
        FakeProducer fresh;
        RecordingSink states;
        FakeFeatures camera;
        camera.integers["PayloadSize"] = c.payloadSize;
        fresh.framesAvailable = 2;
        fresh.underruns = 5;
        Grabber grabber(FakeProducer::Api(), camera, states, images, "DEV-1", Transport::GigE);
        grabber.SetStream(fresh.Stream());
        ASSERT_EQ(grabber.Grab(), Grabber::Start::Started);
        // Several empty waits after the frames ran out (each followed by a statistics read).
        const auto waits = [&] {
            // Each read of the underrun number is logged as DSGetInfo followed by the number of
            // that query, so counting these entries counts the waits.
            const auto calls = fresh.Calls();
            return std::count(calls.begin(), calls.end(), "DSGetInfo" + std::to_string(int(STREAM_INFO_NUM_UNDERRUN)));
        };
        // Eight reads give a repeated report time to show up. The limit is longer than usual
        // because waits without a frame take their time.
        ASSERT_TRUE(WaitUntil([&] { return grabber.FrameCount() == 2 && waits() >= 8; }, 20s));
        EXPECT_TRUE(grabber.Grabbing()) << "the grab goes on until the user stops it";
        grabber.StopGrab();
        const auto messages = states.Messages();
        const auto errors = std::count_if(messages.begin(), messages.end(), [](const auto& m) { return m.state == GrabState::Error; });
        EXPECT_EQ(errors, c.reported ? 1 : 0);
        if (c.reported) {
            const auto error = *std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.state == GrabState::Error; });
            EXPECT_EQ(error.text, ombrix::imaging::FramesDoNotFitText(640 * 480, 32));
            // The code is that of a buffer too small, and the text names both sizes, so the user
            // learns why no picture comes.
            EXPECT_EQ(error.errorCode, GC_ERR_BUFFER_TOO_SMALL);
            EXPECT_EQ(error.deviceId, "DEV-1");
        }
    }
}

TEST_F(GrabberTest, OutgrownFramesThatKeepArrivingAreReportedOnce) {
    // A transport that fills the buffers in place delivers the outgrown
    // frames cut to size, so nothing goes undelivered.
    FakeProducer fresh;
    RecordingSink states;
    FakeFeatures camera;
    camera.integers["PayloadSize"] = 640 * 480;
    Grabber grabber(FakeProducer::Api(), camera, states, images, "DEV-1", Transport::GigE);
    grabber.SetStream(fresh.Stream());
    ASSERT_EQ(grabber.Grab(), Grabber::Start::Started);
    ASSERT_TRUE(states.WaitFor(GrabState::Error, 20s));
    const uint64_t framesAtReport = grabber.FrameCount();
    // A thousand more frames after the report show two things: the grab goes on, and the size is
    // not reported again with later frames.
    ASSERT_TRUE(WaitUntil([&] { return grabber.FrameCount() > framesAtReport + 1000; }, 20s)) << "the grab stopped";
    grabber.StopGrab();
    const auto messages = states.Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const auto& m) { return m.state == GrabState::Error; }), 1);
    EXPECT_EQ(std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.state == GrabState::Error; })->text,
              ombrix::imaging::FramesDoNotFitText(640 * 480, 32));
}

TEST_F(GrabberTest, PolicyOfTheSecondViewerPostsAbortedAfterAFailure) {
    producer.failAnnounceAt = 0;
    auto grabber = Make(Transport::GigE, GrabPolicy::PolarisationViewer());
    ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
    ASSERT_TRUE(sink.WaitFor(GrabState::Warning, 3s));
    grabber->StopGrab();
    // Under this policy a single Warning takes the place of the Stopped and Error pair that the
    // default policy posts for the same failure.
    EXPECT_EQ(sink.States(), (std::vector<int>{5}));
    // The failure's cause goes with it, so that the window can say more than that it ended.
    EXPECT_EQ(sink.Messages()[0].errorCode, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(sink.Messages()[0].text, "No memory");

    // A refused "AcquisitionStop" at the end of a grab aborts it there too.
    FakeProducer fresh;
    RecordingSink states;
    // A single-frame grab ends by itself, so the refused stop command is met on the grab thread
    // without a call to StopGrab.
    features.enumerations["AcquisitionMode"] = "SingleFrame";
    features.failing.insert("AcquisitionStop");
    Grabber single(FakeProducer::Api(), features, states, images, "DEV-1", Transport::GigE, GrabPolicy::PolarisationViewer());
    single.SetStream(fresh.Stream());
    ASSERT_EQ(single.Grab(), Grabber::Start::Started);
    ASSERT_TRUE(states.WaitFor(GrabState::Warning, 3s));
    EXPECT_EQ(states.States(), (std::vector<int>{1, 5}));
    EXPECT_EQ(fresh.Announced(), 0u);
}

TEST_F(GrabberTest, StartIsRefusedWhileRunningAndForBadFeatures) {
    auto grabber = Make();
    ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
    ASSERT_TRUE(sink.WaitFor(GrabState::Started, 2s));
    // StartGrab is refused while a grab runs, and the running one goes on until StopGrab.
    EXPECT_EQ(grabber->StartGrab(), Grabber::Start::AlreadyGrabbing);
    grabber->StopGrab();

    features.failing.insert("Width");
    EXPECT_EQ(grabber->Grab(), Grabber::Start::FeatureReadFailed);
    // Each cause is removed before the next is set, so that every refusal below has one reason
    // only.
    features.failing.clear();
    features.enumerations["PixelFormat"] = "Mono16";
    EXPECT_EQ(grabber->Grab(), Grabber::Start::UnsupportedFormat);
    EXPECT_EQ(sink.Messages().back().state, GrabState::Warning);
    EXPECT_EQ(sink.Messages().back().text, "[Warning] - Pixel Format (Mono16) not supported.");
    features.enumerations["PixelFormat"] = "Mono8";
    // A width of 0 is read without error but rejected as a size, unlike the failed read above.
    features.integers["Width"] = 0;
    EXPECT_EQ(grabber->Grab(), Grabber::Start::BadImageSize);

    // The width is still 0 here. NoStream as the answer shows that the stream is checked before
    // the image size.
    Grabber closed(FakeProducer::Api(), features, sink, images, "DEV-1", Transport::GigE);
    EXPECT_EQ(closed.Grab(), Grabber::Start::NoStream);
    EXPECT_STREQ(Grabber::StartMessage(Grabber::Start::ThreadInUse), "Grab Resource in use");
}

TEST_F(GrabberTest, FormatWithoutConversionWarnsOnceWhileFramesCount) {
    // Unlike Mono16 this format is let through at the start. Its frames are counted without being
    // converted, and ten or more of them give one warning, not one each.
    features.enumerations["PixelFormat"] = "YUV422YUYVPacked";
    auto grabber = Make();
    ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
    ASSERT_TRUE(WaitUntil([&] { return grabber->FrameCount() >= 10; }));
    grabber->StopGrab();
    const auto states = sink.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), 5), 1);
}

TEST_F(GrabberTest, StopOrDestroyRightAfterStartJoinsTheThread) {
    for (int i = 0; i < 20; ++i) {
        FakeProducer fresh;
        auto grabber = Make();
        grabber->SetStream(fresh.Stream());
        ASSERT_EQ(grabber->Grab(), Grabber::Start::Started);
        // Odd rounds stop and then destroy, even rounds leave the joining to the destructor.
        // Repeating it catches the thread at different points of its start.
        if (i % 2) grabber->StopGrab();
        grabber.reset();
        EXPECT_EQ(fresh.Announced(), 0u);
        EXPECT_FALSE(fresh.Started());
    }
}

}  // namespace
