/*
 * Drives the grab pipeline without a camera: the GenTL table forwards its calls to the one live
 * FakeProducer, which moves buffer indexes from an input queue to the consumer and fills them with
 * a predictable pattern. Frames are made inside Wait, on the consumer's own thread, so nothing
 * happens until somebody waits. A consumer has to register the event, announce and queue buffers
 * and start before a frame arrives, and flush queued buffers before revoking them. The feature
 * fake and the sink record what they are asked or told, and each object guards its records with
 * its own mutex.
 */
#include "fakes.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace imaging_test {

namespace {

using gentl::GenTLApi;

// The table's functions ignore the stream and event handles and reach the producer through this
// pointer, so only one FakeProducer may live at a time, and it has to outlive every call made
// through the table.
FakeProducer* g_producer = nullptr;

FakeProducer& P() { return *g_producer; }
// Handles are the index plus one, so buffer 0 does not get a null handle. A null handle wraps
// round to the largest size_t, which the range checks turn away.
size_t Index(BUFFER_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle) - 1; }
BUFFER_HANDLE Handle(size_t index) { return reinterpret_cast<BUFFER_HANDLE>(index + 1); }

GenTLApi MakeApi() {
    GenTLApi api;
    api.GCGetLastError = [](GC_ERROR* code, char* text, size_t* size) { return P().LastError(code, text, size); };
    // Refusals made here in the table do not pass through Fail, so LastError keeps reporting the
    // earlier error.
    api.GCRegisterEvent = [](EVENTSRC_HANDLE, EVENT_TYPE type, EVENT_HANDLE* event) {
        return type == EVENT_NEW_BUFFER ? P().Register(event) : GC_ERR_NOT_IMPLEMENTED;
    };
    api.GCUnregisterEvent = [](EVENTSRC_HANDLE, EVENT_TYPE) { return P().Unregister(); };
    api.EventGetData = [](EVENT_HANDLE, void* data, size_t* size, uint64_t timeout) { return P().Wait(data, size, timeout); };
    api.DSAnnounceBuffer = [](DS_HANDLE, void* memory, size_t size, void*, BUFFER_HANDLE* handle) {
        return P().Announce(memory, size, handle);
    };
    api.DSQueueBuffer = [](DS_HANDLE, BUFFER_HANDLE handle) { return P().Queue(handle); };
    api.DSRevokeBuffer = [](DS_HANDLE, BUFFER_HANDLE handle, void**, void**) { return P().Revoke(handle); };
    api.DSFlushQueue = [](DS_HANDLE, ACQ_QUEUE_TYPE type) { return P().Flush(type); };
    api.DSStartAcquisition = [](DS_HANDLE, ACQ_START_FLAGS, uint64_t count) { return P().Start(count); };
    api.DSStopAcquisition = [](DS_HANDLE, ACQ_STOP_FLAGS) { return P().Stop(); };
    api.DSGetBufferInfo = [](DS_HANDLE, BUFFER_HANDLE handle, BUFFER_INFO_CMD command, INFO_DATATYPE*, void* out,
                             size_t* size) {
        return command == BUFFER_INFO_BASE ? P().BufferBase(handle, out, size) : GC_ERR_NOT_IMPLEMENTED;
    };
    api.DSGetInfo = [](DS_HANDLE, STREAM_INFO_CMD command, INFO_DATATYPE*, void* out, size_t* size) {
        return P().Info(command, out, size);
    };
    return api;
}

}  // namespace

FakeProducer::FakeProducer() { g_producer = this; }
FakeProducer::~FakeProducer() { g_producer = nullptr; }

const GenTLApi& FakeProducer::Api() {
    static const GenTLApi api = MakeApi();
    return api;
}

// Called with m_mutex held. The producer keeps a single last error, shared by all threads and not
// cleared by later successes.
GC_ERROR FakeProducer::Fail(GC_ERROR code, const char* text) {
    m_lastCode = code;
    m_lastText = text;
    return code;
}

std::vector<std::string> FakeProducer::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}
size_t FakeProducer::Announced() const {
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return b.announced; }));
}
size_t FakeProducer::MaxAnnounced() const {
    std::lock_guard lock(m_mutex);
    return m_maxAnnounced;
}
uint64_t FakeProducer::Delivered() const {
    std::lock_guard lock(m_mutex);
    return m_delivered;
}
uint64_t FakeProducer::StartCount() const {
    std::lock_guard lock(m_mutex);
    return m_startCount;
}
bool FakeProducer::Started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

