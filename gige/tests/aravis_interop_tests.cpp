// Interoperability with an outside GigE Vision peer: Aravis's fake camera,
// run in a private namespace at the far end of a veth link.
#include "aravis_fake_camera.h"
#include "gevproto/gev_wire.h"
#include "gev_network_fixture.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace corvid::test {
namespace {

using namespace gevproto;

// The fake camera on the far end of a link, opened by address as device 1.
class AravisInterop : public GevNetworkTest {
protected:
    void OpenFakeCamera() {
        auto* ns = m_network->AddPeer(nullptr);
        // An ASSERT in a helper returns from the helper alone, so the tests look at
        // HasFatalFailure after calling it.
        ASSERT_NE(ns, nullptr);
        std::string why;
        ASSERT_TRUE(m_network->Link(*ns, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why)) << why;
        m_fake = std::make_unique<AravisFakeCamera>(*ns, "gvc0");
        // The program is spawned without waiting for its socket, so GEVInit comes only after it
        // has answered a register read.
        ASSERT_TRUE(m_fake->WaitAnswering(inet_addr("169.254.1.1"), inet_addr("169.254.1.2")));
        GevConnectParams params{};
        params.deviceAddress = inet_addr("169.254.1.2");
        params.adapterAddress = inet_addr("169.254.1.1");
        params.adapterMask = inet_addr("255.255.0.0");
        ASSERT_EQ(GEVInit(1, &params, &LogLines::Callback, 0, GEV_ACCESS_CONTROL), 0);
    }
    void TearDown() override {
        GevNetworkTest::TearDown();  // closes the device while the camera still answers
        m_fake.reset();
    }
    std::unique_ptr<AravisFakeCamera> m_fake;
};

TEST_F(AravisInterop, OpensByAddressReadsTheDescriptionAndHoldsControl) {
    if (!AravisFakeCamera::Installed()) GTEST_SKIP() << AravisFakeCamera::kMissing;
    OpenFakeCamera();
    if (HasFatalFailure()) return;

    uint32_t heartbeatTimeout = 0;
    ASSERT_EQ(GEVReadRegister(1, kRegHeartbeatTimeout, 1, &heartbeatTimeout), 0);
    EXPECT_GT(heartbeatTimeout, 0u);
    // One byte more than is read keeps the text terminated when the device fills all 32.
    char manufacturer[33] = {};
    ASSERT_EQ(GEVReadMemory(1, kRegManufacturerName, 32, manufacturer), 0);
    EXPECT_STRNE(manufacturer, "");
    char url[513] = {};
    ASSERT_EQ(GEVReadMemory(1, kRegFirstUrl, 512, url), 0);
    unsigned address = 0, size = 0;
    char file[128] = {};
    // The form is Local:name;address;size with both numbers in hex: Local:a.xml;10000;2a gives
    // address 65536 and size 42. The width 127 leaves room for the terminator in file.
    ASSERT_EQ(sscanf(url, "Local:%127[^;];%x;%x", file, &address, &size), 3) << url;
    std::string description(size, '\0');
    ASSERT_EQ(GEVReadMemory(1, address, size, description.data()), 0);
    EXPECT_NE(description.find("RegisterDescription"), std::string::npos);

    // The test asks nothing for ten seconds, so control is kept in that time only by the library's
    // own heartbeat.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // 9 is a value the check below rejects, so an output left untouched shows.
    uint8_t state = 9, second;
    ASSERT_EQ(GEVGetConnectionStatus(1, &state, &second), 0);
    EXPECT_EQ(state, 0);
    uint32_t privilege = 0;
    ASSERT_EQ(GEVReadRegister(1, kRegControlPrivilege, 1, &privilege), 0);
    EXPECT_EQ(privilege & 3u, uint32_t(GEV_ACCESS_CONTROL));
    EXPECT_EQ(GEVClose(1), 0);
}

// The fake camera keeps its image registers elsewhere; the test writes the
// registers this library reads, as a camera of the maker would hold them.
constexpr uint32_t kFakeWidth = 0x100, kFakeHeight = 0x104, kFakeAcquisition = 0x124, kFakePixelFormat = 0x128;

TEST_F(AravisInterop, StreamsIntactFrames) {
    if (!AravisFakeCamera::Installed()) GTEST_SKIP() << AravisFakeCamera::kMissing;
    OpenFakeCamera();
    if (HasFatalFailure()) return;

    uint32_t size[2] = {}, format = 0;
    ASSERT_EQ(GEVReadRegister(1, kFakeWidth, 1, &size[0]), 0);
    ASSERT_EQ(GEVReadRegister(1, kFakeHeight, 1, &size[1]), 0);
    ASSERT_EQ(GEVReadRegister(1, kFakePixelFormat, 1, &format), 0);
    // Bits 16 to 23 of a GigE Vision pixel format are the bits per pixel: 0x01080001 gives 8 / 8 =
    // 1 byte, and 640 x 480 pixels would then make a payload of 307200 bytes.
    const uint32_t bytesPerPixel = (format >> 16 & 0xFF) / 8;
    const uint32_t image[] = {size[0], size[1], format, size[0] * size[1] * bytesPerPixel, 0};
    // The geometry is copied before the stream channel opens, and the payload size written here is
    // also the memory size set below, so the two agree.
    ASSERT_EQ(GEVWriteRegister(1, kRegWidth, 1, &image[0]), 0);
    ASSERT_EQ(GEVWriteRegister(1, kRegHeight, 1, &image[1]), 0);
    ASSERT_EQ(GEVWriteRegister(1, kRegPixelFormat, 1, &image[2]), 0);
    ASSERT_EQ(GEVWriteRegister(1, kRegPayloadSize, 1, &image[3]), 0);
    ASSERT_EQ(GEVWriteRegister(1, kRegAcquisitionMode, 1, &image[4]), 0);

    ASSERT_EQ(GEVOpenStreamChannel(1, 0, 0, 0), 0);
    ASSERT_EQ(GEVSetMemorySize(1, int32_t(image[3])), 0);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), 0);
    const uint32_t start = 1;
    // The camera is started through its own register, and only after GEVAcquisitionStart, so that
    // the library is already receiving when the first block comes.
    ASSERT_EQ(GEVWriteRegister(1, kFakeAcquisition, 1, &start), 0);
    uint64_t previous = 0;
    for (int i = 0; i < 5; ++i) {
        GevImageHeader h{};
        ASSERT_EQ(GEVGetImage(1, &h), 0) << i;
        EXPECT_EQ(h.missingPackets, 0u);
        EXPECT_EQ(uint32_t(h.width), size[0]);
        EXPECT_EQ(uint32_t(h.height), size[1]);
        EXPECT_EQ(h.pixelFormat, format);
        // Ids have to rise but may skip, so a frame the host passed over does not fail the test.
        EXPECT_GT(h.blockId, previous);
        previous = h.blockId;
    }
    const uint32_t stop = 0;
    GEVWriteRegister(1, kFakeAcquisition, 1, &stop);
    EXPECT_EQ(GEVAcquisitionStop(1), 0);
    EXPECT_TRUE(LogLines::Contains("Errors: 0 Lost: 0.00 %"));
    EXPECT_EQ(GEVClose(1), 0);
}

}  // namespace
}  // namespace corvid::test
