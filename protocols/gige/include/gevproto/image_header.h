/* The header that accompanies each GigE Vision image: CorvidLib hands it to
   its callers, the filter driver keeps it in the same 56-byte layout. */
#ifndef GEVPROTO_IMAGE_HEADER_H
#define GEVPROTO_IMAGE_HEADER_H

#include <stdint.h>

typedef struct GevImageHeader {
    uint64_t blockId;
    uint64_t timestamp;
    uint32_t pixelFormat;
    int32_t width;   /* -1 for non-image payloads */
    int32_t height;  /* the payload size for non-image payloads */
    uint32_t offsetX;
    uint32_t offsetY;
    uint16_t paddingX;
    uint16_t paddingY;
    uint32_t missingPackets;
    uint16_t payloadType;
    uint16_t padding;
    uint32_t chunkDataPayloadLength;
    uint32_t chunkLayoutId;
} GevImageHeader;

#ifdef __cplusplus
static_assert(sizeof(GevImageHeader) == 56, "GevImageHeader layout");
#endif

#endif
