// The driver's exports, result texts, probing and connection.
#include <cstring>

#include "cl_device_rz119.h"
#include "cl_system.h"
#include "driver_fixture.h"
#include "result_codes.h"

namespace {

// Calls the driver's exported C functions directly and checks return codes, in/out sizes,
// untouched buffers and the requests that reached the simulated camera. Text and version tests
// need no fixture; the others run on DriverTest and share its port, camera and clock. The usual
// path is to script a reply or value, probe or call Connect, use the cookie, then read
// camera.Requests(). Log level and callback belong to the whole driver and not to a device, so the
// tests that change them end with clpCloseLib.
TEST(ErrorTexts, CapacityDecidesBetweenTextAndNeededSize) {
    // The size goes in as capacity and comes back as text length plus terminator. "The cookie is
    // invalid " has 22 characters, so capacity 22 gives -10001 and asks for 23, while 23 succeeds.
    // Success also lowers a larger size, as from 100 to 46. Codes without a text, among them 0 and
    // 1, give -10007 and leave size and buffer alone.
    struct Case {
        int32_t code;
        uint32_t capacity;
        int32_t result;
        uint32_t sizeAfter;
        const char* text;  // nullptr: buffer untouched
    } cases[] = {
        {-20103, 22, -10001, 23, nullptr},
        {-20103, 23, 0, 23, "The cookie is invalid "},
        {-20107, 100, 0, 46, "The size of the provided buffer is too small."},
        {-10001, 100, 0, 46, "The size of the provided buffer is too small."},
        {20101, 100, 0, 36, "The requested command is processing"},
        {-10004, 0, -10001, 52, nullptr},
        {0, 100, -10007, 100, nullptr},
        {1, 100, -10007, 100, nullptr},
        {-30109, 100, -10007, 100, nullptr},
    };
    for (const auto& c : cases) {
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        uint32_t size = c.capacity;
        EXPECT_EQ(clpGetErrorText(c.code, buffer, &size), c.result) << c.code;
        EXPECT_EQ(size, c.sizeAfter) << c.code;
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        } else {
            EXPECT_EQ(buffer[0], '#') << c.code;
        }
    }
}

TEST(ShortTemplates, FifteenBytesAskForSixteen) {
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    // The text has 15 characters including its tab, so 15 bytes leave no room for the terminator;
    // the refused call reports 16, which then fits exactly.
    uint32_t size = 15;
    EXPECT_EQ(clpGetShortDeviceIDTemplates(buffer, &size), -10001);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(buffer[0], '#');
    size = 16;
    EXPECT_EQ(clpGetShortDeviceIDTemplates(buffer, &size), 0);
    EXPECT_STREQ(buffer, "Ombrix#BasicCL\t");
}

TEST(Exports, VersionAndSupportedParameters) {
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(clpGetCLProtocolVersion(&major, &minor), 0);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 1u);
    for (int32_t id : {-2, -1, 1, 2}) EXPECT_EQ(clpIsParamSupported(id), 0) << id;
    for (int32_t id : {0, 3, -3}) EXPECT_EQ(clpIsParamSupported(id), -20105) << id;
}

TEST_F(DriverTest, ProbeGivesDesignationAndSerialNumber) {
    // The serial number is what follows "SN = " up to the line end. Its start, X2318, selects the
    // designation RZ-107, and both are appended to the template.
    camera.SetReplyOverride("RSN", "SN = X2318ABCDEFG\r\n>OK");
    char id[256] = {};
    uint32_t size = sizeof id;
    uint32_t cookie = 77;
    ASSERT_EQ(clpProbeDevice(&port, "A#B#Ombrix#BasicCL", id, &size, &cookie, 1000), 0);
    EXPECT_STREQ(id, "A#B#Ombrix#BasicCL#RZ-107_SN_X2318ABCDEFG");
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(cookie, 0u);
}

