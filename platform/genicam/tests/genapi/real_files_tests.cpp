// Every shared camera description loads, and every readable feature
// evaluates against a register image without other than GenICam errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"

using namespace GenApi;
using genapi_test::MemoryPort;

namespace {

// Sorted because directory iteration order is unspecified; an empty result, from no folder or no
// .xml in it, makes the test skip.
std::vector<std::string> RealFiles() {
    std::vector<std::string> files;
    std::string folder = genapi_test::RealDescriptionFolder();
    if (folder.empty()) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

struct Tally {
    int values = 0;
    int genicamErrors = 0;
};

// Reads every readable value node once; anything but a GenICam exception fails.
Tally ReadAll(CNodeMapRef& map) {
    Tally tally;
    NodeList_t nodes;
    map._GetNodes(nodes);
    for (INode* node : nodes) {
        try {
            if (!IsReadable(node->GetAccessMode())) continue;
            CValuePtr value = node;
            // Categories and commands also convert to CValuePtr, so they are ruled out by name and
            // enter neither count.
            if (!value.IsValid() || CCategoryPtr(node).IsValid() || CCommandPtr(node).IsValid()) continue;
            value->ToString();
            ++tally.values;
        } catch (const GenericException&) {
            // The try sits inside the loop, so one failing node does not end the sweep.
            ++tally.genicamErrors;
        }
    }
    return tally;
}

}  // namespace

TEST(RealFilesTest, EveryDescriptionLoadsAndEvaluates) {
    std::vector<std::string> files = RealFiles();
    if (files.empty()) GTEST_SKIP() << "the shared camera descriptions (../shared/genicam-xml) are absent";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (int pattern = 0; pattern < 2; ++pattern) {
            // Declared before the map, which is given its address, so that it outlives the map.
            MemoryPort port;
            // The byte depends on the address alone, so repeated reads agree: address 0 gives 0, 1
            // gives 0x9E, 2 gives 0x3C. The unsigned product wraps.
            if (pattern == 1)
                port.fill = [](int64_t a) { return uint8_t((uint64_t(a) * 0x9E3779B97F4A7C15ull) >> 56); };
            CNodeMapRef map;
            ASSERT_NO_THROW(map._LoadXMLFromFile(file));
            NodeList_t nodes;
            map._GetNodes(nodes);
            // Every port node gets the same port, before any value is read.
            for (INode* node : nodes) {
                if (node->GetPrincipalInterfaceType() == intfIPort) map._Connect(&port, node->GetName());
            }
            Tally tally = ReadAll(map);
            // GenICam errors alone do not fail the test, so this catches a description where
            // nearly everything throws.
            EXPECT_GT(tally.values, 10);
            RecordProperty(std::filesystem::path(file).stem().string() + "_" + std::to_string(pattern),
                           std::to_string(tally.values) + " values, " + std::to_string(tally.genicamErrors) + " GenICam errors");
        }
    }
}
