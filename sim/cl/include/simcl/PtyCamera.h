// Serves a simulated camera on the master end of a pseudo-terminal; a host
// opens SlavePath() as its serial port.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "simcl/SimCLCamera.h"

namespace simcl {

class PtyCamera {
public:
    explicit PtyCamera(SimCLCamera& camera);
    ~PtyCamera();
    PtyCamera(const PtyCamera&) = delete;
    PtyCamera& operator=(const PtyCamera&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }

private:
    void Serve();

    SimCLCamera& m_camera;
    int m_master = -1;
    int m_slaveKeeper = -1;
    std::string m_slavePath;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace simcl
