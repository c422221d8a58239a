// Status texts, the frame-rate meter, the pixel readout and the connection watch.
#include "fakes.h"
#include "imaging/status.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace ombrix::imaging;
using imaging_test::FakeFeatures;
using imaging_test::RecordingSink;

// Checks what is reported about a running grab: frame rate, counter texts, the readout of one
// pixel, and the loss of a camera. Times are handed to Tick as made-up values, and FakeFeatures
// and RecordingSink take the place of the camera and the message receiver, so nothing waits or
// needs a device. Each test builds its own objects and can run alone.
TEST(Status, FrameRateTakesSnapshotsFirstThenCounts) {
    FrameRateMeter meter;
    const auto t0 = FrameRateMeter::Clock::time_point{} + 10s;
    EXPECT_EQ(meter.Tick(0, t0), 0.0);     // no frames yet: snapshot only
    EXPECT_EQ(meter.Tick(5, t0 + 1s), 0.0);  // first frames: snapshot only
    // 30 - 5 = 25 new frames over one second.
    EXPECT_DOUBLE_EQ(meter.Tick(30, t0 + 2s), 25.0);
    EXPECT_EQ(FpsText(meter.Rate()), "FPS 25.00");
    EXPECT_DOUBLE_EQ(meter.Tick(30, t0 + 3s), 0.0);  // the grab stopped
    meter.Reset();
    // Without the Reset this tick would report 100 - 30 = 70.
    EXPECT_DOUBLE_EQ(meter.Tick(100, t0 + 4s), 0.0);  // keeps its value on the snapshot tick
}

TEST(Status, CounterTexts) {
    EXPECT_EQ(FrameCountText(300, 2), "FRAME COUNT: 300, UNDELIVERED: 2");
    EXPECT_EQ(PacketText(Transport::GigE, 1000, 3), "TOTAL PACKET COUNT: 1000, LOST PACKET COUNT: 3");
    EXPECT_EQ(PacketText(Transport::U3V, 12, 1), "BLOCK ID COUNT: 12, MISSING FRAME COUNT: 1");
    // USB 2 has no packet line, so the text is empty whatever the counts.
    EXPECT_EQ(PacketText(Transport::Usb2, 12, 1), "");
    EXPECT_EQ(TransportFromInterfaceId("GIGE::Interface_GigEVision"), Transport::GigE);
    EXPECT_EQ(TransportFromInterfaceId("U3V::Interface_U3Vision"), Transport::U3V);
    EXPECT_EQ(TransportFromInterfaceId("USB::Interface_USB"), Transport::Usb2);
    EXPECT_EQ(TransportFromInterfaceId("CL::Interface"), Transport::Other);
}

TEST(Status, PixelReadoutByFormatAndRotation) {
    // Both layouts must give the same text, although one stores grey pixels in a single channel.
    for (const DisplayLayout layout : {DisplayLayout::Bgra, DisplayLayout::GreyOrBgr}) {
        FrameImages mono(layout), colour(layout);
        mono.Prepare(2, 1, "Mono8");
        const uint8_t grey[] = {10, 200};
        mono.Convert(grey);
        colour.Prepare(1, 1, "RGB8");
        const uint8_t rgb[] = {1, 2, 3};
        colour.Convert(rgb);
        // The two escaped bytes are the UTF-8 form of the ring above, U+02DA, shown as a degree
        // sign.
        EXPECT_EQ(PixelReadoutText(mono, 1, 0, 0), "X:1 Y:0 Level:200 Rotate: 0\xCB\x9A");
        EXPECT_EQ(PixelReadoutText(mono, 2, 0, 0), "X:2 Y:0 Level:0 Rotate: 0\xCB\x9A");  // outside the image
        EXPECT_EQ(PixelReadoutText(colour, 0, 0, 0), "X:0 Y:0 R:1 G:2 B:3 Rotate: 0\xCB\x9A");
        // Turned, the readout still names the sensor pixel and its value.
        EXPECT_EQ(PixelReadoutText(colour, 0, 0, 90), "X:0 Y:0 R:1 G:2 B:3 Rotate: 90\xCB\x9A");
        EXPECT_EQ(PixelReadoutText(mono, 1, 0, 270), "X:1 Y:0 Level:200 Rotate: 270\xCB\x9A");
    }
}

TEST(Status, ConnectionWatchReportsALostCameraOnce) {
    struct Case {
        Transport transport;
        bool readable;
        int connected;
        bool lost;
    };
    // A status of 0 means lost, and so does a failed read, even with 1 stored. For USB 2 neither
    // counts, so that watch keeps returning true.
    for (const Case c : {Case{Transport::GigE, true, 1, false}, Case{Transport::GigE, true, 0, true},
                         Case{Transport::U3V, false, 1, true}, Case{Transport::Usb2, false, 0, false}}) {
        FakeFeatures features;
        RecordingSink sink;
        features.SetBoolean("DeviceConnectionStatus", c.connected);
        if (!c.readable) features.failing.insert("DeviceConnectionStatus");
        ConnectionWatch watch(features, sink, "CAM-7", c.transport);
        EXPECT_EQ(watch.Poll(), !c.lost);
        // The second poll repeats the answer but must not send a second message, which the count
        // below checks.
        EXPECT_EQ(watch.Poll(), !c.lost);
        EXPECT_EQ(watch.Lost(), c.lost);
        const auto messages = sink.Messages();
        // Stops the case on a wrong count, so that messages[0] is not read from an empty list.
        ASSERT_EQ(messages.size(), c.lost ? 1u : 0u);
        if (c.lost) {
            EXPECT_EQ(messages[0].state, GrabState::Disconnected);
            EXPECT_EQ(messages[0].deviceId, "CAM-7");
            EXPECT_EQ(messages[0].text, "[CAM-7]: Disconected. Please make sure to update the list of devices.");
        }
    }
}

}  // namespace
