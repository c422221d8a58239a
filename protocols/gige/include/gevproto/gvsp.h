// GVSP packets and the PACKETRESEND command, as receivers and the simulated
// camera read and write them.
#pragma once

#include "gevproto/gev_wire.h"
#include "gevproto/image_header.h"

#include <cstddef>
#include <cstdint>

namespace gevproto {

constexpr uint16_t kGvspStatusNormal = 0x0000;
constexpr uint16_t kGvspStatusResent = 0x0100;
constexpr size_t kGvspHeaderStandard = 8;
constexpr size_t kGvspHeaderExtended = 20;

// Payload types of leaders and trailers.
constexpr uint16_t kPayloadImage = 0x0001;
constexpr uint16_t kPayloadRaw = 0x0002;
constexpr uint16_t kPayloadChunk = 0x0004;
constexpr uint16_t kPayloadExtendedChunk = 0x0005;
constexpr uint16_t kPayloadImageChunk = 0x4001;

struct GvspPacket {
    uint16_t status = 0;
    bool extended = false;
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    uint8_t format = 0;  // 1 leader, 2 trailer, 3 and 7 payload
};

// False for a datagram too short for its header.
inline bool ParseGvsp(const uint8_t* d, size_t size, GvspPacket* p) {
    if (size < kGvspHeaderStandard) return false;
    p->status = Get16(d);
    p->extended = d[4] & kGvspExtendedIdFlag;
    p->format = d[4] & 0x0F;
    if (p->extended && size < kGvspHeaderExtended) return false;
    p->blockId = p->extended ? Get64(d + 8) : Get16(d + 2);
    p->packetId = p->extended ? Get32(d + 16) : (Get32(d + 4) & 0xFFFFFF);
    return true;
}

inline bool IsImagePayload(uint16_t type) { return type == kPayloadImage || type == kPayloadImageChunk; }

// Leader fields (offsets after the GVSP header).
struct Leader {
    uint16_t payloadType = 0;
    uint64_t timestamp = 0;
    bool image = false;  // the image fields below were present
    uint32_t pixelFormat = 0, sizeX = 0, sizeY = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
    uint32_t rawPayloadSize = 0;  // payload type 0x0002
};

// False when the leader is too short to carry its type and timestamp.
inline bool ParseLeader(const uint8_t* p, size_t bytes, Leader* l) {
    if (bytes < 12) return false;
    l->payloadType = Get16(p + 2);
    l->timestamp = Get64(p + 4);
    l->image = IsImagePayload(l->payloadType) && bytes >= 36;
    if (l->image) {
        l->pixelFormat = Get32(p + 12);
        l->sizeX = Get32(p + 16);
        l->sizeY = Get32(p + 20);
        l->offsetX = Get32(p + 24);
        l->offsetY = Get32(p + 28);
        l->paddingX = Get16(p + 32);
        l->paddingY = Get16(p + 34);
    } else if (l->payloadType == kPayloadRaw && bytes >= 20) {
        l->rawPayloadSize = Get32(p + 16);
    }
    return true;
}

// The image fields of a leader into an image header.
inline void ApplyLeader(const Leader& l, GevImageHeader* h) {
    h->pixelFormat = l.pixelFormat;
    h->width = int32_t(l.sizeX);
    h->height = int32_t(l.sizeY);
    h->offsetX = l.offsetX;
    h->offsetY = l.offsetY;
    h->paddingX = l.paddingX;
    h->paddingY = l.paddingY;
}

// PACKETRESEND: flags 0x10 and 64-bit block ids from GigE Vision 2 on.
constexpr size_t kPacketResendMaxBytes = kHeaderSize + 20;

// Writes the command into out (kPacketResendMaxBytes); its length.
inline size_t BuildPacketResend(uint8_t* out, bool extended, uint16_t requestId, uint16_t channel, uint64_t blockId,
                                uint32_t first, uint32_t last) {
    const uint16_t length = extended ? 20 : 12;
    PutCommandHeader(out, extended ? kFlagExtendedIds : 0, kPacketResendCmd, length, requestId);
    Put16(out + 8, channel);
    Put16(out + 10, extended ? 0 : uint16_t(blockId));
    Put32(out + 12, first);
    Put32(out + 16, last);
    if (extended) Put64(out + 20, blockId);
    return kHeaderSize + length;
}

struct PacketResendRequest {
    bool extended = false;
    uint64_t blockId = 0;
    uint32_t first = 0, last = 0;
};

inline bool ParsePacketResend(const uint8_t* d, size_t size, PacketResendRequest* r) {
    if (size < kHeaderSize + 12) return false;
    r->extended = (d[1] & kFlagExtendedIds) && size >= kHeaderSize + 20;
    r->blockId = r->extended ? Get64(d + 20) : Get16(d + 10);
    r->first = Get32(d + 12);
    r->last = Get32(d + 16);
    return true;
}

}  // namespace gevproto
