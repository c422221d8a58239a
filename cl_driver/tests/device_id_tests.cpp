// The device ID a probe returns, for ordinary and hostile serial numbers, and
// the class a connect on that ID creates.
#include <cstdarg>

#include "CLProtocol/SerialPort.h"
#include "cl_system.h"
#include "model_fixture.h"
#include "simcl/PtyCamera.h"

namespace {

struct RefusalLog {
    static inline std::vector<std::string> lines;
    static void Callback(int32_t, const char* text, va_list) { lines.emplace_back(text); }
};

struct SerialCase {
    std::string serial;
    std::string probeResult;  // empty: the probe refuses the serial
    std::string className;
    std::string livenessRequest;  // what the new device sends first: its class speaks
};

class DeviceIdTest : public DriverTest {
protected:
    int32_t Probe(const std::string& serial, std::string& id) {
        camera.SetSerialNumber(serial);
        camera.ClearRequests();
        char buffer[512];
        std::memset(buffer, '?', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        uint32_t size = sizeof buffer;
        uint32_t cookie = 0;
        const int32_t result = clpProbeDevice(&port, kTemplate, buffer, &size, &cookie, 1000);
        id = buffer;
        return result;
    }

    static constexpr char kTemplate[] = "A#B#Ombrix#BasicCL";
};

TEST_F(DeviceIdTest, EveryProbedIdConnectsTheClassOfTheModelFound) {
    camera.SetValue("RPIXCLK", "02625A00");
    const SerialCase cases[] = {
        {"X2318ABCDEFG", "RZ-107_SN_X2318ABCDEFG", "CCLDeviceRZ107", "RPIXCLK"},
        {"X2311ABCDEFG", "RZ-102_SN_X2311ABCDEFG", "CCLDeviceRZ102", "VER"},
        // A '_' in the serial number must not move the model code.
        {"X2318_X2311", "RZ-107_SN_X2318_X2311", "CCLDeviceRZ107", "RPIXCLK"},
        {"X2311_X2318", "RZ-102_SN_X2311_X2318", "CCLDeviceRZ102", "VER"},
        {"X2318_SN_X2311", "RZ-107_SN_X2318_SN_X23", "CCLDeviceRZ107", "RPIXCLK"},
        {"X9999_X2318", "UnKnownDevice", "CCLDeviceUnKnown", "RPIXCLK"},
        // Short serial numbers end at their line end, not in the reply's prompt.
        {"X2318", "RZ-107_SN_X2318", "CCLDeviceRZ107", "RPIXCLK"},
        {"X2318ABCDEF", "RZ-107_SN_X2318ABCDEF", "CCLDeviceRZ107", "RPIXCLK"},
        {"X2311", "RZ-102_SN_X2311", "CCLDeviceRZ102", "VER"},
        {"X23", "UnKnownDevice", "CCLDeviceUnKnown", "RPIXCLK"},
        {"", "UnKnownDevice", "CCLDeviceUnKnown", "RPIXCLK"},
        // Long ones keep their first twelve characters, as ordinary IDs do.
        {"X2318ABCDEFGHIJKLMN", "RZ-107_SN_X2318ABCDEFG", "CCLDeviceRZ107", "RPIXCLK"},
        {"X2318ABCDEFG#@\x01", "RZ-107_SN_X2318ABCDEFG", "CCLDeviceRZ107", "RPIXCLK"},
        // Printable punctuation that means nothing to an ID stands as it is.
        {"X2318-A.B/C ", "RZ-107_SN_X2318-A.B/C ", "CCLDeviceRZ107", "RPIXCLK"},
        // An unknown model's serial number goes into no ID.
        {"X99#9@\t", "UnKnownDevice", "CCLDeviceUnKnown", "RPIXCLK"},
        // Characters an ID cannot carry: refused by the probe.
        {"X2318#BCDEFG", "", "", ""},
        {"X2318@BCDEFG", "", "", ""},
        {"@2318ABCDEFG", "", "", ""},
        {"X2318>OK", "", "", ""},
        {"X2318<BCDEF", "", "", ""},
        {"X2318\tBCDEFG", "", "", ""},
        {"X2318\x01" "BCDEFG", "", "", ""},
        {"X2318\x1b[2J", "", "", ""},
        {"X2318\x7f", "", "", ""},
        {"X2318\xc3\xa9", "", "", ""},
        {"X2318\rBCDEFG", "", "", ""},
    };
    for (const auto& c : cases) {
        const std::string what = "serial \"" + c.serial + "\"";
        std::string id;
        const int32_t probed = Probe(c.serial, id);
        if (c.probeResult.empty()) {
            EXPECT_EQ(probed, -20100) << what;
            EXPECT_EQ(id[0], '?') << what << ": the ID buffer was written";
            EXPECT_EQ(camera.Requests(), std::vector<std::string>{"RSN"}) << what << ": refused, not asked again";
            continue;
        }
        ASSERT_EQ(probed, 0) << what;
        EXPECT_EQ(id, std::string(kTemplate) + "#" + c.probeResult) << what;
        for (const unsigned char ch : id) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << what << ": " << int(ch);

        camera.ClearRequests();
        uint32_t cookie = 0;
        ASSERT_EQ(clpProbeDevice(&port, id.c_str(), nullptr, nullptr, &cookie, 1000), 0) << what;
        cookies.push_back(cookie);
        clp::ICLDevice* device = clp::TheSystem().FindDeviceByCookie(cookie);
        ASSERT_NE(device, nullptr) << what;
        EXPECT_EQ(ClassOf(*device), c.className) << what;
        const auto requests = camera.Requests();
        ASSERT_EQ(requests.size(), 2u) << what;
        EXPECT_EQ(requests[1], c.livenessRequest) << what;
    }
}

TEST_F(DeviceIdTest, ARefusalIsLoggedWithItsReasonAsPlainText) {
    RefusalLog::lines.clear();
    ASSERT_EQ(clpInitLib(&RefusalLog::Callback, 799), 0);
    std::string id;
    // The log takes its text as a format: what the camera sent must not become one.
    EXPECT_EQ(Probe("X2318%n#\x01\\", id), -20100);
    EXPECT_EQ(clpCloseLib(), 0);
    ASSERT_EQ(RefusalLog::lines.size(), 1u);
    EXPECT_EQ(RefusalLog::lines[0],
              "CLPTest Driver: The camera's serial number \"X2318\\x25n#\\x01\\x5C\" holds '#', which separates "
              "the fields of a device ID");
}

TEST_F(DeviceIdTest, IdsThatNoProbeGivesNoLongerConnect) {
    camera.SetValue("RPIXCLK", "02625A00");
    const size_t before = clp::TheSystem().DeviceCount();
    const struct {
        std::string serial;
        std::string id;
    } cases[] = {
        // What earlier probes made of a short serial number: line end and prompt included.
        {"X2318", "A#B#Ombrix#BasicCL#RZ-107_SN_X2318\r\n>OK"},
        // A serial number the probe refuses connects by no ID.
        {"X2318#BCDEFG", "A#B#Ombrix#BasicCL#RZ-107_SN_X2318#BCDEFG"},
        {"X2318#BCDEFG", "A#B#Ombrix#BasicCL#BCDEFG"},
    };
    for (const auto& c : cases) {
        camera.SetSerialNumber(c.serial);
        uint32_t cookie = 0;
        EXPECT_EQ(clpProbeDevice(&port, c.id.c_str(), nullptr, nullptr, &cookie, 1000), -20100) << c.serial;
        EXPECT_EQ(cookie, 0u);
    }
    EXPECT_EQ(clp::TheSystem().DeviceCount(), before);
}

// A zero byte arrives on a real line with a break or noise: it is judged as
// any other control character, never taken for the end of what came. Through
// a pseudo-terminal and the host's serial port, on the real clock.
class ZeroByteReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        RefusalLog::lines.clear();
        ASSERT_EQ(clpInitLib(&RefusalLog::Callback, 799), 0);
        camera.SetValue("RPIXCLK", "02625A00");
    }
    void TearDown() override {
        for (uint32_t cookie : cookies) clpDisconnect(cookie);
        clpCloseLib();
    }

