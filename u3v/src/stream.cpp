/*
 * Runs the control side of image streaming: it opens the stream interface, plans the transfers,
 * manages buffers and hands finished images to the caller. Open must succeed before
 * AcquisitionStart, which programs the device, prepares memory, starts the receive thread and only
 * then enables the stream. Buffers are owned by m_all and pass as plain pointers from m_input
 * through the thread to m_output, where GetImage takes them. They are either announced by the
 * caller or, if there are none, a ring made for one acquisition. m_inputMutex guards ownership and
 * the input queue, m_outputMutex the finished images; where both are held, the input mutex is
 * taken first.
 */
#include "stream.h"

#include "support/stream_memory.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace kavrel {

using namespace usbk;

// Splits a payload into n full transfers, one of whole 1024-byte blocks and an aligned tail. For
// 300000 bytes with t = 65536 and alignment 1024: n = 4 leaves 37856, f1 = 36864 leaves 992, and
// f2 rounds that up to 1024. transferSize must not be 0; an alignment of 0 leaves the tail
// unrounded.
TransferPlan MakeTransferPlan(uint64_t payloadSize, uint32_t transferSize, uint32_t alignment) {
    TransferPlan plan;
    plan.payload = payloadSize;
    plan.t = transferSize;
    const uint32_t low = static_cast<uint32_t>(payloadSize);
    plan.n = low / transferSize;
    const uint32_t rest = low % transferSize;
    plan.f1 = rest / 1024 * 1024;
    const uint32_t tail = rest % 1024;
    plan.f2 = alignment ? (tail + alignment - 1) / alignment * alignment : tail;
    return plan;
}

U3vStream::U3vStream(U3vDevice* device, U3vControl* control) : m_device(device), m_control(control) {
    Log().Log(U3V_LOG_INFO, "U3V_Stream::ctor: Call");
}

U3vStream::~U3vStream() {
    Log().Log(U3V_LOG_INFO, "U3V_Stream::dtor: Call");
    if (!m_stopped) {
        Log().Log(U3V_LOG_INFO, "U3V_Stream::dtor: AcquisitionStop");
        AcquisitionStop(nullptr, nullptr);
    }
    // Needed even when m_stopped is already set: the thread sets it itself at the frame limit and
    // may still be finishing. It must be gone before the descriptors are destroyed.
    StopWait();
    // Buffers the caller left announced are its own to free; descriptors go with the stream.
    std::lock_guard lock(m_inputMutex);
    m_input.clear();
    m_all.clear();
}

// Claims the interface, checks that the device can stream, then reads the address of the stream
// registers and the alignment. m_open is set last, so a failure on the way leaves the stream
// refusing AcquisitionStart.
U3vStatus U3vStream::Open(uint32_t timeout) {
    Log().Log(U3V_LOG_INFO, "U3V_Stream::OpenStream(%d): Call", static_cast<int>(timeout));
    timeoutMs = timeout;
    U3vDevice& d = *m_device;
    if (!d.entry.streamInterface) {
        Log().Log(U3V_LOG_INFO, "U3V_Stream::OpenStream: No stream interface available.");
        return U3V_E_NO_STREAM_INTERFACE;
    }
    if (!d.api.ClaimInterface(d.handle, d.entry.streamInterface, false)) {
        Log().Log(U3V_LOG_ERROR, "U3V_Stream::OpenStream: Can't open/claiming stream interface.");
        return U3V_E_CLAIM_STREAM;
    }
    uint64_t capability = 0;
    if (U3vStatus status = m_control->Read64(m_control->Sbrm() + sbrm::kU3vcpCapability, capability)) return status;
    // Bit 0 of the capability register tells whether the device offers a stream.
    if (!(capability & 1)) {
        Log().Log(U3V_LOG_INFO, "No stream interface available.");
        return U3V_E_NO_STREAM_INTERFACE;
    }
    uint32_t info = 0;
    U3vStatus status = m_control->Read64(m_control->Sbrm() + sbrm::kSirmAddress, m_sirm);
    // Each read runs only if the previous one succeeded; the info read depends on the address just
    // fetched into m_sirm.
    if (!status) status = m_control->Read32(m_control->Sbrm() + sbrm::kSirmLength, m_sirmLength);
    if (!status) status = m_control->Read32(m_sirm + sirm::kInfo, info);
    if (status) return status;
    // The plan's transfers are whole USB packets of 1,024 bytes plus one
    // aligned tail: a coarser alignment cannot be met, and a shift of 31
    // would size every buffer at gigabytes.
    const uint32_t shift = (info >> 24) & 0x1F;
    // The alignment is stored as a power of two in bits 24 to 28: a value of 10 means 1024 bytes.
    if (shift > kMaxAlignmentShift) {
        Log().Log(U3V_LOG_ERROR, "U3V_Stream::OpenStream: Payload size alignment 2^%d is beyond %d bytes.",
                  static_cast<int>(shift), 1 << kMaxAlignmentShift);
        return U3V_E_NO_STREAM_INTERFACE;
    }
    m_alignment = 1u << shift;
    Log().Log(U3V_LOG_INFO, "U3V_Stream::OpenStream: Payload size alignment: %d", static_cast<int>(m_alignment));
    // Size of the library's own ring, set again at each successful Open.
    bufferCount = 4;
    m_open = true;
    return U3V_OK;
}

