// Stagedrv: places the driver package's udev rule, found beside this program,
// into the udev rules folder and has udev read it again, so that a camera
// plugged in later opens for the logged-in user and the members of plugdev.
#include "support/program_help.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace {

constexpr char kRuleFile[] = "60-ombrix-usb2.rules";
constexpr char kRulesFolder[] = "/etc/udev/rules.d";
constexpr char kRulesFolderSetting[] = "OMBRIX_UDEV_RULES_DIR";  // another folder, for tests
constexpr unsigned kAlreadyInStore = 183;

// A udev rule is a few lines; what is larger is not a rule.
constexpr off_t kMaxRuleBytes = 1 << 20;

// The whole of a regular file of at most kMaxRuleBytes; nothing (errno set)
// for anything else: a link (ELOOP, never followed), a FIFO, device or folder
// (EINVAL, opened without waiting for a writer), a larger file (EFBIG).
std::optional<std::string> ReadRule(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    if (st.st_size > kMaxRuleBytes) return fail(EFBIG);
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno);
        if (got == 0) break;
        text.append(chunk, static_cast<size_t>(got));
        if (text.size() > static_cast<size_t>(kMaxRuleBytes)) return fail(EFBIG);  // grew while read
    }
    ::close(fd);
    return text;
}

// Writes through a temporary file and a rename, so udev never reads half a rule.
unsigned WriteFileWhole(const std::string& folder, const std::string& text) {
    std::string temporary = folder + "/." + kRuleFile + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return static_cast<unsigned>(errno);
    size_t written = 0;
    int error = 0;
    while (written < text.size() && !error) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) written += static_cast<size_t>(n);
    }
    if (!error && ::fchmod(fd, 0644) != 0) error = errno;
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), (folder + "/" + kRuleFile).c_str()) != 0) error = errno;
    if (error) ::unlink(temporary.c_str());
    return static_cast<unsigned>(error);
}

// Asks a running udev to read its rules again; nothing to ask where udev does not run.
unsigned ReloadUdevRules() {
    if (::access("/run/udev/control", F_OK) != 0) return 0;
    const char* program = ::access("/usr/bin/udevadm", X_OK) == 0 ? "/usr/bin/udevadm" : "/bin/udevadm";
    char* const arguments[] = {const_cast<char*>(program), const_cast<char*>("control"),
                               const_cast<char*>("--reload-rules"), nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program, nullptr, nullptr, arguments, environ);
    if (error) return static_cast<unsigned>(error);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return static_cast<unsigned>(errno);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EIO;
}

// 0 placed, 183 already there, else an errno value. What stands at the
// rule's name in the rules folder is replaced only when it is a regular file
// (or nothing): a link or a special file there is refused, never followed.
unsigned Preinstall(const std::string& source) {
    const std::optional<std::string> rule = ReadRule(source);
    if (!rule) return static_cast<unsigned>(errno);
    const char* setting = std::getenv(kRulesFolderSetting);
    const bool udevFolder = !setting || !*setting;
    const std::string folder = udevFolder ? kRulesFolder : setting;
    const std::optional<std::string> present = ReadRule(folder + "/" + kRuleFile);
    if (present && *present == *rule) return kAlreadyInStore;
    if (!present && (errno == ELOOP || errno == EINVAL)) return static_cast<unsigned>(errno);
    if (const unsigned error = WriteFileWhole(folder, *rule)) return error;
    return udevFolder ? ReloadUdevRules() : 0;
}

// The folder of this program, never the current one; nothing (errno set) when it cannot be had.
std::optional<std::string> ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    std::string folder(path, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    static const OmbrixProgramHelp kHelp{
        "Stagedrv", nullptr, "",
        "Places the USB 2.0 camera driver's udev rule, found beside this program, into the udev rules folder and has "
        "udev read it again.",
        nullptr, "OMBRIX_UDEV_RULES_DIR\tanother rules folder than /etc/udev/rules.d", 0};
    if (const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp); answer >= 0) return answer;
    const std::optional<std::string> folder = ProgramFolder();
    const unsigned folderError = folder ? 0 : static_cast<unsigned>(errno);
    std::printf("preinstalling driver package.\n");
    const unsigned result = folder ? Preinstall(*folder + "/" + kRuleFile) : folderError;
    if (result == 0)
        std::printf("INFO: preinstalled package.\n");
    else if (result == kAlreadyInStore)
        std::printf("INFO: package was already in store.\n");
    else
        std::printf("ERROR: failed with error code 0x%X\n", result);
    return 1;
}
