// Opening, grabbing in every mode, callbacks, events, statistics and raw
// port access against both simulated cameras, through the exports only.
#include "camera_fixture.h"

#include <sys/mman.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace framix::test {
namespace {

// Runs the exported camera calls against simulated hardware and checks status codes, image bytes,
// error texts and counters. Tests common to both transports take the transport as their parameter:
// the fixture starts that simulator, opens it and leaves a handle and frame size for the body,
// while the GigE-only tests start their own camera. Results that arrive on SDK threads reach the
// test through a context struct passed as the user pointer, whose atomic members the test polls
// under a time limit. A context must be filled in before it is registered and must outlive the
// callbacks that use it.
enum class Transport { GigE, U3V };

// Extends the base fixture so that a test body begins with an open camera that is not yet
// acquiring. The base TearDown frees the SDK before it removes the simulators, so a test need not
// close its handle.
class BothCameras : public SdkTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone. Without this check the
        // GigE case would go on to use a null m_network.
        if (IsSkipped()) return;
        // The simulator has to be running before OpenFirst, which initialises the SDK, lists the
        // cameras and looks for this one.
        if (GetParam() == Transport::GigE) StartGigE();
        else StartU3v();
        m_handle = OpenFirst();
        int payload = 0;
        ASSERT_EQ(ST_GetIntReg(m_handle, "PayloadSize", &payload), VEXO_ERR_SUCCESS);
        m_payload = size_t(payload);
        // One byte per pixel: 160 x 120 gives 19200 bytes and 96 x 64 gives 6144. The tests size
        // their buffers from this value, so a mismatch is fatal here and the body does not run.
        ASSERT_EQ(m_payload, GetParam() == Transport::GigE ? 160u * 120u : 96u * 64u);
    }
    int m_handle = -1;
    size_t m_payload = 0;
};

// Context for CountFrame. The counters are atomic because the grab thread writes them while the
// test thread polls. Build it on the test's own thread, since caller records whichever thread
// constructs it.
struct CallbackCount {
    std::atomic<int> frames{0};
    std::atomic<int> intact{0};
    std::atomic<int> onCallerThread{0};
    std::thread::id caller = std::this_thread::get_id();
    // Plain, not atomic: it has to be set before the callback is registered and left alone
    // afterwards. At its initial 0, PatternIntact returns false for any frame.
    size_t payload = 0;
};

// Counts a frame as intact only if it has an image and its whole payload follows the simulators'
// pattern.
void CountFrame(int event, void* image, void* user) {
    auto* c = static_cast<CallbackCount*>(user);
    if (event != VEXO_EVENT_IMAGE) return;
    if (image && PatternIntact(static_cast<const uint8_t*>(image), c->payload)) ++c->intact;
    if (std::this_thread::get_id() == c->caller) ++c->onCallerThread;
    // Incremented last, so a test that sees 300 frames also sees the intact and thread counts
    // belonging to those 300.
    ++c->frames;
}

