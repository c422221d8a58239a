// The host layer on its own: device IDs, serial ports on a pseudo-terminal,
// port listing.
#include "build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "CLProtocol/CLPort.h"
#include "CLProtocol/ClpDriver.h"
#include "CLProtocol/DeviceID.h"
#include "CLProtocol/SerialPort.h"
#include "simcl/PtyCamera.h"

namespace {

// The last case shows that a failed parse still keeps its fields: "Ombrix#BasicCL" has two, so the
// file name reads "BasicCL" while the short ID is empty. The model stays empty until there is a
// fifth field.
TEST(DeviceID, FieldsAndShortId) {
    struct Case {
        const char* text;
        bool valid;
        const char* shortId;
        const char* file;
        const char* model;
    } cases[] = {
        {"/opt/cl#libX.so#Ombrix#BasicCL", true, "Ombrix#BasicCL", "libX.so", ""},
        {"/opt/cl#libX.so#Ombrix#BasicCL#RZ-107_SN_X2318ABCDEFG", true, "Ombrix#BasicCL#RZ-107_SN_X2318ABCDEFG",
         "libX.so", "RZ-107_SN_X2318ABCDEFG"},
        {"#libX.so#Ombrix#BasicCL", true, "Ombrix#BasicCL", "libX.so", ""},
        {"Ombrix#BasicCL", false, "", "BasicCL", ""},
    };
    for (const auto& c : cases) {
        CLProtocol::CDeviceID id;
        EXPECT_EQ(id.FromString(c.text), c.valid) << c.text;
        EXPECT_EQ(id.GetShortDeviceID(), c.shortId) << c.text;
        EXPECT_EQ(id.GetDriverFileName(), c.file) << c.text;
        EXPECT_EQ(id.GetCameraModel(), c.model) << c.text;
        // The text is kept as given, valid or not.
        EXPECT_EQ(id.ToString(), c.text);
    }
}

// One port object serves the whole test, and the later steps rely on it still being open.
TEST(SerialPort, TimedReadExclusiveOpenAndListing) {
    simcl::SimCLCamera camera;
    simcl::PtyCamera pty(camera);
    CLProtocol::CSerialPort port(pty.SlavePath());

    char byte = 0;
    // The count goes in as the room available and comes back as the bytes read, so it is set again
    // before each call.
    uint32_t count = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.clSerialRead(&byte, &count, 50), CLProtocol::kClpErrTimeout);
    EXPECT_EQ(count, 0u);
    // The port counts in whole milliseconds, so a 50 ms wait can end slightly early; 45 leaves
    // room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    char request[] = "RSN\r\n";
    // Five characters, without the string's terminating zero.
    count = 5;
    EXPECT_EQ(port.clSerialWrite(request, &count, 100), 0);
    EXPECT_EQ(count, 5u);
    std::string reply;
    while (reply.find(">OK") == std::string::npos) {
        // Reads byte by byte until the prompt. If the camera stalls for 500 ms the loop ends and
        // the check below fails instead of hanging.
        count = 1;
        if (port.clSerialRead(&byte, &count, 500) != 0) break;
        reply += byte;
    }
    EXPECT_EQ(reply.substr(0, 5), "SN = ");
    EXPECT_EQ(port.clSetBaudRate(16), 0);
    // 16 is the highest supported bit, so 32 is the first one refused.
    EXPECT_EQ(port.clSetBaudRate(32), -10008);

    try {
        // The first port is still open. Whether TIOCEXCL or the file lock refuses the second, the
        // message is the same, so this also holds for a privileged user.
        CLProtocol::CSerialPort second(pty.SlavePath());
        FAIL() << "a second owner opened the port";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(),
                     "CLProtocol error -10003:'Port is valid but cannot be opened because it is in use.'");
    }

    // Paths from the variable are listed without being opened, so it does not matter that the port
    // above still holds the terminal.
    setenv("OMBRIX_CLPROTOCOL_PORTS", (pty.SlavePath() + ":/dev/null").c_str(), 1);
    GenICam::gcstring_vector ports;
    CLProtocol::CCLPort::GetPortIDs(ports);
    // The environment belongs to the whole process and would leak into later tests.
    unsetenv("OMBRIX_CLPROTOCOL_PORTS");
    EXPECT_NE(std::find(ports.begin(), ports.end(), pty.SlavePath()), ports.end());
}

