// The ST_ interface against the system library's test double (loaded by the
// producer): the checks every function makes, enumeration across interfaces,
// opening and its failures, error codes and texts, open logs and dumps.
#include "build_paths.h"
#include "Framix40.h"
#include "pelorn/TestDouble.h"
#include "support/stream_memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace td = pelorn::testdouble;

// Width (RW), Height and PayloadSize (RO), PixelFormat, AcquisitionMode and DeviceUserID.
const char* kCameraXml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Double" VendorName="Ombrix" StandardNameSpace="None"
  SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0"
  SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="11111111-2222-3333-4444-666666666666"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Width</pFeature></Category>
  <Integer Name="Width"><pValue>WidthReg</pValue><Min>1</Min><Max>4096</Max><Inc>1</Inc></Integer>
  <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="Height"><Address>0x104</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="PayloadSize"><Address>0x108</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Enumeration Name="PixelFormat">
    <EnumEntry Name="Mono16"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Mono12Packed"><Value>2</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue></Enumeration>
  <IntReg Name="PixelFormatReg"><Address>0x10C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Enumeration Name="AcquisitionMode"><EnumEntry Name="Continuous"><Value>0</Value></EnumEntry>
    <pValue>AcquisitionModeValue</pValue></Enumeration>
  <Integer Name="AcquisitionModeValue"><Value>0</Value></Integer>
  <StringReg Name="DeviceUserID"><Address>0x200</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
  <Port Name="Device"/>
</RegisterDescription>
)";

// The camera URLs below carry this address as the hexadecimal text "10000", so both have to change
// together.
constexpr uint64_t kXmlAddress = 0x10000;

// Writes text into the camera's registers in steps of four bytes. memcpy keeps the bytes in the
// order of the string, and a short tail is filled up with zeros: ten bytes become words at offsets
// 0, 4 and 8, the last one holding two characters and two zero bytes.
void PokeBytes(const std::string& id, uint64_t address, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + i, std::min<size_t>(4, bytes.size() - i));
        td::PokeDevice(id, address + i, word);
    }
}

// The length field of a camera URL is hexadecimal without a prefix, so 44 is written as "2c".
std::string Hex(size_t value) {
    std::ostringstream s;
    s << std::hex << value;
    return s.str();
}

// The texts are derived from the ID, so a test can tell from an answer such as "Model-G2" which
// camera gave it. The URL holds a file name, an address and a length, the last two in hexadecimal.
// The length is measured from kCameraXml, so the description can be edited without touching this.
td::DeviceScript Camera(const std::string& id, const std::string& tlType) {
    td::DeviceScript d;
    d.id = id;
    d.texts = {{pelorn::kItemVendor, "OMBRIX"},   {pelorn::kItemModel, "Model-" + id},
               {pelorn::kItemSerialNumber, "sn" + id}, {pelorn::kItemTLType, tlType},
               {pelorn::kItemVersion, "v1"},      {pelorn::kItemUserDefinedName, "user-" + id},
               {pelorn::kItemCustom1003, "c3"},  {pelorn::kItemCustom1004, "c4"}};
    d.url = "Local:Camera.xml;10000;" + Hex(std::strlen(kCameraXml));
    d.numStreams = 1;
    return d;
}

td::InterfaceScript Iface(const std::string& name, const std::string& prefix, const std::string& tlType,
                          std::vector<td::DeviceScript> devices) {
    td::InterfaceScript i;
    i.name = name;
    i.prefix = prefix;
    i.tlType = tlType;
    i.devices = std::move(devices);
    return i;
}

// Two GigE Vision cameras, one USB3 Vision camera, one USB 2.0 camera.
td::Scenario Cameras() {
    td::Scenario s;
    // This order sets the camera indices the tests use: 0 is G1, 1 is G2, 2 is U1 and 3 is
    // "../S1". Edits reach the same cameras by position, for instance U1 as
    // interfaces[1].devices[0], so an inserted camera would shift both. The last ID contains a
    // path separator on purpose of the folder test.
    s.interfaces = {Iface("Interface_GigEVision", "GigE", "GEV", {Camera("G1", "GEV"), Camera("G2", "GEV")}),
                    Iface("Interface_U3Vision", "u3v", "U3V", {Camera("U1", "U3V")}),
                    Iface("Interface_USB", "USB", "USB", {Camera("../S1", "USB")})};
    return s;
}

// Handle -1 asks for the error of a failed open, which has no handle of its own. If the query
// itself fails, the expectation reports it and the zeroed buffer gives an empty string.
std::string LastError(int handle) {
    char text[VEXO_ERROR_TEXT_BYTES] = {};
    EXPECT_EQ(ST_GetLastError(handle, text), VEXO_ERR_SUCCESS);
    return text;
}

// A file that cannot be opened gives an empty string, which differs from the lone line end the
// tests expect in an empty dump.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a fresh set of cameras and an empty log folder, with the system not yet
// initialised. Tests call ST_InitSystem themselves, because some check the state before it or
// change the cameras or the environment first.
class Api : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(PELORN40_LIBRARY_ENV, PELORN_TEST_DOUBLE_PATH, 1);
        m_programData = fs::path(::testing::TempDir()) / ("framix_api_" + std::to_string(getpid()));
        // The folder name varies with the process alone, so tests run in one process share it.
        // Without this removal, tests that read the first file of a log folder could pick up one
        // from an earlier test.
        fs::remove_all(m_programData);
        setenv("ProgramData", m_programData.c_str(), 1);
        setenv("OMBRIX_CAM_ROOT", m_programData.c_str(), 1);
        td::Reset(Cameras());
        for (const char* id : {"G1", "G2", "U1", "../S1"}) {
            PokeBytes(id, kXmlAddress, kCameraXml);
            td::PokeDevice(id, 0x100, 64);   // Width
            td::PokeDevice(id, 0x104, 32);   // Height
            td::PokeDevice(id, 0x108, 2048); // PayloadSize
            td::PokeDevice(id, 0x1000002C, 0x01000000);  // connected, as the option description reads it
        }
    }
    // The result is not checked: a test that has already freed the system gets VEXO_ERR_NO_SYSTEM
    // here. Freeing keeps open cameras and a failed initialisation from reaching the next test.
    void TearDown() override { ST_FreeSystem(); }
    fs::path m_programData;
};

