// Simulated USB 2.0 cameras on the driver's simulated bus, reached only
// through GenTL calls of the producer, which stands on this library.
#include "build_paths.h"
#include "gige_fixture.h"  // the GenTL consumer's helpers
#include "library_stream.h"
#include "sim_usb2/bus.h"
#include "usb2_protocol/camera_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pelorn::test::kConnectionStatus;
using pelorn::test::Text;
namespace up = usb2_protocol;

// Index of the USB interface in the system's list. OpenInterface checks the ID found at this
// index, so a changed interface order fails there and not later in a device call.
constexpr uint32_t kUsbInterface = 2;
constexpr uint64_t kDescriptionWindow = 0x10100000;

// Camera registers are little endian, as is this machine.
uint32_t Read32(PORT_HANDLE port, uint64_t address) {
    GC_ERROR result = GC_ERR_SUCCESS;
    const uint32_t value = pelorn::test::ReadU32(port, address, &result);
    // A non-fatal check, because ASSERT needs a void function. After a failed read the test goes
    // on with whatever value ReadU32 returned.
    EXPECT_EQ(result, GC_ERR_SUCCESS) << std::hex << address;
    return value;
}
// For reads that are meant to fail: the code is returned for the caller to compare, the value is
// dropped and no test failure is recorded here.
GC_ERROR ReadResult(PORT_HANDLE port, uint64_t address) {
    GC_ERROR result = GC_ERR_SUCCESS;
    pelorn::test::ReadU32(port, address, &result);
    return result;
}
using pelorn::test::WriteLE;

// Call it straight after the failing call, before another GenTL error replaces the text. The
// zeroed array gives an empty string if nothing is written.
std::string LastErrorText() {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    return text;
}

// Counts logged control transfers of request type 0x40 (vendor request, host to device) that carry
// the firmware request. The count runs from the last ClearLog, so clear the log to look at one
// opening alone.
size_t FirmwareWrites(const sim_usb2::Camera& camera) {
    size_t writes = 0;
    for (const auto& record : camera.Log())
        writes += record.kind == sim_usb2::WireRecord::Kind::Control && record.setup.requestType == 0x40 &&
                  record.setup.request == up::kFirmwareRequest;
    return writes;
}

// Each test starts with one plugged camera and opens as many layers as it needs: OpenInterface,
// OpenCamera, then LoadNodeMap or OpenStream. A handle stays null until its layer is open, which
// is how TearDown knows what is left to close. The helpers use ASSERT, which leaves just the
// helper, so tests wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
class Usb2CameraTest : public ::testing::Test {
protected:
    // The environment is set before the test makes its first GenTL call, and the camera is on the
    // bus before OpenInterface updates the device list.
    void SetUp() override {
        setenv("OMBRIX_USB2_BACKEND", "sim", 1);
        setenv(PELORN40_LIBRARY_ENV, PELORN40_PATH, 1);
        m_camera = sim_usb2::PlugCamera(sim_usb2::ImagingConfig("SIM2-0001"));
    }
    // Runs after a fatal failure too, so it closes whatever is still open, children before
    // parents. CloseStream and CloseCamera null their handles to keep this from closing them
    // twice.
    void TearDown() override {
        if (m_stream) DSClose(m_stream);
        if (m_device) DevClose(m_device);
        if (m_iface) IFClose(m_iface);
        if (m_system) TLClose(m_system);
        // Takes every camera off the bus, including extra ones a test plugged itself, so the next
        // test does not list them.
        for (const auto& camera : sim_usb2::PluggedCameras()) camera->Unplug();
    }

