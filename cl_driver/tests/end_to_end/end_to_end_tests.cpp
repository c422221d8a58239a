// The whole road through the host layer: a simulated camera on a
// pseudo-terminal, the plug-in loaded from the driver folder, probe, connect,
// XML IDs, the zipped description from camera memory, register access.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CLProtocol/CLPort.h"
#include "GenApi/GenApi.h"
#include "simcl/PtyCamera.h"
#include "simcl/SimCLCamera.h"
#include "support/paths.h"

namespace {

using GenICam::gcstring;
using GenICam::gcstring_vector;

// Checks how host calls on CCLPort turn into camera requests, results and exceptions. The template
// found by OurTemplate becomes a device ID, by probing or by appending a model field, and Connect
// takes that ID; XML IDs, description and registers follow. The camera object is shared state:
// tests script its values beforehand and read its request log afterwards. This constant is the
// description the camera serves, and its one register, Gain, reads the RGAIN value that SetUp
// stores.
const char kDescription[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<RegisterDescription ModelName=\"RZ107\" VendorName=\"Ombrix\" StandardNameSpace=\"None\" "
    "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"0\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
    "MinorVersion=\"0\" SubMinorVersion=\"0\" ToolTip=\"\" ProductGuid=\"00000000-0000-0000-0000-000000000001\" "
    "VersionGuid=\"00000000-0000-0000-0000-000000000002\" xmlns=\"http://www.genicam.org/GenApi/Version_1_0\">\n"
    "  <Category Name=\"Root\"><pFeature>Gain</pFeature></Category>\n"
    "  <IntReg Name=\"Gain\"><Address>0x50004</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n"
    "  <Port Name=\"Device\"/>\n"
    "</RegisterDescription>\n";

// "SchemaVersion.<major>.<minor>" as an XML ID names it, from a description's attributes.
std::string SchemaVersionOf(const std::string& description) {
    const auto attribute = [&](const std::string& name) {
        // The search includes the equals sign and opening quote, so the value starts name.size() +
        // 2 further on: SchemaMajorVersion has 18 characters, so its value runs from 20 past the
        // match to the next quote, here "1". A missing attribute gives "?", which makes the
        // comparison with the XML ID fail.
        const size_t at = description.find(name + "=\"");
        if (at == std::string::npos) return std::string("?");
        const size_t start = at + name.size() + 2;
        return description.substr(start, description.find('"', start) - start);
    };
    return "SchemaVersion." + attribute("SchemaMajorVersion") + "." + attribute("SchemaMinorVersion");
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        camera.SetSerialNumber("X2318ABCDEFG");
        camera.SetValue("RPIXCLK", "02625A00");
        camera.SetValue("RGAIN", "00000010");
        camera.SetXmlVersion("1.0.0");
        camera.SetDescription(kDescription);
        // The RZ-107 reloads its ROI records and tap configuration with its XML IDs.
        for (int i = 0; i < 8; ++i)
            camera.SetValue("RROICFG", "I 0000000" + std::to_string(i) + " X Y Z 00000001 X Y Z 00000000 X Y Z 00000280 X Y Z 00000000 X Y Z 000001E0",
                            "0" + std::to_string(i));
        camera.SetValue("RTAPCFG", "00000002");
    }

    gcstring OurTemplate() {
        gcstring_vector templates;
        // The host lists the templates of the drivers it finds, with folder and file name in
        // front. Comparing the short form finds ours wherever the folder lies; the long form is
        // returned because the host needs the driver's location to load it. An empty result means
        // the plug-in was not found.
        CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
        for (const auto& t : templates) {
            CLProtocol::CDeviceID id;
            id.FromString(t);
            if (id.GetShortDeviceID() == "Ombrix#BasicCL") return t;
        }
        return {};
    }

    simcl::SimCLCamera camera;
    simcl::PtyCamera pty{camera};
};

TEST_F(EndToEnd, ProbeConnectFetchDescriptionAndAccessRegisters) {
    const gcstring templ = OurTemplate();
    ASSERT_FALSE(templ.empty()) << "the driver folder holds no OmbrixCLProtocol plug-in";
    EXPECT_NE(templ.find("#libOmbrixCLProtocol.so#Ombrix#BasicCL"), gcstring::npos);

    const gcstring deviceId = CLProtocol::CCLPort::ProbeDevice(pty.SlavePath(), templ, 500);
    // Probing appends the model field to the template, so the ID keeps the driver's location and
    // Connect can find the same plug-in.
    ASSERT_EQ(deviceId, templ + "#RZ-107_SN_X2318ABCDEFG");
    CLProtocol::CDeviceID parsed;
    parsed.FromString(deviceId);
    EXPECT_EQ(parsed.GetCameraModel(), "RZ-107_SN_X2318ABCDEFG");

    CLProtocol::CCLPort port;
    port.Connect(pty.SlavePath(), deviceId);
    gcstring_vector xmlIds;
    port.GetXMLIDs(xmlIds);
    ASSERT_EQ(xmlIds.size(), 1u);
    // The host hands the driver the short ID: the XML ID carries no folder of ours,
    // and its schema version is the description's own.
    EXPECT_EQ(xmlIds[0], "SchemaVersion.1.0@Ombrix#BasicCL#RZ-107_SN_X2318@XMLVersion.1.0.0.xml");
    EXPECT_EQ(port.GetXML(xmlIds[0]), kDescription);
    EXPECT_EQ(xmlIds[0].substr(0, xmlIds[0].find('@')), SchemaVersionOf(kDescription));

    // The description drives a node map over the port.
    GenApi::CNodeMapRef nodeMap("Device");
    nodeMap._LoadXMLFromString(port.GetXML(xmlIds[0]));
    // The name has to match the Port node of the description, to which Gain points through pPort;
    // otherwise the register has no transport.
    nodeMap._Connect(&port, "Device");
    GenApi::CIntegerPtr gain = nodeMap._GetNode("Gain");
    ASSERT_TRUE(gain.IsValid());
    EXPECT_EQ(gain->GetValue(), 0x10);
    gain->SetValue(0x22);
    EXPECT_EQ(camera.Value("RGAIN"), "00000022");
    // The second argument bypasses the node's cache, so the value is read from the camera again
    // and not taken from the write just made.
    EXPECT_EQ(gain->GetValue(true, true), 0x22);

    // An address the camera lacks reads as success with the caller's buffer untouched.
    camera.ClearRequests();
    uint32_t unmapped = 0x5A5A5A5A;
    EXPECT_NO_THROW(port.Read(&unmapped, 0xe0048, 4));
    EXPECT_EQ(unmapped, 0x5A5A5A5Au);
    EXPECT_TRUE(camera.Requests().empty());

    // A second owner of the port is refused while the first holds it.
    EXPECT_THROW(CLProtocol::CSerialPort second(pty.SlavePath()), GenICam::RuntimeException);
}

// Through the host: the ID a probe returns connects the class of the model
// found, which shows in what the camera is asked and in the XML ID.
TEST_F(EndToEnd, ProbedIdsOfUnusualSerialNumbersConnectTheModelFound) {
    const gcstring templ = OurTemplate();
    ASSERT_FALSE(templ.empty());
    // The beginning of the serial number decides the model, whatever follows: X2318_X2311 is an
    // RZ-107, X2311_X2318 an RZ-102. The XML ID keeps only the first five characters. '#' and '@'
    // separate fields in device and XML IDs, so serial numbers holding them are refused, as is the
    // one with a control character. That last literal is split because the hex escape would
    // otherwise take in the letters B to F as further digits.
    const struct {
        std::string serial;
        std::string model;  // the ID's model field; empty: refused
        std::string livenessRequest;
        std::string xmlId;
    } cases[] = {
        {"X2318_X2311", "RZ-107_SN_X2318_X2311", "RPIXCLK",
         "SchemaVersion.1.0@Ombrix#BasicCL#RZ-107_SN_X2318@XMLVersion.1.0.0.xml"},
        {"X2311_X2318", "RZ-102_SN_X2311_X2318", "VER",
         "SchemaVersion.1.0@Ombrix#BasicCL#RZ-102_SN_X2311@XMLVersion.1.0.0.xml"},
        {"X2318", "RZ-107_SN_X2318", "RPIXCLK",
         "SchemaVersion.1.0@Ombrix#BasicCL#RZ-107_SN_X2318@XMLVersion.1.0.0.xml"},
        {"X2318#BCDEFG", "", "", ""},
        {"X2318@BCDEFG", "", "", ""},
        {"X2318\x01" "BCDEFG", "", "", ""},
    };
    for (const auto& c : cases) {
        camera.SetSerialNumber(c.serial);
        if (c.model.empty()) {
            try {
                CLProtocol::CCLPort::ProbeDevice(pty.SlavePath(), templ, 500);
                ADD_FAILURE() << c.serial << ": probed";
            } catch (const GenICam::RuntimeException& e) {
                EXPECT_STREQ(e.GetDescription(), "CLProtocol error -20100:'This device ID is invalid'") << c.serial;
            }
            continue;
        }
        const gcstring deviceId = CLProtocol::CCLPort::ProbeDevice(pty.SlavePath(), templ, 500);
        ASSERT_EQ(deviceId, templ + "#" + c.model.c_str()) << c.serial;
        CLProtocol::CDeviceID parsed;
        ASSERT_TRUE(parsed.FromString(deviceId));
        EXPECT_EQ(parsed.GetCameraModel(), c.model.c_str());

        camera.ClearRequests();
        CLProtocol::CCLPort port;
        port.Connect(pty.SlavePath(), deviceId);
        const auto requests = camera.Requests();
        // Connecting costs exactly two requests: the serial number, then the liveness question at
        // index 1, which differs between these models and so reveals the class chosen. The probe's
        // own requests were cleared before.
        ASSERT_EQ(requests.size(), 2u) << c.serial;
        EXPECT_EQ(requests[1], c.livenessRequest) << c.serial;
        gcstring_vector xmlIds;
        port.GetXMLIDs(xmlIds);
        ASSERT_EQ(xmlIds.size(), 1u) << c.serial;
        EXPECT_EQ(xmlIds[0], c.xmlId.c_str()) << c.serial;
    }
}

TEST_F(EndToEnd, DriverFailuresBecomeGenICamExceptions) {
    const gcstring templ = OurTemplate();
    ASSERT_FALSE(templ.empty());
    CLProtocol::CCLPort port;
    port.SetTimeout(200);
    // The camera now on the port is not the one the ID names.
    try {
        port.Connect(pty.SlavePath(), templ + "#RZ-107_SN_X2318ZZZZZZZ");
        FAIL() << "connected to the wrong camera";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "CLProtocol error -20100:'This device ID is invalid'");
    }
    // The refused attempt leaves the port object usable: the same one now connects with the right
    // serial number.
    port.Connect(pty.SlavePath(), templ + "#RZ-107_SN_X2318ABCDEFG");
    // Silence starts only after Connect, which needs answers. The read then runs into the timeout
    // set above, and -10004 arrives as a TimeoutException, where -20100 came as a
    // RuntimeException.
    camera.SetSilent(true);
    uint32_t gain = 0;
    try {
        port.Read(&gain, 0x50004, 4);
        FAIL() << "a silent camera answered";
    } catch (const GenICam::TimeoutException& e) {
        EXPECT_STREQ(e.GetDescription(), "CLProtocol error -10004:'Time expired before Transaction could be completed.'");
    }
}

