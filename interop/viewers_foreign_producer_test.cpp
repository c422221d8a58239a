// The GenTL viewers on screen with a producer they did not come with
// (Aravis's, which has no data-stream functions): each says which producer
// file lacks which function in a message box, and ends when it is closed.
//   interop_viewers_foreign_producer LUMORA40 LUMORA PRODUCER_FILE PRODUCER_LIBRARIES SCREENSHOT_FOLDER
#include "xserver/screen_image.h"
#include "xserver/xserver.h"

#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace ombrix::xserver;

std::string g_lumora40, g_lumora, g_producer, g_libraries, g_screenshots;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Viewer {
    const std::string* program;
    const char* title;
    const char* screenshot;
};

class ViewerWithAravisProducer : public ::testing::TestWithParam<Viewer> {};

TEST_P(ViewerWithAravisProducer, NamesTheProducerAndTheFunctionItLacks) {
    if (access(g_producer.c_str(), R_OK) != 0) GTEST_SKIP() << "Aravis was not built here (see interop_aravis_peer)";
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
    const Viewer& viewer = GetParam();
    XServer server;
    ASSERT_TRUE(server.Start(xvfb, "1024x600x24", 91)) << "Xvfb did not start";
    char folder[] = "/tmp/lumora40-interop-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string home = folder, errors = home + "/stderr.txt";
    // Only the producer named: a GigE Vision interface of it would look for
    // cameras, so the program runs in a private network namespace.
    const pid_t program = Spawn({"/bin/sh", "-c", "exec unshare --net \"$0\" 2>\"$1\"", *viewer.program, errors},
                                {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                 "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_STATE_HOME=" + home,
                                 "ProgramData=" + home, "GENICAM_GENTL64_PATH=" + g_producer,
                                 "LD_LIBRARY_PATH=" + g_libraries});
    ASSERT_GT(program, 0);
    const WindowId box = server.WaitForWindow(viewer.title);
    ASSERT_NE(box, 0u) << "no message from " << viewer.title << "; the program: " << HowItEnded(program);
    ASSERT_TRUE(server.Settled(box));
    const QImage shot = ScreenImage(server);
    shot.save(QString::fromStdString(g_screenshots + "/" + viewer.screenshot));
    EXPECT_FALSE(shot.isNull());
    server.Close(box);
    EXPECT_EQ(WaitFor(program, 60s), 1) << HowItEnded(program);
    const std::string said = ReadFile(errors);
    EXPECT_NE(said.find(g_producer + " lacks EventGetData"), std::string::npos) << said;
    RunProgram({"/bin/rm", "-rf", home});
}

INSTANTIATE_TEST_SUITE_P(Viewers, ViewerWithAravisProducer,
                         ::testing::Values(Viewer{&g_lumora40, "Lumora40", "lumora40_aravis_producer.png"},
                                           Viewer{&g_lumora, "Lumora", "lumora_aravis_producer.png"}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LUMORA40 LUMORA PRODUCER_FILE PRODUCER_LIBRARIES SCREENSHOT_FOLDER\n", argv[0]);
        return 2;
    }
    g_lumora40 = argv[1], g_lumora = argv[2], g_producer = argv[3], g_libraries = argv[4], g_screenshots = argv[5];
    return RUN_ALL_TESTS();
}
