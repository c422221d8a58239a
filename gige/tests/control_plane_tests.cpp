// The control plane end to end against the simulated camera in a private
// network: open, registers, memory, discovery, FORCEIP, heartbeat, events.
#include "gevproto/gev_wire.h"
#include "device.h"
#include "discovery.h"
#include "message_channel.h"
#include "gev_network_fixture.h"
#include "report.h"
#include "waits/wait_until.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvid::test {
namespace {

using namespace gevproto;
using ombrix::sim::CameraConfig;
using ombrix::sim::SendAction;
using ombrix::waits::WaitUntil;
using namespace std::chrono_literals;


class ControlPlane : public GevNetworkTest {};

// Follows control through a whole open and close: the privilege, message port and destination
// registers are set by the open, and the close puts privilege and port back to 0.
TEST_F(ControlPlane, OpenTakesControlAndReadsTheDeviceFacts) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    EXPECT_EQ(site.camera->Register(kRegControlPrivilege), GEV_ACCESS_CONTROL);
    EXPECT_NE(site.camera->Register(kRegMessagePort), 0u);
    // The simulator gives register values in host order, while the fixture keeps addresses in
    // network order, hence the ntohl.
    EXPECT_EQ(site.camera->Register(kRegMessageDestination), ntohl(site.hostAddress));
    EXPECT_TRUE(LogLines::Contains("[INFO] - GEV Version: 1.2"));
    EXPECT_TRUE(LogLines::Contains("[INFO] - Stream channel is available."));
    double tick = 0;
    EXPECT_EQ(GEVGetTimeOneTick(1, &tick), 0);
    EXPECT_DOUBLE_EQ(tick, 1.0);
    // Both outputs start at 9, which neither check accepts, so a call that returned 0 without
    // filling them would be noticed.
    uint8_t state = 9, second = 9;
    EXPECT_EQ(GEVGetConnectionStatus(1, &state, &second), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(second, 0);
    // The number is taken, so the second open is refused before it can disturb the first; the
    // close after it still succeeds.
    EXPECT_EQ(Open(1, site), GEV_STATUS_ALREADY_OPEN);
    EXPECT_EQ(GEVClose(1), 0);
    EXPECT_EQ(site.camera->Register(kRegControlPrivilege), 0u);
    EXPECT_EQ(site.camera->Register(kRegMessagePort), 0u);
}

// A monitor's write reports success and yet puts nothing on the wire: no write command arrives,
// and the width stays 640 although 5 was given.
TEST_F(ControlPlane, MonitorOpenSendsNoWrites) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site, GEV_ACCESS_MONITOR), 0);
    // The requests of the open are forgotten here, so that what is received below comes from the
    // write alone.
    site.camera->ClearReceived();
    uint32_t value = 5;
    EXPECT_EQ(GEVWriteRegister(1, kRegWidth, 1, &value), 0);
    EXPECT_TRUE(site.camera->Received(kWriteRegCmd).empty());
    EXPECT_EQ(site.camera->Register(kRegWidth), 640u);
}

TEST_F(ControlPlane, RegisterWriteSendsAtMost67Pairs) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    site.camera->ClearReceived();
    // Writes into the user-name block would stop at its end; the device's
    // answer does not matter here, only what was sent.
    std::vector<uint32_t> values(100, 0);
    GEVWriteRegister(1, kRegUserName, 100, values.data());
    auto sent = site.camera->Received(kWriteRegCmd);
    ASSERT_EQ(sent.size(), 1u);
    // Each pair is a 4-byte address and a 4-byte value, so 67 pairs make 67 * 8 = 536 payload
    // bytes, the number in the length field at offset 4. The 33 pairs left of the 100 would need a
    // second datagram, and none may follow.
    EXPECT_EQ(Get16(sent[0].datagram.data() + 4), 536);
    EXPECT_EQ(sent[0].datagram.size(), 8u + 536u);
}

TEST_F(ControlPlane, RegisterReadAcceptsOnlyTheDevicesAnswer) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    // A forger on the camera's link answers first, with the right id, from
    // another address; the real answer follows.
    int forger = -1;
    // A socket belongs to the namespace it was created in. Made inside Run, it keeps sending from
    // the camera's side of the link even when the hook uses it later from another thread.
    site.ns->Run([&] {
        ombrix::netns::RunProgram({"ip", "addr", "add", "169.254.1.99/16", "dev", site.cameraInterface});
        forger = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr("169.254.1.99");
        sa.sin_port = htons(kGvcpPort);
        bind(forger, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    });
    uint16_t hostPort = 0;
    {
        auto device = FindDevice(1);
        // The forged answer must reach the very port the library listens on for this device;
        // another port would make the test pass without testing anything.
        hostPort = device->control.localPort;
    }
    // The hook gets the finished acknowledge before it is sent. The forgery copies it, so request
    // id, status and length are right and only the value and the sender's address differ.
    site.camera->SetAnswerHook([&](uint16_t command, std::vector<uint8_t>& d) {
        if (command != kReadRegCmd) return SendAction{};
        std::vector<uint8_t> forged = d;
        Put32(forged.data() + 8, 0xDEADBEEF);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = site.hostAddress;
        to.sin_port = htons(hostPort);
        sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // The real answer is held back by 20 ms so that the forged one arrives first. If the
        // library took it, the width would read 0xDEADBEEF instead of 640.
        return SendAction{SendAction::Send, 20};
    });
    uint32_t width = 0;
    EXPECT_EQ(GEVReadRegister(1, kRegWidth, 1, &width), 0);
    EXPECT_EQ(width, 640u);
    // The hook refers to locals of this test and to the forger's socket, so it goes before the
    // socket is closed.
    site.camera->SetAnswerHook(nullptr);
    close(forger);
}

TEST_F(ControlPlane, RetriesAfterADroppedAnswerAndFailsWithTimeout) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    // Sets a 50 ms time-out and 3 tries, so that the read whose answers are dropped throughout
    // fails quickly.
    ASSERT_EQ(GEVSetReadWriteParameter(1, 50, 3), 0);
    std::atomic<int> seen{0};
    site.camera->SetAnswerHook([&](uint16_t command, std::vector<uint8_t>&) {
        if (command != kReadRegCmd) return SendAction{};
        // Only the first read answer is lost. The post-increment gives 0 once, then 1, 2 and so
        // on, which lets the repeated request through.
        return SendAction{seen++ == 0 ? SendAction::Drop : SendAction::Send};
    });
    uint32_t value = 0;
    EXPECT_EQ(GEVReadRegister(1, kRegHeight, 1, &value), 0);
    EXPECT_EQ(value, 480u);
    site.camera->SetAnswerHook([](uint16_t command, std::vector<uint8_t>&) {
        return SendAction{command == kReadRegCmd ? SendAction::Drop : SendAction::Send};
    });
    EXPECT_EQ(GEVReadRegister(1, kRegHeight, 1, &value), GEV_STATUS_TIMEOUT);
    EXPECT_TRUE(LogLines::Contains("[ERROR] - ReadRegister[0x0000A008] Status: C008"));
    site.camera->SetAnswerHook([](uint16_t command, std::vector<uint8_t>& d) {
        // The status is the first field of an acknowledge. A failing status comes back to the
        // caller as the device gave it, unlike the time-out above, which is the library's own
        // code.
        if (command == kReadRegCmd) Put16(d.data(), kStatusInvalidAddress);
        return SendAction{};
    });
    EXPECT_EQ(GEVReadRegister(1, kRegHeight, 1, &value), kStatusInvalidAddress);
    site.camera->SetAnswerHook(nullptr);
}

