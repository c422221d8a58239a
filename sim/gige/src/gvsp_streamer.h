// The stream side of the simulated camera.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::sim {

class GevCamera;

class GvspStreamer {
public:
    explicit GvspStreamer(GevCamera& camera) : m_camera(camera) {}
    ~GvspStreamer() { Stop(); }
    void Start() {}
    void Stop() {}
    void Resend(const uint8_t*, size_t) {}
    void FireTestPacket() {}

private:
    [[maybe_unused]] GevCamera& m_camera;
};

}  // namespace ombrix::sim