// Takes one camera through synchronous, asynchronous and callback grabbing, stopping the
// acquisition between modes, then checks the packet statistics against what those modes must have
// produced.
TEST_P(BothCameras, ThreeHundredFramesInEachMode) {
    std::vector<uint8_t> image(m_payload);
    // The ASSERT inside leaves only this lambda, so after a failed grab the test carries on with
    // the next mode.
    auto grab = [&](const std::function<int()>& call) {
        int intact = 0;
        for (int i = 0; i < 300; ++i) {
            // An all-zero buffer breaks the pattern, since byte 1 would have to be byte 0 plus 1.
            // A call that reports success without copying a frame is therefore not counted as
            // intact.
            std::fill(image.begin(), image.end(), 0);
            ASSERT_EQ(call(), VEXO_ERR_SUCCESS) << "frame " << i << ": " << LastError(m_handle);
            intact += PatternIntact(image.data(), image.size());
        }
        EXPECT_EQ(intact, 300);
    };
    const int size = int(m_payload);
    // Synchronous.
    ASSERT_EQ(ST_AcqStart(m_handle), VEXO_ERR_SUCCESS) << LastError(m_handle);
    grab([&] { return ST_GrabImage(m_handle, image.data(), size); });
    ASSERT_EQ(ST_AcqStop(m_handle), VEXO_ERR_SUCCESS);
    // Asynchronous.
    ASSERT_EQ(ST_AcqStart(m_handle), VEXO_ERR_SUCCESS);
    // The asynchronous mode needs its own start after ST_AcqStart, and ST_AcqStop alone ends both.
    ASSERT_EQ(ST_GrabStartAsync(m_handle, -1), VEXO_ERR_SUCCESS);
    grab([&] { return ST_GrabImageAsync(m_handle, image.data(), size, -1); });
    int continuous = 0;
    EXPECT_EQ(ST_GetContinuousGrabbing(m_handle, &continuous), VEXO_ERR_SUCCESS);
    EXPECT_EQ(continuous, 1);
    ASSERT_EQ(ST_AcqStop(m_handle), VEXO_ERR_SUCCESS);
    // Callback, on the grab thread.
    CallbackCount count;
    // Set before the registration below, because the grab thread reads it without any lock.
    count.payload = m_payload;
    ASSERT_EQ(ST_SetCallbackFunction(m_handle, VEXO_EVENT_IMAGE, &CountFrame, &count), VEXO_ERR_SUCCESS);
    ASSERT_EQ(ST_AcqStart(m_handle), VEXO_ERR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return count.frames >= 300; }, kHangLimit)) << count.frames << " of 300 frames reached the callback";
    // Stopping first keeps the counts from changing while they are checked.
    ASSERT_EQ(ST_AcqStop(m_handle), VEXO_ERR_SUCCESS);
    EXPECT_GE(count.intact.load(), 299);  // the first call may see the buffer before its first copy
    EXPECT_EQ(count.onCallerThread.load(), 0);

    uint64_t total = 0, lost = 0;
    ASSERT_EQ(ST_GetTotalPacketCount(m_handle, &total, &lost), VEXO_ERR_SUCCESS);
    if (GetParam() == Transport::GigE) {
        EXPECT_EQ(lost, 0u);  // packet resend recovers what a busy host misses
        // Every frame the camera sent is counted in packets: leader, payload packets and trailer.
        const uint64_t perFrame = (m_payload + 1463) / 1464 + 2;
        // A frame of 19200 bytes needs (19200 + 1463) / 1464 = 14 payload packets, rounded up, so
        // 300 frames give at least 4200. Leader and trailer are left out here, which makes this
        // the lower bound.
        EXPECT_GE(total, 300 * ((m_payload + 1463) / 1464));
        // With leader and trailer a frame is 16 packets. Multiplying by every frame the camera
        // sent gives a ceiling that packets counted twice would break.
        EXPECT_LE(total, m_gige->FramesSent() * perFrame);
    } else {
        // This transport counts images rather than packets, hence one per frame. The loss allowed
        // below is a twentieth: at most 15 for a total of 300.
        EXPECT_GE(total, 300u);  // block IDs
        // The simulated device sends at its own pace whether or not the host
        // has a buffer free, and Kavrel drops an image that finds none, so a
        // host starved of CPU (a loaded test machine) may miss a few.
        EXPECT_LE(lost, total / 20);
        // Both start at 1 so that the zero sum proves the call wrote them; once the acquisition
        // has stopped, the current counts read zero.
        uint64_t current = 1, currentLost = 1;
        ASSERT_EQ(ST_GetCurrentPacketCount(m_handle, &current, &currentLost), VEXO_ERR_SUCCESS);
        EXPECT_EQ(current + currentLost, 0u);
    }
}