// Answers shorter than what was asked: the values that came are stored, and
// the read fails instead of passing the rest off as read.
TEST_F(ControlPlane, ShortAcknowledgesAreErrors) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    site.camera->SetAnswerHook([](uint16_t command, std::vector<uint8_t>& d) {
        // Matches just the answer to a read of three registers: 8 header bytes plus 3 * 4. Reads
        // of a single register, such as the heartbeat's, pass unchanged.
        if (command == kReadRegCmd && d.size() == 8 + 12) {
            d.resize(8 + 8);
            // The length field is lowered together with the datagram, so the answer is consistent
            // in itself and short only against what was asked.
            Put16(d.data() + 4, 8);
        }
        // A memory acknowledge repeats the 4-byte address before the data. Of the 16 bytes asked
        // for, 3 are left.
        if (command == kReadMemCmd && d.size() == 8 + 4 + 16) {
            d.resize(8 + 4 + 3);
            Put16(d.data() + 4, 4 + 3);
        }
        return SendAction{};
    });
    // The 7s mark what was not written: two values arrive and become 1, and the third has to stay
    // 7.
    uint32_t values[3] = {7, 7, 7};
    EXPECT_EQ(GEVReadRegister(1, kRegMessageChannels, 3, values), GEV_STATUS_WRONG_ACK);  // 0x0900, 0x0904, 0x0908
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[1], 1u);
    EXPECT_EQ(values[2], 7u) << "nothing stored beyond the acknowledge";
    uint8_t bytes[16];
    EXPECT_EQ(GEVReadMemory(1, kRegSerialNumber, 16, bytes), GEV_STATUS_WRONG_ACK);
    site.camera->SetAnswerHook(nullptr);
    // The same read succeeds once answers are whole again, so the short ones left nothing behind
    // that spoils later requests.
    EXPECT_EQ(GEVReadRegister(1, kRegMessageChannels, 3, values), 0);
}

TEST_F(ControlPlane, HeartbeatEnableFollowsWritesTheDeviceRefuses) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    site.camera->SetAnswerHook([](uint16_t command, std::vector<uint8_t>& d) {
        if (command == kWriteRegCmd) Put16(d.data(), kStatusAccessDenied);
        return SendAction{};
    });
    const uint32_t off = 0;
    EXPECT_EQ(GEVWriteRegister(1, kRegHeartbeatEnable, 1, &off), kStatusAccessDenied);
    // The library's own copy of the enable value follows the write even though the device refused
    // it, and so the copy and the register may differ from here on.
    EXPECT_EQ(FindDevice(1)->heartbeat.enable.load(), 0u);
    site.camera->SetAnswerHook(nullptr);
}

TEST_F(ControlPlane, MemoryTransfersKeepTheCallersBytesInPlace) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.serial = "ABCDEFGHIJKLMNOP"; }));
    ASSERT_EQ(Open(1, site), 0);

    // An unaligned 5-byte read lands exactly, and nothing past the buffer moves.
    uint8_t buffer[16];
    // The fill makes stray writes visible. Five bytes go to indices 4 to 8, so 0 to 3 and 9 to 12
    // must still hold 0xEE.
    std::memset(buffer, 0xEE, sizeof buffer);
    // Offset 3 is not a multiple of 4: the aligned range that covers bytes 3 to 7 is 0 to 7. The
    // caller must still get only D to H, without the A, B and C before them.
    ASSERT_EQ(GEVReadMemory(1, kRegSerialNumber + 3, 5, buffer + 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 4), 5), "DEFGH");
    for (int i : {0, 1, 2, 3, 9, 10, 11, 12}) EXPECT_EQ(buffer[i], 0xEE) << i;

    // A 5-byte write sends 8 data bytes, the rest zero padding.
    site.camera->ClearReceived();
    const char name[] = "hello";
    ASSERT_EQ(GEVWriteMemory(1, kRegUserName, 5, name), 0);
    auto sent = site.camera->Received(kWriteMemCmd);
    ASSERT_EQ(sent.size(), 1u);
    // The command is 8 header bytes, a 4-byte address and the data, where 5 bytes are rounded up
    // to 8.
    EXPECT_EQ(sent[0].datagram.size(), 8u + 4u + 8u);
    EXPECT_EQ(Get32(sent[0].datagram.data() + 8), uint32_t(kRegUserName));
    EXPECT_EQ(std::memcmp(sent[0].datagram.data() + 12, "hello\0\0\0", 8), 0);
    // Six zeroed bytes for a read of five leave the terminator that EXPECT_STREQ needs.
    char back[6] = {};
    ASSERT_EQ(GEVReadMemory(1, kRegUserName, 5, back), 0);
    EXPECT_STREQ(back, "hello");
}

// The callback has no user pointer, so its calls are gathered in a global, which the test empties
// before use.
std::vector<uint32_t> g_progress;
void Progress(uint8_t, uint32_t percent) { g_progress.push_back(percent); }

TEST_F(ControlPlane, DescriptionFileReadsInChunksWithProgress) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    char url[512] = {};
    // Reading 511 of the 512 zeroed bytes keeps the text terminated for sscanf.
    ASSERT_EQ(GEVReadMemory(1, kRegFirstUrl, sizeof url - 1, url), 0);
    unsigned address = 0, size = 0;
    char file[64] = {};
    // Three conversions have to succeed: the name up to the first semicolon, at most 63
    // characters, then address and size in hex.
    ASSERT_EQ(sscanf(url, "Local:%63[^;];%x;%x", file, &address, &size), 3) << url;
    EXPECT_STREQ(file, "OmbrixGevSim.xml");
    std::string xml(size, '\0');
    ASSERT_EQ(GEVReadMemory(1, address, size, xml.data()), 0);
    EXPECT_EQ(xml, ombrix::sim::DescriptionXml());

    g_progress.clear();
    ASSERT_EQ(GEVSetReadWriteMemoryCallback(1, &Progress), 0);
    // 1508 bytes take three chunks of at most 536: 536, 536 and 436.
    std::vector<uint8_t> three(3 * 536 - 100);
    ASSERT_EQ(GEVReadMemory(1, address, uint32_t(three.size()), three.data()), 0);
    // Progress counts chunks, not bytes, and is rounded up: 0 of 3 is 0, 1 of 3 is 33.3 and gives
    // 34, 2 of 3 is 66.7 and gives 67. By bytes the second value would be near 36. No 100 is
    // reported at the end.
    EXPECT_EQ(g_progress, (std::vector<uint32_t>{0, 34, 67}));
}

