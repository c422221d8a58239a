#include "data_stream.h"

#include "buffer_info.h"
#include "device.h"
#include "error_reporting.h"
#include "exceptions.h"
#include "library_info.h"
#include "support/stream_memory.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace GenICam::Client {
namespace {

constexpr uint32_t kUnlimited = 0xFFFFFFFF;
constexpr uint32_t kGrabTimeoutMs = 100;
constexpr int32_t kGrabNoDelivery = -4;
constexpr size_t kNewBufferRecordSize = 16;  // the buffer handle, then the user pointer
// Shown by debuggers and in /proc (at most 15 characters).
constexpr const char* kAcquisitionThreadName = "ombrix-acquire";

// The streams that exist: a consumer may end the process without closing
// them (GCCloseLib is not required), and no acquisition thread of ours may
// outlive the statics of the libraries below us.
class OpenStreams {
public:
    void Add(CDataStream* stream) {
        std::lock_guard lock(m_mutex);
        m_streams.insert(stream);
    }
    // Waits while the process end is stopping the stream.
    void Remove(CDataStream* stream) {
        std::lock_guard lock(m_mutex);
        m_streams.erase(stream);
        // With the last one gone the set gives its memory back, so that a
        // library unloaded after its consumer closed every stream leaves
        // nothing behind: the set itself is never destroyed.
        if (m_streams.empty()) std::unordered_set<CDataStream*>().swap(m_streams);
    }
    void EndAcquisitions() {
        std::lock_guard lock(m_mutex);  // held, so that no stream is destroyed meanwhile
        for (CDataStream* stream : m_streams) stream->EndAcquisitionAtExit();
    }

private:
    std::mutex m_mutex;
    std::unordered_set<CDataStream*> m_streams;
};

// Never destroyed: a consumer thread may still close a stream after the process
// end ran. Not on the heap either, which an unloaded library would leave behind.
alignas(OpenStreams) unsigned char g_openStreamsStorage[sizeof(OpenStreams)];
OpenStreams& g_openStreams = *new (g_openStreamsStorage) OpenStreams;

// Made after the library's first start of a stream, so that it goes before
// the statics that the library and its transports make on first use.
void EndAcquisitionsAtExit() {
    struct Ender {
        ~Ender() { g_openStreams.EndAcquisitions(); }
    };
    static Ender ender;
}

}  // namespace

GC_ERROR CDataStreamEventNewBuffer::GetData(void* buffer, size_t* size, uint64_t timeoutMs) {
    return m_stream->WaitNewBuffer(buffer, size, timeoutMs);
}

void CDataStreamEventNewBuffer::GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    m_stream->GetNewBufferEventInfo(command, type, buffer, size);
}

void CDataStreamEventNewBuffer::GetDataInfo(const void* data, size_t dataSize, EVENT_DATA_INFO_CMD command,
                                            INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (!data || dataSize < kNewBufferRecordSize) throw invalid_parameter_error("In buffer too small");
    switch (command) {
    case EVENT_DATA_ID:  // the buffer handle
        return CopyInfoValue(buffer, size, type, INFO_DATATYPE_PTR, data, sizeof(void*));
    case EVENT_DATA_VALUE:  // the user pointer
        return CopyInfoValue(buffer, size, type, INFO_DATATYPE_PTR, static_cast<const uint8_t*>(data) + 8,
                             sizeof(void*));
    default:
        throw implementation_error(FormatText("Invalid Event Data Info ID %d", static_cast<int>(command)));
    }
}

void CDataStreamEventNewBuffer::Flush() { m_stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD); }

void CDataStreamEventNewBuffer::Kill() { m_stream->KillWait(); }

void CDataStreamEventNewBuffer::AbortWaits() { m_stream->AbortWaits(); }

