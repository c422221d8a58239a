// Answers of the producer that a standard consumer relies on, alike on every
// transport: each case runs against a simulated GigE Vision, USB3 Vision and
// USB 2.0 camera, reached through the system library of this build.
#include "build_paths.h"
#include "GenTL/GenTL.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "ombrix_sim/u3v_device.h"
#include "pelorn/Pelorn40.h"
#include "sim_usb2/bus.h"
#include "usb2_protocol/camera_protocol.h"
#include "usbk/usbk.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace u3v = ombrix::sim::u3v;
namespace up = usb2_protocol;

// One transport as a test reaches it: the interface that lists its camera,
// the camera's payload and acquisition registers (0: it streams as soon as
// the stream starts) and the byte order of its registers.
struct Transport {
    const char* name;
    uint32_t interfaceIndex;
    uint64_t payloadRegister;
    uint64_t acquisitionRegister;
    bool bigEndian;
};

// Test names and failure messages show the transport by its name.
void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

const Transport kTransports[] = {
    {"GigEVision", 0, 0xA024, 0xA000, true},
    {"USB3Vision", 1, u3v::reg::kPayloadSize, 0, false},
    {"USB2", 2, up::kRegPayloadSize, up::kRegAcquisitionControl, false},
};

std::string LastErrorText() {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    return text;
}

class TransportTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        // Every case in a namespace of its own, so that the GigE Vision
        // interface never looks for cameras on the machine's network.
        std::string why;
        m_network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        setenv(PELORN40_LIBRARY_ENV, PELORN40_PATH, 1);
        ASSERT_NO_FATAL_FAILURE(PlugCamera());
        ASSERT_NO_FATAL_FAILURE(OpenCamera());
    }

    void TearDown() override {
        if (m_stream) DSClose(m_stream);
        if (m_device) DevClose(m_device);
        if (m_iface) IFClose(m_iface);
        if (m_system) TLClose(m_system);
        m_gigeCamera.reset();
        if (m_u3vCamera) u3v::RemoveDevice(m_u3vCamera);
        if (m_usb2Camera) m_usb2Camera->Unplug();
    }

    void PlugCamera() {
        const std::string name = GetParam().name;
        if (name == "GigEVision") {
            std::string why;
            ombrix::netns::Namespace* peer = m_network->AddPeer(&why);
            ASSERT_NE(peer, nullptr) << why;
            ombrix::netns::LinkEnds ends;
            ASSERT_TRUE(m_network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why, &ends)) << why;
            ombrix::sim::CameraConfig config;
            config.ip = 0xA9FE0102;
            config.interfaceName = ends.peerName;
            config.width = 64;
            config.height = 48;
            peer->Run([&] { m_gigeCamera = std::make_unique<ombrix::sim::GevCamera>(config); });
            ASSERT_TRUE(m_gigeCamera->Running());
        } else if (name == "USB3Vision") {
            usbk::SelectBackend(usbk::Backend::Simulated);
            // Cameras of other processes are listed beside ours: a GUID of our own.
            char guid[16];
            std::snprintf(guid, sizeof guid, "P%011d", int(getpid()));
            u3v::Config config;
            config.guid = guid;
            config.serial = guid;
            config.descriptionFile = u3v::DefaultDescriptionFile();
            m_u3vCamera = u3v::AddDevice(config);
            m_deviceId = std::string(u3v::Config().model) + "_" + guid;
        } else {
            setenv("OMBRIX_USB2_BACKEND", "sim", 1);
            m_usb2Camera = sim_usb2::PlugCamera(sim_usb2::ImagingConfig("SIM2-0001"));
            m_deviceId = "SimCam-U2_SIM2-0001";
        }
    }

    void OpenCamera() {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_system), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(m_system, nullptr, 1000), GC_ERR_SUCCESS);
        char id[256] = {};
        size_t size = sizeof id;
        ASSERT_EQ(TLGetInterfaceID(m_system, GetParam().interfaceIndex, id, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(m_system, id, &m_iface), GC_ERR_SUCCESS);
        // A camera held up on a loaded machine may answer after an update's window.
        uint32_t listed = 0;
        for (int update = 0; update < 20 && listed == 0; ++update) {
            ASSERT_EQ(IFUpdateDeviceList(m_iface, nullptr, 300), GC_ERR_SUCCESS);
            ASSERT_EQ(IFGetNumDevices(m_iface, &listed), GC_ERR_SUCCESS);
        }
        ASSERT_GE(listed, 1u);
        if (m_deviceId.empty()) {
            char device[256] = {};
            size = sizeof device;
            ASSERT_EQ(IFGetDeviceID(m_iface, 0, device, &size), GC_ERR_SUCCESS);
            m_deviceId = device;
        }
        ASSERT_EQ(IFOpenDevice(m_iface, m_deviceId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS)
            << LastErrorText();
        ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(m_device, "DS0", &m_stream), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_newBuffer), GC_ERR_SUCCESS);
    }

    uint32_t CameraRegister(uint64_t address) {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(m_port, address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
        return GetParam().bigEndian ? ntohl(value) : value;
    }

    void StartCameraAcquisition() {
        if (!GetParam().acquisitionRegister) return;
        const uint32_t start = GetParam().bigEndian ? htonl(1) : 1;
        size_t size = sizeof start;
        ASSERT_EQ(GCWritePort(m_port, GetParam().acquisitionRegister, &start, &size), GC_ERR_SUCCESS);
    }

    template <typename T>
    GC_ERROR BufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command, T* value) {
        size_t size = sizeof *value;
        return DSGetBufferInfo(m_stream, buffer, command, nullptr, value, &size);
    }

    // The handle of the next buffer handed out, or null with the wait's result.
    BUFFER_HANDLE Next(uint64_t timeoutMs, GC_ERROR* result) {
        void* record[2] = {};
        size_t size = sizeof record;
        *result = EventGetData(m_newBuffer, record, &size, timeoutMs);
        return *result == GC_ERR_SUCCESS ? record[0] : nullptr;
    }

    std::unique_ptr<ombrix::netns::PrivateNetwork> m_network;
    std::unique_ptr<ombrix::sim::GevCamera> m_gigeCamera;
    std::shared_ptr<u3v::Device> m_u3vCamera;
    std::shared_ptr<sim_usb2::Camera> m_usb2Camera;
    std::string m_deviceId;
    TL_HANDLE m_system = nullptr;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    PORT_HANDLE m_port = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_newBuffer = nullptr;
};

