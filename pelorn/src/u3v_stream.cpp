#include "u3v_stream.h"

#include "GenTL/GenTL.h"
#include "failure_reason.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace pelorn {
namespace {

constexpr uint64_t kSirmRequiredPayloadSize = 0x08;
constexpr auto kProbeAfter = std::chrono::milliseconds(300);  // without images, look at the camera
constexpr uint32_t kMaxRingBuffers = 1000;
constexpr uint64_t kMaxPayload = 0xFFFFFFFFu;  // Kavrel sizes buffers with 32 bits
constexpr uint32_t kUnlimitedFrames = 0xFFFFFFFF;
// Kavrel splits an image into transfers of whole USB packets: a payload of
// whole packets is exactly what its transfers write, so a buffer of the
// payload size holds them all.
constexpr uint64_t kUsbPacket = 1024;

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

int32_t U3vStream::PayloadBeforeStart(uint64_t* payload) {
    uint64_t sirm = 0, value = 0;
    if (int32_t r = m_connection->StreamRegisterMap(&sirm); r != 0) return r;
    if (int32_t r = m_connection->Read64(sirm + kSirmRequiredPayloadSize, &value); r != 0) return r;
    *payload = value;
    return GC_ERR_SUCCESS;
}

int32_t U3vStream::Begin(const OptionValues& options, uint32_t, uint64_t* payloadSize) {
    uint64_t payload = 0;
    if (int32_t r = PayloadBeforeStart(&payload); r != 0) return r;
    if (payload == 0) return Refuse(GC_ERR_INVALID_PARAMETER, "the camera's payload size is 0");
    if (!RingFits(1, payload)) return GC_ERR_OUT_OF_MEMORY;  // Kavrel's discard buffer alone
    if (payload > kMaxPayload)
        return Refuse(GC_ERR_INVALID_PARAMETER, "payload of " + std::to_string(payload) + " bytes is above 4 GiB");
    U3V_SetStreamTimeout(m_stream, options.streamTimeoutMs);

    std::lock_guard lend(m_lendMutex);
    m_payload = payload;
    const bool inPlace = !m_pool.empty() && payload % kUsbPacket == 0 &&
                         std::all_of(m_pool.begin(), m_pool.end(), [&](const Lent& l) { return l.size >= payload; });
    const int32_t r =
        inPlace ? BeginInPlace(payload) : BeginOnRing(std::clamp<uint32_t>(options.bufferCount, 1, kMaxRingBuffers), payload);
    if (r != GC_ERR_SUCCESS) {
        m_pool.clear();
        return r;
    }
    if (!inPlace) m_pool.clear();  // lent too small, or too late: grabs copy from the ring
    m_started = true;
    m_inPlace = inPlace;
    m_idle = false;
    m_lastSign = std::chrono::steady_clock::now();
    *payloadSize = payload;
    return GC_ERR_SUCCESS;
}

int32_t U3vStream::BeginOnRing(uint32_t count, uint64_t payload) {
    // The camera's "required payload" decides nothing about how much memory
    // is committed: the ring, and Kavrel's discard buffer beside it.
    if (!RingFits(uint64_t(count) + 1, payload)) return GC_ERR_OUT_OF_MEMORY;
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
    if (int32_t r = StartKavrel(); r != GC_ERR_SUCCESS) {
        ReleaseRing();
        return r;
    }
    return GC_ERR_SUCCESS;
}

int32_t U3vStream::BeginInPlace(uint64_t payload) {
    // Kavrel's discard buffer, which takes the images that find no lent
    // buffer, is the one image this library commits of its own.
    if (!RingFits(1, payload)) return GC_ERR_OUT_OF_MEMORY;
    // Announced in the order lent, which is the order Kavrel fills them in.
    for (Lent& lent : m_pool) {
        if (!Requeue(lent)) {
            ReleaseRing();
            return GC_ERR_OUT_OF_MEMORY;
        }
    }
    if (int32_t r = StartKavrel(); r != GC_ERR_SUCCESS) {
        ReleaseRing();
        return r;
    }
    return GC_ERR_SUCCESS;
}

// Kavrel would count damaged images towards a frame count, and a counted
// acquisition would then end short of good frames: the caller counts them.
int32_t U3vStream::StartKavrel() {
    const U3vStatus status = U3V_AcquisitionStart(m_stream, kUnlimitedFrames);
    if (status == U3V_OK) return GC_ERR_SUCCESS;
    char why[48];
    std::snprintf(why, sizeof why, "Kavrel status 0x%04X", unsigned(status));
    return Refuse(m_connection->Code(status), why);
}

// Every buffer announced to Kavrel, the ring's and the lent ones, goes back.
void U3vStream::ReleaseRing() {
    for (const auto& [handle, slot] : m_handles) U3V_RevokeBuffer(m_stream, handle);
    m_handles.clear();
    m_ring.clear();
    for (const auto& [handle, memory] : m_memoryOf) U3V_RevokeBuffer(m_stream, handle);
    m_memoryOf.clear();
    m_handleOf.clear();
    for (Lent& lent : m_pool) lent.withKavrel = false;
}

void U3vStream::End() {
    {
        std::lock_guard lend(m_lendMutex);
        U3V_AcquisitionStop(m_stream, nullptr, nullptr);
        ReleaseRing();
        m_pool.clear();  // a stop gives back every lent buffer
        m_started = m_inPlace = m_idle = false;
    }
    m_lendChanged.notify_all();
}

// Kavrel's stop ends a grab waiting in U3V_GetImage at once, which then gives
// the ring up.
void U3vStream::Interrupt() {
    {
        std::lock_guard lend(m_lendMutex);
        U3V_AcquisitionStop(m_stream, nullptr, nullptr);
    }
    m_lendChanged.notify_all();
}

bool U3vStream::FillsInPlace() {
    std::lock_guard lend(m_lendMutex);
    return m_started && m_inPlace;
}

std::vector<U3vStream::Lent>::iterator U3vStream::FindLent(const void* memory) {
    return std::find_if(m_pool.begin(), m_pool.end(), [&](const Lent& l) { return l.memory == memory; });
}

bool U3vStream::Requeue(Lent& lent) {
    if (const auto known = m_handleOf.find(lent.memory); known != m_handleOf.end()) {
        U3V_QueueBuffer(m_stream, known->second);
    } else {
        // Announcing queues the buffer.
        void* handle = nullptr;
        if (U3V_AnnounceBuffer(m_stream, lent.memory, uint32_t(m_payload), &handle) != U3V_OK || !handle) return false;
        m_handleOf[lent.memory] = handle;
        m_memoryOf[handle] = lent.memory;
    }
    lent.withKavrel = true;
    return true;
}

int32_t U3vStream::LendBuffer(void* memory, uint64_t size) {
    std::unique_lock lend(m_lendMutex);
    // The same memory twice would be filled twice at once: only its first lending counts.
    if (!memory || FindLent(memory) != m_pool.end()) return GC_ERR_INVALID_PARAMETER;
    if (!m_started) {
        m_pool.push_back({memory, size, false});  // for the next start
        return GC_ERR_SUCCESS;
    }
    if (!m_inPlace || size < m_payload) return GC_ERR_NOT_IMPLEMENTED;
    m_pool.push_back({memory, size, false});
    if (!Requeue(m_pool.back())) {
        m_pool.pop_back();
        return GC_ERR_OUT_OF_MEMORY;
    }
    if (m_idle && !StopRequested() && StartKavrel() == GC_ERR_SUCCESS) {
        m_idle = false;
        lend.unlock();
        m_lendChanged.notify_all();
    }
    return GC_ERR_SUCCESS;
}

// Kavrel's queue gives no buffer back while it runs: it is stopped, the
// buffers leave it, and it starts again on the others.
int32_t U3vStream::ReclaimBuffer(void* memory) {
    auto matches = [memory](const Lent& l) { return !memory || l.memory == memory; };
    {
        std::lock_guard lend(m_lendMutex);
        const bool withKavrel =
            std::any_of(m_pool.begin(), m_pool.end(), [&](const Lent& l) { return matches(l) && l.withKavrel; });
        if (!m_started || !withKavrel) {
            std::erase_if(m_pool, matches);
            return GC_ERR_SUCCESS;
        }
        // From here Kavrel writes into no buffer, and a fetch waiting for it gives the ring up.
        ++m_restarts;
        ++m_reclaiming;
        U3V_AcquisitionStop(m_stream, nullptr, nullptr);
    }
    // No fetch holds an image of Kavrel's while its descriptors go.
    auto ring = LockRing();
    {
        std::lock_guard lend(m_lendMutex);
        --m_reclaiming;
        std::erase_if(m_pool, [&](const Lent& l) {
            if (!matches(l)) return false;
            if (const auto known = m_handleOf.find(l.memory); l.withKavrel && known != m_handleOf.end()) {
                U3V_RevokeBuffer(m_stream, known->second);
                m_memoryOf.erase(known->second);
                m_handleOf.erase(known);
            }
            return true;
        });
        if (!m_started) return GC_ERR_SUCCESS;  // a stop came between and gave everything back
        // Without a buffer announced Kavrel would start on buffers of its
        // own: it waits for the next one lent.
        m_idle = m_handleOf.empty() || StopRequested() || StartKavrel() != GC_ERR_SUCCESS;
    }
    m_lendChanged.notify_all();
    return GC_ERR_SUCCESS;
}

bool U3vStream::StillThere() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastSign < kProbeAfter) return !m_connection->Lost();
    m_lastSign = now;
    return m_connection->Probe();
}