TEST_F(DriverTest, ProbeRefusesForeignTemplatesWithoutTraffic) {
    // Refused are a manufacturer in the wrong case, a template of two fields, one of seven, and a
    // name that merely starts with Ombrix. The cookie is still cleared from 5 to 0.
    for (const char* templ : {"A#B#ombrix#BasicCL", "Ombrix#BasicCL", "A#B#Ombrix#C#D#E#F", "A#B#Ombrixx#BasicCL"}) {
        char id[256] = {};
        uint32_t size = sizeof id;
        uint32_t cookie = 5;
        EXPECT_EQ(clpProbeDevice(&port, templ, id, &size, &cookie, 1000), -20100) << templ;
        EXPECT_EQ(cookie, 0u);
    }
    EXPECT_EQ(port.WriteCount(), 0u);
    char id[256] = {};
    uint32_t size = sizeof id;
    uint32_t cookie = 0;
    EXPECT_EQ(clpProbeDevice(&port, "A##B#Ombrix#BasicCL", id, &size, &cookie, 1000), 0);
}

TEST_F(DriverTest, ProbeNeedsTemplateLengthPlus129) {
    const char* templ = "AAAA#BBBB#Ombrix#CCC";  // 20 characters
    char id[256] = {};
    // The driver wants room for the template plus 129 bytes before it asks the camera: 20 + 129 =
    // 149, so 148 is one short. The refused call stores 149 in size, which lets the repeated call
    // succeed.
    uint32_t size = 148;
    uint32_t cookie = 0;
    EXPECT_EQ(clpProbeDevice(&port, templ, id, &size, &cookie, 1000), -10001);
    EXPECT_EQ(size, 149u);
    EXPECT_EQ(port.WriteCount(), 0u);
    EXPECT_EQ(clpProbeDevice(&port, templ, id, &size, &cookie, 1000), 0);
}

TEST_F(DriverTest, DoNotProbeTouchesNothing) {
    char id[8] = "keep";
    // Three bytes would fail the template-plus-129 rule, so result 0 shows that DoNotProbe is
    // handled before the size check. The cookie keeps its 9, where a refused template would clear
    // it.
    uint32_t size = 3;
    uint32_t cookie = 9;
    EXPECT_EQ(clpProbeDevice(&port, "A#B#Ombrix#DoNotProbe", id, &size, &cookie, 1000), 0);
    EXPECT_STREQ(id, "keep");
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(cookie, 9u);
    EXPECT_EQ(port.WriteCount(), 0u);
}

TEST_F(DriverTest, ErrorRepliesEndAfterFiveAttempts) {
    // An error reply is retried, unlike silence: the same request goes out five times in all
    // before the probe gives up with -10010.
    camera.SetReplyOverride("RSN", "<ERROR\r\n");
    char id[256] = {};
    uint32_t size = sizeof id;
    uint32_t cookie = 0;
    EXPECT_EQ(clpProbeDevice(&port, "A#B#Ombrix#BasicCL", id, &size, &cookie, 1000), -10010);
    EXPECT_EQ(camera.Requests(), std::vector<std::string>(5, "RSN"));
}

TEST_F(DriverTest, SilentCameraTimesOutOnceWithoutRetry) {
    camera.SetSilent(true);
    char id[256] = {};
    uint32_t size = sizeof id;
    uint32_t cookie = 0;
    const uint64_t start = clock.now;
    EXPECT_EQ(clpProbeDevice(&port, "A#B#Ombrix#BasicCL", id, &size, &cookie, 500), -10004);
    EXPECT_EQ(camera.Requests().size(), 1u);
    // One timeout of 500 ms passes on the virtual clock, with less than 20 ms on top; waiting
    // through a second attempt would exceed that.
    EXPECT_GE(clock.now - start, 500u);
    EXPECT_LT(clock.now - start, 520u);
}

