#include "gev_connection.h"

#include "GenTL/GenTL.h"
#include "gevproto/gev_wire.h"
#include "gevproto/request_rounds.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorn {
namespace {

using namespace gevproto;  // the camera's own statuses, the rounds of a request
constexpr size_t kMaxRegistersPerWrite = 67;

// Device numbers are one table for the whole process; ours are taken here.
std::mutex g_numbersMutex;
bool g_taken[256];

uint8_t TakeNumber() {
    std::lock_guard lock(g_numbersMutex);
    for (int n = 1; n <= 255; ++n)
        if (!g_taken[n] && debug_info(uint8_t(n)) != 0) {  // not open by another user of CorvidLib either
            g_taken[n] = true;
            return uint8_t(n);
        }
    return 0;
}

void GiveNumber(uint8_t number) {
    std::lock_guard lock(g_numbersMutex);
    g_taken[number] = false;
}

// Connections a consumer left open when the process ends are closed while
// CorvidLib still stands, so that its heartbeat threads end before its own
// tables go.
class OpenConnections {
public:
    void Add(GevConnection* c) {
        std::lock_guard lock(m_mutex);
        m_open.push_back(c);
    }
    void Remove(GevConnection* c) {
        std::lock_guard lock(m_mutex);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), c), m_open.end());
    }
    void CloseAll() {
        std::vector<GevConnection*> left;
        {
            std::lock_guard lock(m_mutex);
            left.swap(m_open);
        }
        for (GevConnection* c : left) c->Close();
    }

private:
    std::mutex m_mutex;
    std::vector<GevConnection*> m_open;
};

// Never destroyed: a consumer may still close a device after the closer ran.
OpenConnections& g_openConnections = *new OpenConnections;

// Made after CorvidLib's first open, so that it goes before the statics that
// CorvidLib makes on first use.
void CloseLeftConnectionsAtExit() {
    struct Closer {
        ~Closer() { g_openConnections.CloseAll(); }
    };
    static Closer closer;
}

// What CorvidLib names as the request that ended a failed open, stream
// channel opening or acquisition start, by device number: its log lines
// carry the number of the device they are about, whichever thread writes them.
std::mutex g_requestFailuresLock;
std::array<std::string, 256> g_requestFailures;

void NoteRequestFailure(uint8_t number, const char* line) {
    static constexpr std::string_view kLines[] = {GEV_OPEN_FAILED_LINE, GEV_STREAM_CHANNEL_FAILED_LINE,
                                                  GEV_START_FAILED_LINE, GEV_CHANNEL_PARAMETER_FAILED_LINE};
    for (std::string_view lead : kLines)
        if (std::string_view(line).starts_with(lead)) {
            std::lock_guard lock(g_requestFailuresLock);
            g_requestFailures[number] = line + lead.size();
            return;
        }
}

std::string TakeRequestFailureOf(uint8_t number) {
    std::lock_guard lock(g_requestFailuresLock);
    return std::exchange(g_requestFailures[number], {});
}

// One memory request's worth: a piece lost is asked again alone.
constexpr size_t kMemoryPiece = 536;

uint32_t LoadBE(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
void StoreBE(uint32_t v, uint8_t* b) {
    b[0] = uint8_t(v >> 24); b[1] = uint8_t(v >> 16); b[2] = uint8_t(v >> 8); b[3] = uint8_t(v);
}

}  // namespace

int32_t GenTLCodeOf(GevStatus status) {
    switch (status) {
    case GEV_STATUS_SUCCESS: return GC_ERR_SUCCESS;
    case kStatusNotImplemented: return GC_ERR_NOT_IMPLEMENTED;
    case kStatusInvalidParameter: return GC_ERR_INVALID_PARAMETER;
    case kStatusInvalidAddress:
    case kStatusBadAlignment: return GC_ERR_INVALID_ADDRESS;
    case kStatusWriteProtect: return GC_ERR_ACCESS_DENIED;
    case kStatusAccessDenied: return GC_ERR_ACCESS_DENIED;
    case kStatusBusy: return GC_ERR_RESOURCE_IN_USE;
    case GEV_STATUS_NOT_OPEN: return GC_ERR_NOT_AVAILABLE;
    case GEV_STATUS_TIMEOUT: return GC_ERR_TIMEOUT;
    case GEV_STATUS_MEMORY: return GC_ERR_OUT_OF_MEMORY;
    case GEV_STATUS_NOT_SUPPORTED: return GC_ERR_NOT_IMPLEMENTED;
    default: return GC_ERR_IO;
    }
}

