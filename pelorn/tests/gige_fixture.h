// A private network with one simulated camera and a GenTL session on this
// side; the producer stands on this library.
#pragma once

#include "build_paths.h"
#include "GenApi/GenApi.h"
#include "GenTL/GenTL.h"
#include "gentl/genapi_port.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "pelorn/Pelorn40.h"
#include "waits/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelorn::test {

using namespace std::chrono_literals;

constexpr uint64_t kConnectionStatus = 0x1000002C;
constexpr uint64_t kCommandTimeout = 0x10000004;
constexpr uint64_t kCommandRetries = 0x10000008;
constexpr uint64_t kRegWidth = 0xA004;

inline std::string Text(const std::function<GC_ERROR(char*, size_t*)>& get) {
    char text[2048] = {};
    size_t size = sizeof text;
    if (get(text, &size) != GC_ERR_SUCCESS) return "<failed>";
    return text;
}

inline uint32_t ReadU32(PORT_HANDLE port, uint64_t address, GC_ERROR* result = nullptr) {
    uint32_t value = 0;
    size_t size = 4;
    const GC_ERROR r = GCReadPort(port, address, &value, &size);
    if (result) *result = r;
    return value;
}

inline uint32_t BigEndian(uint32_t wire) { return ntohl(wire); }

inline GC_ERROR WriteBE(PORT_HANDLE port, uint64_t address, uint32_t value) {
    const uint32_t wire = htonl(value);
    size_t size = 4;
    return GCWritePort(port, address, &wire, &size);
}

