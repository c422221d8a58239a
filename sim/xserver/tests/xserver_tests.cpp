// The private X server: tests that run at the same time on one machine each
// get a server of their own.
#include "xserver/xserver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

using ombrix::xserver::FindProgram;
using ombrix::xserver::XServer;

// Several processes start a server from the same first display number at
// once, as parallel test programs do: each gets its own number, never a
// connection to another's server.
TEST(XServer, ServersStartedAtOnceGetADisplayEach) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
    constexpr int kServers = 4;
    const int first = 150 + int(getpid() % 40) * 10;  // away from other programs' numbers
    struct Child {
        pid_t pid;
        int answer;   // the child's display, then its end
        int release;  // closed by this process: the child stops its server
    };
    std::vector<Child> children;
    for (int i = 0; i < kServers; ++i) {
        int answer[2], release[2];
        ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);  // the servers started must not hold them open
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(answer[0]);
            close(release[1]);
            XServer server;
            const std::string display = server.Start(xvfb, "64x64x24", first) ? server.Display() : "none";
            (void)!write(answer[1], display.c_str(), display.size());
            close(answer[1]);
            char byte;
            (void)!read(release[0], &byte, 1);  // until the parent has seen every display
            server.Stop();
            _exit(0);
        }
        close(answer[1]);
        close(release[0]);
        children.push_back({pid, answer[0], release[1]});
    }
    std::vector<std::string> displays;
    for (Child& child : children) {
        char text[32] = {};
        size_t got = 0;
        for (ssize_t n; got < sizeof text - 1 && (n = read(child.answer, text + got, sizeof text - 1 - got)) > 0;) got += n;
        displays.emplace_back(text, got);
        close(child.answer);
    }
    // Later children hold the earlier ones' ends too: all are closed before any wait.
    for (Child& child : children) close(child.release);
    for (Child& child : children) waitpid(child.pid, nullptr, 0);
    std::set<std::string> distinct(displays.begin(), displays.end());
    EXPECT_EQ(distinct.count("none"), 0u) << "a server did not start";
    EXPECT_EQ(distinct.size(), displays.size()) << "two tests were given one server";
}

}  // namespace
