// The pipeline against the real producer: a simulated GigE Vision camera in a
// private network namespace, and a simulated USB3 Vision device.
#include "fakes.h"
#include "imaging/grabber.h"
#include "imaging/status.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "producer_session.h"
#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"
#include "waits/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace ombrix::imaging;
using imaging_test::ProducerSession;
using imaging_test::RecordingSink;
using ombrix::waits::WaitUntil;

constexpr uint64_t kCommandTimeout = 0x10000004;
constexpr uint64_t kCommandRetries = 0x10000008;
constexpr uint64_t kBufferCount = 0x10000030;

// The simulated cameras send a byte ramp: byte i of a frame is its first byte + i.
void ExpectIntactPattern(const FrameImages& images) {
    std::lock_guard lock(images.Mutex());
    ASSERT_TRUE(images.HasFrame());
    const std::vector<uint8_t>& raw = images.Raw();
    size_t broken = 0;
    for (size_t i = 0; i < raw.size(); ++i) broken += raw[i] != uint8_t(raw[0] + i);
    EXPECT_EQ(broken, 0u);
    const cv::Mat& display = images.Display();
    for (size_t i = 0; i < raw.size(); i += 97)
        EXPECT_EQ(display.at<cv::Vec4b>(int(i / display.cols), int(i % display.cols)), cv::Vec4b(raw[i], raw[i], raw[i], 255));
}

// A window's pipeline over one camera.
struct Pipeline {
    explicit Pipeline(ProducerSession& session)
        : grabber(session.Api(), session, sink, images, session.DeviceId(), session.Transport()) {
        grabber.SetStream(session.Stream());
    }
    RecordingSink sink;
    FrameImages images;
    Grabber grabber;
};

// Grabs 300 frames by "MultiFrame", then starts and stops the grab again and again.
void GrabThreeHundredThenCycle(ProducerSession& session, int cycles, int buffers = 4) {
    session.fallbackEnumerations["AcquisitionMode"] = "MultiFrame";
    session.fallbackIntegers["AcquisitionFrameCount"] = 300;
    if (!session.SetEnumeration("AcquisitionMode", "MultiFrame")) FAIL();
    session.SetInteger("AcquisitionFrameCount", 300);
    Pipeline pipeline(session);
    ASSERT_EQ(pipeline.grabber.Grab(), Grabber::Start::Started);
    ASSERT_TRUE(pipeline.sink.WaitFor(GrabState::Stopped, 20s)) << "the grab did not end by itself";
    EXPECT_EQ(pipeline.sink.States(), (std::vector<int>{1, 2}));
    EXPECT_EQ(pipeline.grabber.BufferCount(), buffers);
    EXPECT_EQ(pipeline.grabber.FrameCount() + pipeline.grabber.UnderrunCount(), 300u);
    // A loaded machine (sanitizers, parallel tests) misses some frames; most arrive.
    EXPECT_GE(pipeline.grabber.FrameCount(), 200u);
    EXPECT_GT(pipeline.grabber.PacketCount(), 0u);
    EXPECT_LT(pipeline.grabber.LostPacketCount(), 100u);  // lost packets (GigE Vision) or missing frames (USB3 Vision)
    ExpectIntactPattern(pipeline.images);
    EXPECT_EQ(FrameCountText(pipeline.grabber.FrameCount(), pipeline.grabber.UnderrunCount()),
              "FRAME COUNT: " + std::to_string(pipeline.grabber.FrameCount()) +
                  ", UNDELIVERED: " + std::to_string(300 - pipeline.grabber.FrameCount()));

    session.SetEnumeration("AcquisitionMode", "Continuous");
    session.fallbackEnumerations["AcquisitionMode"] = "Continuous";
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(pipeline.grabber.Grab(), Grabber::Start::Started) << "cycle " << i;
        ASSERT_TRUE(WaitUntil([&] { return pipeline.grabber.FrameCount() >= 1; }, 5s)) << "cycle " << i;
        pipeline.grabber.StopGrab();
        ASSERT_FALSE(pipeline.grabber.Grabbing());
    }
    ExpectIntactPattern(pipeline.images);
    const auto states = pipeline.sink.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), 1), cycles + 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), 2), cycles + 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), 3), 0);
}

class GigEPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        m_peer = m_network->AddPeer(&why);
        ombrix::netns::LinkEnds ends;
        ASSERT_TRUE(m_peer && m_network->Link(*m_peer, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why, &ends)) << why;
        ombrix::sim::CameraConfig config;
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        config.width = 160;
        config.height = 120;
        config.frameRate = 100;
        config.heartbeatTimeoutMs = 1000;
        m_peer->Run([&] { m_camera = std::make_unique<ombrix::sim::GevCamera>(config); });
        ASSERT_TRUE(m_camera->Running());
        m_session = ProducerSession::Open("GIGE::Interface_GigEVision", "", &why);
        ASSERT_TRUE(m_session) << why;
    }
    void TearDown() override {
        m_session.reset();
        m_camera.reset();
    }

    std::unique_ptr<ombrix::netns::PrivateNetwork> m_network;
    ombrix::netns::Namespace* m_peer = nullptr;
    std::unique_ptr<ombrix::sim::GevCamera> m_camera;
    std::unique_ptr<ProducerSession> m_session;
};

// The producer takes about 200 ms to stop a GigE Vision stream: ten cycles
// here, the hundred in the slow run below.
TEST_F(GigEPipelineTest, ThreeHundredFramesThenTenStartsAndStops) { GrabThreeHundredThenCycle(*m_session, 10); }
TEST_F(GigEPipelineTest, DISABLED_ThreeHundredFramesThenAHundredStartsAndStops) { GrabThreeHundredThenCycle(*m_session, 100); }