TEST_F(ControlPlane, ZippedDescriptionIsServedAsAZip) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.zipDescription = true; }));
    ASSERT_EQ(Open(1, site), 0);
    char url[512] = {};
    ASSERT_EQ(GEVReadMemory(1, kRegFirstUrl, sizeof url - 1, url), 0);
    unsigned address = 0, size = 0;
    // The file name is part of the format, so only the two numbers are converted and a different
    // name would give 0 instead of 2.
    ASSERT_EQ(sscanf(url, "Local:OmbrixGevSim.zip;%x;%x", &address, &size), 2) << url;
    std::vector<uint8_t> zip(size);
    ASSERT_EQ(GEVReadMemory(1, address, size, zip.data()), 0);
    EXPECT_EQ(zip, ombrix::sim::ZipSingleFile("OmbrixGevSim.xml", ombrix::sim::DescriptionXml()));
    EXPECT_EQ(zip[0], 'P');
    EXPECT_EQ(zip[1], 'K');
}

std::vector<uint32_t> g_discoveryProgress;
void DiscoveryProgress(uint32_t percent) { g_discoveryProgress.push_back(percent); }

TEST_F(ControlPlane, DiscoveryListsTheMakersCamerasOnEveryAdapterSorted) {
    // The last argument is the camera's final address octet, 20 here and 8 on the second adapter.
    // The cameras are added in the opposite of the expected order, so a list in order of discovery
    // would fail.
    AddCamera(0, Camera([](CameraConfig& c) { c.serial = "FIRST"; c.mac = {0, 0x11, 0x1C, 0, 0, 1}; }), 1500, 20);
    AddCamera(1, Camera([](CameraConfig& c) { c.serial = "SECOND"; c.mac = {0, 0x11, 0x1C, 0, 0, 2}; }), 1500, 8);
    auto& foreign = AddCamera(2, Camera([](CameraConfig& c) { c.manufacturer = "Fabrikam"; c.serial = "OTHER"; }));
    auto list = std::make_unique<GevDeviceList>();
    g_discoveryProgress.clear();
    ASSERT_EQ(GEVDiscovery(list.get(), &DiscoveryProgress, 200, 0), 0);
    ASSERT_EQ(list->count, 2);
    // 169.254.2.8 before 169.254.1.20: the last octet decides first.
    EXPECT_STREQ(list->devices[0].serialNumber, "SECOND");
    EXPECT_STREQ(list->devices[1].serialNumber, "FIRST");
    const GevDeviceRecord& r = list->devices[1];
    EXPECT_EQ(r.ipAddress, inet_addr("169.254.1.20"));
    EXPECT_EQ(r.adapterAddress, inet_addr("169.254.1.1"));
    // The mask is in host order, unlike the two addresses above, which are compared in network
    // order.
    EXPECT_EQ(r.subnetMask, 0xFFFF0000u);
    EXPECT_EQ(std::string(r.manufacturer, 6), "Ombrix");
    EXPECT_STREQ(r.adapterName, "gvh0");
    EXPECT_EQ(r.mac[5], 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.answeredAgain, 0u);
    EXPECT_FALSE(foreign.camera->Received(kDiscoveryCmd).empty()) << "the other maker was asked and dropped";
    ASSERT_FALSE(g_discoveryProgress.empty());
    EXPECT_EQ(g_discoveryProgress.back(), 100u);
    // With several adapters the percentage must run on over them and not start again at each one.
    EXPECT_TRUE(std::is_sorted(g_discoveryProgress.begin(), g_discoveryProgress.end()));
}

