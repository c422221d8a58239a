// A simulated USB3 Vision camera reached only through GenTL calls of the
// producer, which stands on this library.
#include "build_paths.h"
#include "gige_fixture.h"  // the GenTL consumer's helpers
#include "huge_payload.h"
#include "library_stream.h"
#include "other_process.h"
#include "Kavrel.h"
#include "ombrix_sim/u3v_device.h"
#include "pelorn/device_options.h"
#include "usbk/usbk.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace sim = ombrix::sim::u3v;
using pelorn::test::WaitUntil;
using pelorn::test::kCommandTimeout;
using pelorn::test::kConnectionStatus;
using pelorn::test::OtherProcess;
using pelorn::test::RemotePort;
using pelorn::test::Text;

constexpr uint64_t kStreamTimeout = 0x1000000C;
constexpr uint64_t kStreamLock = 0x10000014;
constexpr uint64_t kBufferCount = 0x10000030;
constexpr uint64_t kFilterDriver = 0x10000000;
constexpr uint64_t kFindMaxPacketSize = 0x10000024;
constexpr uint64_t kDescriptionWindow = 0x10100000;

// Camera registers of a USB3 Vision camera are little endian, as is this machine.
GC_ERROR Read32(PORT_HANDLE port, uint64_t address, uint32_t* value) {
    size_t size = 4;
    return GCReadPort(port, address, value, &size);
}

uint32_t Read32(PORT_HANDLE port, uint64_t address) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(Read32(port, address, &value), GC_ERR_SUCCESS) << std::hex << address;
    return value;
}

GC_ERROR Write32(PORT_HANDLE port, uint64_t address, uint32_t value) {
    size_t size = 4;
    return GCWritePort(port, address, &value, &size);
}

// Device-option words: declared little endian, served swapped (the
// description's port turns them back).
uint32_t ReadOption(PORT_HANDLE port, uint64_t address) { return ntohl(Read32(port, address)); }
GC_ERROR WriteOption(PORT_HANDLE port, uint64_t address, uint32_t value) { return Write32(port, address, htonl(value)); }

// Kavrel as the system library calls it: this program exports its own
// U3V_SetStreamTimeout (see CMakeLists.txt), which notes the value on its way.
std::atomic<uint32_t> g_kavrelStreamTimeout{0};

}  // namespace

extern "C" U3vStatus U3V_SetStreamTimeout(void* stream, uint32_t milliseconds) {
    g_kavrelStreamTimeout = milliseconds;
    using Fn = U3vStatus (*)(void*, uint32_t);
    static const Fn kavrel =
        reinterpret_cast<Fn>(dlsym(dlopen(KAVREL_SONAME, RTLD_LAZY | RTLD_NOLOAD), "U3V_SetStreamTimeout"));
    return kavrel ? kavrel(stream, milliseconds) : 0;
}

namespace {

std::string LastErrorText() {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    return text;
}


// Whether an image is the simulated camera's test pattern: a byte ramp
// starting at 7 times the block ID.
bool IntactFrame(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i] != static_cast<uint8_t>(data[0] + i)) return false;
    return true;
}

// The name the producer gives its acquisition threads.
constexpr const char* kAcquisitionThreadName = "ombrix-acquire";

// Whether a thread of this process that has not ended carries the name.
bool LiveThreadNamed(const char* name) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        if (std::getline(comm, text) && text == name) return true;
    }
    return false;
}

// Set in a process that must end with no acquisition thread left. Checked by
// the program's own finaliser, which the loader runs after every exit
// handler, whenever each was registered: the producer registers its own at
// its first stream start, which in a program running many tests came long
// before this process forked.
std::atomic<bool> g_noAcquisitionThreadAtTheEnd{false};

__attribute__((destructor)) void CheckNoAcquisitionThreadAtTheEnd() {
    if (g_noAcquisitionThreadAtTheEnd && LiveThreadNamed(kAcquisitionThreadName)) _exit(3);
}