GC_ERROR FakeProducer::Announce(void* memory, size_t size, BUFFER_HANDLE* handle) {
    std::lock_guard lock(m_mutex);
    Log("DSAnnounceBuffer");
    // The size counts every buffer ever accepted, revoked ones included. With failAnnounceAt at 2,
    // indexes 0 and 1 succeed and the third call fails; nothing is added then, so further attempts
    // fail as well. The call is logged before it is refused.
    if (failAnnounceAt >= 0 && size_t(failAnnounceAt) == m_buffers.size()) return Fail(GC_ERR_RESOURCE_IN_USE, "No memory");
    m_buffers.push_back({static_cast<uint8_t*>(memory), size, true});
    *handle = Handle(m_buffers.size() - 1);
    // A high-water mark, which still shows how many buffers were held at once after they have been
    // revoked.
    m_maxAnnounced = std::max(m_maxAnnounced, size_t(std::count_if(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return b.announced; })));
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Queue(BUFFER_HANDLE handle) {
    std::lock_guard lock(m_mutex);
    const size_t i = Index(handle);
    if (i >= m_buffers.size() || !m_buffers[i].announced) return Fail(GC_ERR_INVALID_HANDLE, "Invalid handle");
    // Queueing is left out of the call log, which therefore does not grow with every frame.
    m_input.push_back(i);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Revoke(BUFFER_HANDLE handle) {
    std::lock_guard lock(m_mutex);
    Log("DSRevokeBuffer");
    const size_t i = Index(handle);
    if (i >= m_buffers.size() || !m_buffers[i].announced) return Fail(GC_ERR_INVALID_HANDLE, "Invalid handle");
    // A buffer in either queue cannot be revoked, so the consumer must first flush input to output
    // and then discard the output. One already delivered is in neither queue and needs no flush.
    if (std::count(m_input.begin(), m_input.end(), i) || std::count(m_output.begin(), m_output.end(), i))
        return Fail(GC_ERR_ERROR, "Buffer queued");
    // The entry is marked rather than erased, because erasing would shift the indexes that other
    // handles stand for.
    m_buffers[i].announced = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Flush(ACQ_QUEUE_TYPE type) {
    std::lock_guard lock(m_mutex);
    Log("DSFlushQueue" + std::to_string(int(type)));
    // Other flush types are logged and succeed without moving anything.
    if (type == ACQ_QUEUE_INPUT_TO_OUTPUT) {
        m_output.insert(m_output.end(), m_input.begin(), m_input.end());
        m_input.clear();
    } else if (type == ACQ_QUEUE_OUTPUT_DISCARD) {
        m_output.clear();
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Start(uint64_t count) {
    std::lock_guard lock(m_mutex);
    Log("DSStartAcquisition");
    m_started = true;
    m_startCount = count;
    const uint64_t remaining = std::min(count, framesAvailable);
    // m_delivered runs on across grabs, so the limit is an absolute count: after 5 frames, a start
    // for 3 sets it to 8. An endless start passes UINT64_MAX, and adding 5 to that would wrap to
    // 4, hence the clamp.
    m_limit = remaining > UINT64_MAX - m_delivered ? UINT64_MAX : m_delivered + remaining;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Stop() {
    std::lock_guard lock(m_mutex);
    Log("DSStopAcquisition");
    // Only delivery ends here; queued buffers stay queued until they are flushed.
    m_started = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Register(EVENT_HANDLE* event) {
    std::lock_guard lock(m_mutex);
    Log("GCRegisterEvent");
    m_registered = true;
    *event = reinterpret_cast<EVENT_HANDLE>(this);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Unregister() {
    std::lock_guard lock(m_mutex);
    Log("GCUnregisterEvent");
    m_registered = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Wait(void* data, size_t* size, uint64_t timeoutMs) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_registered) return Fail(GC_ERR_INVALID_HANDLE, "No event");
        // Tested before delivery, so 0 fails the very first wait and 3 lets three frames through.
        // The count covers the producer's whole life, not one grab.
        if (portLostAfter >= 0 && m_delivered >= uint64_t(portLostAfter)) return Fail(GC_ERR_ERROR, "Port is not available");
        if (m_started && !m_input.empty() && m_delivered < m_limit) {
            const size_t i = m_input.front();
            m_input.pop_front();
            ++m_delivered;
            // Frame 1 starts 7, 8, 9 and frame 2 starts at 14. Values wrap at 256, so a test can
            // work out any byte from the frame number and offset.
            for (size_t k = 0; k < m_buffers[i].size; ++k) m_buffers[i].memory[k] = uint8_t(m_delivered * 7 + k);
            if (*size < 16) return Fail(GC_ERR_BUFFER_TOO_SMALL, "Buffer too small");
            // The record is the buffer handle followed by the user pointer, 16 bytes with 64-bit
            // pointers. The pointer is null because the announce entry drops the one it is given.
            BUFFER_HANDLE record[2] = {Handle(i), nullptr};
            std::memcpy(data, record, 16);
            *size = 16;
            return GC_ERR_SUCCESS;
        }
    }
    // The sleep runs without the mutex, so other threads can queue or stop meanwhile. It is capped
    // at 20 ms to keep tests quick: a 1000 ms timeout returns after about 20. A buffer queued
    // during the sleep is served by the next wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(timeoutMs, 20)));
    std::lock_guard lock(m_mutex);
    return Fail(GC_ERR_TIMEOUT, "Timeout");
}

GC_ERROR FakeProducer::BufferBase(BUFFER_HANDLE handle, void* out, size_t* size) {
    std::lock_guard lock(m_mutex);
    const size_t i = Index(handle);
    if (i >= m_buffers.size() || *size < sizeof(void*)) return Fail(GC_ERR_INVALID_PARAMETER, "Bad");
    // Copies the address of the buffer's memory, not its contents.
    std::memcpy(out, &m_buffers[i].memory, sizeof(void*));
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::Info(STREAM_INFO_CMD command, void* out, size_t* size) {
    std::lock_guard lock(m_mutex);
    Log("DSGetInfo" + std::to_string(int(command)));
    if (failStatistics) return Fail(GC_ERR_INVALID_PARAMETER, "No such info");
    // Command 1001 answers ten times the delivered count so that it can be told from the others:
    // after 4 frames it gives 40, where the default gives 4.
    uint64_t value = command == STREAM_INFO_NUM_UNDERRUN ? underruns : command == 1001 ? m_delivered * 10 : m_delivered;
    if (*size < 8) return Fail(GC_ERR_BUFFER_TOO_SMALL, "Buffer too small");
    std::memcpy(out, &value, 8);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeProducer::LastError(GC_ERROR* code, char* text, size_t* size) {
    std::lock_guard lock(m_mutex);
    *code = m_lastCode;
    std::snprintf(text, *size, "%s", m_lastText.c_str());
    return GC_ERR_SUCCESS;
}

bool FakeFeatures::GetInteger(const std::string& name, int64_t* value) {
    std::lock_guard lock(m_mutex);
    // A feature is unreadable if it is listed as failing or absent from the map; *value is then
    // left as it was.
    if (failing.count(name) || !integers.count(name)) return false;
    *value = integers[name];
    return true;
}

bool FakeFeatures::GetBoolean(const std::string& name, int* value) {
    std::lock_guard lock(m_mutex);
    if (failing.count(name) || !booleans.count(name)) return false;
    *value = booleans[name];
    return true;
}

// Takes the lock so that a test can change a value while another thread is reading features. The
// change is not logged.
void FakeFeatures::SetBoolean(const std::string& name, int value) {
    std::lock_guard lock(m_mutex);
    booleans[name] = value;
}

bool FakeFeatures::ExecuteCommand(const std::string& name) {
    std::lock_guard lock(m_mutex);
    // Logged before the outcome is decided, so the log shows attempts, failed ones included. A
    // command that is not listed as failing succeeds, whatever its name.
    m_log.push_back(name);
    return !failing.count(name);
}

bool FakeFeatures::GetEnumeration(const std::string& name, std::string* value) {
    std::lock_guard lock(m_mutex);
    if (failing.count(name) || !enumerations.count(name)) return false;
    *value = enumerations[name];
    return true;
}

bool FakeFeatures::SetEnumeration(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_log.push_back(name + "=" + value);
    if (failing.count(name)) return false;
    // A refused setting keeps the old value, though the attempt is already in the log.
    enumerations[name] = value;
    return true;
}

bool FakeFeatures::LockTransportParameters(bool locked) {
    std::lock_guard lock(m_mutex);
    m_log.push_back(locked ? "TLParamsLocked=1" : "TLParamsLocked=0");
    // Listing this name makes unlocking fail as well as locking.
    return !failing.count("TLParamsLocked");
}

std::vector<std::string> FakeFeatures::Log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

void RecordingSink::Post(ombrix::imaging::GrabStateMessage message) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(std::move(message));
    // Wakes every waiter, since each may be waiting for a different state or count.
    m_arrived.notify_all();
}

std::vector<ombrix::imaging::GrabStateMessage> RecordingSink::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<int> RecordingSink::States() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> states;
    for (const auto& m : m_messages) states.push_back(int(m.state));
    return states;
}

bool RecordingSink::WaitFor(ombrix::imaging::GrabState state, std::chrono::milliseconds limit, size_t n) const {
    std::unique_lock lock(m_mutex);
    // The predicate counts all messages since the sink was made, so one that arrived before the
    // call satisfies it at once. With n at 2 it needs the second message of that state; when the
    // limit runs out first, the result is false.
    return m_arrived.wait_for(lock, limit, [&] {
        return size_t(std::count_if(m_messages.begin(), m_messages.end(), [&](const auto& m) { return m.state == state; })) >= n;
    });
}

}  // namespace imaging_test