// Each way a grab can end without a frame must give its own code and leave the caller's buffer
// alone. The 0xAB fill is the marker: if the first byte still holds it, nothing was copied.
TEST_P(BothCameras, WaitsEndWithTheirCodesNeverWithStaleData) {
    std::vector<uint8_t> image(m_payload, 0xAB);
    const int size = int(m_payload);
    ASSERT_EQ(ST_SetGrabTimeout(m_handle, 300), VEXO_ERR_SUCCESS);
    // No acquisition: a time-out, the buffer untouched.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ST_GrabImage(m_handle, image.data(), size), VEXO_ERR_TIMEOUT);
    // The time-out is set to 300 ms; 250 ms leaves some slack in the timing while still catching a
    // call that returns without waiting.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);
    EXPECT_EQ(image[0], 0xAB);
    // The error text carries the name, the number and a source position, and the test pins all
    // three. Changing the position reported for this failure breaks the check.
    EXPECT_NE(LastError(m_handle).find("VEXO_ERR_TIMEOUT( -1011 ):( VexoDevice:970 )"), std::string::npos);

    // An abort from another thread wakes the waiter with -1012, long before
    // its time-out. The abort is repeated until the wait ends, so that one
    // sent before the waiter armed its wait does not leave it waiting.
    ASSERT_EQ(ST_SetGrabTimeout(m_handle, int(std::chrono::milliseconds(kHangLimit).count())), VEXO_ERR_SUCCESS);
    std::atomic<bool> woken{false};
    std::thread aborter([&] {
        while (!woken) {
            std::this_thread::sleep_for(100ms);
            ST_DoAbortGrab(m_handle);
        }
    });
    EXPECT_EQ(ST_GrabImage(m_handle, image.data(), size), VEXO_ERR_ABORT);
    woken = true;
    // The aborter may already be past its check of woken and send one more abort. Joining here
    // makes sure that abort is over before the next grab, which it could otherwise end.
    aborter.join();
    ASSERT_EQ(ST_SetGrabTimeout(m_handle, 5000), VEXO_ERR_SUCCESS);
    EXPECT_EQ(image[0], 0xAB);

    // A buffer the process may not write: -1013, nothing written.
    ASSERT_EQ(ST_AcqStart(m_handle), VEXO_ERR_SUCCESS);
    // An anonymous mapping with PROT_READ only: the address is valid and readable, but a plain
    // write to it would fault. The SDK has to report this as a status instead of crashing the
    // process.
    void* readOnly = mmap(nullptr, m_payload, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    EXPECT_EQ(ST_GrabImage(m_handle, readOnly, size), VEXO_ERR_INVALID_BUFFER);
    munmap(readOnly, m_payload);
    // A size past the image copies the image alone.
    std::vector<uint8_t> larger(m_payload + 4096, 0xAB);
    // The buffer is 4096 bytes longer than the image. The byte just past the payload must keep its
    // 0xAB, which shows that the copy length comes from the image and not from the size argument.
    EXPECT_EQ(ST_GrabImage(m_handle, larger.data(), int(larger.size())), VEXO_ERR_SUCCESS);
    EXPECT_TRUE(PatternIntact(larger.data(), m_payload));
    EXPECT_EQ(larger[m_payload], 0xAB);
    EXPECT_EQ(ST_GrabImage(m_handle, image.data(), 0), VEXO_ERR_INVALID_PARAMETER);

    // A stop while a grab waits (frames only inside a long invalid time): -1012, nothing freed under it.
    ASSERT_EQ(ST_SetAcqInvalidTime(m_handle, 5000), VEXO_ERR_SUCCESS);
    int invalid = 0;
    EXPECT_EQ(ST_GetAcqInvalidTime(m_handle, &invalid), VEXO_ERR_SUCCESS);
    // The 5000 set above reads back as 1000: a value beyond the limit is accepted and reduced, not
    // refused.
    EXPECT_EQ(invalid, 1000);
    ASSERT_EQ(ST_SetContinuousGrabbing(m_handle, 0), VEXO_ERR_SUCCESS);
    std::thread stopper([&] {
        // Long enough for the main thread to enter its grab, yet well inside the 1000 ms invalid
        // time, so the stop finds the grab still waiting.
        std::this_thread::sleep_for(150ms);
        ST_AcqStop(m_handle);
    });
    // Restores the marker so that the check after the aborted grab does not depend on what earlier
    // grabs left behind.
    std::fill(image.begin(), image.end(), 0xAB);
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ST_GrabImage(m_handle, image.data(), size), VEXO_ERR_ABORT);
    // The grab time-out is still 5000 ms, so an end within 2 s can only come from the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    stopper.join();
    EXPECT_EQ(image[0], 0xAB);
    EXPECT_EQ(ST_AcqStart(m_handle), VEXO_ERR_SUCCESS);  // a stopped camera starts again
    // Starting twice is an error, while the second stop below succeeds: stopping is idempotent.
    EXPECT_EQ(ST_AcqStart(m_handle), VEXO_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(ST_AcqStop(m_handle), VEXO_ERR_SUCCESS);
    EXPECT_EQ(ST_AcqStop(m_handle), VEXO_ERR_SUCCESS);
}

// Context for StopOwnCamera. The handle is set before registration; stopped holds -1 until the
// stop inside the callback has returned, then that call's status.
struct CloseFromCallback {
    int handle;
    std::atomic<int> calls{0};
    std::atomic<int> stopped{-1};
};

// Calls back into the SDK from the grab thread itself, the case where a stop that joined its own
// thread would deadlock.
void StopOwnCamera(int, void*, void* user) {
    auto* c = static_cast<CloseFromCallback*>(user);
    // The post-increment compares the old count, so the sixth call does the stopping. Equality
    // makes this happen once: after the restart the count is already past 5 and the callbacks keep
    // running.
    if (c->calls++ == 5) c->stopped = ST_AcqStop(c->handle);
    int width = 0;
    ST_GetIntReg(c->handle, "Width", &width);  // feature calls from the grab thread
}

// Stops a camera from its own callback, restarts it, then closes it from the test thread while
// callbacks are still making feature calls.
TEST_P(BothCameras, CallbacksMayStopTheirCameraAndCloseNeverHangs) {
    CloseFromCallback c;
    c.handle = m_handle;
    ASSERT_EQ(ST_SetCallbackFunction(m_handle, VEXO_EVENT_IMAGE, &StopOwnCamera, &c), VEXO_ERR_SUCCESS);
    ASSERT_EQ(ST_AcqStart(m_handle), VEXO_ERR_SUCCESS);
    // Waits on stopped and not on the call count, because stopped changes only after ST_AcqStop
    // has returned inside the callback.
    ASSERT_TRUE(WaitUntil([&] { return c.stopped != -1; }, kHangLimit)) << "the sixth callback never came: " << c.calls;
    EXPECT_EQ(c.stopped.load(), VEXO_ERR_SUCCESS);
    const int after = c.calls;
    // At 300 frames a second, or one every 5000 us, a stream still running would add some 90 or 60
    // calls in this time, far beyond the one allowed below.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(c.calls - after, 1);  // the thread ended after its callback
    // Started again, then closed while callbacks run.
    ASSERT_EQ(ST_AcqStart(m_handle), VEXO_ERR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return c.calls > after + 20; }, kHangLimit)) << c.calls - after << " callbacks after the restart";
    const auto begin = std::chrono::steady_clock::now();
    // There is no ST_AcqStop first: the close itself has to end the grab thread. The context c
    // lives on this stack, so no callback may run after the test returns.
    EXPECT_EQ(ST_CloseDevice(m_handle), VEXO_ERR_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kHangLimit) << "the close hung";
    // The closed handle is refused with a code of its own, not treated as a camera that is merely
    // stopped.
    EXPECT_EQ(ST_AcqStart(m_handle), VEXO_ERR_NO_DEVICE);
}

