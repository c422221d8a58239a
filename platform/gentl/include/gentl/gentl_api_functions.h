/* The GenTL functions a consumer of a loaded producer calls, by name: the
   members of gentl::GenTLApi, each resolved from the .cti. Plain C, so that a
   stand-in producer can export the same names. */
#ifndef OMBRIX_GENTL_GENTL_API_FUNCTIONS_H
#define OMBRIX_GENTL_GENTL_API_FUNCTIONS_H

#define GENTL_API_FUNCTIONS(X)                                                                                   \
    X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort) X(GCGetPortURL) X(GCGetPortInfo)  \
    X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData) X(TLOpen) X(TLClose) X(TLUpdateInterfaceList)       \
    X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLOpenInterface) X(IFClose) X(IFGetInfo) X(IFUpdateDeviceList)  \
    X(IFGetNumDevices) X(IFGetDeviceID) X(IFGetDeviceInfo) X(IFOpenDevice) X(DevGetPort) X(DevGetNumDataStreams) \
    X(DevGetDataStreamID) X(DevOpenDataStream) X(DevClose) X(DSAnnounceBuffer) X(DSQueueBuffer) X(DSRevokeBuffer) \
    X(DSFlushQueue) X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetBufferInfo) X(DSGetInfo) X(DSClose)   \
    X(GCGetNumPortURLs) X(GCGetPortURLInfo)

#endif