// Changes bit 0 alone by reading the register first, so its other bits keep their values.
U3vStatus U3vStream::EnableStream(bool enable) {
    uint32_t control = 0;
    U3vStatus status = m_control->Read32(m_sirm + sirm::kControl, control);
    if (!status) status = m_control->Write32(m_sirm + sirm::kControl, enable ? (control | 1u) : (control & ~1u));
    if (status)
        Log().Log(U3V_LOG_ERROR, "U3V_Stream::EnableStream(%d): Can not enable stream in SI Control register.",
                  enable ? 1 : 0);
    else
        Log().Log(U3V_LOG_INFO, "U3V_Stream::EnableStream(%d)", enable ? 1 : 0);
    return status;
}

// The format must take exactly three integers: hour, minute and second of local time.
static void LogClock(Logger& log, const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    log.Log(U3V_LOG_INFO, format, local.tm_hour, local.tm_min, local.tm_sec);
}

U3vStatus U3vStream::AcquisitionStart(uint32_t frames) {
    Log().Log(U3V_LOG_INFO, "U3V_Stream::AcquisitionStart: Call");
    if (!m_open) {
        Log().Log(U3V_LOG_ERROR, "U3V_Stream::AcquisitionStart: Stream interface not open.");
        return U3V_E_STREAM_NOT_OPEN;
    }
    // m_stopped alone is not enough: after the frame limit the thread has set it but may still be
    // releasing its items.
    if (!m_stopped || Running()) {
        Log().Log(U3V_LOG_ERROR, "U3V_Stream::AcquisitionStart: Acquisition is already running.");
        return U3V_E_INTERNAL;
    }
    StopWait();
    U3vDevice& d = *m_device;
    d.api.ResetPipe(d.handle, d.entry.streamIn);
    uint64_t payload = 0;
    if (U3vStatus status = m_control->Read64(m_sirm + sirm::kRequiredPayload, payload)) return status;
    Log().Log(U3V_LOG_INFO, "U3V_Stream::AcquisitionStart: SI_RequiredPayloadSize: %lld",
              static_cast<long long>(payload));
    uint32_t t = transferSize;
    if (t == 0) {
        // A transfer size of 0 would divide by zero; the default serves instead.
        Log().Log(U3V_LOG_WARNING, "U3V_Stream::AcquisitionStart: Transfer size 0, using %d.", 0x10000);
        t = 0x10000;
    }
    // The plan has to be complete before the register writes and before the thread starts, since
    // the device and the thread must split the image in the same way.
    m_plan = MakeTransferPlan(payload, t, m_alignment);
    const struct {
        uint64_t offset;
        uint32_t value;
        const char* text;
    } writes[] = {
        {sirm::kMaxLeader, 1024, "U3V_Stream::AcquisitionStart: SI_MaximumLeaderSize: %d"},
        {sirm::kTransferSize, m_plan.t, "U3V_Stream::AcquisitionStart: SI_PayloadTransferSize: %d"},
        {sirm::kTransferCount, m_plan.n, "U3V_Stream::AcquisitionStart: SI_PayloadTransferCount: %d"},
        {sirm::kFinal1, m_plan.f1, "U3V_Stream::AcquisitionStart: SI_PayloadFinalTransfer1Size: %d"},
        {sirm::kFinal2, m_plan.f2, "U3V_Stream::AcquisitionStart: SI_PayloadFinalTransfer2Size: %d"},
        {sirm::kMaxTrailer, 1024, "U3V_Stream::AcquisitionStart: SI_MaximumTrailerSize: %d"},
    };
    // The first failing write ends the start before buffers or the thread are touched.
    for (const auto& w : writes) {
        if (U3vStatus status = m_control->Write32(m_sirm + w.offset, w.value)) return status;
        Log().Log(U3V_LOG_INFO, w.text, static_cast<int>(w.value));
    }

    const uint64_t total = m_plan.Total();
    {
        // Held from the check to the last allocation, so no announcement or release can change the
        // buffer set in between.
        std::lock_guard lock(m_inputMutex);
        if (U3vStatus status = CheckStreamMemoryLocked(payload, total)) return status;
        if (m_hasBuffers) {
            m_internal = false;
            // Every read of the plan lands inside the buffer, or the start is refused.
            for (auto& buffer : m_all) {
                if (buffer->capacity < total) {
                    Log().Log(U3V_LOG_ERROR,
                              "U3V_Stream::AcquisitionStart: Buffer #%d holds %llu bytes, the transfers need %llu.",
                              buffer->d.number, static_cast<unsigned long long>(buffer->capacity),
                              static_cast<unsigned long long>(total));
                    return U3V_E_BUFFER_ALLOC;
                }
            }
        } else {
            // Set before the announcements because AnnounceLocked decides by it whether to
            // allocate; with it false, the null handle passed here would be written through.
            m_internal = true;
            for (uint32_t i = 0; i < bufferCount; ++i) {
                if (U3vStatus status = AnnounceLocked(nullptr, total, nullptr)) {
                    ReleaseAllLocked();
                    m_internal = false;
                    return status;
                }
            }
        }
        try {
            // Grows when needed and is otherwise kept from the previous run; the thread writes up
            // to total bytes into it.
            if (m_discard.size() < total) m_discard.assign(total, 0);
        } catch (const std::bad_alloc&) {
            // The ring just made goes too, or the next start would take it for the caller's buffers.
            if (m_internal) {
                ReleaseAllLocked();
                m_internal = false;
            }
            return U3V_E_BUFFER_ALLOC;
        }
    }

    m_images = 0;
    m_lost = 0;
    m_frames = frames;
    m_imageReady.Reset();
    // Cleared before the thread starts, or its loop would end at once. The counters above are
    // reset first for the same reason: the thread uses them from its first image.
    m_stopped = false;
    Start();
    // Enabled last, with the receive thread already started. If that fails, the thread is ended
    // before the ring it may use is released.
    if (U3vStatus status = EnableStream(true)) {
        StopReceiving();
        if (m_internal) {
            RevokeAll();
            m_internal = false;
        }
        return status;
    }
    LogClock(Log(), "U3V_Stream::AcquisitionStart: Start acquisition time: %02d:%02d:%02d");
    return U3V_OK;
}

