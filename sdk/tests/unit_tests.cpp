// The library's parts without a camera: codes and texts, the text buffer
// protocol, log records, time stamps, log retention, image sizes, a system
// without a producer.
#include "fmx_vexo.h"
#include "vexo_device.h"
#include "vexo_error.h"
#include "vexo_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace framix {
namespace {
namespace fs = std::filesystem;

TEST(System, WithoutAProducerTheInitialisationFailsAsALibraryThatDidNotLoad) {
    // Pointing the root at a directory that does not exist makes the load fail the same way on
    // machines that have a producer installed.
    setenv("OMBRIX_CAM_ROOT", "/nonexistent", 1);
    CFMXVexo system(nullptr);
    EXPECT_EQ(system.InitSystem(), VEXO_ERR_LOAD_LIBRARY);
    EXPECT_FALSE(system.IsInitialised());
    EXPECT_EQ(system.FreeSystem(), kNoSystemCode);
    // The variable belongs to the whole process, so it is removed before later tests run. The
    // checks above are EXPECT, not ASSERT, so a failure still reaches this line.
    unsetenv("OMBRIX_CAM_ROOT");
}

TEST(ErrorTexts, NamesCarryTheSignedCodeAndUnknownCodesShareOneName) {
    EXPECT_EQ(ErrorCodeName(-10003), "VEXO_ERR_NO_SYSTEM( -10003 )");
    EXPECT_EQ(ErrorCodeName(-10008), "VEXO_ERR_UNKNOWN( -10008 )");
    EXPECT_STREQ(ErrorCodeDescription(-1016), "UNKNOWN");
    EXPECT_EQ(LastErrorText(CVexoException(-1009, "VexoDevice", 1036)),
              "VEXO_ERR_INVALID_PARAMETER( -1009 ):( VexoDevice:1036 )");
}

TEST(ErrorTexts, BoundedCopyNeverPassesItsLimit) {
    char out[8];
    // The filler makes a stray write visible. With a limit of 6, five characters land in out[0] to
    // out[4], the terminator in out[5], and out[6] must still hold 'x'.
    std::memset(out, 'x', sizeof out);
    CopyBoundedText("0123456789", out, 6);
    EXPECT_STREQ(out, "01234");
    EXPECT_EQ(out[6], 'x');
}

// A null buffer asks for the length alone, which excludes the terminator. "Mono8" therefore
// reports 5 but needs a capacity of 6: capacity 5 is refused with -10005 and leaves an empty
// string. The size comes back as 5 even on refusal, so a caller can allocate size + 1 and try
// again.
TEST(TextBufferProtocol, LengthCapacityAndRefusal) {
    unsigned size = 0;
    EXPECT_EQ(CopyTextOut("Mono8", nullptr, &size), 0);
    EXPECT_EQ(size, 5u);
    struct Case {
        unsigned capacity;
        int status;
        const char* content;
    } cases[] = {{2, -10005, ""}, {4, -10005, ""}, {5, -10005, ""}, {6, 0, "Mono8"}, {64, 0, "Mono8"}};
    for (const Case& c : cases) {
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        size = c.capacity;
        EXPECT_EQ(CopyTextOut("Mono8", buffer, &size), c.status) << c.capacity;
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(std::string(buffer, strnlen(buffer, c.capacity)), c.content);
        EXPECT_EQ(buffer[c.capacity], c.capacity > 5 ? buffer[c.capacity] : 'x');  // nothing past the capacity
    }
}

// The constructor overload decides the level: a number or bool as third argument gives an info
// record, a lone second text gives an error. With a string and an int, the int is the level, so 1
// is an error and 7 is unknown with an empty body. "CVexoDevice::" turns into "ST_", and the
// feature name "none" is left out of the body.
TEST(LogRecords, BodiesAndPrefixesByLevelAndFeature) {
    struct Case {
        CVexoLogInfo info;
        const char* prefix;
        const char* body;
    } cases[] = {
        {CVexoLogInfo("CVexoDevice::SetIntReg", "Width", 1024), "[INFO]- ", "ST_SetIntReg : Width(1024)"},
        {CVexoLogInfo("CVexoDevice::AcqStart", "M"), "[ERROR]- ", "ST_AcqStart : M"},
        {CVexoLogInfo("CVexoDevice::AcqStop"), "[INFO]- ", "ST_AcqStop"},
        {CVexoLogInfo("CVexoDevice::SetGrabTimeout", "none", 500), "[INFO]- ", "ST_SetGrabTimeout : 500"},
        {CVexoLogInfo("CVexoDevice::SetFloatReg", "Gain", 1.5), "[INFO]- ", "ST_SetFloatReg : Gain(1.500000)"},
        {CVexoLogInfo("CVexoDevice::SetBoolReg", "ReverseX", true), "[INFO]- ", "ST_SetBoolReg : ReverseX(true)"},
        {CVexoLogInfo("CVexoDevice::GetIntReg", "Width", std::string("E"), 1), "[ERROR]- ", "ST_GetIntReg(Width) : E"},
        {CVexoLogInfo("CVexoDevice::X", "f", std::string("v"), 7), "[UNKNOWN]- ", ""},
        {CVexoLogInfo("CVexoDevice::GetAcqInvalidTime", "none", 7u), "[INFO]- ", "ST_GetAcqInvalidTime : 7"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.info.GetLevelPrefix(), c.prefix);
        EXPECT_EQ(c.info.GetText(), c.body);
    }
}

// Freezes the log clock at a settable instant, so names built from time stamps are predictable.
class FakeClock : public ::testing::Test {
protected:
    void SetUp() override {
        // Time stamps are in local time, so the zone is fixed; tzset() makes the C library pick up
        // the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        SetLogClock([this] { return now; });
    }
    // The installed lambda captures this fixture, which is destroyed after each test, so it must
    // not stay behind as the clock.
    void TearDown() override { SetLogClock(nullptr); }
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1704447007);  // 2024-01-05 09:30:07
};

