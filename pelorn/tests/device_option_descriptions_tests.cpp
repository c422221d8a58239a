// The viewers' device-option description bound over the producer's remote
// device port, as the viewers and the SDK bind it: every option reads the
// value CorvidLib holds and a write reaches CorvidLib.
#include "corvid/CorvidLib.h"
#include "gige_fixture.h"
#include "pelorn/device_options.h"

namespace pelorn::test {
namespace {

// A test starts the camera, then calls OpenFirstCamera, which has to succeed before Bind can use
// m_port. Option nodes then go through the producer, while the GEV calls with m_number ask
// CorvidLib directly, so the two views can be compared.
class GigEOptionsTest : public GigECameraTest {
protected:
    // ASSERT_NE leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    void Bind() {
        m_options = std::make_unique<GenApi::CNodeMapRef>("Device");
        m_options->_LoadXMLFromString(std::string(DeviceOptionsXml(DeviceOptionsKind::GigEVision)).c_str());
        m_remote = std::make_unique<RemotePort>(m_port);
        m_options->_Connect(m_remote.get(), kDeviceOptionPortName);
        // CorvidLib's device numbers are per process: ours is the one camera open.
        for (int n = 1; n < 255 && !m_number; ++n) {
            int32_t timeout = 0;
            uint8_t retries = 0;
            // Tries 1 to 254 and keeps the first number that answers; 0 stands for not found,
            // which the assertion after the loop catches.
            if (GEVGetReadWriteParameter(uint8_t(n), &timeout, &retries) == GEV_STATUS_SUCCESS) m_number = uint8_t(n);
        }
        ASSERT_NE(m_number, 0);
    }
    void TearDown() override {
        // The node map reads through the port, so it goes before the base class takes the camera
        // down.
        m_options.reset();
        GigECameraTest::TearDown();
    }
    template <class T>
    T& Node(const char* name) {
        // Gives null both for a missing node and for one of another type; the exception then fails
        // the test with the node's name instead of crashing it.
        auto* node = dynamic_cast<T*>(m_options->_GetNode(name));
        if (!node) throw std::runtime_error(std::string("no node ") + name);
        return *node;
    }
    // The second argument tells GenApi to ignore its cache, so the value comes through the port
    // and not from an earlier read or write.
    int64_t Int(const char* name) { return Node<GenApi::IInteger>(name).GetValue(false, true); }
    GevChannelParams Channel() {
        GevChannelParams channel{};
        EXPECT_EQ(GEVGetChannelParameter(m_number, &channel), GEV_STATUS_SUCCESS);
        return channel;
    }

    // Declared before m_options, so it is destroyed after the node map that points to it.
    std::unique_ptr<RemotePort> m_remote;
    std::unique_ptr<GenApi::CNodeMapRef> m_options;
    uint8_t m_number = 0;
};

// A started stream of four producer buffers; stream options reach CorvidLib at the start.
struct StartedStream {
    DS_HANDLE stream = nullptr;
    std::vector<BUFFER_HANDLE> buffers;
    StartedStream(DEV_HANDLE device, size_t payload) {
        // EXPECT is used throughout because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
        for (int i = 0; i < 4; ++i) {
            BUFFER_HANDLE b = nullptr;
            EXPECT_EQ(DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b), GC_ERR_SUCCESS);
            EXPECT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
            buffers.push_back(b);
        }
        EXPECT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    }
    ~StartedStream() {
        DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        // Empties the queues first, since a buffer still queued cannot be revoked; the stream is
        // closed last.
        DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
        for (auto b : buffers) DSRevokeBuffer(stream, b, nullptr, nullptr);
        DSClose(stream);
    }
};