// The caller's buffers, the library's own ring and the discard buffer that
// takes the images no buffer is free for, before any of them is allocated.
// An image counts at the camera's payload size when the plan, which covers
// only its low 32 bits, would take less.
U3vStatus U3vStream::CheckStreamMemoryLocked(uint64_t payload, uint64_t total) {
    const uint64_t image = std::max(payload, total);
    uint64_t announced = 0;
    for (const auto& buffer : m_all) announced += buffer->capacity;
    // With the caller's buffers only the discard buffer is new. Otherwise the ring counts too: 4
    // buffers give 5 images, at 300032 bytes each 1500160 in all. The cast keeps the addition from
    // wrapping.
    const uint64_t count = m_hasBuffers ? 1 : uint64_t(bufferCount) + 1;
    if (ombrix::FitsStreamMemory(m_hasBuffers ? announced : 0, count, image)) return U3V_OK;
    Log().Log(U3V_LOG_ERROR, "U3V_Stream::AcquisitionStart: %s",
              ombrix::StreamMemoryRefusal(count, image).c_str());
    return U3V_E_BUFFER_ALLOC;
}

// Ends the receive thread: the pending leader read stops waiting at once, the
// reads of an image in progress within the stream time-out.
void U3vStream::StopReceiving() {
    // Set before the signal, so the woken thread sees the stop. The mutex keeps the leader item
    // from being released while it is signalled.
    m_stopped = true;
    {
        std::lock_guard lock(m_leaderMutex);
        if (m_pendingLeader) OvlK_SetEvent(m_pendingLeader);
    }
    // Waits outside the leader mutex, because the thread takes that mutex on its way out and would
    // otherwise deadlock.
    StopWait();
}