// A flood of forged answers adds a bounded number of records, and devices
// that never answer the privilege read cost one read's time together, not
// one each.
TEST_F(ControlPlane, DiscoveryBoundsForgedAnswersAndKeepsOneDeadline) {
    std::vector<CameraSite*> sites = {&AddCamera(0, CameraConfig{}), &AddCamera(1, CameraConfig{})};
    for (CameraSite* site : sites) {
        ombrix::sim::GevCamera* camera = site->camera.get();
        const bool forger = site == sites[0];
        camera->SetAnswerHook([camera, forger](uint16_t command, std::vector<uint8_t>& d) {
            // Privilege reads are never answered, neither by the flooding camera nor by the other,
            // so each record ends with status 1.
            if (command == kReadRegCmd) return SendAction{SendAction::Drop};
            if (command != kDiscoveryCmd || !forger) return SendAction{};
            const auto asked = camera->Received(kDiscoveryCmd);
            std::vector<uint8_t> forged = d;
            for (uint32_t i = 0; i < 100 && !asked.empty(); ++i) {
                // Every forgery claims another address, the camera's own plus 100 to 199, so they
                // cannot be merged as repeated answers of one device.
                Put32(forged.data() + kHeaderSize + kDiscCurrentIp, Get32(d.data() + kHeaderSize + kDiscCurrentIp) + 100 + i);
                camera->SendFromControlPort(forged, asked.back().fromAddress, asked.back().fromPort);
            }
            return SendAction{};
        });
    }
    auto list = std::make_unique<GevDeviceList>();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(GEVDiscovery(list.get(), nullptr, 200, 0), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // The flooded adapter address contributes 64 records and the other one its single camera.
    EXPECT_EQ(list->count, 64 + 1) << "at most 64 from the flooded adapter address";
    for (int i = 0; i < list->count; ++i) EXPECT_EQ(list->devices[i].status, 1) << "privilege unknown";
    // Two adapters of 200 ms, then one privilege read's 2800 ms, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(400 + 2800 + 2000));
    for (CameraSite* site : sites) site->camera->SetAnswerHook(nullptr);
}

// A flood beside the real camera, which answers last: forged answers repeating
// one MAC under 100 addresses and 100 malformed ones (another request's id, a
// failing status, no MAC). The list keeps its bound, the camera is in it, and
// the library says answers were dropped.
TEST_F(ControlPlane, DiscoveryFloodDoesNotHideTheCameraAnsweringLast) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.serial = "REAL"; }));
    ombrix::sim::GevCamera* camera = site.camera.get();
    camera->SetAnswerHook([camera](uint16_t command, std::vector<uint8_t>& d) {
        if (command == kReadRegCmd) return SendAction{SendAction::Drop};
        if (command != kDiscoveryCmd) return SendAction{};
        const auto asked = camera->Received(kDiscoveryCmd);
        // Without a recorded request there is no address to send the forgeries to.
        if (asked.empty()) return SendAction{};
        for (uint32_t i = 0; i < 200; ++i) {
            std::vector<uint8_t> forged = d;
            uint8_t* p = forged.data() + kHeaderSize;
            // Forgery i claims the camera's address plus 100 + i: the well-formed ones lie at plus
            // 100 to 199 and the malformed ones from plus 200 on, which is how they are told apart
            // below.
            Put32(p + kDiscCurrentIp, Get32(d.data() + kHeaderSize + kDiscCurrentIp) + 100 + i);
            std::strncpy(reinterpret_cast<char*>(p + kDiscSerial), "FORGED", 16);
            const uint8_t hostile[6] = {0x02, 0x66, 0x66, 0, 0, 1};
            // The MAC is stored in two fields, two bytes in the high one and four in the low one.
            std::memcpy(p + kDiscMacHigh, hostile, 2);
            std::memcpy(p + kDiscMacLow, hostile + 2, 4);
            if (i >= 100) {
                // The faults take turns: i = 100 gives 1, a failing status, 101 gives 2, no MAC,
                // and 102 gives 0, the wrong id.
                switch (i % 3) {
                case 0: Put16(forged.data() + 6, 7); break;  // the id of no request of ours
                case 1: Put16(forged.data(), 0x8001); break;
                case 2: std::memset(p + kDiscMacHigh, 0, 2), std::memset(p + kDiscMacLow, 0, 4); break;
                }
            }
            camera->SendFromControlPort(forged, asked.back().fromAddress, asked.back().fromPort);
            // Paced, so that the host's receive buffer takes every answer.
            if (i % 20 == 19) std::this_thread::sleep_for(2ms);
        }
        // The camera's own answer is sent only after the hook returns, behind all 200 forgeries.
        return SendAction{};
    });
    std::mutex debugLock;
    std::vector<std::string> debugLines;
    SetDebugSink([&](const std::string& l) {
        // The sink may be called from a thread of the library, so the lines are kept under a lock.
        std::lock_guard g(debugLock);
        debugLines.push_back(l);
    });
    auto list = std::make_unique<GevDeviceList>();
    ASSERT_EQ(GEVDiscovery(list.get(), nullptr, 1000, 0), 0);
    // Sink and hook are taken out before the checks, as the sink refers to locals of this test.
    SetDebugSink(nullptr);
    camera->SetAnswerHook(nullptr);
    EXPECT_EQ(list->count, 64) << "the bound of one adapter address holds";
    int real = 0, malformed = 0;
    for (int i = 0; i < list->count; ++i) {
        real += std::string(list->devices[i].serialNumber) == "REAL";
        malformed += ntohl(list->devices[i].ipAddress) >= ntohl(site.cameraAddress) + 200;  // forged from the 100th on
    }
    EXPECT_EQ(real, 1) << "the real camera answered last and is listed";
    EXPECT_EQ(malformed, 0) << "well-formed answers come before malformed ones";
    // 201 answers less 64 records leave 137 if all arrive; asking for more than 100 leaves room
    // for a few lost on the way.
    EXPECT_GT(list->dropped, 100);
    std::lock_guard g(debugLock);
    // The flood is reported by one line for the adapter, not by one for each dropped answer.
    ASSERT_EQ(debugLines.size(), 1u);
    // rfind with position 0 compares at the start alone, so this is a test for the prefix.
    EXPECT_EQ(debugLines[0].rfind("[WARNING] - Discovery through gvh0 (169.254.1.1): ", 0), 0u) << debugLines[0];
    EXPECT_NE(debugLines[0].find(" answers dropped, 64 devices at most per adapter address"), std::string::npos) << debugLines[0];
}

TEST_F(ControlPlane, DiscoveryMarksRepeatedAnswersAndControlledDevices) {
    auto& site = AddCamera(0, CameraConfig{});
    site.camera->SetAnswerHook([](uint16_t command, std::vector<uint8_t>&) {
        // Only discovery answers are doubled; the register traffic of the open below stays normal.
        return SendAction{command == kDiscoveryCmd ? SendAction::Duplicate : SendAction::Send};
    });
    ASSERT_EQ(Open(1, site), 0);
    auto list = std::make_unique<GevDeviceList>();
    ASSERT_EQ(GEVDiscovery(list.get(), nullptr, 200, 0), 0);
    ASSERT_EQ(list->count, 1);
    // The second answer raises a counter on the existing record and does not add another one.
    EXPECT_EQ(list->devices[0].answeredAgain, 1u);
    // Discovery does not single out this process: the device it opened itself is shown like one
    // controlled from elsewhere.
    EXPECT_EQ(list->devices[0].status, 3) << "another application holds control";
}

TEST_F(ControlPlane, ForceIpMovesTheCamera) {
    auto& site = AddCamera(0, CameraConfig{});
    const auto& mac = site.camera->Config().mac;
    EXPECT_EQ(GEVForceIp(0xA9FE0707, 0xFFFF0000, 0, mac.data()), 0);
    EXPECT_EQ(site.camera->CurrentIp(), 0xA9FE0707u);
    auto list = std::make_unique<GevDeviceList>();
    ASSERT_EQ(GEVDiscovery(list.get(), nullptr, 200, 0), 0);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->devices[0].ipAddress, inet_addr("169.254.7.7"));
    // No device has this MAC, so nobody acknowledges and the call runs into its time-out.
    const uint8_t other[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(GEVForceIp(0xA9FE0808, 0xFFFF0000, 0, other), GEV_STATUS_TIMEOUT);
}

TEST_F(ControlPlane, NetConfigResetsTheAddressAtCloseThroughTheDevicesAdapter) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    // The new address is only stored in the device here; the camera is told to take up a new
    // configuration when it is closed.
    ASSERT_EQ(GEVSetNetConfig(1, 0, 0xA9FE0909, 0xFFFF0000, 0), 0);
    uint8_t dhcp = 9;
    uint32_t ip, mask, gateway;
    ASSERT_EQ(GEVGetNetConfig(1, &dhcp, &ip, &mask, &gateway), 0);
    EXPECT_EQ(dhcp, 0);
    EXPECT_EQ(ip, 0xA9FE0909u);
    EXPECT_EQ(mask, 0xFFFF0000u);
    site.camera->ClearReceived();
    ASSERT_EQ(GEVClose(1), 0);
    // The close asks for no acknowledge of this command and may return before the camera has taken
    // it in, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return !site.camera->Received(kForceIpCmd).empty(); }, 1000ms));
    auto forceIp = site.camera->Received(kForceIpCmd)[0];
    EXPECT_EQ(forceIp.fromAddress, site.hostAddress);
    EXPECT_EQ(forceIp.datagram[1], 0x00) << "no acknowledge asked for address 0";
    // The address field starts 20 bytes into the payload, at 8 + 20 = 28. Zero there asks the
    // device to configure itself again.
    EXPECT_EQ(Get32(forceIp.datagram.data() + 28), 0u);
}