// Reads and writes features by name, covering the camera's own features and the device options,
// and pins which code each kind of misuse gives.
TEST_P(BothCameras, FeaturesByNameAcrossBothNodeMaps) {
    int value = 0;
    EXPECT_EQ(ST_GetIntReg(m_handle, "Width", &value), VEXO_ERR_SUCCESS);
    EXPECT_EQ(value, GetParam() == Transport::GigE ? 160 : 96);
    EXPECT_EQ(ST_GetIntReg(m_handle, "NoSuchFeature", &value), VEXO_ERR_INVALID_PARAMETER);
    EXPECT_NE(LastError(m_handle).find("VEXO_ERR_INVALID_PARAMETER( -1009 ):( VexoDevice:1096 )"), std::string::npos);
    EXPECT_EQ(ST_GetIntReg(m_handle, "PixelFormat", &value), VEXO_ERR_INVALID_PARAMETER);  // another type
    char symbol[32] = {};
    // Two bytes cannot hold "Mono8", so the call fails and writes the needed size back. It reports
    // 5, the length without the terminator, so a caller must add one when allocating.
    unsigned size = 2;
    EXPECT_EQ(ST_GetEnumReg(m_handle, "PixelFormat", symbol, &size), VEXO_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 5u);
    size = sizeof symbol;
    EXPECT_EQ(ST_GetEnumReg(m_handle, "PixelFormat", symbol, &size), VEXO_ERR_SUCCESS);
    EXPECT_STREQ(symbol, "Mono8");
    int entries = 0;
    EXPECT_EQ(ST_GetEnumEntrySize(m_handle, "PixelFormat", &entries), VEXO_ERR_SUCCESS);
    EXPECT_GE(entries, 2);
    // Index 1000 is past the last entry, yet the call succeeds and leaves the output alone. The 77
    // makes that visible; callers cannot detect a bad index from the status.
    value = 77;
    EXPECT_EQ(ST_GetEnumEntryIntValue(m_handle, "PixelFormat", 1000, &value), VEXO_ERR_SUCCESS);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(ST_GetEnumEntryIntValue(m_handle, "PixelFormat", 0, &value), VEXO_ERR_SUCCESS);
    // Entry 0 yields the value the enumeration gives that symbol, not its index.
    EXPECT_EQ(value, 0x01080001);
    int min = 0, max = 0, inc = 0;
    EXPECT_EQ(ST_GetIntRegRange(m_handle, "Width", &min, &max, &inc), VEXO_ERR_SUCCESS);
    // One above the reported maximum is the smallest value that must be refused as too large.
    EXPECT_EQ(ST_SetIntReg(m_handle, "Width", max + 1), VEXO_ERR_INVALID_PARAMETER);
    EXPECT_NE(LastError(m_handle).find(":1066 )"), std::string::npos);
    // A feature that exists but cannot be written gives access denied, distinct from the invalid
    // parameter of an unknown name or an out-of-range value.
    EXPECT_EQ(ST_SetIntReg(m_handle, "PayloadSize", 5), VEXO_ERR_ACCESS_DENIED);
    EXPECT_NE(LastError(m_handle).find("VEXO_ERR_ACCESS_DENIED( -1005 ):( VexoDevice:1040 )"), std::string::npos);
    // An unknown symbol gives the general error code here, unlike an unknown feature name.
    EXPECT_EQ(ST_SetEnumReg(m_handle, "PixelFormat", "NoSuchFormat"), VEXO_ERR_ERROR);
    EXPECT_NE(LastError(m_handle).find(":1307 )"), std::string::npos);
    // Device options through the option map, by the transport's description.
    bool connected = false;
    EXPECT_EQ(ST_GetBoolReg(m_handle, "DeviceConnectionStatus", &connected), VEXO_ERR_SUCCESS);
    EXPECT_TRUE(connected);
    bool open = false;
    EXPECT_EQ(ST_IsOpenDevice(m_handle, &open), VEXO_ERR_SUCCESS);
    EXPECT_TRUE(open);
    char text[8] = {};
    size = sizeof text;
    EXPECT_EQ(ST_GetInterface(m_handle, text, &size), VEXO_ERR_SUCCESS);
    EXPECT_STREQ(text, GetParam() == Transport::GigE ? "GEV" : "U3V");
    if (GetParam() == Transport::GigE) {
        size = sizeof symbol;
        EXPECT_EQ(ST_GetEnumReg(m_handle, "DeviceFilterDriverMode", symbol, &size), VEXO_ERR_SUCCESS);
        EXPECT_STREQ(symbol, "Off");
        bool resend = false;
        EXPECT_EQ(ST_GetBoolReg(m_handle, "DevicePacketResend", &resend), VEXO_ERR_SUCCESS);
        EXPECT_TRUE(resend);
        EXPECT_EQ(ST_GetIntReg(m_handle, "DeviceMaxPacketResendCount", &value), VEXO_ERR_SUCCESS);
        EXPECT_EQ(value, 127);
    } else {
        EXPECT_EQ(ST_GetIntReg(m_handle, "DeviceBufferCount", &value), VEXO_ERR_SUCCESS);
        EXPECT_EQ(value, 4);
        // The option accepts a new value while the camera is open and not acquiring.
        EXPECT_EQ(ST_SetIntReg(m_handle, "DeviceBufferCount", 8), VEXO_ERR_SUCCESS);
        EXPECT_EQ(ST_GetIntReg(m_handle, "DeviceCommandTimeout", &value), VEXO_ERR_SUCCESS);  // in no category
        EXPECT_EQ(value, 200);
    }
    int timeout = 0;
    // Nothing in this test has set a time-out, so this is the default of a newly opened camera.
    EXPECT_EQ(ST_GetGrabTimeout(m_handle, &timeout), VEXO_ERR_SUCCESS);
    EXPECT_EQ(timeout, 1000);
}

