// AVI recording of a camera window: a record thread samples the display image
// at the chosen rate (at most 30 per second), scales it down to at most
// 1280 x 720 and writes it through OpenCV's video writer.
#pragma once

#include "imaging/frame_images.h"
#include "support/event.h"

#include <opencv2/videoio.hpp>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix::imaging {

constexpr double kMaxRecordRate = 30.0;

// "Ombrix_%s_(%s_%s).avi" with the device ID reduced to a safe file-name part,
// the date "%04d%02d%02d" and the time "%02d%02d%02d".
std::string MakeRecordFileName(const std::string& deviceId, const std::tm& localTime);

// The rate a typed value becomes: above 30, or 0 or less, it is 30.
double RecordRate(double typed);

// By the pixel format's first letter: "M" grey, "B" Bayer, anything else colour.
enum class ColourClass { Grey = 0, Bayer = 1, Colour = 2 };
ColourClass ColourClassOf(const std::string& pixelFormat);

// One AVI file: opened for a camera's images, fed one sample at a time.
class VideoFile {
public:
    enum class Open { Ok, NothingToRecord, WriterFailed };
    Open Create(const std::string& path, double rate, const FrameImages& images);
    // Samples the display image under the images' lock and writes it as one frame.
    bool WriteSample(const FrameImages& images);
    void Close();
    bool IsOpen() const { return m_writer.isOpened(); }
    cv::Size Size() const { return m_size; }
    uint64_t FramesWritten() const { return m_frames; }

private:
    cv::VideoWriter m_writer;
    cv::Size m_size;
    bool m_grey = false;
    cv::Mat m_scaled, m_frame;
    uint64_t m_frames = 0;
};

class AviRecorder {
public:
    enum class Start { Recording, InvalidPath, NothingToRecord, WriterFailed, ThreadInUse, ThreadFailed };
    struct Started {
        Start result;
        std::string path;     // the file, once chosen
        std::string message;  // what the window shows, empty when nothing
    };

    AviRecorder(const FrameImages& images, std::string deviceId) : m_images(images), m_deviceId(std::move(deviceId)) {}
    ~AviRecorder();
    AviRecorder(const AviRecorder&) = delete;
    AviRecorder& operator=(const AviRecorder&) = delete;

    // Record: a file named for the camera and now, in folder, at the rate. A
    // missing folder is made first when `createFolder` is set (the viewer's
    // default folder), and is refused, by name, otherwise.
    Started StartRecord(const std::string& folder, double rate, bool createFolder = false);
    // Ends the record thread, then completes and closes the file.
    void StopRecord();
    bool Recording() const { return m_thread.joinable(); }
    uint64_t FramesWritten() const { return m_framesWritten; }

private:
    void Run(double rate);

    const FrameImages& m_images;
    const std::string m_deviceId;
    VideoFile m_file;
    std::thread m_thread;
    ManualResetEvent m_stop;
    std::atomic<uint64_t> m_framesWritten{0};
};

}  // namespace ombrix::imaging
