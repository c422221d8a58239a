// The images of one camera's window: the copy of the latest payload, its
// samples reduced to 8 bits, and the display image that is shown, saved and
// recorded (4 channels, blue, green, red, 0xFF, in the main viewer's layout). The grab thread copies each
// payload under Mutex(); the samples and the display image are converted from
// the latest copy when a reader first asks for them, under the same lock, so
// that frames nobody looks at cost one copy and readers always see the latest.
#pragma once

#include "imaging/pixel_formats.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ombrix::imaging {

class FrameImages {
public:
    enum class Prepared { Ok, BadSize, Unsupported, PastStreamMemory };

    explicit FrameImages(DisplayLayout layout = DisplayLayout::Bgra) : m_layout(layout) {}

    // Rebuilds the images for a camera's size and pixel format. Unsupported:
    // the format has no frame size; nothing is kept. PastStreamMemory:
    // `streamBuffers` frames would pass the stream memory limit; nothing is
    // allocated and `refusal` (when given) says so with the sizes.
    Prepared Prepare(int64_t width, int64_t height, const std::string& pixelFormat, uint64_t streamBuffers = 1,
                     std::string* refusal = nullptr);

    // Takes one payload of RawSize() bytes (the grab thread, once per
    // frame). Returns the warning text the first time a frame of a format
    // without a conversion arrives for this camera, else an empty text.
    std::string Convert(const uint8_t* payload);

    // "No Display": frames leave the images as they are.
    void SetNoDisplay(bool on) { m_noDisplay = on; }

    std::mutex& Mutex() const { return m_mutex; }

    // Read under Mutex().
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& PixelFormat() const { return m_pixelFormat; }
    size_t RawSize() const { return m_raw.size(); }
    bool HasRaw() const { return !m_raw.empty(); }
    const std::vector<uint8_t>& Raw() const { return m_raw; }
    const cv::Mat& Received() const {
        Refresh();
        return m_received;
    }
    const cv::Mat& Display() const {
        Refresh();
        return m_display;
    }
    bool HasDisplay() const { return !m_display.empty(); }
    // False until the first frame after Prepare.
    bool HasFrame() const { return m_hasFrame; }

private:
    void Allocate();
    void Clear();
    void Refresh() const;
    void Reduce(const uint8_t* raw) const;
    void ToDisplay() const;

    const DisplayLayout m_layout;
    mutable std::mutex m_mutex;
    int m_width = 0;
    int m_height = 0;
    std::string m_pixelFormat;
    const PixelFormatInfo* m_format = nullptr;
    int m_displayCode = kNotShown;
    std::vector<uint8_t> m_raw;
    // Converted on demand from m_raw.
    mutable std::vector<uint8_t> m_reduced;  // 8-bit samples of the formats that need reducing
    cv::Mat m_received;                      // over m_raw or m_reduced
    mutable cv::Mat m_display;
    mutable cv::Mat m_oddColumn, m_oddColumnDisplay;  // last column of an odd-width YUV frame
    mutable bool m_stale = false;
    bool m_hasFrame = false;
    std::atomic<bool> m_noDisplay{false};
    std::set<std::string> m_warned;
};

// "[Warning] - Pixel Format (%s) not supported."
std::string UnsupportedFormatText(const std::string& pixelFormat);

// Whether `streamBuffers` frames of this size and format stay within the
// stream memory limit; when not, `refusal` (when given) says so with the sizes.
bool FramesFitStreamMemory(const PixelFormatInfo& format, int64_t width, int64_t height, uint64_t streamBuffers,
                           std::string* refusal = nullptr);

}  // namespace ombrix::imaging
