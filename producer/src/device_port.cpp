/*
 * Gives access to the remote camera's registers and description through the library device, and
 * spreads the library's device events to consumers. Two event objects, one for the port handle and
 * one for the device handle, share a single library callback. Registration flags under the mutex
 * decide when that callback is installed or removed. An arriving event becomes one entry that is
 * fired at both objects.
 */
#include "device_port.h"

#include "device.h"
#include "error_reporting.h"
#include "event_device.h"
#include "exceptions.h"

#include <cinttypes>
#include <cstring>
#include <stdexcept>

namespace GenICam::Client {
namespace {

// The context is the port that SetRegistered passed in, so the port has to outlive the installed
// callback.
void PelornDeviceEventCallback(uint32_t eventId, uint32_t, uint32_t, uint32_t dataLow, uint32_t dataHigh,
                               void* context) {
    static_cast<CDevicePort*>(context)->OnDeviceEvent(eventId, dataLow, dataHigh);
}

// Every code but 0 is a failure on the remote device port.
constexpr PortResultRules kDeviceRules{false, false};

}  // namespace

CDevicePort::CDevicePort(CDevice* device)
    : m_device(device),
      m_event(std::make_shared<CEventDevice>()),
      m_deviceHandleEvent(std::make_shared<CEventDevice>(true)) {}

// The events are held by shared pointers and may outlast the port, so they are retired explicitly
// instead of relying on their destruction.
CDevicePort::~CDevicePort() {
    m_event->Retire();
    m_deviceHandleEvent->Retire();
}

void CDevicePort::Read(uint64_t address, void* buffer, size_t* size) {
    // A null buffer passes only with a size of zero; the size pointer itself must be valid in that
    // case, as it is read here.
    if (!buffer && *size) throw invalid_buffer_error("Invalid buffer");
    JudgePortResult(m_device->Library()->ReadDeviceRegisters(address, buffer, size), address, false, kDeviceRules);
}

void CDevicePort::Write(uint64_t address, const void* buffer, size_t* size) {
    if (!buffer && *size) throw invalid_buffer_error("Invalid buffer");
    JudgePortResult(m_device->Library()->WriteDeviceRegisters(address, buffer, size), address, true, kDeviceRules);
}

void CDevicePort::GetPortURL(char* buffer, size_t* size) {
    // A null buffer is refused, so the needed length cannot be asked for by passing null.
    if (!buffer || !size) throw invalid_buffer_error("Invalid buffer");
    if (m_device->Library()->GetDeviceInfoItem(pelorn::kItemDescriptionUrl, buffer, size) != 0)
        throw invalid_buffer_error("Buffer too small");
}

void CDevicePort::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (!AnswerPortInfo(command, type, buffer, size, {m_device->GetInfoRecord()->GetID(), "Device", "1.2", "Device"}))
        throw implementation_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CDevicePort::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                 size_t* size) {
    AnswerPortURLInfo<invalid_parameter_error>(*this, index, command, type, buffer, size, {1, 0, 1, 0, 2});
}

CEventObj* CDevicePort::RegisterEvent(EVENT_TYPE type) {
    if (type != EVENT_REMOTE_DEVICE)
        throw invalid_parameter_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
    SetRegistered(m_portRegistered, true);
    m_event->Register();
    return m_event.get();
}

void CDevicePort::UnregisterEvent(EVENT_TYPE type) {
    if (type != EVENT_REMOTE_DEVICE)
        throw invalid_parameter_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
    SetRegistered(m_portRegistered, false);
    m_event->Unregister();
}

// Called by CDevice for its own handle; it has its own flag, so ending this registration leaves
// the port's in place.
CEventObj* CDevicePort::RegisterDeviceHandleEvent() {
    SetRegistered(m_deviceRegistered, true);
    m_deviceHandleEvent->Register();
    return m_deviceHandleEvent.get();
}

void CDevicePort::UnregisterDeviceHandleEvent() {
    SetRegistered(m_deviceRegistered, false);
    m_deviceHandleEvent->Unregister();
}

// The flag changes before the test below reads both. With both registered, dropping the port's
// leaves the device's true and the callback stays; dropping that one too removes it. These are
// flags, not counts: one unregister undoes any number of registers.
void CDevicePort::SetRegistered(bool& which, bool registered) {
    std::lock_guard lock(m_mutex);
    which = registered;
    if (registered)
        m_device->Library()->SetDeviceEventCallback(&PelornDeviceEventCallback, this);
    else if (!m_portRegistered && !m_deviceRegistered)
        m_device->Library()->SetDeviceEventCallback(nullptr, this);
}

void CDevicePort::OnDeviceEvent(uint32_t eventId, uint32_t dataLow, uint32_t dataHigh) {
    auto entry = std::make_shared<DevEventEntry>();
    entry->eventId = eventId;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 0x100000002.
    entry->value1 = uint64_t{dataHigh} << 32 | dataLow;
    // Both objects receive the same entry, not copies, so a change made through one would show in
    // the other.
    m_deviceHandleEvent->FireEntry(entry);
    m_event->FireEntry(std::move(entry));
}

}  // namespace GenICam::Client
