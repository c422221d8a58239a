/*
 * Runs the library's exports against a simulated camera and keeps what they log. SetUp must come
 * first, since it selects the simulated back end and removes leftover devices before Open adds
 * one. Log lines go from the callback into one list shared by all tests, under a mutex, and
 * readers get copies.
 */
#include "sim_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "shared_table.h"
#include "usbk/usbk.h"

namespace kavrel::test {

namespace {
std::mutex g_mutex;
std::vector<LogLine> g_lines;
}  // namespace

void SimCamera::SetUp() {
    usbk::SelectBackend(usbk::Backend::Simulated);
    // The process id keeps test programs that run side by side out of each other's table.
    tableName_ = "/ombrix-kavrel-test-" + std::to_string(::getpid());
    SetSharedTableName(tableName_);
    ombrix::sim::u3v::RemoveAllDevices();
    ClearLines();
}

void SimCamera::TearDown() {
    if (control_) U3V_CloseControl(control_);
    if (device_) U3V_CloseDevice(device_);
    // Nulled so that a test may call TearDown between cases and the framework again afterwards.
    control_ = device_ = nullptr;
    sim_.reset();
    ombrix::sim::u3v::RemoveAllDevices();
    ::shm_unlink(tableName_.c_str());
}

ombrix::sim::u3v::Config SimCamera::Config() {
    ombrix::sim::u3v::Config config;
    config.descriptionFile = ombrix::sim::u3v::DefaultDescriptionFile();
    return config;
}

void SimCamera::Open(const ombrix::sim::u3v::Config& config) {
    sim_ = ombrix::sim::u3v::AddDevice(config);
    uint16_t count = 0;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    ASSERT_GE(count, 1);
    // Mask 7 lets info, warning and error lines through.
    ASSERT_EQ(U3V_OpenDevice(config.guid.c_str(), &device_, &LogCallback, 7, nullptr), U3V_OK);
    ASSERT_EQ(U3V_OpenControl(device_, &control_), U3V_OK);
}

void SimCamera::LogCallback(int level, const char* text) {
    std::lock_guard lock(g_mutex);
    g_lines.push_back({level, text});
}

std::vector<LogLine> SimCamera::Lines() {
    std::lock_guard lock(g_mutex);
    return g_lines;
}

std::vector<std::string> SimCamera::LinesWith(const std::string& part) {
    std::vector<std::string> found;
    for (const LogLine& line : Lines())
        if (line.text.find(part) != std::string::npos) found.push_back(line.text);
    return found;
}

void SimCamera::ClearLines() {
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

}  // namespace kavrel::test
