// Feature access by name and the last error, against a sample camera on a
// pseudo-terminal.
#include <cstring>
#include <functional>

#include "sdk_fixture.h"

namespace fmxcl_test {
namespace {

// Each test starts with an initialised system, one sample camera and an open handle to it. A test
// can therefore act through the ST_ calls and check the effect in the camera's own registers,
// without trusting the library's read-back. The steps in SetUp depend on each other: Connect(0)
// looks up the port of camera 0, which exists only after AddCamera.
class FeatureTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        // The address stays valid when more cameras are added, since the fixture keeps each one
        // behind a unique_ptr. It ends with TearDown, which clears the list.
        camera = &AddCamera();
        handle = Connect(0);
    }

    // Gives the register text of a 32-bit float: its bits copied with memcpy and printed as eight
    // upper-case hex digits, which with the final null fill the nine bytes. 250.5f, for instance,
    // gives 437A8000.
    std::string FloatHex(float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        char text[9];
        std::snprintf(text, sizeof text, "%08X", bits);
        return text;
    }

    simcl::SimCLCamera* camera = nullptr;
    int handle = -1;
};

TEST_F(FeatureTest, IntegerFloatAndBooleanReadAndWrite) {
    int value = 0;
    ASSERT_EQ(ST_GetIntReg(handle, "Gain", &value), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_EQ(value, 0x10);
    ASSERT_EQ(ST_SetIntReg(handle, "Gain", 0x22), FMXCL_ERR_SUCCESS);
    // The camera holds the value as eight hex digits, so this shows that the write reached the
    // device.
    EXPECT_EQ(camera->Value("RGAIN"), "00000022");
    // Starting at -1 makes an output the call leaves unwritten visible, as the expected minimum is
    // 0.
    int minimum = -1, maximum = -1, increment = -1;
    ASSERT_EQ(ST_GetIntRegRange(handle, "Gain", &minimum, &maximum, &increment), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 1023);
    EXPECT_EQ(increment, 1);
    // GenApi refuses a value past the maximum: its own code and text.
    EXPECT_EQ(ST_SetIntReg(handle, "Gain", 5000), FMXCL_ERR_OUT_OF_RANGE);
    const LastError refused = TakeLastError();
    EXPECT_EQ(refused.code, FMXCL_ERR_OUT_OF_RANGE);
    EXPECT_NE(refused.text.find("Gain"), std::string::npos) << refused.text;
    // The refused 5000 must leave the earlier 0x22 in the register.
    EXPECT_EQ(camera->Value("RGAIN"), "00000022");
    // 2^32 + 5 crosses the interface as its low 32 bits.
    ASSERT_EQ(ST_GetIntReg(handle, "FrameCounter64", &value), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(value, 5);

    double real = 0;
    ASSERT_EQ(ST_GetFloatReg(handle, "ExposureTime", &real), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_DOUBLE_EQ(real, 100.0);
    ASSERT_EQ(ST_SetFloatReg(handle, "ExposureTime", 250.5), FMXCL_ERR_SUCCESS);
    // The double is narrowed to a 32-bit float on its way to the register. 250.5 is exact in both,
    // so rounding cannot blur the comparison.
    EXPECT_EQ(camera->Value("RAETARGET"), FloatHex(250.5f));
    double low = 0, high = 0;
    ASSERT_EQ(ST_GetFloatRegRange(handle, "ExposureTime", &low, &high), FMXCL_ERR_SUCCESS);
    EXPECT_DOUBLE_EQ(low, 1.0);
    EXPECT_DOUBLE_EQ(high, 1000.0);

    bool flag = false;
    ASSERT_EQ(ST_GetBoolReg(handle, "GammaEnable", &flag), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_TRUE(flag);
    ASSERT_EQ(ST_SetBoolReg(handle, "GammaEnable", false), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_EQ(camera->Value("RGAMMAEN"), "00000000");
    // The flag still holds true from the first read, so a false here must come from this call.
    ASSERT_EQ(ST_GetBoolReg(handle, "GammaEnable", &flag), FMXCL_ERR_SUCCESS);
    EXPECT_FALSE(flag);
}

TEST_F(FeatureTest, EnumerationEntriesValuesAndSymbols) {
    // The getter lambda receives the buffer and length that GetText owns, 256 bytes unless a size
    // is given.
    auto current = GetText([&](char* b, unsigned* l) { return ST_GetEnumReg(handle, "TriggerMode", b, l); });
    ASSERT_EQ(current.result, FMXCL_ERR_SUCCESS) << TakeLastError().text;
    EXPECT_EQ(current.text, "Off");
    ASSERT_EQ(ST_SetEnumReg(handle, "TriggerMode", "On"), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(camera->Value("RTRGMODE"), "00000001");
    // "On" needs three bytes.
    EXPECT_EQ(GetText([&](char* b, unsigned* l) { return ST_GetEnumReg(handle, "TriggerMode", b, l); }, 2).result,
              FMXCL_ERR_OUT_OF_RANGE);
    // Three bytes are an exact fit, two letters and the final null, and must be accepted where two
    // were refused.
    EXPECT_EQ(GetText([&](char* b, unsigned* l) { return ST_GetEnumReg(handle, "TriggerMode", b, l); }, 3).text, "On");

    int count = 0;
    ASSERT_EQ(ST_GetEnumEntrySize(handle, "BaudRate", &count), FMXCL_ERR_SUCCESS);
    // This has to stop the test on a mismatch: the loop below runs to count and would read past
    // the five table rows if count were larger.
    ASSERT_EQ(count, 5);
    // The values are powers of two and differ from their indexes: index 2 has the value 4. Mixing
    // up index and value would fail here.
    const struct {
        int value;
        const char* symbol;
    } entries[] = {{1, "CL_BAUDRATE_9600"}, {2, "CL_BAUDRATE_19200"}, {4, "CL_BAUDRATE_38400"},
                   {8, "CL_BAUDRATE_57600"}, {16, "CL_BAUDRATE_115200"}};
    for (int i = 0; i < count; ++i) {
        int value = 0;
        EXPECT_EQ(ST_GetEnumEntryIntValue(handle, "BaudRate", i, &value), FMXCL_ERR_SUCCESS);
        EXPECT_EQ(value, entries[i].value);
        EXPECT_EQ(GetText([&](char* b, unsigned* l) { return ST_GetEnumEntryValue(handle, "BaudRate", i, b, l); }).text,
                  entries[i].symbol);
    }
    // Tries the first index past the end, 5, and a negative one. The 77 shows that a refused call
    // leaves its output alone.
    for (int index : {count, -1}) {
        int value = 77;
        EXPECT_EQ(ST_GetEnumEntryIntValue(handle, "BaudRate", index, &value), FMXCL_ERR_OUT_OF_RANGE);
        EXPECT_EQ(value, 77);
        const LastError error = TakeLastError();
        EXPECT_EQ(error.code, FMXCL_ERR_OUT_OF_RANGE);
        EXPECT_EQ(error.text, "EnumEntry number has been exceeded.");
        auto symbol = GetText([&](char* b, unsigned* l) { return ST_GetEnumEntryValue(handle, "BaudRate", index, b, l); });
        EXPECT_EQ(symbol.result, FMXCL_ERR_OUT_OF_RANGE);
        // 256 is the size GetText passed in, so the refused call did not touch the length either.
        EXPECT_EQ(symbol.length, 256u);
    }
}

TEST_F(FeatureTest, CommandAndString) {
    // Drops what connecting in SetUp may have logged, so that the list below holds the traffic of
    // the command alone.
    camera->ClearRequests();
    ASSERT_EQ(ST_SetCmdReg(handle, "TriggerSoftware"), FMXCL_ERR_SUCCESS) << TakeLastError().text;
    // Comparing the whole list proves that the command sends one write and no read before or after
    // it.
    EXPECT_EQ(camera->Requests(), std::vector<std::string>{"WSWTRIG 00000001"});
    EXPECT_EQ(GetText([&](char* b, unsigned* l) { return ST_GetStrReg(handle, "DeviceModelName", b, l); }).text,
              "RZ-107");
    EXPECT_EQ(GetText([&](char* b, unsigned* l) { return ST_GetStrReg(handle, "DeviceSerialNumber", b, l); }).text,
              "X2318ABCDEFG");
}

// Runs a table of calls that must fail by argument checks alone. The request log is emptied first
// and must still be empty after the last case, so a check that first asked the camera would be
// caught.
TEST_F(FeatureTest, WrongKindsMissingNodesAndAccessAreRefusedBeforeAnyTraffic) {
    camera->ClearRequests();
    int value = 0;
    double real = 0;
    // Each call is wrapped in a function so that it runs inside the loop, directly before its
    // error is fetched, and not while the table is built. The captures are references to locals
    // and members that outlive the table. The handle + 1 case uses a number no device holds, as a
    // single camera is connected.
    const struct Case {
        std::function<int()> call;
        int code;
        const char* text;
    } cases[] = {
        {[&] { return ST_GetIntReg(handle, "ExposureTime", &value); }, FMXCL_ERR_INVALID_ARGUMENT,
         "Invalid Parameter NodeName = 'ExposureTime'"},
        {[&] { return ST_GetIntReg(handle, "Root", &value); }, FMXCL_ERR_INVALID_ARGUMENT,
         "Invalid Parameter NodeName = 'Root'"},
        {[&] { return ST_GetFloatReg(handle, "Gain", &real); }, FMXCL_ERR_INVALID_ARGUMENT,
         "Invalid Parameter NodeName = 'Gain'"},
        {[&] { return ST_SetCmdReg(handle, "NoSuchFeature"); }, FMXCL_ERR_INVALID_ARGUMENT,
         "Invalid Parameter NodeName = 'NoSuchFeature'"},
        {[&] { return ST_SetIntReg(handle, "DeviceTemperature", 1); }, FMXCL_ERR_ACCESS_DENIED,
         "Access denied NodeName = 'DeviceTemperature'"},
        {[&] { return ST_GetIntReg(handle, "TriggerSoftwareReg", &value); }, FMXCL_ERR_ACCESS_DENIED,
         "Access denied NodeName = 'TriggerSoftwareReg'"},
        {[&] { return ST_GetIntReg(handle + 1, "Gain", &value); }, FMXCL_ERR_INVALID_HANDLE, "Not connectable devices."},
        {[&] { return ST_GetIntReg(handle, nullptr, &value); }, FMXCL_ERR_INVALID_ARGUMENT, "NULL pointer argument."},
        {[&] { return ST_GetIntReg(handle, "Gain", nullptr); }, FMXCL_ERR_INVALID_ARGUMENT, "NULL pointer argument."},
        {[&] { return ST_SetEnumReg(handle, "TriggerMode", nullptr); }, FMXCL_ERR_INVALID_ARGUMENT,
         "NULL pointer argument."},
        {[&] { return ST_GetStrReg(handle, "DeviceModelName", nullptr, nullptr); }, FMXCL_ERR_INVALID_ARGUMENT,
         "NULL pointer argument."},
        {[&] { return ST_GetIntRegRange(handle, "Gain", &value, nullptr, &value); }, FMXCL_ERR_INVALID_ARGUMENT,
         "NULL pointer argument."},
        {[&] { return ST_ConnectDevice(nullptr, "/dev/null", ""); }, FMXCL_ERR_INVALID_ARGUMENT,
         "NULL pointer argument."},
        {[&] { return ST_ConnectDevice(&value, nullptr, ""); }, FMXCL_ERR_INVALID_ARGUMENT, "NULL pointer argument."},
        {[&] { return ST_GetPortIDNum(nullptr); }, FMXCL_ERR_INVALID_ARGUMENT, "NULL pointer argument."},
        {[&] { return ST_GetDeviceID(0, nullptr, nullptr); }, FMXCL_ERR_INVALID_ARGUMENT, "NULL pointer argument."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.text;
        // Fetching empties the store, so a case that recorded no error of its own would show code
        // 0 and not the text of the case before.
        const LastError error = TakeLastError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.text);
    }
    EXPECT_TRUE(camera->Requests().empty());
    bool flag = false;
    EXPECT_EQ(ST_IsInitSystem(nullptr), FMXCL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ST_GetLastError(nullptr, nullptr, nullptr), FMXCL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ST_IsInitSystem(&flag), FMXCL_ERR_SUCCESS);

    // This comes last because it ends the handle. A number that was valid until now must be
    // refused with the same code as one that was never handed out.
    ASSERT_EQ(ST_DisconnectDevice(handle), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(ST_GetIntReg(handle, "Gain", &value), FMXCL_ERR_INVALID_HANDLE);
}

// Follows one error through its life in the store: a failed call, a successful one, a length
// query, a read that is too short, a full read, and then nothing left. The order matters, since
// the full read uses up the error.
TEST_F(FeatureTest, LastErrorIsMeasuredDeliveredOnceAndSurvivesSuccess) {
    int value = 0;
    ASSERT_EQ(ST_GetIntReg(handle, "Missing", &value), FMXCL_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(ST_GetIntReg(handle, "Gain", &value), FMXCL_ERR_SUCCESS);
    const std::string expected = "Invalid Parameter NodeName = 'Missing'";

    // The 99 shows that the length query writes the code as well, and writes 0: the real code
    // comes only with the text.
    int code = 99;
    unsigned int length = 0;
    ASSERT_EQ(ST_GetLastError(&code, nullptr, &length), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(code, 0);
    // The length leaves out the final null. The text has 38 characters, so a reader needs 39
    // bytes.
    EXPECT_EQ(length, expected.size());
    // Too small: zero-filled, and the store keeps its error.
    std::vector<char> text(expected.size() + 1, 'x');
    // 38 bytes hold the characters but not the null, one byte short of enough.
    length = static_cast<unsigned>(expected.size());
    EXPECT_EQ(ST_GetLastError(&code, text.data(), &length), FMXCL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(text.data(), expected.size()), std::string(expected.size(), '\0'));
    // The buffer is one byte longer than the stated length, and that byte keeps its x: the
    // zero-fill stays within the size the caller gave.
    EXPECT_EQ(text.back(), 'x');
    length = static_cast<unsigned>(expected.size() + 1);
    ASSERT_EQ(ST_GetLastError(&code, text.data(), &length), FMXCL_ERR_SUCCESS);
    EXPECT_EQ(code, FMXCL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(text.data()), expected);
    // The length goes in as the buffer size, 39, and comes back as the text length, 38.
    EXPECT_EQ(length, expected.size());
    // Then the store is empty.
    const LastError after = TakeLastError();
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.text, "");
}

TEST_F(FeatureTest, ASilentCameraTimesOut) {
    // The camera goes silent only now, as connecting in SetUp needed its answers.
    camera->SetSilent(true);
    // 3 lies within the range 0 to 1023, so the write is not refused beforehand and really waits
    // for the camera.
    EXPECT_EQ(ST_SetIntReg(handle, "Gain", 3), FMXCL_ERR_TIMEOUT);
    const LastError error = TakeLastError();
    EXPECT_EQ(error.code, FMXCL_ERR_TIMEOUT);
    // The driver's own code, -10004, appears only in the text, while the caller gets the library's
    // timeout code.
    EXPECT_EQ(error.text, "CLProtocol error -10004:'Time expired before Transaction could be completed.'");
    // Lets the camera answer again before TearDown frees the system with the handle still open.
    camera->SetSilent(false);
}

}  // namespace
}  // namespace fmxcl_test
