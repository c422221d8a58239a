// What both viewers' camera windows do with the producer when they open:
// name the camera's transport and open its first data stream.
#pragma once

#include "gentl/gentl_api.h"
#include "imaging/feature_access.h"

namespace ombrix::imaging {

// The transport of the interface a camera hangs on; Other when it cannot be read.
Transport ReadTransport(const gentl::GenTLApi& api, IF_HANDLE iface);

enum class StreamOpening { Opened, NoStream, Failed };
// What the window shows for a camera without a data stream.
extern const char* const kNoStreamText;  // "Not support grabbing"
// Opens the camera's first data stream into `stream` (null unless opened).
// On Failed the producer's last error tells why, for the caller to report.
StreamOpening OpenFirstDataStream(const gentl::GenTLApi& api, DEV_HANDLE device, DS_HANDLE* stream);

}  // namespace ombrix::imaging