TEST_F(ControlPlane, FiveMissedHeartbeatsFailTheConnection) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.heartbeatTimeoutMs = 300; }));
    ASSERT_EQ(Open(1, site), 0);
    // One try of 30 ms per read lets the missed heartbeats add up quickly.
    ASSERT_EQ(GEVSetReadWriteParameter(1, 30, 1), 0);
    site.camera->SetSilent(true);
    uint8_t state = 0, second;
    ASSERT_TRUE(WaitUntil([&] { GEVGetConnectionStatus(1, &state, &second); return state == 2; }, 5000ms));
    auto lines = LogLines::Take();
    // The loss is logged once when it is noticed and not again for each further miss; the failure
    // too is logged once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[WARNING] - CCP lost."), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ERROR] - CCP connection failure"), 1);
    uint32_t value;
    // After the failure both calls return the library's own code instead of GEV_STATUS_TIMEOUT.
    EXPECT_EQ(GEVReadRegister(1, kRegWidth, 1, &value), GEV_STATUS_CONNECTION_FAILED);
    EXPECT_EQ(GEVWriteRegister(1, kRegWidth, 1, &value), GEV_STATUS_CONNECTION_FAILED);
    // A failed number may be opened again.
    site.camera->SetSilent(false);
    // 400 ms exceed the camera's heartbeat time-out of 300 ms; before that it would still hold the
    // old connection as its controller and refuse the new open.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the camera drops the lost application
    EXPECT_EQ(Open(1, site), 0);
}

// A camera whose answers all come later than the command time-out (a link
// full of stream traffic) fails every read, yet it answers: it is never
// given up, as it keeps us as its controller.
TEST_F(ControlPlane, LateAnswersNeverFailTheConnection) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.heartbeatTimeoutMs = 300; }));
    ASSERT_EQ(Open(1, site), 0);
    ASSERT_EQ(GEVSetReadWriteParameter(1, 30, 1), 0);
    site.camera->SetAnswerHook([](uint16_t command, std::vector<uint8_t>&) {
        // Each read answer comes after 60 ms, twice the 30 ms set above, so the read it belongs to
        // has already failed. Other commands are answered at once.
        return SendAction{SendAction::Send, command == kReadRegCmd ? 60 : 0};
    });
    site.camera->ClearReceived();
    // Far more failed reads than the five that end a silent camera's connection.
    ASSERT_TRUE(WaitUntil([&] { return site.camera->Received(kReadRegCmd).size() >= 25; }, 20000ms));
    uint8_t state = 9, second;
    ASSERT_EQ(GEVGetConnectionStatus(1, &state, &second), 0);
    // The state may well show trouble at this moment; what it must not be is the final failure.
    EXPECT_NE(state, GEV_CONNECTION_FAILED);
    EXPECT_FALSE(LogLines::Contains("[ERROR] - CCP connection failure"));
    site.camera->SetAnswerHook(nullptr);
    // Once answers are in time again the connection has to return to state 0 by itself, without a
    // new open.
    ASSERT_TRUE(WaitUntil([&] { GEVGetConnectionStatus(1, &state, &second); return state == 0; }, 5000ms));
}

// The device's access-denied answer and the library's failed connection have
// one value: an open only ever passes on the device's, and for an open device
// the connection state tells the two apart.
TEST_F(ControlPlane, DeviceRefusalAndFailedConnectionAreToldApart) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.heartbeatTimeoutMs = 300; }));
    ASSERT_EQ(Open(1, site), 0);
    // The second open comes from the same process but as another device number, which the camera
    // treats as a different application.
    EXPECT_EQ(Open(2, site), kStatusAccessDenied) << "another application controls the device";
    EXPECT_FALSE(IsInUse(2));

    site.camera->SetAnswerHook([](uint16_t command, std::vector<uint8_t>& d) {
        if (command == kReadRegCmd) Put16(d.data(), kStatusAccessDenied);
        return SendAction{};
    });
    uint32_t value = 0;
    EXPECT_EQ(GEVReadRegister(1, kRegWidth, 1, &value), kStatusAccessDenied);
    // 350 ms are longer than the 300 ms heartbeat time-out, so at least one heartbeat falls into
    // this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));  // the heartbeat meets the refusal too
    uint8_t state = 9, second;
    ASSERT_EQ(GEVGetConnectionStatus(1, &state, &second), 0);
    EXPECT_EQ(state, GEV_CONNECTION_CONNECTED) << "a refusal is neither counted nor reported";
    EXPECT_FALSE(LogLines::Contains("[WARNING] - CCP lost."));
    site.camera->SetAnswerHook(nullptr);

    ASSERT_EQ(GEVSetReadWriteParameter(1, 30, 1), 0);
    // From here the camera gives no answer at all, and this, unlike a refusal, does lead to the
    // failed state.
    site.camera->SetSilent(true);
    ASSERT_TRUE(WaitUntil([&] { GEVGetConnectionStatus(1, &state, &second); return state == GEV_CONNECTION_FAILED; },
                          5000ms));
    EXPECT_EQ(GEVReadRegister(1, kRegWidth, 1, &value), GEV_STATUS_CONNECTION_FAILED);
}

TEST_F(ControlPlane, HeartbeatRetakesControlTheDeviceDropped) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.heartbeatTimeoutMs = 300; }));
    ASSERT_EQ(Open(1, site), 0);
    // The camera loses us (as after a pulled cable) and clears the message port.
    site.camera->SetRegister(kRegControlPrivilege, 0);
    site.camera->SetSilent(true);
    // The silence of 350 ms outlasts the 300 ms time-out, so the camera has given up its
    // controller before it speaks again.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    site.camera->SetSilent(false);
    // The message port is awaited because it is written again only after control was retaken; the
    // privilege can then be checked without another wait.
    ASSERT_TRUE(WaitUntil([&] { return site.camera->Register(kRegMessagePort) != 0; }, 3000ms));
    EXPECT_EQ(site.camera->Register(kRegControlPrivilege), GEV_ACCESS_CONTROL);
    EXPECT_TRUE(LogLines::Contains("[WARNING] - CCP access lost. Access mode reset."));
    uint8_t state = 9, second;
    ASSERT_TRUE(WaitUntil([&] { GEVGetConnectionStatus(1, &state, &second); return state == 0; }, 2000ms));
}

// Whether a datagram waits in the receive queue of this thread's UDP socket on
// `port` (this thread's network namespace).
bool DatagramWaitsOnPort(uint16_t port) {
    // The table is that of the calling thread. A camera thread may sit in another network
    // namespace than the process's main thread, whose table /proc/self would show.
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[8];
    // The table writes ports as four upper-case hex digits, so port 3956 is looked for as :0F74.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;  // queues: "tx:rx", in hex
        // The address column ends in the port, as in 0100FEA9:0F74. The length check comes first,
        // since size() - 5 would wrap on a shorter field.
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 &&
            std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0)
            return true;
    }
    return false;
}

