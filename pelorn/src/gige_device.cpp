// Cameras of the GigE Vision interface: queried ones answer from discovery,
// connected ones reach the camera through CorvidLib.
#include "objects.h"

#include "description.h"
#include "failure_reason.h"
#include "gige_stream.h"
#include "support/memory_zip.h"

#include "GenTL/GenTL.h"

#include <array>
#include <cctype>
#include <cstring>
#include <new>

namespace pelorn {
namespace {

constexpr uint32_t kRegFirstUrl = 0x0200;
constexpr size_t kUrlBytes = 512;
constexpr uint32_t kRegStreamChannels = 0x0904;

// Guards g_events, the relay of each open device by device number, which is how OnGevEvent finds
// its way from a number to the consumer.
std::mutex g_eventsMutex;
std::array<std::shared_ptr<EventRelay>, 256> g_events;

// CorvidLib's message-channel thread; the relay hands the event on.
void OnGevEvent(uint8_t number, const GevEventRecord* event, void*) {
    if (!event) return;
    // Held through Post, so once DetachEvents returns no further event reaches that relay from
    // here. Post only queues, which keeps the hold short.
    std::lock_guard lock(g_eventsMutex);
    if (!g_events[number]) return;
    DeviceEvent e;
    e.id = event->eventId;
    e.reserved1 = event->streamChannel;
    e.reserved2 = uint32_t(event->blockId);
    e.dataLow = uint32_t(event->timestamp);
    // The 64-bit timestamp goes out in two halves: 0x123456789 gives dataLow 0x23456789 and
    // dataHigh 1.
    e.dataHigh = uint32_t(event->timestamp >> 32);
    g_events[number]->Post(e);
}

// A file name that cannot change what the URL says.
std::string SafeUrlFile(const std::string& name) {
    // Keeps what follows the last slash of either kind: "a\cam 1.xml" becomes "cam_1.xml", and a
    // name ending in a slash falls back to "Camera.xml".
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    for (char& c : base)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    return base.empty() ? "Camera.xml" : base;
}

}  // namespace

void AttachEvents(uint8_t number, std::shared_ptr<EventRelay> relay) {
    std::lock_guard lock(g_eventsMutex);
    g_events[number] = std::move(relay);
}

void DetachEvents(uint8_t number) {
    // Declared before the lock, so it is released after the unlock: dropping the last reference
    // joins the relay's thread, which must not happen while every device's events wait on this
    // mutex.
    std::shared_ptr<EventRelay> relay;
    std::lock_guard lock(g_eventsMutex);
    relay.swap(g_events[number]);
}

// Reads the URL, then the bytes it points to, unzips them if needed and checks the result.
// GC_ERR_ERROR means a camera request failed, GC_ERR_NOT_INITIALIZED that the description or its
// URL is unusable. The outputs are written only on success.
int32_t LoadCameraDescription(GevConnection& connection, std::string* file, std::string* text) {
    ClearFailureReason();
    // A request the camera refused or left unanswered fails the open naming
    // it; the description is not at fault.
    std::string failure;
    // The extra zero byte ends the string even when the camera fills all 512.
    char url[kUrlBytes + 1] = {};
    if (connection.ReadInRounds(kRegFirstUrl, url, kUrlBytes, &failure) != 0) return Refuse(GC_ERR_ERROR, failure);
    const auto local = ParseLocalUrl(url);
    if (!local) return Refuse(GC_ERR_NOT_INITIALIZED, "description URL is not a Local: URL");
    if (local->length == 0) return Refuse(GC_ERR_NOT_INITIALIZED, "empty description");
    // The length comes from the camera, so it is bounded before the buffer is allocated.
    if (local->length > kMaxDescriptionBytes) return Refuse(GC_ERR_NOT_INITIALIZED, ombrix::kXmlTooLarge);
    // Compared by subtraction so that the sum cannot overflow; the first test keeps the
    // subtraction from wrapping. Address 0xFFFFFF00 leaves room for 0x100 bytes.
    if (local->address > 0xFFFFFFFFu || local->length > 0x100000000u - local->address)
        return Refuse(GC_ERR_NOT_INITIALIZED, "description URL past the device's memory");
    std::vector<uint8_t> data(static_cast<size_t>(local->length));
    // The range was checked above, so an invalid-address code here is the camera's own answer and
    // is blamed on the URL, not on the request.
    if (const int32_t r = connection.ReadInRounds(local->address, data.data(), data.size(), &failure); r != 0)
        return r == GC_ERR_INVALID_ADDRESS ? Refuse(GC_ERR_NOT_INITIALIZED, "description URL past the device's memory")
                                           : Refuse(GC_ERR_ERROR, failure);
    std::string name = local->file;
    std::string content;
    if (IsZip(local->file, data)) {
        std::string why;
        if (!UnzipDescription(data, &name, &content, &why)) return Refuse(GC_ERR_NOT_INITIALIZED, why);
    } else {
        content.assign(data.begin(), data.end());
        // Cuts the text at the first zero byte, dropping any padding after the XML.
        content.resize(strnlen(content.c_str(), content.size()));
    }
    if (!LooksLikeDescription(content)) return Refuse(GC_ERR_NOT_INITIALIZED, "not a GenICam description");
    *file = SafeUrlFile(name);
    *text = std::move(content);
    return GC_ERR_SUCCESS;
}

// ---- connected ----

namespace {

// Starts from the OptionValues defaults; a value that CorvidLib or the camera does not give keeps
// its default, as does a buffer count below 4.
OptionValues CurrentOptions(GevConnection& connection) {
    OptionValues v;
    connection.With([&](uint8_t n) {
        int32_t timeout = 0;
        uint8_t retries = 0;
        uint16_t buffers = 0;
        GevChannelParams channel{};
        if (GEVGetReadWriteParameter(n, &timeout, &retries) == 0) {
            v.commandTimeoutMs = uint32_t(timeout);
            v.commandRetries = retries;
        }
        if (GEVGetChannelParameter(n, &channel) == 0) {
            v.streamTimeoutMs = channel.streamPacketTimeoutMs;
            v.resendCount = channel.resendBudget;
        }
        if (GEVGetBufferCount(n, &buffers) == 0 && buffers >= 4) v.bufferCount = buffers;
    });
    // Asks the camera whether it resends: a request of the open.
    uint8_t resend = 0;
    // Kept outside the With above: CallInRounds takes the connection's shared lock itself for each
    // attempt, and one thread must not lock it twice.
    if (connection.CallInRounds([&](uint8_t n) { return GEVGetPacketResend(n, &resend); }) == GEV_STATUS_SUCCESS)
        v.packetResend = resend ? 1 : 0;
    return v;
}

}  // namespace

// The connection is passed on without std::move because CurrentOptions reads it in the same
// argument list, where the order of evaluation is not fixed.
GigEDevice::GigEDevice(GigEDeviceEntry entry, std::shared_ptr<GevConnection> connection, std::string file,
                       std::string description)
    : OpenedDevice(std::move(entry), connection, std::move(file), std::move(description), CurrentOptions(*connection),
                   OptionTransport::GigEVision) {
    m_connection->With([&](uint8_t n) {
        // Attached before the callback is registered, so that the first event already finds its
        // relay.
        AttachEvents(n, m_events);
        GEVSetMessageChannelCallback(n, &OnGevEvent, nullptr);  // refused when the camera has no events: none come
    });
}

int32_t GigEDevice::GetNumStreams(uint32_t* count) {
    if (!count) return GC_ERR_INVALID_PARAMETER;
    uint32_t channels = 0;
    if (int32_t r = m_connection->ReadRegister(kRegStreamChannels, &channels); r != 0) return r;
    *count = channels ? 1 : 0;  // the library serves the first stream channel
    return GC_ERR_SUCCESS;
}

int32_t GigEDevice::TimestampFrequency(uint64_t* frequency) { return m_connection->ReadTickFrequency(frequency); }

int32_t GigEDevice::OpenFirstStream(PelornStream** stream) {
    if (m_connection->Lost()) return GC_ERR_NOT_AVAILABLE;
    try {
        *stream = new GigEStream(m_connection, m_options, m_streaming);
    } catch (...) {
        return GC_ERR_OUT_OF_MEMORY;
    }
    return GC_ERR_SUCCESS;
}

// The relay is detached before Close gives the device number back; otherwise the next device to
// take that number could find this one's relay in its slot.
void GigEDevice::Closing() {
    m_connection->With([](uint8_t n) {
        GEVSetMessageChannelCallback(n, nullptr, nullptr);
        DetachEvents(n);
    });
    // Outside With, since Close takes the same lock exclusively and would wait forever on the
    // shared hold.
    m_connection->Close();  // streams still open find it closed
}

int32_t GigEDevice::ApplyCommandParameters(uint32_t timeoutMs, uint32_t retries) {
    // Stays as it is when the connection is closed and the work is not run, so the caller gets
    // GC_ERR_NOT_AVAILABLE.
    GevStatus status = GEV_STATUS_NOT_OPEN;
    m_connection->WithParameters(
        [&](uint8_t n) { status = GEVSetReadWriteParameter(n, int32_t(timeoutMs), uint8_t(retries)); });
    return m_connection->Code(status);
}

int32_t GigEDevice::ApplyPacketResend(bool on) {
    GevStatus status = GEV_STATUS_NOT_OPEN;
    m_connection->With([&](uint8_t n) { status = GEVSetPacketResend(n, on ? 1 : 0); });
    return m_connection->Code(status);
}

int32_t GigEDevice::FindMaxPacketSize(uint32_t* size) {
    GevStatus status = GEV_STATUS_NOT_OPEN;
    uint16_t found = 0;
    m_connection->With([&](uint8_t n) { status = GEVTestFindMaxPacketSize(n, &found, 576, 0, 4); });
    *size = found;
    return m_connection->Code(status);
}

}  // namespace pelorn