// A consumer sizes its buffers from the stream before the first start; a
// buffer flushed to the consumer holds no frame and never says it does,
// while one the camera filled does.
TEST_P(TransportTest, PayloadSizeBeforeTheFirstStartAndNewDataOnlyForFrames) {
    size_t payload = 0;
    size_t size = sizeof payload;
    ASSERT_EQ(DSGetInfo(m_stream, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(payload, CameraRegister(GetParam().payloadRegister));
    ASSERT_GT(payload, 0u);
    bool8_t defines = 0;
    size = sizeof defines;
    ASSERT_EQ(DSGetInfo(m_stream, STREAM_INFO_DEFINES_PAYLOADSIZE, nullptr, &defines, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(defines, 1);

    // A buffer of no bytes could never hold a frame: refused, nothing announced.
    BUFFER_HANDLE refused = nullptr;
    char byte = 0;
    EXPECT_EQ(DSAllocAndAnnounceBuffer(m_stream, 0, nullptr, &refused), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSAnnounceBuffer(m_stream, &byte, 0, nullptr, &refused), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(refused, nullptr);

    std::vector<BUFFER_HANDLE> buffers(4);
    for (BUFFER_HANDLE& buffer : buffers) ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
    size_t announced = 0;
    size = sizeof announced;
    ASSERT_EQ(DSGetInfo(m_stream, STREAM_INFO_NUM_ANNOUNCED, nullptr, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, buffers.size());

    ASSERT_EQ(DSQueueBuffer(m_stream, buffers[0]), GC_ERR_SUCCESS);
    ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    auto expectNoFrame = [&](BUFFER_HANDLE buffer) {
        bool8_t newData = 1;
        size_t filled = 1;
        EXPECT_EQ(BufferInfo(buffer, BUFFER_INFO_NEW_DATA, &newData), GC_ERR_SUCCESS);
        EXPECT_EQ(newData, 0);
        EXPECT_EQ(BufferInfo(buffer, BUFFER_INFO_SIZE_FILLED, &filled), GC_ERR_SUCCESS);
        EXPECT_EQ(filled, 0u);
        size_t width = 0;
        EXPECT_EQ(BufferInfo(buffer, BUFFER_INFO_WIDTH, &width), GC_ERR_NOT_AVAILABLE);
    };
    {
        SCOPED_TRACE("flushed, awaiting delivery");
        expectNoFrame(buffers[0]);
    }
    GC_ERROR result = GC_ERR_ERROR;
    ASSERT_EQ(Next(0, &result), buffers[0]) << result;
    {
        SCOPED_TRACE("flushed, handed out");
        expectNoFrame(buffers[0]);
    }

    for (BUFFER_HANDLE buffer : buffers) ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << LastErrorText();
    ASSERT_NO_FATAL_FAILURE(StartCameraAcquisition());
    BUFFER_HANDLE filled = Next(10000, &result);
    ASSERT_NE(filled, nullptr) << result << " " << LastErrorText();
    bool8_t newData = 0;
    size_t filledSize = 0;
    EXPECT_EQ(BufferInfo(filled, BUFFER_INFO_NEW_DATA, &newData), GC_ERR_SUCCESS);
    EXPECT_EQ(newData, 1);
    EXPECT_EQ(BufferInfo(filled, BUFFER_INFO_SIZE_FILLED, &filledSize), GC_ERR_SUCCESS);
    EXPECT_GT(filledSize, 0u);
    EXPECT_LE(filledSize, payload);
    ASSERT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // A frame flushed from the output queue is no longer the buffer's.
    ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(m_stream, filled), GC_ERR_SUCCESS);
    ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    ASSERT_EQ(Next(0, &result), filled) << result;
    {
        SCOPED_TRACE("filled before, then queued and flushed");
        expectNoFrame(filled);
    }
    ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE buffer : buffers) EXPECT_EQ(DSRevokeBuffer(m_stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
}

// A wait after the consumer's own stop is a time-out, as while started with
// no buffer queued; only a kill ends it otherwise. Nothing says the camera is lost.
TEST_P(TransportTest, WaitAfterTheConsumersStopIsATimeoutNotALostCamera) {
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, 1024, nullptr, &buffer), GC_ERR_SUCCESS);  // never queued
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << LastErrorText();
    ASSERT_NO_FATAL_FAILURE(StartCameraAcquisition());
    GC_ERROR result = GC_ERR_SUCCESS;
    EXPECT_EQ(Next(50, &result), nullptr);
    EXPECT_EQ(result, GC_ERR_TIMEOUT);
    ASSERT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        EXPECT_EQ(Next(50, &result), nullptr);
        EXPECT_EQ(result, GC_ERR_TIMEOUT);
        EXPECT_EQ(LastErrorText(), "Timeout");
    }
    ASSERT_EQ(EventKill(m_newBuffer), GC_ERR_SUCCESS);
    EXPECT_EQ(Next(GENTL_INFINITE, &result), nullptr);
    EXPECT_EQ(result, GC_ERR_ABORT);
    // The camera still answers: the stream starts again.
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << LastErrorText();
    ASSERT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(DSRevokeBuffer(m_stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
}

// The device, data stream and buffer ports hold no registers, only the
// description their URL names: reads within it succeed, every other access
// is refused with its reason, and the caller's bytes stay as they were.
TEST_P(TransportTest, PortsWithoutRegistersRefuseWhatTheyCannotTransfer) {
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, 64, nullptr, &buffer), GC_ERR_SUCCESS);
    const std::pair<const char*, void*> ports[] = {{"device", m_device}, {"stream", m_stream}, {"buffer", buffer}};
    for (auto [name, port] : ports) {
        SCOPED_TRACE(name);
        uint64_t address = 0, length = 0;
        size_t size = sizeof address;
        ASSERT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, nullptr, &address, &size), GC_ERR_SUCCESS);
        size = sizeof length;
        ASSERT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, nullptr, &length, &size), GC_ERR_SUCCESS);
        std::string description(length, '\0');
        size = length;
        ASSERT_EQ(GCReadPort(port, address, description.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(description.rfind("<?xml", 0), 0u);
        EXPECT_EQ(size, length);

        struct Case {
            const char* what;
            bool write;
            uint64_t address;
            bool nullBuffer;
            size_t size;
            GC_ERROR expected;
        };
        const Case cases[] = {
            {"read with no buffer", false, address, true, 16, GC_ERR_INVALID_PARAMETER},
            {"read of no bytes", false, address, false, 0, GC_ERR_INVALID_PARAMETER},
            {"read where nothing stands", false, 0x7FFFFFF0, false, 16, GC_ERR_INVALID_ADDRESS},
            {"read across the description's start", false, address - 8, false, 16, GC_ERR_INVALID_ADDRESS},
            {"read past the description's end", false, address + length - 8, false, 16, GC_ERR_INVALID_ADDRESS},
            {"read at the top of the address space", false, UINT64_MAX - 4, false, 16, GC_ERR_INVALID_ADDRESS},
            {"write where nothing stands", true, 0x7FFFFFF0, false, 16, GC_ERR_INVALID_ADDRESS},
            {"write of 2^62 bytes from no buffer", true, 0x7FFFFFF0, true, size_t(1) << 62, GC_ERR_INVALID_PARAMETER},
            {"write of no bytes", true, address, false, 0, GC_ERR_INVALID_PARAMETER},
            {"write into the read-only description", true, address, false, 16, GC_ERR_ACCESS_DENIED},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            char bytes[16];
            std::memset(bytes, '#', sizeof bytes);
            size = c.size;
            const GC_ERROR result = c.write ? GCWritePort(port, c.address, c.nullBuffer ? nullptr : bytes, &size)
                                            : GCReadPort(port, c.address, c.nullBuffer ? nullptr : bytes, &size);
            EXPECT_EQ(result, c.expected) << LastErrorText();
            EXPECT_EQ(std::string(bytes, sizeof bytes), std::string(16, '#'));
        }
        // Stacked reads stop at the first refused entry and say how many were done.
        char first[8] = {}, second[8] = {};
        PORT_REGISTER_STACK_ENTRY entries[] = {{address, first, sizeof first}, {0x7FFFFFF0, second, sizeof second}};
        size_t count = 2;
        EXPECT_EQ(GCReadPortStacked(port, entries, &count), GC_ERR_INVALID_ADDRESS);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(std::string(first, 5), "<?xml");
    }
    EXPECT_EQ(DSRevokeBuffer(m_stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cameras, TransportTest, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

}  // namespace