    void OpenInterface() {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_system), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(m_system, nullptr, 1000), GC_ERR_SUCCESS);
        const std::string id = Text([&](char* t, size_t* s) { return TLGetInterfaceID(m_system, kUsbInterface, t, s); });
        ASSERT_EQ(id, "USB::Interface_USB");
        ASSERT_EQ(TLOpenInterface(m_system, id.c_str(), &m_iface), GC_ERR_SUCCESS);
        bool8_t changed = 0;
        // The device list is filled by this update; without it there is nothing to count or open.
        // The changed flag is not checked.
        ASSERT_EQ(IFUpdateDeviceList(m_iface, &changed, 500), GC_ERR_SUCCESS);
    }
    void OpenCamera(const std::string& id = "SimCam-U2_SIM2-0001") {
        ASSERT_NO_FATAL_FAILURE(OpenInterface());
        ASSERT_EQ(IFOpenDevice(m_iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS)
            << LastErrorText();
        // The port belongs to the device and is not closed on its own. CloseCamera leaves m_port
        // as it is, so do not use it after that.
        ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);
    }
    void CloseCamera() {
        ASSERT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
        m_device = nullptr;
    }
    // The camera's description from the port's URL, as a node map over the port.
    void LoadNodeMap() {
        const std::string url = Text([&](char* t, size_t* s) { return GCGetPortURL(m_port, t, s); });
        // The URL has the form "Local:name;address;length", with both numbers in hex without a
        // prefix. The address must be the one in kDescriptionWindow, which is read below.
        ASSERT_EQ(url.rfind("Local:SimCam-U2.xml;10100000;", 0), 0u) << url;
        // The length is the text after the last semicolon, parsed as hex: an ending of ";2A00"
        // would give a string of 10752 bytes.
        std::string xml(std::stoul(url.substr(url.rfind(';') + 1), nullptr, 16), '\0');
        size_t size = xml.size();
        ASSERT_EQ(GCReadPort(m_port, kDescriptionWindow, xml.data(), &size), GC_ERR_SUCCESS);
        m_genapiPort = std::make_unique<pelorn::test::RemotePort>(m_port);
        // Passing c_str() ends the description at its first zero byte, so any zero padding within
        // the length is ignored.
        m_map._LoadXMLFromString(xml.c_str());
        m_map._Connect(m_genapiPort.get());
    }

    // Opens the stream with buffers of the camera's payload size, queued.
    void OpenStream(size_t buffers) {
        const std::string id = Text([&](char* t, size_t* s) { return DevGetDataStreamID(m_device, 0, t, s); });
        ASSERT_EQ(DevOpenDataStream(m_device, id.c_str(), &m_stream), GC_ERR_SUCCESS);
        // The buffer size is taken from the camera at this moment, so width, height and pixel
        // format must be set before the stream is opened.
        const uint32_t payload = Read32(m_port, up::kRegPayloadSize);
        ASSERT_GT(payload, 0u);
        // All buffers are allocated before the first is announced, because the stream keeps raw
        // pointers into them. Another assign would free them, so the old stream must be closed
        // before OpenStream runs again.
        m_memory.assign(buffers, std::vector<uint8_t>(payload));
        for (auto& memory : m_memory) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAnnounceBuffer(m_stream, memory.data(), memory.size(), nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
        }
        // Registered before acquisition starts; NextFrame waits on this event.
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_newBuffer), GC_ERR_SUCCESS);
    }
    void CloseStream() {
        // EXPECT and not ASSERT, so that a failed stop still leads to the close.
        EXPECT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(DSClose(m_stream), GC_ERR_SUCCESS);
        m_stream = nullptr;
    }
    // The next filled buffer: whether it holds one frame's pattern whole; queued again.
    GC_ERROR NextFrame(bool* intact, uint64_t timeoutMs = 2000, pelorn::test::BufferFacts* facts = nullptr) {
        return pelorn::test::NextBuffer(
            m_stream, m_newBuffer, timeoutMs,
            [&](const uint8_t* base) { *intact = base && sim_usb2::HoldsFramePattern(base, m_memory[0].size()); },
            facts);
    }

    std::shared_ptr<sim_usb2::Camera> m_camera;
    TL_HANDLE m_system = nullptr;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    PORT_HANDLE m_port = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_newBuffer = nullptr;
    std::vector<std::vector<uint8_t>> m_memory;
    // Declared before m_map, so it is destroyed after the node map that holds a pointer to it.
    std::unique_ptr<pelorn::test::RemotePort> m_genapiPort;
    GenApi::CNodeMapRef m_map;
};

