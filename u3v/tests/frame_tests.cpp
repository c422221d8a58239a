// The library frame: export list with ordinals, null objects, log filtering.
#include "build_paths.h"

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Kavrel.h"
#include "export_table.h"
#include "log.h"

namespace kavrel {
namespace {

// Ordinals start at 1 and follow the table index: entry 0 has ordinal 1, entry 30 has ordinal 31.
// A new export therefore shifts the ordinals of all names that sort after it.
TEST(ExportTable, OrdinalsFollowTheSortedExportedNames) {
    ASSERT_EQ(std::size(kExportTable), 31u);
    EXPECT_STREQ(kExportTable[0].exportedName, "?U3V_TestEvent@@YAGPEAX@Z");
    for (size_t i = 0; i < std::size(kExportTable); ++i) {
        EXPECT_EQ(kExportTable[i].ordinal, static_cast<int>(i + 1));
        if (i > 0) {
            // One side is a std::string, so the texts are compared and not the pointers. The
            // strict comparison also rules out duplicate names.
            EXPECT_LT(std::string(kExportTable[i - 1].exportedName), kExportTable[i].exportedName);
        }
    }
}

// Checks both directions: dlsym finds table entries the library lacks, and the comparison with
// nm's list finds exports the table lacks.
TEST(ExportTable, SharedLibraryExportsExactlyTheTable) {
    void* library = dlopen(KAVREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    std::set<std::string> expected;
    for (const ExportEntry& entry : kExportTable) {
        expected.insert(entry.symbol);
        EXPECT_NE(dlsym(library, entry.symbol), nullptr) << entry.symbol;
    }
    dlclose(library);

    FILE* nm = popen((std::string("nm -D --defined-only ") + KAVREL_LIBRARY_PATH).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> actual;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string text(line);
        // The line end goes first, since the name is taken as everything after the last space. A
        // line without a space would be kept whole, because npos + 1 is 0.
        text.erase(text.find_last_not_of("\r\n") + 1);
        actual.insert(text.substr(text.rfind(' ') + 1));
    }
    pclose(nm);
    EXPECT_EQ(actual, expected);
}

// The shared library alone, with the simulated back end chosen by the
// environment: discovery, control, description file and a few images.
TEST(ExportTable, SharedLibraryServesSimulatedCamerasChosenByTheEnvironment) {
    // Both variables are set before the library is loaded, so it cannot read them too early. The
    // process id in the bus name keeps parallel runs of this program apart.
    setenv("OMBRIX_USBK_BACKEND", "sim", 1);
    setenv("OMBRIX_USBK_SIM_BUS", ("kavrel-test-" + std::to_string(getpid())).c_str(), 1);
    void* library = dlopen(KAVREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Uses EXPECT because the ASSERT macros return without a value, which a lambda that returns a
    // pointer does not allow.
    auto bind = [&](const char* name) {
        void* symbol = dlsym(library, name);
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    };
    // decltype only takes the signature from the header. The calls below go through these pointers
    // into the loaded library, not into code linked to the test.
    auto discover = reinterpret_cast<decltype(&U3V_DiscoveryDevices)>(bind("U3V_DiscoveryDevices"));
    auto info = reinterpret_cast<decltype(&U3V_GetDeviceInfo)>(bind("U3V_GetDeviceInfo"));
    auto openDevice = reinterpret_cast<decltype(&U3V_OpenDevice)>(bind("U3V_OpenDevice"));
    auto closeDevice = reinterpret_cast<decltype(&U3V_CloseDevice)>(bind("U3V_CloseDevice"));
    auto openControl = reinterpret_cast<decltype(&U3V_OpenControl)>(bind("U3V_OpenControl"));
    auto closeControl = reinterpret_cast<decltype(&U3V_CloseControl)>(bind("U3V_CloseControl"));
    auto readXml = reinterpret_cast<decltype(&U3V_ReadXml)>(bind("U3V_ReadXml"));
    auto openStream = reinterpret_cast<decltype(&U3V_OpenStream)>(bind("U3V_OpenStream"));
    auto closeStream = reinterpret_cast<decltype(&U3V_CloseStream)>(bind("U3V_CloseStream"));
    auto start = reinterpret_cast<decltype(&U3V_AcquisitionStart)>(bind("U3V_AcquisitionStart"));
    auto stop = reinterpret_cast<decltype(&U3V_AcquisitionStop)>(bind("U3V_AcquisitionStop"));
    auto getImage = reinterpret_cast<decltype(&U3V_GetImage)>(bind("U3V_GetImage"));

    uint16_t count = 0;
    ASSERT_EQ(discover(&count), U3V_OK);
    // Cameras that test programs running beside this one hold are listed too.
    ASSERT_GE(count, 1);
    U3vDeviceRecord record{};
    bool found = false;
    // Device indexes run from 1 to count inclusive. The loop ends on the match, so record still
    // describes the default camera when its guid is used to open it.
    for (uint16_t index = 1; index <= count && !found; ++index) {
        ASSERT_EQ(info(index, &record), U3V_OK);
        found = std::string(record.guid) == "SIM000000001";
    }
    ASSERT_TRUE(found) << "the default simulated camera is not listed";
    void* device = nullptr;
    void* control = nullptr;
    void* stream = nullptr;
    ASSERT_EQ(openDevice(record.guid, &device, nullptr, 0, nullptr), U3V_OK);
    ASSERT_EQ(openControl(device, &control), U3V_OK);
    uint8_t* xml = nullptr;
    int32_t size = 0;
    ASSERT_EQ(readXml(control, &xml, &size, 0), U3V_OK);
    // The string is built with the reported size, so the description needs no terminating zero.
    EXPECT_NE(std::string(reinterpret_cast<char*>(xml), size).find("<RegisterDescription"), std::string::npos);
    ASSERT_EQ(openStream(device, control, &stream, 100), U3V_OK);
    ASSERT_EQ(start(stream, 5), U3V_OK);
    // One byte for each pixel of a 64 by 48 image, 3072 bytes.
    std::vector<uint8_t> image(64 * 48);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(getImage(stream, image.data(), 2000, nullptr), U3V_OK) << i;
    uint64_t images = 0, lost = 0;
    EXPECT_EQ(stop(stream, &images, &lost), U3V_OK);
    EXPECT_EQ(images, 5u);
    // Handles are closed in the reverse order of opening, and the library is unloaded last because
    // the function pointers lead into it.
    EXPECT_EQ(closeStream(stream), U3V_OK);
    EXPECT_EQ(closeControl(control), U3V_OK);
    EXPECT_EQ(closeDevice(device), U3V_OK);
    dlclose(library);
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // simulated back end settings.
    unsetenv("OMBRIX_USBK_BACKEND");
    unsetenv("OMBRIX_USBK_SIM_BUS");
}

// Calls the exports with a null object. The first two take no object and get a null output pointer
// instead.
TEST(Exports, NullObjectsAreRefused) {
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    uint64_t u64 = 0;
    void* handle = nullptr;
    uint8_t* data = nullptr;
    int32_t size = 0;
    const U3vStatus results[] = {
        U3V_DiscoveryDevices(nullptr),
        U3V_GetDeviceInfo(1, nullptr),
        U3V_OpenDevice(nullptr, &handle, nullptr, 0, nullptr),
        U3V_ResetDevice(nullptr),
        U3V_CloseDevice(nullptr),
        U3V_SetDetailedLog(nullptr, 7),
        U3V_GetDetailedLog(nullptr, &u8),
        U3V_OpenControl(nullptr, &handle),
        U3V_CloseControl(nullptr),
        U3V_ReadMem(nullptr, 0, 4, &u32),
        U3V_WriteMem(nullptr, 0, 4, &u32),
        U3V_MaximumDeviceResponseTime(nullptr, &u32),
        U3V_ReadXml(nullptr, &data, &size, 0),
        U3V_WriteXml(nullptr, "x", 0, 0, 0, 0, nullptr),
        U3V_OpenEvent(nullptr, nullptr, &handle, nullptr, 200, nullptr),
        U3V_CloseEvent(nullptr),
        U3V_TestEvent(nullptr),
        U3V_OpenStream(nullptr, nullptr, &handle, 100),
        U3V_CloseStream(nullptr),
        U3V_AcquisitionStart(nullptr, 1),
        U3V_AcquisitionStop(nullptr, &u64, &u64),
        U3V_GetImage(nullptr, &handle, 10, nullptr),
        U3V_GetTransferSize(nullptr, &u32),
        U3V_SetTransferSize(nullptr, 1024),
        U3V_GetBufferCount(nullptr, &u32),
        U3V_SetBufferCount(nullptr, 4),
        U3V_AnnounceBuffer(nullptr, &u32, 4, &handle),
        U3V_RevokeBuffer(nullptr, handle),
        U3V_QueueBuffer(nullptr, handle),
        U3V_GetStreamTimeout(nullptr, &u32),
        U3V_SetStreamTimeout(nullptr, 100),
    };
    // The index is the zero-based position in the list above: a failure at "call 21" means
    // U3V_GetImage.
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], U3V_E_NULL_OBJECT) << "call " << i;
}

// Global because Collect is a plain function pointer without a user argument and so cannot carry
// its own list.
std::vector<std::pair<int, std::string>> g_delivered;
void Collect(int level, const char* text) { g_delivered.emplace_back(level, text); }

TEST(Logger, LevelMaskFiltersAndTextIsTrimmed) {
    // The mask is a set of level bits: info is 1, warning 2 and error 4. Mask 3 is 1 + 2, so the
    // error is dropped; mask 0 drops all three.
    struct Case {
        uint8_t mask;
        std::vector<int> delivered;
    } cases[] = {{0, {}}, {7, {1, 2, 4}}, {4, {4}}, {3, {1, 2}}};
    for (const Case& c : cases) {
        g_delivered.clear();
        Logger log(&Collect, c.mask);
        log.Log(U3V_LOG_INFO, "info %d  \r\n", 1);
        log.Log(U3V_LOG_WARNING, "warning");
        log.Log(U3V_LOG_ERROR, "error");
        std::vector<int> levels;
        for (auto& [level, text] : g_delivered) levels.push_back(level);
        EXPECT_EQ(levels, c.delivered) << "mask " << int(c.mask);
        // Only with bit 1 set is the first delivered text the info line, and with mask 0 the list
        // is empty. The expected text has lost its two spaces and the line end.
        if (c.mask & 1) {
            EXPECT_EQ(g_delivered.front().second, "info 1");
        }
    }
    g_delivered.clear();
    // 600 characters are cut to 511, which makes 512 with a terminating zero.
    Logger(&Collect, 7).Log(U3V_LOG_INFO, "%s", std::string(600, 'x').c_str());
    EXPECT_EQ(g_delivered.at(0).second.size(), 511u);
    // Nothing is compared here: the test passes if the call returns.
    Logger(nullptr, 7).Log(U3V_LOG_INFO, "no callback, no crash");
}

TEST(DebugOutput, LongTextIsCutAndTrimmed) {
    std::vector<std::string> seen;
    // The sink refers to the local list, so it is removed before the list goes out of scope.
    SetDebugSink([&](const std::string& text) { seen.push_back(text); });
    DebugOutput("%s   ", std::string(5000, 'y').c_str());
    DebugOutput("GetLastError(): %d  ", 31);
    SetDebugSink(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    // 5000 characters are cut to 4095, or 4096 with a terminating zero; the trailing spaces were
    // already beyond the cut.
    EXPECT_EQ(seen[0].size(), 4095u);
    EXPECT_EQ(seen[1], "GetLastError(): 31");
}

}  // namespace
}  // namespace kavrel
