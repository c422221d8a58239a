/*
 * Matches requested names to device records and runs one opened device from construction to
 * teardown. A stream enters the list in OpenDataStream and leaves it through DataStreamClosed or
 * the claim taken in Destroy, always under the device mutex. Remote-device events are passed on to
 * the port object, while error events are handled here. Teardown has a fixed order: port claim,
 * streams, library device, interface notice, then the members.
 */
#include "device.h"

#include "data_stream.h"
#include "device_port.h"
#include "error_reporting.h"
#include "event_device.h"
#include "exceptions.h"
#include "interface.h"
#include "library_info.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace GenICam::Client {

// Picks the segment after the first "::" and before the next one, or the whole text when there is
// no separator. "TL::cam1::x" gives start 4 and end 8, so "CAM1" is compared. Both sides are
// upper-cased, which makes the prefixes and the values case-insensitive.
bool CDeviceInfo::Matches(const std::string& requestedName) const {
    size_t start = 0;
    if (const size_t separator = requestedName.find("::"); separator != std::string::npos) start = separator + 2;
    const size_t end = requestedName.find("::", start);
    const std::string part = ToUpper(requestedName.substr(start, end == std::string::npos ? end : end - start));
    // "TL::" reaches this with nothing after the separator; it throws rather than compare equal to
    // a record whose ID is empty.
    if (part.empty()) throw unspecified_error("Invalid Device Name");
    static const std::string kUser = "USERNAME->", kSerial = "SN->";
    if (part.compare(0, kUser.size(), kUser) == 0) return part.substr(kUser.size()) == ToUpper(userDefinedName);
    if (part.compare(0, kSerial.size(), kSerial) == 0) return part.substr(kSerial.size()) == ToUpper(serialNumber);
    return part == ToUpper(id);
}

CDevice::CDevice(CTL* tl, CInterface* iface, const std::string& id, std::shared_ptr<CDeviceInfo> info,
                 pelorn::PelornDevice* device, DEVICE_ACCESS_FLAGS flags)
    : CPortWithoutRegisters("TLDevRegs.xml", 0x500, "TLDevice", 4), m_id(id), m_tl(tl), m_iface(iface), m_info(std::move(info)), m_device(device), m_flags(flags) {
    // The port keeps a raw pointer to this device, so it must not use the device after Destroy.
    // Any standard exception leaves here as unspecified_error, and the library device is then
    // still the caller's to close.
    try {
        m_port = std::make_shared<CDevicePort>(this);
    } catch (const std::exception& e) {
        throw unspecified_error(e.what());
    }
    m_errorEvent = std::make_unique<CEventError>();
}

// Closes nothing itself: the streams and the library device are raw pointers that Destroy has to
// deal with first.
CDevice::~CDevice() = default;

void CDevice::Close(CDevice* device) {
    const ModuleClaim claim = ClaimModule(device);
    AwaitClaim(claim);
    // Only the caller that won the claim destroys, so two closes of one device cannot both delete
    // it.
    if (claim.ours) Destroy(device);
}

void CDevice::Destroy(CDevice* device) {
    // The port's reads reach the device object: they leave before it closes.
    AwaitClaim(ClaimModule(device->m_port.get()));
    std::vector<std::pair<CDataStream*, ModuleClaim>> streams;
    {
        std::lock_guard lock(device->m_mutex);
        // The lock ends before the streams are closed, because DataStreamClosed takes this same
        // non-recursive mutex and would deadlock under it.
        streams = ClaimAll(device->m_streams);
    }
    try {
        CloseClaimed(streams, &CDataStream::Destroy);
        device->m_device->CloseDevice();  // no device event arrives after this
    } catch (...) {
    }
    // A failure to tell the interface is swallowed so that the members are still released and the
    // device deleted.
    try {
        device->m_iface->DeviceClosed(device->m_id);
    } catch (...) {
    }
    device->m_errorEvent->Retire();
    device->m_errorEvent.reset();
    device->m_info.reset();
    // The port goes after CloseDevice because the library's event callback carries a raw pointer
    // to it.
    device->m_port.reset();
    delete device;
}

// Positions are those of the current list: closing stream 0 moves stream 1 down to 0. Past the end
// the result is null, not an exception.
CDataStream* CDevice::GetDataStream(uint32_t position) {
    std::lock_guard lock(m_mutex);
    return position < m_streams.size() ? m_streams[position] : nullptr;
}

// Takes the stream off the list without destroying it; a pointer that is not listed throws and
// leaves the list unchanged.
void CDevice::DataStreamClosed(CDataStream* stream) {
    std::lock_guard lock(m_mutex);
    // By identity, so a stream opened out of order still leaves the list.
    auto it = std::find(m_streams.begin(), m_streams.end(), stream);
    if (it == m_streams.end()) throw unspecified_error("Invalid Stream Channel Index");
    m_streams.erase(it);
}