// Calls the interface through a table of lambdas before ST_InitSystem. Output arguments point to
// real variables, so the expected VEXO_ERR_NO_SYSTEM cannot be mistaken for the answer to a null
// pointer. After initialisation the same kind of call has to fail for lack of a camera instead.
TEST_F(Api, EveryFunctionNeedsTheSystem) {
    bool flag = true;
    int i = 0;
    unsigned u = 0;
    double d = 0;
    uint64_t q = 0;
    char text[VEXO_ERROR_TEXT_BYTES];
    const std::vector<std::function<int()>> calls = {
        [&] { return ST_FreeSystem(); }, [&] { return ST_IsInitSystem(&flag); }, [&] { return ST_UpdateDevice(); },
        [&] { return ST_GetAvailableCameraNum(&i); }, [&] { return ST_GetEnumDeviceID(0, text, &i); },
        [&] { return ST_GetEnumDeviceInfo(0, 10000, text, &u); }, [&] { return ST_OpenDevice(0, &i, false); },
        [&] { return ST_CloseDevice(0); }, [&] { return ST_IsOpenDevice(0, &flag); },
        [&] { return ST_GetInterface(0, text, &u); }, [&] { return ST_SetDetailedLog(0, true); },
        [&] { return ST_GetDetailedLog(0, &flag); }, [&] { return ST_SetGrabTimeout(0, 1); },
        [&] { return ST_GetGrabTimeout(0, &i); }, [&] { return ST_SetAcqInvalidTime(0, 1); },
        [&] { return ST_GetAcqInvalidTime(0, &i); }, [&] { return ST_AcqStart(0); }, [&] { return ST_AcqStop(0); },
        [&] { return ST_SetContinuousGrabbing(0, 1); }, [&] { return ST_GetContinuousGrabbing(0, &i); },
        [&] { return ST_GrabImage(0, text, 4); }, [&] { return ST_GrabStartAsync(0, 1); },
        [&] { return ST_GrabImageAsync(0, text, 4, 1); }, [&] { return ST_GetImageAvailable(0, &i); },
        [&] { return ST_DoAbortGrab(0); }, [&] { return ST_SetIntReg(0, "Width", 1); },
        [&] { return ST_GetIntReg(0, "Width", &i); }, [&] { return ST_SetFloatReg(0, "G", 1); },
        [&] { return ST_GetFloatReg(0, "G", &d); }, [&] { return ST_SetBoolReg(0, "B", true); },
        [&] { return ST_GetBoolReg(0, "B", &flag); }, [&] { return ST_SetEnumReg(0, "E", "x"); },
        [&] { return ST_GetEnumReg(0, "E", text, &u); }, [&] { return ST_SetStrReg(0, "S", "x"); },
        [&] { return ST_GetStrReg(0, "S", text, &u); }, [&] { return ST_SetCmdReg(0, "C"); },
        [&] { return ST_GetIntRegRange(0, "Width", &i, &i, &i); }, [&] { return ST_GetFloatRegRange(0, "G", &d, &d); },
        [&] { return ST_GetEnumEntrySize(0, "E", &i); }, [&] { return ST_GetEnumEntryIntValue(0, "E", 0, &i); },
        [&] { return ST_GetEnumEntryValue(0, "E", 0, text, &u); },
        [&] { return ST_SetCallbackFunction(0, 0, [](int, void*, void*) {}, nullptr); },
        [&] { return ST_SetEventCallbackFunction(0, 16, [](int, void*) {}, nullptr); },
        [&] { return ST_GetTotalPacketCount(0, &q, &q); }, [&] { return ST_GetCurrentPacketCount(0, &q, &q); },
        [&] { return ST_ReadParam(0, text, 0, 4); }, [&] { return ST_WriteParam(0, text, 0, 4); },
        [&] { return ST_GetLastError(0, text); }, [&] { return ST_GetLastErrorDescription(0, text); },
    };
    ASSERT_EQ(calls.size(), 49u);  // all but ST_InitSystem and ST_CvtColor
    for (size_t n = 0; n < calls.size(); ++n) EXPECT_EQ(calls[n](), VEXO_ERR_NO_SYSTEM) << "call " << n;
    // The flag started as true, so at least one of the calls that take it wrote false although it
    // failed.
    EXPECT_FALSE(flag);
    // ST_CvtColor answers the same before and after initialisation, which is why it is left out of
    // the table.
    EXPECT_EQ(ST_CvtColor(nullptr, nullptr, 0, 0, 0), VEXO_ERR_NOT_IMPLEMENTED);
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    EXPECT_EQ(ST_CvtColor(nullptr, nullptr, 0, 0, 0), VEXO_ERR_NOT_IMPLEMENTED);
    // No camera is open yet, so 0 is as unknown as 5 or -1.
    for (int handle : {0, 5, -1}) EXPECT_EQ(ST_SetDetailedLog(handle, true), VEXO_ERR_NO_DEVICE);
    ASSERT_EQ(ST_FreeSystem(), VEXO_ERR_SUCCESS);
    // Freeing leads back to the code for no system, not to the one for no camera.
    EXPECT_EQ(ST_GetAvailableCameraNum(&i), VEXO_ERR_NO_SYSTEM);
}

