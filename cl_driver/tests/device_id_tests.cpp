// The device ID a probe returns, for ordinary and hostile serial numbers, and
// the class a connect on that ID creates.
#include <cstdarg>

#include "cl_system.h"
#include "model_fixture.h"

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

}  // namespace