// Also serves after the thread has ended by itself. The thread is gone before the counters are
// read, so they are final. A failure to disable the stream is returned, but the counts are still
// filled in and the library's own ring is still freed, along with images not yet fetched.
U3vStatus U3vStream::AcquisitionStop(uint64_t* images, uint64_t* lost) {
    Log().Log(U3V_LOG_INFO, "U3V_Stream::AcquisitionStop: Call");
    if (!m_open) {
        Log().Log(U3V_LOG_ERROR, "U3V_Stream::AcquisitionStop: Stream interface not open.");
        return U3V_E_STREAM_NOT_OPEN;
    }
    StopReceiving();
    U3vStatus result = EnableStream(false);
    if (images) *images = m_images;
    if (lost) *lost = m_lost;
    if (m_internal) {
        RevokeAll();
        m_internal = false;
    }
    LogClock(Log(), "U3V_Stream::AcquisitionStop: Stop acquisition time: %02d:%02d:%02d");
    return result;
}

// Takes the oldest finished image, waiting at most waitMs. With the caller's buffers, out receives
// the handle, which goes back through Queue; with the library's own ring, the image is copied to
// out and the buffer is reused. Images already finished can still be fetched from the caller's
// buffers after a stop.
U3vStatus U3vStream::GetImage(void* out, uint32_t waitMs, U3vImageInfo* info) {
    // A signal can outlive the image it announced (taken by an earlier call);
    // while the receive thread runs, such a stale signal only means wait on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    StreamBuffer* buffer = nullptr;
    while (!buffer) {
        {
            std::lock_guard lock(m_outputMutex);
            if (!m_output.empty()) {
                buffer = m_output.front();
                m_output.pop_front();
                break;
            }
        }
        auto now = std::chrono::steady_clock::now();
        uint64_t left = now < deadline
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() : 0;
        // Past the deadline this waits for 0 ms, so a signal already set is still noticed.
        if (!m_imageReady.WaitFor(left)) return U3V_E_IMAGE_TIMEOUT;
        std::lock_guard lock(m_outputMutex);
        if (m_output.empty()) {
            if (m_stopped) return U3V_E_NO_IMAGE;
            // Reset under the output mutex while the queue is empty: the thread queues under that
            // mutex and signals afterwards, so the signal of a later image is not lost.
            m_imageReady.Reset();
            continue;
        }
    }
    if (!m_internal) {
        *static_cast<void**>(out) = buffer;
    } else {
        // The plan covers only the low 32 bits of the payload size: no more than the buffer holds is copied.
        std::memcpy(out, buffer->owned.get(), std::min<uint64_t>(m_plan.payload, buffer->d.allocatedSize));
        std::lock_guard lock(m_inputMutex);
        m_input.push_back(buffer);
    }
    if (info) *info = buffer->d.info;
    // Further images may still be queued; the next call finds them because it looks at the queue
    // before it waits.
    m_imageReady.Reset();
    // The image has been handed over all the same. Missing data takes precedence over the
    // trailer's status.
    if (buffer->d.info.shortTransfers) {
        Log().Log(U3V_LOG_WARNING, "U3V_Stream::GetImage: Missing data packets in the image.");
        return U3V_E_MISSING_DATA;
    }
    return buffer->d.trailerStatus;
}

// The caller must hold m_inputMutex. The first announcement after a release starts a new set, with
// empty queues and numbers from 1. For the library's own ring the memory is allocated here;
// otherwise it stays the caller's and the handle is the descriptor's address.
U3vStatus U3vStream::AnnounceLocked(void* memory, uint64_t size, void** handle) {
    try {
        if (!m_hasBuffers) {
            m_all.clear();
            m_input.clear();
            {
                std::lock_guard lock(m_outputMutex);
                m_output.clear();
            }
            m_hasBuffers = true;
            m_announced = 0;
        }
        auto buffer = std::make_unique<StreamBuffer>();
        buffer->d.number = ++m_announced;
        if (m_internal) {
            buffer->owned.reset(new uint8_t[size]);
            buffer->d.allocatedSize = size;
            buffer->d.memory = reinterpret_cast<uint64_t>(buffer->owned.get());
        } else {
            buffer->d.memory = reinterpret_cast<uint64_t>(memory);
            *handle = buffer.get();
        }
        // Set for both kinds of buffer, unlike allocatedSize; AcquisitionStart compares it with
        // the planned total.
        buffer->capacity = size;
        m_input.push_back(buffer.get());
        Log().Log(U3V_LOG_INFO, "U3V_Stream:: Buffer #%d was allocated.", buffer->d.number);
        m_all.push_back(std::move(buffer));
        return U3V_OK;
    } catch (const std::bad_alloc&) {
        Log().Log(U3V_LOG_INFO, "U3V_Stream:: Error allocating the buffer.");
        return U3V_E_BUFFER_ALLOC;
    }
}