TEST_F(Api, EveryCodeHasItsNameAndDescription) {
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    // Descriptions are compared character by character. The last two codes have no description of
    // their own: the call still succeeds and gives "UNKNOWN".
    struct Code {
        int code;
        const char* description;
    } codes[] = {
        {0, "Operation was successful."},
        {-1001, "Unspecified runtime error."},
        {-1002, "Module not initialized."},
        {-1003, "Requested operation not implemented."},
        {-1004, "Requested module is used."},
        {-1005, "Requested operation is not allowed."},
        {-1006, "Given handle does not support the operation."},
        {-1007, "ID could not be connected to a resource."},
        {-1008, "The function has no data to work on."},
        {-1009, "One of the parameter given was not valid or out of range and none of the error codes above fits."},
        {-1010, "Communication error has occurred."},
        {-1011, "An operation's timeout time expired before it could be completed."},
        {-1012, "An operation has been aborted before it could be completed."},
        {-1013, "No Buffer announced or one or more buffers with invalid buffer size."},
        {-1014, "Resource or information is not available at a given time."},
        {-10000, "Device open failed."},
        {-10001, "No connectable devices."},
        {-10002, "Resource was used."},
        {-10003, "System not initialized."},
        {-10004, "Can not system initialized."},
        {-10005, "Buffers with invalid buffer size.."},
        {-10006, "Xml parsing is invalid."},
        {-10007, "External library load failed."},
        {-10008, "UNKNOWN"},
        {-1016, "UNKNOWN"},
    };
    for (const Code& c : codes) {
        char text[VEXO_ERROR_TEXT_BYTES];
        std::memset(text, 0, sizeof text);
        ASSERT_EQ(ST_GetLastErrorDescription(c.code, text), VEXO_ERR_SUCCESS);
        EXPECT_STREQ(text, c.description) << c.code;
    }

    // GenTL codes from the producer pass through unchanged and are named by the table.
    int handle = -1;
    // Index 2 is the camera whose registerResult the loop below edits, so the failures hit the
    // handle opened here.
    ASSERT_EQ(ST_OpenDevice(2, &handle, false), VEXO_ERR_SUCCESS) << LastError(-1);  // U1: USB3 Vision
    struct PortFailure {
        int code;
        const char* text;
    } failures[] = {
        {-1006, "VEXO_ERR_INVALID_HANDLE( -1006 ):( VexoDevice:2019 )"},
        {-1007, "VEXO_ERR_INVALID_ID( -1007 ):( VexoDevice:2019 )"},
        {-1008, "VEXO_ERR_NO_DATA( -1008 ):( VexoDevice:2019 )"},
        {-1010, "VEXO_ERR_IO( -1010 ):( VexoDevice:2019 )"},
        {-1014, "VEXO_ERR_NOT_AVAILABLE( -1014 ):( VexoDevice:2019 )"},
    };
    for (const PortFailure& f : failures) {
        // The scenario is edited while the camera is open, so one handle serves all five codes.
        td::Edit([&](td::Scenario& s) { s.interfaces[1].devices[0].registerResult = f.code; });
        uint32_t word = 0;
        // The code comes back as the return value and is also kept for the handle. As the same
        // call fails each time, only the name and the number in the text differ from row to row.
        EXPECT_EQ(ST_ReadParam(handle, &word, 0x100, 4), f.code);
        EXPECT_EQ(LastError(handle), f.text);
    }
}

// A failed initialisation is a state of its own. The first ST_InitSystem reports the failure, and
// a second one returns success without making the system usable, so callers have to ask
// ST_IsInitSystem. In this state calls answer VEXO_ERR_NOT_OPEN_SYSTEM, not the VEXO_ERR_NO_SYSTEM
// they give before any initialisation.
TEST_F(Api, MissingInstallationRootLeavesTheSystemUninitialised) {
    unsetenv("OMBRIX_CAM_ROOT");
    EXPECT_EQ(ST_InitSystem(), -10008);
    bool initialised = true;
    EXPECT_EQ(ST_IsInitSystem(&initialised), VEXO_ERR_SUCCESS);
    EXPECT_FALSE(initialised);
    setenv("OMBRIX_CAM_ROOT", m_programData.c_str(), 1);
    EXPECT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);  // no retry until ST_FreeSystem
    EXPECT_EQ(ST_IsInitSystem(&initialised), VEXO_ERR_SUCCESS);
    EXPECT_FALSE(initialised);
    int count = 5, handle = 5;
    EXPECT_EQ(ST_GetAvailableCameraNum(&count), VEXO_ERR_NOT_OPEN_SYSTEM);
    EXPECT_EQ(ST_OpenDevice(0, &handle, false), VEXO_ERR_NOT_OPEN_SYSTEM);
    // The handle was preset to 5, so the failed open has overwritten it with -1.
    EXPECT_EQ(handle, -1);
    // Freeing succeeds although the initialisation failed, and it clears the failed state: the
    // next ST_InitSystem really tries again and finds the root restored above.
    EXPECT_EQ(ST_FreeSystem(), VEXO_ERR_SUCCESS);
    EXPECT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    EXPECT_EQ(ST_IsInitSystem(&initialised), VEXO_ERR_SUCCESS);
    EXPECT_TRUE(initialised);
}