class U3vCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        usbk::SelectBackend(usbk::Backend::Simulated);
        sim::RemoveAllDevices();
        // Processes loading the same library share its table of open cameras: a GUID of our own.
        char guid[16];
        std::snprintf(guid, sizeof guid, "T%011d", int(getpid()));
        m_guid = guid;
        m_id = std::string(sim::Config().model) + "_" + m_guid;
        PlugCamera(1000);
        setenv(PELORN40_LIBRARY_ENV, PELORN40_PATH, 1);
    }

    void PlugCamera(uint32_t frameIntervalUs, std::vector<uint8_t> description = sim::DefaultDescriptionFile()) {
        if (m_camera) sim::RemoveDevice(m_camera);
        sim::Config config;
        config.guid = m_guid;
        config.serial = m_guid;  // other processes' cameras are listed beside ours
        config.descriptionFile = std::move(description);
        config.frameIntervalUs = frameIntervalUs;
        m_camera = sim::AddDevice(config);
    }

    void TearDown() override {
        if (m_stream) DSClose(m_stream);
        if (m_device) DevClose(m_device);
        if (m_iface) IFClose(m_iface);
        if (m_system) TLClose(m_system);
        sim::RemoveAllDevices();
    }

    void OpenInterface() {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_system), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(m_system, nullptr, 1000), GC_ERR_SUCCESS);
        const std::string id = Text([&](char* t, size_t* s) { return TLGetInterfaceID(m_system, 1, t, s); });
        ASSERT_EQ(id, "U3V::Interface_U3Vision");
        ASSERT_EQ(TLOpenInterface(m_system, id.c_str(), &m_iface), GC_ERR_SUCCESS);
        bool8_t changed = 0;
        ASSERT_EQ(IFUpdateDeviceList(m_iface, &changed, 500), GC_ERR_SUCCESS);
    }

    void OpenCamera() {
        ASSERT_NO_FATAL_FAILURE(OpenInterface());
        ASSERT_EQ(IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS)
            << LastErrorText();
        ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);
    }

    // Opens the stream with buffers of the camera's payload size, queued, and its new-buffer event.
    void OpenStream(size_t buffers) {
        uint32_t count = 0;
        ASSERT_EQ(DevGetNumDataStreams(m_device, &count), GC_ERR_SUCCESS);
        ASSERT_EQ(count, 1u);
        const std::string id = Text([&](char* t, size_t* s) { return DevGetDataStreamID(m_device, 0, t, s); });
        ASSERT_EQ(DevOpenDataStream(m_device, id.c_str(), &m_stream), GC_ERR_SUCCESS);
        const uint32_t payload = Read32(m_port, sim::reg::kPayloadSize);
        ASSERT_GT(payload, 0u);
        m_memory.assign(buffers, std::vector<uint8_t>(payload));
        for (auto& memory : m_memory) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAnnounceBuffer(m_stream, memory.data(), memory.size(), nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
            m_buffers.push_back(buffer);
        }
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_newBuffer), GC_ERR_SUCCESS);
    }

    // The next filled buffer: checks its pattern and queues it again.
    GC_ERROR NextFrame(bool* intact, uint64_t timeoutMs = 2000, pelorn::test::BufferFacts* facts = nullptr) {
        return pelorn::test::NextBuffer(
            m_stream, m_newBuffer, timeoutMs,
            [&](const uint8_t* base) { *intact = base && IntactFrame(base, m_memory[0].size()); }, facts);
    }

    int32_t AccessStatus() {
        bool8_t changed = 0;
        EXPECT_EQ(IFUpdateDeviceList(m_iface, &changed, 500), GC_ERR_SUCCESS);
        int32_t status = -1;
        size_t size = sizeof status;
        if (IFGetDeviceInfo(m_iface, m_id.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &status, &size) != 0) return -1;
        return status;
    }

    void CloseStream() {
        EXPECT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(GCUnregisterEvent(m_stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
        EXPECT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
        EXPECT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE buffer : m_buffers) EXPECT_EQ(DSRevokeBuffer(m_stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
        m_buffers.clear();
        EXPECT_EQ(DSClose(m_stream), GC_ERR_SUCCESS);
        m_stream = nullptr;
    }

    std::string m_guid;
    std::string m_id;  // model name, then serial number
    std::shared_ptr<sim::Device> m_camera;
    TL_HANDLE m_system = nullptr;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    PORT_HANDLE m_port = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_newBuffer = nullptr;
    std::vector<std::vector<uint8_t>> m_memory;
    std::vector<BUFFER_HANDLE> m_buffers;
};

TEST_F(U3vCameraTest, ListedWithItsIdentityAndOpened) {
    ASSERT_NO_FATAL_FAILURE(OpenInterface());
    // Cameras that other processes of this library hold open are listed beside ours.
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(m_iface, &count), GC_ERR_SUCCESS);
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < count; ++i) ids.push_back(Text([&](char* t, size_t* s) { return IFGetDeviceID(m_iface, i, t, s); }));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), m_id), 1);
    auto info = [&](DEVICE_INFO_CMD cmd) {
        return Text([&](char* t, size_t* s) { return IFGetDeviceInfo(m_iface, m_id.c_str(), cmd, nullptr, t, s); });
    };
    EXPECT_EQ(info(DEVICE_INFO_VENDOR), "Ombrix");
    EXPECT_EQ(info(DEVICE_INFO_MODEL), "QXU-U3V-SIM");
    EXPECT_EQ(info(DEVICE_INFO_TLTYPE), "U3V");
    EXPECT_EQ(info(DEVICE_INFO_SERIAL_NUMBER), m_guid);
    EXPECT_EQ(info(1004), m_guid);
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_READWRITE);

    ASSERT_EQ(IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS)
        << LastErrorText();
    ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);
    EXPECT_EQ(Read32(m_port, sim::reg::kWidth), 64u);
}

