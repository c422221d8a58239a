// AVI recording: file name, rate, size and colour of the video, the record
// thread's start and stop, and a writer that cannot open.
#include "imaging/avi_recording.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace ombrix::imaging;
namespace fs = std::filesystem;

// Gives each test a temporary folder and its own FrameImages. The process id in the folder's name
// keeps test programs running side by side apart; within one process the tests reuse the name, as
// TearDown removes the folder after each.
class AviTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("imaging_avi_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    void Frame(int w, int h, const std::string& format) {
        images.Prepare(w, h, format);
        // Prepare comes first, because Convert reads as many bytes as the prepared format needs.
        // The size below suits only 8-bit Mono and Bayer names, at one byte a pixel, and
        // three-byte ones such as RGB8; a Mono12 or BGR8 frame would come out too short.
        std::vector<uint8_t> payload(size_t(w) * h * (format[0] == 'M' || format[0] == 'B' ? 1 : 3), 90);
        images.Convert(payload.data());
    }

    // Skips (with the reason) where OpenCV's FFmpeg writer is missing.
    bool WriterWorks() {
        // Uses the same codec the recordings are checked for. The probe file stays in the folder
        // until TearDown.
        cv::VideoWriter probe((folder / "probe.avi").string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('D', 'I', 'V', 'X'), 30,
                              cv::Size(64, 48), true);
        return probe.isOpened();
    }

    fs::path folder;
    FrameImages images;
};

TEST_F(AviTest, FileNameRateAndColourClass) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so month 11 is December and the name reads
    // 20261207.
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
    EXPECT_EQ(MakeRecordFileName("QXJ-0001", t), "Ombrix_QXJ-0001_(20261207_090503).avi");
    // Slash, space and colon each become an underscore, while dots stay.
    EXPECT_EQ(MakeRecordFileName("../a b/c:d", t), "Ombrix_.._a_b_c_d_(20261207_090503).avi");
    // A name of nothing but two dots becomes a single underscore, which makes three in a row with
    // those around it.
    EXPECT_EQ(MakeRecordFileName("..", t), "Ombrix___(20261207_090503).avi");
    // Rates above 30 are held at 30, and zero or less also gives 30; 12.5 lies between and passes
    // unchanged.
    EXPECT_EQ(RecordRate(60), 30);
    EXPECT_EQ(RecordRate(45), 30);
    EXPECT_EQ(RecordRate(0), 30);
    EXPECT_EQ(RecordRate(-2), 30);
    EXPECT_EQ(RecordRate(12.5), 12.5);
    EXPECT_EQ(ColourClassOf("Mono8"), ColourClass::Grey);
    // The lower-case b checks that the colour class does not depend on the case of the name.
    EXPECT_EQ(ColourClassOf("bayerRG8"), ColourClass::Bayer);
    EXPECT_EQ(ColourClassOf("RGB8"), ColourClass::Colour);
    EXPECT_EQ(ColourClassOf("YUV422Packed"), ColourClass::Colour);
}

TEST_F(AviTest, SixtyFramesReadBackWithTheirCountSizeAndRate) {
    if (!WriterWorks()) GTEST_SKIP() << "OpenCV's FFmpeg video writer does not open here: the AVI checks are skipped";
    struct Case {
        int w, h;
        const char* format;
        cv::Size size;
    };
    // The first case is larger than the video may be and shrinks to 1280 x 720 in the same 16:9
    // shape; the second keeps its size.
    for (const Case c : {Case{1920, 1080, "BayerRG8", {1280, 720}}, Case{640, 480, "Mono8", {640, 480}}}) {
        SCOPED_TRACE(c.format);
        Frame(c.w, c.h, c.format);
        const std::string path = (folder / (std::string(c.format) + ".avi")).string();
        VideoFile file;
        // The 45 asked for becomes 30 in RecordRate, which is why the file must report 30 below.
        ASSERT_EQ(file.Create(path, RecordRate(45), images), VideoFile::Open::Ok);
        EXPECT_EQ(file.Size(), c.size);
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(file.WriteSample(images));
        // Closed before it is read back, so that the frame count and index are in the file by
        // then.
        file.Close();
        cv::VideoCapture read(path, cv::CAP_FFMPEG);
        ASSERT_TRUE(read.isOpened());
        EXPECT_EQ(read.get(cv::CAP_PROP_FRAME_COUNT), 60);
        EXPECT_EQ(read.get(cv::CAP_PROP_FPS), 30);
        EXPECT_EQ(read.get(cv::CAP_PROP_FRAME_WIDTH), c.size.width);
        EXPECT_EQ(read.get(cv::CAP_PROP_FRAME_HEIGHT), c.size.height);
        EXPECT_EQ(read.get(cv::CAP_PROP_FOURCC), cv::VideoWriter::fourcc('D', 'I', 'V', 'X'));
        cv::Mat first;
        ASSERT_TRUE(read.read(first));
        // An even frame of 90 stays 90 through the Bayer or grey conversion; the margin of 3 is
        // for the lossy codec.
        EXPECT_NEAR(cv::mean(first)[1], 90, 3);
    }
}

