/*
 * Checks where the producer is looked for first: the GenTL path wins over the program's own
 * folder, which wins over the lib folder next to it.
 */
#include "viewer_panes/producer_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ombrix::panes {
namespace {

void Touch(const std::string& path) { std::fclose(std::fopen(path.c_str(), "w")); }

TEST(ViewerProducerPath, FoundThroughTheGenTLPathOrBesideTheProgram) {
    char folder[] = "/tmp/producer_path_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(root + "/lib");
    Touch(root + "/lib/OmbrixTL40.cti");
    // A path set on the machine running the test would otherwise decide the result.
    unsetenv("GENICAM_GENTL64_PATH");
    EXPECT_EQ(ViewerProducerPath(root + "/bin"), root + "/bin/../lib/OmbrixTL40.cti");
    Touch(root + "/bin/OmbrixTL40.cti");
    EXPECT_EQ(ViewerProducerPath(root + "/bin"), root + "/bin/OmbrixTL40.cti");
    // The missing folder is passed over, and lib wins although bin now holds a copy.
    setenv("GENICAM_GENTL64_PATH", ("/nonexistent:" + root + "/lib").c_str(), 1);
    EXPECT_EQ(ViewerProducerPath(root + "/bin"), root + "/lib/OmbrixTL40.cti");
    Touch(root + "/Other.cti");
    // An entry may also name the file itself.
    setenv("GENICAM_GENTL64_PATH", (root + "/Other.cti").c_str(), 1);
    EXPECT_EQ(ViewerProducerPath(root + "/bin"), root + "/Other.cti");
    unsetenv("GENICAM_GENTL64_PATH");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ombrix::panes