TEST_F(Api, OneIndexRunsAcrossTheInterfaces) {
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    const char* expected[] = {"G1", "G2", "U1", "../S1"};
    for (int index = 0; index < 4; ++index) {
        char id[256] = {};
        int size = 0;
        ASSERT_EQ(ST_GetEnumDeviceID(index, id, &size), VEXO_ERR_SUCCESS) << index;
        EXPECT_STREQ(id, expected[index]);
        // The size counts the terminating zero: 3 for "G1" and 6 for "../S1".
        EXPECT_EQ(size, int(std::strlen(expected[index])) + 1);
    }
    char id[256];
    int size = 0;
    EXPECT_LT(ST_GetEnumDeviceID(4, id, &size), 0);  // beyond the last camera: the producer's code
    int count = 0;
    EXPECT_EQ(ST_GetAvailableCameraNum(&count), VEXO_ERR_SUCCESS);
    EXPECT_EQ(count, 4);
    // Each row asks one camera for one item. The item 10004 is answered for G1 but refused for U1,
    // although Camera() gives both the same texts, so the refusal does not stem from a missing
    // text. 9999 is refused for G1 too. After a refusal the zeroed buffer is still empty.
    struct Info {
        int index, id, status;
        const char* text;
    } infos[] = {{0, 10000, 0, "user-G1"}, {1, 10001, 0, "Model-G2"}, {2, 10002, 0, "snU1"}, {0, 10003, 0, "v1"},
                 {0, 10004, 0, "c3"},      {1, 10005, 0, "c4"},       {2, 10004, -1009, ""}, {0, 9999, -1009, ""}};
    for (const Info& info : infos) {
        char text[64] = {};
        unsigned length = sizeof text;
        EXPECT_EQ(ST_GetEnumDeviceInfo(info.index, info.id, text, &length), info.status) << info.id;
        EXPECT_STREQ(text, info.text);
    }
    // A null buffer asks for the length alone. "Model-G2" has eight characters and the answer is
    // 8, so this length leaves out the terminating zero, unlike the size from ST_GetEnumDeviceID.
    unsigned length = 0;
    EXPECT_EQ(ST_GetEnumDeviceInfo(1, 10001, nullptr, &length), VEXO_ERR_SUCCESS);
    EXPECT_EQ(length, 8u);
    char small[8];
    // One byte less than needed is refused, and the needed length is written back so that the
    // caller can try again.
    length = 7;
    EXPECT_EQ(ST_GetEnumDeviceInfo(1, 10001, small, &length), VEXO_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(length, 8u);
}

// Follows the numbers through closing and reopening. With 0 and 1 open, closing 1 and opening
// again gives 1. Closing 0 while 1 stays open then gives 2, not 0. Both results fit a new handle
// that is one above the largest still open, so a closed number can stay unused while a higher one
// is open.
TEST_F(Api, HandlesAreReusedOnlyBelowTheLargestOpen) {
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(ST_OpenDevice(0, &a, false), VEXO_ERR_SUCCESS) << LastError(-1);
    ASSERT_EQ(ST_OpenDevice(1, &b, false), VEXO_ERR_SUCCESS) << LastError(-1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(ST_CloseDevice(1), VEXO_ERR_SUCCESS);
    ASSERT_EQ(ST_OpenDevice(1, &c, false), VEXO_ERR_SUCCESS);
    EXPECT_EQ(c, 1);
    ASSERT_EQ(ST_CloseDevice(0), VEXO_ERR_SUCCESS);
    // A second close of the same handle finds no camera and does no harm to handle 1.
    EXPECT_EQ(ST_CloseDevice(0), VEXO_ERR_NO_DEVICE);
    ASSERT_EQ(ST_OpenDevice(0, &a, false), VEXO_ERR_SUCCESS);
    EXPECT_EQ(a, 2);
    // The GigE Vision options were written at opening.
    char mode[8] = {};
    unsigned size = sizeof mode;
    // kCameraXml has no node of this name, so the answer does not come from the camera's own
    // description.
    EXPECT_EQ(ST_GetEnumReg(a, "DeviceFilterDriverMode", mode, &size), VEXO_ERR_SUCCESS);
    EXPECT_STREQ(mode, "Off");
    EXPECT_EQ(ST_CloseDevice(2), VEXO_ERR_SUCCESS);
    EXPECT_EQ(ST_CloseDevice(1), VEXO_ERR_SUCCESS);
}

// Follows three kinds of failed open: a description that does not parse, a camera the system
// library refuses, and a URL of another scheme. Each is checked by its code and by what it leaves
// in the logs or dumps.
TEST_F(Api, AFailedOpenReleasesTheCameraAndDumpsTheRefusedDescription) {
    const int before = td::LiveObjects();
    // A lower-case scheme: 0x2A bytes read as 44 at 0x10000; the bytes after them are not read.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[0].url = "local:Cam.xml;10000;2A"; });
    // The length 0x2A is 42, and the next multiple of four is 44. The letters E behind it act as a
    // marker: a longer read would bring them into the dump compared below.
    const std::string described(44, 'D');
    PokeBytes("G1", kXmlAddress, described + "EEEEEEEE");
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    // The initialised system holds objects itself, so the count after the failed open is compared
    // with this one and not with zero.
    const int liveAfterInit = td::LiveObjects();
    int handle = 7;
    EXPECT_EQ(ST_OpenDevice(0, &handle, true), VEXO_ERR_XML_PARSE);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(td::LiveObjects(), liveAfterInit);  // the camera is not left held
    EXPECT_NE(LastError(-1).find("VEXO_ERR_XML_PARSE( -10006 ):( "), std::string::npos);
    const fs::path dumps = m_programData / "OMBRIX" / "Logs" / "xmls" / "G1";
    ASSERT_TRUE(fs::exists(dumps));
    const auto dump = *fs::directory_iterator(dumps);
    EXPECT_EQ(dump.path().extension(), ".xml");
    // The dump is the text exactly as read, with one line end added.
    EXPECT_EQ(ReadFile(dump.path()), described + "\n");
    const auto log = *fs::directory_iterator(m_programData / "OMBRIX" / "Logs" / "G1");
    const std::string text = ReadFile(log.path());
    // The leading space belongs to the pattern: a time stamp stands before the text in a log line.
    EXPECT_NE(text.find(" ST_OpenDevice : VEXO_ERR_XML_PARSE( -10006 ):( "), std::string::npos);
    EXPECT_NE(text.find(" Enumeration Number : 0 => G1"), std::string::npos);
    EXPECT_NE(text.find(" Device User ID : user-G1"), std::string::npos);
    EXPECT_EQ(ST_OpenDevice(0, &handle, false), VEXO_ERR_XML_PARSE);  // without the log flag
    // The same failure without the log flag returned the same code but added no second dump.
    EXPECT_EQ(std::distance(fs::directory_iterator(dumps), fs::directory_iterator()), 1);
    (void)before;

    // A camera the system library refuses: the log says why, after the error.
    td::Edit([](td::Scenario& s) {
        s.interfaces[0].devices[0].connectResult = -1002;  // the description refused
        s.interfaces[0].devices[0].connectReason = "damaged zip archive";
    });
    EXPECT_LT(ST_OpenDevice(0, &handle, true), 0);
    std::string logs;
    // The folder may hold several logs by now, and the order of a directory iterator is
    // unspecified, so the files are joined before the search.
    for (const auto& file : fs::directory_iterator(m_programData / "OMBRIX" / "Logs" / "G1")) logs += ReadFile(file.path());
    EXPECT_NE(logs.find(" ): XML schema error.(G1): damaged zip archive"), std::string::npos) << logs;
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[0].connectResult = 0; });

    // A camera whose URL is not "Local:": -10006 as well, and an empty dump.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[1].url = "file:///tmp/x.xml"; });
    EXPECT_EQ(ST_OpenDevice(1, &handle, true), VEXO_ERR_XML_PARSE);
    EXPECT_NE(LastError(-1).find(":( FMXVexo:"), std::string::npos);
    const auto emptyDump = *fs::directory_iterator(m_programData / "OMBRIX" / "Logs" / "xmls" / "G2");
    // Nothing was read for this URL, so the dump holds just the added line end.
    EXPECT_EQ(ReadFile(emptyDump.path()), "\n");
}