TEST_F(U3vCameraTest, CameraWithoutAUsableDescriptionIsRefusedAndLeftFree) {
    const std::string notXml = "PK not a description";
    for (const std::vector<uint8_t>& description : {std::vector<uint8_t>{}, std::vector<uint8_t>(notXml.begin(), notXml.end())}) {
        PlugCamera(1000, description);
        ASSERT_NO_FATAL_FAILURE(OpenInterface());
        EXPECT_NE(IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS);
        m_device = nullptr;
        EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_READWRITE);  // not held by the failed open
        IFClose(m_iface);
        TLClose(m_system);
        m_iface = nullptr;
        m_system = nullptr;
    }
}

TEST_F(U3vCameraTest, DescriptionServedFromThePortUrlDrivesTheCamera) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const std::string url = Text([&](char* t, size_t* s) { return GCGetPortURL(m_port, t, s); });
    const std::vector<uint8_t> file = sim::DefaultDescriptionFile();
    char expected[96];
    std::snprintf(expected, sizeof expected, "Local:QXU-U3V-SIM.xml;10100000;%zx", file.size());
    ASSERT_EQ(url, expected);
    std::string served(file.size(), '\0');
    size_t size = served.size();
    ASSERT_EQ(GCReadPort(m_port, kDescriptionWindow, served.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(served, std::string(file.begin(), file.end()));
    size = 8;  // nothing beyond the description
    EXPECT_EQ(GCReadPort(m_port, kDescriptionWindow + file.size() - 4, served.data(), &size), GC_ERR_INVALID_ADDRESS);

    RemotePort port(m_port);
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(served);
    map._Connect(&port);
    EXPECT_EQ(GenApi::CStringPtr(map._GetNode("DeviceModelName"))->GetValue(), "QXU-U3V-SIM");
    GenApi::CIntegerPtr(map._GetNode("Width"))->SetValue(128);
    GenApi::CEnumerationPtr(map._GetNode("PixelFormat"))->FromString("Mono16");
    EXPECT_EQ(GenApi::CIntegerPtr(map._GetNode("PayloadSize"))->GetValue(), 128 * 48 * 2);
    EXPECT_EQ(m_camera->Memory(sim::reg::kWidth, 4), (std::vector<uint8_t>{128, 0, 0, 0}));
}

TEST_F(U3vCameraTest, DeviceOptionsServedSwappedAndUsb3Only) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    EXPECT_EQ(ReadOption(m_port, kBufferCount), 4u);
    EXPECT_EQ(WriteOption(m_port, kBufferCount, 16), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadOption(m_port, kBufferCount), 16u);
    EXPECT_EQ(WriteOption(m_port, kBufferCount, 3), GC_ERR_INVALID_PARAMETER);  // 4 to 1000
    EXPECT_EQ(ReadOption(m_port, kCommandTimeout), 200u);  // the camera's longest response time
    EXPECT_EQ(WriteOption(m_port, kStreamTimeout, 500), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadOption(m_port, kStreamTimeout), 500u);
    EXPECT_EQ(ReadOption(m_port, kConnectionStatus), 1u);
    EXPECT_EQ(ReadOption(m_port, kStreamLock), 0u);
    // GigE Vision's filter driver and packet-size search have no register here.
    uint32_t value = 0;
    EXPECT_EQ(Read32(m_port, kFilterDriver, &value), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(Write32(m_port, kFindMaxPacketSize, 0), GC_ERR_INVALID_ADDRESS);
}

// The camera's "required payload" decides nothing about how much memory the stream commits.
TEST_F(U3vCameraTest, HugePayloadCommitsNoMoreThanTheStreamMemoryLimit) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    pelorn::test::ExpectHugePayloadsRefused(
        [&](uint64_t payload) {
            std::vector<uint8_t> bytes(8);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(payload >> (8 * i));
            m_camera->SetMemory(sim::reg::kSirm + 0x08, bytes);  // required payload size
            bytes.resize(4);
            m_camera->SetMemory(sim::reg::kPayloadSize, bytes);
        },
        m_device);
}