// Looks the camera up by the index OpenFirst found, since other simulated USB devices may be
// listed too. The two GEV texts exist only for the GigE camera; for USB they must be refused as
// invalid parameters.
TEST_P(BothCameras, EnumeratedWithTheirInfos) {
    const bool gige = GetParam() == Transport::GigE;
    struct Info {
        int id;
        int status;
        const char* text;
    } infos[] = {
        {VEXO_INFO_MODEL_NAME, 0, gige ? "QXJ-GEV-SIM" : "QXU-U3V-SIM"},
        {VEXO_INFO_SERIAL_NUMBER, 0, gige ? "SIM00001" : m_u3vSerial.c_str()},
        {VEXO_INFO_GEV_TEXT_1, gige ? 0 : VEXO_ERR_INVALID_PARAMETER, nullptr},
        {VEXO_INFO_GEV_TEXT_2, gige ? 0 : VEXO_ERR_INVALID_PARAMETER, nullptr},
    };
    for (const Info& info : infos) {
        char text[128] = {};
        unsigned size = sizeof text;
        EXPECT_EQ(ST_GetEnumDeviceInfo(m_index, info.id, text, &size), info.status) << info.id;
        // A null expected text means that only the status is checked.
        if (info.text) {
            EXPECT_STREQ(text, info.text);
        }
    }
}

