// The producer's GenTL C functions, loaded from OmbrixTL40.cti: the one
// beside this library, else the first found in the folders of
// GENICAM_GENTL64_PATH.
#pragma once

#include "GenTL/GenTL.h"

#include <string>

namespace framix {

#define FRAMIX_GENTL_FUNCTIONS(X)                                                                                  \
    X(GCInitLib) X(GCGetLastError) X(GCReadPort) X(GCWritePort) X(GCGetPortURL) X(GCGetPortInfo)                  \
    X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData) X(TLOpen) X(TLClose) X(TLUpdateInterfaceList)          \
    X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLOpenInterface) X(IFUpdateDeviceList) X(IFGetNumDevices)          \
    X(IFGetDeviceID) X(IFGetDeviceInfo) X(IFOpenDevice) X(IFClose) X(DevGetPort) X(DevGetNumDataStreams)          \
    X(DevGetDataStreamID) X(DevOpenDataStream) X(DevClose) X(DSAnnounceBuffer) X(DSQueueBuffer) X(DSRevokeBuffer) \
    X(DSFlushQueue) X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetBufferInfo) X(DSGetInfo) X(DSClose)

struct GenTLApi {
#define FRAMIX_GENTL_MEMBER(name) P##name name = nullptr;
    FRAMIX_GENTL_FUNCTIONS(FRAMIX_GENTL_MEMBER)
#undef FRAMIX_GENTL_MEMBER
};

// The producer's functions, loaded once for the process; null with the reason
// when no producer could be loaded.
const GenTLApi* Producer(std::string* why = nullptr);

}  // namespace framix