// A device announcing 65535 x 65535 Mono16 (8.6 GB): nothing is announced,
// and the start says which frames the limit refuses.
TEST_F(U3vCameraTest, ImageOfEightGigabytesIsRefusedWithTheLimitsMessage) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const uint64_t payload = uint64_t(65535) * 65535 * 2;
    std::vector<uint8_t> bytes(8);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(payload >> (8 * i));
    m_camera->SetMemory(sim::reg::kSirm + 0x08, bytes);  // required payload size
    const pelorn::test::HugePayloadOutcome outcome = pelorn::test::AnnounceAndStart(m_device, payload, 1);
    EXPECT_EQ(outcome.announced, 0);
    EXPECT_EQ(outcome.refusalText, "Invalid Memory Buffer");
    EXPECT_EQ(outcome.start, GC_ERR_ERROR);
    setenv(ombrix::kStreamMemoryLimitVariable, pelorn::test::kHugePayloadLimit, 1);
    EXPECT_EQ(outcome.startText, "Unable to start acquisition: " + ombrix::StreamMemoryRefusal(1, payload));
    unsetenv(ombrix::kStreamMemoryLimitVariable);
#ifndef __SANITIZE_THREAD__
    EXPECT_LE(outcome.residentGrowth, uint64_t(64) << 20);
#endif
}

TEST_F(U3vCameraTest, AccessRunningPastTheTopOfTheAddressSpaceIsRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const std::vector<uint8_t> before = m_camera->Memory(0, 16);
    std::vector<uint8_t> block(64 * 1024, 0xA5);
    const uint64_t nearTop = 0xFFFFFFFFFFFFFFF0;
    size_t size = block.size();
    EXPECT_EQ(GCReadPort(m_port, nearTop, block.data(), &size), GC_ERR_INVALID_ADDRESS);
    size = block.size();
    EXPECT_EQ(GCWritePort(m_port, nearTop, block.data(), &size), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(m_camera->Memory(0, 16), before);  // nothing landed at address 0
    EXPECT_EQ(ReadOption(m_port, kBufferCount), 4u);  // the port still serves
}

TEST_F(U3vCameraTest, GrabWaitsForItsTimeOrWithoutEndUntilAStop) {
    pelorn::test::LibraryStream library;
    ASSERT_NO_FATAL_FAILURE(library.Open(1, m_id));
    const uint32_t stop = 1;  // the camera sends no frames
    size_t size = sizeof stop;
    ASSERT_EQ(library.Device().WriteDeviceRegisters(sim::reg::kAcquisitionStop, &stop, &size), 0);
    pelorn::test::ExpectGrabsWaitUntilTheirTimeOrAStop(library.Stream());
}

TEST_F(U3vCameraTest, StreamsAHundredIntactFrames) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_EQ(WriteOption(m_port, kBufferCount, 8), GC_ERR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(OpenStream(8));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadOption(m_port, kStreamLock), 1u);
    // The image is fixed while it streams.
    EXPECT_EQ(Write32(m_port, sim::reg::kWidth, 32), GC_ERR_ACCESS_DENIED);
    int intact = 0;
    std::vector<pelorn::test::BufferFacts> run(100);
    for (int i = 0; i < 100; ++i) {
        bool good = false;
        ASSERT_EQ(NextFrame(&good, 2000, &run[i]), GC_ERR_SUCCESS) << "frame " << i << ": " << LastErrorText();
        intact += good;
        if (i == 50) {  // a fresh device list leaves the open camera alone
            bool8_t changed = 0;
            ASSERT_EQ(IFUpdateDeviceList(m_iface, &changed, 500), GC_ERR_SUCCESS);
        }
    }
    EXPECT_EQ(intact, 100);
    pelorn::test::ExpectImageRun(run, sim::Config().width, sim::Config().height, sim::Config().pixelFormat, true);
    // USB3 Vision counts whole images: block IDs seen (1001) and those missing among them (1002).
    uint64_t blockIds = 0, missing = 0;
    size_t size = 8;
    ASSERT_EQ(DSGetInfo(m_stream, 1001, nullptr, &blockIds, &size), GC_ERR_SUCCESS);
    size = 8;
    ASSERT_EQ(DSGetInfo(m_stream, 1002, nullptr, &missing, &size), GC_ERR_SUCCESS);
    EXPECT_GE(blockIds, 100u);
    EXPECT_GE(blockIds - missing, 100u);
    ASSERT_NO_FATAL_FAILURE(CloseStream());
    EXPECT_FALSE(m_camera->StreamEnabled());
    EXPECT_EQ(ReadOption(m_port, kStreamLock), 0u);
}

