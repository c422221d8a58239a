/*
 * Implements a camera whose registers map to short command words: a general read or write sends
 * "R" or "W" plus the word from the table, and a few addresses have handling of their own. The
 * baud rate value and the set number live in the driver and are answered from there. GetXMLIDs
 * builds and caches the ID string that GetXMLDescription later uses to find the description, so it
 * has to be called first. SetBaudRate goes through WriteRegister to switch the camera before it
 * switches the port.
 */
#include "cl_device_rz102.h"

#include <cstring>

#include "cl_device_rz119.h"
#include "cl_system.h"
#include "clock.h"
#include "conversions.h"
#include "driver_settings.h"
#include "result_codes.h"
#include "xml_delivery.h"

namespace clp {
namespace {

// The two empty names belong to addresses that never become a command word: 0x4 carries the
// caller's own command text and 0x1008 is the set number kept in the driver.
constexpr struct {
    uint32_t address;
    const char* name;
} kRz102Entries[] = {
    {0x4, ""},         {0x10, "MODEL"},      {0x40, "VER"},        {0x50, "SN"},          {0x70, "UID"},
    {0x74, "BAUDRATE"}, {0x1000, "SAVE"},    {0x1004, "LOAD"},     {0x1008, ""},          {0x2000, "DGAIN"},
    {0x2004, "CLAMP"}, {0x3000, "DFMT"},     {0x3004, "PAREN"},    {0x3008, "PARSTART"},  {0x300c, "PAREND"},
    {0x3010, "BEN"},   {0x3014, "OUTSEL"},   {0x4000, "SHTMODE"},  {0x4004, "SHTSET"},    {0x4008, "SHTPRE"},
    {0x5000, "TRGMODE"}, {0x5004, "TRGPOL"}, {0x5008, "TRGDLY"},   {0x500c, "TRGSRC"},    {0x6000, "FLASHMODE"},
    {0x6004, "FLASHACT"}, {0x6008, "FLASHTIME"}, {0x600c, "FLASHDELAY"}, {0x7000, "VSYNC"}, {0x7004, "HSYNC"},
    {0x8000, "GPIC1"}, {0x8004, "GPIC2"},    {0x8008, "GPOC1"},    {0x800c, "GPOC2"},     {0x8010, "GPID1"},
    {0x8014, "GPID2"}, {0x8018, "GPOD1"},    {0x801c, "GPOD2"},    {0xa0100, "DEFCOREN"}, {0xa0104, "DEFCOR"},
};

// The range has gaps, so callers also require HasEntry: 0x2008 lies inside it but names no
// register.
bool IsValueRegister(uint32_t address) { return address >= 0x2000 && address <= 0xa0104 && address != 0x1008; }

// Searches the fixed table and not m_map, so a name that is only added to m_map does not make an
// address valid.
bool HasEntry(uint32_t address) {
    for (const auto& entry : kRz102Entries)
        if (entry.address == address) return true;
    return false;
}

}  // namespace

CCLDeviceRZ102::CCLDeviceRZ102(std::string deviceId) : m_cookie(NewCookie()), m_deviceId(std::move(deviceId)) {
    for (const auto& entry : kRz102Entries) m_map.Entry(entry.address) = entry.name;
    m_channel.KeepReadsToTimeout();
}

// Takes the device off the system's list before its members are destroyed, so the list does not
// keep a dangling pointer.
CCLDeviceRZ102::~CCLDeviceRZ102() { TheSystem().RemoveDevice(this); }

void CCLDeviceRZ102::Release() { delete this; }

int32_t CCLDeviceRZ102::GetXMLIDs(ISerial* port, char* buffer, uint32_t* bufferSize, uint32_t timeout) {
    if (m_xmlIdCache.empty()) m_xmlIdCache = XmlIdString(m_deviceId, m_xmlIdPrefixLength, "1.0.0");
    // A failed copy, whatever its code, returns before the command below is sent to the camera.
    if (const int32_t result = CopyXmlIds(m_xmlIdCache, buffer, bufferSize)) return result;
    // The access code comes from the settings and never reaches a log.
    return m_channel.CmdExpectOk(port, "SU " + ShortServiceAccessCode(), timeout) == kOk ? kOk : kErrBadReply;
}

// The ID passed in is ignored and the cached one is used. When no file can be delivered the answer
// is kErrNoXml; otherwise `result` carries the outcome.
int32_t CCLDeviceRZ102::GetXMLDescription(ISerial*, const char*, char* buffer, uint32_t* bufferSize, uint32_t) {
    if (!bufferSize) return kErrBufferTooSmall;
    int32_t result = kOk;
    return DeliverDescriptionFile(m_xmlIdCache, buffer, bufferSize, result) ? result : kErrNoXml;
}

int32_t CCLDeviceRZ102::ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                     uint32_t timeout) {
    uint32_t value = 0;
    switch (address) {
    // Reports success without a command and leaves the buffer as it was.
    case 0x4: return kOk;
    case 0x10: return m_channel.CmdReadModelText(port, "MODEL", buffer, bufferSize, timeout);
    case 0x40: return m_channel.CmdReadVersionText(port, "VER", buffer, bufferSize, timeout, &m_versionText);
    case 0x50: return m_channel.CmdReadTextToken(port, "RSN", buffer, bufferSize, timeout);
    case 0x74: U32To(buffer, m_baudRateValue); return kOk;
    case 0x1000: case 0x1004: return kErrWriteOnly;
    case 0x1008: U32To(buffer, m_setNumber); return kOk;
    default: break;
    }
    // 0x70 lies below the value range and is let through by name. WriteRegister has no such
    // exception, so writing it gives kErrCommandNotFound.
    if (address != 0x70 && !(IsValueRegister(address) && HasEntry(address))) return kErrCommandNotFound;
    const int32_t result = m_channel.CmdReadHex(port, "R" + m_map.Entry(address), &value, timeout);
    if (result == kOk) U32To(buffer, value);
    return result;
}

