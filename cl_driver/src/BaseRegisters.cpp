// Register read and write of the base camera class.
#include <cstring>

#include "CLDeviceRZ119.h"
#include "Clock.h"
#include "ResultCodes.h"

namespace clp {

namespace {
// Copies the bytes in the host's order; memcpy is used because a char buffer need not be aligned
// for a uint32_t.
uint32_t U32From(const char* buffer) {
    uint32_t value = 0;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}
void U32To(char* buffer, uint32_t value) { std::memcpy(buffer, &value, sizeof value); }
}  // namespace

// Text registers fill the buffer themselves, while numeric ones are read as hex and stored as four
// bytes. An address the map has no name for returns kOk and leaves the buffer untouched.
int32_t CCLDeviceRZ119::ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                     uint32_t timeout) {
    int32_t result = kOk;
    uint32_t value = 0;
    switch (address) {
    case 0x10: result = m_channel.CmdReadModelText(port, m_map.Entry(address), buffer, bufferSize, timeout); break;
    case kVersionRegister:
        result = m_channel.CmdReadVersionText(port, m_map.Entry(address), buffer, bufferSize, timeout, &m_versionText);
        break;
    // Answered from the remembered rate, with no traffic on the port.
    case kBaudRateValueRegister: U32To(buffer, m_baudRateValue); return kOk;
    case kPixelClockRegister:
        result = m_channel.CmdReadHex(port, "R" + m_map.Entry(address), &value, timeout);
        if (result == kOk) {
            U32To(buffer, value);
            // Keeps the clock in millions as well: a value of 85000000 is stored as 85.0, while
            // the caller's buffer gets the full number.
            m_pixelClock = value / 1000000.0;
        }
        break;
    default: {
        const std::string name = m_map.Entry(address);
        if (name.empty()) return kOk;
        result = m_channel.CmdReadHex(port, "R" + name, &value, timeout);
        if (result == kOk) U32To(buffer, value);
    }
    }
    // Pauses after a timeout before the caller can send its next command; the error itself is
    // still returned.
    if (result == kErrTimeout) DriverClock().SleepMs(kReadTimeoutPauseMs);
    return result;
}

int32_t CCLDeviceRZ119::WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                      uint32_t timeout) {
    (void)bufferSize;
    switch (address) {
    case kBaudRateValueRegister: {
        const uint32_t rate = U32From(buffer);
        const int32_t result = m_channel.CmdWriteHex(port, m_map.Entry(address), rate, timeout);
        // Remembered only once the write succeeded, so a failed change leaves later reads with the
        // former rate.
        if (result == kOk) m_baudRateValue = rate;
        return result;
    }
    default: {
        const std::string name = m_map.Entry(address);
        if (name.empty()) return kOk;
        // The same map name serves both directions: "W" in front writes, "R" in front reads.
        return m_channel.CmdWriteHex(port, "W" + name, U32From(buffer), timeout);
    }
    }
}

}  // namespace clp