GevStatus GevConnection::Open(const GevConnectParams& params, std::shared_ptr<GevConnection>* connection,
                               std::string* why) {
    const uint8_t number = TakeNumber();
    if (number == 0) return GEV_STATUS_ALREADY_OPEN;
    TakeRequestFailureOf(number);  // nothing left from an earlier open of this number
    const GevStatus status = GEVInit(number, &params, &NoteRequestFailure, 0, GEV_ACCESS_CONTROL);
    if (status != GEV_STATUS_SUCCESS) {
        std::string failure = TakeRequestFailureOf(number);
        GiveNumber(number);
        if (why) *why = std::move(failure);
        return status;
    }
    connection->reset(new GevConnection(number));
    g_openConnections.Add(connection->get());
    CloseLeftConnectionsAtExit();
    // One lost packet must not cost a frame: resend is on unless the camera
    // cannot resend (then it refuses) or a consumer turns it off.
    (*connection)->CallInRounds([](uint8_t n) { return GEVSetPacketResend(n, 1); });
    return GEV_STATUS_SUCCESS;
}

GevConnection::~GevConnection() {
    Close();
    g_openConnections.Remove(this);
}

void GevConnection::Close() {
    {
        std::shared_lock lock(m_lock);
        if (!m_open) return;
        m_closing = true;
        // Ends CorvidLib's wait for an image, which a grab holds the connection through.
        GEVAcquisitionStop(m_number);
    }
    std::unique_lock lock(m_lock);
    if (!m_open) return;
    m_open = false;
    GEVClose(m_number);
    GiveNumber(m_number);
}

uint8_t GevConnection::State() {
    uint8_t state = GEV_CONNECTION_FAILED, second = 0;
    std::shared_lock lock(m_lock);
    if (!m_open || GEVGetConnectionStatus(m_number, &state, &second) != GEV_STATUS_SUCCESS)
        return GEV_CONNECTION_FAILED;
    return state;
}

bool GevConnection::Connected() { return State() == GEV_CONNECTION_CONNECTED; }
bool GevConnection::Lost() { return m_closing || State() == GEV_CONNECTION_FAILED; }

int32_t GevConnection::Code(GevStatus status) {
    // CorvidLib's failed connection has the value of the camera's access-denied
    // answer: the connection state tells which of the two came back.
    if (status == GEV_STATUS_CONNECTION_FAILED && Lost()) return GC_ERR_NOT_AVAILABLE;
    return GenTLCodeOf(status);
}

int32_t GevConnection::ReadRegister(uint32_t address, uint32_t* value) {
    GevStatus status = GEV_STATUS_NOT_OPEN;
    With([&](uint8_t n) { status = GEVReadRegister(n, address, 1, value); });
    return Code(status);
}

int32_t GevConnection::ReadTickFrequency(uint64_t* frequency, bool inRounds) {
    auto read = [&](uint32_t address, uint32_t* value) {
        return inRounds ? ReadRegisterInRounds(address, value) : ReadRegister(address, value);
    };
    uint32_t high = 0, low = 0;
    if (int32_t r = read(kRegTickFrequencyHigh, &high); r != 0) return r;
    if (int32_t r = read(kRegTickFrequencyLow, &low); r != 0) return r;
    *frequency = uint64_t(high) << 32 | low;
    return *frequency ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE;
}

namespace {

// What CorvidLib puts on the wire for a read of these bytes.
Request ReadRequestOf(uint32_t address, size_t size) {
    if (address % 4 == 0 && size == 4) return {RequestKind::ReadRegister, address};
    return {RequestKind::ReadMemory, address & ~3u};
}

}  // namespace

GevStatus GevConnection::ReadWords(uint32_t address, void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    GevStatus status = GEV_STATUS_NOT_OPEN;
    if (ReadRequestOf(address, size).kind == RequestKind::ReadRegister) {
        uint32_t value = 0;
        With([&](uint8_t n) { status = GEVReadRegister(n, address, 1, &value); });
        if (status == GEV_STATUS_SUCCESS) StoreBE(value, out);
        return status;
    }
    // Memory reads move whole aligned words: read the span around the request.
    const uint64_t first = address & ~uint64_t(3);
    const uint64_t end = (uint64_t(address) + size + 3) & ~uint64_t(3);
    std::vector<uint8_t> span(end - first);
    With([&](uint8_t n) { status = GEVReadMemory(n, uint32_t(first), uint32_t(span.size()), span.data()); });
    if (status == GEV_STATUS_SUCCESS) std::memcpy(out, span.data() + (address - first), size);
    return status;
}

