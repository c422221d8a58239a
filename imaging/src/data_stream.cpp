/*
 * Finds out a camera's transport from its interface and opens the first data stream of its device,
 * telling a device without streams apart from a failed call.
 */
#include "imaging/data_stream.h"

namespace ombrix::imaging {

const char* const kNoStreamText = "Not support grabbing";

Transport ReadTransport(const gentl::GenTLApi& api, IF_HANDLE iface) {
    char text[1025] = {};
    size_t size = 1024;
    INFO_DATATYPE type = 0;
    if (!iface || api.IFGetInfo(iface, INTERFACE_INFO_ID, &type, text, &size) != GC_ERR_SUCCESS) return Transport::Other;
    return TransportFromInterfaceId(text);  // the last byte stays 0 whatever the producer writes
}

// The handle is non-null only if the producer opened a stream; whatever a failed open may have
// written is cleared again.
StreamOpening OpenFirstDataStream(const gentl::GenTLApi& api, DEV_HANDLE device, DS_HANDLE* stream) {
    *stream = nullptr;
    uint32_t count = 0;
    if (api.DevGetNumDataStreams(device, &count) != GC_ERR_SUCCESS) return StreamOpening::Failed;
    if (count == 0) return StreamOpening::NoStream;
    char id[1025] = {};
    size_t size = 1024;
    if (api.DevGetDataStreamID(device, 0, id, &size) != GC_ERR_SUCCESS ||
        api.DevOpenDataStream(device, id, stream) != GC_ERR_SUCCESS) {
        *stream = nullptr;
        return StreamOpening::Failed;
    }
    return StreamOpening::Opened;
}

}  // namespace ombrix::imaging
