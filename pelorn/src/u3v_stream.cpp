#include "u3v_stream.h"

#include "GenTL/GenTL.h"

#include <algorithm>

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
    : StreamCore(std::move(options), std::move(streaming)), m_connection(std::move(connection)), m_stream(stream) {}

U3vStream::~U3vStream() { U3V_CloseStream(m_stream); }

int32_t U3vStream::Begin(const OptionValues& options, uint32_t, uint64_t* payloadSize) {
    uint64_t sirm = 0, payload = 0;
    if (int32_t r = m_connection->StreamRegisterMap(&sirm); r != 0) return r;
    if (int32_t r = m_connection->Read64(sirm + kSirmRequiredPayloadSize, &payload); r != 0) return r;
    if (payload == 0 || payload > kMaxPayload) return GC_ERR_INVALID_PARAMETER;
    const uint32_t count = std::clamp<uint32_t>(options.bufferCount, 1, kMaxRingBuffers);
    // The camera's "required payload" decides nothing about how much memory is committed.
    if (!RingFits(count, payload)) return GC_ERR_OUT_OF_MEMORY;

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
            ReleaseRing();
            return GC_ERR_OUT_OF_MEMORY;
        }
        m_handles[handle] = i;
    }
    U3V_SetStreamTimeout(m_stream, options.streamTimeoutMs);
    // Kavrel would count damaged images towards a frame count, and a counted
    // acquisition would then end short of good frames: the caller counts them.
    if (const U3vStatus status = U3V_AcquisitionStart(m_stream, kUnlimitedFrames); status != U3V_OK) {
        ReleaseRing();
        return m_connection->Code(status);
    }
    m_lastSign = std::chrono::steady_clock::now();
    *payloadSize = payload;
    return GC_ERR_SUCCESS;
}

void U3vStream::ReleaseRing() {
    for (const auto& [handle, slot] : m_handles) U3V_RevokeBuffer(m_stream, handle);
    m_handles.clear();
    m_ring.clear();
}

void U3vStream::End() {
    U3V_AcquisitionStop(m_stream, nullptr, nullptr);
    ReleaseRing();
}

// Kavrel's stop ends a grab waiting in U3V_GetImage at once, which then gives
// the ring up.
void U3vStream::Interrupt() { U3V_AcquisitionStop(m_stream, nullptr, nullptr); }

bool U3vStream::StillThere() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastSign < kProbeAfter) return !m_connection->Lost();
    m_lastSign = now;
    return m_connection->Probe();
}

int32_t U3vStream::Fetch(std::unique_lock<std::mutex>& lock, void* memory, uint64_t size, uint32_t timeoutMs) {
    void* handle = nullptr;
    U3vImageInfo info{};
    // Kavrel's own wait: an image, the time-out, or a stop that ends its receiving.
    U3vStatus status = U3V_GetImage(m_stream, &handle, timeoutMs, &info);
    // Kavrel's longest wait ends; a grab without end waits on while the camera is there.
    while (!handle && status == U3V_E_IMAGE_TIMEOUT && timeoutMs == kGrabWaitForever && !StopRequested() &&
           StillThere())
        status = U3V_GetImage(m_stream, &handle, timeoutMs, &info);
    if (handle) {
        if (const auto slot = m_handles.find(handle); slot != m_handles.end())
            CopyOut(memory, size, m_ring[slot->second].data());
        U3V_QueueBuffer(m_stream, handle);
        CountImage(info.blockId);  // USB3 Vision counts whole images
        m_lastSign = std::chrono::steady_clock::now();
        return status == U3V_OK ? kGrabFrame : kGrabLost;  // short transfers or a failing trailer status
    }
    // No image and no time-out: Kavrel no longer receives (stopped, or its thread ended).
    if (status != U3V_E_IMAGE_TIMEOUT || StopRequested()) return kGrabStopped;
    lock.unlock();
    return StillThere() ? kGrabTimeout : kGrabStopped;
}

}  // namespace pelorn