// Opens the camera whose ID is "../S1" and goes through what differs for its interface: no device
// options, no connection state and its own rule for pixel formats. The log is switched on, so the
// failures can be looked up in the file after closing.
TEST_F(Api, Usb2CamerasHaveNoOptionsAndTheirIdsStayInTheLogFolder) {
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    int handle = -1;
    ASSERT_EQ(ST_OpenDevice(3, &handle, true), VEXO_ERR_SUCCESS) << LastError(-1);
    for (auto& e : fs::recursive_directory_iterator(m_programData)) {
        for (const auto& part : fs::relative(e.path(), m_programData)) EXPECT_NE(part, "..") << e.path();
    }
    // The slash has become an underscore, so the ID names one folder directly below Logs and does
    // not climb out of it.
    EXPECT_TRUE(fs::exists(m_programData / "OMBRIX" / "Logs" / ".._S1"));
    char text[8] = {};
    unsigned size = sizeof text;
    EXPECT_EQ(ST_GetInterface(handle, text, &size), VEXO_ERR_SUCCESS);
    EXPECT_STREQ(text, "USB");
    int value = 0;
    // The name is not in kCameraXml and this interface adds no options, so nothing answers to it.
    EXPECT_EQ(ST_GetIntReg(handle, "DeviceBufferCount", &value), VEXO_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError(handle), "VEXO_ERR_INVALID_PARAMETER( -1009 ):( VexoDevice:1094 )");
    bool open = true;
    // For this interface the call fails and writes false although the handle is open, so its flag
    // says nothing about whether the handle can be used.
    EXPECT_EQ(ST_IsOpenDevice(handle, &open), VEXO_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(open);
    EXPECT_EQ(LastError(handle), "VEXO_ERR_INVALID_PARAMETER( -1009 ):( VexoDevice:93 )");
    // A pixel format outside the USB 2.0 size table fails the start.
    td::PokeDevice("../S1", 0x10C, 1);  // Mono16
    EXPECT_EQ(ST_AcqStart(handle), VEXO_ERR_INVALID_BUFFER);
    EXPECT_EQ(LastError(handle), "VEXO_ERR_INVALID_BUFFER( -1013 ):( VexoDevice:239 )");
    bool detailed = false;
    EXPECT_EQ(ST_GetDetailedLog(handle, &detailed), VEXO_ERR_SUCCESS);
    EXPECT_TRUE(detailed);  // restored after the failed start
    // The description marks Height as RO, which is enough to refuse the write.
    EXPECT_EQ(ST_SetIntReg(handle, "Height", 5), VEXO_ERR_ACCESS_DENIED);
    EXPECT_EQ(LastError(handle), "VEXO_ERR_ACCESS_DENIED( -1005 ):( VexoDevice:1040 )");
    EXPECT_EQ(ST_SetAcqInvalidTime(handle, 999), VEXO_ERR_SUCCESS);
    int invalid = 0;
    EXPECT_EQ(ST_GetAcqInvalidTime(handle, &invalid), VEXO_ERR_SUCCESS);
    EXPECT_EQ(invalid, 999);
    // Event 2 is not accepted for this callback. The refusal is looked up in the log further down.
    EXPECT_EQ(ST_SetCallbackFunction(handle, 2, [](int, void*, void*) {}, nullptr), VEXO_ERR_INVALID_PARAMETER);
    // Its description has no connection status: that is not a lost camera.
    static std::atomic<int> disconnects{0};
    EXPECT_EQ(ST_SetEventCallbackFunction(handle, VEXO_EVENT_DISCONNECT, [](int, void*) { ++disconnects; }, nullptr),
              VEXO_ERR_SUCCESS);
    // Leaves time for a false disconnect to arrive. A pass shows that none came within these 300
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(disconnects.load(), 0);
    EXPECT_EQ(ST_CloseDevice(handle), VEXO_ERR_SUCCESS);
    const auto log = *fs::directory_iterator(m_programData / "OMBRIX" / "Logs" / ".._S1");
    const std::string logText = ReadFile(log.path());
    EXPECT_NE(logText.find("[ERROR]- "), std::string::npos);
    EXPECT_NE(logText.find(" ST_AcqStart : VEXO_ERR_INVALID_BUFFER( -1013 ):( VexoDevice:239 )"), std::string::npos);
    EXPECT_NE(logText.find(" ST_SetCallbackFunction : wrong callback event."), std::string::npos);
}

// The scripted failure lies in the stream, so opening still succeeds and ST_AcqStart is the first
// call to meet it. The code is kept for the handle, while the scripted reason is looked for in the
// log.
TEST_F(Api, AStreamThatDoesNotStartFailsTheStart) {
    td::Edit([](td::Scenario& s) {
        s.interfaces[1].devices[0].stream.startResult = -1010;
        s.interfaces[1].devices[0].stream.startReason = "the camera did not answer in time";
    });
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    int handle = -1;
    ASSERT_EQ(ST_OpenDevice(2, &handle, true), VEXO_ERR_SUCCESS) << LastError(-1);
    td::PokeDevice("U1", 0x108, 2048);
    EXPECT_LT(ST_AcqStart(handle), 0);  // the producer's code for the failed start
    EXPECT_NE(LastError(handle).find(":( VexoDevice:294 )"), std::string::npos) << LastError(handle);
    // The log says why, after the error.
    const auto log = *fs::directory_iterator(m_programData / "OMBRIX" / "Logs" / "U1");
    EXPECT_NE(ReadFile(log.path()).find(":( VexoDevice:294 ): Unable to start acquisition: the camera did not answer in time"),
              std::string::npos)
        << ReadFile(log.path());
    td::Edit([](td::Scenario& s) { s.interfaces[1].devices[0].stream.startResult = 0; });
    // Nothing was left running (no -1004); this description has no "AcquisitionStart", which fails the start too.
    const int again = ST_AcqStart(handle);
    EXPECT_LT(again, 0);
    EXPECT_NE(again, VEXO_ERR_RESOURCE_IN_USE);
    ST_AcqStop(handle);
}

// Before the edit the order is G1, G2, U1, "../S1"; without G1 and after an update it is G2, U1,
// "../S1". An index is therefore a position in the latest list and no lasting name for a camera.
// Callers who keep one across ST_UpdateDevice may open a different camera.
TEST_F(Api, IndicesFollowTheLastUpdate) {
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    auto idAt = [](int index) {
        char id[256] = {};
        int size = 0;
        EXPECT_EQ(ST_GetEnumDeviceID(index, id, &size), VEXO_ERR_SUCCESS) << index;
        return std::string(id);
    };
    ASSERT_EQ(ST_UpdateDevice(), VEXO_ERR_SUCCESS);
    EXPECT_EQ(idAt(0), "G1");
    EXPECT_EQ(idAt(2), "U1");
    // The first interface loses a camera: after the next update each index names the camera listed now.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices.erase(s.interfaces[0].devices.begin()); });
    ASSERT_EQ(ST_UpdateDevice(), VEXO_ERR_SUCCESS);
    EXPECT_EQ(idAt(0), "G2");
    EXPECT_EQ(idAt(1), "U1");
    int handle = -1;
    ASSERT_EQ(ST_OpenDevice(1, &handle, false), VEXO_ERR_SUCCESS) << LastError(-1);
    char text[8] = {};
    unsigned size = sizeof text;
    // Opening by index 1 reached U1, so ST_OpenDevice counts in the same list as
    // ST_GetEnumDeviceID.
    EXPECT_EQ(ST_GetInterface(handle, text, &size), VEXO_ERR_SUCCESS);
    EXPECT_STREQ(text, "U3V");
}

// ---- a camera that streams (the first GigE Vision camera) ----

constexpr int kPayload = 3072;

// The description above with the two acquisition commands, so that a start streams.
std::string StreamingXml() {
    std::string xml = kCameraXml;
    // The nodes go in front of the port element, inside the root element. If that text were
    // changed in kCameraXml, find would give npos and insert would throw. The two registers take
    // 0x110 and 0x114, which lie behind PixelFormatReg at 0x10C and overlap no other node.
    xml.insert(xml.find("<Port Name=\"Device\"/>"),
               R"(<Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StartReg"><Address>0x110</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="StopReg"><Address>0x114</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  )");
    return xml;
}

// Turns G1 into a camera that can stream and leaves the others as they were. Unlike in the base
// fixture the system is already initialised when the test starts, so the camera is changed before
// that and a test needs only Open().
class Streaming : public Api {
protected:
    void SetUp() override {
        Api::SetUp();
        const std::string xml = StreamingXml();
        td::Edit([&](td::Scenario& s) {
            auto& camera = s.interfaces[0].devices[0];
            // The description has grown, so the URL needs its new length; with the old one the end
            // of the document would not be read.
            camera.url = "Local:Camera.xml;10000;" + Hex(xml.size());
            camera.stream.frameSize = kPayload;
        });
        PokeBytes("G1", kXmlAddress, xml);
        // The PayloadSize register and the scripted frame size have to agree, which is why both
        // take kPayload.
        td::PokeDevice("G1", 0x108, kPayload);
        ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    }
    // gtest's ASSERT macros need a void function, so a failed open is recorded by EXPECT and the
    // caller goes on with -1.
    int Open() {
        int handle = -1;
        EXPECT_EQ(ST_OpenDevice(0, &handle, false), VEXO_ERR_SUCCESS) << LastError(-1);
        return handle;
    }
};

// Settings and buffers the interface takes as they come: a short buffer gets
// the first bytes of the image, any time-out is kept as given, a longer
// invalid time becomes 1000 ms, an entry index outside the list changes nothing.
TEST_F(Streaming, SettingsShortBuffersAndEntryIndicesAsTheInterfaceDefinesThem) {
    const int handle = Open();
    for (int ms : {-5, INT_MIN, 0, INT_MAX, 1000}) {
        int got = 12345;
        EXPECT_EQ(ST_SetGrabTimeout(handle, ms), VEXO_ERR_SUCCESS);
        EXPECT_EQ(ST_GetGrabTimeout(handle, &got), VEXO_ERR_SUCCESS);
        EXPECT_EQ(got, ms);
    }
    struct {
        unsigned set;
        int get;
    } invalidTimes[] = {{0xFFFFFFFFu, 1000}, {1001, 1000}, {1000, 1000}, {0, 0}};
    // The value is set as unsigned and read back as int. 0xFFFFFFFF would be -1 if it were merely
    // converted, but it comes back as 1000; 1001 is the first value to be lowered.
    for (const auto& t : invalidTimes) {
        int got = -1;
        EXPECT_EQ(ST_SetAcqInvalidTime(handle, t.set), VEXO_ERR_SUCCESS);
        EXPECT_EQ(ST_GetAcqInvalidTime(handle, &got), VEXO_ERR_SUCCESS);
        EXPECT_EQ(got, t.get) << t.set;
    }
    // PixelFormat has the entries 0 and 1, so 2 is the first index outside. The calls report
    // success all the same and write nothing, so a caller cannot tell from the return value
    // whether the output was filled.
    for (int index : {-1, 2, 1000, INT_MAX}) {
        int value = 777;
        char symbol[16] = "untouched";
        unsigned size = sizeof symbol;
        EXPECT_EQ(ST_GetEnumEntryIntValue(handle, "PixelFormat", index, &value), VEXO_ERR_SUCCESS) << index;
        EXPECT_EQ(ST_GetEnumEntryValue(handle, "PixelFormat", index, symbol, &size), VEXO_ERR_SUCCESS) << index;
        EXPECT_EQ(value, 777);
        EXPECT_STREQ(symbol, "untouched");
    }
    ASSERT_EQ(ST_AcqStart(handle), VEXO_ERR_SUCCESS);
    // The fill value marks bytes that were not written. With a size of 10, bytes 0 to 9 come from
    // the frame and bytes 10 to 3071 must still be 0xAB.
    std::vector<uint8_t> image(kPayload, 0xAB);
    ASSERT_EQ(ST_GrabImage(handle, image.data(), 10), VEXO_ERR_SUCCESS) << LastError(handle);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(image[i], image[0]);  // one frame's bytes
    // ASSERT stops at the first wrong byte, so an overrun gives one message and not thousands.
    for (int i = 10; i < kPayload; ++i) ASSERT_EQ(image[i], 0xAB) << i;
    EXPECT_EQ(ST_AcqStop(handle), VEXO_ERR_SUCCESS);
}

// Start, stop and close of one camera from two threads at once, also from the
// camera's own image callback: every pair ends in one of its outcomes, leaves
// the camera usable or closed, and nothing hangs or races.
enum class Op { Start, Stop, Close };

int Do(Op op, int handle) {
    switch (op) {
    case Op::Start: return ST_AcqStart(handle);
    case Op::Stop: return ST_AcqStop(handle);
    case Op::Close: return ST_CloseDevice(handle);
    }
    // The value 1 is none of the results expected in this test, which are zero or negative. The
    // test also uses it as the start value for "no result yet".
    return 1;
}

// The state of one round, shared by the test thread and the image callback. A latch can be used
// once, so each round needs its own. Latches and atomics cannot be moved either, but a deque
// builds its elements in place and keeps them there as it grows, so the pointer handed to the
// callback stays valid.
struct PairRound {
    int handle = -1;
    Op callbackOp = Op::Stop;
    std::latch together{2};
    std::atomic<bool> fired{false};
    std::atomic<int> callbackResult{1};
};

void OnFirstImage(int, void*, void* user) {
    auto* round = static_cast<PairRound*>(user);
    // Images keep coming, but one alone may take part. The latch expects two arrivals and a third
    // would break its contract, so later images return at once.
    if (round->fired.exchange(true)) return;
    // Holds the camera's image callback until the test thread is ready too, so both operations
    // start as close together as possible.
    round->together.arrive_and_wait();
    round->callbackResult = Do(round->callbackOp, round->handle);
    // Wakes the test thread waiting on this result. The store comes first, since the waiter goes
    // on only when it sees a value other than 1.
    round->callbackResult.notify_all();
}

TEST_F(Streaming, StartStopAndCloseFromTwoThreadsAtOnce) {
    constexpr int kInUse = VEXO_ERR_RESOURCE_IN_USE, kGone = VEXO_ERR_NO_DEVICE, kClosed = VEXO_ERR_NOT_OPEN_DEVICE;
    struct PairCase {
        const char* name;
        bool running;          // started before the pair
        bool fromCallback;     // the first of the pair runs in the camera's own image callback
        Op first, second;
        // The allowed results as pairs, the first operation's code in front. Two starts must have
        // exactly one winner, while two stops both succeed. An operation that meets a close may
        // succeed or get kGone or kClosed, but the close itself must return 0. Of two closes one
        // succeeds and the other finds the handle gone.
        std::vector<std::pair<int, int>> outcomes;
    } cases[] = {
        {"start/start", false, false, Op::Start, Op::Start, {{0, kInUse}, {kInUse, 0}}},
        {"start/stop", false, false, Op::Start, Op::Stop, {{0, 0}}},
        {"stop/stop", true, false, Op::Stop, Op::Stop, {{0, 0}}},
        {"stop/close", true, false, Op::Stop, Op::Close, {{0, 0}, {kGone, 0}, {kClosed, 0}}},
        {"start/close", false, false, Op::Start, Op::Close, {{0, 0}, {kGone, 0}, {kClosed, 0}}},
        {"close/close", true, false, Op::Close, Op::Close, {{0, kGone}, {kGone, 0}}},
        {"callback stop/stop", true, true, Op::Stop, Op::Stop, {{0, 0}}},
        {"callback stop/close", true, true, Op::Stop, Op::Close, {{0, 0}, {kGone, 0}, {kClosed, 0}}},
        {"callback close/stop", true, true, Op::Close, Op::Stop, {{0, 0}, {0, kGone}, {0, kClosed}}},
        {"callback close/close", true, true, Op::Close, Op::Close, {{0, kGone}, {kGone, 0}}},
    };
    std::deque<PairRound> rounds;  // kept to the end: a callback may still be returning from its round
    for (const PairCase& c : cases) {
        // Which thread gets ahead is up to the scheduler, so each pair runs ten times to meet more
        // than one order.
        for (int n = 0; n < 10; ++n) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(n));
            PairRound& round = rounds.emplace_back();
            round.handle = Open();
            round.callbackOp = c.first;
            if (c.fromCallback) {
                // The callback is set before the start, so it is in place when the first image
                // arrives.
                ASSERT_EQ(ST_SetCallbackFunction(round.handle, VEXO_EVENT_IMAGE, &OnFirstImage, &round), 0);
            }
            if (c.running) {
                ASSERT_EQ(ST_AcqStart(round.handle), VEXO_ERR_SUCCESS) << LastError(round.handle);
            }
            int first = 1, second = 1;
            std::thread other;
            if (!c.fromCallback)
                other = std::thread([&] {
                    round.together.arrive_and_wait();
                    first = Do(c.first, round.handle);
                });
            // Both operations are released here. In the callback cases there is no second thread,
            // and this line waits until the first image has arrived.
            round.together.arrive_and_wait();
            second = Do(c.second, round.handle);
            // The join also makes the other thread's write to first visible, so a plain int is
            // enough.
            if (other.joinable()) other.join();
            if (c.fromCallback) {
                // The operation in the callback may take longer than the one here, so this blocks
                // until its result is no longer 1.
                round.callbackResult.wait(1);
                first = round.callbackResult;
            }
            // The two codes are looked up together, not one by one: for "stop/close" the pair
            // kGone and 0 is allowed, but 0 and kGone is not.
            EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), std::pair{first, second}), c.outcomes.end())
                << first << " / " << second;
            const bool closed = c.first == Op::Close || c.second == Op::Close;
            if (closed) {
                // Whatever the order was, the handle must be unknown once both operations have
                // returned.
                EXPECT_EQ(ST_AcqStart(round.handle), kGone);
            } else {
                // Left stopped or acquiring, never in between.
                EXPECT_EQ(ST_AcqStop(round.handle), VEXO_ERR_SUCCESS);
                EXPECT_EQ(ST_AcqStart(round.handle), VEXO_ERR_SUCCESS) << LastError(round.handle);
                EXPECT_EQ(ST_AcqStop(round.handle), VEXO_ERR_SUCCESS);
                EXPECT_EQ(ST_CloseDevice(round.handle), VEXO_ERR_SUCCESS);
            }
        }
    }
    // Every close, also those begun in a callback, has ended once the system is freed.
    EXPECT_EQ(ST_FreeSystem(), VEXO_ERR_SUCCESS);
    // Counts what is left of all rounds: an object that any of them failed to release would show
    // here. The later ST_FreeSystem in TearDown then finds no system, which it ignores.
    EXPECT_EQ(td::LiveObjects(), 0);
}

