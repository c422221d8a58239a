#include "gige_stream.h"

#include "objects.h"

#include "GenTL/GenTL.h"
#include "gevproto/block_ids.h"
#include "gevproto/stream_limits.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace pelorn {
namespace {

constexpr uint32_t kRegPayloadSize = 0xA024;
constexpr uint32_t kRegStreamPacketSize = 0x0D04;
constexpr uint32_t kPacketHeaderBytes = 36;   // IP, UDP and GVSP headers of a standard packet
constexpr uint32_t kFetchSliceMs = 50;        // longest CorvidLib waits for an image per call
constexpr uint32_t kMaxRingBuffers = 255;     // CorvidLib numbers ring buffers with one byte
constexpr uint32_t kRingSlack = 64;
constexpr uint32_t kUnlimitedFrames = 0xFFFFFFFF;

// Whether an in-place fetch handed out a ring buffer (which must go back):
// a complete block, an incomplete one, or one whose leader disagreed with
// the registers. A bad block is skipped; the stream goes on.
bool HoldsBlock(GevStatus status) {
    return status == GEV_STATUS_SUCCESS || status == GEV_STATUS_INCOMPLETE_IMAGE ||
           status == GEV_STATUS_DRIVER_INVALID_REQUEST;
}

// Frames the camera sent that never reached the ring: the blocks skipped
// between two delivered ones. A block older than the last one (delivered out
// of order) skipped nothing.
uint64_t FramesBetween(uint64_t last, uint64_t next) {
    if (last == 0) return 0;
    const int64_t d = gevproto::BlockDistance(last, next, last > 0xFFFF || next > 0xFFFF);
    return d > 1 ? uint64_t(d - 1) : 0;
}

}  // namespace

GigEStream::GigEStream(std::shared_ptr<GevConnection> connection, std::shared_ptr<const DeviceOptions> options,
                       std::shared_ptr<std::atomic<int>> streaming)
    : m_connection(std::move(connection)), m_options(std::move(options)), m_streaming(std::move(streaming)) {}

int32_t GigEStream::StartStream(uint32_t, uint32_t frameCount) {
    std::lock_guard lock(m_ringMutex);
    StopLocked();
    if (m_connection->Lost()) return GC_ERR_NOT_AVAILABLE;
    uint32_t payload = 0, packetSize = 0;
    if (int32_t r = m_connection->ReadRegister(kRegPayloadSize, &payload); r != 0) return r;
    if (int32_t r = m_connection->ReadRegister(kRegStreamPacketSize, &packetSize); r != 0) return r;
    if (payload == 0) return GC_ERR_INVALID_PARAMETER;
    const uint32_t packetPayload = std::max<uint32_t>((packetSize & 0xFFFF) > kPacketHeaderBytes ? (packetSize & 0xFFFF) - kPacketHeaderBytes : 1, 1);
    const OptionValues options = m_options->Values();
    const uint32_t count = std::clamp<uint32_t>(options.bufferCount, 1, kMaxRingBuffers);

    // The camera's payload decides nothing about how much memory is committed.
    if (uint64_t(count) * (uint64_t(payload) + kRingSlack) > gevproto::StreamMemoryLimit()) return GC_ERR_OUT_OF_MEMORY;
    if (options.filterDriver && uint64_t(payload) + kRingSlack > uint64_t(INT32_MAX)) return GC_ERR_OUT_OF_MEMORY;
    std::vector<std::vector<uint8_t>> ring;
    try {
        if (!options.filterDriver) ring.assign(count, std::vector<uint8_t>(size_t(payload) + kRingSlack));
    } catch (...) {
        return GC_ERR_OUT_OF_MEMORY;
    }
    GevStatus status = GEV_STATUS_NOT_OPEN;
    bool driver = false;
    m_connection->With([&](uint8_t n) {
        GevChannelParams channel{};
        if ((status = GEVGetChannelParameter(n, &channel)) != GEV_STATUS_SUCCESS) return;
        channel.streamPacketTimeoutMs = options.streamTimeoutMs;
        channel.resendBudget = uint8_t(options.resendCount);
        channel.imageWaitTimeoutMs = kFetchSliceMs;
        if ((status = GEVSetChannelParameter(n, &channel)) != GEV_STATUS_SUCCESS) return;
        GEVReleaseRingBuffer(n);
        // The filter driver when asked for and available; else the library's socket path.
        driver = options.filterDriver && GEVInitFilterDriver(n) == GEV_STATUS_SUCCESS;
        if (driver) {
            if ((status = GEVSetBufferCount(n, uint16_t(count))) != GEV_STATUS_SUCCESS) return;
            if ((status = GEVSetMemorySize(n, int32_t(payload + kRingSlack))) != GEV_STATUS_SUCCESS) return;
        } else {
            GEVCloseFilterDriver(n);
            for (auto& buffer : ring)
                if ((status = GEVSetRingBuffer(n, uint32_t(buffer.size()), buffer.data())) != GEV_STATUS_SUCCESS)
                    return;
        }
        if ((status = GEVOpenStreamChannel(n, 0, 0, 0)) != GEV_STATUS_SUCCESS) return;
        status = GEVAcquisitionStart(n, frameCount == kUnlimitedFrames ? 0 : frameCount);
        if (status != GEV_STATUS_SUCCESS) GEVReleaseRingBuffer(n);
    });
    if (status != GEV_STATUS_SUCCESS) return m_connection->Code(status);

    m_ring = std::move(ring);
    m_driver = driver;
    m_payloadSize = payload;
    m_packetsPerFrame = (payload + packetPayload - 1) / packetPayload;
    m_totalPackets = 0;
    m_lostPackets = 0;
    m_currentPackets = 0;
    m_currentLostPackets = 0;
    m_missedFrames = 0;
    m_lastBlockId = 0;
    m_stopRequested = false;
    m_started = true;
    ++*m_streaming;
    return GC_ERR_SUCCESS;
}

