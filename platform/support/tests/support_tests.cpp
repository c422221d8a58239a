/*
 * Checks the support library against the real environment, file system, locks and clock.
 * Environment variables belong to the whole process, so a value one test leaves behind reaches the
 * next; the lock and stream memory tests unset theirs at the end. The test with a second user
 * forks a child that gives up root and keeps the two in step with pipes: one reports that the
 * child's locks are held, the other tells it to let go.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The dots of "../x" may stay because without the slash they no longer lead anywhere; only a name
// that is exactly "." or ".." is replaced whole. The backslash and the control character each
// become one underscore.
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

// Each step unsets the variable that won before, so the next in order can show. The first value
// also loses its trailing slash.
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
    // The second call creates nothing and must still succeed.
    EXPECT_TRUE(ombrix::MakeDirectories(root + "/a/b/c"));
}

// One process is enough here, because flock sets two separate opens of a file against each other
// even within it.
TEST(SingleInstance, ASecondInstanceIsRefusedUntilTheFirstEnds) {
    char folder[] = "/tmp/single_instance_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The first folder tried; mkdtemp makes it 0700 and owned by this user, so it is accepted.
    setenv("XDG_RUNTIME_DIR", folder, 1);
    auto first = std::make_unique<ombrix::SingleInstance>("Lumora40.exe");
    EXPECT_TRUE(first->Acquired());
    // The refused object closes its own descriptor at the end of the statement, which must not
    // free the first one's lock.
    EXPECT_FALSE(ombrix::SingleInstance("Lumora40.exe").Acquired());
    EXPECT_TRUE(ombrix::SingleInstance("Lumora.exe").Acquired());  // another program
    first.reset();
    EXPECT_TRUE(ombrix::SingleInstance("Lumora40.exe").Acquired());
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(folder);
}

// Another user (nobody, from a child process of root) plants what it can in
// the shared temporary folder and in a runtime folder of its own, and holds
// locks on all of it: root's program still starts once, and only once.
TEST(SingleInstance, AnotherUserCannotHoldTheLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    constexpr uid_t kNobody = 65534;
    // Root can open all of these whatever their mode, so only the checks on owner and link keep
    // them out. The old lock file lies directly in the shared folder, where the constructor does
    // not look. The child's own folders fail on their owner, and the link fails on O_NOFOLLOW.
    enum class Plant { OldLockFile, FolderOfItsOwn, LinkToItsFolder, RuntimeFolderOfItsOwn };
    for (Plant plant : {Plant::OldLockFile, Plant::FolderOfItsOwn, Plant::LinkToItsFolder, Plant::RuntimeFolderOfItsOwn}) {
        SCOPED_TRACE(int(plant));
        char shared[] = "/tmp/single_instance_shared_XXXXXX";
        char home[] = "/tmp/single_instance_home_XXXXXX";
        ASSERT_NE(mkdtemp(shared), nullptr);
        ASSERT_NE(mkdtemp(home), nullptr);
        // The sticky bit lets everyone create entries but not remove those of others.
        ASSERT_EQ(chmod(shared, 01777), 0);  // as /tmp
        const std::string s = shared;
        // The names are built for user id 0, which the constructor puts into both the folder and
        // the file.
        const std::string ours = s + "/ombrix-0", theirs = s + "/theirs", runtime = s + "/runtime";
        const std::string oldLock = s + "/Lumora40.exe.0.lock", theirLock = theirs + "/Lumora40.exe.0.lock",
                          runtimeLock = runtime + "/Lumora40.exe.0.lock", oursLock = ours + "/Lumora40.exe.0.lock";
        setenv("TMPDIR", shared, 1);
        setenv("HOME", home, 1);
        if (plant == Plant::RuntimeFolderOfItsOwn) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");

        // The child writes to ready once its locks are held; done carries no data, only its
        // closing.
        int ready[2], done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only calls safe after fork; every path was built before it.
            close(ready[0]);
            close(done[1]);  // so that root's close ends the wait below
            // The group goes first: once the user id is given up, the process may no longer change
            // it.
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
            // Gives the planted files and folders exactly the modes asked for.
            umask(0);
            const auto holdLock = [](const char* path) {
                // Left open on purpose, since the lock lasts only as long as the descriptor, here
                // until the child exits.
                const int fd = open(path, O_RDWR | O_CREAT, 0666);
                return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            };
            bool planted = holdLock(oldLock.c_str());
            if (plant == Plant::FolderOfItsOwn) planted = planted && mkdir(ours.c_str(), 0777) == 0 && holdLock(oursLock.c_str());
            if (plant == Plant::LinkToItsFolder)
                planted = planted && mkdir(theirs.c_str(), 0777) == 0 && holdLock(theirLock.c_str()) && symlink(theirs.c_str(), ours.c_str()) == 0;
            if (plant == Plant::RuntimeFolderOfItsOwn) planted = planted && mkdir(runtime.c_str(), 0700) == 0 && holdLock(runtimeLock.c_str());
            char byte = planted ? 'y' : 'n';
            // Sent on failure too, so root learns of it instead of testing against nothing.
            if (write(ready[1], &byte, 1) != 1) _exit(3);
            if (read(done[0], &byte, 1) < 0) _exit(4);  // holds the locks until root closes the pipe
            _exit(0);
        }
        // With root's copy of the write end closed, a child that dies early ends the read below
        // instead of leaving it waiting.
        close(ready[1]);
        close(done[0]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << "the other user could not plant";
        {
            // Runs while the child still holds its locks, and ends before the folders are removed.
            ombrix::SingleInstance first("Lumora40.exe");
            EXPECT_TRUE(first.Acquired());
            EXPECT_FALSE(ombrix::SingleInstance("Lumora40.exe").Acquired());
            struct stat st{};
            // lstat does not follow a link, so a link in place of the lock file would show up.
            ASSERT_EQ(lstat(first.Path().c_str(), &st), 0) << first.Path();
            EXPECT_EQ(st.st_uid, 0u) << first.Path();
            EXPECT_EQ(st.st_mode & 0777, 0600u) << first.Path();
            // A planted "ombrix-0" rules out the shared folder, so the search falls through to
            // HOME. In the other two cases that name is free and root makes the folder itself.
            const std::string expected = plant == Plant::FolderOfItsOwn || plant == Plant::LinkToItsFolder
                                             ? std::string(home) + "/Lumora40.exe.0.lock"
                                             : oursLock;
            EXPECT_EQ(first.Path(), expected);
        }
        // The child's read now returns 0, not an error, and it exits with 0.
        close(done[1]);
        close(ready[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Exit codes 2, 3 and 4 tell which step failed in the child: changing user, reporting or
        // waiting.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        unsetenv("TMPDIR");
        unsetenv("HOME");
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(shared);
        std::filesystem::remove_all(home);
    }
}

// The private folder in the shared one is made for the user alone.
TEST(SingleInstance, MakesItsSharedFolderPrivate) {
    char shared[] = "/tmp/single_instance_shared_XXXXXX";
    ASSERT_NE(mkdtemp(shared), nullptr);
    setenv("TMPDIR", shared, 1);
    // Without a runtime folder the one under TMPDIR comes first.
    unsetenv("XDG_RUNTIME_DIR");
    // With no mask, the modes seen below come from the constructor's own arguments and not from
    // the caller's settings.
    const mode_t mask = umask(0);
    {
        ombrix::SingleInstance instance("Lumora.exe");
        EXPECT_TRUE(instance.Acquired());
        const std::string folder = std::string(shared) + "/ombrix-" + std::to_string(getuid());
        EXPECT_EQ(instance.Path(), folder + "/Lumora.exe." + std::to_string(getuid()) + ".lock");
        struct stat st{};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(lstat(instance.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    umask(mask);
    unsetenv("TMPDIR");
    std::filesystem::remove_all(shared);
}

TEST(ManualResetEvent, TimedWaitTimesOutThenSeesSignal) {
    ombrix::ManualResetEvent event;
    // Taken before the wait, so the measured time cannot come out shorter than the wait itself.
    const uint64_t start = ombrix::SteadyMillis();
    EXPECT_FALSE(event.WaitFor(50));
    EXPECT_GE(ombrix::SteadyMillis() - start, 50u);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    // The 5000 ms are only an upper bound; the wait ends when the thread sets the event after
    // about 20 ms.
    EXPECT_TRUE(event.WaitFor(5000));
    setter.join();
    // Manual reset: stays signalled for every later waiter until Reset.
    EXPECT_TRUE(event.WaitFor(0));
    // Would hang here if a successful wait cleared the flag.
    event.Wait();
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(0));
}

}  // namespace

// Values that are not positive numbers give the default, and so does one beyond 64 bits, which
// strtoull reports through errno.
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
        // Both variables are set or unset for each case, so nothing remains from the one before.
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
    // 1000 / 4 allows 250 bytes a block, one fewer than asked.
    EXPECT_FALSE(ombrix::FitsStreamMemory(0, 4, 251));
    EXPECT_TRUE(ombrix::FitsStreamMemory(750, 1, 250));
    // Only 249 bytes are left.
    EXPECT_FALSE(ombrix::FitsStreamMemory(751, 1, 250));
    // Past the limit already, so even no further blocks are refused; exactly at the limit they
    // pass.
    EXPECT_FALSE(ombrix::FitsStreamMemory(1001, 0, 0));
    EXPECT_TRUE(ombrix::FitsStreamMemory(1000, 0, 0));
    EXPECT_FALSE(ombrix::FitsStreamMemory(0, uint64_t(1) << 33, uint64_t(1) << 33));  // 2^66 would wrap to 0
    // Refused before the subtraction, which would wrap.
    EXPECT_FALSE(ombrix::FitsStreamMemory(UINT64_MAX, 1, 1));
    EXPECT_EQ(ombrix::StreamMemoryRefusal(8, 4294967280),
              "The camera's frames of 4294967280 bytes, 8 at a time, need more than the 1000 bytes one stream may "
              "hold (OMBRIX_STREAM_MEMORY_LIMIT).");
    unsetenv(ombrix::kStreamMemoryLimitVariable);
}
