// Exports of the data plane.
#include "export_guard.h"

using namespace corvid;

#define NOT_YET(name, ...) \
    CORVID_EXPORT GevStatus name(uint8_t number, ##__VA_ARGS__) { \
        return WithDevice(number, [](GevDevice&) -> GevStatus { return GEV_STATUS_NOT_SUPPORTED; }); }

NOT_YET(GEVGetPixelPtr, uint32_t, void**)
NOT_YET(GEVSetMemorySize, int32_t)
NOT_YET(GEVGetMemorySize, int32_t*)
NOT_YET(GEVGetImage, GevImageHeader*)
NOT_YET(get_image_header, GevImageHeader*)
NOT_YET(grab_image, uint32_t, int32_t*)
NOT_YET(GEVAcquisitionStart, uint32_t)
NOT_YET(GEVAcquisitionStop)
NOT_YET(GEVInitFilterDriver)
NOT_YET(GEVCloseFilterDriver)
NOT_YET(GEVSetPacketResend, uint8_t)
NOT_YET(GEVGetPacketResend, uint8_t*)
NOT_YET(GEVGetImageFPS, double*)
NOT_YET(GEVTestPacket, int32_t*)
NOT_YET(GEVGetFilterDriverVersion, uint8_t*, uint8_t*)
NOT_YET(GEVOpenStreamChannel, uint32_t, uint16_t, uint32_t)
NOT_YET(GEVCloseStreamChannel)
NOT_YET(GEVTestPacketResend, uint8_t, uint16_t, uint16_t)
NOT_YET(GEVTestFindMaxPacketSize, uint16_t*, uint16_t, uint16_t, uint16_t)
NOT_YET(GEVSetBufferCount, uint16_t)
NOT_YET(GEVGetBufferCount, uint16_t*)
NOT_YET(GEVGetImageBuffer, GevImageHeader*, void*)
NOT_YET(GEVGetImageRingBuffer, GevImageHeader*, uint8_t*)
NOT_YET(GEVQueueRingBuffer, uint8_t)
NOT_YET(GEVSetRingBuffer, uint32_t, void*)
NOT_YET(GEVReleaseRingBuffer)
NOT_YET(GEVAcquisitionStartEx, uint32_t)
NOT_YET(GEVGetPacketsOutOfOrder, uint8_t*)
NOT_YET(GEVSetPacketsOutOfOrder, uint8_t)
NOT_YET(GEVGetFreeBufferCount, uint16_t*)
