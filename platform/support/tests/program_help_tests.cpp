// --help, --version and the no-display line, as every installed program answers them.
#include "support/program_help.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const OmbrixProgramHelp kGrab{"ombrix_grab",
                              nullptr,
                              "[--frames N] [--save FILE]",
                              "Grabs frames from the first camera.",
                              "--frames N\tframes to grab (default 10)\n--a-very-long-option NAME\tgoes below",
                              "GENICAM_GENTL64_PATH\tfolders searched for the producer",
                              0};

struct Answered {
    int result;
    std::string out, err;
};

Answered Answer(std::vector<const char*> arguments, const OmbrixProgramHelp& help = kGrab) {
    arguments.insert(arguments.begin(), help.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = OmbrixAnswerStandardOptions(int(arguments.size()), const_cast<char**>(arguments.data()), &help);
    std::fflush(stdout);
    Answered answer{result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return answer;
}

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

TEST(ProgramHelp, VersionNamesTheProgramAndTheSuite) {
    EXPECT_EQ(Answer({"--version"}).out, std::string("ombrix_grab (Ombrix camera suite ") + OMBRIX_SUITE_VERSION + ")\n");
    OmbrixProgramHelp viewer = kGrab;
    viewer.name = "Lumora40";
    viewer.version = "1.2";
    const Answered answer = Answer({"--version"}, viewer);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.out, std::string("Lumora40 1.2 (Ombrix camera suite ") + OMBRIX_SUITE_VERSION + ")\n");
}

TEST(ProgramHelp, OtherArgumentsAndThoseOfACommandGoOn) {
    for (const auto& arguments : std::vector<std::vector<const char*>>{{}, {"--frames", "3"}, {"--", "other", "--help"}}) {
        const Answered answer = Answer(arguments);
        EXPECT_EQ(answer.result, -1);
        EXPECT_EQ(answer.out + answer.err, "");
    }
}

TEST(ProgramHelp, AProgramWithWindowsWithoutADisplaySaysSoInOneLine) {
    OmbrixProgramHelp viewer = kGrab;
    viewer.name = "Lumora40";
    viewer.needs_display = 1;
    struct Case {
        const char* platform;  // null: unset
        const char* display;
        const char* wayland;
        int result;
    } kCases[] = {{nullptr, nullptr, nullptr, 1}, {nullptr, ":3", nullptr, -1},     {nullptr, nullptr, "wayland-0", -1},
                  {"xcb", nullptr, "wayland-0", 1}, {"wayland", ":3", nullptr, 1}, {"offscreen", nullptr, nullptr, -1},
                  {nullptr, "", nullptr, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "-") + " " + (c.display ? c.display : "-"));
        const auto set = [](const char* name, const char* value) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        };
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        const Answered answer = Answer({}, viewer);
        EXPECT_EQ(answer.result, c.result);
        if (c.result == 1) {
            EXPECT_EQ(answer.err, "Lumora40: cannot open a window: no display (run it in a graphical session, or set DISPLAY)\n");
        }
        // Help and version need no display.
        EXPECT_EQ(Answer({"--help"}, viewer).result, 0);
    }
}

}  // namespace