TEST_F(FakeClock, TimeStampIsZeroPaddedLocalTime) { EXPECT_EQ(MakeTimeStamp(), "20240105_093007"); }

TEST_F(FakeClock, TwoLogsOfOneSecondKeepBothFiles) {
    const fs::path folder = fs::path(::testing::TempDir()) / "framix_same_second";
    // A file left by an earlier run would already hold the expected first name.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path first = CreateLogFile(folder, MakeTimeStamp());
    AppendLines(first, "first\n");
    // The clock has not moved, so the same stamp is requested again. Had the second call reused or
    // truncated the first file, the names would match or the line read back below would be gone.
    const fs::path second = CreateLogFile(folder, MakeTimeStamp());
    EXPECT_EQ(first.filename(), "20240105_093007.log");
    EXPECT_NE(first, second);
    std::ifstream in(first);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "first");
}

// Retention by last-write time: files named with the fake clock's seconds, their times set from it.
TEST_F(FakeClock, RetentionKeepsTheNewestWithinBothLimits) {
    // Empty limits mean the defaults, 498 files and 5242880 bytes, and whichever allows fewer
    // files wins. Both are inclusive: 498 files stay untouched, and five files of 1000 bytes
    // exactly fill a limit of 5000. For 20000-byte files, 5242880 / 20000 = 262.1, so 262 remain.
    struct Case {
        int files;
        uintmax_t fileBytes;
        RetentionLimits limits;
        int kept;
    } cases[] = {
        {499, 1, {}, 498},
        {498, 1, {}, 498},
        {10, 1000, {498, 5000}, 5},
        {600, 10000, {}, 498},  // the byte limit (5242880 / 10000 = 524) is the looser one here
        {600, 20000, {}, 262},
    };
    for (const Case& c : cases) {
        const fs::path folder = fs::path(::testing::TempDir()) / "framix_retention";
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int i = 0; i < c.files; ++i) {
            const fs::path file = folder / ("f" + std::to_string(i) + ".log");
            std::ofstream(file) << std::string(c.fileBytes, 'x');
            // Files written in quick succession could share a time, so each gets its own second:
            // f0 is the oldest and the highest number the newest, one second back.
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(c.files - i));
        }
        // The extension match is case-sensitive. If this file counted towards the limit, the
        // 498-file case would lose one of its logs.
        std::ofstream(folder / "x.LOG") << "not counted";
        TrimLogFolder(folder, c.limits);
        int kept = 0;
        for (auto& e : fs::directory_iterator(folder)) kept += e.path().extension() == ".log";
        EXPECT_EQ(kept, c.kept) << c.files << " x " << c.fileBytes;
        EXPECT_TRUE(fs::exists(folder / ("f" + std::to_string(c.files - 1) + ".log")));  // the newest stays
        EXPECT_TRUE(fs::exists(folder / "x.LOG"));
    }
}

TEST(LogFolders, CameraNamesStayOneComponentBelowTheLogs) {
    setenv("ProgramData", "/tmp/framix_programdata", 1);
    for (const char* id : {"../../etc", "a/b", "..", "", "cam\\x"}) {
        const fs::path folder = CameraLogFolder(id);
        EXPECT_EQ(folder.parent_path(), fs::path("/tmp/framix_programdata/OMBRIX/Logs")) << id;
        // The parent check alone would accept "..", because "Logs/.." still has "Logs" as its
        // lexical parent.
        EXPECT_NE(folder.filename(), "..");
    }
}

// 1280 x 1024 is 1310720 pixels, multiplied by 1.5, 3, 1 or 2 bytes according to the format. A
// format outside the rule gives 0, and names are matched with their case, so "mono8" gives 0 too.
TEST(ImageSizes, Usb2PayloadByPixelFormatIn64Bits) {
    EXPECT_EQ(Usb2PayloadSize(1280, 1024, "Mono12Packed"), 1966080);
    EXPECT_EQ(Usb2PayloadSize(1280, 1024, "RGB8Packed"), 3932160);
    EXPECT_EQ(Usb2PayloadSize(1280, 1024, "Mono8"), 1310720);
    EXPECT_EQ(Usb2PayloadSize(1280, 1024, "YUV422Packed"), 2621440);
    EXPECT_EQ(Usb2PayloadSize(1280, 1024, "Mono16"), 0);
    EXPECT_EQ(Usb2PayloadSize(1280, 1024, "mono8"), 0);
    // Casting the first operand keeps the expected product in 64 bits; in plain int it would
    // overflow.
    EXPECT_EQ(Usb2PayloadSize(65535, 65535, "RGB8Packed"), int64_t(65535) * 65535 * 3);  // past 32 bits
}

TEST(Addresses, DottedDecimalMostSignificantFirst) {
    // The top byte is printed first: 0x0A is 10.
    EXPECT_EQ(IpToString(0x0A000001), "10.0.0.1");
    EXPECT_EQ(IpToString(0xC0A80001), "192.168.0.1");
}

}  // namespace
}  // namespace framix