// A camera notes a heartbeat when it arrives: held up past its heartbeat
// time-out (as a simulated camera on starved cores is), it first takes in the
// host's commands waiting for it, and keeps the host that sent them.
TEST_F(ControlPlane, HeartbeatWaitingForAHeldUpCameraKeepsControl) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.heartbeatTimeoutMs = 300; }));
    ASSERT_EQ(Open(1, site), 0);
    std::atomic<bool> held{false};
    // 64 bits wide so that -1 can mean no answer yet while every 32-bit register value remains
    // possible.
    std::atomic<int64_t> privilegeAfter{-1};  // in the first answer after the held-up one
    site.camera->SetAnswerHook([&](uint16_t command, std::vector<uint8_t>& d) {
        if (command != kReadRegCmd) return SendAction{};  // only the heartbeat reads meanwhile
        // The exchange lets just the first read answer be held up; later ones go to the branch
        // that records the privilege.
        if (!held.exchange(true)) {
            // Runs on the camera's control thread: nothing is taken in meanwhile.
            const auto timedOut = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
            // Goes on until both conditions are met: 400 ms have passed, more than the 300 ms
            // time-out, and a further command of the host is queued. Leaving earlier would not
            // show whether the camera honours a waiting heartbeat.
            while (std::chrono::steady_clock::now() < timedOut || !DatagramWaitsOnPort(kGvcpPort))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (privilegeAfter.load() < 0 && d.size() >= kHeaderSize + 4) {
            privilegeAfter = Get32(d.data() + kHeaderSize);
        }
        return SendAction{};
    });
    ASSERT_TRUE(WaitUntil([&] { return privilegeAfter.load() >= 0; }, 5000ms));
    site.camera->SetAnswerHook(nullptr);
    EXPECT_EQ(privilegeAfter.load(), GEV_ACCESS_CONTROL) << "the camera dropped the host whose heartbeat waited";
}

TEST_F(ControlPlane, HeartbeatWaitsWhileTheEnableRegisterIsZero) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.heartbeatEnable = 0; }));
    ASSERT_EQ(Open(1, site), 0);
    // With a beat every 90 ms, the 150 ms of listening below would catch one if the heartbeat ran
    // in spite of the zero.
    ASSERT_EQ(GEVSetHeartbeatRate(1, 90), 0);
    site.camera->ClearReceived();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(site.camera->Received(kReadRegCmd).empty());
    uint32_t on = 1;
    // The library sees its own write to the enable register and starts the heartbeat without a new
    // open.
    ASSERT_EQ(GEVWriteRegister(1, kRegHeartbeatEnable, 1, &on), 0);
    EXPECT_TRUE(WaitUntil([&] { return !site.camera->Received(kReadRegCmd).empty(); }, 1000ms));
}

TEST_F(ControlPlane, ChannelParameterPeriodDoesNotWrapForShortTimeouts) {
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.heartbeatTimeoutMs = 150; }));
    ASSERT_EQ(Open(1, site), 0);
    GevChannelParams params{};
    // 1000 ms is longer than the device's 150 ms time-out, so the library has to choose a shorter
    // period. Taking a larger margin from 150 in unsigned arithmetic would give a huge number,
    // which the upper check below catches.
    params.heartbeatPeriodMs = 1000;
    params.controlTimeoutMs = 200;
    params.retryCount = 3;
    params.streamPacketTimeoutMs = 100;
    params.resendBudget = 5;
    params.imageWaitTimeoutMs = 700;
    ASSERT_EQ(GEVSetChannelParameter(1, &params), 0);
    GevChannelParams back{};
    ASSERT_EQ(GEVGetChannelParameter(1, &back), 0);
    EXPECT_GT(back.heartbeatPeriodMs, 0u);
    EXPECT_LT(back.heartbeatPeriodMs, 150u);
    EXPECT_EQ(back.resendBudget, 5);
    EXPECT_EQ(back.imageWaitTimeoutMs, 700u);

    ASSERT_EQ(GEVSetHeartbeatRate(1, 3000), 0);
    ASSERT_EQ(GEVGetChannelParameter(1, &back), 0);
    // A rate of 3000 ms is cut to 1000 ms.
    EXPECT_EQ(back.heartbeatPeriodMs, 1000u);
}

// Collects events for the test. Callbacks run on the library's thread while the test reads, so
// both sides take the lock.
struct EventSink {
    std::mutex lock;
    std::vector<GevEventRecord> records;
    std::vector<std::vector<uint8_t>> data;
    static void Callback(uint8_t, const GevEventRecord* r, void* user) {
        auto* self = static_cast<EventSink*>(user);
        std::lock_guard l(self->lock);
        self->records.push_back(*r);
        const auto* p = static_cast<const uint8_t*>(r->data);
        self->data.emplace_back(p, p + r->dataLength);
        // The payload has been copied into data; the pointer in the stored record is cleared, as
        // it need not be valid after the callback returns.
        self->records.back().data = nullptr;
    }
    size_t Count() {
        std::lock_guard l(lock);
        return records.size();
    }
};

TEST_F(ControlPlane, EventsAreAcknowledgedReportedAndDelivered) {
    std::mutex debugLock;
    std::vector<std::string> debugLines;
    SetDebugSink([&](const std::string& l) {
        std::lock_guard g(debugLock);
        debugLines.push_back(l);
    });
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    EventSink sink;
    ASSERT_EQ(GEVSetMessageChannelCallback(1, &EventSink::Callback, &sink), 0);

    uint16_t id = 0;
    ombrix::sim::EventAcknowledge ack;
    ASSERT_TRUE(site.camera->SendEvent(0x0003, true, false, {}, &id, &ack));
    // The first event is sent without data and the second with it, and the kind of acknowledge has
    // to match.
    EXPECT_EQ(ack.answer, kEventAck);
    EXPECT_EQ(ack.id, id);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 1; }, 1000ms));
    {
        std::lock_guard g(debugLock);
        ASSERT_EQ(debugLines.size(), 1u);
        EXPECT_EQ(debugLines[0], "[INFO] - Message Channel Device 1 -> (ack) start of exposure\r\n");
    }

    // A stray datagram from the device must not stop the shared thread.
    std::vector<uint8_t> stray = {0x42, 0x01, 0x00, 0x80, 0, 0, 0, 9};
    site.camera->SendFromControlPort(stray, site.hostAddress, uint16_t(site.camera->Register(kRegMessagePort)));

    const std::vector<uint8_t> payload(16, 0xAB);
    ASSERT_TRUE(site.camera->SendEvent(0x9001, true, true, payload, &id, &ack));
    EXPECT_EQ(ack.answer, kEventDataAck);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 2; }, 1000ms));
    std::lock_guard g(sink.lock);
    EXPECT_EQ(sink.records[0].eventId, 0x0003);
    EXPECT_EQ(sink.records[0].blockId, 1u);
    EXPECT_EQ(sink.records[0].dataLength, 0);
    EXPECT_EQ(sink.records[1].eventId, 0x9001);
    // The id needs more than 32 bits, so a library that kept only the low half would report 1, the
    // same as for the first event.
    EXPECT_EQ(sink.records[1].blockId, 0x100000001ull);
    EXPECT_EQ(sink.records[1].dataLength, 16);
    EXPECT_EQ(sink.data[1], payload);
    // The sink refers to debugLock and debugLines and must be gone before they are.
    SetDebugSink(nullptr);
}