CDataStream::CDataStream(const std::string& streamId, CDevice* device)
    : CPortWithoutRegisters("TLDataStreamRegs.xml", 0x200, "TLDataStream", 8), m_device(device), m_id(streamId) {
    if (m_id.size() > 2) m_index = static_cast<uint32_t>(std::strtoul(m_id.c_str() + 2, nullptr, 10));
    if (m_device->Library()->OpenStream(m_index, &m_stream) < 0 || !m_stream)
        throw general_error("Unable to open Stream");
    m_newBufferEvent = std::make_unique<CDataStreamEventNewBuffer>(this);
    m_errorEvent = std::make_unique<CEventError>();
    g_openStreams.Add(this);
}

void CDataStream::Close(CDataStream* stream) {
    const ModuleClaim claim = ClaimModule(stream);
    AwaitClaim(claim);
    if (claim.ours) Destroy(stream);
}

CDataStream::~CDataStream() {
    g_openStreams.Remove(this);  // first, and without the control lock, which the process end takes after it
    // Waiters in EventGetData leave before anything goes.
    m_newBufferEvent->Retire();
    m_errorEvent->Retire();
    {
        std::lock_guard control(m_controlMutex);
        EndThread();
    }
    m_stream->CloseStream();
    try {
        m_device->DataStreamClosed(this);
    } catch (...) {
    }
    // Calls on buffer handles in flight leave before the buffers go.
    std::vector<ModuleClaim> claims;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& buffer : m_announced) claims.push_back(ClaimModule(buffer.get()));
    }
    for (const ModuleClaim& claim : claims) AwaitClaim(claim);
}

void CDataStream::EndThread() {
    bool running;
    {
        std::lock_guard lock(m_mutex);
        running = m_acquiring || m_thread.joinable();
        m_acquiring = false;
    }
    m_changed.notify_all();
    if (running) m_stream->StopStream(0);  // a failure does not keep the thread alive: the flag ends it
    {
        std::lock_guard lock(m_mutex);
        SettleLending(false);
    }
    if (m_thread.joinable()) m_thread.join();
}

void CDataStream::EndAcquisitionAtExit() {
    std::lock_guard control(m_controlMutex);
    EndThread();
}

bool CDataStream::Acquiring() {
    std::lock_guard lock(m_mutex);
    return m_acquiring;
}

void CDataStream::AbortWaits() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
}

CBufferInfo* CDataStream::AnnouncedBuffer(const void* handle) const {
    ICommonBase* module = FindModule(handle);
    if (module && !dynamic_cast<CBufferInfo*>(module)) throw general_error("Invalid Device Handle");
    for (const auto& buffer : m_announced)
        if (buffer->Handle() == handle) return buffer.get();
    throw invalid_handle_error("Invalid Buffer Handle");
}

// The camera's payload decides nothing about how much memory is committed:
// a buffer that would take the stream past its memory limit is refused as
// an allocation that failed, before anything is allocated or zeroed.
CBufferInfo* CDataStream::AnnounceBuffer(void* memory, size_t size, void* user) {
    // A buffer of no bytes could only ever be delivered empty.
    if (size == 0) throw invalid_parameter_error("Invalid buffer size 0");
    {
        std::lock_guard lock(m_mutex);
        if (!ombrix::FitsStreamMemory(m_announcedBytes, 1, size)) throw general_error("Invalid Memory Buffer");
        m_announcedBytes += size;  // held while allocating, so that no other announcement passes beside it
    }
    std::unique_ptr<CBufferInfo> buffer;
    try {
        buffer = memory ? std::make_unique<CBufferInfo>(memory, size, user) : std::make_unique<CBufferInfo>(size, user);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_announcedBytes -= size;
        throw;
    }
    std::lock_guard lock(m_mutex);
    m_announced.push_back(std::move(buffer));
    TellAnnouncedBytes();
    return m_announced.back().get();
}

void CDataStream::TellAnnouncedBytes() {
    const uint64_t bytes = m_announcedBytes;
    m_stream->SetStreamParameter(pelorn::kStreamParameterAnnouncedBytes, &bytes, sizeof bytes);
}

