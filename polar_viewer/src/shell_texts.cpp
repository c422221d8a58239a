/*
 * Builds the error lines, status bar texts and save filters as plain strings, with no state kept
 * between calls. ReadErrorLine is the only function here that asks the producer for anything; it
 * hands the result to ComposeErrorLine, which holds the rules. The filter constants are written as
 * pairs of name and patterns, each part closed by a bar. SaveFilter picks one by pixel format, and
 * QtFileFilter turns that notation into the one Qt's file dialogs take.
 */
#include "shell_texts.h"

#include <cstdio>

namespace ombrix::lumora {

namespace {

// snprintf ends the text within the buffer, so anything past 511 characters is cut off. The
// arguments must match the format exactly, as nothing converts them here; hence the casts at the
// calls.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// U+02DA, the ring that closes the pixel readouts.
constexpr const char* kRingSign = "\xCB\x9A";

}  // namespace

ErrorLine ComposeErrorLine(int32_t status, int32_t code, const std::string& producerText, const std::string& prefix,
                           const std::string& text) {
    // The caller's text is the error of the call that failed; the producer's last
    // error may be left from any earlier call, for any camera.
    if (!text.empty()) return {"[" + prefix + "]: " + text, 0};
    // Checked after the caller's text, so this line appears only when neither side has anything to
    // say. Both early returns give code 0, and only the producer's own error carries its code.
    if (status == GC_ERR_NO_DATA) return {"[" + prefix + "]: No additional information", 0};
    return {"[" + prefix + "]: " + producerText + " " + text, code};
}

// The last error is read even when `text` is given and will win over it.
ErrorLine ReadErrorLine(const gentl::GenTLApi& api, const std::string& prefix, const std::string& text) {
    const gentl::GenTLApi::LastError last = api.ReadLastError();
    return ComposeErrorLine(last.status, last.code, last.text, prefix, text);
}

std::string DegreeTitle(const std::string& deviceId) { return "DEGREE_" + deviceId; }

std::string DisconnectedText(const std::string& deviceId) {
    return "[" + deviceId + "]: Disconected. Please make sure to update the list of devices.";
}

std::string RebootText(const std::string& deviceId) {
    return "[" + deviceId + "]: Please make sure to reboot of devices.";
}

std::string UnableToOpenText(const std::string& deviceId) { return "Unable to open device " + deviceId; }

std::string NoCameraToOpenText(bool degreeWindow) {
    return std::string("Unable to open a ") + (degreeWindow ? "degree" : "camera") +
           " window: no camera is selected (open one in the Device View first)";
}

// A count of 2147483648 therefore shows as -2147483648, and 4294967296 starts again at 0.
std::string FrameCountText(uint64_t frames, uint64_t undelivered) {
    // The low 32 bits, shown signed.
    return Format("Frame Count: %d, Undelivered: %d", int32_t(uint32_t(frames)), int32_t(uint32_t(undelivered)));
}

std::string FpsText(double rate) { return Format("FPS: %.2f", rate); }

// A rotation of 2 gives 180, while 4 or -1 gives 0 instead of 360 or -90.
int RotationDegrees(int rotation) { return rotation >= 1 && rotation <= 3 ? rotation * 90 : 0; }

std::string PixelLevelText(int x, int y, unsigned level, int rotation) {
    return Format("X:%d  Y:%d Level: %d Rotate: %d", x, y, int(level), RotationDegrees(rotation)) + kRingSign;
}

std::string PixelColorText(int x, int y, unsigned red, unsigned green, unsigned blue, int rotation) {
    return Format("X:%d  Y:%d   RGB(R:%d, G:%d, B:%d) RoTate: %d", x, y, int(red), int(green), int(blue),
                  RotationDegrees(rotation)) +
           kRingSign;
}

std::string PacketInfoText(uint64_t total, uint64_t lost) {
    // uint64_t need not be a long long, so the casts make the arguments fit %lld on every
    // platform.
    return Format("Total Packet Count: %lld, Lost Packet Count: %lld", (long long)total, (long long)lost);
}

std::string BlockInfoText(uint64_t blocks, uint64_t missing) {
    return Format("Block ID Count: %lld, Missing Frame Count: %lld", (long long)blocks, (long long)missing);
}

// The closing bar matters: QtFileFilter takes a part only when a bar follows it.
const char* const kImageFilter =
    "All Support Files (*.bmp;*.jpg;*.png;*.tif;*.gif)|*.bmp;*.jpg;*.png;*.tif;*.gif|BITMAP File(*.bmp)|*.bmp|JPEG "
    "File(*.jpg)|*.jpg|PNG File(*.png)|*.png|TIFF File(*.tif)|*.tif|GIF File(*.gif)|*.gif|";
const char* const kImageAndRawFilter =
    "All Support Files (*.bmp;*.jpg;*.png;*.tif;*.gif;*.raw)|*.bmp;*.jpg;*.png;*.tif;*.gif;*.raw|BITMAP "
    "File(*.bmp)|*.bmp|JPEG File(*.jpg)|*.jpg|PNG File(*.png)|*.png|TIFF File(*.tif)|*.tif|GIF File(*.gif)|*.gif|RAW "
    "File(*.raw)|*.raw|";
const char* const kRawFilter = "All Support Files (*.raw)|*.raw|RAW File(*.raw)|*.raw|";

// Names are compared whole and with case, so a format missing from the table, even an empty name,
// gets the full list. The result points at a constant and is not to be freed.
const char* SaveFilter(const std::string& pixelFormat) {
    // Formats whose samples are wider than a byte, or YUV, save only raw.
    static const char* const kRawOnly[] = {
        "Mono10", "Mono12", "Mono10Packed", "Mono12Packed", "BayerRG10", "BayerBG10", "BayerGB10", "BayerGR10",
        "BayerRG12", "BayerBG12", "BayerGB12", "BayerGR12", "BayerRG10Packed", "BayerBG10Packed", "BayerGB10Packed",
        "BayerGR10Packed", "BayerRG12Packed", "BayerBG12Packed", "BayerGB12Packed", "BayerGR12Packed", "YUV422Packed",
        "YUV422YUYVPacked"};
    for (const char* name : kRawOnly)
        if (pixelFormat == name) return kRawFilter;
    return kImageAndRawFilter;
}

}  // namespace ombrix::lumora

namespace ombrix::lumora {

// Splits at the bars, then joins each name with its patterns. "RAW File(*.raw)|*.raw|" becomes
// "RAW File (*.raw)", and "All Support Files (*.bmp;*.jpg)|*.bmp;*.jpg|" becomes "All Support
// Files (*.bmp *.jpg)". Text after the last bar is dropped.
std::string QtFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    std::string out;
    // Steps over pairs; a last name without patterns is left out.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // The names carry their own pattern list, some after a space and some not. Cutting at " ("
        // and then at "(" removes both kinds, so the patterns do not appear twice.
        std::string name = parts[i].substr(0, parts[i].find(" ("));
        name = name.substr(0, name.find('('));
        std::string patterns = parts[i + 1];
        for (char& c : patterns)
            if (c == ';') c = ' ';
        if (!out.empty()) out += ";;";
        out += name + " (" + patterns + ")";
    }
    return out;
}

}  // namespace ombrix::lumora
