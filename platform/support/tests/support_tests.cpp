#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "support/clock.h"
#include "support/event.h"
#include "support/paths.h"
#include "support/single_instance.h"
#include "support/stream_memory.h"

namespace {

TEST(SafeFileComponent, ReducesDeviceTextToOneComponent) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"../x", ".._x"}, {"a/b", "a_b"}, {"", "_"}, {".", "_"}, {"..", "_"},
        {"SN 1234", "SN_1234"}, {"Cam-01_v2.0", "Cam-01_v2.0"}, {"a\\b\x01", "a_b_"},
    };
    for (const auto& c : cases) EXPECT_EQ(ombrix::SafeFileComponent(c.in), c.out) << c.in;
    EXPECT_EQ(ombrix::SafeFileComponent(std::string(500, 'a')).size(), 200u);
}

TEST(ProgramDataDir, PrefersProgramDataThenXdgStateHome) {
    setenv("ProgramData", "/data/pd/", 1);
    EXPECT_EQ(ombrix::ProgramDataDir(), "/data/pd");
    unsetenv("ProgramData");
    setenv("XDG_STATE_HOME", "/xdg/state", 1);
    EXPECT_EQ(ombrix::ProgramDataDir(), "/xdg/state");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(ombrix::ProgramDataDir(), "/home/u/.local/state");
}

TEST(MakeDirectories, CreatesParents) {
    const std::string root = testing::TempDir() + "mkdirs_test";
    EXPECT_TRUE(ombrix::MakeDirectories(root + "/a/b/c"));
    EXPECT_TRUE(ombrix::MakeDirectories(root + "/a/b/c"));
}

TEST(SingleInstance, ASecondInstanceIsRefusedUntilTheFirstEnds) {
    char folder[] = "/tmp/single_instance_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("XDG_RUNTIME_DIR", folder, 1);
    auto first = std::make_unique<ombrix::SingleInstance>("Lumora40.exe");
    EXPECT_TRUE(first->Acquired());
    EXPECT_FALSE(ombrix::SingleInstance("Lumora40.exe").Acquired());
    EXPECT_TRUE(ombrix::SingleInstance("Lumora.exe").Acquired());  // another program
    first.reset();
    EXPECT_TRUE(ombrix::SingleInstance("Lumora40.exe").Acquired());
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(folder);
}

TEST(ManualResetEvent, TimedWaitTimesOutThenSeesSignal) {
    ombrix::ManualResetEvent event;
    const uint64_t start = ombrix::SteadyMillis();
    EXPECT_FALSE(event.WaitFor(50));
    EXPECT_GE(ombrix::SteadyMillis() - start, 50u);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_TRUE(event.WaitFor(5000));
    setter.join();
    // Manual reset: stays signalled for every later waiter until Reset.
    EXPECT_TRUE(event.WaitFor(0));
    event.Wait();
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(0));
}

}  // namespace

TEST(StreamMemory, LimitComesFromTheVariableOrTheEarlierName) {
    struct Case {
        const char* current;  // null: unset
        const char* earlier;
        uint64_t limit;
    };
    const Case cases[] = {
        {nullptr, nullptr, ombrix::kDefaultStreamMemoryLimit},
        {"1048576", nullptr, 1048576},
        {nullptr, "2097152", 2097152},
        {"1048576", "2097152", 1048576},  // the current name wins
        {"0", nullptr, ombrix::kDefaultStreamMemoryLimit},
        {"-5", nullptr, ombrix::kDefaultStreamMemoryLimit},
        {"12k", nullptr, ombrix::kDefaultStreamMemoryLimit},
        {"99999999999999999999999", nullptr, ombrix::kDefaultStreamMemoryLimit},
        {"", "2097152", ombrix::kDefaultStreamMemoryLimit},  // set, if empty: the earlier name is not asked
    };
    for (const Case& c : cases) {
        for (auto [name, value] : {std::pair{ombrix::kStreamMemoryLimitVariable, c.current},
                                   std::pair{ombrix::kEarlierStreamMemoryLimitVariable, c.earlier}}) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        EXPECT_EQ(ombrix::StreamMemoryLimit(), c.limit) << (c.current ? c.current : "-") << " " << (c.earlier ? c.earlier : "-");
    }
    unsetenv(ombrix::kStreamMemoryLimitVariable);
    unsetenv(ombrix::kEarlierStreamMemoryLimitVariable);
}

TEST(StreamMemory, BlocksFitUpToTheLimitAndNoProductWraps) {
    setenv(ombrix::kStreamMemoryLimitVariable, "1000", 1);
    EXPECT_TRUE(ombrix::FitsStreamMemory(0, 4, 250));
    EXPECT_FALSE(ombrix::FitsStreamMemory(0, 4, 251));
    EXPECT_TRUE(ombrix::FitsStreamMemory(750, 1, 250));
    EXPECT_FALSE(ombrix::FitsStreamMemory(751, 1, 250));
    EXPECT_FALSE(ombrix::FitsStreamMemory(1001, 0, 0));
    EXPECT_TRUE(ombrix::FitsStreamMemory(1000, 0, 0));
    EXPECT_FALSE(ombrix::FitsStreamMemory(0, uint64_t(1) << 33, uint64_t(1) << 33));  // 2^66 would wrap to 0
    EXPECT_FALSE(ombrix::FitsStreamMemory(UINT64_MAX, 1, 1));
    EXPECT_EQ(ombrix::StreamMemoryRefusal(8, 4294967280),
              "The camera's frames of 4294967280 bytes, 8 at a time, need more than the 1000 bytes one stream may "
              "hold (OMBRIX_STREAM_MEMORY_LIMIT).");
    unsetenv(ombrix::kStreamMemoryLimitVariable);
}