void CDataStream::RevokeBuffer(const void* handle, void** memory, void** user) {
    std::unique_ptr<CBufferInfo> revoked;
    ModuleClaim claim;
    {
        std::lock_guard lock(m_mutex);
        CBufferInfo* buffer = AnnouncedBuffer(handle);
        // A buffer being filled is as good as queued: its memory is in use.
        if (buffer->IsQueued() || buffer->AwaitsDelivery()) throw general_error("Buffer queued");
        auto it = std::find_if(m_announced.begin(), m_announced.end(),
                               [buffer](const auto& b) { return b.get() == buffer; });
        revoked = std::move(*it);
        m_announced.erase(it);
        m_announcedBytes -= revoked->Size();
        TellAnnouncedBytes();
        claim = ClaimModule(buffer);
    }
    AwaitClaim(claim);  // calls on the buffer handle leave first
    // Memory of the producer's own goes with the buffer: the caller gets nothing back to free or use.
    if (memory) *memory = revoked->OwnsMemory() ? nullptr : revoked->Memory();
    if (user) *user = revoked->User();
}

void CDataStream::QueueBuffer(const void* handle) {
    std::lock_guard lock(m_mutex);
    CBufferInfo* buffer = AnnouncedBuffer(handle);
    if (buffer->IsQueued()) return;
    // A buffer still awaiting delivery leaves the output queue, so it is never in both.
    if (buffer->AwaitsDelivery()) m_output.erase(std::remove(m_output.begin(), m_output.end(), buffer), m_output.end());
    buffer->state = BufferState::Queued;
    buffer->frame.reset();
    m_input.push_back(buffer);
    LendLocked(buffer);
}

void CDataStream::LendLocked(CBufferInfo* buffer) {
    if (m_lending && m_stream->LendBuffer(buffer->Memory(), buffer->Size()) == 0) m_lent.insert(buffer);
}

// Every lent buffer is in the input pool; the pool is emptied at once, so
// the library gives all back, and writes into none of them after.
void CDataStream::ReclaimAllLocked() {
    if (m_lent.empty()) return;
    m_stream->ReclaimBuffer(nullptr);
    ForgetLentLocked();
}

void CDataStream::ForgetLentLocked() {
    m_lent.clear();
    ++m_lendingRound;
}

void CDataStream::FlushQueue(ACQ_QUEUE_TYPE mode) {
    std::unique_lock lock(m_mutex);
    auto queueUnqueued = [this] {
        for (auto& buffer : m_announced)
            if (buffer->state == BufferState::Announced || buffer->state == BufferState::Delivered) {
                buffer->state = BufferState::Queued;
                buffer->frame.reset();
                m_input.push_back(buffer.get());
                LendLocked(buffer.get());
            }
    };
    switch (mode) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
        ReclaimAllLocked();
        for (CBufferInfo* buffer : m_input) {
            buffer->state = BufferState::Flushed;
            buffer->frame.reset();
            m_output.push_back(buffer);
        }
        m_input.clear();
        lock.unlock();
        m_changed.notify_all();
        break;
    case ACQ_QUEUE_OUTPUT_DISCARD:
        for (CBufferInfo* buffer : m_output) buffer->state = BufferState::Announced;
        m_output.clear();
        break;
    case ACQ_QUEUE_ALL_TO_INPUT:
        for (CBufferInfo* buffer : m_output) {
            buffer->state = BufferState::Queued;
            buffer->frame.reset();
            m_input.push_back(buffer);
            LendLocked(buffer);
        }
        m_output.clear();
        queueUnqueued();
        break;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT: queueUnqueued(); break;
    case ACQ_QUEUE_ALL_DISCARD:
        ReclaimAllLocked();
        m_input.clear();
        m_output.clear();
        // The buffer being filled keeps its state: the thread hands it back to a queue.
        for (auto& buffer : m_announced)
            if (buffer->state != BufferState::Filling) buffer->state = BufferState::Announced;
        break;
    default: break;
    }
}