    simcl::SimCLCamera camera;
    simcl::PtyCamera pty{camera};
    CLProtocol::CSerialPort port{pty.SlavePath()};
    std::vector<uint32_t> cookies;
};

TEST_F(ZeroByteReplyTest, ProbeJudgesEveryByteAndEveryProbedIdConnects) {
    using namespace std::string_literals;
    // A camera that has answered is never waited for: a time-out here could only mean a reply was missed.
    constexpr uint32_t kLongTimeout = 10000;
    constexpr char kTemplate[] = "A#B#Ombrix#BasicCL";
    const std::string notText = "\" holds a character that is not printable text";
    const struct {
        const char* what;
        std::string reply;
        std::string probeResult;  // empty: refused
        std::string logged;  // the refusal's reason
        std::string className;
        std::string livenessRequest;
    } cases[] = {
        // The serial number is read at its fixed place, which a leading byte shifts, as any other would.
        {"at the start of the reply", "\0SN = X2318ABCDEFG\r\n>OK\r\n"s, "UnKnownDevice", "", "CCLDeviceUnKnown",
         "RPIXCLK"},
        {"at the start of the serial number", "SN = \0"s "2318ABCDEFG\r\n>OK\r\n"s, "",
         "CLPTest Driver: The camera's serial number \"\\x002318ABCDEFG" + notText, "", ""},
        {"inside the kept characters", "SN = X2318AB\0DEF\r\n>OK\r\n"s, "",
         "CLPTest Driver: The camera's serial number \"X2318AB\\x00DEF" + notText, "", ""},
        {"last of the kept characters", "SN = X2318ABCDEF\0\r\n>OK\r\n"s, "",
         "CLPTest Driver: The camera's serial number \"X2318ABCDEF\\x00" + notText, "", ""},
        // An unknown model's serial number goes into no ID.
        {"inside the model code", "SN = X23\0"s "18ABCDEF\r\n>OK\r\n"s, "UnKnownDevice", "", "CCLDeviceUnKnown",
         "RPIXCLK"},
        {"past the kept characters", "SN = X2318ABCDEFG\0HI\r\n>OK\r\n"s, "RZ-107_SN_X2318ABCDEFG", "",
         "CCLDeviceRZ107", "RPIXCLK"},
        // The reply is complete at its first prompt: the rest waits in the port for the next command's drain.
        {"after an embedded prompt", "SN = X2318ABCDEFG\r\n>OK\0\r\n>OK\r\n"s, "RZ-107_SN_X2318ABCDEFG", "",
         "CCLDeviceRZ107", "RPIXCLK"},
        {"several", "SN = X2311ABCDEFG\0\0\r\n\0>OK\0\0\r\n\0>OK\r\n\0\0"s, "RZ-102_SN_X2311ABCDEFG", "",
         "CCLDeviceRZ102", "VER"},
    };
    for (const auto& c : cases) {
        camera.SetReplyOverride("RSN", c.reply);
        camera.ClearRequests();
        RefusalLog::lines.clear();
        char id[512];
        std::memset(id, '?', sizeof id);
        id[sizeof id - 1] = '\0';
        uint32_t size = sizeof id;
        uint32_t cookie = 0;
        const int32_t probed = clpProbeDevice(&port, kTemplate, id, &size, &cookie, kLongTimeout);
        if (c.probeResult.empty()) {
            EXPECT_EQ(probed, -20100) << c.what;
            EXPECT_EQ(id[0], '?') << c.what << ": the ID buffer was written";
            EXPECT_EQ(RefusalLog::lines, std::vector<std::string>{c.logged}) << c.what;
            EXPECT_EQ(camera.Requests(), std::vector<std::string>{"RSN"}) << c.what << ": refused, not asked again";
            continue;
        }
        ASSERT_EQ(probed, 0) << c.what;
        EXPECT_EQ(std::string(id), std::string(kTemplate) + "#" + c.probeResult) << c.what;
        EXPECT_TRUE(RefusalLog::lines.empty()) << c.what << ": " << RefusalLog::lines.front();

        camera.ClearRequests();
        ASSERT_EQ(clpProbeDevice(&port, id, nullptr, nullptr, &cookie, kLongTimeout), 0) << c.what;
        cookies.push_back(cookie);
        clp::ICLDevice* device = clp::TheSystem().FindDeviceByCookie(cookie);
        ASSERT_NE(device, nullptr) << c.what;
        EXPECT_EQ(ClassOf(*device), c.className) << c.what;
        EXPECT_EQ(camera.Requests(), (std::vector<std::string>{"RSN", c.livenessRequest})) << c.what;
    }
}

}  // namespace
