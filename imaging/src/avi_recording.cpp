/*
 * Records a camera window's display image into an AVI file at a pace of its own. StartRecord
 * checks the folder, opens the file with a size and colour mode taken from the current images,
 * then starts a thread that samples the display on the clock. The images are read under their
 * mutex, and encoding runs after it is released. StopRecord sets the stop event, joins the thread
 * and then closes the file, an order that keeps the writer open while a sample is still being
 * written.
 */
#include "imaging/avi_recording.h"

#include "support/paths.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ombrix::imaging {

namespace {

constexpr int kMaxRecordWidth = 1280;
constexpr int kMaxRecordHeight = 720;

}  // namespace

std::string MakeRecordFileName(const std::string& deviceId, const std::tm& t) {
    char date[40], time[40];
    std::snprintf(date, sizeof date, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(time, sizeof time, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return "Ombrix_" + SafeFileComponent(deviceId) + "_(" + date + "_" + time + ").avi";
}

// Zero, negative values and NaN (for which typed > 0 is false) become the maximum, so Run never
// divides by zero.
double RecordRate(double typed) { return typed > kMaxRecordRate || !(typed > 0) ? kMaxRecordRate : typed; }

ColourClass ColourClassOf(const std::string& pixelFormat) {
    const char first = pixelFormat.empty() ? '\0' : char(std::toupper(static_cast<unsigned char>(pixelFormat[0])));
    if (first == 'M') return ColourClass::Grey;
    if (first == 'B') return ColourClass::Bayer;
    return ColourClass::Colour;
}

// Size and colour mode are fixed here for the whole file, and WriteSample fits later images to
// them. Each side is capped on its own: 1920 x 1080 records as 1280 x 720, while 800 x 600 stays
// as it is.
VideoFile::Open VideoFile::Create(const std::string& path, double rate, const FrameImages& images) {
    Close();
    {
        std::lock_guard lock(images.Mutex());
        if (!images.HasDisplay()) return Open::NothingToRecord;
        m_size = cv::Size(std::min(images.Width(), kMaxRecordWidth), std::min(images.Height(), kMaxRecordHeight));
        m_grey = ColourClassOf(images.PixelFormat()) == ColourClass::Grey;
    }
    try {
        m_writer.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('D', 'I', 'V', 'X'), rate, m_size, !m_grey);
    } catch (const cv::Exception&) {
        m_writer.release();
    }
    return m_writer.isOpened() ? Open::Ok : Open::WriterFailed;
}

bool VideoFile::WriteSample(const FrameImages& images) {
    if (!m_writer.isOpened()) return false;
    {
        std::lock_guard lock(images.Mutex());
        if (!images.HasDisplay()) return false;
        // Scaling into a buffer of its own lets the lock go before the slower colour conversion
        // and encoding.
        cv::resize(images.Display(), m_scaled, m_size, 0, 0, cv::INTER_NEAREST);
    }
    // The display image holds the demosaiced colours of Bayer frames too.
    const int channels = m_scaled.channels();
    // The writer takes one channel for a grey file and three for a colour one. A 4-channel display
    // in a colour file loses its alpha; a 1-channel one is spread over three.
    if (channels == (m_grey ? 1 : 3)) m_frame = m_scaled;
    else if (channels == 4) cv::cvtColor(m_scaled, m_frame, m_grey ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGRA2BGR);
    else cv::cvtColor(m_scaled, m_frame, m_grey ? cv::COLOR_BGR2GRAY : cv::COLOR_GRAY2BGR);
    m_writer.write(m_frame);
    ++m_frames;
    return true;
}

void VideoFile::Close() {
    m_writer.release();
    m_frames = 0;
}

AviRecorder::~AviRecorder() { StopRecord(); }

AviRecorder::Started AviRecorder::StartRecord(const std::string& folder, double rate, bool createFolder) {
    if (m_thread.joinable()) return {Start::ThreadInUse, {}, "Grab Resource in use"};
    std::error_code error;
    // The error_code overloads do not throw; a folder that could not be created is caught by the
    // directory check that follows.
    if (createFolder && !folder.empty() && !std::filesystem::exists(folder, error))
        std::filesystem::create_directories(folder, error);
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return {Start::InvalidPath, {}, "This is not a valid path. \"" + folder + "\""};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += MakeRecordFileName(m_deviceId, local);
    rate = RecordRate(rate);
    switch (m_file.Create(path, rate, m_images)) {
    case VideoFile::Open::Ok: break;
    case VideoFile::Open::NothingToRecord: return {Start::NothingToRecord, path, ""};
    case VideoFile::Open::WriterFailed:
        return {Start::WriterFailed, path, "The video file cannot be created: " + path};
    }
    // StopRecord leaves the event set, so without this reset a second recording would end at its
    // first wait.
    m_stop.Reset();
    m_framesWritten = 0;
    try {
        m_thread = std::thread(&AviRecorder::Run, this, rate);
    } catch (const std::system_error&) {
        m_file.Close();
        return {Start::ThreadFailed, path, "Create thread failed."};
    }
    return {Start::Recording, path, ""};
}

// Also works with no recording running: the event is set, there is nothing to join, and the next
// start resets it.
void AviRecorder::StopRecord() {
    m_stop.Set();
    if (m_thread.joinable()) m_thread.join();
    m_file.Close();
}

// Paces itself on the clock, whatever the camera's rate; sleeps on the stop
// event between samples.
void AviRecorder::Run(double rate) {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = Clock::now() + interval;
    for (;;) {
        // Rounded up, since a remainder of 0.4 ms cut to 0 would make the loop spin until the
        // sample is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        if (m_stop.WaitFor(uint64_t(std::max<int64_t>(0, wait.count())))) return;
        const auto now = Clock::now();
        if (now < next) continue;
        next += interval;
        // With a 40 ms interval, a sample due at 40 and reached at 130 moves next to 80, which is
        // already past, so the following one is due at 170.
        if (next < now) next = now + interval;  // fell behind: no burst of catch-up samples
        if (m_file.WriteSample(m_images)) ++m_framesWritten;
    }
}

}  // namespace ombrix::imaging