// Writes the Width register through the raw port and reads it back as a number, as bytes and as a
// feature. Only 4-byte transfers are converted between host and device order, so the caller sees
// the same number on both transports.
TEST_P(BothCameras, RawPortKeepsEachTransportsByteOrder) {
    const uint64_t width = GetParam() == Transport::GigE ? 0xA004 : 0x70000;
    const uint32_t host = 500;
    ASSERT_EQ(ST_WriteParam(m_handle, &host, width, 4), VEXO_ERR_SUCCESS) << LastError(m_handle);
    uint32_t read = 0;
    ASSERT_EQ(ST_ReadParam(m_handle, &read, width, 4), VEXO_ERR_SUCCESS);
    EXPECT_EQ(read, 500u);
    uint8_t wire[4] = {};
    // 500 is 0x000001F4. Reading two bytes returns the first two as the device stores them: 00 00
    // when the high byte comes first, F4 01 when the low byte does.
    ASSERT_EQ(ST_ReadParam(m_handle, wire, width, 2), VEXO_ERR_SUCCESS);  // other lengths pass bytes unchanged
    if (GetParam() == Transport::GigE) {
        EXPECT_EQ(m_gige->Register(0xA004), 500u);
        EXPECT_EQ(wire[0], 0x00);  // 00 00 01 F4 on the wire
        EXPECT_EQ(wire[1], 0x00);
    } else {
        EXPECT_EQ(wire[0], 0xF4);  // F4 01 00 00: the host's order
        EXPECT_EQ(wire[1], 0x01);
    }
    int value = 0;
    // The feature must show the value written behind its back, so a Width cached before the raw
    // write would fail here.
    EXPECT_EQ(ST_GetIntReg(m_handle, "Width", &value), VEXO_ERR_SUCCESS);
    EXPECT_EQ(value, 500);
}

// The generator makes test names end in GigE or U3V instead of a parameter index.
INSTANTIATE_TEST_SUITE_P(Sdk, BothCameras, ::testing::Values(Transport::GigE, Transport::U3V),
                         [](const auto& info) { return info.param == Transport::GigE ? "GigE" : "U3V"; });

// ---- GigE Vision only ----

class GigE : public SdkTest {};

// Context for CountEvent, atomic because events are counted while the test thread polls.
struct EventCount {
    std::atomic<int> device{0};
    std::atomic<int> disconnect{0};
};

// Serves both registrations below and tells them apart by the event number. It takes no image
// pointer, unlike the image callback.
void CountEvent(int event, void* user) {
    auto* c = static_cast<EventCount*>(user);
    if (event == VEXO_EVENT_DEVICE) ++c->device;
    if (event == VEXO_EVENT_DISCONNECT) ++c->disconnect;
}

