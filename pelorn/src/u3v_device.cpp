// Cameras of the USB3 Vision interface: queried ones answer from the
// discovery list, opened ones reach the camera through Kavrel.
#include "u3v_objects.h"

#include "description.h"
#include "failure_reason.h"
#include "support/memory_zip.h"
#include "support/paths.h"
#include "u3v_stream.h"

#include "GenTL/GenTL.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pelorn {
namespace {

constexpr uint32_t kEventReadTimeoutMs = 200;


// Kavrel's event thread; the relay hands the event on.
void OnU3vEvent(uint16_t eventId, uint64_t timestamp, uint32_t dataLength, uint64_t, void* user) {
    // The 64-bit timestamp is split into halves: 0x123456789 gives dataLow 0x23456789 and dataHigh
    // 1. The user pointer is the relay that the U3vDevice constructor registered, so it must
    // outlive the event interface.
    DeviceEvent e;
    e.id = eventId;
    e.reserved1 = dataLength;
    e.dataLow = uint32_t(timestamp);
    e.dataHigh = uint32_t(timestamp >> 32);
    static_cast<EventRelay*>(user)->Post(e);
}

// What Kavrel's refusal of a description means to the user.
const char* DescriptionFailure(U3vStatus status) {
    // The default also covers a read that reported success but delivered no data, since
    // LoadDescription sends that case here too.
    switch (status) {
    case U3V_E_XML_SIZE_ZERO: return "empty description";
    case U3V_E_XML_READ: return "description unreadable, larger than the library accepts or not XML";
    case U3V_E_UNZIP: return "damaged zip archive, or no description in it";
    default: return "description cannot be read from the device's memory";
    }
}

// Each check refuses with a reason the user can read, and the text is assigned only after all of
// them passed. Clearing first keeps an earlier failure's reason from being taken for this one's.
int32_t LoadDescription(U3vConnection& connection, std::string* text) {
    ClearFailureReason();
    uint8_t* data = nullptr;
    int32_t size = 0;
    if (const U3vStatus status = U3V_ReadXml(connection.Control(), &data, &size, 0); status != U3V_OK || !data)
        return Refuse(GC_ERR_NOT_INITIALIZED, DescriptionFailure(status));
    // Must come before the cast below, which would turn a negative size into a huge unsigned one.
    if (size <= 0) return Refuse(GC_ERR_NOT_INITIALIZED, "empty description");
    if (uint64_t(size) > kMaxDescriptionBytes) return Refuse(GC_ERR_NOT_INITIALIZED, ombrix::kXmlTooLarge);
    std::string content(reinterpret_cast<const char*>(data), size_t(size));
    // Cuts the text at its first zero byte, so padding after the XML is dropped: 4096 bytes with a
    // zero at offset 4000 leave 4000. Without a zero byte the length stays as it is.
    content.resize(strnlen(content.c_str(), content.size()));
    if (!LooksLikeDescription(content)) return Refuse(GC_ERR_NOT_INITIALIZED, "not a GenICam description");
    *text = std::move(content);
    return GC_ERR_SUCCESS;
}

OptionValues InitialOptions(U3vConnection& connection) {
    OptionValues v;
    uint32_t responseMs = 0;
    // The camera's own figure, but at least 100 ms: 30 becomes 100 and 500 stays 500. If the query
    // fails, the default of OptionValues remains.
    if (U3V_MaximumDeviceResponseTime(connection.Control(), &responseMs) == U3V_OK)
        v.commandTimeoutMs = std::max<uint32_t>(responseMs, 100);
    return v;
}

}  // namespace

