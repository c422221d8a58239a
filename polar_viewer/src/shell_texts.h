// Lumora's own texts and small rules, free of widgets: the error line, the
// status bar's texts, the feature description lines and the save dialogs'
// filters.
#pragma once

#include "GenApi/GenApi.h"
#include "gentl/gentl_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::lumora {

// The program's name, which also names its icon (panes::ProgramIcon).
inline constexpr const char kProgramName[] = "Lumora";

// The line ReportGenTLError shows: "[prefix]: <producer text> <text>", or
// "[prefix]: No additional information" when the producer holds no error.
struct ErrorLine {
    std::string text;
    int32_t code = 0;  // the code GCGetLastError wrote, 0 when none
};
ErrorLine ComposeErrorLine(int32_t status, int32_t code, const std::string& producerText, const std::string& prefix,
                           const std::string& text);
ErrorLine ReadErrorLine(const gentl::GenTLApi& api, const std::string& prefix, const std::string& text);

std::string DegreeTitle(const std::string& deviceId);  // "DEGREE_%s"
std::string DisconnectedText(const std::string& deviceId);
std::string RebootText(const std::string& deviceId);
std::string UnableToOpenText(const std::string& deviceId);
// A camera or degree window asked for while no camera is current.
std::string NoCameraToOpenText(bool degreeWindow);

// The camera window's status bar.
std::string FrameCountText(uint64_t frames, uint64_t undelivered);
std::string FpsText(double rate);
// Rotation 1, 2, 3 shows 90, 180, 270; anything else 0.
int RotationDegrees(int rotation);
std::string PixelLevelText(int x, int y, unsigned level, int rotation);
std::string PixelColorText(int x, int y, unsigned red, unsigned green, unsigned blue, int rotation);
std::string PacketInfoText(uint64_t total, uint64_t lost);
std::string BlockInfoText(uint64_t blocks, uint64_t missing);

// Save dialogs.
extern const char* const kImageFilter;
extern const char* const kImageAndRawFilter;
extern const char* const kRawFilter;
// The received-frame and polarisation saves' filter by pixel format.
const char* SaveFilter(const std::string& pixelFormat);

}  // namespace ombrix::lumora

namespace ombrix::lumora {
// A save dialog's filter ("Name (*.a;*.b)|*.a;*.b|...|") in Qt's form ("Name (*.a *.b);;...").
std::string QtFileFilter(const std::string& filter);
}  // namespace ombrix::lumora
