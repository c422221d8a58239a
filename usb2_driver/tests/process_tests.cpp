// What runs in other processes: a second process holding a camera, the
// Stagedrv program, and the shared library as a caller loads it.
#include "build_paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "bench.h"
#include "camera_ids.h"

namespace udrv::test {
namespace {

namespace fs = std::filesystem;

// An exit code of -1 means that the pipe could not be made or that the program did not exit
// normally, for instance because a signal ended it.
struct ProgramRun {
    std::string output;
    int exitCode = -1;
};

// Runs a program in a folder with extra environment; its output and exit code.
ProgramRun RunProgram(const std::string& program, const fs::path& folder, const std::vector<std::string>& environment) {
    int output[2];
    if (pipe(output) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        // Only standard output goes into the pipe. The original descriptors are closed once it has
        // been duplicated, so the program is left with standard output as its one writing end.
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        // The child leaves through _exit so that it neither flushes the stdio buffers copied from
        // the test process nor runs its exit handlers. 126 and 127 tell a failed chdir from a
        // failed exec.
        if (chdir(folder.c_str()) != 0) _exit(126);
        // putenv keeps the pointer instead of copying the text. The strings live in the child's
        // copy of the vector, which lasts until the exec.
        for (const std::string& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
        execl(program.c_str(), program.c_str(), "ignored-argument", nullptr);
        _exit(127);
    }
    // Without this the parent would itself hold the writing end open and the read loop below would
    // never see the end of the output.
    close(output[1]);
    ProgramRun run;
    char chunk[256];
    for (ssize_t n; (n = read(output[0], chunk, sizeof chunk)) > 0;) run.output.append(chunk, static_cast<size_t>(n));
    close(output[0]);
    int status = 0;
    // Waits only after the output has been drained, so a program that writes more than the pipe
    // holds cannot block against a waiting parent.
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Reads in binary so that comparisons are exact. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A holder process started by fork and exec; it answers one character.
class Holder {
public:
    // Starts the holder with the bus and serial as arguments and blocks until it answers. Returns
    // 0 if a pipe fails or the process ends without a word, for example when the exec fails.
    char Start(const std::string& bus, const std::string& serial) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 0;
        const char* program = CAMERA_HOLDER_PATH;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            // The child must also drop its copy of toChild[1]; otherwise it would keep its own
            // input open and never see it end when Finish closes the parent's side.
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
            execl(program, program, bus.c_str(), serial.c_str(), nullptr);
            _exit(127);
        }
        close(toChild[0]);
        // With this end still open here, a child that died early would leave the read below
        // waiting for ever.
        close(fromChild[1]);
        m_input = toChild[1];
        m_output = fromChild[0];
        char answer = 0;
        return read(m_output, &answer, 1) == 1 ? answer : 0;
    }
    // Closing the pipes ends the holder's input before the wait for its exit. Without a running
    // child it returns -1, and clearing m_pid makes a second call, such as the destructor's, do
    // nothing.
    int Finish() {
        if (m_pid <= 0) return -1;
        close(m_input);
        close(m_output);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reaps the child when a failed ASSERT leaves the test before its own Finish.
    ~Holder() { Finish(); }

private:
    pid_t m_pid = 0;
    int m_input = -1, m_output = -1;
};

TEST(TwoProcesses, ACameraHeldByAnotherProcessDoesNotStartHereUntilReplugged) {
    // Both processes must use the same bus name to mean the same camera; the process id keeps
    // other test runs off it.
    const std::string bus = "two-processes-" + std::to_string(getpid());
    Holder holder;
    ASSERT_EQ(holder.Start(bus, "SIM2-SHARED"), 'o');

    sim_usb2::Config config;
    config.bus = bus;
    config.serial = "SIM2-SHARED";
    Driver driver;
    auto camera = std::make_shared<sim_usb2::Camera>(config);
    // Plug returns although the start fails. The device still takes the name, hence kUnsuccessful
    // from Open and not an unknown name.
    Plug(driver, camera);
    UDRV_HANDLE handle = nullptr;
    EXPECT_EQ(driver.Open("QUORVANE-0", &handle), kUnsuccessful);

    EXPECT_EQ(holder.Finish(), 0);
    // The camera being free again does not start the device that failed. It has to be removed,
    // which frees QUORVANE-0, and plugged in again to get a new start.
    Unplug(driver, camera);
    auto replugged = std::make_shared<sim_usb2::Camera>(config);
    Plug(driver, replugged);
    EXPECT_EQ(driver.Open("QUORVANE-0", &handle), kSuccess);
    driver.Close(handle);
}

// Gives each test a fresh folder tree: the program in one folder, the rules folder it is pointed
// to by an environment variable, and a third that is its current folder. Keeping the three apart
// shows which one a rule was taken from.
class StagedrvTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("stagedrv-" + std::to_string(getpid()));
        // Clears what an interrupted run with the same process id may have left, as copy_file
        // fails on an existing target.
        fs::remove_all(root_);
        for (const char* folder : {"program", "rules", "elsewhere"}) fs::create_directories(root_ / folder);
        // The program is copied because it looks for the rule beside itself. The rule is not put
        // there here; each test that needs it does that.
        fs::copy_file(STAGEDRV_PATH, Program());
        // A rule in the current folder must never be taken.
        std::ofstream(root_ / "elsewhere" / "60-ombrix-usb2.rules") << "SUBSYSTEM==\"usb\", MODE=\"0666\"\n";
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Program() const { return (root_ / "program" / "Stagedrv").string(); }
    ProgramRun Stage() const { return RunProgram(Program(), root_ / "elsewhere", {"OMBRIX_UDEV_RULES_DIR=" + Rules().string()}); }
    fs::path Rules() const { return root_ / "rules"; }

    fs::path root_;
};

TEST_F(StagedrvTest, RunTwicePlacesTheRuleThenFindsItInStore) {
    fs::copy_file(RULE_FILE_PATH, root_ / "program" / "60-ombrix-usb2.rules");
    ProgramRun first = Stage();
    EXPECT_EQ(first.output, "preinstalling driver package.\nINFO: preinstalled package.\n");
    // The tests expect exit code 1 after success and failure alike, so only the output tells the
    // two apart.
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(ReadText(Rules() / "60-ombrix-usb2.rules"), ReadText(RULE_FILE_PATH));
    // Exactly mode 0644: the owner may write, everyone may read.
    EXPECT_EQ(fs::status(Rules() / "60-ombrix-usb2.rules").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The rule is now in place with the same content, so this run has nothing to write and says
    // so.
    ProgramRun second = Stage();
    EXPECT_EQ(second.output, "preinstalling driver package.\nINFO: package was already in store.\n");
    EXPECT_EQ(second.exitCode, 1);

    // A rule of other content is replaced.
    std::ofstream(Rules() / "60-ombrix-usb2.rules") << "# old\n";
    EXPECT_EQ(Stage().output, "preinstalling driver package.\nINFO: preinstalled package.\n");
    EXPECT_EQ(ReadText(Rules() / "60-ombrix-usb2.rules"), ReadText(RULE_FILE_PATH));
}

TEST_F(StagedrvTest, WithoutTheRuleBesideItTheErrorLineShows) {
    ProgramRun run = Stage();
    EXPECT_EQ(run.output, "preinstalling driver package.\nERROR: failed with error code 0x2\n");  // ENOENT
    EXPECT_EQ(run.exitCode, 1);
    // The decoy rule in the current folder must not have been used in place of the missing one.
    EXPECT_FALSE(fs::exists(Rules() / "60-ombrix-usb2.rules"));
}

TEST_F(StagedrvTest, AMissingRulesFolderIsAnError) {
    fs::copy_file(RULE_FILE_PATH, root_ / "program" / "60-ombrix-usb2.rules");
    // The same code as for a missing rule, this time because the place to put it is gone; the
    // program is not expected to create the folder.
    fs::remove_all(Rules());
    ProgramRun run = Stage();
    EXPECT_EQ(run.output, "preinstalling driver package.\nERROR: failed with error code 0x2\n");
    EXPECT_EQ(run.exitCode, 1);
}

// Whatever stands at the rule's name is looked at without following a link or
// waiting on a FIFO: only a regular file is compared or replaced; a file too
// large to be a rule is replaced; anything else is refused and left as it was.
TEST_F(StagedrvTest, OnlyARegularFileAtTheRulesNameIsReadOrReplaced) {
    fs::copy_file(RULE_FILE_PATH, root_ / "program" / "60-ombrix-usb2.rules");
    const fs::path target = Rules() / "60-ombrix-usb2.rules";
    const std::string placed = "preinstalling driver package.\nINFO: preinstalled package.\n";
    // One row for each thing that may stand at the rule's name: how to make it, the output
    // expected and the file type that must remain. Links give one error code, the FIFO and the
    // folder another.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string output;
        fs::file_type left;  // what stands at the name afterwards
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(target.c_str(), 0644), 0); },
         "preinstalling driver package.\nERROR: failed with error code 0x16\n", fs::file_type::fifo},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", target); },
         "preinstalling driver package.\nERROR: failed with error code 0x28\n", fs::file_type::symlink},
        {"link to the same rule", [&] { fs::create_symlink(RULE_FILE_PATH, target); },
         "preinstalling driver package.\nERROR: failed with error code 0x28\n", fs::file_type::symlink},
        {"folder", [&] { fs::create_directory(target); },
         "preinstalling driver package.\nERROR: failed with error code 0x16\n", fs::file_type::directory},
        {"regular file of 2 MiB", [&] { std::ofstream(target) << std::string(2 << 20, '#'); }, placed,
         fs::file_type::regular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away what the previous case left. For a link this removes the link itself and not
        // what it points to.
        fs::remove_all(target);
        c.make();
        const ProgramRun run = Stage();
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.exitCode, 1);
        // symlink_status looks at the name itself, where status would follow a link and report the
        // type of its target.
        EXPECT_EQ(fs::symlink_status(target).type(), c.left);
    }
    // Relies on the regular file being the last case: that is the one which ends with the rule in
    // place.
    EXPECT_EQ(ReadText(target), ReadText(RULE_FILE_PATH));

    // The rule beside the program is taken on the same terms.
    fs::remove(root_ / "program" / "60-ombrix-usb2.rules");
    // The target already holds the right rule, so this failure comes from the link on the
    // program's side.
    fs::create_symlink("/dev/zero", root_ / "program" / "60-ombrix-usb2.rules");
    EXPECT_EQ(Stage().output, "preinstalling driver package.\nERROR: failed with error code 0x28\n");
}