// Device-option words are served in the order opposite to the one their
// description declares (its port swaps them back): most GigE Vision options
// are little endian on the port, the connection status big endian.
inline GC_ERROR WriteLE(PORT_HANDLE port, uint64_t address, uint32_t value) {
    const uint8_t wire[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    size_t size = 4;
    return GCWritePort(port, address, wire, &size);
}

using ombrix::waits::WaitUntil;

// What a delivered buffer says of its image, as a standard consumer reads it.
struct BufferFacts {
    size_t width = 0, height = 0, filled = 0, payloadType = 0;
    uint64_t pixelFormat = 0, frameId = 0, timestampNs = 0;
    bool incomplete = true, timestamped = false;
};

inline BufferFacts FactsOf(DS_HANDLE stream, BUFFER_HANDLE buffer) {
    auto info = [&](BUFFER_INFO_CMD command, auto* value) {
        size_t size = sizeof *value;
        return DSGetBufferInfo(stream, buffer, command, nullptr, value, &size) == GC_ERR_SUCCESS;
    };
    BufferFacts f;
    bool8_t incomplete = 1;
    EXPECT_TRUE(info(BUFFER_INFO_WIDTH, &f.width));
    EXPECT_TRUE(info(BUFFER_INFO_HEIGHT, &f.height));
    EXPECT_TRUE(info(BUFFER_INFO_SIZE_FILLED, &f.filled));
    EXPECT_TRUE(info(BUFFER_INFO_PAYLOADTYPE, &f.payloadType));
    EXPECT_TRUE(info(BUFFER_INFO_PIXELFORMAT, &f.pixelFormat));
    EXPECT_TRUE(info(BUFFER_INFO_FRAMEID, &f.frameId));
    EXPECT_TRUE(info(BUFFER_INFO_IS_INCOMPLETE, &incomplete));
    f.incomplete = incomplete != 0;
    f.timestamped = info(BUFFER_INFO_TIMESTAMP_NS, &f.timestampNs);
    return f;
}

// A run of delivered images of one geometry: complete, numbered in rising
// order and, where the camera stamps them, stamped in rising order.
inline void ExpectImageRun(const std::vector<BufferFacts>& run, size_t width, size_t height, uint64_t pixelFormat,
                           bool stamped) {
    for (size_t i = 0; i < run.size(); ++i) {
        const BufferFacts& f = run[i];
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_EQ(f.width, width);
        EXPECT_EQ(f.height, height);
        EXPECT_EQ(f.pixelFormat, pixelFormat);
        EXPECT_EQ(f.payloadType, size_t(PAYLOAD_TYPE_IMAGE));
        EXPECT_FALSE(f.incomplete);
        EXPECT_GE(f.filled, width * height);
        EXPECT_EQ(f.timestamped, stamped);
        if (i == 0) continue;
        EXPECT_GT(f.frameId, run[i - 1].frameId);
        if (stamped) {
            EXPECT_GT(f.timestampNs, run[i - 1].timestampNs);
        }
    }
}

// The next filled buffer of a stream: its memory (null when the producer
// gives none) goes to `look`, and what it says of its image to `facts`
// when given; then the buffer is queued again.
inline GC_ERROR NextBuffer(DS_HANDLE stream, EVENT_HANDLE newBuffer, uint64_t timeoutMs,
                           const std::function<void(const uint8_t*)>& look, BufferFacts* facts = nullptr) {
    void* record[2] = {};
    size_t size = sizeof record;
    const GC_ERROR r = EventGetData(newBuffer, record, &size, timeoutMs);
    if (r != GC_ERR_SUCCESS) return r;
    void* base = nullptr;
    size_t baseSize = sizeof base;
    EXPECT_EQ(DSGetBufferInfo(stream, record[0], BUFFER_INFO_BASE, nullptr, &base, &baseSize), GC_ERR_SUCCESS);
    look(static_cast<const uint8_t*>(base));
    if (facts) *facts = FactsOf(stream, record[0]);
    EXPECT_EQ(DSQueueBuffer(stream, record[0]), GC_ERR_SUCCESS);
    return r;
}

using RemotePort = gentl::GenApiPort;

class GigECameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        setenv(PELORN40_LIBRARY_ENV, PELORN40_PATH, 1);
    }

    void TearDown() override {
        if (m_device) DevClose(m_device);
        if (m_iface) IFClose(m_iface);
        if (m_system) TLClose(m_system);
        m_camera.reset();
    }

    // Camera at 169.254.1.2 (unless edit says otherwise) behind the veth link.
    ombrix::sim::GevCamera& StartCamera(const std::function<void(ombrix::sim::CameraConfig&)>& edit = {},
                                        int mtu = 1500) {
        std::string why;
        m_peer = m_network->AddPeer(&why);
        if (!m_peer) throw std::runtime_error(why);
        ombrix::netns::LinkEnds ends;
        if (!m_network->Link(*m_peer, {"169.254.1.1/16", "169.254.1.2/16", mtu, m_receiveOffload}, &why, &ends))
            throw std::runtime_error(why);
        ombrix::sim::CameraConfig config;
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        if (edit) edit(config);
        m_peer->Run([&] { m_camera = std::make_unique<ombrix::sim::GevCamera>(config); });
        if (!m_camera->Running()) throw std::runtime_error("camera did not start");
        return *m_camera;
    }

    void OpenGigEInterface() {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_system), GC_ERR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(TLGetNumInterfaces(m_system, &count), GC_ERR_SUCCESS);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(Text([&](char* t, size_t* s) { return TLGetInterfaceID(m_system, 1, t, s); }), "U3V::Interface_U3Vision");
        EXPECT_EQ(Text([&](char* t, size_t* s) { return TLGetInterfaceID(m_system, 2, t, s); }), "USB::Interface_USB");
        const std::string id = Text([&](char* t, size_t* s) { return TLGetInterfaceID(m_system, 0, t, s); });
        ASSERT_EQ(id, "GIGE::Interface_GigEVision");
        ASSERT_EQ(TLOpenInterface(m_system, id.c_str(), &m_iface), GC_ERR_SUCCESS);
    }

    uint32_t UpdateDevices() {
        bool8_t changed = 0;
        EXPECT_EQ(IFUpdateDeviceList(m_iface, &changed, 300), GC_ERR_SUCCESS);
        uint32_t count = 0;
        EXPECT_EQ(IFGetNumDevices(m_iface, &count), GC_ERR_SUCCESS);
        return count;
    }

    std::string DeviceId(uint32_t index = 0) {
        return Text([&](char* t, size_t* s) { return IFGetDeviceID(m_iface, index, t, s); });
    }

    int32_t AccessStatus(const std::string& id) {
        int32_t status = -1;
        size_t size = sizeof status;
        INFO_DATATYPE type = 0;
        if (IFGetDeviceInfo(m_iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) != 0) return -1;
        return status;
    }

    // The producer's text for a refused open; "opened" when the open succeeded.
    std::string RefusedOpen(const std::string& id) {
        DEV_HANDLE device = nullptr;
        if (IFOpenDevice(m_iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) == GC_ERR_SUCCESS) {
            DevClose(device);
            return "opened";
        }
        return LastError();
    }

    static std::string LastError() {
        return Text([](char* t, size_t* s) {
            GC_ERROR code = 0;
            return GCGetLastError(&code, t, s);
        });
    }

    void OpenFirstCamera() {
        ASSERT_NO_FATAL_FAILURE(OpenGigEInterface());
        // A camera held up on a loaded machine may answer after the update's
        // window: the next update lists it.
        uint32_t listed = 0;
        for (int update = 0; update < 20 && listed == 0; ++update) listed = UpdateDevices();
        ASSERT_EQ(listed, 1u);
        ASSERT_EQ(IFOpenDevice(m_iface, DeviceId().c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS);
        ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);
    }

    std::unique_ptr<ombrix::netns::PrivateNetwork> m_network;
    ombrix::netns::Namespace* m_peer = nullptr;
    bool m_receiveOffload = false;  // the link StartCamera makes joins datagrams (GRO)
    std::unique_ptr<ombrix::sim::GevCamera> m_camera;
    TL_HANDLE m_system = nullptr;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    PORT_HANDLE m_port = nullptr;
};