TEST_F(AviTest, RecordThreadSamplesUntilStopped) {
    if (!WriterWorks()) GTEST_SKIP() << "OpenCV's FFmpeg video writer does not open here: the AVI checks are skipped";
    Frame(320, 240, "RGB8");
    AviRecorder recorder(images, "CAM/1");
    // Taken before the start, so the measured time covers at least the whole recording and the
    // upper bound below holds on a slow machine.
    const auto begin = std::chrono::steady_clock::now();
    const auto started = recorder.StartRecord(folder.string(), 30);
    ASSERT_EQ(started.result, AviRecorder::Start::Recording) << started.message;
    EXPECT_EQ(fs::path(started.path).parent_path(), folder);
    // The slash in the device id must not open a subfolder, so it appears as an underscore.
    EXPECT_EQ(fs::path(started.path).filename().string().rfind("Ombrix_CAM_1_(", 0), 0u);
    // One recorder runs one thread: a second start is refused while the first still records.
    EXPECT_EQ(recorder.StartRecord(folder.string(), 30).result, AviRecorder::Start::ThreadInUse);
    // It samples until stopped, and never faster than its rate however long
    // a loaded machine takes to get there.
    const auto limit = begin + 120s;
    while (recorder.FramesWritten() < 6 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    // Stopped before the count is read, so the number is final and can be compared with the
    // file's.
    recorder.StopRecord();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(recorder.Recording());
    const uint64_t written = recorder.FramesWritten();
    EXPECT_GE(written, 6u) << "the record thread stopped sampling";
    // The extra 1 allows for a sample taken right at the start: 0.2 seconds permit 0.2 * 30 + 1 =
    // 7.
    EXPECT_LE(double(written), elapsed.count() * 30 + 1) << "samples came faster than 30 a second";
    cv::VideoCapture read(started.path, cv::CAP_FFMPEG);
    EXPECT_EQ(read.get(cv::CAP_PROP_FRAME_COUNT), double(written));
}

TEST_F(AviTest, RefusedStarts) {
    Frame(64, 48, "Mono8");
    AviRecorder recorder(images, "CAM");
    // An empty path and a folder that does not exist must be refused alike, with the path quoted
    // in the message.
    for (const std::string& path : {std::string(), (folder / "missing").string()}) {
        const auto started = recorder.StartRecord(path, 30);
        EXPECT_EQ(started.result, AviRecorder::Start::InvalidPath);
        EXPECT_EQ(started.message, "This is not a valid path. \"" + path + "\"");  // the path the user typed, named
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing")) << "a folder the user typed was made";
    // The default folder is made when it is missing (a new account has no video folder yet).
    const auto made = recorder.StartRecord((folder / "Videos" / "new").string(), 30, true);
    // With true as the last argument both missing levels, Videos and new, are made, and recording
    // starts.
    EXPECT_EQ(made.result, AviRecorder::Start::Recording) << made.message;
    recorder.StopRecord();
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Videos" / "new"));
    // Never prepared, so it holds no picture, and the start is refused although the folder is
    // valid.
    FrameImages none;
    AviRecorder idle(none, "CAM");
    EXPECT_EQ(idle.StartRecord(folder.string(), 30).result, AviRecorder::Start::NothingToRecord);
    // A writer that cannot open says so and records nothing.
    VideoFile file;
    // The missing folder makes the open fail even where the codec works.
    EXPECT_EQ(file.Create((folder / "missing" / "x.avi").string(), 30, images), VideoFile::Open::WriterFailed);
    // A file that did not open must turn samples away instead of counting them as written.
    EXPECT_FALSE(file.WriteSample(images));
    EXPECT_FALSE(recorder.Recording());
}

}  // namespace