void GigEStream::StopLocked() {
    if (!m_started) return;
    m_started = false;
    m_connection->With([&](uint8_t n) {
        GEVAcquisitionStop(n);
        GEVReleaseRingBuffer(n);
        if (m_driver) GEVCloseFilterDriver(n);
    });
    m_ring.clear();
    --*m_streaming;
}

int32_t GigEStream::StopStream(uint32_t) {
    m_stopRequested = true;  // a grab in progress gives the ring up within one fetch slice
    std::lock_guard lock(m_ringMutex);
    StopLocked();
    return GC_ERR_SUCCESS;  // a lost camera's stream is stopped all the same
}

int32_t GigEStream::GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        std::unique_lock lock(m_ringMutex);
        if (!m_started || m_stopRequested || m_connection->Lost()) return kGrabStopped;
        GevStatus status = GEV_STATUS_NOT_OPEN;
        GevImageHeader header{};
        uint8_t index = 0;
        int32_t result = kGrabStopped;
        bool fetched = false;
        m_connection->With([&](uint8_t n) {
            if (m_driver) {
                // The driver copies into the library's memory, which it never overruns.
                status = GEVGetImage(n, &header);
                if (status == GEV_STATUS_MEMORY) status = GEV_STATUS_INCOMPLETE_IMAGE;  // larger than announced
                if (!HoldsBlock(status)) return;
                fetched = true;
                void* image = nullptr;
                if (memory && GEVGetPixelPtr(n, 0, &image) == GEV_STATUS_SUCCESS && image)
                    std::memcpy(memory, image, size_t(std::min<uint64_t>(size, m_payloadSize)));
                return;
            }
            status = GEVGetImageRingBuffer(n, &header, &index);
            if (!HoldsBlock(status)) return;
            fetched = true;
            if (index < m_ring.size() && memory)
                std::memcpy(memory, m_ring[index].data(), size_t(std::min<uint64_t>(size, m_payloadSize)));
            GEVQueueRingBuffer(n, index);
        });
        if (fetched) {
            const uint64_t skipped = FramesBetween(m_lastBlockId, header.blockId);
            m_missedFrames += skipped;
            if (m_lastBlockId == 0 || gevproto::BlockDistance(m_lastBlockId, header.blockId, header.blockId > 0xFFFF) > 0)
                m_lastBlockId = header.blockId;
            m_totalPackets += m_packetsPerFrame;
            m_lostPackets += header.missingPackets;
            m_currentPackets = m_packetsPerFrame.load();
            m_currentLostPackets = header.missingPackets;
            result = status == GEV_STATUS_SUCCESS ? kGrabFrame : kGrabLost;
            return result;
        }
        if (status != GEV_STATUS_TIMEOUT) return kGrabStopped;
        lock.unlock();
        if (std::chrono::steady_clock::now() >= deadline) return kGrabTimeout;
    }
}

int32_t GigEStream::SetStreamParameter(uint32_t id, const void* value, size_t size) {
    // The grab time-out comes with every grab; the parameter is taken and not needed.
    if (id != kStreamParameterGrabTimeout || !value || size < 4) return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

int32_t GigEStream::GetStreamInfo(uint32_t id, void* buffer, size_t* size) {
    switch (id) {
    case kStreamStarted: return Put64(m_started ? 1 : 0, buffer, size);
    case kStreamFrameReady: return Put32(1, buffer, size);  // a grab answers at once or waits by itself
    case kStreamPayloadSize: {
        // Before a start the camera's current payload, so that buffers can be sized for it.
        uint32_t payload = uint32_t(m_payloadSize);
        if (!m_started)
            if (int32_t r = m_connection->ReadRegister(kRegPayloadSize, &payload); r != 0) return r;
        return Put64(payload, buffer, size);
    }
    case kStreamTotalPackets: return Put64(m_totalPackets, buffer, size);
    case kStreamLostPackets: return Put64(m_lostPackets, buffer, size);
    case kStreamCurrentPackets: return Put32(m_currentPackets, buffer, size);
    case kStreamCurrentLostPackets: return Put32(m_currentLostPackets, buffer, size);
    case kStreamUnderrun: return Put64(m_missedFrames, buffer, size);
    default: return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t GigEStream::CloseStream() {
    StopStream(0);
    m_connection->With([](uint8_t n) { GEVCloseStreamChannel(n); });
    delete this;
    return GC_ERR_SUCCESS;
}

}  // namespace pelorn