TEST(UdevRule, GivesTheSeatsUserAndPlugdevTheCamerasOfTheDriver) {
    const std::string rule = ReadText(RULE_FILE_PATH);
    for (const UsbId& id : kCameraIds) {
        char match[96];
        // Four lower-case hex digits with leading zeros, the form in which sysfs shows the ids
        // that udev compares as text.
        std::snprintf(match, sizeof match, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\"", id.vendor,
                      id.product);
        EXPECT_NE(rule.find(match), std::string::npos) << match;
    }
    EXPECT_NE(rule.find("MODE=\"0660\", GROUP=\"plugdev\""), std::string::npos);
    // The one policy of the maker's USB3 Vision rule: the desktop's user first, then the group.
    EXPECT_NE(rule.find("GROUP=\"plugdev\", TAG+=\"uaccess\""), std::string::npos);
}

TEST(SharedLibrary, ExportsExactlyTheCInterfaceAndFindsNoCameraWithoutAUsbBus) {
    FILE* nm = popen((std::string("nm -D --defined-only ") + OMBRIX_USB_DRV_PATH).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        // Each line of nm ends in the symbol's name, so the text after the last space is kept: a
        // line ending in "T UdrvOpen" gives UdrvOpen.
        exported.insert(text.substr(text.rfind(' ') + 1));
    }
    pclose(nm);
    // Compares whole sets, so an additional exported symbol fails the test just as a missing one
    // does.
    EXPECT_EQ(exported, (std::set<std::string>{"UdrvClose", "UdrvDeviceIoControl", "UdrvOpen"}));

    // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later;
    // everything here goes through dlsym. RTLD_NOW makes an unresolved function fail at this call.
    void* library = dlopen(OMBRIX_USB_DRV_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The pointer types come from the header's declarations, so the calls below are compiled
    // against the same interface a caller uses.
    auto open = reinterpret_cast<decltype(&UdrvOpen)>(dlsym(library, "UdrvOpen"));
    auto control = reinterpret_cast<decltype(&UdrvDeviceIoControl)>(dlsym(library, "UdrvDeviceIoControl"));
    auto close = reinterpret_cast<decltype(&UdrvClose)>(dlsym(library, "UdrvClose"));
    ASSERT_TRUE(open && control && close);
    // These machines have no USB bus: every name is free.
    for (int i = 0; i < UDRV_MAX_DEVICES; ++i) {
        UDRV_HANDLE handle = nullptr;
        EXPECT_EQ(open(DeviceName(i).c_str(), &handle), UDRV_STATUS_OBJECT_NAME_NOT_FOUND);
    }
    uint32_t information = 0;
    EXPECT_EQ(control(nullptr, IOCTL_UDRV_NOP, nullptr, 0, nullptr, 0, &information), UDRV_STATUS_INVALID_HANDLE);
    EXPECT_EQ(close(nullptr), UDRV_STATUS_INVALID_HANDLE);
    EXPECT_EQ(open(nullptr, nullptr), UDRV_STATUS_INVALID_PARAMETER);
    dlclose(library);
}

}  // namespace
}  // namespace udrv::test