// Follows one camera from listing through opening and events to its loss during a grab, and on to
// the close.
TEST_F(GigE, EnumerationInfosEventsAndALostCamera) {
    // The edit runs on the configuration before the camera is constructed.
    auto& camera = StartGigE([](auto& c) { c.heartbeatTimeoutMs = 1500; });
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    char id[256] = {};
    int idSize = 0;
    ASSERT_EQ(ST_GetEnumDeviceID(0, id, &idSize), VEXO_ERR_SUCCESS);  // no count before: the lists refresh first
    // The size went in as 0 and the call still succeeded, so it is not taken as the capacity of
    // the buffer. It comes back as the length with the terminator, unlike the size reported for an
    // enumeration symbol.
    EXPECT_EQ(idSize, int(std::strlen(id)) + 1);
    struct Info {
        int id;
        int status;
        const char* text;
    } infos[] = {{VEXO_INFO_MODEL_NAME, 0, "QXJ-GEV-SIM"}, {VEXO_INFO_SERIAL_NUMBER, 0, "SIM00001"},
                 {9999, VEXO_ERR_INVALID_PARAMETER, ""}};
    for (const Info& info : infos) {
        char text[128] = {};
        unsigned size = sizeof text;
        EXPECT_EQ(ST_GetEnumDeviceInfo(0, info.id, text, &size), info.status) << info.id;
        EXPECT_STREQ(text, info.text);
    }
    unsigned size = 0;
    // A null buffer with size 0 is accepted and succeeds.
    EXPECT_EQ(ST_GetEnumDeviceInfo(0, VEXO_INFO_GEV_TEXT_1, nullptr, &size), VEXO_ERR_SUCCESS);

    int handle = -1;
    ASSERT_EQ(ST_OpenDevice(0, &handle, false), VEXO_ERR_SUCCESS);
    // 0 is a valid handle, so callers must test for -1 and not for zero.
    EXPECT_EQ(handle, 0);
    // Starts at 7 so that the -1 checked below is known to have been written by the failed open.
    int second = 7;
    EXPECT_EQ(ST_OpenDevice(0, &second, false), VEXO_ERR_NOT_OPEN_DEVICE);  // this process holds it
    EXPECT_EQ(second, -1);
    // A failed open leaves no handle to ask, so its error text is read with -1.
    EXPECT_NE(LastError(-1).find("VEXO_ERR_NOT_OPEN_DEVICE( -10000 )"), std::string::npos);

    EventCount events;
    ASSERT_EQ(ST_SetEventCallbackFunction(handle, VEXO_EVENT_DEVICE, &CountEvent, &events), VEXO_ERR_SUCCESS);
    ASSERT_EQ(ST_SetEventCallbackFunction(handle, VEXO_EVENT_DISCONNECT, &CountEvent, &events), VEXO_ERR_SUCCESS);
    EXPECT_EQ(ST_SetEventCallbackFunction(handle, 2, &CountEvent, &events), VEXO_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ST_SetCallbackFunction(handle, VEXO_EVENT_IMAGE, nullptr, nullptr), VEXO_ERR_INVALID_PARAMETER);
    uint16_t request = 0;
    ombrix::sim::EventAcknowledge ack;
    ASSERT_TRUE(camera.SendEvent(0x5000, true, false, {}, &request, &ack));
    EXPECT_TRUE(WaitUntil([&] { return events.device == 1; }, kHangLimit)) << "the device event never reached its callback";

    // The camera stops mid-grab: the grab returns a code within its time-out, the loss is reported once.
    ASSERT_EQ(ST_AcqStart(handle), VEXO_ERR_SUCCESS);
    std::vector<uint8_t> image(160 * 120);
    // One good grab first shows that frames were flowing, so the later failure comes from the
    // silence alone.
    ASSERT_EQ(ST_GrabImage(handle, image.data(), int(image.size())), VEXO_ERR_SUCCESS);
    camera.SetSilent(true);
    EXPECT_TRUE(WaitUntil([&] { return events.disconnect == 1; }, kHangLimit)) << "the lost camera was never reported";
    int status = 0;
    const auto begin = std::chrono::steady_clock::now();
    // Frames received before the camera fell silent may still be handed out, so successes are
    // drained until the first failure. If none comes within the limit, status is still success and
    // the check below fails.
    do {
        status = ST_GrabImage(handle, image.data(), int(image.size()));
    } while (status == VEXO_ERR_SUCCESS && std::chrono::steady_clock::now() - begin < kHangLimit);
    EXPECT_TRUE(status == VEXO_ERR_TIMEOUT || status == VEXO_ERR_ERROR) << status;
    // Starts as true so that false must come from the call.
    bool open = true;
    ST_IsOpenDevice(handle, &open);
    EXPECT_FALSE(open);
    EXPECT_EQ(ST_CloseDevice(handle), VEXO_ERR_SUCCESS);
    // Checked again after the close, which must not report the loss a second time.
    EXPECT_EQ(events.disconnect.load(), 1);
}