CEventObj* CDevice::RegisterEvent(EVENT_TYPE type) {
    // This is the port's second event object, separate from the one CDevicePort::RegisterEvent
    // hands out, so both handles can be registered at once.
    if (type == EVENT_REMOTE_DEVICE) return m_port->RegisterDeviceHandleEvent();
    if (type != EVENT_ERROR)
        throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
    std::lock_guard lock(m_mutex);
    m_errorEvent->Register();
    return m_errorEvent.get();
}

void CDevice::UnregisterEvent(EVENT_TYPE type) {
    if (type == EVENT_REMOTE_DEVICE) return m_port->UnregisterDeviceHandleEvent();
    if (type != EVENT_ERROR)
        throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
    std::lock_guard lock(m_mutex);
    m_errorEvent->Unregister();
}

CDataStream* CDevice::OpenDataStream(const std::string& streamId) {
    // Held over both the search and the construction, so two callers with one ID get the same
    // stream. The stream's constructor therefore must not call device methods that take this
    // mutex. If it throws, nothing has been listed.
    std::lock_guard lock(m_mutex);
    for (CDataStream* stream : m_streams)
        if (stream->GetStreamID() == streamId) return stream;
    auto* stream = new CDataStream(streamId, this);
    m_streams.push_back(stream);
    return stream;
}

uint32_t CDevice::GetNumDataStreams() {
    std::lock_guard lock(m_mutex);
    m_device->GetNumStreams(&m_numStreams);
    return m_numStreams;
}

// Texts come from the shared record, which is read without the mutex; only the timestamp frequency
// asks the library.
void CDevice::GetInfo(DEVICE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const {
    switch (command) {
    case DEVICE_INFO_ID: return CopyInfoText(buffer, size, type, m_info->id);
    case DEVICE_INFO_VENDOR: return CopyInfoText(buffer, size, type, m_info->vendor);
    case DEVICE_INFO_MODEL: return CopyInfoText(buffer, size, type, m_info->model);
    case DEVICE_INFO_TLTYPE: return CopyInfoText(buffer, size, type, m_info->tlType);
    case DEVICE_INFO_DISPLAYNAME: return CopyInfoText(buffer, size, type, m_info->GetDisplayName());
    case DEVICE_INFO_ACCESS_STATUS: return CopyAccessStatus(buffer, size, type);
    case DEVICE_INFO_USER_DEFINED_NAME: return CopyInfoText(buffer, size, type, m_info->userDefinedName);
    case DEVICE_INFO_SERIAL_NUMBER: return CopyInfoText(buffer, size, type, m_info->serialNumber);
    case DEVICE_INFO_VERSION: return CopyInfoText(buffer, size, type, m_info->version);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: {
        uint64_t frequency = 0;
        size_t width = sizeof frequency;
        // The value is used only if the library filled all 8 bytes; a narrower answer counts as no
        // known frequency.
        if (m_device->GetDeviceInfoItem(pelorn::kItemTimestampFrequency, &frequency, &width) != 0 || width != 8)
            throw not_available_error("The camera's timestamps have no known frequency");
        return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, frequency);
    }
    default: throw implementation_error(FormatText("Invalid DeviceInfoId %d", static_cast<int>(command)));
    }
}

// The only valid index is 0, and its ID is fixed whether or not a stream is open.
void CDevice::GetDataStreamID(uint32_t index, char* buffer, size_t* size) const {
    if (index != 0) throw unspecified_error(FormatText("Invalid Stream Index %d", static_cast<int>(index)));
    CopyInfoText(buffer, size, nullptr, "DS0");
}

void CDevice::GetPortURL(char* buffer, size_t* size) {
    const std::string text = DescriptionUrl();
    // The size passed includes the terminating null, one more than the text's length.
    CopyPortUrl<unspecified_error>(buffer, size, text, text.size() + 1, false, "Invalid Size");
}

void CDevice::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (!AnswerPortInfo(command, type, buffer, size, {"TLDEV::" + m_id, "TLDevice", GetVersionText(), "DevicePort"}))
        throw implementation_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CDevice::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                             size_t* size) {
    AnswerPortURLInfo<unspecified_error>(*this, index, command, type, buffer, size, {1, 0, 1, 0, 4});
}

// Turns a caller's handle into a device, throwing when the lookup finds none, so callers never get
// null.
CDevice* CastToDevice(const void* handle) {
    auto* device = FindModuleAs<CDevice>(handle);
    if (!device) throw general_error("Invalid Device Handle");
    return device;
}

}  // namespace GenICam::Client