TEST_F(ControlPlane, MessageChannelCallbackNeedsEventSupport) {
    // With this capability value the device does not offer events, and setting the callback is
    // refused although the open itself succeeds.
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.gvcpCapability = 0x06; }));
    ASSERT_EQ(Open(1, site), 0);
    EXPECT_EQ(GEVSetMessageChannelCallback(1, &EventSink::Callback, nullptr), GEV_STATUS_NOT_SUPPORTED);
}

// One request of the open, as the camera sees it arrive.
struct OpenRequest {
    uint16_t command;
    uint32_t address;
    // Compares the command and the first address of the payload. The size is checked first, so a
    // request without payload is no match instead of a read past its end.
    bool Is(uint16_t c, const std::vector<uint8_t>& d) const {
        return c == command && d.size() >= kHeaderSize + 4 && Get32(d.data() + kHeaderSize) == address;
    }
};

// The camera falls silent at one request of the open: the open asks it in
// rounds (fewer while the camera has never answered, so that an absent one
// is given up soon), then fails naming it, and leaves the number free.
TEST_F(ControlPlane, OpenFailsNamingTheRequestLeftUnanswered) {
    struct Case {
        OpenRequest silentFrom;
        GevStatus status;
        // 2 * 3 = 6 when the camera has not answered anything yet, and 3 * 3 = 9 once it has.
        int sends;  // rounds times the retries of one round
        const char* line;
    };
    const Case cases[] = {
        {{kReadRegCmd, kRegControlPrivilege}, GEV_STATUS_NO_PRIVILEGE_ANSWER, 2 * 3,
         "[ERROR] - Open device failed: no answer to read register 0x00000A00"},
        {{kWriteRegCmd, kRegControlPrivilege}, GEV_STATUS_TIMEOUT, 3 * 3,
         "[ERROR] - Open device failed: no answer to write register 0x00000A00"},
        {{kReadRegCmd, kRegHeartbeatTimeout}, GEV_STATUS_TIMEOUT, 3 * 3,
         "[ERROR] - Open device failed: no answer to read register 0x00000938"},
        {{kReadRegCmd, kRegStreamChannels}, GEV_STATUS_TIMEOUT, 3 * 3,
         "[ERROR] - Open device failed: no answer to read register 0x00000904"},
    };
    auto& site = AddCamera(0, CameraConfig{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogLines::Take();
        // A fresh camera each time: the last open left it owned by a port now closed.
        site.camera.reset();
        // The camera has to be built inside the namespace so that its sockets lie on the far end
        // of the link. Its configuration takes the address in host order.
        site.ns->Run([&] {
            site.camera = std::make_unique<ombrix::sim::GevCamera>(Camera([&](CameraConfig& config) {
                config.ip = ntohl(site.cameraAddress);
                config.interfaceName = site.cameraInterface;
            }));
        });
        ASSERT_TRUE(site.camera->Running());
        // Shared and captured by value: the hook stays in the camera after this pass of the loop
        // has ended, and the next pass destroys that camera only after its own start.
        auto silent = std::make_shared<std::atomic<bool>>(false);
        auto sends = std::make_shared<std::atomic<int>>(0);
        site.camera->SetCommandHook([c, silent, sends](uint16_t command, const std::vector<uint8_t>& d) {
            // From the first match on every request is dropped, but only those matching the case
            // are counted, so other traffic does not change the number.
            if (c.silentFrom.Is(command, d)) {
                *silent = true;
                ++*sends;
            }
            return SendAction{*silent ? SendAction::Drop : SendAction::Send};
        });
        EXPECT_EQ(Open(1, site), c.status);
        // NOT_OPEN shows that the failed open gave its device number back, which the next case
        // needs for its own open.
        EXPECT_EQ(debug_info(1), GEV_STATUS_NOT_OPEN);
        EXPECT_EQ(sends->load(), c.sends);
        EXPECT_TRUE(LogLines::Contains(c.line));
    }
}

// Steps that only serve events go unanswered every round: the open goes on
// with a warning and without events.
TEST_F(ControlPlane, OpenGoesOnWithoutTheMessageChannel) {
    struct Case {
        OpenRequest answersLost;
        const char* warning;
        // Only the lost answer to the destination write leaves events usable; without the channel
        // count or the port they are off.
        bool eventsUsable;
    };
    const Case cases[] = {
        {{kReadRegCmd, kRegMessageChannels}, "[WARNING] - Can't read register number of message channel.", false},
        {{kWriteRegCmd, kRegMessageDestination},
         "[WARNING] - Can't write to GevMCDA register to set message channel ip address.", true},
        {{kWriteRegCmd, kRegMessagePort}, "[WARNING] - Can't write to GevMCP register to set message channel port.",
         false},
    };
    auto& site = AddCamera(0, CameraConfig{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        LogLines::Take();
        // The camera acts on the request; every answer to it is lost.
        ombrix::sim::GevCamera& camera = *site.camera;
        camera.SetAnswerHook([&camera, c](uint16_t command, std::vector<uint8_t>&) {
            // An answer hook sees only the command and the reply, so the request is looked up as
            // the last one received with that command.
            const auto received = camera.Received(command);
            const bool lost = !received.empty() && c.answersLost.Is(command, received.back().datagram);
            return SendAction{lost ? SendAction::Drop : SendAction::Send};
        });
        ASSERT_EQ(Open(1, site), 0);
        camera.SetAnswerHook(nullptr);
        EXPECT_TRUE(LogLines::Contains(c.warning));
        EXPECT_TRUE(LogLines::Contains("[INFO] - Stream channel is available."));
        EXPECT_EQ(GEVSetMessageChannelCallback(1, &EventSink::Callback, nullptr),
                  c.eventsUsable ? GEV_STATUS_SUCCESS : GEV_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(GEVClose(1), 0);
    }
}

TEST_F(ControlPlane, OpenWritesTheDatedLogFile) {
    const auto root = std::filesystem::temp_directory_path() / ("corvid-open-" + std::to_string(getpid()));
    // The log folder is found through this variable. The process id keeps test runs that go on at
    // the same time out of each other's folder.
    setenv("ProgramData", root.c_str(), 1);
    auto& site = AddCamera(0, Camera([](CameraConfig& c) { c.serial = "SN/../42"; }));
    ASSERT_EQ(Open(1, site), 0);
    const auto folder = root / "OMBRIX" / "Logs" / "QXJ";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    // The slashes of the serial number become underscores and the dots stay: SN/../42 turns into
    // SN_.._42, a single file name in the folder.
    EXPECT_EQ(files[0].filename().string().rfind("SN_.._42_", 0), 0u) << files[0];
    std::ifstream in(files[0]);
    std::string banner;
    std::getline(in, banner);
    EXPECT_EQ(banner, "------------------------------ Ombrix QXJ Log File ------------------------------");
    GEVClose(1);
    std::filesystem::remove_all(root);
}

TEST_F(ControlPlane, DiscoveryDropsAnswersThatAreNot256Bytes) {
    auto& site = AddCamera(0, CameraConfig{});
    // One size below and one above the expected length; resize cuts the answer or pads it with
    // zeros.
    for (size_t size : {200u, 300u}) {
        site.camera->SetAnswerHook([size](uint16_t command, std::vector<uint8_t>& d) {
            if (command == kDiscoveryCmd) d.resize(size, 0);
            return SendAction{};
        });
        auto list = std::make_unique<GevDeviceList>();
        ASSERT_EQ(GEVDiscovery(list.get(), nullptr, 150, 0), 0);
        EXPECT_EQ(list->count, 0) << size << " bytes";
    }
    site.camera->SetAnswerHook(nullptr);
}

// Without a time per address each adapter address takes two seconds, so two
// adapters take four, and the progress reaches 100 only then.
TEST(DiscoveryTiming, DefaultTimeIsTwoSecondsPerAdapter) {
    // The qualification is needed because the callback of the same name further up hides the
    // library's function. The arguments are the elapsed ms, the number of adapters and the ms for
    // each.
    EXPECT_EQ(corvid::DiscoveryProgress(0, 2, 0), 0u);
    EXPECT_EQ(corvid::DiscoveryProgress(2000, 2, 0), 50u);
    // 3999 of 4000 ms are 99.975 percent; cutting off the fraction keeps 100 for the real end.
    EXPECT_EQ(corvid::DiscoveryProgress(3999, 2, 0), 99u);
    EXPECT_EQ(corvid::DiscoveryProgress(4000, 2, 0), 100u);
    EXPECT_EQ(corvid::DiscoveryProgress(9000, 2, 0), 100u) << "never above 100";
    // Two adapters of 300 ms take 600 ms, and 150 of those are 25 percent.
    EXPECT_EQ(corvid::DiscoveryProgress(150, 2, 300), 25u) << "a given time replaces the default";
}

TEST_F(ControlPlane, NetConfigWithNothingAskedWritesNothingButResetsAtClose) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    site.camera->ClearReceived();
    ASSERT_EQ(GEVSetNetConfig(1, 0, 0, 0, 0), 0);
    EXPECT_TRUE(site.camera->Received(kWriteRegCmd).empty());
    ASSERT_EQ(GEVClose(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return !site.camera->Received(kForceIpCmd).empty(); }, 1000ms));
    // Although no setting was asked for, the call alone is enough to make the close send a FORCEIP
    // with address 0.
    EXPECT_EQ(Get32(site.camera->Received(kForceIpCmd)[0].datagram.data() + 28), 0u);
}

// The shared thread lives while a device with control is open; a monitor
// closed first leaves it alone, the last controlling close ends it, and the
// next open starts a working one again.
TEST_F(ControlPlane, MessageChannelEndsWithTheLastControllingClose) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    ASSERT_EQ(Open(2, site, GEV_ACCESS_MONITOR), 0);
    // The port serves as the sign of life of the shared thread: nonzero while it runs, 0 after it
    // has ended.
    const uint16_t port = MessageChannelPort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(GEVClose(2), 0);
    EXPECT_EQ(MessageChannelPort(), port);
    ASSERT_EQ(GEVClose(1), 0);
    EXPECT_EQ(MessageChannelPort(), 0);

    ASSERT_EQ(Open(1, site), 0);
    EXPECT_NE(MessageChannelPort(), 0);
    EventSink sink;
    ASSERT_EQ(GEVSetMessageChannelCallback(1, &EventSink::Callback, &sink), 0);
    uint16_t id = 0;
    ombrix::sim::EventAcknowledge ack;
    // A nonzero port alone would not prove that the restarted thread works, so an event is sent
    // through it.
    ASSERT_TRUE(site.camera->SendEvent(0x0004, true, false, {}, &id, &ack));
    EXPECT_TRUE(WaitUntil([&] { return sink.Count() == 1; }, 1000ms));
}

