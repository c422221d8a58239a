// The window's status texts and the connection watch, driven by its timers.
#pragma once

#include "imaging/feature_access.h"
#include "imaging/frame_images.h"
#include "imaging/grab_state.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace ombrix::imaging {

// Frames per second between two ticks of a one-second timer; the first tick
// after Reset only takes snapshots.
class FrameRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    void Reset() { m_snapshot = 0; }
    // Returns the rate, which keeps its old value on a snapshot-only tick.
    double Tick(uint64_t frameCount, Clock::time_point now = Clock::now());
    double Rate() const { return m_rate; }

private:
    uint64_t m_snapshot = 0;
    Clock::time_point m_time{};
    double m_rate = 0;
};

std::string FpsText(double rate);                                     // "FPS %.2f"
std::string FrameCountText(uint64_t frames, uint64_t undelivered);    // "FRAME COUNT: ..., UNDELIVERED: ..."
// Empty for transports without packet statistics.
std::string PacketText(Transport transport, uint64_t info1001, uint64_t info1002);
// The readout of display pixel (x, y) at a rotation of 0, 90, 180 or 270 degrees; reads the images under their lock.
std::string PixelReadoutText(const FrameImages& images, int x, int y, int rotationDegrees);

// Reads "DeviceConnectionStatus" once a second (the window's timer calls
// Poll) and posts Disconnected once when it is false or cannot be read.
// Cameras without device-option registers (USB 2.0) are never judged lost.
class ConnectionWatch {
public:
    ConnectionWatch(FeatureAccess& features, GrabStateSink& sink, std::string deviceId, Transport transport);
    // False once the camera counts as lost: the timer stops then.
    bool Poll();
    bool Lost() const { return m_lost; }

private:
    FeatureAccess& m_features;
    GrabStateSink& m_sink;
    const std::string m_deviceId;
    const Transport m_transport;
    bool m_lost = false;
};

}  // namespace ombrix::imaging