TEST_F(GigEOptionsTest, EveryOptionReadsAndWritesWhatCorvidLibHolds) {
    StartCamera([](auto& c) {
        c.width = 64;
        c.height = 32;
    });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    ASSERT_NO_FATAL_FAILURE(Bind());

    int32_t timeout = 0;
    uint8_t retries = 0, resend = 0;
    ASSERT_EQ(GEVGetReadWriteParameter(m_number, &timeout, &retries), GEV_STATUS_SUCCESS);
    // The defaults are compared with what CorvidLib reports, not with fixed numbers, so the test
    // holds if they change.
    EXPECT_EQ(Int("DeviceCommandTimeout"), timeout);
    EXPECT_EQ(Int("DeviceCommandRetryNumber"), retries);
    EXPECT_EQ(Int("DeviceStreamTimeout"), Channel().streamPacketTimeoutMs);
    EXPECT_EQ(Int("DeviceMaxPacketResendCount"), Channel().resendBudget);
    ASSERT_EQ(GEVGetPacketResend(m_number, &resend), GEV_STATUS_SUCCESS);
    EXPECT_EQ(Node<GenApi::IBoolean>("DevicePacketResend").GetValue(false, true), resend != 0);
    EXPECT_EQ(Node<GenApi::IEnumeration>("DeviceFilterDriverMode").ToString(false, true), "Off");
    EXPECT_EQ(Node<GenApi::IEnumeration>("DeviceMissingPacketReceive").ToString(false, true), "Off");
    EXPECT_TRUE(Node<GenApi::IBoolean>("DeviceConnectionStatus").GetValue(false, true));

    // Written through the node and read back from CorvidLib, which shows the value got past the
    // node map.
    Node<GenApi::IInteger>("DeviceCommandTimeout").SetValue(700);
    Node<GenApi::IInteger>("DeviceCommandRetryNumber").SetValue(6);
    ASSERT_EQ(GEVGetReadWriteParameter(m_number, &timeout, &retries), GEV_STATUS_SUCCESS);
    EXPECT_EQ(timeout, 700);
    EXPECT_EQ(retries, 6);
    Node<GenApi::IBoolean>("DevicePacketResend").SetValue(false);
    ASSERT_EQ(GEVGetPacketResend(m_number, &resend), GEV_STATUS_SUCCESS);
    EXPECT_EQ(resend, 0);
    Node<GenApi::IBoolean>("DevicePacketResend").SetValue(true);
    ASSERT_EQ(GEVGetPacketResend(m_number, &resend), GEV_STATUS_SUCCESS);
    EXPECT_EQ(resend, 1);
    Node<GenApi::IEnumeration>("DeviceFilterDriverMode").FromString("On");
    // The mode is read back only after this second write; the "On" before it just has to be
    // accepted without an exception.
    Node<GenApi::IEnumeration>("DeviceFilterDriverMode").FromString("Off");
    EXPECT_EQ(Node<GenApi::IEnumeration>("DeviceFilterDriverMode").ToString(false, true), "Off");
    Node<GenApi::IEnumeration>("DeviceMissingPacketReceive").FromString("On");
    EXPECT_EQ(Node<GenApi::IEnumeration>("DeviceMissingPacketReceive").ToString(false, true), "On");

    Node<GenApi::IInteger>("DeviceStreamTimeout").SetValue(3000);
    Node<GenApi::IInteger>("DeviceMaxPacketResendCount").SetValue(127);
    {
        // The payload is 64 * 32 = 2048 bytes, matching the size set on the camera above. The
        // block matters: its end stops and closes the stream, after which the option must be
        // writable again.
        StartedStream stream(m_device, 64 * 32);
        EXPECT_EQ(Channel().streamPacketTimeoutMs, 3000u);
        EXPECT_EQ(Channel().resendBudget, 127);
        // Stream features are locked while the stream runs.
        EXPECT_EQ(Node<GenApi::IInteger>("DeviceStreamTimeout").GetAccessMode(), GenApi::RO);
        EXPECT_EQ(Node<GenApi::IBoolean>("DevicePacketResend").GetAccessMode(), GenApi::RO);
    }
    EXPECT_EQ(Node<GenApi::IInteger>("DeviceStreamTimeout").GetAccessMode(), GenApi::RW);

    Node<GenApi::ICommand>("DeviceFindMaxPacketSize").Execute();
    const int64_t found = Node<GenApi::IInteger>("DeviceMaxPacketSize").GetValue();
    EXPECT_GE(found, 576);
    EXPECT_LE(found, 1500);  // the link's frames
}

TEST_F(GigEOptionsTest, PacketSizeSearchFindsTheLinksJumboFrames) {
    StartCamera([](auto& c) { c.packetSize = 1500; }, 9000);
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    ASSERT_NO_FATAL_FAILURE(Bind());
    Node<GenApi::ICommand>("DeviceFindMaxPacketSize").Execute();
    const int64_t found = Node<GenApi::IInteger>("DeviceMaxPacketSize").GetValue();
    // The camera starts at 1500, so a larger result shows that the search went beyond the current
    // setting.
    EXPECT_GT(found, 1500);
    EXPECT_LE(found, 9000);
}

TEST_F(GigEOptionsTest, ConnectionStatusFollowsTheCamera) {
    auto& camera = StartCamera([](auto& c) { c.heartbeatTimeoutMs = 1500; });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    ASSERT_NO_FATAL_FAILURE(Bind());
    // Short limits let commands to the silent camera fail quickly, well inside the wait at the
    // end.
    Node<GenApi::IInteger>("DeviceCommandTimeout").SetValue(100);
    Node<GenApi::IInteger>("DeviceCommandRetryNumber").SetValue(1);
    auto& status = Node<GenApi::IBoolean>("DeviceConnectionStatus");
    EXPECT_TRUE(status.GetValue(false, true));
    camera.SetSilent(true);
    // The 3000 ms allowed are twice the 1500 ms heartbeat timeout, and each poll ignores the
    // cache, or the first true would be repeated.
    EXPECT_TRUE(WaitUntil([&] { return !status.GetValue(false, true); }, 3000ms));
}

}  // namespace
}  // namespace pelorn::test