TEST_F(EndToEnd, AccessModeFollowsTheConnectionSeenFromAnotherThread) {
    const gcstring deviceId = OurTemplate() + "#RZ-107_SN_X2318ABCDEFG";
    CLProtocol::CCLPort port;
    std::atomic<bool> done{false};
    std::atomic<int> connectedSeen{0};
    // A node map polls the access mode on its own thread while the user connects and disconnects.
    std::thread poller([&] {
        while (!done)
            if (port.GetAccessMode() == GenApi::RW) ++connectedSeen;
    });
    for (int i = 0; i < 3; ++i) {
        port.Connect(pty.SlavePath(), deviceId);
        // The checks in this loop must not be ASSERT: returning here would destroy the poller
        // while it is still joinable, which terminates the process.
        EXPECT_EQ(port.GetAccessMode(), GenApi::RW);
        port.Disconnect();
        EXPECT_EQ(port.GetAccessMode(), GenApi::NA);
    }
    // Must come before join, since the poller loops until it sees the flag.
    done = true;
    poller.join();
}

TEST_F(EndToEnd, AnEmptyInstalledDescriptionComesBackEmpty) {
    CLProtocol::CCLPort port;
    port.Connect(pty.SlavePath(), OurTemplate() + "#RZ-107_SN_X2318ABCDEFG");
    gcstring_vector xmlIds;
    port.GetXMLIDs(xmlIds);
    ASSERT_EQ(xmlIds.size(), 1u);
    const auto root = std::filesystem::temp_directory_path() / ("clempty." + std::to_string(getpid()));
    const auto folder = root / "Cameras/Vexo40/CLProtocol";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ombrix::SafeFileComponent(xmlIds[0]), std::ios::binary).flush();
    setenv("OMBRIX_CAM_ROOT", root.c_str(), 1);
    // An empty file counts as found: the answer is empty and not the description the camera holds.
    EXPECT_EQ(port.GetXML(xmlIds[0]), "");
    // The environment outlives the test, so without this later tests would look in a folder that
    // has been deleted.
    unsetenv("OMBRIX_CAM_ROOT");
    std::filesystem::remove_all(root);
}

