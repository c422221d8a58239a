// Saved files read back with the same pixels: OpenCV's codecs, giflib for gif.
#include "imaging/image_saving.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using namespace ombrix::imaging;
namespace fs = std::filesystem;

// Saves frames through SaveDisplayImage and SaveReceivedImage into a scratch folder, then decodes
// the files and compares pixels. The fixture holds the folder and one FrameImages: a test prepares
// and converts a frame there, saves it, and reads it back with OpenCV or, for gif, with ReadGif.
// Lossless results must match exactly, while JPEG and a gif of many colours are held to a mean
// error. Raw files are compared byte by byte with the payload, and the last test covers the
// results other than Saved.
class SavingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder = fs::temp_directory_path() / ("imaging_saving_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string Path(const std::string& name) const { return (folder / name).string(); }

    // An odd-width RGB frame of 16 x 16 blocks of one colour each: few
    // colours for gif, and blocks that JPEG keeps close.
    void ConvertRgbFrame(int w = 37, int h = 21) {
        images.Prepare(w, h, "RGB8");
        std::vector<uint8_t> frame;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // At the default 37 x 21 the blocks are numbered 0 to 5. Pixel x 20, y 17 lies in
                // block 1 * 3 + 1 = 4 and gets red 160, green 135, blue 0. From a width of 49 on,
                // numbers would repeat between rows.
                const int block = y / 16 * 3 + x / 16;
                frame.insert(frame.end(), {uint8_t(block * 40), uint8_t(255 - block * 30), uint8_t(block % 2 * 200)});
            }
        images.Convert(frame.data());
    }

    cv::Mat DisplayBgr() {
        // The lock covers the conversion only. The result has its own pixels, so callers compare
        // it after the mutex is released.
        std::lock_guard lock(images.Mutex());
        cv::Mat bgr;
        cv::cvtColor(images.Display(), bgr, cv::COLOR_BGRA2BGR);
        return bgr;
    }

    // Pixels of a gif as blue, green, red through its colour table.
    static cv::Mat ReadGif(const std::string& path) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        if (!gif) return {};
        cv::Mat out;
        // A failed read or a gif of several images leaves the matrix empty, which a caller's size
        // check then catches.
        if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
            const SavedImage& image = gif->SavedImages[0];
            // An image's own colour table takes precedence over the one for the whole file.
            const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
            out.create(image.ImageDesc.Height, image.ImageDesc.Width, CV_8UC3);
            for (int y = 0; y < out.rows; ++y)
                for (int x = 0; x < out.cols; ++x) {
                    // RasterBits holds one table index per pixel, row after row: at width 37, x 2
                    // of row 1 is entry 39.
                    const GifColorType c = map->Colors[image.RasterBits[y * out.cols + x]];
                    out.at<cv::Vec3b>(y, x) = {c.Blue, c.Green, c.Red};
                }
        }
        // Closing frees the raster and the tables, so the pixels are copied out before it.
        DGifCloseFile(gif, &error);
        return out;
    }

    fs::path folder;
    FrameImages images;
};

TEST_F(SavingTest, DisplaySaveWritesEachTypeWithTheSamePixels) {
    ConvertRgbFrame();
    const cv::Mat expected = DisplayBgr();
    // Upper-case and long spellings of the extensions must select the same codecs as the short
    // ones.
    for (const char* name : {"a.bmp", "a.png", "a.tif", "A.PNG", "a.jpg", "a.gif", "b.jpeg", "b.TIFF"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(SaveDisplayImage(images, Path(name)), SaveResult::Saved);
        const bool gif = SaveTypeOf(name) == SaveType::Gif;
        const cv::Mat read = gif ? ReadGif(Path(name)) : cv::imread(Path(name), cv::IMREAD_COLOR);
        ASSERT_EQ(read.size(), expected.size());
        // The mean is taken over 37 * 21 * 3 = 2331 channel values, so the summed difference must
        // stay below 18648.
        if (SaveTypeOf(name) == SaveType::Jpg)  // quality 100, still lossy where colours meet
            EXPECT_LT(cv::norm(read, expected, cv::NORM_L1) / double(expected.total() * 3), 8.0);
        else
            EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0);
    }
    // 32 bits per pixel where the codec keeps them.
    EXPECT_EQ(cv::imread(Path("a.png"), cv::IMREAD_UNCHANGED).channels(), 4);
}

TEST_F(SavingTest, DisplaySaveOfTheGreyLayoutIsAGreyPicture) {
    FrameImages grey(DisplayLayout::GreyOrBgr);
    grey.Prepare(5, 3, "Mono12Packed");
    // 24 bytes are eight groups of three. At two pixels a group they hold 16, enough for the 15
    // pixels of a 5 x 3 frame without row padding.
    std::vector<uint8_t> frame(2 * 3 * 3 + 2 * 3);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 11);
    grey.Convert(frame.data());
    ASSERT_EQ(SaveDisplayImage(grey, Path("g.png")), SaveResult::Saved);
    const cv::Mat read = cv::imread(Path("g.png"), cv::IMREAD_UNCHANGED);
    std::lock_guard lock(grey.Mutex());
    ASSERT_EQ(read.channels(), 1);
    EXPECT_EQ(cv::norm(read, grey.Display(), cv::NORM_INF), 0);
}