// Exposure and gain in the camera's registers scale its frames; ExposureAuto
// Once brings the exposure back to the scene's own picture and turns itself Off.
TEST_F(U3vCameraTest, ExposureAndGainScaleTheFramesAndOnceBringsThePictureBack) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    EXPECT_EQ(Read32(m_port, sim::reg::kExposureTime), 10000u);
    ASSERT_EQ(Write32(m_port, sim::reg::kExposureTime, 20000), GC_ERR_SUCCESS);
    ASSERT_EQ(Write32(m_port, sim::reg::kGain, 602), GC_ERR_SUCCESS);  // hundredths of a decibel
    EXPECT_NE(Write32(m_port, sim::reg::kExposureAuto, 3), GC_ERR_SUCCESS);
    // Part of a register, or parts of two, are judged by the values the write would leave.
    const uint16_t loud = 0xFFFF;
    size_t size = sizeof loud;
    EXPECT_NE(GCWritePort(m_port, sim::reg::kGain, &loud, &size), GC_ERR_SUCCESS);
    const uint8_t across[4] = {0, 0, 0xFF, 0xFF};  // the gain's top half, GainAuto's bottom half
    size = sizeof across;
    EXPECT_NE(GCWritePort(m_port, sim::reg::kGain + 2, across, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(Read32(m_port, sim::reg::kGain), 602u);
    EXPECT_EQ(Read32(m_port, sim::reg::kGainAuto), 0u);
    ASSERT_NO_FATAL_FAILURE(OpenStream(4));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, 100), GC_ERR_SUCCESS);
    // Four times the light: every byte of the ramp from 64 on saturates.
    int saturated = -1;
    ASSERT_EQ(pelorn::test::NextBuffer(m_stream, m_newBuffer, 2000, [&](const uint8_t* base) {
                  if (base) saturated = int(std::count(base, base + m_memory[0].size(), 255));
              }),
              GC_ERR_SUCCESS);
    EXPECT_EQ(saturated, int(m_memory[0].size()) * 192 / 256);

    ASSERT_EQ(Write32(m_port, sim::reg::kExposureAuto, 1), GC_ERR_SUCCESS);
    bool intact = false;
    for (int frame = 0; frame < 1000 && Read32(m_port, sim::reg::kExposureAuto) != 0; ++frame)
        ASSERT_EQ(NextFrame(&intact), GC_ERR_SUCCESS) << LastErrorText();
    EXPECT_EQ(Read32(m_port, sim::reg::kExposureAuto), 0u) << "Once did not end";
    EXPECT_EQ(Read32(m_port, sim::reg::kExposureTime), 5000u);  // 10000 us, halved for the gain's 6.02 dB
    ASSERT_EQ(Write32(m_port, sim::reg::kExposureTime, 10000), GC_ERR_SUCCESS);
    ASSERT_EQ(Write32(m_port, sim::reg::kGain, 0), GC_ERR_SUCCESS);
    intact = false;
    for (int frame = 0; frame < 8 && !intact; ++frame) ASSERT_EQ(NextFrame(&intact), GC_ERR_SUCCESS);
    EXPECT_TRUE(intact) << "the default exposure does not give the pattern back";
    ASSERT_NO_FATAL_FAILURE(CloseStream());
}

uint32_t FillsInPlace(pelorn::PelornStream& stream) {
    uint32_t value = 0xFF;
    size_t size = sizeof value;
    EXPECT_EQ(stream.GetStreamInfo(pelorn::kStreamFillsInPlace, &value, &size), 0);
    return value;
}

bool Untouched(const std::vector<uint8_t>& memory) {
    return std::all_of(memory.begin(), memory.end(), [](uint8_t b) { return b == 0xEE; });
}