TEST_F(EndToEnd, AnInstalledDescriptionIsFoundByTheLongDeviceId) {
    const auto root = std::filesystem::temp_directory_path() / ("clinstalled." + std::to_string(getpid()));
    const auto folder = root / "Cameras/Vexo40/CLProtocol";
    std::filesystem::create_directories(folder);
    const std::string installed = "<RegisterDescription/>\n";
    std::ofstream(folder / ombrix::SafeFileComponent("SchemaVersion.1.0@Ombrix#BasicCL#RZ-107_SN_X2318@XMLVersion.1.0.0.xml"),
                  std::ios::binary)
        << installed;
    setenv("OMBRIX_CAM_ROOT", root.c_str(), 1);
    CLProtocol::CCLPort port;
    port.Connect(pty.SlavePath(), OurTemplate() + "#RZ-107_SN_X2318ABCDEFG");
    gcstring_vector xmlIds;
    port.GetXMLIDs(xmlIds);
    ASSERT_EQ(xmlIds.size(), 1u);
    // Drops the requests made by Connect and GetXMLIDs, so the empty log below speaks for GetXML
    // alone: the installed file wins over the camera's description.
    camera.ClearRequests();
    EXPECT_EQ(port.GetXML(xmlIds[0]), installed);
    // front() is evaluated only when the check fails, that is, when there is a request to show.
    EXPECT_TRUE(camera.Requests().empty()) << "downloaded from the camera: " << camera.Requests().front();
    unsetenv("OMBRIX_CAM_ROOT");
    std::filesystem::remove_all(root);
}

TEST_F(EndToEnd, DriverNamesOutsideTheFolderAreNeverLoaded) {
    // Three driver names that must fail: a relative path leading out of the folder, an absolute
    // path to a system library, and a plain name with no file behind it. Each ends in an exception
    // before the camera is asked anything.
    for (const char* id : {"/tmp#../../lib/x.so#Ombrix#BasicCL", "/tmp#/usr/lib/libc.so.6#Ombrix#BasicCL",
                           "/tmp#libnothere.so#Ombrix#BasicCL"}) {
        EXPECT_THROW(CLProtocol::CCLPort::ProbeDevice(pty.SlavePath(), id, 100), GenICam::RuntimeException) << id;
    }
    EXPECT_TRUE(camera.Requests().empty());
}

}  // namespace