// Opens with logging on, makes one good and one failing call, closes, then reads the log from
// disk. SetUp points ProgramData at an emptied folder of this process, so logs of earlier runs
// cannot be counted.
TEST_F(GigE, OpeningWithTheLogFlagWritesItsLog) {
    StartGigE();
    const int handle = OpenFirst(true);
    ASSERT_EQ(ST_SetIntReg(handle, "Width", 128), VEXO_ERR_SUCCESS);
    int value = 0;
    EXPECT_EQ(ST_GetIntReg(handle, "NoSuchFeature", &value), VEXO_ERR_INVALID_PARAMETER);
    ASSERT_EQ(ST_CloseDevice(handle), VEXO_ERR_SUCCESS);
    const fs::path logs = m_programData / "OMBRIX" / "Logs";
    std::vector<fs::path> files;
    char id[256] = {};
    int idSize = 0;
    ASSERT_EQ(ST_GetEnumDeviceID(0, id, &idSize), VEXO_ERR_SUCCESS);
    std::string folder = id;  // the device ID as one safe name
    // Whatever is not a letter, digit, dot, hyphen or underscore becomes an underscore, so "a:b c"
    // would give "a_b_c". The cast matters because isalnum is undefined for negative char values.
    for (char& ch : folder)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != '_') ch = '_';
    for (auto& e : fs::recursive_directory_iterator(logs)) {
        // Beside ours, CorvidLib keeps logs of its own below the same folder.
        if (e.path().extension() == ".log" && e.path().parent_path().filename() == folder)
            files.push_back(e.path());
        // Applies to every entry found, not just this camera's: the first folder below the log
        // root must not contain two dots in a row.
        EXPECT_EQ(fs::relative(e.path(), logs).begin()->string().find(".."), std::string::npos);
    }
    ASSERT_EQ(files.size(), 1u);
    // The layout is the log root, one folder per device, then the file.
    EXPECT_EQ(files[0].parent_path().parent_path(), logs);
    std::ifstream in(files[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The checks below index up to the thirteenth line, so a shorter log has to end the test here.
    ASSERT_GE(lines.size(), 13u);
    // Fifty slashes frame the header: one line before the camera list, one after it and one after
    // the settings.
    const std::string banner(50, '/');
    EXPECT_EQ(lines[0], banner);
    EXPECT_NE(lines[1].find(" Number of available cameras : 1"), std::string::npos);
    EXPECT_NE(lines[2].find(" Enumeration Number : 0 => "), std::string::npos);
    EXPECT_NE(lines[3].find(" Device User ID : "), std::string::npos);
    EXPECT_EQ(lines[4], banner);
    EXPECT_NE(lines[5].find(" IP Configuration : "), std::string::npos);
    EXPECT_NE(lines[7].find(" Packet : Size("), std::string::npos);
    EXPECT_NE(lines[10].find(" FilterDriver(Off), PacketResend(true), MaxPacketResendCount(127)"), std::string::npos);
    EXPECT_EQ(lines[11], banner);
    // "[INFO]- " is 8 characters, and " ST_OpenDevice" below is 14 with its leading space. The
    // text between them is left unchecked.
    EXPECT_EQ(lines[12].substr(0, 8), "[INFO]- ");
    EXPECT_EQ(lines[12].substr(lines[12].size() - 14), " ST_OpenDevice");
    // Joined into one text because the entries after the header are searched by content, not by
    // position.
    std::stringstream all;
    for (auto& l : lines) all << l << "\n";
    EXPECT_NE(all.str().find("ST_SetIntReg : Width(128)"), std::string::npos);
    EXPECT_NE(all.str().find("[ERROR]- "), std::string::npos);
    EXPECT_NE(all.str().find("ST_GetIntReg(NoSuchFeature) : VEXO_ERR_INVALID_PARAMETER( -1009 ):( VexoDevice:1096 )"),
              std::string::npos);
    // No acquisition was started in this test, so both totals in the log must be zero.
    EXPECT_NE(all.str().find("TotalPackets: 0, TotalLosts: 0, Rate: "), std::string::npos);
}

}  // namespace
}  // namespace framix::test