// A data stream with queued buffers and its new-buffer event, as a grabbing
// consumer sets it up; started unless asked not to be.
struct Acquisition {
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    std::vector<BUFFER_HANDLE> buffers;

    Acquisition(DEV_HANDLE device, size_t payload, int count, bool started = true) {
        EXPECT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
        for (int i = 0; i < count; ++i) {
            BUFFER_HANDLE b = nullptr;
            EXPECT_EQ(DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b), GC_ERR_SUCCESS);
            EXPECT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
            buffers.push_back(b);
        }
        EXPECT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
        if (started) {
            EXPECT_EQ(Start(), GC_ERR_SUCCESS);
        }
    }

    GC_ERROR Start() { return DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE); }

    // The next filled buffer's memory, or null with the wait's result.
    const uint8_t* Next(uint64_t timeoutMs, GC_ERROR* result, BUFFER_HANDLE* handle) {
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size_t size = sizeof record;
        *result = EventGetData(newBuffer, &record, &size, timeoutMs);
        if (*result != GC_ERR_SUCCESS) return nullptr;
        *handle = record.buffer;
        void* base = nullptr;
        size_t baseSize = sizeof base;
        DSGetBufferInfo(stream, record.buffer, BUFFER_INFO_BASE, nullptr, &base, &baseSize);
        return static_cast<const uint8_t*>(base);
    }

    uint64_t Info(STREAM_INFO_CMD cmd, size_t width) {
        uint64_t value = 0;
        size_t size = width;
        EXPECT_EQ(DSGetInfo(stream, cmd, nullptr, &value, &size), GC_ERR_SUCCESS) << cmd;
        return value;
    }

    GC_ERROR Close() {
        if (!stream) return GC_ERR_SUCCESS;
        const GC_ERROR stopped = DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
        DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
        for (auto b : buffers) DSRevokeBuffer(stream, b, nullptr, nullptr);
        DSClose(stream);
        stream = nullptr;
        return stopped;
    }
    ~Acquisition() { Close(); }
};

// The camera writes byte i of every frame as the frame's first byte plus i:
// the first 256 bytes are checked and every later byte against the one 256
// before it, in one comparison that keeps pace with the camera even in a
// sanitizer build.
inline bool PatternIntact(const uint8_t* frame, size_t size) {
    const size_t period = std::min<size_t>(size, 256);
    for (size_t i = 0; i < period; ++i)
        if (frame[i] != uint8_t(frame[0] + i)) return false;
    return size <= period || std::memcmp(frame, frame + period, size - period) == 0;
}

}  // namespace pelorn::test