U3vStream::Image U3vStream::NextImage(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs) {
    Image image;
    const bool forever = timeoutMs == kGrabWaitForever;
    uint64_t restarts;
    {
        std::unique_lock lend(m_lendMutex);
        // Buffers are being taken back from Kavrel: the ring is theirs first.
        if (m_reclaiming) {
            image.result = kGrabTimeout;
            return image;
        }
        // Every lent buffer was taken back: nothing comes until one is lent
        // again. A restart that failed (the camera busy) is tried again here.
        auto restart = [&] {
            if (m_idle && !m_handleOf.empty() && !StopRequested()) m_idle = StartKavrel() != GC_ERR_SUCCESS;
        };
        restart();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
        bool there = true;
        while (m_idle && !StopRequested() && there && (forever || std::chrono::steady_clock::now() < until)) {
            const std::chrono::nanoseconds left = until - std::chrono::steady_clock::now();
            m_lendChanged.wait_for(lend, forever ? std::chrono::nanoseconds(kProbeAfter)
                                                 : std::min<std::chrono::nanoseconds>(kProbeAfter, left));
            there = StillThere();
            restart();
        }
        if (m_idle) {
            image.result = StopRequested() || !there ? kGrabStopped : kGrabTimeout;
            return image;
        }
        restarts = m_restarts;
    }
    // Kavrel's own wait: an image, the time-out, or a stop that ends its receiving.
    image.status = U3V_GetImage(m_stream, &image.handle, timeoutMs, &image.info);
    // Kavrel's longest wait ends; a grab without end waits on while the camera is there.
    while (!image.handle && image.status == U3V_E_IMAGE_TIMEOUT && forever && !StopRequested() && StillThere())
        image.status = U3V_GetImage(m_stream, &image.handle, timeoutMs, &image.info);
    if (image.handle) {
        m_lastSign = std::chrono::steady_clock::now();
        return image;
    }
    if (StopRequested()) {
        image.result = kGrabStopped;
    } else if (image.status != U3V_E_IMAGE_TIMEOUT) {
        // No image and no time-out: Kavrel no longer receives; unless we
        // stopped it to take buffers back, it stopped by itself.
        std::lock_guard lend(m_lendMutex);
        image.result = m_restarts != restarts || m_idle ? kGrabTimeout : kGrabStopped;
    } else {
        lock.unlock();
        image.result = StillThere() ? kGrabTimeout : kGrabStopped;
    }
    return image;
}

