/*
 * Serves the host's XML ID, baud rate and lifetime calls for a camera on a serial port. The XML ID
 * string is built once per device and cached, and GetXMLDescription later works from that same
 * cache. Baud calls translate between the host's one-bit flags and the bits per second held in
 * register 0x74, and go through the virtual register methods, so a model class's overrides apply
 * to them too.
 */
#include "cl_device_rz119.h"

#include <cstring>

#include "CLProtocol/HostText.h"
#include "cl_system.h"
#include "clock.h"
#include "probe.h"
#include "result_codes.h"

namespace clp {

namespace {
constexpr struct {
    uint32_t bit;
    uint32_t rate;
} kBaudRates[] = {{1, 9600}, {2, 19200}, {4, 38400}, {8, 57600}, {16, 115200}};
constexpr uint32_t kHighestRateRequest = 0x40000000;
constexpr uint32_t kXmlVersionBufferSize = 256;
}  // namespace

// Only an exact single bit matches: 16 gives 115200, but a mask such as 3 gives 0, which
// SetBaudRate refuses before touching the camera.
uint32_t BaudBitToRate(uint32_t bit) {
    for (const auto& entry : kBaudRates)
        if (entry.bit == bit) return entry.rate;
    return 0;
}

uint32_t BaudRateToBit(uint32_t rate) {
    for (const auto& entry : kBaudRates)
        if (entry.rate == rate) return entry.bit;
    return 0;
}

std::string XmlIdString(const std::string& deviceId, size_t prefixLength, const std::string& version) {
    // The prefix is measured on the short ID, so that every host names the
    // same description whichever form of the ID it connected with.
    return "SchemaVersion.1.0@" + std::string(ShortDeviceId(deviceId).substr(0, prefixLength)) + "@XMLVersion." +
           version + ".xml\t";
}

int32_t CopyXmlIds(const std::string& ids, char* buffer, uint32_t* bufferSize) {
    return CLProtocol::CopyTextForHost(ids, buffer, bufferSize);
}

CCLDeviceRZ119::CCLDeviceRZ119(std::string deviceId) : m_cookie(NewCookie()), m_deviceId(std::move(deviceId)) {
    FillBaseRegisterMap(m_map);
}

// Drops the system's entry for this object, so that no cookie lookup can return a dead pointer;
// the removal does nothing if the device was never appended.
CCLDeviceRZ119::~CCLDeviceRZ119() { TheSystem().RemoveDevice(this); }

// The object must come from new, and the caller must not use it afterwards.
void CCLDeviceRZ119::Release() { delete this; }

int32_t CCLDeviceRZ119::GetXmlIdsFromCamera(ISerial* port, char* buffer, uint32_t* bufferSize) {
    // The cache is filled only after a successful query, so a failed one is repeated on the next
    // call. A host that retries with a larger buffer is answered without serial traffic.
    if (m_xmlIdCache.empty()) {
        char version[kXmlVersionBufferSize] = {};
        if (m_channel.QueryXmlFile(port, version, sizeof version) != kOk) return kErrNoXml;
        m_xmlIdCache = XmlIdString(m_deviceId, m_xmlIdPrefixLength, version);
    }
    return CopyXmlIds(m_xmlIdCache, buffer, bufferSize);
}

int32_t CCLDeviceRZ119::GetXmlIdsWithVersion(const std::string& version, char* buffer, uint32_t* bufferSize) {
    // A version passed while the cache is filled has no effect.
    if (m_xmlIdCache.empty()) m_xmlIdCache = XmlIdString(m_deviceId, m_xmlIdPrefixLength, version);
    return CopyXmlIds(m_xmlIdCache, buffer, bufferSize);
}

int32_t CCLDeviceRZ119::GetXMLIDs(ISerial* port, char* buffer, uint32_t* bufferSize, uint32_t) {
    return GetXmlIdsFromCamera(port, buffer, bufferSize);
}

int32_t CCLDeviceRZ119::GetXMLDescription(ISerial* port, const char*, char* buffer, uint32_t* bufferSize,
                                          uint32_t timeout) {
    return GetXmlDescription(m_channel, m_keptXml, m_xmlIdCache, port, buffer, bufferSize, timeout,
                             m_baudRateValue);
}

int32_t CCLDeviceRZ119::ContinueWriteRegister(ISerial* port, bool continueWaiting, uint32_t timeout) {
    return m_channel.ContinuePending(port, continueWaiting, timeout);
}

int32_t SupportedBaudRates(ISerial* port, uint32_t deviceMask, uint32_t* baudRates) {
    // Starts at 0 so that a port that leaves it unwritten adds no rates. With device mask 31 and
    // port mask 7 the host gets 0x40000007.
    uint32_t portMask = 0;
    port->clGetSupportedBaudRates(&portMask);
    *baudRates = (deviceMask & portMask) | kHighestRateRequest;
    return kOk;
}

int32_t CCLDeviceRZ119::GetSupportedBaudRates(ISerial* port, uint32_t* baudRates) {
    return SupportedBaudRates(port, m_deviceBaudMask, baudRates);
}

int32_t GetBaudRateFromRegister(ICLDevice& device, ISerial* port, uint32_t* baudRate, uint32_t timeout) {
    uint32_t rate = 0;
    if (const int32_t result = device.ReadRegister(port, kBaudRateValueRegister, reinterpret_cast<char*>(&rate),
                                                   sizeof rate, timeout))
        return result;
    // The output is written only for a rate in the table; on either error the caller's value stays
    // as it was.
    const uint32_t bit = BaudRateToBit(rate);
    if (!bit) return kErrBaudRateNotSupported;
    *baudRate = bit;
    return kOk;
}

int32_t CCLDeviceRZ119::GetBaudRate(ISerial* port, uint32_t* baudRate, uint32_t timeout) {
    return GetBaudRateFromRegister(*this, port, baudRate, timeout);
}

int32_t CCLDeviceRZ119::SetBaudRate(ISerial* port, uint32_t baudRate, uint32_t timeout) {
    const uint32_t rate = BaudBitToRate(baudRate);
    if (!rate) return kErrBaudRateNotSupported;
    // The camera is told first, while both ends still share the old rate. If this write fails, the
    // port keeps that rate and the link stays usable.
    if (const int32_t result = WriteRegister(port, kBaudRateValueRegister, reinterpret_cast<const char*>(&rate),
                                             sizeof rate, timeout))
        return result;
    port->clSetBaudRate(baudRate);
    DriverClock().SleepMs(kBaudSwitchPauseMs);
    return kOk;
}

}  // namespace clp