TEST_F(DriverTest, ReplyCompletesWhenMarkerFollowsLineEnd) {
    // The line end came first: ">OK" completes the reply without a second line end.
    camera.SetReplyOverride("RSN", "SN = X2318ABCDEFG\r\n>OK");
    // Without a reply delay, the time that passes is the driver's own waiting. Holding out for
    // another line end would use up the 1000 ms timeout, so staying under 100 shows the reply was
    // accepted at once.
    camera.SetReplyDelay("RSN", 0);
    char id[256] = {};
    uint32_t size = sizeof id;
    uint32_t cookie = 0;
    const uint64_t start = clock.now;
    EXPECT_EQ(clpProbeDevice(&port, "A#B#Ombrix#BasicCL", id, &size, &cookie, 1000), 0);
    EXPECT_LT(clock.now - start, 100u);
}

TEST_F(DriverTest, ConnectChecksTheCameraAndRegistersTheDevice) {
    // Connecting an RZ-107 reads RPIXCLK as a sign of life after the serial number, so the camera
    // needs this value before Connect.
    camera.SetValue("RPIXCLK", "02625A00");
    const uint32_t cookie = Connect();
    ASSERT_NE(cookie, 0u);
    EXPECT_NE(clp::TheSystem().FindDeviceByCookie(cookie), nullptr);

    // Another camera on the port: the ID no longer matches.
    camera.SetSerialNumber("X2318ZZZZZZZ");
    uint32_t other = 0;
    // Null for the ID buffer and its size makes this a connecting call. It reads the serial number
    // again, finds X2318ZZZZZZZ instead of X2318ABCDEFG, and leaves the cookie 0.
    EXPECT_EQ(clpProbeDevice(&port, deviceId.c_str(), nullptr, nullptr, &other, 1000), -20100);
    EXPECT_EQ(other, 0u);
}

TEST_F(DriverTest, AKnownCookieStandsOnlyForItsOwnPortAndDeviceId) {
    camera.SetValue("RPIXCLK", "02625A00");
    const uint32_t cookie = Connect();
    simcl::SimCLCamera silentCamera;
    silentCamera.SetSilent(true);
    simcl::InProcessSerial silentPort{silentCamera, [this] { return clock.now; },
                                      [this](uint64_t ms) { clock.now += ms; }};
    const std::string shortId = "Ombrix#BasicCL#RZ-107_SN_X2318ABCDEFG";
    struct Case {
        const char* what;
        CLProtocol::ISerial* port;
        std::string deviceId;
        int32_t result;
        bool probed;
        bool sameCookie;
    } cases[] = {
        {"same port and ID: kept without traffic", &port, deviceId, 0, false, true},
        {"silent port", &silentPort, deviceId, -20100, true, true},
        {"a camera that is not there", &port, "A#B#Ombrix#BasicCL#RX-112_SN_Q9999NOTHERE", -20100, true, true},
        {"the same camera by its short ID: connected anew", &port, shortId, 0, true, false},
    };
    for (const auto& c : cases) {
        camera.ClearRequests();
        silentCamera.ClearRequests();
        // The cookie goes in as a claim and comes out as the answer, so it is reset for each case.
        // Failed calls leave it unchanged and report -20100, even when the cause is a silent
        // camera.
        uint32_t again = cookie;
        EXPECT_EQ(clpProbeDevice(c.port, c.deviceId.c_str(), nullptr, nullptr, &again, 1000), c.result) << c.what;
        EXPECT_EQ(again == cookie, c.sameCookie) << c.what;
        if (again != cookie) cookies.push_back(again);
        const auto& requests = c.port == &port ? camera.Requests() : silentCamera.Requests();
        EXPECT_EQ(!requests.empty() && requests.front() == "RSN", c.probed) << c.what;
    }
}

TEST_F(DriverTest, UnknownModelConnectsOnlyAsUnknown) {
    camera.SetValue("RPIXCLK", "02625A00");
    Connect("X9999ABCDEFG");
    EXPECT_EQ(deviceId, "A#B#Ombrix#BasicCL#UnKnownDevice");
}