FrameInfo U3vStream::FrameOf(const Image& image) const {
    const U3vImageInfo& leader = image.info;
    FrameInfo info;
    info.frameId = leader.blockId;
    info.timestamp = leader.timestamp;
    info.tickFrequency = 1000000000;  // USB3 Vision leaders count nanoseconds
    info.hasTimestamp = 1;
    info.dataSize = leader.validPayloadSize ? leader.validPayloadSize : m_payload;
    info.pixelFormat = leader.pixelFormat;
    info.width = leader.sizeX;
    info.height = leader.sizeY;
    info.offsetX = leader.offsetX;
    info.offsetY = leader.offsetY;
    info.paddingX = leader.paddingX;
    info.payloadType = (leader.payloadType & 0xBFFF) == 0x0001 ? PAYLOAD_TYPE_IMAGE
                       : leader.payloadType == 0x4000         ? PAYLOAD_TYPE_CHUNK_ONLY
                                                              : PAYLOAD_TYPE_DEVICE_SPECIFIC;
    info.incomplete = image.status != U3V_OK || leader.shortTransfers != 0;
    return info;
}

int32_t U3vStream::Fetch(std::unique_lock<std::mutex>& lock, void* memory, uint64_t size, uint32_t timeoutMs) {
    const Image image = NextImage(lock, timeoutMs);
    if (!image.handle) return image.result;
    if (const auto slot = m_handles.find(image.handle); slot != m_handles.end()) {
        CopyOut(memory, size, m_ring[slot->second].data());
        U3V_QueueBuffer(m_stream, image.handle);
    } else {
        // A buffer that was not lent, while Kavrel fills the lent ones: the
        // image is copied out of the one it landed in, which goes back.
        std::lock_guard lend(m_lendMutex);
        const auto filled = m_memoryOf.find(image.handle);
        const auto lent = filled == m_memoryOf.end() ? m_pool.end() : FindLent(filled->second);
        if (lent != m_pool.end()) {
            CopyOut(memory, size, lent->memory);
            if (!Requeue(*lent)) lent->withKavrel = false;
        }
    }
    NoteFrame(FrameOf(image), memory ? size : 0);
    CountImage(image.info.blockId);  // USB3 Vision counts whole images
    return image.status == U3V_OK ? kGrabFrame : kGrabLost;  // short transfers or a failing trailer status
}

int32_t U3vStream::FetchLent(std::unique_lock<std::mutex>& lock, void** memory, uint32_t timeoutMs) {
    const Image image = NextImage(lock, timeoutMs);
    if (!image.handle) return image.result;
    CountImage(image.info.blockId);
    std::lock_guard lend(m_lendMutex);
    const auto filled = m_memoryOf.find(image.handle);
    const auto lent = filled == m_memoryOf.end() ? m_pool.end() : FindLent(filled->second);
    if (lent == m_pool.end()) return kGrabLost;  // a ring buffer's image: no lent buffer holds it
    if (image.status != U3V_OK) {
        // A damaged image: its buffer stays lent and waits for another.
        if (!Requeue(*lent)) lent->withKavrel = false;
        return kGrabLost;
    }
    NoteFrame(FrameOf(image), lent->size);
    *memory = lent->memory;
    m_pool.erase(lent);  // it leaves the input pool
    return kGrabFrame;
}

}  // namespace pelorn