// Stays in the callback for 300 ms and marks both ends, so that a test can close the device in
// between.
struct SlowCallback {
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    static void Callback(uint8_t, const GevEventRecord*, void* user) {
        auto* self = static_cast<SlowCallback*>(user);
        self->entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        self->left = true;
    }
};

// A caller may free its user data once GEVClose returns: no callback of the
// device runs then, even while another device keeps the thread alive.
TEST_F(ControlPlane, CloseWaitsForAnEventCallbackInProgress) {
    auto& site = AddCamera(0, CameraConfig{});
    ASSERT_EQ(Open(1, site), 0);
    ASSERT_EQ(Open(2, site, GEV_ACCESS_MONITOR), 0);
    SlowCallback slow;
    ASSERT_EQ(GEVSetMessageChannelCallback(1, &SlowCallback::Callback, &slow), 0);
    uint16_t id = 0;
    ombrix::sim::EventAcknowledge ack;
    site.camera->SendEvent(0x0003, false, false, {}, &id, &ack);
    // The close must meet a callback already running; without this wait it could come first and
    // the test would show nothing.
    ASSERT_TRUE(WaitUntil([&] { return slow.entered.load(); }, 1000ms));
    ASSERT_EQ(GEVClose(1), 0);
    // left is set at the end of the 300 ms sleep, so it is true here only if GEVClose waited for
    // the callback.
    EXPECT_TRUE(slow.left.load());
}

// A process that ends without closing, or whose last close was a monitor's,
// ends cleanly: no thread of the library outlives the library's tables.
class ProcessEnd : public GevNetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProcessEnd, ExitsCleanly) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a forked child of a threaded process can stop in the sanitizer's allocator, "
                    "and the leak check counts the parent's thread memory";
#endif
    auto& site = AddCamera(0, CameraConfig{});
    const bool closeAll = GetParam();
    // fork copies only the calling thread. The simulated camera's threads stay in the parent, and
    // the child reaches that camera over the network.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = Open(1, site) == 0 && Open(2, site, GEV_ACCESS_MONITOR) == 0;
        // The controlling device is closed first, so the last close is the monitor's, the second
        // ending named above.
        if (closeAll) ok = ok && GEVClose(1) == 0 && GEVClose(2) == 0;
        // std::exit runs the static destructors, which is the phase under test; _exit would skip
        // it.
        std::exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash during those destructors ends the child by a signal, which WIFEXITED tells from a
    // normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (!closeAll) {
        EXPECT_TRUE(WaitUntil([&] { return site.camera->Register(kRegControlPrivilege) == 0; }, 1000ms))
            << "the device left open was released";
    }
}

// The parameter is closeAll: false runs as devicesLeftOpen, true as monitorClosedLast.
INSTANTIATE_TEST_SUITE_P(Endings, ProcessEnd, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "monitorClosedLast" : "devicesLeftOpen"); });

}  // namespace
}  // namespace corvid::test