// Buffers lent before the start take the images themselves, oldest first; a
// buffer taken back is written no more, and with every one taken back the
// stream waits for the next one lent.
TEST_F(U3vCameraTest, LentBuffersAreFilledInPlaceAndTakenBackWhole) {
    pelorn::test::LibraryStream library;
    ASSERT_NO_FATAL_FAILURE(library.Open(1, m_id));
    pelorn::PelornStream& stream = library.Stream();
    const size_t payload = size_t(sim::Config().width) * sim::Config().height;
    std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(payload));
    for (auto& m : memory) ASSERT_EQ(stream.LendBuffer(m.data(), m.size()), 0);
    ASSERT_EQ(stream.StartStream(0, 0xFFFFFFFF), 0);
    EXPECT_EQ(FillsInPlace(stream), 1u);
    void* filled = nullptr;
    ASSERT_EQ(stream.GrabLent(&filled, 2000), pelorn::kGrabFrame);
    EXPECT_EQ(filled, memory[0].data());
    EXPECT_TRUE(IntactFrame(memory[0].data(), payload));

    ASSERT_EQ(stream.ReclaimBuffer(memory[1].data()), 0);  // still queued in Kavrel
    std::fill(memory[1].begin(), memory[1].end(), 0xEE);
    ASSERT_EQ(stream.LendBuffer(memory[0].data(), payload), 0);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(stream.GrabLent(&filled, 2000), pelorn::kGrabFrame) << i;
        EXPECT_TRUE(filled == memory[0].data() || filled == memory[2].data()) << i;
        EXPECT_TRUE(IntactFrame(static_cast<const uint8_t*>(filled), payload)) << i;
        ASSERT_EQ(stream.LendBuffer(filled, payload), 0);
    }
    EXPECT_TRUE(Untouched(memory[1]));

    ASSERT_EQ(stream.ReclaimBuffer(nullptr), 0);
    for (auto& m : memory) std::fill(m.begin(), m.end(), 0xEE);
    EXPECT_EQ(stream.GrabLent(&filled, 300), pelorn::kGrabTimeout);
    for (auto& m : memory) EXPECT_TRUE(Untouched(m));
    ASSERT_EQ(stream.LendBuffer(memory[2].data(), payload), 0);
    ASSERT_EQ(stream.GrabLent(&filled, 2000), pelorn::kGrabFrame);
    EXPECT_EQ(filled, memory[2].data());
    EXPECT_TRUE(IntactFrame(memory[2].data(), payload));
    EXPECT_EQ(stream.StopStream(0), 0);
    EXPECT_EQ(FillsInPlace(stream), 0u);
}

// A lent buffer that cannot hold every transfer of an image leaves the
// acquisition on the library's ring: grabs copy, never beyond the buffer.
TEST_F(U3vCameraTest, LentBufferTooSmallForTheImageIsFilledByACopy) {
    pelorn::test::LibraryStream library;
    ASSERT_NO_FATAL_FAILURE(library.Open(1, m_id));
    pelorn::PelornStream& stream = library.Stream();
    const size_t payload = size_t(sim::Config().width) * sim::Config().height;
    std::vector<uint8_t> memory(payload + 16, 0xEE);
    ASSERT_EQ(stream.LendBuffer(memory.data(), payload - 1), 0);
    ASSERT_EQ(stream.StartStream(0, 0xFFFFFFFF), 0);
    EXPECT_EQ(FillsInPlace(stream), 0u);
    EXPECT_NE(stream.LendBuffer(memory.data(), payload - 1), 0);
    ASSERT_EQ(stream.GrabFrame(memory.data(), payload - 1, 2000), pelorn::kGrabFrame);
    EXPECT_TRUE(IntactFrame(memory.data(), payload - 1));
    EXPECT_EQ(memory[payload - 1], 0xEE);
    EXPECT_EQ(stream.StopStream(0), 0);
}

// Buffers flushed out of the input pool while the camera streams are the
// consumer's again at once: revoked and freed, they are never written (the
// sanitizer builds catch a write), and new buffers take the images.
TEST_F(U3vCameraTest, BuffersFlushedWhileStreamingAreFreedAndNewOnesTakeOver) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(OpenStream(4));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    for (ACQ_QUEUE_TYPE flush : {ACQ_QUEUE_ALL_DISCARD, ACQ_QUEUE_INPUT_TO_OUTPUT}) {
        bool good = false;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(NextFrame(&good), GC_ERR_SUCCESS) << LastErrorText();
            EXPECT_TRUE(good);
        }
        ASSERT_EQ(DSFlushQueue(m_stream, flush), GC_ERR_SUCCESS);
        ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE buffer : m_buffers)
            ASSERT_EQ(DSRevokeBuffer(m_stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << flush;
        m_buffers.clear();
        const size_t payload = m_memory[0].size();
        m_memory.clear();  // freed
        m_memory.assign(4, std::vector<uint8_t>(payload));
        for (auto& memory : m_memory) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAnnounceBuffer(m_stream, memory.data(), memory.size(), nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
            m_buffers.push_back(buffer);
        }
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(NextFrame(&good), GC_ERR_SUCCESS) << flush << ": " << LastErrorText();
            EXPECT_TRUE(good) << flush;
        }
    }
    ASSERT_NO_FATAL_FAILURE(CloseStream());
}

