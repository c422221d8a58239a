#include "packet_test.h"

namespace corvid {

GevStatus TestPacket(GevDevice&, int32_t* size) {
    if (size) *size = 0;
    return GEV_STATUS_NOT_SUPPORTED;
}

GevStatus FindMaxPacketSize(GevDevice&, uint16_t* result, uint16_t, uint16_t, uint16_t) {
    if (result) *result = 0;
    return GEV_STATUS_NOT_SUPPORTED;
}

}  // namespace corvid
