// Lumora's rules and texts without widgets.
#include "build_paths.h"
#include "sensor_image.h"
#include "shell_texts.h"
#include "system_library_version.h"

#include "ombrix_sim/gev_camera.h"
#include "ombrix_sim/polarisation_mosaic.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

namespace {

using namespace ombrix;
using namespace ombrix::lumora;

TEST(ErrorLine, HasTheProducersTextOrSaysThereIsNone) {
    const ErrorLine line = ComposeErrorLine(GC_ERR_SUCCESS, GC_ERR_ERROR, "Timeout", "CAM", "");
    EXPECT_EQ(line.text, "[CAM]: Timeout ");
    EXPECT_EQ(line.code, GC_ERR_ERROR);
    // An empty prefix keeps its brackets.
    EXPECT_EQ(ComposeErrorLine(GC_ERR_SUCCESS, -1004, "in use", "", "").text, "[]: in use ");
    const ErrorLine none = ComposeErrorLine(GC_ERR_NO_DATA, 0, "", "CAM", "");
    EXPECT_EQ(none.text, "[CAM]: No additional information");
    EXPECT_EQ(none.code, 0);
    // A caller's own text is the error: whatever the producer last said (about any
    // camera, for any earlier call) is left out, and its code is not taken for this failure.
    for (const int32_t status : {GC_ERR_SUCCESS, GC_ERR_NO_DATA}) {
        const ErrorLine own = ComposeErrorLine(status, GC_ERR_NOT_AVAILABLE, "already opened device.(U3V_1).", "CAM", "NULL pointer dereferenced");
        EXPECT_EQ(own.text, "[CAM]: NULL pointer dereferenced");
        EXPECT_EQ(own.code, 0);
    }
}

TEST(StatusTexts, AreTheWindowsOwn) {
    EXPECT_EQ(FrameCountText(12, 3), "Frame Count: 12, Undelivered: 3");
    EXPECT_EQ(FrameCountText(0x80000000ull, 0), "Frame Count: -2147483648, Undelivered: 0");  // low 32 bits, signed
    EXPECT_EQ(FpsText(29.996), "FPS: 30.00");
    EXPECT_EQ(PixelLevelText(3, 4, 128, 1), "X:3  Y:4 Level: 128 Rotate: 90\u02DA");
    EXPECT_EQ(PixelColorText(3, 4, 1, 2, 3, 7), "X:3  Y:4   RGB(R:1, G:2, B:3) RoTate: 0\u02DA");
    EXPECT_EQ(PacketInfoText(10, 2), "Total Packet Count: 10, Lost Packet Count: 2");
    EXPECT_EQ(BlockInfoText(5, 1), "Block ID Count: 5, Missing Frame Count: 1");
    EXPECT_EQ(DegreeTitle("QXJ-GEVP-SIM_1"), "DEGREE_QXJ-GEVP-SIM_1");
    EXPECT_EQ(DisconnectedText("C"), "[C]: Disconected. Please make sure to update the list of devices.");
    EXPECT_EQ(RebootText("C"), "[C]: Please make sure to reboot of devices.");
}

TEST(SaveFilters, FollowThePixelFormat) {
    EXPECT_STREQ(SaveFilter("Mono8"), kImageAndRawFilter);
    EXPECT_STREQ(SaveFilter("BayerRG8"), kImageAndRawFilter);
    EXPECT_STREQ(SaveFilter("Mono12"), kRawFilter);
    EXPECT_STREQ(SaveFilter("YUV422YUYVPacked"), kRawFilter);
    EXPECT_EQ(QtFileFilter(kRawFilter), "All Support Files (*.raw);;RAW File (*.raw)");
    EXPECT_EQ(QtFileFilter(kImageFilter).substr(0, 58), "All Support Files (*.bmp *.jpg *.png *.tif *.gif);;BITMAP ");
}

// The polarisation save of a 2448 x 2048 Mono8 mosaic: sensor-sized grey
// images whose regions keep the levels the modes show.
TEST(SensorImage, IsTheModeEnlargedToTheSensor) {
    const uint32_t width = 2448, height = 2048;
    std::vector<uint8_t> frame(size_t(width) * height);
    sim::FillPolarisationMosaic(frame, width, height, sim::kPixelMono8);
    const polar::FrameView view{frame.data(), frame.size(), width, height, polar::SampleFormat::Mono8};
    const struct {
        polar::DisplayMode mode;
        int topLeftRegion, bottomRightRegion;
    } cases[] = {{polar::DisplayMode::Aolp, 0, 0}, {polar::DisplayMode::Dolp, 255, 0}, {polar::DisplayMode::Intensity, 100, 120}};
    for (const auto& c : cases) {
        const cv::Mat image = SensorSizeImage(view, c.mode);
        ASSERT_EQ(image.cols, int(width));
        ASSERT_EQ(image.rows, int(height));
        ASSERT_EQ(image.type(), CV_8UC1);
        EXPECT_EQ(image.at<uint8_t>(200, 200), c.topLeftRegion) << int(c.mode);
        EXPECT_EQ(image.at<uint8_t>(height - 200, width - 200), c.bottomRightRegion) << int(c.mode);
    }
    // Only Mono8 frames in the grey modes have a sensor-size picture.
    EXPECT_TRUE(SensorSizeImage(view, polar::DisplayMode::AolpPseudo).empty());
    EXPECT_TRUE(SensorSizeImage(view, polar::DisplayMode::Degree).empty());
    polar::FrameView mono12 = view;
    mono12.format = polar::SampleFormat::Mono12;
    EXPECT_TRUE(SensorSizeImage(mono12, polar::DisplayMode::Aolp).empty());
    // A frame shorter than its size says gives nothing rather than reading past it.
    polar::FrameView shortFrame = view;
    shortFrame.size = frame.size() / 2;
    EXPECT_TRUE(SensorSizeImage(shortFrame, polar::DisplayMode::Aolp).empty());
}

TEST(SystemLibraryVersion, ComesFromTheLoadedFilesName) {
    const struct {
        const char* name;
        const char* version;  // null: none
    } kCases[] = {{"libPelorn40.so.4.0.2.1", "4.0.2.1"}, {"libPelorn40.so.4.1", "4.1.0.0"},
                  {"libPelorn40.so", nullptr},       {"libPelorn40.so.4.x", nullptr},
                  {"libPelorn40.so.4..1", nullptr},  {"libPelorn40.so.1.2.3.4.5", nullptr},
                  {"libPelorn40.so.70000", nullptr}};
    for (const auto& c : kCases) {
        const auto version = FileNameVersion(c.name);
        ASSERT_EQ(version.has_value(), c.version != nullptr) << c.name;
        if (!version) continue;
        const std::string text = std::to_string((*version)[0]) + "." + std::to_string((*version)[1]) + "." +
                                 std::to_string((*version)[2]) + "." + std::to_string((*version)[3]);
        EXPECT_EQ(text, c.version) << c.name;
    }

    // Not loaded: the label stays as it is.
    EXPECT_EQ(SystemLibraryLabel(), "Tarnis40, Version");
    // Loaded through the plain name, a link to the versioned file, as a producer finds it.
    const auto folder = std::filesystem::temp_directory_path() / ("lumora_about_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(VERSIONED_PELORN40, folder / "libPelorn40.so");
    void* library = dlopen((folder / "libPelorn40.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(SystemLibraryLabel(), "Tarnis40, Version 4.0.2.1");
    dlclose(library);
    std::filesystem::remove_all(folder);
}

TEST(SystemLibraryVersion, IsTheSuitesVersionForTheBuiltLibrary) {
    // The link the producer loads leads to the file that carries the version.
    // Loaded as the producer loads it, for the rest of the process: the
    // library keeps what it set up at load until the process ends.
    void* library = dlopen(BUILT_PELORN40, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(SystemLibraryLabel(), std::string("Tarnis40, Version ") + SUITE_FILE_VERSION);
}

}  // namespace
