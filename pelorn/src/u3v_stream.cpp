#include "u3v_stream.h"

#include "objects.h"

#include "GenTL/GenTL.h"

#include <algorithm>
#include <cstring>

namespace pelorn {
namespace {

constexpr uint64_t kSirmRequiredPayloadSize = 0x08;
constexpr auto kProbeAfter = std::chrono::milliseconds(300);  // without images, look at the camera
constexpr uint32_t kMaxRingBuffers = 1000;
constexpr uint64_t kMaxPayload = 0xFFFFFFFFu;  // Kavrel sizes buffers with 32 bits
constexpr uint32_t kUnlimitedFrames = 0xFFFFFFFF;

}  // namespace

int32_t U3vStream::Open(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
                        std::shared_ptr<std::atomic<int>> streaming, U3vStream** stream) {
    if (connection->Lost()) return GC_ERR_NOT_AVAILABLE;
    void* handle = nullptr;
    const U3vStatus status =
        U3V_OpenStream(connection->Device(), connection->Control(), &handle, options->Values().streamTimeoutMs);
    if (status != U3V_OK) {
        if (handle) U3V_CloseStream(handle);  // handed out even when opening failed
        return status == U3V_E_NO_STREAM_INTERFACE ? GC_ERR_NOT_AVAILABLE : connection->Code(status);
    }
    try {
        *stream = new U3vStream(std::move(connection), std::move(options), std::move(streaming), handle);
    } catch (...) {
        U3V_CloseStream(handle);
        return GC_ERR_OUT_OF_MEMORY;
    }
    return GC_ERR_SUCCESS;
}

U3vStream::U3vStream(std::shared_ptr<U3vConnection> connection, std::shared_ptr<const DeviceOptions> options,
                     std::shared_ptr<std::atomic<int>> streaming, void* stream)
    : m_connection(std::move(connection)),
      m_options(std::move(options)),
      m_streaming(std::move(streaming)),
      m_stream(stream) {}

U3vStream::~U3vStream() { U3V_CloseStream(m_stream); }

int32_t U3vStream::StartStream(uint32_t, uint32_t) {
    std::lock_guard lock(m_ringMutex);
    StopLocked();
    if (m_connection->Lost()) return GC_ERR_NOT_AVAILABLE;
    uint64_t sirm = 0, payload = 0;
    if (int32_t r = m_connection->StreamRegisterMap(&sirm); r != 0) return r;
    if (int32_t r = m_connection->Read64(sirm + kSirmRequiredPayloadSize, &payload); r != 0) return r;
    if (payload == 0 || payload > kMaxPayload) return GC_ERR_INVALID_PARAMETER;
    const OptionValues options = m_options->Values();
    const uint32_t count = std::clamp<uint32_t>(options.bufferCount, 1, kMaxRingBuffers);

    try {
        m_ring.assign(count, std::vector<uint8_t>(size_t(payload)));
    } catch (...) {
        m_ring.clear();
        return GC_ERR_OUT_OF_MEMORY;
    }
    // Announcing queues each buffer; buffers announced before the start keep Kavrel off its own.
    for (size_t i = 0; i < m_ring.size(); ++i) {
        void* handle = nullptr;
        if (U3V_AnnounceBuffer(m_stream, m_ring[i].data(), uint32_t(payload), &handle) != U3V_OK || !handle) {
            ReleaseRingLocked();
            return GC_ERR_OUT_OF_MEMORY;
        }
        m_handles[handle] = i;
    }
    U3V_SetStreamTimeout(m_stream, options.streamTimeoutMs);
    // Kavrel would count damaged images towards a frame count, and a counted
    // acquisition would then end short of good frames: the caller counts them.
    if (const U3vStatus status = U3V_AcquisitionStart(m_stream, kUnlimitedFrames); status != U3V_OK) {
        ReleaseRingLocked();
        return m_connection->Code(status);
    }
    m_payloadSize = payload;
    m_blockIds = 0;
    m_missedFrames = 0;
    m_lastBlock = 0;
    m_lastBlockId = 0;
    m_lastSign = std::chrono::steady_clock::now();
    m_stopRequested = false;
    m_started = true;
    ++*m_streaming;
    return GC_ERR_SUCCESS;
}

void U3vStream::ReleaseRingLocked() {
    for (const auto& [handle, slot] : m_handles) U3V_RevokeBuffer(m_stream, handle);
    m_handles.clear();
    m_ring.clear();
}

void U3vStream::StopLocked() {
    if (!m_started) return;
    m_started = false;
    U3V_AcquisitionStop(m_stream, nullptr, nullptr);  // a lost camera's stream stops all the same
    ReleaseRingLocked();
    --*m_streaming;
}

int32_t U3vStream::StopStream(uint32_t) {
    m_stopRequested = true;
    // Kavrel's stop ends a grab waiting in U3V_GetImage at once, which then
    // gives the ring up; the ring goes under the lock.
    if (m_started) U3V_AcquisitionStop(m_stream, nullptr, nullptr);
    std::lock_guard lock(m_ringMutex);
    StopLocked();
    return GC_ERR_SUCCESS;
}

bool U3vStream::StillThere() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastSign < kProbeAfter) return !m_connection->Lost();
    m_lastSign = now;
    return m_connection->Probe();
}

