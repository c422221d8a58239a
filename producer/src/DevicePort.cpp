/*
 * Implements the port to a camera's own registers on top of the library object held by the device.
 * Reads and writes pass through to that library, and the result code is turned into an exception,
 * so a normal return means success. Remote device events travel the other way: the library calls a
 * plain function with the port as context, and the port packs the data into an entry for its event
 * object. RegisterEvent has to come first, since it installs that callback.
 */
#include "DevicePort.h"

#include "Device.h"
#include "ErrorReporting.h"
#include "EventDevice.h"
#include "Exceptions.h"

#include <cinttypes>
#include <cstring>
#include <stdexcept>

namespace GenICam::Client {
namespace {

// The context is the port that RegisterEvent handed to the library, so the port must outlive the
// registration. The second and third numbers are not used.
void PelornDeviceEventCallback(uint32_t eventId, uint32_t, uint32_t, uint32_t dataLow, uint32_t dataHigh,
                               void* context) {
    static_cast<CDevicePort*>(context)->OnDeviceEvent(eventId, dataLow, dataHigh);
}

// Every code but 0 is a failure on the remote device port.
void JudgeDeviceResult(int32_t result, uint64_t address, bool write) {
    switch (result) {
    case GC_ERR_SUCCESS: return;
    case GC_ERR_INVALID_ADDRESS: throw invalid_address_error("Invalid Address");
    case GC_ERR_NOT_AVAILABLE: throw not_available_error("Port is not available");
    case GC_ERR_INVALID_BUFFER: throw invalid_buffer_error("Invalid Buffer");
    case GC_ERR_ABORT: throw abort_error("Wait terminated.");
    case GC_ERR_TIMEOUT: throw timeout_error("Timeout");
    // The address goes into the text only here and in the access and not-implemented cases; a
    // failed write to 0xA00 gives "Write register 0xA00 is failed."
    case GC_ERR_IO:
        throw io_error(FormatText(write ? "Write register 0x%" PRIX64 " is failed." : "Read register 0x%" PRIX64
                                                                                        " is failed.",
                                  address));
    case GC_ERR_INVALID_PARAMETER: throw invalid_parameter_error("Invalid parameter");
    case GC_ERR_NO_DATA: throw no_data_error("No data.");
    case GC_ERR_INVALID_ID: throw invalid_id_error("Invalid id.");
    case GC_ERR_INVALID_HANDLE: throw invalid_handle_error("Not invalid handle.");
    case GC_ERR_ACCESS_DENIED:
        throw access_error(FormatText(write ? "Register 0x%" PRIX64 " is not writable." : "Register 0x%" PRIX64
                                                                                            " is not readable.",
                                      address));
    case GC_ERR_RESOURCE_IN_USE: throw resource_in_use_error("Resource in use.");
    case GC_ERR_NOT_IMPLEMENTED:
        throw implementation_error(FormatText("Register 0x%" PRIX64 " is not implemented", address));
    case GC_ERR_NOT_INITIALIZED: throw invalid_handle_error("Not invalid.");
    case GC_ERR_ERROR: throw std::runtime_error("Unspecified runtime error.");
    default: throw std::runtime_error("Unspecified error.");
    }
}

}  // namespace

CDevicePort::CDevicePort(CDevice* device) : m_device(device), m_event(std::make_shared<CEventDevice>()) {}

CDevicePort::~CDevicePort() { m_event->Retire(); }

void CDevicePort::Read(uint64_t address, void* buffer, size_t* size) {
    JudgeDeviceResult(m_device->Library()->ReadDeviceRegisters(address, buffer, size), address, false);
}

void CDevicePort::Write(uint64_t address, const void* buffer, size_t* size) {
    JudgeDeviceResult(m_device->Library()->WriteDeviceRegisters(address, buffer, size), address, true);
}

void CDevicePort::GetPortURL(char* buffer, size_t* size) {
    if (!buffer) throw invalid_buffer_error("Invalid buffer");
    // Any failure of the lookup is reported as a buffer that is too small, whatever code the
    // library gave.
    if (m_device->Library()->GetDeviceInfoItem(pelorn::kItemDescriptionUrl, buffer, size) != 0)
        throw invalid_buffer_error("Buffer too small");
}

void CDevicePort::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (!AnswerPortInfo(command, type, buffer, size, {m_device->GetInfoRecord()->GetID(), "Device", "1.2", "Device"}))
        throw invalid_parameter_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CDevicePort::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                 size_t* size) {
    // The port has one URL, so 0 is the only valid index.
    if (index != 0)
        throw invalid_parameter_error(FormatText("URL Index %ld is out of range", static_cast<long>(index)));
    if (command == URL_INFO_URL) {
        char url[512] = {};
        // One byte less than the array is offered, so the zero-filled array still ends in a null
        // character when the text takes up all 511 bytes.
        size_t urlSize = sizeof url - 1;
        GetPortURL(url, &urlSize);
        return CopyInfoText(buffer, size, type, std::string(url, strnlen(url, sizeof url)));
    }
    CopyUrlVersionInfo(command, type, buffer, size, {1, 0, 1, 0, 2});
}

CEventObj* CDevicePort::RegisterEvent(EVENT_TYPE type) {
    if (type != EVENT_REMOTE_DEVICE)
        throw invalid_parameter_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
    m_device->Library()->SetDeviceEventCallback(&PelornDeviceEventCallback, this);
    m_event->Register();
    // The port keeps ownership through its shared pointer; the caller must not delete the object.
    return m_event.get();
}

void CDevicePort::UnregisterEvent(EVENT_TYPE type) {
    if (type != EVENT_REMOTE_DEVICE)
        throw invalid_parameter_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
    m_device->Library()->SetDeviceEventCallback(nullptr, this);
    m_event->Unregister();
}

void CDevicePort::OnDeviceEvent(uint32_t eventId, uint32_t dataLow, uint32_t dataHigh) {
    auto entry = std::make_shared<DevEventEntry>();
    entry->eventId = eventId;
    // The high half is widened first, because shifting a 32-bit value by 32 is undefined. High 1
    // and low 2 give 0x100000002.
    entry->value1 = uint64_t{dataHigh} << 32 | dataLow;
    m_event->FireEntry(std::move(entry));
}

}  // namespace GenICam::Client
