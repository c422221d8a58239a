/*
 * Runs a simulated camera behind a pseudo-terminal. One thread polls the master side, hands what
 * the host wrote to the camera's Receive, then writes out whatever Transmit says is due. The
 * constructor starts that thread last, once the terminal is set up, and the destructor joins it
 * before closing the descriptors it uses.
 */
#include "simcl/PtyCamera.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace simcl {
namespace {

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Raw mode turns off echo and line-end translation; with echo on, the camera's own replies would
// come back to it as requests.
void MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return;
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

PtyCamera::PtyCamera(SimCLCamera& camera) : m_camera(camera) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    m_slavePath = ptsname(m_master);
    // Holding the slave open keeps the master readable between host opens.
    m_slaveKeeper = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    MakeRaw(m_master);
    if (m_slaveKeeper >= 0) MakeRaw(m_slaveKeeper);
    m_thread = std::thread([this] { Serve(); });
}

PtyCamera::~PtyCamera() {
    m_stop = true;
    m_thread.join();
    if (m_slaveKeeper >= 0) close(m_slaveKeeper);
    close(m_master);
}

void PtyCamera::Serve() {
    char buffer[512];
    while (!m_stop) {
        pollfd pfd{m_master, POLLIN, 0};
        // The 2 ms limit lets delayed replies go out, and m_stop be noticed, while the host sends
        // nothing.
        const int ready = poll(&pfd, 1, 2);
        if (ready > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n > 0) m_camera.Receive(buffer, static_cast<size_t>(n), NowMs());
        }
        size_t n;
        while ((n = m_camera.Transmit(buffer, sizeof buffer, NowMs())) > 0) {
            size_t done = 0;
            while (done < n) {
                const ssize_t w = write(m_master, buffer + done, n - done);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
    }
}

}  // namespace simcl