TEST_F(DriverTest, LivenessFailureLeavesNothingRegistered) {
    // RSN is answered normally, so the identity check passes and the connection fails one step
    // later. The count is compared with its earlier value because the device list belongs to
    // TheSystem() and not to this fixture.
    camera.SetReplyOverride("RPIXCLK", "MSG_CMD_NOT_EXIST\r\n");
    const size_t before = clp::TheSystem().DeviceCount();
    uint32_t cookie = 0;
    EXPECT_EQ(clpProbeDevice(&port, "A#B#Ombrix#BasicCL#RZ-107_SN_X2318ABCDEFG", nullptr, nullptr, &cookie, 1000),
              -10010);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(clp::TheSystem().DeviceCount(), before);
    EXPECT_EQ(camera.Requests().back(), "RPIXCLK");
}

TEST_F(DriverTest, DevicesMadeInOneMillisecondGetDistinctCookies) {
    // The clock stands still: both objects are made in the same millisecond.
    clp::CCLDeviceRZ119 first("A#B#Ombrix#BasicCL#RZ-104_SN_X2315AAAAAAA");
    clp::CCLDeviceRZ119 second("A#B#Ombrix#BasicCL#RZ-104_SN_X2315BBBBBBB");
    // A cookie made from the creation time alone would be the same for both objects.
    EXPECT_NE(first.GetCookie(), second.GetCookie());
    EXPECT_NE(first.GetCookie(), 0u);
}

TEST_F(DriverTest, CookieLessCallsAreRefused) {
    char buffer[16] = {};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(clpGetXMLIDs(&port, 12345, buffer, &size, 1000), -20103);
    EXPECT_EQ(clpReadRegister(&port, 12345, 0x40, buffer, 4, 1000), -20103);
    // A cookie that names no device is refused for every parameter.
    for (int32_t id : {-2, -1, 1, 2}) {
        // Each id gets its proper length, 16 bytes for the callback and 4 for the others, so the
        // refusal is due to the cookie and not to the length.
        EXPECT_EQ(clpGetParam(&port, id, 12345, buffer, id == 2 ? 16 : 4, 1000), -20103);
        EXPECT_EQ(clpSetParam(&port, id, 12345, buffer, id == 2 ? 16 : 4, 1000), -20103);
    }
    // Without port and cookie, as hosts set the driver-wide parameters, only
    // the log level and callback answer; the baud rates need a device.
    for (int32_t id : {-2, -1}) {
        EXPECT_EQ(clpGetParam(nullptr, id, 0, buffer, 4, 1000), -20103);
        EXPECT_EQ(clpSetParam(nullptr, id, 0, buffer, 4, 1000), -20103);
    }
    EXPECT_EQ(clpDisconnect(12345), 0);
    EXPECT_EQ(clpDisconnect(12345), 0);
}

// Collects what the driver logs. The callback must be static to fit a plain function pointer, so
// the list is static too and outlives a test; clear it before counting. The va_list is not
// expanded: the stored text is the one passed in.
struct LogRecord {
    static inline std::vector<std::pair<int32_t, std::string>> lines;
    static void Callback(int32_t level, const char* text, va_list) { lines.emplace_back(level, text); }
};