int32_t U3vStream::GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) {
    std::unique_lock lock(m_ringMutex);
    if (!m_started || m_stopRequested || m_connection->Lost()) return kGrabStopped;
    void* handle = nullptr;
    U3vImageInfo info{};
    // Kavrel's own wait: an image, the time-out, or a stop that ends its receiving.
    const U3vStatus status = U3V_GetImage(m_stream, &handle, timeoutMs, &info);
    if (handle) {
        const auto slot = m_handles.find(handle);
        if (slot != m_handles.end() && memory)
            std::memcpy(memory, m_ring[slot->second].data(), size_t(std::min<uint64_t>(size, m_payloadSize)));
        U3V_QueueBuffer(m_stream, handle);
        if (m_lastBlockId != 0 && info.blockId > m_lastBlockId + 1) m_missedFrames += info.blockId - m_lastBlockId - 1;
        m_blockIds += m_lastBlockId != 0 && info.blockId > m_lastBlockId ? info.blockId - m_lastBlockId : 1;
        m_lastBlockId = info.blockId;
        m_lastBlock = uint32_t(info.blockId);
        m_lastSign = std::chrono::steady_clock::now();
        return status == U3V_OK ? kGrabFrame : kGrabLost;  // short transfers or a failing trailer status
    }
    // No image and no time-out: Kavrel no longer receives (stopped, or its thread ended).
    if (status != U3V_E_IMAGE_TIMEOUT || m_stopRequested) return kGrabStopped;
    lock.unlock();
    return StillThere() ? kGrabTimeout : kGrabStopped;
}

int32_t U3vStream::SetStreamParameter(uint32_t id, const void* value, size_t size) {
    // The grab time-out comes with every grab; the parameter is taken and not needed.
    if (id != kStreamParameterGrabTimeout || !value || size < 4) return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

int32_t U3vStream::GetStreamInfo(uint32_t id, void* buffer, size_t* size) {
    switch (id) {
    case kStreamStarted: return Put64(m_started ? 1 : 0, buffer, size);
    case kStreamFrameReady: return Put32(1, buffer, size);  // a grab answers at once or waits by itself
    case kStreamPayloadSize: return Put64(m_payloadSize, buffer, size);
    // USB3 Vision counts whole images: block IDs seen and images missing between them.
    case kStreamTotalPackets: return Put64(m_blockIds, buffer, size);
    case kStreamLostPackets: return Put64(m_missedFrames, buffer, size);
    case kStreamCurrentPackets: return Put32(m_lastBlock, buffer, size);
    case kStreamCurrentLostPackets: return Put32(0, buffer, size);
    case kStreamUnderrun: return Put64(m_missedFrames, buffer, size);
    default: return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t U3vStream::CloseStream() {
    StopStream(0);
    delete this;
    return GC_ERR_SUCCESS;
}

}  // namespace pelorn