int32_t CCLDeviceRZ102::WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                      uint32_t timeout) {
    switch (address) {
    // The text ends at the first zero byte, or at the buffer's end when there is none. The rest
    // must be zero padding: "AB" followed by zeros is sent as "AB", but a further letter after a
    // zero is refused.
    case 0x4: {
        const size_t length = strnlen(buffer, bufferSize);
        for (size_t i = length; i < bufferSize; ++i)
            if (buffer[i] != '\0') return kErrValueOutOfRange;
        return m_channel.CmdSendRawPending(port, std::string(buffer, length), timeout);
    }
    case 0x40: return kErrReadOnly;
    case 0x74: {
        const uint32_t rate = U32From(buffer);
        const int32_t result = m_channel.CmdWriteHex(port, "BAUDRATE", rate, timeout);
        m_baudRateValue = rate;
        return result;
    }
    // The number sent is the set chosen earlier through 0x1008. The value in the caller's buffer
    // is not used.
    case 0x1000: return m_channel.CmdWriteHex(port, "SAVE", m_setNumber, timeout);
    case 0x1004: return m_channel.CmdWriteHex(port, "LOAD", m_setNumber, timeout);
    case 0x1008: m_setNumber = U32From(buffer); return kOk;
    default: break;
    }
    if (!(IsValueRegister(address) && HasEntry(address))) return kErrCommandNotFound;
    return m_channel.CmdWriteHex(port, "W" + m_map.Entry(address), U32From(buffer), timeout);
}

int32_t CCLDeviceRZ102::ContinueWriteRegister(ISerial* port, bool continueWaiting, uint32_t timeout) {
    return m_channel.ContinuePending(port, continueWaiting, timeout, false);
}

int32_t CCLDeviceRZ102::GetSupportedBaudRates(ISerial* port, uint32_t* baudRates) {
    return SupportedBaudRates(port, m_deviceBaudMask, baudRates);
}

int32_t CCLDeviceRZ102::GetBaudRate(ISerial* port, uint32_t* baudRate, uint32_t timeout) {
    return GetBaudRateFromRegister(*this, port, baudRate, timeout);
}

// `baudRate` is a Camera Link bit, while the camera wants the rate itself, so bit 1 becomes 9600.
// The camera is told first, while both ends still share the old speed. If it refuses, the port
// stays unchanged.
int32_t CCLDeviceRZ102::SetBaudRate(ISerial* port, uint32_t baudRate, uint32_t timeout) {
    const uint32_t rate = BaudBitToRate(baudRate);
    if (!rate) return kErrBaudRateNotSupported;
    if (const int32_t result =
            WriteRegister(port, kBaudRateValueRegister, reinterpret_cast<const char*>(&rate), sizeof rate, timeout))
        return result;
    const int32_t status = port->clSetBaudRate(baudRate);
    // Gives the link time to settle at the new speed before the next command.
    DriverClock().SleepMs(kBaudSwitchPauseMs);
    return status;
}

}  // namespace clp