U3vStatus U3vStream::Announce(void* memory, uint32_t size, void** handle) {
    std::lock_guard lock(m_inputMutex);
    // While the receive thread runs, a buffer joins the input queue at once:
    // it must hold every read of the current plan, as the start demands.
    if (!m_stopped && size < m_plan.Total()) {
        Log().Log(U3V_LOG_ERROR, "U3V_Stream:: Buffer of %u bytes is smaller than the %llu bytes of an image.", size,
                  static_cast<unsigned long long>(m_plan.Total()));
        return U3V_E_BUFFER_ALLOC;
    }
    // Nor may it join a stream running on buffers of its own: a first
    // announcement would replace the discard buffer the thread writes into.
    if (!m_stopped && m_internal) {
        Log().Log(U3V_LOG_ERROR, "U3V_Stream:: Buffers cannot be announced while the stream runs on its own buffers.");
        return U3V_E_BUFFER_ALLOC;
    }
    return AnnounceLocked(memory, size, handle);
}

// The caller must hold m_inputMutex, and the receive thread must have ended, since the discard
// memory goes too. With m_hasBuffers false, the next start makes its own ring.
void U3vStream::ReleaseAllLocked() {
    m_all.clear();
    m_input.clear();
    {
        std::lock_guard lock(m_outputMutex);
        m_output.clear();
    }
    m_discard.clear();
    m_discard.shrink_to_fit();
    m_hasBuffers = false;
    Log().Log(U3V_LOG_INFO, "All buffers was released.");
}

U3vStatus U3vStream::Revoke(void* handle) {
    std::lock_guard lock(m_inputMutex);
    // The handle is only compared, not followed, so an unknown or null one is ignored and gives
    // U3V_OK.
    auto found = std::find_if(m_all.begin(), m_all.end(), [&](auto& b) { return b.get() == handle; });
    if (found == m_all.end()) return U3V_OK;
    if (!m_stopped) {
        // The receive thread may be writing into it.
        Log().Log(U3V_LOG_ERROR, "U3V_Stream:: Buffer #%d cannot be released during acquisition.",
                  (*found)->d.number);
        return U3V_E_INTERNAL;
    }
    StreamBuffer* buffer = found->get();
    // Both queues hold plain pointers, so they must let go of the buffer before m_all destroys it.
    std::erase(m_input, buffer);
    {
        std::lock_guard outputLock(m_outputMutex);
        std::erase(m_output, buffer);
    }
    Log().Log(U3V_LOG_INFO, "Buffer #%d was released.", buffer->d.number);
    m_all.erase(found);
    // Losing the last buffer resets the whole set, so the next start falls back to the library's
    // own ring.
    if (m_all.empty()) ReleaseAllLocked();
    return U3V_OK;
}

// Does not check for a running acquisition, unlike Revoke: the receive thread must have ended
// first. The input queue points at freed descriptors until ReleaseAllLocked empties it, under the
// same lock.
void U3vStream::RevokeAll() {
    std::lock_guard lock(m_inputMutex);
    while (!m_all.empty()) {
        Log().Log(U3V_LOG_INFO, "Buffer #%d was released.", m_all.back()->d.number);
        m_all.pop_back();
    }
    ReleaseAllLocked();
}

U3vStatus U3vStream::Queue(void* handle) {
    std::lock_guard lock(m_inputMutex);
    for (auto& buffer : m_all)
        if (buffer.get() == handle) {
            // A buffer already waiting is not added again, which would let two images share its
            // memory. An unknown handle is ignored.
            if (std::find(m_input.begin(), m_input.end(), buffer.get()) == m_input.end())
                m_input.push_back(buffer.get());
            break;
        }
    return U3V_OK;
}

// A snapshot in queue order; the first number is the buffer filled next.
std::vector<uint16_t> U3vStream::InputNumbers() {
    std::lock_guard lock(m_inputMutex);
    std::vector<uint16_t> numbers;
    for (StreamBuffer* b : m_input) numbers.push_back(b->d.number);
    return numbers;
}

}  // namespace kavrel