TEST_F(Usb2CameraTest, ListedByModelAndSerialAndStartedWithItsFirmwareOnce) {
    // Plugged after SIM2-0001 from SetUp but expected at index 0 below, so the list order must not
    // follow the order of plugging.
    sim_usb2::PlugCamera(sim_usb2::ImagingConfig("SIM2-0000"));
    ASSERT_NO_FATAL_FAILURE(OpenInterface());
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(m_iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    const std::string id = Text([&](char* t, size_t* s) { return IFGetDeviceID(m_iface, 1, t, s); });
    EXPECT_EQ(Text([&](char* t, size_t* s) { return IFGetDeviceID(m_iface, 0, t, s); }), "SimCam-U2_SIM2-0000");
    EXPECT_EQ(id, "SimCam-U2_SIM2-0001");
    // Counting from 0 in "SimCam-U2", the hyphen is at 6 and the U at 7.
    EXPECT_EQ(id[7], 'U');  // the viewers' mark of a USB camera
    auto info = [&](DEVICE_INFO_CMD cmd) {
        return Text([&](char* t, size_t* s) { return IFGetDeviceInfo(m_iface, id.c_str(), cmd, nullptr, t, s); });
    };
    EXPECT_EQ(info(DEVICE_INFO_VENDOR), "Ombrix");
    EXPECT_EQ(info(DEVICE_INFO_MODEL), "SimCam-U2");
    EXPECT_EQ(info(DEVICE_INFO_SERIAL_NUMBER), "SIM2-0001");
    EXPECT_EQ(info(DEVICE_INFO_TLTYPE), "Custom");  // neither "GEV" nor "U3V"
    int32_t access = 0;
    size_t size = sizeof access;
    ASSERT_EQ(IFGetDeviceInfo(m_iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &access, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(access, DEVICE_ACCESS_STATUS_READWRITE);
    // Listing the camera and asking for its details must not start it; the firmware goes in when
    // the device is opened.
    EXPECT_FALSE(m_camera->CpuRunning());

    // The camera in reset gets the firmware and runs; opened again, it runs already.
    ASSERT_EQ(IFOpenDevice(m_iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS) << LastErrorText();
    EXPECT_TRUE(m_camera->CpuRunning());
    EXPECT_EQ(m_camera->Memory(0, 16), std::vector<uint8_t>(up::kFirmwareSignature.begin(), up::kFirmwareSignature.end()));
    // 2048 / 512 gives 4 blocks, and the release makes 5 writes.
    EXPECT_EQ(FirmwareWrites(*m_camera), 2048 / 512 + 1u);  // the image in blocks, then the release
    ASSERT_NO_FATAL_FAILURE(CloseCamera());
    // Without this the five writes of the first opening would be counted again below.
    m_camera->ClearLog();
    ASSERT_EQ(IFOpenDevice(m_iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS) << LastErrorText();
    EXPECT_EQ(FirmwareWrites(*m_camera), 0u);
}

TEST_F(Usb2CameraTest, RegistersAndDescriptionThroughThePort) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(LoadNodeMap());
    EXPECT_EQ(GenApi::CStringPtr(m_map._GetNode("DeviceSerialNumber"))->GetValue(), "SIM2-0001");
    GenApi::CIntegerPtr width = m_map._GetNode("Width"), height = m_map._GetNode("Height");
    GenApi::CIntegerPtr payload = m_map._GetNode("PayloadSize");
    GenApi::CEnumerationPtr format = m_map._GetNode("PixelFormat");
    // With 1280 x 1024 = 1310720 pixels, the payloads below are 1 byte a pixel for Mono8, 1.5 for
    // Mono12Packed (1966080) and 3 for RGB8Packed (3932160).
    width->SetValue(1280);
    height->SetValue(1024);
    // The sizes the SDK works out for these formats are what the camera sends.
    const struct {
        const char* symbol;
        int64_t payload;
    } formats[] = {{"Mono8", 1310720}, {"Mono12Packed", 1966080}, {"RGB8Packed", 3932160}};
    for (const auto& f : formats) {
        format->FromString(f.symbol);
        // Read after each format change, so a node map that kept the earlier payload would fail
        // here.
        EXPECT_EQ(payload->GetValue(), f.payload) << f.symbol;
    }
    GenApi::CFloatPtr(m_map._GetNode("ExposureTime"))->SetValue(2500.0);
    EXPECT_DOUBLE_EQ(GenApi::CFloatPtr(m_map._GetNode("ExposureTime"))->GetValue(), 2500.0);

    // Refusals come back with the camera's reason.
    EXPECT_EQ(WriteLE(m_port, up::kRegWidth, 17), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(WriteLE(m_port, up::kRegPayloadSize, 8), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(ReadResult(m_port, 0x5000), GC_ERR_INVALID_ADDRESS);
    // This address starts two bytes inside the Width register; a read must begin at a register's
    // own address.
    EXPECT_EQ(ReadResult(m_port, up::kRegWidth + 2), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(WriteLE(m_port, kDescriptionWindow, 0), GC_ERR_ACCESS_DENIED);
    // Still the 1280 set through the node map: the refused write of 17 changed nothing.
    EXPECT_EQ(Read32(m_port, up::kRegWidth), 1280u);
    // This register is big endian, unlike the camera's. Its bytes 00 00 00 01 come out of Read32
    // as 0x01000000, and ntohl turns that into 1.
    EXPECT_EQ(ntohl(Read32(m_port, kConnectionStatus)), 1u);  // the option block answers for every camera
}

TEST_F(Usb2CameraTest, StreamsIntactFramesOfEachFormat) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const struct {
        // The 100 small frames pass through four buffers, so the run depends on NextFrame queueing
        // each buffer again.
        uint32_t format, width, height, frames;
    } cases[] = {{up::kMono8, 640, 480, 100}, {up::kMono12Packed, 1280, 1024, 5}, {up::kRGB8Packed, 1280, 1024, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(WriteLE(m_port, up::kRegWidth, c.width), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteLE(m_port, up::kRegHeight, c.height), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteLE(m_port, up::kRegPixelFormat, c.format), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(OpenStream(4));
        // Checks the camera's payload register, from which the buffers were sized, against the
        // protocol's own formula.
        EXPECT_EQ(m_memory[0].size(), up::PayloadSizeOf(c.format, c.width, c.height));
        // The host's stream is started before the camera is told to send, so it is ready for the
        // first frame.
        ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteLE(m_port, up::kRegAcquisitionControl, 1), GC_ERR_SUCCESS);
        EXPECT_EQ(WriteLE(m_port, up::kRegWidth, 640), GC_ERR_ACCESS_DENIED);  // the image is fixed while it streams
        uint32_t intact = 0;
        std::vector<pelorn::test::BufferFacts> run(c.frames);
        for (uint32_t i = 0; i < c.frames; ++i) {
            bool good = false;
            ASSERT_EQ(NextFrame(&good, 2000, &run[i]), GC_ERR_SUCCESS) << "frame " << i << ": " << LastErrorText();
            intact += good;
        }
        EXPECT_EQ(intact, c.frames);
        // The camera counts its frames and stamps none: the consumer stamps them itself.
        pelorn::test::ExpectImageRun(run, c.width, c.height, c.format, false);
        // Stopping the camera also unlocks the image registers; the next case's width write would
        // otherwise be denied, as shown above.
        ASSERT_EQ(WriteLE(m_port, up::kRegAcquisitionControl, 0), GC_ERR_SUCCESS);
        // The library counts whole frames: IDs seen (1001) and IDs missing among them (1002). Frames
        // the producer drops while this test holds every buffer are its own underruns, not counted here.
        uint64_t seen = 0, missing = 1;
        size_t size = 8;
        ASSERT_EQ(DSGetInfo(m_stream, 1001, nullptr, &seen, &size), GC_ERR_SUCCESS);
        // The size is both input and output, so it is set again before each query.
        size = 8;
        ASSERT_EQ(DSGetInfo(m_stream, 1002, nullptr, &missing, &size), GC_ERR_SUCCESS);
        // The camera may have sent more frames than the test took before the stop, so the count is
        // a lower bound.
        EXPECT_GE(seen, c.frames);
        EXPECT_EQ(missing, 0u);
        ASSERT_NO_FATAL_FAILURE(CloseStream());
    }
}

// Exposure through the description: a shorter one darkens the frames, and
// ExposureAuto Continuous brings the camera back to the scene's own picture.
TEST_F(Usb2CameraTest, ExposureDarkensTheFramesAndContinuousBringsThePictureBack) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(LoadNodeMap());
    GenApi::CFloatPtr exposure = m_map._GetNode("ExposureTime"), gain = m_map._GetNode("Gain");
    GenApi::CEnumerationPtr exposureAuto = m_map._GetNode("ExposureAuto");
    ASSERT_TRUE(exposure.IsValid() && gain.IsValid() && exposureAuto.IsValid() &&
                GenApi::CEnumerationPtr(m_map._GetNode("GainAuto")).IsValid());
    exposure->SetValue(5000.0);
    EXPECT_EQ(Read32(m_port, up::kRegExposureTime), 5000u);  // microseconds, where the camera kept its float
    gain->SetValue(0.5);
    // The register holds the gain in hundredths: 0.5 is stored as 50.
    EXPECT_EQ(Read32(m_port, up::kRegGain), 50u);
    // Back to no gain, so that the brightness measured below depends on the exposure alone.
    gain->SetValue(0.0);
    EXPECT_EQ(WriteLE(m_port, up::kRegExposureTime, 0), GC_ERR_INVALID_PARAMETER);

    ASSERT_NO_FATAL_FAILURE(OpenStream(4));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(m_port, up::kRegAcquisitionControl, 1), GC_ERR_SUCCESS);
    // Half the exposure, half the light: the ramp's brightest byte is 128.
    int brightest = -1;
    // 5000 is half of the 10000 that automatic exposure returns to below. Half of a top value of
    // 255 is 127.5, hence 128 after rounding. Starting from -1, a buffer without a base address
    // fails the check.
    ASSERT_EQ(pelorn::test::NextBuffer(m_stream, m_newBuffer, 2000, [&](const uint8_t* base) {
                  if (base) brightest = *std::max_element(base, base + m_memory[0].size());
              }),
              GC_ERR_SUCCESS);
    EXPECT_EQ(brightest, 128);

    exposureAuto->FromString("Continuous");
    bool intact = false;
    // Exposure comes back over several frames, so the loop takes a frame between readings and
    // gives up after 1000. Taking frames also keeps the buffers in circulation.
    for (int frame = 0; frame < 1000 && exposure->GetValue() != 10000.0; ++frame)
        ASSERT_EQ(NextFrame(&intact), GC_ERR_SUCCESS) << LastErrorText();
    EXPECT_EQ(exposure->GetValue(), 10000.0) << "the camera's exposure did not come back";
    ASSERT_EQ(NextFrame(&intact), GC_ERR_SUCCESS);
    EXPECT_TRUE(intact) << "the picture is not the scene's own again";
    // The mode must stay Continuous once the exposure has settled.
    EXPECT_EQ(exposureAuto->ToString(), "Continuous");
    ASSERT_EQ(WriteLE(m_port, up::kRegAcquisitionControl, 0), GC_ERR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(CloseStream());
}

TEST_F(Usb2CameraTest, GrabWaitsForItsTimeOrWithoutEndUntilAStop) {
    // Opens the library directly, without the fixture's GenTL handles. Those stay null, so
    // TearDown has just the bus to clear.
    pelorn::test::LibraryStream library;
    ASSERT_NO_FATAL_FAILURE(library.Open(kUsbInterface, "SimCam-U2_SIM2-0001"));
    // The camera's acquisition never starts: it sends nothing.
    pelorn::test::ExpectGrabsWaitUntilTheirTimeOrAStop(library.Stream());
}

TEST_F(Usb2CameraTest, FrameOutOfShapeIsSkippedWholeAndCountedOnce) {
    pelorn::test::LibraryStream library;
    ASSERT_NO_FATAL_FAILURE(library.Open(kUsbInterface, "SimCam-U2_SIM2-0001"));
    const uint32_t start = 1;
    size_t size = sizeof start;
    ASSERT_EQ(library.Device().WriteDeviceRegisters(up::kRegAcquisitionControl, &start, &size), 0);
    pelorn::PelornStream& stream = library.Stream();
    ASSERT_EQ(stream.StartStream(0, 0xFFFFFFFF), 0);
    // One byte a pixel at 640 x 480. The test sets no size or format, so it relies on the camera
    // starting out with this image.
    std::vector<uint8_t> image(640 * 480);
    // A good frame first shows that the stream is in step, so the loss that follows comes from the
    // fault set next.
    ASSERT_EQ(stream.GrabFrame(image.data(), image.size(), 2000), pelorn::kGrabFrame);
    m_camera->faults().damagedLeaders = 1;  // the next frame's leader
    EXPECT_EQ(stream.GrabFrame(image.data(), image.size(), 2000), pelorn::kGrabLost);
    // The stream is back in step: the next frame comes whole.
    image.assign(image.size(), 0);
    ASSERT_EQ(stream.GrabFrame(image.data(), image.size(), 2000), pelorn::kGrabFrame);
    // The image was zeroed before this grab, so the pattern cannot be left over from the first
    // frame.
    EXPECT_TRUE(sim_usb2::HoldsFramePattern(image.data(), image.size()));
    uint64_t missing = 0;
    size = sizeof missing;
    ASSERT_EQ(stream.GetStreamInfo(pelorn::kStreamUnderrun, &missing, &size), 0);
    // One damaged frame must count as one: not again when the next good frame shows the gap in the
    // IDs.
    EXPECT_EQ(missing, 1u);
    EXPECT_EQ(stream.StopStream(0), 0);
}

TEST_F(Usb2CameraTest, UnpluggedMidGrabEndsTheStreamAndItsPort) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(OpenStream(4));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(m_port, up::kRegAcquisitionControl, 1), GC_ERR_SUCCESS);
    bool good = false;
    ASSERT_EQ(NextFrame(&good), GC_ERR_SUCCESS);

    m_camera->Unplug();
    GC_ERROR r = GC_ERR_SUCCESS;
    // Buffers filled before the unplugging may still be delivered, so some successes are allowed.
    // The loop ends at the first error, or after 20 tries of up to a second each.
    for (int i = 0; i < 20 && r == GC_ERR_SUCCESS; ++i) r = NextFrame(&good, 1000);
    EXPECT_EQ(r, GC_ERR_ERROR) << "frames still come from an unplugged camera";
    // Read before the next register access, which fails too and would replace this text.
    EXPECT_EQ(LastErrorText(), "Port is not available");
    EXPECT_EQ(ReadResult(m_port, up::kRegWidth), GC_ERR_NOT_AVAILABLE);
    // The connection status still answers after the camera is gone and now reads 0, while the
    // camera's own registers are not available.
    EXPECT_EQ(ntohl(Read32(m_port, kConnectionStatus)), 0u);
    ASSERT_NO_FATAL_FAILURE(CloseStream());
    ASSERT_NO_FATAL_FAILURE(CloseCamera());
    // Gone from the next list.
    bool8_t changed = 0;
    ASSERT_EQ(IFUpdateDeviceList(m_iface, &changed, 500), GC_ERR_SUCCESS);
    // Starts at 1 so that a call which leaves it unwritten cannot pass as an empty list.
    uint32_t count = 1;
    ASSERT_EQ(IFGetNumDevices(m_iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
}

}  // namespace
