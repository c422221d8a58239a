// Simulated cameras on a private network, reached only through GenTL calls
// of the producer, which stands on this library.
#include "build_paths.h"
#include "gige_fixture.h"
#include "other_process.h"

namespace pelorn::test {
namespace {

// The holder is a second process built with the same sanitizers; under load
// it has stalled past the test time-out there, so these run in the plain build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the camera holder process stalls under the sanitizers' run time"
#else
// A no-op expression, so a test can write the macro with its semicolon in either build.
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// The camera holder program, holding the first GigE Vision camera; 'o' when it opened it.
char StartHolder(OtherProcess& other, bool leaveOpen) {
    const char* program = CAMERA_HOLDER_PATH;  // resolved before the fork
    // OtherProcess::Start runs this lambda in the forked child and waits in the parent for the
    // holder's first character, so StartHolder returns only once the holder has answered or ended.
    return other.Start([leaveOpen, program](int input, int output) {
        // The pipe ends become standard input and output, which survive the exec; the holder needs
        // no descriptor numbers to answer or to see its input end.
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        // Without leaveOpen the first nullptr already ends the argument list, and the second is
        // ignored. execl returns only on failure; then the child exits with 127, the pipe closes
        // unanswered and StartHolder gives 0 instead of 'o'.
        execl(program, program, leaveOpen ? "--leave-open" : nullptr, nullptr);
    });
}

TEST_F(GigECameraTest, ListedOpenedAndReadThroughGenTL) {
    StartCamera();
    ASSERT_NO_FATAL_FAILURE(OpenGigEInterface());
    ASSERT_EQ(UpdateDevices(), 1u);
    const std::string id = DeviceId();
    EXPECT_EQ(id, "QXJ-GEV-SIM_SIM00001");  // model name first, serial number last
    auto info = [&](DEVICE_INFO_CMD cmd) {
        return Text([&](char* t, size_t* s) { return IFGetDeviceInfo(m_iface, id.c_str(), cmd, nullptr, t, s); });
    };
    EXPECT_EQ(info(DEVICE_INFO_VENDOR), "Ombrix");
    EXPECT_EQ(info(DEVICE_INFO_MODEL), "QXJ-GEV-SIM");
    EXPECT_EQ(info(DEVICE_INFO_TLTYPE), "GEV");
    EXPECT_EQ(info(DEVICE_INFO_SERIAL_NUMBER), "SIM00001");
    EXPECT_EQ(info(1003), "169.254.1.2");
    EXPECT_EQ(info(1004), "00:11:1C:00:00:01");
    EXPECT_EQ(AccessStatus(id), DEVICE_ACCESS_STATUS_READWRITE);

    ASSERT_EQ(IFOpenDevice(m_iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS);
    ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);
    EXPECT_EQ(BigEndian(ReadU32(m_port, kConnectionStatus)), 1u);  // declared little endian, served swapped
    EXPECT_EQ(BigEndian(ReadU32(m_port, kRegWidth)), 640u);
    // The write goes through GenTL and is checked in the simulator's own register, so a value
    // merely cached on this side would not pass.
    EXPECT_EQ(WriteBE(m_port, kRegWidth, 320), GC_ERR_SUCCESS);
    EXPECT_EQ(m_camera->Register(uint32_t(kRegWidth)), 320u);
    EXPECT_EQ(ReadU32(m_port, kCommandTimeout), 200u);  // declared big endian, served swapped

    // The description comes from the camera and is served as plain text.
    const std::string url = Text([&](char* t, size_t* s) { return GCGetPortURL(m_port, t, s); });
    // Only the file name and address are compared here; the length follows the second semicolon.
    // The address is hexadecimal, and the read below uses the same 0x10100000.
    ASSERT_EQ(url.rfind("Local:OmbrixGevSim.xml;10100000;", 0), 0u) << url;
    const std::string xml = ombrix::sim::DescriptionXml();
    std::string served(xml.size(), '\0');
    size_t size = served.size();
    ASSERT_EQ(GCReadPort(m_port, 0x10100000, served.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(served, xml);
    // The node map is built from the served bytes and reads through the same port, so Width gives
    // 320 only if the description's address and byte order fit what was written above.
    RemotePort port(m_port);
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(served);
    map._Connect(&port);
    GenApi::CIntegerPtr width = map._GetNode("Width");
    EXPECT_EQ(width->GetValue(), 320);

    // This producer holds it open; a fresh list shows it in use.
    EXPECT_EQ(AccessStatus(id), DEVICE_ACCESS_STATUS_NOACCESS);
}

TEST_F(GigECameraTest, ZippedDescriptionIsServedUnpacked) {
    StartCamera([](auto& c) { c.zipDescription = true; });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    const std::string url = Text([&](char* t, size_t* s) { return GCGetPortURL(m_port, t, s); });
    const std::string xml = ombrix::sim::DescriptionXml();
    char expected[96];
    // The length expected is that of the unpacked text, in hexadecimal, and the name ends in .xml:
    // a consumer sees no trace of the packing.
    std::snprintf(expected, sizeof expected, "Local:OmbrixGevSim.xml;10100000;%zx", xml.size());
    EXPECT_EQ(url, expected);
    std::string served(xml.size(), '\0');
    size_t size = served.size();
    ASSERT_EQ(GCReadPort(m_port, 0x10100000, served.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(served, xml);
    size = 8;  // nothing beyond the description
    // Of these 8 bytes 4 lie inside the description and 4 past its end; the read is refused as a
    // whole, not shortened.
    EXPECT_EQ(GCReadPort(m_port, 0x10100000 + xml.size() - 4, served.data(), &size), GC_ERR_INVALID_ADDRESS);
}

TEST_F(GigECameraTest, DamagedDescriptionRefusesTheOpenAndReleasesTheCamera) {
    auto& camera = StartCamera([](auto& c) { c.zipDescription = true; });
    // The hook gets the datagram by reference, so the byte is flipped in place. The size test
    // keeps index 60 in range, as that needs at least 61 bytes.
    camera.SetAnswerHook([](uint16_t command, std::vector<uint8_t>& datagram) {
        // Spoil the packed description as it travels: its check sum no longer fits.
        if (command == 0x0084 && datagram.size() > 60 && datagram[8] == 0x00 && datagram[9] == 0x40) datagram[60] ^= 0xFF;
        return ombrix::sim::SendAction{};
    });
    ASSERT_NO_FATAL_FAILURE(OpenGigEInterface());
    ASSERT_EQ(UpdateDevices(), 1u);
    const std::string id = DeviceId();
    EXPECT_EQ(RefusedOpen(id), "XML schema error.(" + id + "): damaged description inside the archive");
    EXPECT_EQ(camera.Register(0x0A00), 0u);  // the privilege taken for the open was given back
}

// A hostile description URL or archive refuses the open with the reason after the message.
TEST_F(GigECameraTest, HostileDescriptionsRefuseTheOpenWithTheirReason) {
    auto& camera = StartCamera();
    ASSERT_NO_FATAL_FAILURE(OpenGigEInterface());
    ASSERT_EQ(UpdateDevices(), 1u);
    const std::string id = DeviceId();
    const std::string xml = ombrix::sim::DescriptionXml();
    const std::vector<uint8_t> plain(xml.begin(), xml.end());
    // Starts with the zip signature, so it passes for an archive at first sight, but no valid
    // entry follows.
    const std::vector<uint8_t> damaged = {'P', 'K', 3, 4, 'n', 'o', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
    // 17 MiB of blanks pack into a few kilobytes.
    const std::vector<uint8_t> bomb = ombrix::sim::ZipSingleFile("bomb.xml", std::string(17u << 20, ' '));
    char at[64];
    // Each result is copied out of the shared buffer before the next call overwrites it. Both
    // numbers are written in hexadecimal: 0xFFFFF000 and 0x2000 give
    // "Local:cam.xml;fffff000;2000".
    auto url = [&](const char* file, uint64_t address, uint64_t length) {
        std::snprintf(at, sizeof at, "Local:%s;%llx;%llx", file, static_cast<unsigned long long>(address),
                      static_cast<unsigned long long>(length));
        return std::string(at);
    };
    const uint32_t start = ombrix::sim::kDescriptionAddress;
    // The file and the URL are set apart, so a URL can claim what the file does not hold. Some
    // numbers probe 32-bit arithmetic: 0xFFFFF000 + 0x2000 is 0x100001000, which would wrap to
    // 0x1000, and a length of 0x100000000 would be cut to 0. The bomb's URL gives its small packed
    // length, so its refusal must come from the unpacked size.
    struct Case {
        std::vector<uint8_t> file;
        std::string url;
        std::string reason;
    } cases[] = {
        {plain, url("cam.xml", 0x7FFF0000, plain.size()), "description URL past the device's memory"},
        {plain, url("cam.xml", 0xFFFFF000, 0x2000), "description URL past the device's memory"},
        {plain, url("cam.xml", start, 0x100000000), "description larger than the library accepts"},
        {plain, "file:///etc/passwd", "description URL is not a Local: URL"},
        {damaged, url("cam.zip", start, damaged.size()), "damaged zip archive"},
        {bomb, url("cam.zip", start, bomb.size()), "description larger than the library accepts"},
        {plain, url("cam.xml", start, 0), "empty description"},
    };
    for (const Case& c : cases) {
        // The same camera serves each case in turn. A refused open that kept hold of it would make
        // the next case fail with another message.
        camera.SetDescription(c.file, c.url);
        EXPECT_EQ(RefusedOpen(id), "XML schema error.(" + id + "): " + c.reason) << c.url;
    }
    // The counter-check: with an honest URL the same camera opens, so the refusals above came from
    // the descriptions alone.
    camera.SetDescription(plain, url("cam.xml", start, plain.size()));
    EXPECT_EQ(RefusedOpen(id), "opened");
}

TEST_F(GigECameraTest, CameraEventReachesTheRemoteDeviceEvent) {
    auto& camera = StartCamera();
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_port, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    uint16_t requestId = 0;
    ombrix::sim::EventAcknowledge ack;
    // Asserted before the wait below, so an event that was not delivered fails here and not as a
    // time-out of EventGetData.
    ASSERT_TRUE(camera.SendEvent(0x9001, true, false, {}, &requestId, &ack));
    uint8_t record[24] = {};
    size_t size = sizeof record;
    ASSERT_EQ(EventGetData(event, record, &size, 2000), GC_ERR_SUCCESS);
    uint32_t id = 0;
    // The record starts with the event id in this machine's byte order, as the plain copy compares
    // equal without a swap.
    std::memcpy(&id, record, 4);
    EXPECT_EQ(id, 0x9001u);
    EXPECT_EQ(size, 25u);
    EXPECT_EQ(GCUnregisterEvent(m_port, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
}

TEST_F(GigECameraTest, LostCameraReadsDisconnectedAndFailsCleanly) {
    auto& camera = StartCamera([](auto& c) { c.heartbeatTimeoutMs = 1500; });
    ASSERT_NO_FATAL_FAILURE(OpenFirstCamera());
    // A short time-out and a single retry let commands to the silent camera fail soon enough for
    // the 1500 ms bound below.
    ASSERT_EQ(WriteLE(m_port, kCommandTimeout, 100), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(m_port, kCommandRetries, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(BigEndian(ReadU32(m_port, kConnectionStatus)), 1u);

    camera.SetSilent(true);
    const auto lost = std::chrono::steady_clock::now();
    // Zero reads the same in either byte order, so no swap is needed here, unlike the check for 1
    // above.
    EXPECT_TRUE(WaitUntil([&] { return ReadU32(m_port, kConnectionStatus) == 0; }, 1500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - lost, 1500ms);  // within the heartbeat time-out
    // Once the heartbeat gives up, camera registers answer "not available" at once.
    GC_ERROR result = 0;
    // A second stage after the status turns 0: the status register still answers, while camera
    // registers must come to fail with this code. Each poll stores its result through the pointer.
    EXPECT_TRUE(WaitUntil([&] { ReadU32(m_port, kRegWidth, &result); return result == GC_ERR_NOT_AVAILABLE; }, 8000ms));
    const auto before = std::chrono::steady_clock::now();
    ReadU32(m_port, kRegWidth, &result);
    // 50 ms is half the command time-out set above, so a read that still waited for the camera's
    // answer could not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    // The closed handle must not be used again.
    m_device = nullptr;
}

TEST_F(GigECameraTest, CameraOpenedByAnotherProcessShowsInUse) {
    SKIP_UNDER_SANITIZERS();
    StartCamera();
    OtherProcess other;
    // The holder's answer comes before this process lists anything, so the camera is already taken
    // when its access status is read.
    ASSERT_EQ(StartHolder(other, false), 'o');
    ASSERT_NO_FATAL_FAILURE(OpenGigEInterface());
    ASSERT_EQ(UpdateDevices(), 1u);
    const std::string id = DeviceId();
    EXPECT_EQ(AccessStatus(id), DEVICE_ACCESS_STATUS_NOACCESS);
    EXPECT_EQ(RefusedOpen(id), "already opened device.(" + id + ").");
    // Finish closes the holder's input, its sign to let go, and waits for its exit code.
    EXPECT_EQ(other.Finish(), 0);
    // Released by the other process: free again.
    EXPECT_TRUE(WaitUntil([&] { UpdateDevices(); return AccessStatus(id) == DEVICE_ACCESS_STATUS_READWRITE; }, 3000ms));
}

TEST_F(GigECameraTest, ForceIpThroughTheInterfaceNodeMap) {
    auto& camera = StartCamera([](auto& c) {
        c.ip = 0x0A000005;  // 10.0.0.5/8: outside the adapter's subnet
        c.mask = 0xFF000000;
    });
    ASSERT_NO_FATAL_FAILURE(OpenGigEInterface());
    ASSERT_EQ(UpdateDevices(), 1u);
    const std::string id = DeviceId();
    // A camera outside the subnet is still listed, but with a status that sets it apart from one
    // ready to open.
    EXPECT_EQ(AccessStatus(id), DEVICE_ACCESS_STATUS_CUSTOM_ID);

    const std::string url = Text([&](char* t, size_t* s) { return GCGetPortURL(m_iface, t, s); });
    ASSERT_EQ(url.rfind("Local:GigEInterface.xml;10000;", 0), 0u) << url;
    // The last field of the URL is the length in hexadecimal, hence base 16; it sizes the buffer
    // for the read.
    const size_t length = std::stoul(url.substr(url.rfind(';') + 1), nullptr, 16);
    std::string xml(length, '\0');
    size_t size = length;
    ASSERT_EQ(GCReadPort(m_iface, 0x10000, xml.data(), &size), GC_ERR_SUCCESS);
    RemotePort port(m_iface);
    GenApi::CNodeMapRef map("Interface");
    map._LoadXMLFromString(xml);
    map._Connect(&port, "InterfacePort");
    GenApi::CIntegerPtr(map._GetNode("DeviceSelector"))->SetValue(0);
    EXPECT_EQ(GenApi::CStringPtr(map._GetNode("DeviceForceIPAddress"))->GetValue(), "10.0.0.5");
    GenApi::CStringPtr(map._GetNode("DeviceForceIPAddress"))->SetValue("169.254.1.9");
    GenApi::CStringPtr(map._GetNode("DeviceForceIPSubnetMask"))->SetValue("255.255.0.0");
    GenApi::CStringPtr(map._GetNode("DeviceForceIPGateWay"))->SetValue("0.0.0.0");
    // Address, mask and gateway are only stored until the command runs, so it must come last.
    GenApi::CCommandPtr(map._GetNode("DeviceForceIP"))->Execute();
    EXPECT_EQ(camera.CurrentIp(), 0xA9FE0109u);

    // The list is renewed so that the status reflects the new address. The old id still fits,
    // being made of model and serial number, not of the address.
    ASSERT_EQ(UpdateDevices(), 1u);
    EXPECT_EQ(AccessStatus(id), DEVICE_ACCESS_STATUS_READWRITE);
    ASSERT_EQ(IFOpenDevice(m_iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS);
}

// Finish has waited for the process to end, and the register is then read once without polling, so
// the privilege must be back by the time the holder is gone.
TEST_F(GigECameraTest, ProcessEndingWithACameraOpenExitsCleanly) {
    SKIP_UNDER_SANITIZERS();
    StartCamera();
    OtherProcess other;
    ASSERT_EQ(StartHolder(other, true), 'o');
    EXPECT_EQ(other.Finish(), 0);  // not ended by a signal
    EXPECT_EQ(m_camera->Register(0x0A00), 0u);  // the control privilege was given back
}

}  // namespace
}  // namespace pelorn::test