void CDataStream::StartAcquisition(ACQ_START_FLAGS, uint64_t count) {
    std::lock_guard control(m_controlMutex);
    {
        std::lock_guard lock(m_mutex);
        m_acquiring = false;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_remaining = count < kUnlimited ? static_cast<uint32_t>(count) : kUnlimited;
    {
        // The input pool goes down in order before the start, which decides
        // whether the acquisition runs on it.
        std::lock_guard lock(m_mutex);
        m_lending = true;
        ForgetLentLocked();
        m_stream->ReclaimBuffer(nullptr);
        for (CBufferInfo* buffer : m_input) LendLocked(buffer);
    }
    const bool started = m_stream->StartStream(0, m_remaining) == 0;
    EndAcquisitionsAtExit();
    {
        std::lock_guard lock(m_mutex);
        SettleLending(started);
    }
    if (!started) throw general_error(WithFailureReason("Unable to start acquisition"));
    m_lost = 0;
    m_delivered = 0;
    // Until a grab of this acquisition answers, a wait without a buffer is a
    // time-out: the stop that ended the previous one says nothing of this one.
    m_lastGrab = pelorn::kGrabTimeout;
    {
        std::lock_guard lock(m_mutex);
        m_acquiring = true;
        m_deliveryEnded = false;
    }
    m_threadRunning = true;
    try {
        m_thread = std::thread(&CDataStream::AcquisitionThread, this);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_acquiring = false;
        m_threadRunning = false;
        throw general_error("Unable to start acquisition");
    }
}

void CDataStream::SettleLending(bool started) {
    // With nothing lent at the start the library runs on its own ring; a
    // stopped stream, or one that copies from its ring, gave every lent buffer back.
    if (started && !m_lent.empty() && StreamInfo<uint32_t>(pelorn::kStreamFillsInPlace) != 0) return;
    m_lending = false;
    ForgetLentLocked();
}

void CDataStream::StopAcquisition(ACQ_STOP_FLAGS) {
    std::lock_guard control(m_controlMutex);
    {
        std::lock_guard lock(m_mutex);
        m_acquiring = false;
    }
    m_changed.notify_all();
    const int32_t stopped = m_stream->StopStream(0);
    {
        // A stop gives every lent buffer back.
        std::lock_guard lock(m_mutex);
        SettleLending(false);
    }
    if (stopped != 0) throw io_error("Unable to stop acquisition");
    if (m_thread.joinable()) m_thread.join();
}

void CDataStream::AcquisitionThread() {
    pthread_setname_np(pthread_self(), kAcquisitionThreadName);
    const uint32_t grabTimeout = 1000;
    m_stream->SetStreamParameter(pelorn::kStreamParameterGrabTimeout, &grabTimeout, sizeof grabTimeout);
    while (Acquiring() && m_remaining != 0) {
        uint32_t ready = 0;
        size_t readySize = sizeof ready;
        m_stream->GetStreamInfo(pelorn::kStreamFrameReady, &ready, &readySize);
        std::unique_lock lock(m_mutex);
        if (!ready) {
            // Nothing to grab yet: a stop ends the pause at once.
            m_changed.wait_for(lock, std::chrono::milliseconds(kGrabTimeoutMs), [this] { return !m_acquiring; });
            continue;
        }
        if (!m_input.empty() && m_lent.count(m_input.front())) {
            if (!GrabIntoLent(lock)) break;
            continue;
        }
        if (m_input.empty()) {
            lock.unlock();
            const int32_t result = m_stream->GrabFrame(nullptr, 0, kGrabTimeoutMs);
            m_lastGrab = result;
            if (result == pelorn::kGrabLost || result == pelorn::kGrabFrame) {
                ++m_lost;  // a frame with no buffer to take it
            } else if (result != pelorn::kGrabTimeout) {
                EndDelivery(result);
                break;
            }
            continue;
        }
        CBufferInfo* buffer = m_input.front();
        m_input.pop_front();
        buffer->state = BufferState::Filling;
        lock.unlock();

        const int32_t result = m_stream->GrabFrame(buffer->Memory(), buffer->Size(), kGrabTimeoutMs);
        m_lastGrab = result;

        const pelorn::FrameInfo frame = LastFrame();
        lock.lock();
        if (result == pelorn::kGrabFrame) {
            Deliver(lock, buffer, frame);
            continue;
        }
        // Every other outcome hands the buffer back, so none is stranded.
        buffer->state = BufferState::Queued;
        m_input.push_front(buffer);
        if (result == pelorn::kGrabLost) ++m_lost;
        if (result != pelorn::kGrabTimeout && result != pelorn::kGrabLost) {
            lock.unlock();
            EndDelivery(result);
            break;
        }
    }
    m_threadRunning = false;
}

// The library fills the lent buffer it holds longest, which is not always
// the front one (a damaged image sends its buffer to the back of its queue).
bool CDataStream::GrabIntoLent(std::unique_lock<std::mutex>& lock) {
    const uint64_t round = m_lendingRound;
    lock.unlock();
    void* filled = nullptr;
    const int32_t result = m_stream->GrabLent(&filled, kGrabTimeoutMs);
    m_lastGrab = result;
    if (result != pelorn::kGrabFrame && result != pelorn::kGrabLost && result != pelorn::kGrabTimeout) {
        EndDelivery(result);
        return false;
    }
    const pelorn::FrameInfo frame = LastFrame();
    lock.lock();
    if (result == pelorn::kGrabTimeout) return true;
    // With every lent buffer taken back while the grab was under way, memory
    // lent now at the filled address is a buffer lent since, not the one filled.
    const auto found = round != m_lendingRound ? m_input.end()
                                               : std::find_if(m_input.begin(), m_input.end(), [&](const CBufferInfo* b) {
                                                     return b->Memory() == filled && m_lent.count(b);
                                                 });
    // A damaged image, or one whose buffer left the pool as it was filled.
    if (result == pelorn::kGrabLost || found == m_input.end()) {
        ++m_lost;
        return true;
    }
    CBufferInfo* buffer = *found;
    m_input.erase(found);
    m_lent.erase(buffer);
    Deliver(lock, buffer, frame);
    return true;
}

pelorn::FrameInfo CDataStream::LastFrame() {
    pelorn::FrameInfo frame;
    size_t size = sizeof frame;
    if (m_stream->GetStreamInfo(pelorn::kStreamLastFrame, &frame, &size) == 0 && size == sizeof frame) return frame;
    frame = {};
    frame.payloadType = PAYLOAD_TYPE_UNKNOWN;  // a library that does not say
    return frame;
}

void CDataStream::Deliver(std::unique_lock<std::mutex>& lock, CBufferInfo* buffer, const pelorn::FrameInfo& frame) {
    buffer->frame = frame;
    // Of an image the library did not describe, the whole buffer counts as filled.
    if (frame.payloadType == PAYLOAD_TYPE_UNKNOWN) buffer->frame->dataSize = buffer->frame->sizeFilled = buffer->Size();
    buffer->state = BufferState::Ready;
    m_output.push_back(buffer);
    ++m_delivered;
    if (m_remaining != kUnlimited) --m_remaining;
    lock.unlock();
    m_changed.notify_all();
}

void CDataStream::EndDelivery(int32_t result) {
    if (result != pelorn::kGrabStopped) return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_acquiring) return;  // a stop the consumer asked for
        m_deliveryEnded = true;
    }
    m_changed.notify_all();
}

