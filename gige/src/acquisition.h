// Stream channel and acquisition control.
#pragma once

#include "device.h"

namespace corvid {

GevStatus OpenStreamChannel(GevDevice& device, uint32_t adapterAddress, uint16_t port, uint32_t multicastGroup);
GevStatus CloseStreamChannel(GevDevice& device);
GevStatus StartAcquisition(GevDevice& device, uint32_t frameCount);
GevStatus StopAcquisition(GevDevice& device);
// Receives and drops whatever waits on the stream socket; the byte count.
uint64_t FlushStreamSocket(GevDevice& device, size_t bufferBytes, uint64_t limit);
void CloseFilterDriver(GevDevice& device);

}  // namespace corvid