// The host over a driver that shows what it was handed.
class HostOverRecordingDriver : public ::testing::Test {
protected:
    void SetUp() override { setenv("OMBRIX_CLPROTOCOL_DRIVER_DIR", RECORDING_DRIVER_DIR, 1); }
    // Also runs after a failed assertion, so a scripted probe result cannot reach the next test.
    void TearDown() override {
        unsetenv("OMBRIX_CLPROTOCOL_DRIVER_DIR");
        unsetenv("CLPROTOCOL_TEST_PROBE_RESULT");
    }
    // Gives an empty string unless exactly one template is found, which makes the callers'
    // comparisons fail clearly.
    GenICam::gcstring Template() {
        GenICam::gcstring_vector templates;
        CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
        return templates.size() == 1 ? templates[0] : GenICam::gcstring();
    }
    simcl::SimCLCamera camera;
    // Built from camera, so it must be declared after it.
    simcl::PtyCamera pty{camera};
};

// Covers the three outcomes of ProbeDevice: an ID, an empty ID on a timeout, and an exception for
// other codes.
TEST_F(HostOverRecordingDriver, ProbeTellsNothingAnsweredFromTheDriversError) {
    const GenICam::gcstring templ = Template();
    // The driver lists "Rec#Host" followed by a tab; the trailing separator must not produce a
    // second template.
    ASSERT_EQ(templ, GenICam::gcstring(RECORDING_DRIVER_DIR) + "#libclprotocol_recording_driver.so#Rec#Host");
    struct Case {
        const char* driverResult;
        const char* deviceId;  // nullptr: raised as the driver's error
        const char* error;
    } cases[] = {
        {"0", "#Cam", nullptr},
        {"-10004", "", nullptr},  // nothing answered: no device ID
        {"-10010", nullptr, "CLProtocol error -10010:'recorded failure -10010'"},
        {"-20100", nullptr, "CLProtocol error -20100:'recorded failure -20100'"},
    };
    for (const auto& c : cases) {
        // The driver reads the variable at each probe, so one loaded driver can play all the
        // cases.
        setenv("CLPROTOCOL_TEST_PROBE_RESULT", c.driverResult, 1);
        if (c.deviceId) {
            const GenICam::gcstring found = CLProtocol::CCLPort::ProbeDevice(pty.SlavePath(), templ, 100);
            // "#Cam" expects the template with that suffix; the empty text expects no ID at all.
            EXPECT_EQ(found, *c.deviceId ? templ + c.deviceId : GenICam::gcstring()) << c.driverResult;
            continue;
        }
        try {
            CLProtocol::CCLPort::ProbeDevice(pty.SlavePath(), templ, 100);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << c.driverResult << " was not reported";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_STREQ(e.GetDescription(), c.error);
        }
    }
}

// The driver repeats the ID it was connected with as its XML ID, which makes the host's argument
// visible here.
TEST_F(HostOverRecordingDriver, ConnectHandsTheDriverTheShortDeviceId) {
    const GenICam::gcstring deviceId = Template() + "#Cam";
    CLProtocol::CCLPort port;
    port.Connect(pty.SlavePath(), deviceId);
    // The host keeps the full ID, although the driver saw the short one.
    EXPECT_EQ(port.DeviceID(), deviceId);
    GenICam::gcstring_vector connectedAs;
    port.GetXMLIDs(connectedAs);
    // Folder and file are gone, and the camera field is still there.
    EXPECT_EQ(connectedAs, GenICam::gcstring_vector{"Rec#Host#Cam"});
}

// Access fails before any driver is involved, so this test needs neither a driver folder nor a
// terminal.
TEST(CLPort, UnconnectedPortRefusesAccess) {
    CLProtocol::CCLPort port;
    EXPECT_EQ(port.GetAccessMode(), GenApi::NA);
    uint32_t value = 0;
    EXPECT_THROW(port.Read(&value, 0, 4), GenICam::AccessException);
    GenICam::gcstring_vector ids;
    EXPECT_THROW(port.GetXMLIDs(ids), GenICam::AccessException);
}

}  // namespace
