/*
 * Holds one camera frame and turns it into display pixels on demand. Prepare checks size, format
 * and stream memory and allocates; Convert then copies each payload into the raw buffer and marks
 * it stale; Refresh reduces the samples to 8 bits where needed and converts them to the display
 * layout. The matrices of received samples are headers over the raw or reduced buffer, so those
 * buffers must keep their size until the next Clear. Prepare and Convert take the mutex
 * themselves, the other steps rely on it being held.
 */
#include "imaging/frame_images.h"

#include "support/stream_memory.h"

#include <opencv2/imgproc.hpp>

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

namespace ombrix::imaging {

namespace {

// Frames beyond this many pixels a side are refused as a bad size.
constexpr int64_t kMaxSide = 65535;

static_assert(std::endian::native == std::endian::little, "16-bit samples are read in the machine's order");

// The shift drops the low bits to leave eight: a 10-bit 1023 shifted by 2 gives 255, a 12-bit 2048
// shifted by 4 gives 128.
void ReduceWords(const uint8_t* from, uint8_t* to, size_t count, int shift) {
    for (size_t i = 0; i < count; ++i) {
        uint16_t word;
        std::memcpy(&word, from + 2 * i, 2);
        to[i] = uint8_t(word >> shift);
    }
}

// Rows of pairs read as 3-channel pixels whose first and third channel are the
// two samples' high bits; OpenCV's channel copy moves them.
void ReducePacked(const uint8_t* from, uint8_t* to, int width, int height) {
    // For a width of 5 a row is 8 bytes: two pairs of three bytes, then two bytes for the last
    // pixel. The row length is passed as the step so that the pairs of each row start in the right
    // place.
    const size_t rowBytes = PackedRowBytes(size_t(width));
    const int pairs = width / 2;
    if (pairs > 0) {
        const cv::Mat source(height, pairs, CV_8UC3, const_cast<uint8_t*>(from), rowBytes);
        cv::Mat samples(height, pairs, CV_8UC2, to, size_t(width));
        // Source channel 0 goes to sample 0 and channel 2 to sample 1; the middle byte with the
        // low bits is skipped.
        const int fromTo[] = {0, 0, 2, 1};
        cv::mixChannels(&source, 1, &samples, 1, fromTo, 2);
    }
    // The last pixel of an odd row has its high bits in the first byte after the pairs, byte 6 for
    // a width of 5.
    if (width % 2)
        for (int y = 0; y < height; ++y) to[size_t(y) * width + width - 1] = from[y * rowBytes + 3 * size_t(pairs)];
}

}  // namespace

std::string UnsupportedFormatText(const std::string& pixelFormat) {
    return "[Warning] - Pixel Format (" + pixelFormat + ") not supported.";
}

// The sides are cast to unsigned, so negative ones must be ruled out first, as Prepare does.
bool FramesFitStreamMemory(const PixelFormatInfo& format, int64_t width, int64_t height, uint64_t streamBuffers,
                           std::string* refusal) {
    const size_t rawSize = RawFrameSize(format, size_t(width), size_t(height));
    if (FitsStreamMemory(0, streamBuffers, rawSize)) return true;
    if (refusal) *refusal = StreamMemoryRefusal(streamBuffers, rawSize);
    return false;
}

FrameImages::Prepared FrameImages::Prepare(int64_t width, int64_t height, const std::string& pixelFormat,
                                           uint64_t streamBuffers, std::string* refusal) {
    std::lock_guard lock(m_mutex);
    // The old images go before any check, so a refused preparation leaves no picture. The format
    // name is kept even then, because Convert puts it into its warning.
    Clear();
    m_pixelFormat = pixelFormat;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        m_width = m_height = 0;
        return Prepared::BadSize;
    }
    m_width = int(width);
    m_height = int(height);
    m_format = FindPixelFormat(pixelFormat);
    if (!m_format) return Prepared::Unsupported;
    // The camera's frame size must not decide what is committed: the limit
    // is met before the first frame's memory, not by the grab after it.
    if (!FramesFitStreamMemory(*m_format, width, height, streamBuffers, refusal)) {
        // With no format set, Convert copies nothing into the unallocated raw buffer.
        m_format = nullptr;
        return Prepared::PastStreamMemory;
    }
    try {
        // Must come before Allocate, which points the received image at this memory.
        m_raw.resize(RawFrameSize(*m_format, size_t(width), size_t(height)));
        Allocate();
    } catch (const std::bad_alloc&) {  // a size beyond the memory there is
        Clear();
        return Prepared::BadSize;
    } catch (const cv::Exception&) {
        Clear();
        return Prepared::BadSize;
    }
    return Prepared::Ok;
}

// Takes no lock: Prepare calls it while holding the mutex, and locking again would deadlock. Width
// and height are left as they are.
void FrameImages::Clear() {
    m_raw = {};
    m_reduced = {};
    m_received = m_display = m_oddColumn = m_oddColumnDisplay = cv::Mat();
    m_hasFrame = false;
    m_stale = false;
    m_format = nullptr;
}