DeviceFacts U3vDeviceEntry::Facts() const {
    const U3vDeviceRecord& r = record;
    // Everything comes from the stored record, without contacting the camera, so the access status
    // is the one seen at discovery and may have changed since.
    return {.version = Field(r.deviceVersion, sizeof r.deviceVersion),
            .vendor = Field(r.vendorName, sizeof r.vendorName),
            .model = Field(r.modelName, sizeof r.modelName),
            .serialNumber = Field(r.serialNumber, sizeof r.serialNumber),
            .tlType = "U3V",
            .custom1003 = Field(r.familyName, sizeof r.familyName),
            .custom1004 = GuidOf(r),
            .userDefinedName = Field(r.userDefinedName, sizeof r.userDefinedName),
            .accessStatus = uint32_t(r.inUse ? DEVICE_ACCESS_STATUS_NOACCESS : DEVICE_ACCESS_STATUS_READWRITE)};
}

// ---- opened ----

int32_t U3vDevice::Open(U3vDeviceEntry entry, PelornDevice** device) {
    std::shared_ptr<U3vConnection> connection;
    // From here on this function holds the only reference, so each early return below also closes
    // the camera.
    if (int32_t r = U3vConnection::Open(GuidOf(entry.record), &connection); r != 0) return r;
    std::string description;
    if (int32_t r = LoadDescription(*connection, &description); r != 0) return r;
    // Built while the entry is still whole; it is moved from in the constructor call below.
    const std::string file = ombrix::SafeFileComponent(Field(entry.record.modelName, sizeof entry.record.modelName)) + ".xml";
    // The connection is passed as a copy because InitialOptions dereferences it in the same call,
    // where the order of evaluation is not fixed. If construction throws, *device stays untouched
    // and the camera closes with the last reference.
    try {
        *device = new U3vDevice(std::move(entry), connection, file, std::move(description), InitialOptions(*connection));
    } catch (...) {
        return GC_ERR_ERROR;
    }
    return GC_ERR_SUCCESS;
}

// The base is built first, so the connection and the relay handed to Kavrel exist before its event
// thread can call back. A failure to open events does not fail the device; the null handle tells
// Closing that there is nothing to close.
U3vDevice::U3vDevice(U3vDeviceEntry entry, std::shared_ptr<U3vConnection> connection, std::string file,
                     std::string description, OptionValues options)
    : OpenedDevice(std::move(entry), std::move(connection), std::move(file), std::move(description), options,
                   OptionTransport::USB3Vision) {
    // A camera without an event interface or its register map sends no events.
    if (U3V_OpenEvent(m_connection->Device(), m_connection->Control(), &m_eventInterface, &OnU3vEvent,
                      kEventReadTimeoutMs, m_events.get()) != U3V_OK)
        m_eventInterface = nullptr;
}

int32_t U3vDevice::GetNumStreams(uint32_t* count) {
    if (!count) return GC_ERR_INVALID_PARAMETER;
    uint64_t sirm = 0;
    const int32_t r = m_connection->StreamRegisterMap(&sirm);
    // StreamRegisterMap gives this code both for a camera without streaming and for a lost one;
    // only the first is a valid answer of zero streams, the second is returned as an error.
    if (r == GC_ERR_NOT_AVAILABLE && !m_connection->Lost()) {  // a camera without a streaming interface
        *count = 0;
        return GC_ERR_SUCCESS;
    }
    if (r != 0) return r;
    *count = 1;
    return GC_ERR_SUCCESS;
}

int32_t U3vDevice::OpenFirstStream(PelornStream** stream) {
    // A local of the derived type is needed because a PelornStream** cannot be passed as a
    // U3vStream**; the caller's pointer is set only on success. The stream shares the connection
    // and so keeps the camera open beyond the device.
    U3vStream* made = nullptr;
    if (int32_t r = U3vStream::Open(m_connection, m_options, m_streaming, &made); r != 0) return r;
    *stream = made;
    return GC_ERR_SUCCESS;
}

// The camera closes with the last stream still holding it.
void U3vDevice::Closing() {
    if (m_eventInterface) U3V_CloseEvent(m_eventInterface);  // its thread posts to the relay no more
}

}  // namespace pelorn