TEST_F(U3vCameraTest, AcquisitionCommandsPauseAndResumeTheCamera) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const std::string url = Text([&](char* t, size_t* s) { return GCGetPortURL(m_port, t, s); });
    std::string xml(std::stoul(url.substr(url.rfind(';') + 1), nullptr, 16), '\0');
    size_t size = xml.size();
    ASSERT_EQ(GCReadPort(m_port, kDescriptionWindow, xml.data(), &size), GC_ERR_SUCCESS);
    RemotePort port(m_port);
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(xml);
    map._Connect(&port);
    ASSERT_NO_FATAL_FAILURE(OpenStream(4));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    GenApi::CCommandPtr(map._GetNode("AcquisitionStart"))->Execute();
    bool good = false;
    ASSERT_EQ(NextFrame(&good), GC_ERR_SUCCESS);

    GenApi::CCommandPtr(map._GetNode("AcquisitionStop"))->Execute();
    for (int i = 0; i < 8 && NextFrame(&good, 100) == GC_ERR_SUCCESS; ++i) {
    }  // what was under way when it stopped
    EXPECT_EQ(NextFrame(&good, 300), GC_ERR_TIMEOUT);
    GenApi::CCommandPtr(map._GetNode("AcquisitionStart"))->Execute();
    EXPECT_EQ(NextFrame(&good), GC_ERR_SUCCESS);
    EXPECT_TRUE(good);
    ASSERT_NO_FATAL_FAILURE(CloseStream());
}

TEST_F(U3vCameraTest, ImageWithMissingDataIsCountedNotDelivered) {
    PlugCamera(20000);  // slow enough that no image finds the buffers taken
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_EQ(Write32(m_port, sim::reg::kWidth, 2048), GC_ERR_SUCCESS);  // more than one USB transfer per image
    ASSERT_NO_FATAL_FAILURE(OpenStream(4));
    m_camera->hooks().shortPayloadIndex = 0;  // the first image's first transfer comes half long
    // Five good images are delivered all the same: the damaged one does not count.
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, 5), GC_ERR_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        bool good = false;
        ASSERT_EQ(NextFrame(&good), GC_ERR_SUCCESS) << LastErrorText();
        EXPECT_TRUE(good) << "frame " << i;
    }
    uint64_t lost = 0;
    size_t size = sizeof lost;
    ASSERT_EQ(DSGetInfo(m_stream, STREAM_INFO_NUM_UNDERRUN, nullptr, &lost, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(lost, 1u);
    ASSERT_NO_FATAL_FAILURE(CloseStream());
}

TEST_F(U3vCameraTest, UnpluggedCameraEndsTheStreamAndItsPort) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(OpenStream(4));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    bool good = false;
    ASSERT_EQ(NextFrame(&good), GC_ERR_SUCCESS);

    sim::RemoveDevice(m_camera);
    const auto unplugged = std::chrono::steady_clock::now();
    GC_ERROR r = GC_ERR_SUCCESS;
    while (r == GC_ERR_SUCCESS && std::chrono::steady_clock::now() - unplugged < 3s) r = NextFrame(&good, 500);
    EXPECT_EQ(r, GC_ERR_ERROR);
    EXPECT_EQ(LastErrorText(), "Port is not available");
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 2s);
    uint32_t value = 0;
    EXPECT_EQ(Read32(m_port, sim::reg::kWidth, &value), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(ReadOption(m_port, kConnectionStatus), 0u);
    ASSERT_NO_FATAL_FAILURE(CloseStream());
    EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    m_device = nullptr;
}

