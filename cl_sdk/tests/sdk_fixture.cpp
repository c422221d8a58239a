/*
 * Builds the surroundings the SDK tests run in and steers the library through two environment
 * variables. The driver folder is made once per suite, while the port list is rebuilt with each
 * camera a test adds. A test adds its cameras first and then connects by their port paths;
 * PortIndexOf finds the same path in the library's own list. Failures are reported with the text
 * TakeLastError fetches.
 */
#include "sdk_fixture.h"

#include "build_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fmxcl_test {

std::string SdkTest::s_driverFolder;

void SdkTest::SetUpTestSuite() {
    namespace fs = std::filesystem;
    // The process ID keeps test programs running side by side out of each other's folders.
    s_driverFolder = (fs::temp_directory_path() / ("cl_sdk_drivers." + std::to_string(getpid()))).string();
    fs::create_directories(s_driverFolder);
    // Creating a link throws if the name is taken, so a later suite in the same process relies on
    // TearDownTestSuite having removed the folder.
    fs::create_symlink(OMBRIX_CL_DRIVER_PATH, s_driverFolder + "/libOmbrixCLProtocol.so");
    fs::create_symlink(OMBRIX_FOREIGN_DRIVER_PATH, s_driverFolder + "/libzz_foreign.so");
    setenv("OMBRIX_CLPROTOCOL_DRIVER_DIR", s_driverFolder.c_str(), 1);
}

void SdkTest::TearDownTestSuite() {
    std::filesystem::remove_all(s_driverFolder);
    unsetenv("OMBRIX_CLPROTOCOL_DRIVER_DIR");
}

void SdkTest::SetUp() { ASSERT_EQ(ST_InitSystem(), FMXCL_ERR_SUCCESS); }

void SdkTest::TearDown() {
    // The system goes first, so that connections still open are closed while their
    // pseudo-terminals exist.
    ST_FreeSystem();
    m_cameras.clear();
    unsetenv("OMBRIX_CLPROTOCOL_PORTS");
}

simcl::SimCLCamera& SdkTest::AddCamera(const std::string& description) {
    auto sim = std::make_unique<SimCamera>();
    simcl::ConfigureSampleCamera(sim->camera, description);
    sim->pty = std::make_unique<simcl::PtyCamera>(sim->camera);
    m_cameras.push_back(std::move(sim));
    std::string ports;
    // The variable holds all the paths joined by colons, so it is written anew from the whole
    // list.
    for (const auto& camera : m_cameras) ports += (ports.empty() ? "" : ":") + camera->pty->SlavePath();
    setenv("OMBRIX_CLPROTOCOL_PORTS", ports.c_str(), 1);
    return m_cameras.back()->camera;
}

int SdkTest::Connect(size_t camera) {
    int handle = -2;
    const int result = ST_ConnectDevice(&handle, PortOf(camera).c_str(), kOurShortTemplate);
    // A failure is recorded but does not stop the test; the caller then gets -2 if the call wrote
    // no handle.
    EXPECT_EQ(result, FMXCL_ERR_SUCCESS) << TakeLastError().text;
    return handle;
}

int SdkTest::PortIndexOf(size_t camera) {
    int count = 0;
    EXPECT_EQ(ST_GetPortIDNum(&count), FMXCL_ERR_SUCCESS);
    for (int i = 0; i < count; ++i) {
        const auto port = GetText([&](char* b, unsigned* l) { return ST_GetPortID(i, b, l); });
        if (port.text == PortOf(camera)) return i;
    }
    ADD_FAILURE() << PortOf(camera) << " is not listed";
    return -1;
}

std::string SdkTest::OurTemplate() { return s_driverFolder + "#libOmbrixCLProtocol.so#" + kOurShortTemplate; }

LastError SdkTest::TakeLastError() {
    LastError error;
    unsigned int length = 0;
    if (ST_GetLastError(&error.code, nullptr, &length) != FMXCL_ERR_SUCCESS) return {-9999, "no system"};
    std::vector<char> text(length + 1, 'x');
    // The query leaves out the final null, so the read offers one byte more.
    length += 1;
    EXPECT_EQ(ST_GetLastError(&error.code, text.data(), &length), FMXCL_ERR_SUCCESS);
    error.text = text.data();
    return error;
}

}  // namespace fmxcl_test