GC_ERROR CDataStream::WaitResultWithoutBuffer() const {
    // Only a stream that stopped by itself is a lost camera: after the
    // consumer's own stop the last grab reports a stop as well.
    if (m_deliveryEnded) return GC_ERR_ERROR;
    if (m_lastGrab == kGrabNoDelivery) return GC_ERR_SUCCESS;
    return GC_ERR_TIMEOUT;
}

GC_ERROR CDataStream::WaitNewBuffer(void* buffer, size_t* size, uint64_t timeoutMs) {
    if (!size) throw unspecified_error("Invalid Size");
    std::unique_lock lock(m_mutex);
    if (m_output.empty() && !m_kill) {
        // A camera that stopped delivering sends no more buffers: the wait
        // ends as its time-out would, without waiting for it.
        const bool woken = !m_deliveryEnded && WaitFor(lock, m_changed, timeoutMs, [this] {
            return m_closing || m_kill || m_deliveryEnded || !m_output.empty();
        });
        if (!woken || (m_output.empty() && m_deliveryEnded && !m_closing && !m_kill)) return WaitResultWithoutBuffer();
    }
    if (m_closing || m_kill) {
        m_kill = false;  // one kill ends one wait
        throw abort_error("Wait terminated");
    }
    if (m_output.empty()) return GC_ERR_NO_DATA;
    if (!buffer || *size == 0) {
        *size = 16;
        return GC_ERR_SUCCESS;
    }
    if (*size < 16) throw unspecified_error("Invalid Buffer Size");
    CBufferInfo* delivered = m_output.front();
    m_output.pop_front();
    delivered->state = BufferState::Delivered;
    void* record[2] = {delivered->Handle(), delivered->User()};
    std::memcpy(buffer, record, 16);
    *size = 16;
    return GC_ERR_SUCCESS;
}