TEST_F(DriverTest, ParametersLogLevelAndCallback) {
    camera.SetValue("RPIXCLK", "02625A00");
    const uint32_t cookie = Connect();
    LogRecord::lines.clear();
    EXPECT_EQ(clpInitLib(&LogRecord::Callback, 900), 0);
    uint32_t level = 0;
    EXPECT_EQ(clpGetParam(&port, 1, cookie, reinterpret_cast<char*>(&level), 4, 1000), 0);
    // clpInitLib caps the level at 800: 900 reads back as 800, while 799 further down stays as
    // given. clpSetParam is stricter and refuses 800 itself.
    EXPECT_EQ(level, 800u);

    uint32_t value = 800;
    EXPECT_EQ(clpSetParam(&port, 1, cookie, reinterpret_cast<char*>(&value), 4, 1000), -20108);
    char wrongTag[16] = {};
    EXPECT_EQ(clpSetParam(&port, 2, cookie, wrongTag, 16, 1000), -20108);
    // The length is checked before the tag: the same block gives -20108 with 16 bytes and -20107
    // with 8.
    EXPECT_EQ(clpSetParam(&port, 2, cookie, wrongTag, 8, 1000), -20107);
    EXPECT_EQ(LogRecord::lines.size(), 3u);  // each refused after it was logged

    value = 450;
    EXPECT_EQ(clpSetParam(&port, 1, cookie, reinterpret_cast<char*>(&value), 4, 1000), 0);
    LogRecord::lines.clear();
    EXPECT_EQ(clpSetParam(&port, -2, cookie, reinterpret_cast<char*>(&value), 4, 1000), -20106);
    EXPECT_EQ(clpSetParam(&port, 1, cookie, reinterpret_cast<char*>(&value), 4, 1000), 0);
    ASSERT_EQ(LogRecord::lines.size(), 1u);  // only the level-300 message passes 450
    EXPECT_EQ(LogRecord::lines[0].second, "CLPTest Driver: Trying to set read only parameter 'Supported Bauderates'");

    char param[16] = {};
    EXPECT_EQ(clpGetParam(&port, 2, cookie, param, 16, 1000), 0);
    uint32_t tag = 0;
    std::memcpy(&tag, param, 4);
    EXPECT_EQ(tag, 0xEB6E1CA9u);
    EXPECT_EQ(clpGetParam(&port, 2, cookie, param, 4, 1000), -20107);
    EXPECT_EQ(clpGetParam(&port, 7, cookie, param, 4, 1000), -20105);

    EXPECT_EQ(clpInitLib(nullptr, 799), 0);
    EXPECT_EQ(clpGetParam(&port, 1, cookie, reinterpret_cast<char*>(&level), 4, 1000), 0);
    EXPECT_EQ(level, 799u);
    EXPECT_EQ(clpCloseLib(), 0);
    // The device survives clpCloseLib: its cookie still answers, and the level is back at 800.
    EXPECT_EQ(clpGetParam(&port, 1, cookie, reinterpret_cast<char*>(&level), 4, 1000), 0);
    EXPECT_EQ(level, 800u);
}

// A host sets the driver-wide parameters before any connect, naming no port
// and cookie 0; both reach the driver and the callback then gets its lines.
TEST_F(DriverTest, DriverWideParametersNeedNoDevice) {
    uint32_t level = 450;
    ASSERT_EQ(clpSetParam(nullptr, 1, 0, reinterpret_cast<char*>(&level), 4, 1000), 0);
    level = 0;
    EXPECT_EQ(clpGetParam(nullptr, 1, 0, reinterpret_cast<char*>(&level), 4, 1000), 0);
    EXPECT_EQ(level, 450u);
    EXPECT_EQ(clpSetParam(nullptr, 1, 0, reinterpret_cast<char*>(&level), 3, 1000), -20107);

    char callback[16] = {};
    const uint32_t tag = 0xEB6E1CA9u;
    const auto function = &LogRecord::Callback;
    // Layout of the callback value: tag in bytes 0 to 3, bytes 4 to 7 left zero, function pointer
    // from byte 8, which fills the 16 bytes when pointers have 8.
    std::memcpy(callback, &tag, sizeof tag);
    std::memcpy(callback + 8, &function, sizeof function);
    ASSERT_EQ(clpSetParam(nullptr, 2, 0, callback, 16, 1000), 0);
    camera.SetValue("RPIXCLK", "02625A00");
    const uint32_t cookie = Connect();
    LogRecord::lines.clear();
    EXPECT_EQ(clpSetParam(&port, -2, cookie, reinterpret_cast<char*>(&level), 4, 1000), -20106);
    ASSERT_EQ(LogRecord::lines.size(), 1u);  // the level-300 line passes 450
    // Puts the level back to 800, so that 450 does not carry over into later tests.
    EXPECT_EQ(clpCloseLib(), 0);
}

