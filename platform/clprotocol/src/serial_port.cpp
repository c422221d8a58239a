/*
 * Gives drivers a serial port with timed reads and writes on top of a non-blocking tty. The
 * constructor opens the device, claims it exclusively and sets raw mode at 9600 baud; the
 * destructor gives it back. Reads and writes try the transfer first and wait in poll only when it
 * cannot proceed, until a deadline fixed at entry. Failures after construction come back as result
 * codes, not exceptions.
 */
#include "CLProtocol/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "CLProtocol/ClpDriver.h"
#include "GenICam/GCBase.h"

namespace CLProtocol {
namespace {

// Each rate is one bit. 0 stands for unsupported and cannot clash with a real rate, as it equals
// B0.
speed_t SpeedOfBit(uint32_t bit) {
    switch (bit) {
    case 1: return B9600;
    case 2: return B19200;
    case 4: return B38400;
    case 8: return B57600;
    case 16: return B115200;
    default: return 0;
    }
}

// poll takes an int: a long time-out waits in slices rather than wrapping negative (endless).
int PollTimeout(int64_t leftMs) { return static_cast<int>(std::min<int64_t>(leftMs, 1 << 30)); }

// The steady clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CSerialPort::CSerialPort(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        // EBUSY is how an open is refused while another owner has set TIOCEXCL.
        if (errno == EBUSY)
            throw RUNTIME_EXCEPTION("CLProtocol error %d:'Port is valid but cannot be opened because it is in use.'",
                                    kClpErrPortInUse);
        throw RUNTIME_EXCEPTION("CLProtocol error %d:'Cannot open port %s: %s'", kClpErrPortInUse, path.c_str(),
                                std::strerror(errno));
    }
    termios settings{};
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // the descriptor first.
    if (!isatty(m_fd) || tcgetattr(m_fd, &settings) != 0) {
        ::close(m_fd);
        throw RUNTIME_EXCEPTION("CLProtocol error %d:'%s is not a serial port'", kClpErrPortInUse, path.c_str());
    }
    // One owner at a time: TIOCEXCL refuses further opens, the lock also
    // holds against privileged processes, which TIOCEXCL lets through.
    if (ioctl(m_fd, TIOCEXCL) != 0 || flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        throw RUNTIME_EXCEPTION("CLProtocol error %d:'Port is valid but cannot be opened because it is in use.'",
                                kClpErrPortInUse);
    }
    // Raw mode passes bytes through without echo, line editing or newline translation.
    cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // With both at 0 a read returns at once with what is there; the waiting is left to poll.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    tcsetattr(m_fd, TCSANOW, &settings);
}

CSerialPort::~CSerialPort() {
    if (m_fd >= 0) {
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
}

// Returns as soon as some bytes arrive, so *bufferSize may come back smaller than asked; callers
// loop for more.
int32_t CSerialPort::clSerialRead(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) {
    const uint32_t wanted = *bufferSize;
    *bufferSize = 0;
    if (wanted == 0) return kClpSuccess;
    const int64_t deadline = NowMs() + serialTimeout;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, wanted);
        if (n > 0) {
            *bufferSize = static_cast<uint32_t>(n);
            return kClpSuccess;
        }
        // A read of 0 bytes just means no data yet. Other errors are reported as a timeout as
        // well.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return kClpErrTimeout;
        const int64_t left = deadline - NowMs();
        // Checked after the read, so a timeout of 0 still picks up waiting bytes.
        if (left <= 0) return kClpErrTimeout;
        pollfd pfd{m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, PollTimeout(left));
        if (ready < 0 && errno != EINTR) return kClpErrTimeout;
    }
}

// Keeps going until every byte is accepted or the deadline passes; *bufferSize reports the count
// written even on a timeout.
int32_t CSerialPort::clSerialWrite(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) {
    const uint32_t total = *bufferSize;
    uint32_t done = 0;
    const int64_t deadline = NowMs() + serialTimeout;
    while (done < total) {
        const ssize_t n = ::write(m_fd, buffer + done, total - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        const int64_t left = deadline - NowMs();
        if (left <= 0) break;
        pollfd pfd{m_fd, POLLOUT, 0};
        if (::poll(&pfd, 1, PollTimeout(left)) < 0 && errno != EINTR) break;
    }
    *bufferSize = done;
    return done == total ? kClpSuccess : kClpErrTimeout;
}

// The mask, 31 in all, must match the cases of SpeedOfBit.
int32_t CSerialPort::clGetSupportedBaudRates(uint32_t* baudRates) {
    *baudRates = 1 | 2 | 4 | 8 | 16;
    return kClpSuccess;
}

int32_t CSerialPort::clSetBaudRate(uint32_t baudRate) {
    const speed_t speed = SpeedOfBit(baudRate);
    if (!speed) return kClpErrBaudRateNotSupported;
    termios settings{};
    if (tcgetattr(m_fd, &settings) != 0) return kClpErrBaudRateNotSupported;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    // TCSADRAIN lets output already queued leave at the old speed.
    return tcsetattr(m_fd, TCSADRAIN, &settings) == 0 ? kClpSuccess : kClpErrBaudRateNotSupported;
}

}  // namespace CLProtocol