void CDataStream::KillWait() {
    {
        std::lock_guard lock(m_mutex);
        m_kill = true;
    }
    m_changed.notify_all();
}

template <typename T>
T CDataStream::StreamInfo(uint32_t id, int32_t* result) {
    T value = 0;
    size_t size = sizeof value;
    const int32_t r = m_stream->GetStreamInfo(id, &value, &size);
    if (result) *result = r;
    return value;
}

void CDataStream::GetInfo(STREAM_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    int32_t result = 0;
    auto checked = [&](auto value) {
        if (result != 0)
            throw not_available_error(FormatText("Invalid stream info command %d", static_cast<int>(command)));
        return value;
    };
    auto count = [&](size_t value) { CopyInfo<size_t>(buffer, size, type, INFO_DATATYPE_SIZET, value); };
    switch (command) {
    case STREAM_INFO_ID: return CopyInfoText(buffer, size, type, m_id);
    case STREAM_INFO_NUM_DELIVERED: return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, m_delivered);
    case STREAM_INFO_NUM_UNDERRUN: {
        const uint64_t library = StreamInfo<uint64_t>(pelorn::kStreamUnderrun, &result);
        return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, m_lost + (result == 0 ? library : 0));
    }
    case STREAM_INFO_NUM_ANNOUNCED:
    case STREAM_INFO_NUM_QUEUED:
    case STREAM_INFO_NUM_AWAIT_DELIVERY: {
        std::unique_lock lock(m_mutex);
        const size_t n = command == STREAM_INFO_NUM_ANNOUNCED ? m_announced.size()
                         : command == STREAM_INFO_NUM_QUEUED  ? m_input.size()
                                                              : m_output.size();
        lock.unlock();
        return count(n);
    }
    case STREAM_INFO_NUM_STARTED:
        return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, StreamInfo<uint64_t>(pelorn::kStreamStarted));
    case STREAM_INFO_PAYLOAD_SIZE: return count(checked(StreamInfo<uint64_t>(pelorn::kStreamPayloadSize, &result)));
    case STREAM_INFO_IS_GRABBING: return CopyInfoBool(buffer, size, type, m_threadRunning);
    // Every camera tells its payload size, which the stream reports.
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return CopyInfoBool(buffer, size, type, true);
    case STREAM_INFO_TLTYPE: return CopyInfoText(buffer, size, type, kTLType);
    case STREAM_INFO_NUM_CHUNKS_MAX: return count(0);
    case STREAM_INFO_BUF_ANNOUNCE_MIN: return count(1);
    case STREAM_INFO_BUF_ALIGNMENT: return count(1);
    case STREAM_INFO_CUSTOM_ID + 1:
        return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64,
                                  checked(StreamInfo<uint64_t>(pelorn::kStreamTotalPackets, &result)));
    case STREAM_INFO_CUSTOM_ID + 2:
        return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64,
                                  checked(StreamInfo<uint64_t>(pelorn::kStreamLostPackets, &result)));
    case STREAM_INFO_CUSTOM_ID + 3:
        return CopyInfo<uint32_t>(buffer, size, type, INFO_DATATYPE_UINT32,
                                  checked(StreamInfo<uint32_t>(pelorn::kStreamCurrentPackets, &result)));
    case STREAM_INFO_CUSTOM_ID + 4:
        return CopyInfo<uint32_t>(buffer, size, type, INFO_DATATYPE_UINT32,
                                  checked(StreamInfo<uint32_t>(pelorn::kStreamCurrentLostPackets, &result)));
    default:
        throw implementation_error(FormatText("Invalid stream info command %d", static_cast<int>(command)));
    }
}

