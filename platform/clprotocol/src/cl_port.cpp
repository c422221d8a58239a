/*
 * Connects a host to Camera Link cameras through loadable protocol drivers: it lists serial ports
 * and device ID templates, probes a port, then exchanges registers and XML descriptions. A port
 * and a template go to ProbeDevice, and the device ID it returns goes to Connect. From then until
 * Disconnect the object holds the open serial port, the driver and the driver's cookie, guarded by
 * m_mutex. That mutex is taken before the driver's own call lock, an order new methods must keep
 * to avoid deadlock. Answers of unknown length are fetched by calling again with a larger buffer.
 */
#include "CLProtocol/CLPort.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_library.h"

namespace CLProtocol {
namespace {

using GenICam::gcstring;
using GenICam::gcstring_vector;

// A camera that never completes a pending write must not hold the host forever.
constexpr int kMaxWriteContinuations = 50;
// Bounds the calls repeated with a bigger buffer, so a driver whose size answer keeps growing
// cannot loop forever.
constexpr int kMaxSizeNegotiations = 4;
constexpr uint32_t kInitialDeviceIdSize = 512;

// Needs at least four '#' fields, so both a template and a full device ID will do. The folder
// field plays no part in the lookup: LoadDriver searches the configured folder.
const detail::DriverLibrary& DriverOf(const gcstring& deviceIdOrTemplate) {
    CDeviceID id;
    if (!id.FromString(deviceIdOrTemplate))
        throw INVALID_ARGUMENT_EXCEPTION("CLProtocol error %d:'%s is invalid DeviceID.'", kClpErrInvalidDeviceId,
                                         deviceIdOrTemplate.c_str());
    return detail::LoadDriver(id.GetDriverFileName());
}

// The text a driver left in a zero-filled buffer; an empty buffer holds none.
// A driver's size answer is trusted only up to a sane bound, so that a bogus
// 0xFFFFFFFF neither wraps the terminator's slot nor asks for gigabytes.
constexpr uint32_t kMaxDriverAnswer = 64u << 20;

// Replaces the buffer with zeros, one byte more than asked, so text of the full size still ends in
// a zero: an answer of 9 gives 10 bytes. Sizes from 67108864 (64 << 20) up are refused.
void SizeForAnswer(std::vector<char>& buffer, uint32_t size) {
    if (size >= kMaxDriverAnswer) throw RUNTIME_EXCEPTION("CLProtocol error %d:'The driver asked for %u bytes'", kClpErrBufferTooSmall,
                                                      size);
    buffer.assign(static_cast<size_t>(size) + 1, '\0');
}

// strnlen stops at the buffer's end, so text that fills it without a terminator is not read past.
gcstring TextOf(const std::vector<char>& buffer) {
    return buffer.empty() ? gcstring() : gcstring(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// A tty that answers as a serial port, looked at without changing its settings.
bool IsSerialDevice(const std::string& path) {
    // O_NOCTTY keeps the tty from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier signal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios settings{};
    bool serial = isatty(fd) && tcgetattr(fd, &settings) == 0;
    // A tty that does not support TIOCGSERIAL still counts as serial; the query can rule a port
    // out only when it succeeds.
    serial_struct info{};
    // Legacy UART device nodes exist for every possible port; only those with hardware count.
    if (serial && ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN) serial = false;
    ::close(fd);
    return serial;
}

}  // namespace

CCLPort::CCLPort() = default;

CCLPort::~CCLPort() {
    // An exception leaving a destructor would end the process.
    try {
        Disconnect();
    } catch (...) {
    }
}

void CCLPort::GetPortIDs(gcstring_vector& portIds) {
    portIds.clear();
    for (const char* pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
        glob_t found{};
        if (glob(pattern, 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i)
                if (IsSerialDevice(found.gl_pathv[i])) portIds.push_back(found.gl_pathv[i]);
        }
        // Run on failure too: glob may have allocated part of a list, and the zeroed struct is
        // fine to free.
        globfree(&found);
    }
    // Colon-separated extra paths. They are added without the serial device check, and a path
    // already found is not listed twice.
    if (const char* extra = std::getenv("OMBRIX_CLPROTOCOL_PORTS")) {
        gcstring_vector listed;
        GenICam::Tokenize(extra, listed, ":");
        for (const auto& path : listed)
            if (std::find(portIds.begin(), portIds.end(), path) == portIds.end()) portIds.push_back(path);
    }
}

void CCLPort::GetDeviceIDTemplates(gcstring_vector& deviceIdTemplates) {
    deviceIdTemplates.clear();
    const std::string dir = detail::DriverDirectory();
    for (const auto& fileName : detail::DriverFileNames()) {
        // A pointer, because the driver is found inside the try block but used after it.
        const detail::DriverLibrary* driver = nullptr;
        try {
            driver = &detail::LoadDriver(fileName);
        } catch (const GenICam::GenericException&) {
            continue;  // not a protocol driver
        }
        std::lock_guard driverLock(driver->calls);
        uint32_t size = 0;
        std::vector<char> buffer;
        // Asks for the size first, with no buffer. A driver that succeeds at once leaves the
        // buffer empty and so adds no templates.
        int32_t result = driver->clpGetShortDeviceIDTemplates(nullptr, &size);
        for (int i = 0; result == kClpErrBufferTooSmall && i < kMaxSizeNegotiations; ++i) {
            SizeForAnswer(buffer, size);
            result = driver->clpGetShortDeviceIDTemplates(buffer.data(), &size);
        }
        // One failing driver is skipped so that the others still get listed.
        if (result != kClpSuccess) continue;
        gcstring_vector templates;
        GenICam::Tokenize(TextOf(buffer), templates, "\t");
        // Folder "/opt/cl", file "libX.so" and short template "Ombrix#BasicCL" give
        // "/opt/cl#libX.so#Ombrix#BasicCL", the four fields DriverOf needs to find the driver
        // again.
        for (const auto& shortTemplate : templates) deviceIdTemplates.push_back(dir + "#" + fileName + "#" + shortTemplate);
    }
}

// Opens the port for this call only. The driver gets the whole template, so one that appends its
// camera field to it returns an ID that still names folder and file, as Connect requires.
gcstring CCLPort::ProbeDevice(const gcstring& portId, const gcstring& deviceIdTemplate, unsigned timeoutMs) {
    const detail::DriverLibrary& driver = DriverOf(deviceIdTemplate);
    CSerialPort serial(portId);
    std::lock_guard driverLock(driver.calls);
    std::vector<char> buffer(kInitialDeviceIdSize, '\0');
    uint32_t cookie = 0;
    for (int i = 0; i < kMaxSizeNegotiations; ++i) {
        // Passed in as the room available and read back as the room needed. If 512 is too small
        // and the driver asks for 600, the next round offers 601.
        uint32_t size = static_cast<uint32_t>(buffer.size());
        const int32_t result =
            driver.clpProbeDevice(&serial, deviceIdTemplate.c_str(), buffer.data(), &size, &cookie, timeoutMs);
        if (result == kClpSuccess) return TextOf(buffer);
        // Nothing answered: no device ID. Anything else is the driver's error.
        if (result == kClpErrTimeout) return gcstring();
        if (result != kClpErrBufferTooSmall) detail::ThrowDriverError(driver, result);
        SizeForAnswer(buffer, size);
    }
    // Reached when the last round still found the buffer too small; ThrowDriverError does not
    // return.
    detail::ThrowDriverError(driver, kClpErrBufferTooSmall);
}

void CCLPort::Connect(const gcstring& portId, const gcstring& deviceId) {
    std::lock_guard lock(m_mutex);
    // An open serial port marks the object as connected, so a second Connect needs a Disconnect
    // first.
    if (m_serial) throw LOGICAL_ERROR_EXCEPTION("CLProtocol error %d:'The port is used.'", kClpErrPortInUse);
    const detail::DriverLibrary& driver = DriverOf(deviceId);
    auto serial = std::make_unique<CSerialPort>(portId);
    std::lock_guard driverLock(driver.calls);
    uint32_t cookie = 0;
    // The driver gets the ID without our folder and file fields: they are the
    // host's, and a driver names its descriptions after what it is given.
    CDeviceID parsed;
    // The result can be ignored, since DriverOf has already accepted the same text.
    parsed.FromString(deviceId);
    const gcstring shortId = parsed.GetShortDeviceID();
    // Null buffer and size ask the driver to connect rather than to report a device ID.
    const int32_t result = driver.clpProbeDevice(serial.get(), shortId.c_str(), nullptr, nullptr, &cookie, m_timeoutMs);
    if (result != kClpSuccess) detail::ThrowDriverError(driver, result);
    // Members are set only after the driver accepted the connection. On an earlier throw the local
    // pointer closes the port and the object stays unconnected.
    m_driver = &driver;
    m_serial = std::move(serial);
    m_cookie = cookie;
    m_deviceId = deviceId;
}

void CCLPort::Disconnect() {
    std::lock_guard lock(m_mutex);
    // Makes repeated calls, and the destructor's call after an explicit one, harmless.
    if (!m_serial) return;
    {
        // The driver must let go of its cookie while the serial port is still open, so this comes
        // before the reset below.
        std::lock_guard driverLock(m_driver->calls);
        m_driver->clpDisconnect(m_cookie);
    }
    m_serial.reset();
    m_cookie = 0;
}

// Takes no lock itself: callers hold m_mutex, which keeps the connection in place while they use
// the result.
const detail::DriverLibrary& CCLPort::Driver() const {
    if (!m_serial || !m_driver) throw ACCESS_EXCEPTION("CLProtocol error %d:'The port is not connected'", kClpErrInvalidCookie);
    return *m_driver;
}

void CCLPort::GetXMLIDs(gcstring_vector& xmlIds) {
    std::lock_guard lock(m_mutex);
    const detail::DriverLibrary& driver = Driver();
    std::lock_guard driverLock(driver.calls);
    std::vector<char> buffer;
    uint32_t size = 0;
    int32_t result = driver.clpGetXMLIDs(m_serial.get(), m_cookie, nullptr, &size, m_timeoutMs);
    for (int i = 0; result == kClpErrBufferTooSmall && i < kMaxSizeNegotiations; ++i) {
        SizeForAnswer(buffer, size);
        // The buffer is one byte larger than the driver asked for, and the call is told its real
        // size.
        size = static_cast<uint32_t>(buffer.size());
        result = driver.clpGetXMLIDs(m_serial.get(), m_cookie, buffer.data(), &size, m_timeoutMs);
    }
    if (result != kClpSuccess) detail::ThrowDriverError(driver, result);
    // Cleared only now, so the caller's list survives a driver error.
    xmlIds.clear();
    GenICam::Tokenize(TextOf(buffer), xmlIds, "\t");
}

// The first call has no buffer and learns the size. A timeout is retried once at most, and only if
// the caller wants it; the retry uses up one of the five rounds.
gcstring CCLPort::GetXML(const gcstring& xmlId, bool retryOnTimeout) {
    std::lock_guard lock(m_mutex);
    const detail::DriverLibrary& driver = Driver();
    std::lock_guard driverLock(driver.calls);
    std::vector<char> buffer;
    bool retried = false;
    for (int i = 0; i < kMaxSizeNegotiations + 1; ++i) {
        uint32_t size = static_cast<uint32_t>(buffer.size());
        const int32_t result = driver.clpGetXMLDescription(m_serial.get(), m_cookie, xmlId.c_str(),
                                                           buffer.empty() ? nullptr : buffer.data(), &size,
                                                           m_timeoutMs);
        if (result == kClpSuccess) return TextOf(buffer);
        if (result == kClpErrBufferTooSmall) {
            buffer.assign(static_cast<size_t>(size) + 1, '\0');
            continue;
        }
        if (result == kClpErrTimeout && retryOnTimeout && !retried) {
            retried = true;
            continue;
        }
        detail::ThrowDriverError(driver, result);
    }
    throw RUNTIME_EXCEPTION("CLProtocol error %d:'The description size kept changing'", kClpErrBufferTooSmall);
}

// The buffer must have room for length bytes; on failure its contents should not be relied on.
void CCLPort::Read(void* buffer, int64_t address, int64_t length) {
    std::lock_guard lock(m_mutex);
    const detail::DriverLibrary& driver = Driver();
    std::lock_guard driverLock(driver.calls);
    const int32_t result =
        driver.clpReadRegister(m_serial.get(), m_cookie, address, static_cast<char*>(buffer), length, m_timeoutMs);
    if (result != kClpSuccess) detail::ThrowDriverError(driver, result);
}

void CCLPort::Write(const void* buffer, int64_t address, int64_t length) {
    std::lock_guard lock(m_mutex);
    const detail::DriverLibrary& driver = Driver();
    std::lock_guard driverLock(driver.calls);
    int32_t result = driver.clpWriteRegister(m_serial.get(), m_cookie, address, static_cast<const char*>(buffer),
                                             length, m_timeoutMs);
    // Each continuation gets the full m_timeoutMs again, so the limit is on the number of rounds,
    // not on the total time.
    for (int i = 0; result == kClpPendingWrite && i < kMaxWriteContinuations; ++i)
        result = driver.clpContinueWriteRegister(m_serial.get(), m_cookie, 1, m_timeoutMs);
    // Still pending after 50 rounds is reported as -10004, which ThrowDriverError raises as a
    // timeout.
    if (result == kClpPendingWrite) result = kClpErrTimeout;
    if (result != kClpSuccess) detail::ThrowDriverError(driver, result);
}

// Node maps ask on their own threads while the user may connect or disconnect.
GenApi::EAccessMode CCLPort::GetAccessMode() const { return IsConnected() ? GenApi::RW : GenApi::NA; }

}  // namespace CLProtocol