TEST_F(GigEPipelineTest, StoppedCameraIsReportedLostWithinTwoSeconds) {
    // Commands give up quickly, as on a camera whose cable is pulled (option words are served little endian).
    const uint32_t timeout = 100, retries = 1;
    size_t size = 4;
    ASSERT_EQ(GCWritePort(m_session->Port(), kCommandTimeout, &timeout, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(GCWritePort(m_session->Port(), kCommandRetries, &retries, &size), GC_ERR_SUCCESS);
    auto pipeline = std::make_unique<Pipeline>(*m_session);
    ConnectionWatch watch(*m_session, pipeline->sink, m_session->DeviceId(), m_session->Transport());
    ASSERT_EQ(pipeline->grabber.Grab(), Grabber::Start::Started);
    ASSERT_TRUE(WaitUntil([&] { return pipeline->grabber.FrameCount() >= 10; }, 5s));
    ASSERT_TRUE(watch.Poll());

    m_camera.reset();
    const auto stopped = std::chrono::steady_clock::now();
    // The window's one-second timer.
    while (watch.Poll() && std::chrono::steady_clock::now() - stopped < 5s) std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(watch.Lost());
    EXPECT_LE(std::chrono::steady_clock::now() - stopped, 2100ms);
    ASSERT_TRUE(pipeline->sink.WaitFor(GrabState::Disconnected, 0ms));
    // The window closes: the grab stops, the stream and the camera close, nothing hangs.
    const auto closing = std::chrono::steady_clock::now();
    pipeline->grabber.StopGrab();
    pipeline.reset();
    m_session.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 3s);
}

// A link that stays down, both ways or only from the camera to us (the camera
// still hears the heartbeat): once the heartbeat gives up, the grab ends with
// the lost-camera error and the connection watch closes the window.
struct Outage {
    const char* name;
    bool bothWays;
};

class GigEOutageTest : public GigEPipelineTest, public ::testing::WithParamInterface<Outage> {};

TEST_P(GigEOutageTest, GrabEndsAndTheWatchReportsTheCameraLost) {
    const uint32_t timeout = 100, retries = 1;
    size_t size = 4;
    ASSERT_EQ(GCWritePort(m_session->Port(), kCommandTimeout, &timeout, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(GCWritePort(m_session->Port(), kCommandRetries, &retries, &size), GC_ERR_SUCCESS);
    Pipeline pipeline(*m_session);
    ConnectionWatch watch(*m_session, pipeline.sink, m_session->DeviceId(), m_session->Transport());
    ASSERT_EQ(pipeline.grabber.Grab(), Grabber::Start::Started);
    ASSERT_TRUE(WaitUntil([&] { return pipeline.grabber.FrameCount() >= 10; }, 5s));
    ASSERT_TRUE(watch.Poll());

    if (GetParam().bothWays)
        m_camera->SetLinkDown(true);
    else
        m_camera->SetSendingCut(true);
    ASSERT_TRUE(pipeline.sink.WaitFor(GrabState::Stopped, 30s)) << "the grab did not end";
    EXPECT_EQ(pipeline.sink.States(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(pipeline.sink.Messages()[1].errorCode, GC_ERR_ERROR);
    EXPECT_FALSE(watch.Poll());
    EXPECT_EQ(pipeline.sink.Messages().back().state, GrabState::Disconnected);
    m_camera->SetLinkDown(false);
    m_camera->SetSendingCut(false);
}

INSTANTIATE_TEST_SUITE_P(Directions, GigEOutageTest,
                         ::testing::Values(Outage{"both_ways", true}, Outage{"camera_to_host", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class U3vPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        usbk::SelectBackend(usbk::Backend::Simulated);
        ombrix::sim::u3v::RemoveAllDevices();
        ombrix::sim::u3v::Config config;
        // Processes share a table of open cameras by GUID: a GUID of our own.
        char guid[16];
        std::snprintf(guid, sizeof guid, "I%011d", int(getpid()));
        config.guid = guid;
        config.serial = guid;  // other processes' cameras are listed beside ours
        config.width = 96;
        config.height = 64;
        // A fixed rate that a loaded machine (sanitizers, parallel tests) keeps
        // up with, as the GigE Vision camera's above: the device sends on
        // whether or not the host has a buffer free, so a faster one loses
        // frames by the hundred while the host is held up.
        config.frameIntervalUs = 10000;
        config.descriptionFile = ombrix::sim::u3v::DefaultDescriptionFile();
        m_device = ombrix::sim::u3v::AddDevice(config);
        std::string why;
        // Cameras other processes hold are listed too: ours by its ID, the model name and the serial number.
        m_session = ProducerSession::Open("U3V::Interface_U3Vision", config.model + "_" + guid, &why);
        ASSERT_TRUE(m_session) << why;
    }
    void TearDown() override {
        m_session.reset();
        ombrix::sim::u3v::RemoveAllDevices();
    }
    std::shared_ptr<ombrix::sim::u3v::Device> m_device;
    std::unique_ptr<ProducerSession> m_session;
};

TEST_F(U3vPipelineTest, ThreeHundredFramesThenAHundredStartsAndStops) {
    const uint32_t buffers = htonl(8);  // served swapped, as the connection status
    size_t size = 4;
    ASSERT_EQ(GCWritePort(m_session->Port(), kBufferCount, &buffers, &size), GC_ERR_SUCCESS);
    GrabThreeHundredThenCycle(*m_session, 100, 8);
}

TEST_F(U3vPipelineTest, UnpluggedCameraIsReportedLostAndTheGrabEnds) {
    Pipeline pipeline(*m_session);
    ConnectionWatch watch(*m_session, pipeline.sink, m_session->DeviceId(), m_session->Transport());
    ASSERT_EQ(pipeline.grabber.Grab(), Grabber::Start::Started);
    ASSERT_TRUE(WaitUntil([&] { return pipeline.grabber.FrameCount() >= 10; }, 5s));
    EXPECT_EQ(pipeline.grabber.BufferCount(), 4);
    ombrix::sim::u3v::RemoveDevice(m_device);
    ASSERT_TRUE(pipeline.sink.WaitFor(GrabState::Stopped, 3s));
    EXPECT_EQ(pipeline.sink.States(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(pipeline.sink.Messages()[1].errorCode, GC_ERR_ERROR);
    EXPECT_FALSE(watch.Poll());
    EXPECT_EQ(pipeline.sink.Messages().back().state, GrabState::Disconnected);
}

}  // namespace