TEST_F(SavingTest, GifOfManyColoursIsQuantised) {
    images.Prepare(64, 64, "BGR8");
    std::vector<uint8_t> frame;
    // Green and red encode row and column, so all 4096 pixels differ in colour, far beyond the 256
    // a gif table holds. Pixel 70 is blue 70, green 4, red 24.
    for (int i = 0; i < 64 * 64; ++i) frame.insert(frame.end(), {uint8_t(i), uint8_t(i / 64 * 4), uint8_t(i % 64 * 4)});
    images.Convert(frame.data());
    ASSERT_EQ(SaveDisplayImage(images, Path("many.gif")), SaveResult::Saved);
    const cv::Mat read = ReadGif(Path("many.gif"));
    ASSERT_EQ(read.size(), cv::Size(64, 64));
    EXPECT_LT(cv::norm(read, DisplayBgr(), cv::NORM_L1) / (64 * 64 * 3), 16.0);
}

TEST_F(SavingTest, ReceiveSaveOfEightBitFramesAsPictures) {
    images.Prepare(5, 3, "Mono8");
    std::vector<uint8_t> mono(15);
    for (int i = 0; i < 15; ++i) mono[i] = uint8_t(i * 17);
    images.Convert(mono.data());
    for (const char* name : {"m.png", "m.bmp", "m.tif", "m.gif"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(SaveReceivedImage(images, Path(name)), SaveResult::Saved);
        cv::Mat read = SaveTypeOf(name) == SaveType::Gif ? ReadGif(Path(name)) : cv::imread(Path(name), cv::IMREAD_UNCHANGED);
        // ReadGif returns three channels. For a grey picture they are equal, so the conversion
        // keeps each level and the exact comparison still holds.
        if (read.channels() == 3) cv::cvtColor(read, read, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::norm(read, cv::Mat(3, 5, CV_8UC1, mono.data()), cv::NORM_INF), 0);
    }
    EXPECT_EQ(cv::imread(Path("m.png"), cv::IMREAD_UNCHANGED).channels(), 1);  // an 8-bit grey picture

    ConvertRgbFrame();
    ASSERT_EQ(SaveReceivedImage(images, Path("c.png")), SaveResult::Saved);
    EXPECT_EQ(cv::norm(cv::imread(Path("c.png")), DisplayBgr(), cv::NORM_INF), 0);  // the display's colours
    ASSERT_EQ(SaveReceivedImage(images, Path("c.jpg")), SaveResult::Saved);
    EXPECT_EQ(cv::imread(Path("c.jpg")).size(), cv::Size(37, 21));
}

TEST_F(SavingTest, ReceiveSaveAsRawHoldsThePayloadExactly) {
    struct Case {
        const char* format;
        int w, h;
        // For 6 x 4 pixels, Mono12 takes two bytes a pixel, 48 in all; Mono12Packed takes three
        // bytes a pair, 36 in all.
        uintmax_t bytes;
    };
    for (const Case c : {Case{"Mono12", 6, 4, 6 * 4 * 2}, Case{"Mono12Packed", 6, 4, 3 * 4 * 3}, Case{"Mono8", 6, 4, 24}}) {
        SCOPED_TRACE(c.format);
        images.Prepare(c.w, c.h, c.format);
        std::vector<uint8_t> payload(c.bytes);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 3);
        images.Convert(payload.data());
        // Each case overwrites the same file with a shorter payload, 48, 36, then 24 bytes, so
        // leftovers of the previous one would break the equality below.
        ASSERT_EQ(SaveReceivedImage(images, Path("f.raw")), SaveResult::Saved);
        std::ifstream in(Path("f.raw"), std::ios::binary);
        const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(read, payload);
    }
    EXPECT_EQ(SaveReceivedImage(images, Path("f.raw")), SaveResult::Saved);
}

TEST_F(SavingTest, RefusalsAndFailures) {
    FrameImages empty;
    EXPECT_EQ(SaveDisplayImage(empty, Path("x.png")), SaveResult::NothingToSave);
    EXPECT_EQ(SaveReceivedImage(empty, Path("x.raw")), SaveResult::NothingToSave);

    images.Prepare(4, 2, "Mono12");
    std::vector<uint8_t> frame(16, 1);
    images.Convert(frame.data());
    // A 12-bit frame is refused as a picture; its save filter offers raw alone.
    EXPECT_EQ(SaveReceivedImage(images, Path("x.png")), SaveResult::UnsupportedPixelFormat);
    EXPECT_STREQ(SaveResultMessage(SaveResult::UnsupportedPixelFormat), "Unsupported Pixelformat");
    EXPECT_STREQ(ReceiveSaveFilter("Mono12"), "All Support Files (*.raw)|*.raw|RAW File(*.raw)|*.raw|");
    EXPECT_NE(std::string(ReceiveSaveFilter("BayerRG8")).find("*.gif;*.raw"), std::string::npos);
    // A converted frame is present here, so these refusals come from the name alone: an unlisted
    // extension, a last extension that is no picture, none at all, and raw, which only the
    // received image can be saved as.
    for (const char* name : {"x.jpe", "x.tif.txt", "x", "x.raw"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SaveDisplayImage(images, Path(name)), SaveResult::NotSaved);
        EXPECT_FALSE(fs::exists(Path(name)));
    }
    EXPECT_EQ(SaveReceivedImage(images, Path("x.jpe")), SaveResult::NotSaved);
    // A missing folder is not created, and it gives a different result from a name that is
    // refused.
    EXPECT_EQ(SaveDisplayImage(images, Path("missing/x.png")), SaveResult::WriteFailed);
    EXPECT_EQ(SaveReceivedImage(images, Path("missing/x.raw")), SaveResult::WriteFailed);
}

}  // namespace
