/*
 * Builds the status texts from counters, a rate and the pixel at a position, and watches whether
 * the camera is still there. FrameRateMeter and ConnectionWatch carry state from call to call, the
 * one its last count and time, the other a loss that stays set. The text functions keep nothing
 * between calls.
 */
#include "imaging/status.h"

#include <cstdio>
#include <mutex>

namespace ombrix::imaging {

namespace {

// The degree sign that ends the readout (U+02DA RING ABOVE).
constexpr const char* kDegreeSign = "\xCB\x9A";

// Longer texts are cut to 159 characters. The arguments pass through C varargs, so their types
// must match the format exactly; hence the casts to long long in the callers.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

Transport TransportFromInterfaceId(const std::string& interfaceId) {
    if (interfaceId == "USB::Interface_USB") return Transport::Usb2;
    if (interfaceId == "GIGE::Interface_GigEVision") return Transport::GigE;
    if (interfaceId == "U3V::Interface_U3Vision") return Transport::U3V;
    return Transport::Other;
}

std::string DisconnectedText(const std::string& deviceId) {
    return "[" + deviceId + "]: Disconected. Please make sure to update the list of devices.";
}

double FrameRateMeter::Tick(uint64_t frameCount, Clock::time_point now) {
    // A snapshot of 0 means there is no starting point yet, so the call only records one. Timing
    // thus begins at the first count above zero.
    if (m_snapshot == 0) {
        m_snapshot = frameCount;
        m_time = now;
        return m_rate;
    }
    const double ms = std::chrono::duration<double, std::milli>(now - m_time).count();
    // From 100 to 115 frames in 500 ms gives 15 * 1000 / 500 = 30. Two calls at the same instant
    // keep the earlier rate rather than divide by zero.
    if (ms > 0) m_rate = double(frameCount - m_snapshot) * 1000.0 / ms;
    m_snapshot = frameCount;
    m_time = now;
    return m_rate;
}

std::string FpsText(double rate) { return Format("FPS %.2f", rate); }

std::string FrameCountText(uint64_t frames, uint64_t undelivered) {
    return Format("FRAME COUNT: %lld, UNDELIVERED: %lld", (long long)frames, (long long)undelivered);
}

// The same two numbers mean different things on each transport; the remaining transports get an
// empty text.
std::string PacketText(Transport transport, uint64_t info1001, uint64_t info1002) {
    if (transport == Transport::GigE)
        return Format("TOTAL PACKET COUNT: %lld, LOST PACKET COUNT: %lld", (long long)info1001, (long long)info1002);
    if (transport == Transport::U3V)
        return Format("BLOCK ID COUNT: %lld, MISSING FRAME COUNT: %lld", (long long)info1001, (long long)info1002);
    return {};
}

std::string PixelReadoutText(const FrameImages& images, int x, int y, int rotationDegrees) {
    std::lock_guard lock(images.Mutex());
    uint8_t pixel[3] = {0, 0, 0};  // blue, green, red
    const cv::Mat& display = images.Display();
    // A position outside the picture still gets a readout, with all values 0.
    if (!display.empty() && x >= 0 && y >= 0 && x < display.cols && y < display.rows) {
        const uint8_t* p = display.ptr<uint8_t>(y) + size_t(x) * display.channels();
        // A one-channel display repeats its single sample for all three colours.
        for (int c = 0; c < 3; ++c) pixel[c] = p[display.channels() == 1 ? 0 : c];
    }
    // A search from position 0 only, so it tests how the name begins. For grey the three values
    // are equal, and the middle one serves as the level.
    if (images.PixelFormat().rfind("Mono", 0) == 0)
        return Format("X:%d Y:%d Level:%d Rotate: %d", x, y, pixel[1], rotationDegrees) + kDegreeSign;
    return Format("X:%d Y:%d R:%d G:%d B:%d Rotate: %d", x, y, pixel[2], pixel[1], pixel[0], rotationDegrees) +
           kDegreeSign;
}

ConnectionWatch::ConnectionWatch(FeatureAccess& features, GrabStateSink& sink, std::string deviceId,
                                 Transport transport)
    : m_features(features), m_sink(sink), m_deviceId(std::move(deviceId)), m_transport(transport) {}

bool ConnectionWatch::Poll() {
    if (m_lost) return false;
    // Without device options the status is not read, and the camera counts as connected.
    if (!HasDeviceOptions(m_transport)) return true;
    int connected = 0;
    // A failed read counts as a lost connection, just like a status of false.
    if (m_features.GetBoolean("DeviceConnectionStatus", &connected) && connected) return true;
    // Set before the post, so that a Poll made while the sink handles it does not report the loss
    // twice.
    m_lost = true;
    m_sink.Post({GrabState::Disconnected, m_deviceId, DisconnectedText(m_deviceId), GC_ERR_SUCCESS});
    return false;
}

}  // namespace ombrix::imaging
