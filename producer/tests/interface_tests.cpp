// The interface module: device list, device names, opening devices, the
// interface port and device infos.
#include "producer_fixture.h"

#include <algorithm>

#include <cstring>

using namespace producer_test;

namespace {

// The helpers report failures with EXPECT, so a test goes on after a failed query. The tests reach
// into the scenario by index, where devices[0] is B1 and devices[2] is A1; the producer's own list
// is sorted the other way round.
class InterfaceModule : public ProducerTest {
protected:
    // The buffer starts zeroed, so a failed call returns an empty string instead of stray bytes.
    std::string DeviceId(IF_HANDLE iface, uint32_t index) {
        char id[256] = {};
        size_t size = sizeof id;
        EXPECT_EQ(IFGetDeviceID(iface, index, id, &size), GC_ERR_SUCCESS);
        return id;
    }
    // Takes custom command numbers such as 1000 as well as the named ones, and prints the command
    // when the query fails.
    std::string DeviceText(IF_HANDLE iface, const char* name, DEVICE_INFO_CMD command) {
        char text[256] = {};
        size_t size = sizeof text;
        EXPECT_EQ(IFGetDeviceInfo(iface, name, command, nullptr, text, &size), GC_ERR_SUCCESS) << command;
        return text;
    }
    // The status starts at -1, which no test expects, so a call that succeeds without writing is
    // noticed. The reported type is checked on the way.
    int32_t AccessStatus(IF_HANDLE iface, const char* name) {
        int32_t status = -1;
        size_t size = sizeof status;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(IFGetDeviceInfo(iface, name, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        return status;
    }
};

TEST_F(InterfaceModule, InterfaceInformation) {
    // The mixed-case prefix is set before the interface is opened. The ID must still come back as
    // "GIGE::", and the interface must open by its name without any prefix.
    td::Edit([](td::Scenario& s) { s.interfaces[0].prefix = "gIgE"; });
    IF_HANDLE iface = OpenInterface("Interface_GigEVision", false);
    const std::pair<INTERFACE_INFO_CMD, const char*> infos[] = {{INTERFACE_INFO_ID, "GIGE::Interface_GigEVision"},
                                                                {INTERFACE_INFO_DISPLAYNAME,
                                                                 "Interface : Interface_GigEVision"},
                                                                {INTERFACE_INFO_TLTYPE, "GEV"}};
    for (auto [command, expected] : infos) {
        char text[64];
        size_t size = sizeof text;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(IFGetInfo(iface, command, &type, text, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, expected);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
    }
    char text[64];
    size_t size = sizeof text;
    // 3 is the first number after the ID, display name and TL type commands.
    EXPECT_EQ(IFGetInfo(iface, 3, nullptr, text, &size), GC_ERR_NOT_IMPLEMENTED);
    // The size is both input and output, so it is set again before each call that reuses the
    // buffer.
    size = sizeof text;
    EXPECT_EQ(GCGetPortInfo(iface, PORT_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "GIGE::Interface_GigEVision");
    size = sizeof text;
    EXPECT_EQ(GCGetPortInfo(iface, PORT_INFO_PORTNAME, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "InterfacePort");
}

// Opening with false leaves the device list unread, which the count of 0 shows.
TEST_F(InterfaceModule, DeviceListIsSortedAndFoundOnlyAfterAnUpdate) {
    IF_HANDLE iface = OpenInterface("GIGE::Interface_GigEVision", false);
    // A start value other than 0 shows that the call writes the count.
    uint32_t count = 9;
    EXPECT_EQ(IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
    char id[64];
    size_t size = sizeof id;
    EXPECT_EQ(IFGetDeviceID(iface, 0, id, &size), GC_ERR_ERROR);

    ASSERT_EQ(IFUpdateDeviceList(iface, nullptr, 500), GC_ERR_SUCCESS);
    // The caller's timeout reaches the system library's scan unchanged.
    EXPECT_TRUE(td::WasCalled("ScanDevices(500)"));
    EXPECT_EQ(IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 3u);
    // The scenario holds B1, A10 and A1 in that order, so this order proves the sorting. It
    // compares text, with "A1" before the longer "A10".
    EXPECT_EQ(DeviceId(iface, 0), "A1");
    EXPECT_EQ(DeviceId(iface, 1), "A10");
    EXPECT_EQ(DeviceId(iface, 2), "B1");
    // With three devices the last valid index is 2, so an index equal to the count is refused.
    EXPECT_EQ(IFGetDeviceID(iface, 3, id, &size), GC_ERR_ERROR);
}

// A consumer that listed the cameras through an earlier handle of the
// interface opens one through a handle that never listed them.
TEST_F(InterfaceModule, OpenOnAHandleNeverListedListsOnce) {
    IF_HANDLE iface = OpenInterface("GIGE::Interface_GigEVision", false);
    // Counts the recorded scans by their whole text, so only those with a timeout of 1000 are
    // seen, the one used when opening a device triggers the listing.
    auto scans = [] {
        const auto calls = td::Calls();
        return std::count(calls.begin(), calls.end(), "ScanDevices(1000)");
    };
    DEV_HANDLE device = nullptr;
    // An unknown name still causes the one listing. The failed open uses it up, and the open of A1
    // below must manage with the list it left behind.
    EXPECT_GENTL_ERROR(IFOpenDevice(iface, "Z9", DEVICE_ACCESS_CONTROL, &device), GC_ERR_ERROR,
                       "Unspecified runtime error.");
    EXPECT_EQ(scans(), 1);
    ASSERT_EQ(IFOpenDevice(iface, "A1", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    EXPECT_EQ(scans(), 1);  // listed once in the handle's life
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(InterfaceModule, ChangedFlagFollowsAppearingVanishingAndStatus) {
    IF_HANDLE iface = OpenInterface("GIGE::Interface_GigEVision", false);
    // Starts at 0 so that the 1 expected after the first update must come from the call. Going
    // from an empty list to three devices counts as a change.
    bool8_t changed = 0;
    ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
    // The same devices remain and only one access status differs, which is enough to raise the
    // flag.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[0].accessStatus = 3; });
    ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    // Removes A1, the last device in the scenario, which leaves two.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices.pop_back(); });
    ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    uint32_t count = 0;
    IFGetNumDevices(iface, &count);
    EXPECT_EQ(count, 2u);
    // A device whose object the system library does not give is listed with empty texts.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[0].queryGivesObject = false; });
    ASSERT_EQ(IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
    // B1 is still found by its ID; only the texts that would come from its object are empty, and
    // the query succeeds.
    EXPECT_EQ(DeviceText(iface, "B1", DEVICE_INFO_MODEL), "");
}

// A name is matched without regard to case. "SN->" and "USERNAME->" pick the field to compare;
// otherwise it is the ID, taken from between the first "::" and the next. "whatever::A1::rest"
// gives A1, so the prefix itself is not compared.
TEST_F(InterfaceModule, DevicesAreFoundByIdSerialOrUserName) {
    IF_HANDLE iface = OpenInterface();
    for (const char* name : {"a1", "SN->snA1", "sn->SNA1", "USERNAME->userA1", "GIGE::a1", "whatever::A1::rest"}) {
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(IFOpenDevice(iface, name, DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS) << name;
        char id[64];
        size_t size = sizeof id;
        EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_ID, nullptr, id, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(id, "A1") << name;
        // Each round must close the device, since a second open of an open device fails.
        EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
    }
    DEV_HANDLE device = nullptr;
    // Matches cover the whole value: "A" is neither A1 nor A10, "userB1x" is not "userB1", and an
    // empty serial number finds nothing.
    for (const char* name : {"SN->", "A", "USERNAME->userB1x"})
        EXPECT_GENTL_ERROR(IFOpenDevice(iface, name, 0, &device), GC_ERR_ERROR, "Unspecified runtime error.");
    EXPECT_GENTL_ERROR(IFOpenDevice(iface, "GIGE::", 0, &device), GC_ERR_ERROR, "Unspecified runtime error.");
}

TEST_F(InterfaceModule, SecondOpenOfAnOpenDeviceFailsAndKeepsTheFirst) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE first = OpenDevice(iface, "A1");
    DEV_HANDLE second = nullptr;
    // The second open names A1 by serial number, so the refusal must come from the device found
    // and not from comparing the names given.
    EXPECT_GENTL_ERROR(IFOpenDevice(iface, "sn->sna1", 0, &second), GC_ERR_ERROR, "Unspecified runtime error.");
    char id[64];
    size_t size = sizeof id;
    EXPECT_EQ(DevGetInfo(first, DEVICE_INFO_ID, nullptr, id, &size), GC_ERR_SUCCESS);
}

TEST_F(InterfaceModule, ConnectResultsAreJudged) {
    // The result, object flag and reason are what the simulated system library gives; code and
    // text are what the consumer must see.
    struct Case {
        int32_t result;
        bool givesObject;
        GC_ERROR code;
        const char* text;
        const char* reason = "";  // the system library's, after the message
    };
    // A listed negative result fails even when an object comes with it, as -1009 and -1001 show. A
    // reason is added after a colon, and without one the message ends with no colon: compare the
    // two -1002 rows.
    const Case cases[] = {
        {-10003, false, GC_ERR_ERROR, "Not supported this link speed.(A1)"},
        {-1009, true, GC_ERR_INVALID_PARAMETER, "Invalid Parameter error.(A1)"},
        {-1005, false, GC_ERR_ERROR, "already opened device.(A1)."},
        {-1002, false, GC_ERR_ERROR, "XML schema error.(A1): damaged zip archive", "damaged zip archive"},
        {-1002, false, GC_ERR_ERROR, "XML schema error.(A1)"},
        {-1001, true, GC_ERR_ERROR, "Unable to open device A1"},
        {-1001, false, GC_ERR_ERROR, "Unable to open device A1: no answer to read register 0x00000938",
         "no answer to read register 0x00000938"},
        {7, false, GC_ERR_ERROR, "Unable to open device A1"},  // "success" without an object
    };
    IF_HANDLE iface = OpenInterface();
    for (const Case& c : cases) {
        // The scenario is edited with the interface already open and listed, so each round's
        // connect picks up its own result.
        td::Edit([&](td::Scenario& s) {
            auto& d = s.interfaces[0].devices[2];
            d.connectResult = c.result;
            d.connectGivesObject = c.givesObject;
            d.connectReason = c.reason;
        });
        DEV_HANDLE device = nullptr;
        EXPECT_GENTL_ERROR(IFOpenDevice(iface, "A1", 0, &device), c.code, c.text);
        // A failed open must leave the caller's handle null.
        EXPECT_EQ(device, nullptr);
    }
    // Unknown results with an object are success.
    td::Edit([](td::Scenario& s) {
        // Compare the 7 in the table, which failed for want of an object: for a result with no
        // message of its own, the object decides.
        s.interfaces[0].devices[2].connectResult = 5;
        s.interfaces[0].devices[2].connectGivesObject = true;
    });
    OpenDevice(iface, "A1");
}

TEST_F(InterfaceModule, DeviceInformation) {
    IF_HANDLE iface = OpenInterface();
    // 1000, 1001 and 1002 repeat the user name, serial number and version. The display name is the
    // model followed by the serial number in brackets, with a space before the closing one.
    const std::pair<DEVICE_INFO_CMD, const char*> texts[] = {
        {DEVICE_INFO_ID, "A10"},          {DEVICE_INFO_VENDOR, "OMBRIX"},   {DEVICE_INFO_MODEL, "Model-A10"},
        {DEVICE_INFO_TLTYPE, "GEV"},      {DEVICE_INFO_DISPLAYNAME, "Model-A10 (snA10 )"},
        {DEVICE_INFO_USER_DEFINED_NAME, "userA10"}, {1000, "userA10"}, {DEVICE_INFO_SERIAL_NUMBER, "snA10"},
        {1001, "snA10"}, {DEVICE_INFO_VERSION, "vA10"}, {1002, "vA10"}, {1003, "c3A10"}, {1004, "c4A10"}};
    for (auto [command, expected] : texts) EXPECT_EQ(DeviceText(iface, "A10", command), expected) << command;
    char text[64];
    size_t size = sizeof text;
    // A10 is listed but not open, so the frequency is refused as not available, while an unknown
    // name such as Z9 is a plain error.
    EXPECT_GENTL_ERROR(IFGetDeviceInfo(iface, "A10", DEVICE_INFO_TIMESTAMP_FREQUENCY, nullptr, text, &size),
                       GC_ERR_NOT_AVAILABLE, "Known once the device is open");
    EXPECT_GENTL_ERROR(IFGetDeviceInfo(iface, "Z9", DEVICE_INFO_ID, nullptr, text, &size), GC_ERR_ERROR,
                       "Unable to find device Z9");

    EXPECT_EQ(AccessStatus(iface, "A1"), 1);
    DEV_HANDLE device = OpenDevice(iface, "A1");
    // The status turns from 1 to no access through the open alone; the test asks for no list
    // update in between.
    EXPECT_EQ(AccessStatus(iface, "A1"), DEVICE_ACCESS_STATUS_NOACCESS);
    // Open but gone from the list: no status to report.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices.pop_back(); });
    ASSERT_EQ(IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
    int32_t status = 0;
    size = 4;
    EXPECT_GENTL_ERROR(IFGetDeviceInfo(iface, "A1", DEVICE_INFO_ACCESS_STATUS, nullptr, &status, &size), GC_ERR_ERROR,
                       "Error retrieving device status ( wrong name ) ");
    EXPECT_EQ(DeviceText(iface, "A1", DEVICE_INFO_MODEL), "Model-A1");  // from the open device's copy
    // A status of 0 in the scenario is not passed on as a value: B1 is listed, yet the query
    // fails.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[0].accessStatus = 0; });
    ASSERT_EQ(IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(IFGetDeviceInfo(iface, "B1", DEVICE_INFO_ACCESS_STATUS, nullptr, &status, &size), GC_ERR_ERROR);
    // The open handle outlives the device's place in the list and still closes normally.
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(InterfaceModule, PortPassesResultsThroughItsTable) {
    IF_HANDLE iface = OpenInterface();
    uint32_t value = 0x1234;
    size_t size = 4;
    ASSERT_EQ(GCWritePort(iface, 0x10, &value, &size), GC_ERR_SUCCESS);
    // A null buffer is an error for a port read, not a question for the size.
    EXPECT_EQ(GCReadPort(iface, 0x10, nullptr, &size), GC_ERR_ERROR);
    // Cleared so that the 0x1234 below can only come from the register.
    value = 0;
    ASSERT_EQ(GCReadPort(iface, 0x10, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0x1234u);

    // readText is the message expected of a read; null marks a result that counts as success.
    struct Case {
        int32_t result;
        GC_ERROR code;
        const char* readText;
    };
    // This table is separate from the one for connecting: -1009 is a plain error here but an
    // invalid parameter there. The address appears in the messages in hexadecimal, and a positive
    // result such as 3 passes as success.
    const Case cases[] = {
        {-1015, GC_ERR_INVALID_ADDRESS, "Invalid Address"},
        {-1014, GC_ERR_NOT_AVAILABLE, "Port is not available"},
        {-1010, GC_ERR_IO, "Read register 0x10 is failed."},
        {-1009, GC_ERR_ERROR, "Unspecified runtime error."},
        {-1005, GC_ERR_ACCESS_DENIED, "Register 0x10 is not readable."},
        {-1003, GC_ERR_NOT_IMPLEMENTED, "Register 0x10 is not implemented"},
        {-1002, GC_ERR_INVALID_HANDLE, "Not invalid."},
        {-1001, GC_ERR_ERROR, "Unspecified runtime error."},
        {-20000, GC_ERR_ERROR, "Unspecified error."},  // an unknown negative result is no success
        {3, GC_ERR_SUCCESS, nullptr},
    };
    for (const Case& c : cases) {
        td::Edit([&](td::Scenario& s) { s.interfaces[0].registerResult = c.result; });
        if (c.readText) {
            EXPECT_GENTL_ERROR(GCReadPort(iface, 0x10, &value, &size), c.code, c.readText);
        } else {
            EXPECT_EQ(GCReadPort(iface, 0x10, &value, &size), c.code) << c.result;
        }
    }
    // Writes keep the error codes of reads but word their messages differently, so -1010 and -1005
    // are checked again on this side.
    td::Edit([](td::Scenario& s) { s.interfaces[0].registerResult = -1010; });
    EXPECT_GENTL_ERROR(GCWritePort(iface, 0x20, &value, &size), GC_ERR_IO, "Write register 0x20 is failed.");
    td::Edit([](td::Scenario& s) { s.interfaces[0].registerResult = -1005; });
    EXPECT_GENTL_ERROR(GCWritePort(iface, 0x20, &value, &size), GC_ERR_ACCESS_DENIED, "Register 0x20 is not writable.");
}

TEST_F(InterfaceModule, PortUrlComesFromTheSystemLibrary) {
    IF_HANDLE iface = OpenInterface();
    char url[128];
    size_t size = sizeof url;
    ASSERT_EQ(GCGetPortURL(iface, url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "Local:Interface.xml;10000;100");
    // GCGetPortURL on this port answers a null or short buffer with the general error.
    // GCGetPortURLInfo differs, giving the size needed and the buffer-too-small code.
    EXPECT_EQ(GCGetPortURL(iface, nullptr, &size), GC_ERR_ERROR);
    size = 4;
    EXPECT_EQ(GCGetPortURL(iface, url, &size), GC_ERR_ERROR);
    INFO_DATATYPE type = 0;
    int32_t version = 0;
    size = 4;
    EXPECT_EQ(GCGetPortURLInfo(iface, 0, URL_INFO_FILE_VER_SUBMINOR, &type, &version, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(version, 9);
    // A marker value, to show that the unavailable hash leaves the caller's buffer alone.
    version = 77;
    EXPECT_EQ(GCGetPortURLInfo(iface, 0, URL_INFO_FILE_SHA1_HASH, &type, &version, &size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(version, 77);
    // The info query must return the same text as GCGetPortURL above.
    size = sizeof url;
    EXPECT_EQ(GCGetPortURLInfo(iface, 0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "Local:Interface.xml;10000;100");
}

TEST_F(InterfaceModule, CloseClosesItsDevices) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface, "B1");
    // Closing the interface must close B1 in the system library as well and retire its handle, so
    // a later DevClose is refused. The interface handle is spent too, and closing it again fails.
    ASSERT_EQ(IFClose(iface), GC_ERR_SUCCESS);
    EXPECT_TRUE(td::WasCalled("CloseDevice(B1)"));
    EXPECT_GENTL_ERROR(DevClose(device), GC_ERR_ERROR, "Invalid Device Handle");
    EXPECT_EQ(IFClose(iface), GC_ERR_ERROR);
}

}  // namespace