void FrameImages::Allocate() {
    m_displayCode = DisplayCode(*m_format, m_layout);
    const int displayType = m_layout == DisplayLayout::Bgra ? CV_8UC4 : CV_8UC3;
    switch (m_format->layout) {
    case SampleLayout::Bytes8: m_received = cv::Mat(m_height, m_width, CV_8UC1, m_raw.data()); break;
    case SampleLayout::Yuv422: m_received = cv::Mat(m_height, m_width, CV_8UC2, m_raw.data()); break;
    case SampleLayout::Rgb24: m_received = cv::Mat(m_height, m_width, CV_8UC3, m_raw.data()); break;
    case SampleLayout::Words10:
    case SampleLayout::Words12:
    case SampleLayout::Packed:
        m_reduced.resize(size_t(m_width) * size_t(m_height));
        m_received = cv::Mat(m_height, m_width, CV_8UC1, m_reduced.data());
        break;
    }
    // For 8-bit samples shown as they are, both matrices share one buffer and no conversion is
    // needed. Otherwise the display starts out black, with opaque alpha if it has a fourth
    // channel.
    if (m_displayCode == kAsIs) {
        m_display = m_received;
    } else {
        m_display.create(m_height, m_width, displayType);
        m_display.setTo(cv::Scalar(0, 0, 0, 255));
    }
    if (m_format->layout == SampleLayout::Yuv422 && m_width % 2) {
        m_oddColumn.create(m_height, 2, CV_8UC2);
        m_oddColumnDisplay.create(m_height, 2, displayType);
    }
}

// The payload must hold at least the prepared frame size, as that many bytes are copied. A format
// that cannot be shown returns its warning once per format name, then empty text.
std::string FrameImages::Convert(const uint8_t* payload) {
    if (m_noDisplay) return {};
    std::lock_guard lock(m_mutex);
    if (!m_format || m_displayCode == kNotShown) {
        if (!m_warned.insert(m_pixelFormat).second) return {};
        return UnsupportedFormatText(m_pixelFormat);
    }
    // Just a copy: conversion waits for Refresh, so a frame replaced before anyone looks at it
    // costs no colour work.
    std::memcpy(m_raw.data(), payload, m_raw.size());
    m_stale = true;
    m_hasFrame = true;
    return {};
}

// Repeated calls for the same frame return at once. The caller must hold the mutex, since Convert
// may otherwise overwrite the raw bytes during the reduction.
void FrameImages::Refresh() const {
    if (!m_stale) return;
    Reduce(m_raw.data());
    ToDisplay();
    m_stale = false;
}

void FrameImages::Reduce(const uint8_t* raw) const {
    const size_t pixels = size_t(m_width) * size_t(m_height);
    switch (m_format->layout) {
    case SampleLayout::Words10: ReduceWords(raw, m_reduced.data(), pixels, 2); break;
    case SampleLayout::Words12: ReduceWords(raw, m_reduced.data(), pixels, 4); break;
    case SampleLayout::Packed: ReducePacked(raw, m_reduced.data(), m_width, m_height); break;
    default: break;  // the received image lies over the raw copy
    }
}

void FrameImages::ToDisplay() const {
    if (m_displayCode == kAsIs) return;  // the display image lies over the samples
    if (m_format->layout != SampleLayout::Yuv422 || m_width % 2 == 0) {
        cv::cvtColor(m_received, m_display, m_displayCode);
        return;
    }
    // OpenCV converts 4:2:2 in whole pairs: the pairs first, then the last
    // pixel with its own U and the V of the pair before it (neutral without one).
    const int pairs = m_width - 1;
    if (pairs > 0) cv::cvtColor(m_received.colRange(0, pairs), m_display.colRange(0, pairs), m_displayCode);
    const bool uyvy = m_format->colour == Colour::YuvUyvy;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* last = m_received.ptr<uint8_t>(y) + 2 * pairs;
        // The pair before ends in V, Y for UYVY and in Y, V for YUYV, hence two bytes back or one.
        // A width of 1 has no such pair and takes the neutral 128.
        const uint8_t v = pairs == 0 ? 128 : uyvy ? last[-2] : last[-1];
        const uint8_t luma = uyvy ? last[1] : last[0], u = uyvy ? last[0] : last[1];
        uint8_t* pair = m_oddColumn.ptr<uint8_t>(y);
        // The lone pixel becomes a full pair with its luma used twice, so column 0 of the
        // converted pair is the pixel wanted.
        if (uyvy) pair[0] = u, pair[1] = luma, pair[2] = v, pair[3] = luma;
        else pair[0] = luma, pair[1] = u, pair[2] = luma, pair[3] = v;
    }
    cv::cvtColor(m_oddColumn, m_oddColumnDisplay, m_displayCode);
    m_oddColumnDisplay.col(0).copyTo(m_display.col(pairs));
}

}  // namespace ombrix::imaging