void CDataStream::GetNewBufferEventInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    size_t waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting = m_output.size();
    }
    AnswerEventInfo(command, type, buffer, size,
                    {EVENT_NEW_BUFFER, waiting, m_delivered, kNewBufferRecordSize, kNewBufferRecordSize});
}

void CDataStream::GetBufferInfo(const void* handle, BUFFER_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                size_t* size) {
    std::lock_guard lock(m_mutex);
    AnnouncedBuffer(handle)->GetInfo(command, type, buffer, size);
}

void CDataStream::GetBufferChunkData(const void* handle, SINGLE_CHUNK_DATA*, size_t* count) {
    if (!count) throw invalid_parameter_error("Invalid NULL pointer");
    std::lock_guard lock(m_mutex);
    AnnouncedBuffer(handle);
    *count = 0;
}

uint32_t CDataStream::GetNumBufferParts(const void* handle) {
    std::lock_guard lock(m_mutex);
    return AnnouncedBuffer(handle)->NumParts();
}

void CDataStream::GetBufferPartInfo(const void* handle, uint32_t part, BUFFER_PART_INFO_CMD command,
                                    INFO_DATATYPE* type, void* buffer, size_t* size) {
    std::lock_guard lock(m_mutex);
    AnnouncedBuffer(handle)->GetPartInfo(part, command, type, buffer, size);
}

void* CDataStream::GetBufferID(uint32_t index) {
    std::lock_guard lock(m_mutex);
    if (index >= m_announced.size())
        throw general_error(FormatText("Invalid Buffer Index %d", static_cast<int>(index)));
    return m_announced[index]->Handle();
}

CEventObj* CDataStream::RegisterEvent(EVENT_TYPE type) {
    if (type == EVENT_ERROR) {
        m_errorEvent->Register();
        return m_errorEvent.get();
    }
    if (type == EVENT_NEW_BUFFER) return m_newBufferEvent.get();
    throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

void CDataStream::UnregisterEvent(EVENT_TYPE type) {
    if (type == EVENT_ERROR) return m_errorEvent->Unregister();
    if (type == EVENT_NEW_BUFFER) return;
    throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

void CDataStream::GetPortURL(char* buffer, size_t* size) {
    const std::string url = DescriptionUrl();
    CopyPortUrl<unspecified_error>(buffer, size, url, url.size() + 1, true, "Invalid Buffer Size");
}

void CDataStream::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    std::string id = "DS" + std::to_string(m_index);
    id.push_back('\0');  // one extra terminating zero, counted in the size
    if (!AnswerPortInfo(command, type, buffer, size, {id, "TLDataStream", GetVersionText(), "StreamPort"}))
        throw implementation_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CDataStream::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                 size_t* size) {
    AnswerPortURLInfo<unspecified_error>(*this, index, command, type, buffer, size, {1, 0, 1, 0, 8});
}

CDataStream* CastToDataStream(const void* handle) {
    auto* stream = FindModuleAs<CDataStream>(handle);
    if (!stream) throw general_error("Invalid Device Handle");
    return stream;
}

}  // namespace GenICam::Client
