// --help, --version and the no-display line, as every installed program answers them.
#include "support/program_help.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The null is the version and the final 0 says that no display is needed, so most tests here do
// not depend on the session. The names probe the column: GENICAM_GENTL64_PATH has 20 characters,
// the longest that still leaves two blanks before column 24, while "--a-very-long-option NAME" has
// 25 and sends its text to the next line.
const OmbrixProgramHelp kGrab{"ombrix_grab",
                              nullptr,
                              "[--frames N] [--save FILE]",
                              "Grabs frames from the first camera.",
                              "--frames N\tframes to grab (default 10)\n--a-very-long-option NAME\tgoes below",
                              "GENICAM_GENTL64_PATH\tfolders searched for the producer",
                              0};

// A result of -1 lets the program go on, 0 means the option was answered and 1 that no display was
// found.
struct Answered {
    int result;
    std::string out, err;
};

// Runs the option handling once with both output streams captured. The program's name goes in
// front as argv[0], because the scan starts at index 1.
Answered Answer(std::vector<const char*> arguments, const OmbrixProgramHelp& help = kGrab) {
    arguments.insert(arguments.begin(), help.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The cast only suits the C signature: the arguments are compared, not written. The scan stays
    // below argc, so the array needs no closing null.
    const int result = OmbrixAnswerStandardOptions(int(arguments.size()), const_cast<char**>(arguments.data()), &help);
    std::fflush(stdout);
    Answered answer{result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return answer;
}

// The option comes last to show that the scan passes over arguments it does not know.
TEST(ProgramHelp, HelpListsUsageOptionsAndEnvironment) {
    for (const char* option : {"--help", "-h"}) {
        const Answered answer = Answer({"--frames", "3", option});
        EXPECT_EQ(answer.result, 0);
        EXPECT_EQ(answer.out,
                  "Usage: ombrix_grab [--frames N] [--save FILE]\n"
                  "Grabs frames from the first camera.\n"
                  "\n"
                  "Options:\n"
                  "  --help                show this help and exit\n"
                  "  --version             show the version and exit\n"
                  "  --frames N            frames to grab (default 10)\n"
                  "  --a-very-long-option NAME\n"
                  "                        goes below\n"
                  "\n"
                  "Environment:\n"
                  "  GENICAM_GENTL64_PATH  folders searched for the producer\n");
    }
}

// Covers both forms: a null version prints the suite's alone, a given one is printed after the
// name.
TEST(ProgramHelp, VersionNamesTheProgramAndTheSuite) {
    EXPECT_EQ(Answer({"--version"}).out, std::string("ombrix_grab (Ombrix camera suite ") + OMBRIX_SUITE_VERSION + ")\n");
    OmbrixProgramHelp viewer = kGrab;
    viewer.name = "Lumora40";
    viewer.version = "1.2";
    const Answered answer = Answer({"--version"}, viewer);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.out, std::string("Lumora40 1.2 (Ombrix camera suite ") + OMBRIX_SUITE_VERSION + ")\n");
}

// In the last list "--" ends the scan, so the --help behind it is left for the other command.
TEST(ProgramHelp, OtherArgumentsAndThoseOfACommandGoOn) {
    for (const auto& arguments : std::vector<std::vector<const char*>>{{}, {"--frames", "3"}, {"--", "other", "--help"}}) {
        const Answered answer = Answer(arguments);
        EXPECT_EQ(answer.result, -1);
        EXPECT_EQ(answer.out + answer.err, "");
    }
}

// A display number no X server here serves: no socket, no lock file.
std::string UnusedXDisplay() {
    // Takes the first number from 90 upwards with neither file, such as ":90" when both are
    // absent.
    for (int n = 90;; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

// A Wayland compositor's socket that takes connections, in a runtime folder of its own.
class WaylandSocket {
public:
    // The process id in the folder's name keeps test programs running at once apart.
    WaylandSocket() : m_folder(std::filesystem::temp_directory_path() / ("program_help_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(m_folder);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/wayland-test", m_folder.c_str());
        m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // Listening is enough for a connect to succeed. Nothing accepts, so each connection stays
        // queued: three cases of the test below get here, within the backlog of 4. More of them
        // would need a larger one, as connecting to a full queue blocks.
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 4) != 0)
            ADD_FAILURE() << "no socket at " << address.sun_path;
    }
    // Closing a bound socket leaves its file behind, so the folder is removed with it.
    ~WaylandSocket() {
        close(m_fd);
        std::filesystem::remove_all(m_folder);
    }
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    int m_fd = -1;
};

TEST(ProgramHelp, AProgramWithWindowsWithoutADisplayItCanOpenSaysSoInOneLine) {
    OmbrixProgramHelp viewer = kGrab;
    viewer.name = "Lumora40";
    viewer.needs_display = 1;
    // Lives for the whole test. XDG_RUNTIME_DIR leads to its folder in each case, so
    // "wayland-test" answers while "wayland-gone" has no socket there.
    const WaylandSocket compositor;
    const std::string deadX = UnusedXDisplay();
    const std::string none = "Lumora40: cannot open a window: no display (run it in a graphical session, or set DISPLAY)\n";
    const std::string deadXLine = "Lumora40: cannot open a window: the display " + deadX + " does not answer (is its X server running?)\n";
    const std::string deadWaylandLine = "Lumora40: cannot open a window: the Wayland display wayland-gone does not answer\n";
    // The platform first decides which displays are asked. With "xcb" and no DISPLAY the listening
    // compositor does not count, and the line is "no display". With "wayland;xcb" and both
    // displays dead, both are asked but the line names the X display.
    struct Case {
        const char* platform;  // null: unset
        const char* display;
        const char* wayland;
        std::string line;  // empty: the program goes on
    } kCases[] = {{nullptr, nullptr, nullptr, none},
                  {nullptr, "", nullptr, none},
                  {"xcb", nullptr, "wayland-test", none},
                  {"wayland", deadX.c_str(), nullptr, none},
                  {nullptr, deadX.c_str(), nullptr, deadXLine},
                  {"xcb", deadX.c_str(), "wayland-test", deadXLine},
                  {"wayland;xcb", deadX.c_str(), "wayland-gone", deadXLine},
                  {nullptr, nullptr, "wayland-gone", deadWaylandLine},
                  {nullptr, nullptr, "wayland-test", ""},
                  {nullptr, deadX.c_str(), "wayland-test", ""},
                  {"wayland", deadX.c_str(), "wayland-test", ""},
                  {"offscreen", nullptr, nullptr, ""},
                  {"offscreen", deadX.c_str(), nullptr, ""}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "-") + " " + (c.display ? c.display : "-") + " " +
                     (c.wayland ? c.wayland : "-"));
        // Unset and empty are kept apart, since both must be read as no display. Setting all the
        // variables in each case keeps one case from leaking into the next.
        const auto set = [](const char* name, const char* value) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        };
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        set("XDG_RUNTIME_DIR", compositor.Folder().c_str());
        const Answered answer = Answer({}, viewer);
        EXPECT_EQ(answer.result, c.line.empty() ? -1 : 1);
        EXPECT_EQ(answer.err, c.line);
        // Help and version need no display.
        EXPECT_EQ(Answer({"--help"}, viewer).result, 0);
    }
}

}  // namespace
