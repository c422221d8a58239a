// The system object, the port and template lists, connecting, handles and
// disconnecting, against sample cameras on pseudo-terminals.
#include <algorithm>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "sdk_fixture.h"

namespace fmxcl_test {
namespace {

// The place holder takes the whole template, with folder and library name, as Open reports it.
constexpr char kInvalidTemplateText[] = "'CLProtocol error -20100:'%s is invvalid DeviceID.''";

// A format with one %s leaves b unused, which printf allows.
std::string Formatted(const char* format, const std::string& a, const std::string& b = "") {
    char text[512];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
    return text;
}

TEST_F(SdkTest, WithoutTheSystemEveryCallRefusesAndStoresNothing) {
    // This free has to find a system for the test to begin; the next one then finds none and
    // reports a run-time failure.
    ASSERT_EQ(ST_FreeSystem(), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(ST_FreeSystem(), FMXCL_ERR_RUNTIME);
    int number = 7;
    double real = 7;
    bool flag = true;
    char text[8] = "abc";
    unsigned int length = sizeof text;
    // Each call gets valid pointers, so the missing system is the one reason to refuse.
    // ST_InitSystem and ST_FreeSystem are left out because they answer differently in this state.
    const std::vector<std::function<int()>> calls = {
        [&] { return ST_IsInitSystem(&flag); },
        [&] { return ST_GetPortIDNum(&number); },
        [&] { return ST_GetPortID(0, text, &length); },
        [&] { return ST_GetDeviceIDNum(&number); },
        [&] { return ST_GetDeviceID(0, text, &length); },
        [&] { return ST_ConnectDevice(&number, "/dev/null", ""); },
        [&] { return ST_ConnectDeviceIdx(&number, 0, 0); },
        [&] { return ST_DisconnectDevice(0); },
        [&] { return ST_SetIntReg(0, "Gain", 1); },
        [&] { return ST_GetIntReg(0, "Gain", &number); },
        [&] { return ST_SetFloatReg(0, "ExposureTime", 1.0); },
        [&] { return ST_GetFloatReg(0, "ExposureTime", &real); },
        [&] { return ST_SetBoolReg(0, "GammaEnable", true); },
        [&] { return ST_GetBoolReg(0, "GammaEnable", &flag); },
        [&] { return ST_SetEnumReg(0, "TriggerMode", "On"); },
        [&] { return ST_GetEnumReg(0, "TriggerMode", text, &length); },
        [&] { return ST_GetStrReg(0, "DeviceModelName", text, &length); },
        [&] { return ST_SetCmdReg(0, "TriggerSoftware"); },
        [&] { return ST_GetIntRegRange(0, "Gain", &number, &number, &number); },
        [&] { return ST_GetFloatRegRange(0, "ExposureTime", &real, &real); },
        [&] { return ST_GetEnumEntrySize(0, "TriggerMode", &number); },
        [&] { return ST_GetEnumEntryIntValue(0, "TriggerMode", 0, &number); },
        [&] { return ST_GetEnumEntryValue(0, "TriggerMode", 0, text, &length); },
        [&] { return ST_GetLastError(&number, text, &length); },
    };
    ASSERT_EQ(calls.size(), 24u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), FMXCL_ERR_NOT_INITIALIZED) << "call " << i;
    // The variables keep their starting values. Even ST_ConnectDevice writes no -1, because that
    // assignment sits in the body Guarded does not reach.
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(flag);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(length, sizeof text);

    // A new system starts with an empty store; a second init keeps what is there.
    ASSERT_EQ(ST_InitSystem(), FMXCL_ERR_SUCCESS);
    // Puts an error into the store that the second init must leave there; it is read back below.
    EXPECT_EQ(ST_DisconnectDevice(3), FMXCL_ERR_INVALID_HANDLE);
    EXPECT_EQ(ST_InitSystem(), FMXCL_ERR_SUCCESS);
    flag = false;
    EXPECT_EQ(ST_IsInitSystem(&flag), FMXCL_ERR_SUCCESS);
    EXPECT_TRUE(flag);
    const LastError error = TakeLastError();
    EXPECT_EQ(error.code, FMXCL_ERR_INVALID_HANDLE);
    EXPECT_EQ(error.text, "Not connectable devices.");
}

TEST_F(SdkTest, PortsAndTemplatesByTheTextProtocol) {
    AddCamera();
    // The index is looked up, not assumed, since the list may hold other ports of the machine.
    const int index = PortIndexOf(0);
    ASSERT_GE(index, 0);
    const std::string port = PortOf(0);
    const auto L = static_cast<unsigned>(port.size());

    unsigned int length = 0;
    // A null buffer only measures; the length excludes the terminator.
    EXPECT_EQ(ST_GetPortID(index, nullptr, &length), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(length, L);
    EXPECT_EQ(TakeLastError().code, 0) << "a length query stores no error";
    // Exactly L bytes are too small: zero-filled, never written past.
    auto tooSmall = GetText([&](char* b, unsigned* l) { return ST_GetPortID(index, b, l); }, L);
    EXPECT_EQ(tooSmall.result, FMXCL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(tooSmall.length, L);
    // The buffer was cleared, so it reads as an empty text and not as a cut-off port name.
    EXPECT_EQ(tooSmall.text, "");
    const LastError error = TakeLastError();
    EXPECT_EQ(error.code, FMXCL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(error.text, "Invalid buffer size.");
    // One byte more makes room for the terminator, and the same call succeeds.
    auto fits = GetText([&](char* b, unsigned* l) { return ST_GetPortID(index, b, l); }, L + 1);
    EXPECT_EQ(fits.result, FMXCL_ERR_SUCCESS);
    EXPECT_EQ(fits.text, port);

    char text[64];
    length = sizeof text;
    EXPECT_EQ(ST_GetPortID(-1, text, &length), FMXCL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TakeLastError().text, "PortID number has been exceeded.");

    // A port that comes later is listed once the count refills the cache.
    int ports = 0;
    // Leaves the cache with this many entries, so valid indexes end at ports - 1.
    ASSERT_EQ(ST_GetPortIDNum(&ports), FMXCL_ERR_SUCCESS);
    AddCamera();
    length = sizeof text;
    // The new camera exists, but the filled cache is not refreshed by ST_GetPortID, so the index
    // is still past the end.
    EXPECT_EQ(ST_GetPortID(ports, text, &length), FMXCL_ERR_INVALID_ARGUMENT);
    int more = 0;
    ASSERT_EQ(ST_GetPortIDNum(&more), FMXCL_ERR_SUCCESS);
    // The count call has refilled the cache, which now holds one entry more, and the index refused
    // above is valid.
    EXPECT_EQ(more, ports + 1);
    EXPECT_EQ(GetText([&](char* b, unsigned* l) { return ST_GetPortID(ports, b, l); }).text, PortOf(1));

    int count = 0;
    ASSERT_EQ(ST_GetDeviceIDNum(&count), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(count, 5);
    // The order matters to the other tests: the accepted template comes first, so index 0 and an
    // empty device ID both pick it. The three after it carry makers that Open refuses.
    const char* shortIds[] = {kOurShortTemplate, "ombrix#BasicCL", "Ombrixx#BasicCL", "Other#BasicCL",
                              "Ombrix#XmlIdsOnly"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GetText([&](char* b, unsigned* l) { return ST_GetDeviceID(i, b, l); }).text, shortIds[i]);
    length = sizeof text;
    EXPECT_EQ(ST_GetDeviceID(5, text, &length), FMXCL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TakeLastError().text, "DeviceID number has been exceeded.");
}

TEST_F(SdkTest, ConnectsByNameAndByIndexAndReadsThroughBoth) {
    AddCamera();
    AddCamera();
    // The table is empty, so the first handle is 0 and the next one 1.
    const int byName = Connect(0);
    EXPECT_EQ(byName, 0);
    // Neither a handle nor the -1 of a failed connect, so the value checked below must come from
    // this call.
    int byIndex = -2;
    ASSERT_EQ(ST_ConnectDeviceIdx(&byIndex, PortIndexOf(1), 0), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_EQ(byIndex, 1);
    // Both node maps reach their camera through the description's port node.
    for (int handle : {byName, byIndex}) {
        auto model = GetText([&](char* b, unsigned* l) { return ST_GetStrReg(handle, "DeviceModelName", b, l); });
        EXPECT_EQ(model.result, FMXCL_ERR_SUCCESS) << TakeLastError().text;
        EXPECT_EQ(model.text, "RZ-107");
        int gain = 0;
        EXPECT_EQ(ST_GetIntReg(handle, "Gain", &gain), FMXCL_ERR_SUCCESS);
        // The gain is read through each handle in turn, which shows that the second connection has
        // not replaced the first.
        EXPECT_EQ(gain, 0x10);
    }
    EXPECT_EQ(ST_DisconnectDevice(byName), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(ST_DisconnectDevice(byIndex), FMXCL_ERR_SUCCESS);
    // The first disconnect erased the entry, so the same number is now unknown.
    EXPECT_EQ(ST_DisconnectDevice(byIndex), FMXCL_ERR_INVALID_HANDLE);
}

TEST_F(SdkTest, FailedConnectsLeaveNoHandleAndSayWhy) {
    AddCamera();
    // The second camera is present but does not answer, which makes the probe come back empty.
    AddCamera().SetSilent(true);
    const std::string port = PortOf(0);
    // The folder is the part of the template before the first '#'. The foreign templates are
    // expected in the same folder, so their full texts can be built from it.
    const std::string folder = OurTemplate().substr(0, OurTemplate().find('#'));
    // The cases fail at successive stages: no template contains the ID, the maker is refused, the
    // probe gets no answer. "ombrix#" and "Ombrixx" differ from the accepted maker only in case or
    // by one letter.
    const struct Case {
        std::string port;
        const char* deviceId;
        std::string text;
    } cases[] = {
        {port, "NoSuchCamera", "DeviceID 'NoSuchCamera' not valid"},
        {port, "ombrix#", Formatted(kInvalidTemplateText, folder + "#libzz_foreign.so#ombrix#BasicCL")},
        {port, "Ombrixx", Formatted(kInvalidTemplateText, folder + "#libzz_foreign.so#Ombrixx#BasicCL")},
        {port, "Other", Formatted(kInvalidTemplateText, folder + "#libzz_foreign.so#Other#BasicCL")},
        {PortOf(1), kOurShortTemplate,
         Formatted("Probing device failed (PortID = '%s', DeviceIDTemplate = '%s')", PortOf(1), OurTemplate())},
    };
    for (const auto& c : cases) {
        // Starts as a plausible handle, so that the -1 below proves it was overwritten.
        int handle = 5;
        EXPECT_EQ(ST_ConnectDevice(&handle, c.port.c_str(), c.deviceId), FMXCL_ERR_RUNTIME) << c.deviceId;
        EXPECT_EQ(handle, -1);
        const LastError error = TakeLastError();
        EXPECT_EQ(error.code, FMXCL_ERR_RUNTIME);
        EXPECT_EQ(error.text, c.text);
    }
    int handle = 5;
    EXPECT_EQ(ST_ConnectDeviceIdx(&handle, -1, 0), FMXCL_ERR_RUNTIME);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(TakeLastError().text, "PortID number has been exceeded.");
    // There are five templates, so 5 is the first index past the end.
    EXPECT_EQ(ST_ConnectDeviceIdx(&handle, PortIndexOf(0), 5), FMXCL_ERR_RUNTIME);
    EXPECT_EQ(TakeLastError().text, "DeviceID number has been exceeded.");
    // The maker check comes before any serial traffic.
    EXPECT_EQ(ST_ConnectDeviceIdx(&handle, PortIndexOf(0), 1), FMXCL_ERR_RUNTIME);
    EXPECT_EQ(TakeLastError().text, Formatted(kInvalidTemplateText, folder + "#libzz_foreign.so#ombrix#BasicCL"));
    // Covers the attempts by name on this port as well: none of them sent the camera a request.
    EXPECT_TRUE(Camera(0).Requests().empty());

    // An empty device ID occurs in every template and so picks the first: ours.
    ASSERT_EQ(ST_ConnectDevice(&handle, port.c_str(), ""), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    // Failed connects use up no numbers, since a handle is chosen only once everything else has
    // succeeded.
    EXPECT_EQ(handle, 0);
    int again = 5;
    // "BasicCL" also matches the first template, so port and template equal those of the open
    // connection and the attempt is refused as in use.
    EXPECT_EQ(ST_ConnectDevice(&again, port.c_str(), "BasicCL"), FMXCL_ERR_RUNTIME);
    EXPECT_EQ(again, -1);
    EXPECT_EQ(TakeLastError().text,
              "'CLProtocol error -10003:'Port is valid but cannot be opened because it is in use.''");
    // The same pair by index meets the same check but gets the text of its own call.
    EXPECT_EQ(ST_ConnectDeviceIdx(&again, PortIndexOf(0), 0), FMXCL_ERR_RUNTIME);
    EXPECT_EQ(TakeLastError().text,
              "'CLProtocol error -10003(0xfffd8ed):'Port is valid but cannot be opened because it is in use.''");
    int gain = 0;
    EXPECT_EQ(ST_GetIntReg(handle, "Gain", &gain), FMXCL_ERR_SUCCESS) << "the first connection is untouched";
}

TEST_F(SdkTest, TheDescriptionNeedsAnXmlIdNamingAnXmlFile) {
    AddCamera();
    // The first case has no IDs at all. In the second each ID misses for another reason: nothing
    // before the extension, capital letters, another extension.
    const struct {
        const char* xmlIds;
        const char* text;
    } cases[] = {{"", "Not found xmlIDs"}, {".xml\tcamera.XML\tcamera.txt\t", "Not found XMLID"}};
    for (const auto& c : cases) {
        // Set before connecting, because the IDs are asked for during the connect.
        setenv("CL_SDK_TEST_XML_IDS", c.xmlIds, 1);
        int handle = 5;
        EXPECT_EQ(ST_ConnectDevice(&handle, PortOf(0).c_str(), "Ombrix#XmlIdsOnly"), FMXCL_ERR_RUNTIME);
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(TakeLastError().text, c.text);
    }
    // The environment belongs to the whole process, so the variable must not stay behind for later
    // tests.
    unsetenv("CL_SDK_TEST_XML_IDS");
    // The failed connects released the port.
    EXPECT_EQ(Connect(0), 0);
}

TEST_F(SdkTest, HandlesFollowTheLargestOpenOne) {
    for (int i = 0; i < 3; ++i) AddCamera();
    EXPECT_EQ(Connect(0), 0);
    EXPECT_EQ(Connect(1), 1);
    EXPECT_EQ(Connect(2), 2);
    // Closing the middle handle leaves 0 and 2, so the gap at 1 is not filled and the next handle
    // is 3.
    ASSERT_EQ(ST_DisconnectDevice(1), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(Connect(1), 3);
    ASSERT_EQ(ST_DisconnectDevice(3), FMXCL_ERR_SUCCESS);
    ASSERT_EQ(ST_DisconnectDevice(2), FMXCL_ERR_SUCCESS);
    // With 3 and 2 closed the largest open handle is 0, so 1 is given out again.
    EXPECT_EQ(Connect(1), 1);
}

TEST_F(SdkTest, DisconnectSetsTheBaudRateBackTo9600) {
    simcl::SimCLCamera& camera = AddCamera();
    int handle = Connect(0);
    // Moves the camera away from 9600, so that the disconnect has something to set back.
    ASSERT_EQ(ST_SetEnumReg(handle, "BaudRate", "CL_BAUDRATE_115200"), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    // The register holds the rate in hexadecimal: 0x1C200 is 115200, and the 0x2580 expected after
    // the disconnect is 9600.
    EXPECT_EQ(camera.Value("BAUDRATE"), "0001C200");
    ASSERT_EQ(ST_DisconnectDevice(handle), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_EQ(camera.Value("BAUDRATE"), "00002580");

    // At 9600 already: nothing is written.
    handle = Connect(0);
    // Drops the requests of the connect itself, so the list below holds those of the disconnect
    // alone.
    camera.ClearRequests();
    ASSERT_EQ(ST_DisconnectDevice(handle), FMXCL_ERR_SUCCESS);
    // With position 0, rfind matches at the very start of the request, so the name further inside
    // would not count.
    for (const auto& request : camera.Requests()) EXPECT_NE(request.rfind("BAUDRATE", 0), 0u) << request;
}

TEST_F(SdkTest, ACameraThatStopsAnsweringKeepsItsHandleUntilFreed) {
    simcl::SimCLCamera& camera = AddCamera();
    const int handle = Connect(0);
    // At a rate other than 9600 the disconnect has to write to the camera, which then does not
    // answer.
    ASSERT_EQ(ST_SetEnumReg(handle, "BaudRate", "CL_BAUDRATE_57600"), FMXCL_ERR_SUCCESS);
    camera.SetSilent(true);
    // The timeout is thrown before the entry is erased, so the disconnect fails and the handle
    // remains.
    EXPECT_EQ(ST_DisconnectDevice(handle), FMXCL_ERR_TIMEOUT);
    const LastError error = TakeLastError();
    EXPECT_EQ(error.code, FMXCL_ERR_TIMEOUT);
    EXPECT_EQ(error.text, "CLProtocol error -10004:'Time expired before Transaction could be completed.'");
    char model[32];
    unsigned int length = sizeof model;
    // Answering again, the camera can be read through the old handle, which shows that port and
    // node map are still in place.
    camera.SetSilent(false);
    EXPECT_EQ(ST_GetStrReg(handle, "DeviceModelName", model, &length), FMXCL_ERR_SUCCESS) << "the handle stays open";
    // Silent once more, so that freeing the system has to release a camera whose rate cannot be
    // set back.
    camera.SetSilent(true);
}

TEST_F(SdkTest, ACameraWithoutBaudRateDisconnects) {
    std::string description = simcl::SampleDescription();
    // Cuts from the start of the enumeration up to the register that follows it, which stays in
    // the description.
    const size_t from = description.find("  <Enumeration Name=\"BaudRate\">");
    const size_t to = description.find("  <IntReg Name=\"BaudRateReg\">");
    description.erase(from, to - from);
    // The reference in the feature list has to go too, or the description would name a node it no
    // longer contains.
    const std::string listed = "    <pFeature>BaudRate</pFeature>\n";
    description.erase(description.find(listed), listed.size());
    AddCamera(description);
    const int handle = Connect(0);
    // The baud rate lookup finds no enumeration and returns at once, and the connection is closed
    // as usual.
    EXPECT_EQ(ST_DisconnectDevice(handle), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_EQ(ST_DisconnectDevice(handle), FMXCL_ERR_INVALID_HANDLE);
    // The port was given back: it opens again.
    EXPECT_EQ(Connect(0), 0);
}

TEST_F(SdkTest, FreeSystemClosesEveryConnection) {
    simcl::SimCLCamera& first = AddCamera();
    AddCamera();
    const int handle = Connect(0);
    Connect(1);
    // Gives the first camera a rate to set back; the second keeps its own, so both paths of the
    // clean-up run.
    ASSERT_EQ(ST_SetEnumReg(handle, "BaudRate", "CL_BAUDRATE_19200"), FMXCL_ERR_SUCCESS);
    ASSERT_EQ(ST_FreeSystem(), FMXCL_ERR_SUCCESS);
    // Shows that freeing goes through the full disconnect and does not merely drop the
    // connections.
    EXPECT_EQ(first.Value("BAUDRATE"), "00002580");
    // Both ports were released: a new system opens them again.
    ASSERT_EQ(ST_InitSystem(), FMXCL_ERR_SUCCESS);
    // The new system has an empty table, so its handles count from 0 again.
    EXPECT_EQ(Connect(0), 0);
    EXPECT_EQ(Connect(1), 1);
}

// ST_FreeSystem while another thread calls in with the same handle: the call
// runs whole before the free or finds no system; nothing is pulled from under it.
TEST_F(SdkTest, FreeSystemRacingAnotherCallOnTheSameHandle) {
    AddCamera();
    constexpr int kGone = FMXCL_ERR_NOT_INITIALIZED;
    int value = 0;
    bool initialized = false;
    int code = 0;
    char text[256];
    unsigned int length = 0;
    int count = 0;
    // The outcomes list the code for a call that ran first, then the code for one that came after
    // the free. The check at the end of the round relies on that order.
    struct Race {
        const char* name;
        std::function<int(int handle)> call;
        std::vector<int> outcomes;
    } races[] = {
        {"feature read", [&](int h) { return ST_GetIntReg(h, "Gain", &value); }, {FMXCL_ERR_SUCCESS, kGone}},
        {"feature write", [&](int h) { return ST_SetIntReg(h, "Gain", 3); }, {FMXCL_ERR_SUCCESS, kGone}},
        {"disconnect", [&](int h) { return ST_DisconnectDevice(h); }, {FMXCL_ERR_SUCCESS, kGone}},
        {"port list", [&](int) { return ST_GetPortIDNum(&count); }, {FMXCL_ERR_SUCCESS, kGone}},
        {"last error",
         [&](int) {
             // The call overwrites length with the text's length, so the buffer size has to be set
             // again in each round.
             length = sizeof text;
             return ST_GetLastError(&code, text, &length);
         },
         {FMXCL_ERR_SUCCESS, kGone}},
        {"is initialised", [&](int) { return ST_IsInitSystem(&initialized); }, {FMXCL_ERR_SUCCESS, kGone}},
        {"second free", [&](int) { return ST_FreeSystem(); }, {FMXCL_ERR_SUCCESS, FMXCL_ERR_RUNTIME}},
    };
    for (const Race& race : races) {
        // Which thread gets the lock first is left to the scheduler, so several rounds give both
        // orders a chance.
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(race.name) + " round " + std::to_string(round));
            // The round before ended with the system freed. If one is still running, this call
            // simply keeps it.
            ASSERT_EQ(ST_InitSystem(), FMXCL_ERR_SUCCESS);
            const int handle = Connect(0);
            // Both threads wait here until the other has arrived, so the two calls start as close
            // together as possible.
            std::latch together(2);
            int freed = 1;
            std::thread freeing([&] {
                together.arrive_and_wait();
                freed = ST_FreeSystem();
            });
            together.arrive_and_wait();
            const int called = race.call(handle);
            // The join makes the other thread's write to freed visible here; reading it earlier
            // would be a data race.
            freeing.join();
            EXPECT_NE(std::find(race.outcomes.begin(), race.outcomes.end(), called), race.outcomes.end()) << called;
            // Only the race of two frees ends its outcomes with this code. There either thread may
            // win, so the results must differ; in the other races this free is the only one and
            // has to succeed.
            if (race.outcomes.back() == FMXCL_ERR_RUNTIME)
                EXPECT_NE(freed, called);  // two frees: one of them found the system
            else
                EXPECT_EQ(freed, FMXCL_ERR_SUCCESS);
        }
    }
}

}  // namespace
}  // namespace fmxcl_test
