/*
 * Takes the next finished block from the stream session's ring and delivers it either as a copy in
 * the caller's memory or as an index to the ring's own buffer. Both ways take fetchLock first, so
 * one fetch runs at a time, its wait included, and each holds shared pointers to its source while
 * it works. A copy gives its buffer back before returning. A buffer fetched in place stays out
 * until its index is queued again. With a filter driver attached, the driver does the copying
 * instead of the ring.
 */
#include "image_fetch.h"

#include "filter_driver_link.h"
#include "report.h"
#include "stream_session.h"

#include <algorithm>
#include <cstring>

namespace corvid {

namespace {

// Copies one finished block into dest (capacity bytes, at least the payload
// size); what lies beyond the block's buffer is delivered as zeros. A block
// assembled in dest itself is only put into shape there.
void CopyImage(const GevDevice& device, FrameBuffer& b, const StreamGeometry& g, uint8_t* dest) {
    GevImageHeader& h = b.header;
    const uint8_t* source = b.memory;
    auto move = [&](size_t to, size_t from, size_t bytes) {
        if (dest + to != source + from) std::memmove(dest + to, source + from, bytes);
    };
    const uint32_t payload = uint32_t(std::min<size_t>(g.payloadSize, b.capacity));
    // With a payload size of 1000 and a buffer of 800 bytes, payload is 800 and bytes 800 to 999
    // are zeroed here, before any branch below runs.
    if (payload < g.payloadSize) std::memset(dest + payload, 0, g.payloadSize - payload);
    const uint32_t bpp = BytesPerPixel(h.pixelFormat);
    if (h.paddingX != 0 && h.width > 0 && h.height > 0) {
        const size_t line = size_t(bpp) * uint32_t(h.width);
        const size_t stride = line + h.paddingX;
        const size_t limit = size_t(uint32_t(h.height)) * stride;
        // Lines move towards the start, so that in place none overwrites one still to move.
        for (uint32_t y = 0; y < uint32_t(h.height); ++y) {
            const size_t from = y * stride, to = y * line;
            if (from + line > limit || from + line > payload || to + line > payload) {
                ReportIf(device, GEV_LOG_INFO, "[INFO] - Wrong value of Padding X: %d", h.paddingX);
                break;
            }
            move(to, from, line);
        }
    } else if (h.width == -1) {
        // With a width of -1 the height counts bytes, not lines; a negative one copies nothing.
        move(0, 0, std::min<size_t>(uint32_t(std::max(h.height, 0)), payload));
    } else if (b.trailerHeight == uint32_t(std::max(h.height, 0))) {
        move(0, 0, payload);
    } else {
        // The trailer's height replaces the header's, and FetchCopy copies the header afterwards,
        // so the caller sees it. At 640 wide, 1 byte per pixel and a trailer height of 300, 192000
        // bytes are kept and the rest of the payload is zeroed.
        h.height = int32_t(b.trailerHeight);
        const size_t bytes = std::min<size_t>(size_t(std::max(h.width, 0)) * b.trailerHeight * bpp, payload);
        move(0, 0, bytes);
        std::memset(dest + bytes, 0, payload - bytes);
    }
}

// Makes status and missing-packet count agree: an error without missing packets becomes 0, and a
// status of 0 clears the count in both headers. An error with missing packets passes unchanged.
GevStatus SettleStatus(uint16_t status, GevImageHeader& h, GevImageHeader* caller) {
    if (status != 0 && h.missingPackets == 0) return 0;
    if (status == 0 && h.missingPackets != 0) {
        h.missingPackets = 0;
        if (caller) caller->missingPackets = 0;
    }
    return status;
}

// What a fetch reads from, held by the fetch so that a stop may drop it meanwhile.
struct FetchSource {
    std::shared_ptr<StreamSession> session;
    std::shared_ptr<FilterDriverLink> driver;
};

// The stream lock is held just for copying the two pointers, not during the wait for an image.
FetchSource TakeSource(GevDevice& device) {
    std::lock_guard lock(device.stream.lock);
    return {device.stream.session, device.stream.driver};
}

}  // namespace

GevStatus FetchCopy(GevDevice& device, GevImageHeader* header, uint8_t* dest, size_t capacity, int32_t* size) {
    std::lock_guard fetch(device.stream.fetchLock);
    if (size) *size = 0;
    const FetchSource source = TakeSource(device);
    if (source.driver) return source.driver->ReadImage(device, header, dest, capacity, size);
    FrameRing* ring = source.session ? source.session->Ring() : nullptr;
    if (!ring) return GEV_STATUS_TIMEOUT;
    const StreamGeometry& g = source.session->Geometry();
    if (!dest || capacity < g.payloadSize) return GEV_STATUS_MEMORY;
    // While nothing is ready, the next block may be assembled in dest itself.
    FrameBuffer* b = ring->GetForRead(device.stream.settings.imageWaitTimeoutMs.load(), dest,
                                      std::min<size_t>(capacity, g.payloadSize));
    if (!b) return GEV_STATUS_TIMEOUT;
    CopyImage(device, *b, g, dest);
    GevImageHeader h = b->header;
    if (header) *header = h;
    const GevStatus status = SettleStatus(b->status, h, header);
    device.stream.KeepHeader(h);
    ring->ReleaseRead(b);
    if (size) *size = int32_t(g.payloadSize);
    // A nonzero status here still comes with a delivered image, its header and its size.
    return status;
}

GevStatus FetchInPlace(GevDevice& device, GevImageHeader* header, uint8_t* index) {
    std::lock_guard fetch(device.stream.fetchLock);
    const FetchSource source = TakeSource(device);
    if (source.driver) return 0;
    FrameRing* ring = source.session ? source.session->Ring() : nullptr;
    if (!ring) return GEV_STATUS_TIMEOUT;
    FrameBuffer* b = ring->GetForRead(device.stream.settings.imageWaitTimeoutMs.load());
    if (!b) return GEV_STATUS_TIMEOUT;
    b->header.missingPackets = b->missing;
    if (header) *header = b->header;
    device.stream.KeepHeader(b->header);
    if (index) *index = b->index;
    return b->status;
}

// Takes the index that FetchInPlace gave out. Without a ring there is nothing to give back, and
// the call succeeds.
GevStatus QueueInPlace(GevDevice& device, uint8_t index) {
    if (device.stream.driver) return GEV_STATUS_NOT_SUPPORTED;
    std::lock_guard lock(device.stream.lock);
    FrameRing* ring = device.stream.session ? device.stream.session->Ring() : nullptr;
    if (ring) ring->ReleaseRead(ring->ByIndex(index));
    return 0;
}

}  // namespace corvid