// The camera's PayloadSize must not decide how much memory is committed: a
// payload whose four buffers pass the stream memory limit fails the start
// before anything is allocated.
TEST_F(Api, APayloadPastTheStreamMemoryLimitFailsTheStart) {
    ASSERT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
    int handle = -1;
    ASSERT_EQ(ST_OpenDevice(2, &handle, false), VEXO_ERR_SUCCESS) << LastError(-1);
    // The limit is set after opening, so it must take effect when the acquisition starts.
    setenv(ombrix::kStreamMemoryLimitVariable, "314572800", 1);  // 300 MiB
    // 256 MiB alone would fit below 300 MiB, but four buffers need 1024 MiB, so this value tests
    // the sum and not the single buffer. The second value is close to the largest a 32-bit
    // register can hold, and four times it no longer fits into 32 bits.
    for (uint32_t payload : {256u << 20, 0xFFFFFFF0u}) {
        td::PokeDevice("U1", 0x108, payload);
        EXPECT_EQ(ST_AcqStart(handle), VEXO_ERR_INVALID_BUFFER) << payload;
        EXPECT_NE(LastError(handle).find(":( VexoDevice:246 )"), std::string::npos) << LastError(handle);
        // A stop after the refused start succeeds, so the second payload begins with the camera at
        // rest.
        EXPECT_EQ(ST_AcqStop(handle), VEXO_ERR_SUCCESS);
    }
    // The environment belongs to the whole process, so the small limit would otherwise apply to
    // later tests as well.
    unsetenv(ombrix::kStreamMemoryLimitVariable);
}

}  // namespace