TEST_F(U3vCameraTest, CameraEventReachesTheRemoteDeviceEvent) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_port, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    sim::EventPacket packet;
    packet.eventId = 0x5000;
    packet.timestamp = 0x0000000200000001;
    packet.data.assign(8, 0);
    m_camera->QueueEvent(packet);
    uint8_t record[24] = {};
    size_t size = sizeof record;
    ASSERT_EQ(EventGetData(event, record, &size, 2000), GC_ERR_SUCCESS);
    uint32_t id = 0;
    uint64_t data = 0;
    std::memcpy(&id, record, 4);
    std::memcpy(&data, record + 8, 8);
    EXPECT_EQ(id, 0x5000u);
    EXPECT_EQ(data, 0x0000000200000001u);
    EXPECT_EQ(GCUnregisterEvent(m_port, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
}

TEST_F(U3vCameraTest, CameraOpenedByAnotherProcessShowsInUse) {
    OtherProcess other;
    const char answer = other.Start([&](int input, int output) {
        // The other process: opens the camera, says so, holds it until its input ends.
        TL_HANDLE system = nullptr;
        IF_HANDLE iface = nullptr;
        DEV_HANDLE device = nullptr;
        bool8_t changed = 0;
        const bool opened = GCInitLib() == 0 && TLOpen(&system) == 0 &&
                            TLOpenInterface(system, "U3V::Interface_U3Vision", &iface) == 0 &&
                            IFUpdateDeviceList(iface, &changed, 500) == 0 &&
                            IFOpenDevice(iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) == 0;
        char c = opened ? 'o' : 'f';
        if (write(output, &c, 1) != 1) _exit(2);
        while (read(input, &c, 1) > 0) {}
        if (device) DevClose(device);
        if (system) TLClose(system);
        _exit(opened ? 0 : 1);
    });
    ASSERT_EQ(answer, 'o');
    ASSERT_NO_FATAL_FAILURE(OpenInterface());
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_NOACCESS);
    EXPECT_NE(IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS);
    EXPECT_EQ(LastErrorText(), "already opened device.(" + m_id + ").");
    m_device = nullptr;
    EXPECT_EQ(other.Finish(), 0);
    // Released by the other process: free again, and ours to open.
    EXPECT_TRUE(WaitUntil([&] { return AccessStatus() == DEVICE_ACCESS_STATUS_READWRITE; }, 3000ms));
    EXPECT_EQ(IFOpenDevice(m_iface, m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS)
        << LastErrorText();
}

TEST_F(U3vCameraTest, CameraLeftStreamingEndsCleanlyWithTheProcess) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_noAcquisitionThreadAtTheEnd = true;
        // A consumer that exits with its camera open and streaming.
        OpenCamera();
        OpenStream(4);
        if (::testing::Test::HasFailure() ||
            DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
            _exit(1);
        bool good = false;
        if (NextFrame(&good) != GC_ERR_SUCCESS) _exit(2);
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

// The viewers' USB3 Vision option description over the producer's port reads
// the intended values, and a stream time-out written through it reaches Kavrel.
TEST_F(U3vCameraTest, OptionDescriptionReadsAndWritesWhatKavrelGets) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    GenApi::CNodeMapRef options("Device");
    options._LoadXMLFromString(std::string(pelorn::DeviceOptionsXml(pelorn::DeviceOptionsKind::USB3Vision)).c_str());
    RemotePort port(m_port);
    options._Connect(&port, pelorn::kDeviceOptionPortName);
    auto integer = [&](const char* name) -> GenApi::IInteger& { return *dynamic_cast<GenApi::IInteger*>(options._GetNode(name)); };
    auto& connected = *dynamic_cast<GenApi::IBoolean*>(options._GetNode("DeviceConnectionStatus"));
    EXPECT_EQ(integer("DeviceBufferCount").GetValue(), 4);
    EXPECT_EQ(integer("DeviceCommandTimeout").GetValue(), 200);  // the camera's longest response time
    EXPECT_EQ(integer("DeviceCommandRetryNumber").GetValue(), ReadOption(m_port, kCommandTimeout + 4));
    EXPECT_EQ(integer("DeviceStreamTimeout").GetValue(), ReadOption(m_port, kStreamTimeout));
    EXPECT_TRUE(connected.GetValue(false, true));
    auto& missing = *dynamic_cast<GenApi::IEnumeration*>(options._GetNode("DeviceMissingPacketReceive"));
    missing.FromString("On");
    EXPECT_EQ(missing.ToString(false, true), "On");

    integer("DeviceStreamTimeout").SetValue(3000);
    integer("DeviceBufferCount").SetValue(8);
    integer("DeviceCommandTimeout").SetValue(500);
    EXPECT_EQ(ReadOption(m_port, kBufferCount), 8u);
    ASSERT_NO_FATAL_FAILURE(OpenStream(8));
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(g_kavrelStreamTimeout.load(), 3000u);
    EXPECT_EQ(integer("DeviceBufferCount").GetAccessMode(), GenApi::RO);  // locked while streaming
    bool good = false;
    EXPECT_EQ(NextFrame(&good), GC_ERR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(CloseStream());
    EXPECT_EQ(integer("DeviceBufferCount").GetAccessMode(), GenApi::RW);

    sim::RemoveDevice(m_camera);
    EXPECT_TRUE(WaitUntil([&] { return !connected.GetValue(false, true); }, 2000ms));
}

}  // namespace