TEST_F(DriverTest, BaudRateRegisterAndHighestRate) {
    camera.SetValue("RPIXCLK", "02625A00");
    const uint32_t cookie = Connect();
    uint32_t bit = 0;
    ASSERT_EQ(clpReadRegister(&port, cookie, 0xFFFF0000, reinterpret_cast<char*>(&bit), 4, 1000), 0);
    EXPECT_EQ(bit, 1u);
    EXPECT_TRUE(camera.Requests().empty());
    uint32_t mask = 0;
    ASSERT_EQ(clpReadRegister(&port, cookie, 0xFFFF000F, reinterpret_cast<char*>(&mask), 4, 1000), 0);
    // 0x1F holds the five rate bits 1, 2, 4, 8 and 16; 0x40000000 is the extra choice "highest".
    EXPECT_EQ(mask, 0x4000001Fu);

    uint32_t highest = 0x40000000;
    // The driver turns 0x40000000 into the highest rate the port supports, here bit 16, tells the
    // camera 0x1C200 = 115200, and moves the port to the same bit.
    ASSERT_EQ(clpWriteRegister(&port, cookie, 0xFFFF0000, reinterpret_cast<char*>(&highest), 4, 1000), 0);
    EXPECT_EQ(camera.Requests().back(), "BAUDRATE 0001C200");
    EXPECT_EQ(port.BaudRate(), 16u);

    // A port that reports no rates leaves nothing to choose from, so the driver falls back to bit
    // 1, 0x2580 = 9600.
    port.SetSupportedBaudRates(0);
    ASSERT_EQ(clpWriteRegister(&port, cookie, 0xFFFF0000, reinterpret_cast<char*>(&highest), 4, 1000), 0);
    EXPECT_EQ(camera.Requests().back(), "BAUDRATE 00002580");
    ASSERT_EQ(clpReadRegister(&port, cookie, 0xFFFF0000, reinterpret_cast<char*>(&bit), 4, 1000), 0);
    EXPECT_EQ(bit, 1u);

    // 32 is the next bit above the five offered; it is refused before a request goes out, so the
    // camera is not told a rate the port will not follow.
    uint32_t unsupported = 32;
    camera.ClearRequests();
    EXPECT_EQ(clpWriteRegister(&port, cookie, 0xFFFF0000, reinterpret_cast<char*>(&unsupported), 4, 1000), -10008);
    EXPECT_TRUE(camera.Requests().empty());
}

}  // namespace

namespace {

TEST_F(DriverTest, ShortOrMissingHostBuffersAreNeverOverrun) {
    camera.SetValue("RPIXCLK", "02625A00");
    camera.SetValue("RDGAIN", "11223344");
    const uint32_t cookie = Connect("X2822ABCDEFG");
    // The third byte stands guard behind the two the call may write. The value 0x11223344 arrives
    // lowest byte first, so a two-byte read gets 0x44 and 0x33.
    char two[3] = {'x', 'y', 'z'};
    EXPECT_EQ(clpReadRegister(&port, cookie, 0x50008, two, 2, 1000), 0);
    EXPECT_EQ(two[0], '\x44');
    EXPECT_EQ(two[1], '\x33');
    EXPECT_EQ(two[2], 'z');
    // A short write fills the missing upper bytes with zero: 05 becomes 00000005, and the old
    // 112233 is not merged in.
    const char one[1] = {'\x05'};
    EXPECT_EQ(clpWriteRegister(&port, cookie, 0x50008, one, 1, 1000), 0);
    EXPECT_EQ(camera.Requests().back(), "WDGAIN 00000005");
    EXPECT_EQ(clpReadRegister(&port, cookie, 0x50008, nullptr, 4, 1000), -10011);
    EXPECT_EQ(clpWriteRegister(&port, cookie, 0xFFFF0000, nullptr, 4, 1000), -10011);
}

}  // namespace