int32_t GevConnection::Read(uint64_t address, void* buffer, size_t size) {
    if (!buffer || size == 0) return GC_ERR_INVALID_PARAMETER;
    if (address > 0xFFFFFFFFu || size > 0x100000000u - address) return GC_ERR_INVALID_ADDRESS;
    return Code(ReadWords(uint32_t(address), buffer, size));
}

std::chrono::milliseconds GevConnection::PauseBeforeRound() {
    int32_t timeoutMs = 200;
    uint8_t retries = 0;
    With([&](uint8_t n) { GEVGetReadWriteParameter(n, &timeoutMs, &retries); });
    return std::chrono::milliseconds(std::max(timeoutMs, 0));
}

template <class Attempt>
int32_t GevConnection::Named(Request request, Attempt attempt, std::string* failure) {
    const GevStatus status = InRounds(attempt);
    if (status == GEV_STATUS_SUCCESS) return GC_ERR_SUCCESS;
    const int32_t code = Code(status);
    // A camera the heartbeat gave up on during the request left it unanswered too.
    const bool unanswered = status == GEV_STATUS_TIMEOUT || code == GC_ERR_NOT_AVAILABLE;
    if (failure && status != GEV_STATUS_NOT_OPEN) *failure = FailedRequestText(request, status, unanswered);
    return code;
}

int32_t GevConnection::ReadInRounds(uint64_t address, void* buffer, size_t size, std::string* failure) {
    if (!buffer || size == 0) return GC_ERR_INVALID_PARAMETER;
    if (address > 0xFFFFFFFFu || size > 0x100000000u - address) return GC_ERR_INVALID_ADDRESS;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t done = 0; done < size;) {
        const size_t piece = std::min(kMemoryPiece, size - done);
        const uint32_t at = uint32_t(address + done);
        const int32_t r = Named(
            ReadRequestOf(at, piece), [&] { return ReadWords(at, out + done, piece); }, failure);
        if (r != GC_ERR_SUCCESS) return r;
        done += piece;
    }
    return GC_ERR_SUCCESS;
}

int32_t GevConnection::ReadRegisterInRounds(uint32_t address, uint32_t* value, std::string* failure) {
    auto attempt = [&] {
        GevStatus status = GEV_STATUS_NOT_OPEN;
        With([&](uint8_t n) { status = GEVReadRegister(n, address, 1, value); });
        return status;
    };
    return Named({RequestKind::ReadRegister, address}, attempt, failure);
}

std::string GevConnection::TakeRequestFailure() { return TakeRequestFailureOf(m_number); }

int32_t GevConnection::Write(uint64_t address, const void* buffer, size_t size) {
    if (!buffer || size == 0) return GC_ERR_INVALID_PARAMETER;
    if (address > 0xFFFFFFFFu || size > 0x100000000u - address) return GC_ERR_INVALID_ADDRESS;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (address % 4 || size % 4) {
        // Whole words only on the wire: merge the request into what is there.
        const uint64_t first = address & ~uint64_t(3);
        const uint64_t end = (address + size + 3) & ~uint64_t(3);
        std::vector<uint8_t> span(end - first);
        if (int32_t r = Read(first, span.data(), span.size()); r != 0) return r;
        std::memcpy(span.data() + (address - first), in, size);
        return Write(first, span.data(), span.size());
    }
    GevStatus status = GEV_STATUS_NOT_OPEN;
    if (size > 4) {
        With([&](uint8_t n) { status = GEVWriteMemory(n, uint32_t(address), uint32_t(size), in); });
        if (status != GEV_STATUS_NOT_SUPPORTED) return Code(status);  // else the camera lacks WRITEMEM
    }
    std::vector<uint32_t> values(size / 4);
    for (size_t i = 0; i < values.size(); ++i) values[i] = LoadBE(in + 4 * i);
    for (size_t at = 0; at < values.size(); at += kMaxRegistersPerWrite) {
        const size_t count = std::min(kMaxRegistersPerWrite, values.size() - at);
        status = GEV_STATUS_NOT_OPEN;
        With([&](uint8_t n) {
            status = GEVWriteRegister(n, uint32_t(address + 4 * at), uint8_t(count), values.data() + at);
        });
        if (status != GEV_STATUS_SUCCESS) return Code(status);
    }
    return GC_ERR_SUCCESS;
}

}  // namespace pelorn
