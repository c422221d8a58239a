// Parts of the library that need no network: the export table, request ids,
// the sort order of discovery, event texts and the log file.
#include "build_paths.h"
#include "corvid/CorvidLib.h"
#include "device.h"
#include "discovery.h"
#include "gvcp.h"
#include "message_channel.h"
#include "report.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace corvid {
namespace {

// Runs nm on the library and keeps the global code symbols: type T, and W for weak ones. If nm
// cannot be run the set is empty, so a comparison with the table fails rather than passes.
std::set<std::string> DynamicExports(const std::string& library) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string address, type, name;
        // A line reads as address, type and name. Symbols of other types, such as data, are left
        // out.
        if (in >> address >> type >> name && (type == "T" || type == "W")) names.insert(name);
    }
    pclose(pipe);
    return names;
}

// Compares whole sets, so an export missing from the library and one missing from the table both
// fail. The environment must provide OMBRIX_SOURCE_DIR for the table to be found.
TEST(ExportTable, LibraryExportsExactlyTheOrdinalTable) {
    std::ifstream table(std::string(std::getenv("OMBRIX_SOURCE_DIR")) + "/gige/src/exports.tsv");
    ASSERT_TRUE(table);
    std::set<std::string> names;
    std::set<int> ordinals;
    int previous = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        int ordinal;
        std::string name;
        ASSERT_TRUE(in >> ordinal >> name) << line;
        // A strict comparison, so a repeated ordinal fails as well as one out of order.
        EXPECT_GT(ordinal, previous) << "ordinals ascend without repeats: " << line;
        previous = ordinal;
        ordinals.insert(ordinal);
        names.insert(name);
    }
    // The set drops repeated names, so a name listed twice would lower this count.
    EXPECT_EQ(names.size(), 54u);
    EXPECT_EQ(*ordinals.begin(), 2);
    EXPECT_EQ(*ordinals.rbegin(), 115);
    EXPECT_EQ(DynamicExports(CORVIDLIB_PATH), names);
}

TEST(RequestId, RunsFrom1To65535AndNeverSends0) {
    ControlChannel control;
    EXPECT_EQ(TakeRequestId(control), 1);
    EXPECT_EQ(TakeRequestId(control), 2);
    // The field holds the id to be handed out next: 65535 is still returned, and the one after it
    // is 1. GVCP does not allow 0 as a request id.
    control.requestId = 65535;
    EXPECT_EQ(TakeRequestId(control), 65535);
    EXPECT_EQ(TakeRequestId(control), 1);
}

TEST(DiscoverySort, LastOctetDecidesFirst) {
    auto list = std::make_unique<GevDeviceList>();
    // The last octets are 20, 9, 5 and 8 and must sort as the numbers 5, 8, 9, 20. Compared as
    // text, 20 would come before 5.
    const char* addresses[] = {"192.168.1.20", "192.168.1.9", "10.0.0.5", "192.168.2.8"};
    list->count = 4;
    for (int i = 0; i < 4; ++i) list->devices[i].ipAddress = inet_addr(addresses[i]);
    SortDeviceList(list.get());
    std::vector<std::string> sorted;
    for (int i = 0; i < 4; ++i) {
        in_addr a{list->devices[i].ipAddress};
        // inet_ntoa reuses one buffer, so each text is copied into a string before the next call
        // overwrites it.
        sorted.push_back(inet_ntoa(a));
    }
    EXPECT_EQ(sorted, (std::vector<std::string>{"10.0.0.5", "192.168.2.8", "192.168.1.9", "192.168.1.20"}));
}

TEST(EventText, NamesEveryRange) {
    // Covers the named ids, both ends of the tested error range, and ids that belong to no range
    // (0x0001, 0x7000). Only the device-specific text carries the id and the request id, here 7.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0002, "trigger event"}, {0x0003, "start of exposure"}, {0x0004, "end of exposure"},
        {0x0005, "stream channel start of transfer"}, {0x0006, "stream channel end of transfer"},
        {0x8001, "error event"}, {0x8FFF, "error event"}, {0x9001, "device-specific event: 0x9001, req_Id: 7"},
        {0x0001, "unknown event"}, {0x7000, "unknown event"}};
    for (auto [id, text] : cases) EXPECT_EQ(EventText(id, 7), text) << std::hex << id;
}

TEST(DebugOutput, TrimsAndEndsWithCrLf) {
    std::vector<std::string> lines;
    // The sink refers to a local vector, so it has to be removed before the test returns.
    SetDebugSink([&](const std::string& l) { lines.push_back(l); });
    DebugOutput("count: %d,%d  \n\t", 3, 3);
    SetDebugSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // The spaces, newline and tab at the end are replaced by a single CR LF.
    EXPECT_EQ(lines[0], "count: 3,3\r\n");
}

TEST(LogFile, SerialBecomesASafeNameAndFoldersAreCreated) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("corvid-log-" + std::to_string(getpid()));
    // Has to be set before OpenLogFile, which is expected to create its folders below it.
    setenv("ProgramData", root.c_str(), 1);
    GevDevice device;
    device.report.name = "../../etc/x y";
    OpenLogFile(device);
    ASSERT_FALSE(device.report.logFilePath.empty());
    const std::filesystem::path path(device.report.logFilePath);
    EXPECT_EQ(path.parent_path(), root / "OMBRIX" / "Logs" / "QXJ");
    // Slashes and the space become underscores while dots stay, so "../../etc/x y" turns into one
    // file name and cannot climb out of the folder. A result of 0 from rfind means the name starts
    // with this text; what follows it is not checked.
    EXPECT_EQ(path.filename().string().rfind(".._.._etc_x_y_", 0), 0u) << path;
    std::ifstream in(path);
    std::string banner;
    std::getline(in, banner);
    EXPECT_EQ(banner, "------------------------------ Ombrix QXJ Log File ------------------------------");
    // The stream above stays open after the banner, so the next getline reads what this call
    // appends.
    AppendLogLine(device, "12.5 ms");
    std::string line;
    std::getline(in, line);
    // The text is looked for with its separator; whatever precedes it on the line is left open.
    EXPECT_NE(line.find(" : 12.5 ms"), std::string::npos) << line;

    // Without a name no log file is opened, and the path stays empty.
    GevDevice unnamed;
    OpenLogFile(unnamed);
    EXPECT_TRUE(unnamed.report.logFilePath.empty());
    std::filesystem::remove_all(root);
}

TEST(Exports, RefuseDeviceNumberZeroAndClosedNumbers) {
    GevConnectParams params{};
    // Number 0 is refused even for opening; the other numbers here are refused because nothing has
    // opened them.
    EXPECT_EQ(GEVInit(0, &params, nullptr, 0, 0), GEV_STATUS_NOT_OPEN);
    uint32_t value;
    EXPECT_EQ(GEVReadRegister(5, 0, 1, &value), GEV_STATUS_NOT_OPEN);
    EXPECT_EQ(debug_info(0), GEV_STATUS_NOT_OPEN);
    EXPECT_EQ(GEVClose(9), GEV_STATUS_NOT_OPEN);
}

TEST(Exports, RefuseADeviceOutsideTheAdapterSubnet) {
    GevConnectParams params{};
    params.deviceAddress = inet_addr("192.168.5.10");
    params.adapterAddress = inet_addr("169.254.1.1");
    params.adapterMask = inet_addr("255.255.0.0");
    EXPECT_EQ(GEVInit(3, &params, nullptr, 0, 2), GEV_STATUS_WRONG_SUBNET);
    EXPECT_EQ(debug_info(3), GEV_STATUS_NOT_OPEN);
}

}  // namespace
}  // namespace corvid
