/* CorvidLib: GigE Vision transport library, flat C interface. */
#ifndef CORVIDLIB_H
#define CORVIDLIB_H

#include <stdint.h>

#include "gevproto/image_header.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CORVIDLIB_BUILD)
#define CORVID_API __attribute__((visibility("default")))
#else
#define CORVID_API
#endif

typedef uint16_t GevStatus;

/* A device's own acknowledge status (0x8001 to 0x8FFF) passes through
   unchanged, and its access-denied answer has the value of the library's
   GEV_STATUS_CONNECTION_FAILED: while the device's connection state is
   GEV_CONNECTION_FAILED that value is the library's, otherwise the device's.
   GEVInit and the memory exports only ever pass on the device's. */
enum {
    GEV_STATUS_SUCCESS = 0x0000,
    GEV_STATUS_CONNECTION_FAILED = 0x8006, /* the heartbeat gave up; register access answers this until closed */
    GEV_STATUS_NOT_OPEN = 0xC001,
    GEV_STATUS_ALREADY_OPEN = 0xC002,
    GEV_STATUS_SOCKET = 0xC003,
    GEV_STATUS_SEND = 0xC004,
    GEV_STATUS_RECEIVE = 0xC005,
    GEV_STATUS_MEMORY = 0xC007,
    GEV_STATUS_TIMEOUT = 0xC008,
    GEV_STATUS_WAIT = 0xC009,
    GEV_STATUS_WRONG_ACK = 0xC00A,
    GEV_STATUS_THREAD = 0xC00B,
    GEV_STATUS_SOCKET_OPTION = 0xC00C,
    GEV_STATUS_DRIVER_NOT_OPEN = 0xC00D,
    GEV_STATUS_INCOMPLETE_IMAGE = 0xC010,
    GEV_STATUS_DRIVER_REQUEST = 0xC011,
    GEV_STATUS_ADAPTER_LIST = 0xC018,
    GEV_STATUS_DRIVER_INVALID_HANDLE = 0xC019,
    GEV_STATUS_NOT_SUPPORTED = 0xC020,
    GEV_STATUS_DRIVER_INVALID_REQUEST = 0xC027,
    GEV_STATUS_NO_PRIVILEGE_ANSWER = 0xC02B,
    GEV_STATUS_TEST_PACKET = 0xC02C,
    GEV_STATUS_WRONG_SUBNET = 0xC031
};

/* The starts of the log lines with which a failed GEVInit, GEVOpenStreamChannel,
   GEVSetChannelParameter or acquisition start names the request that ended
   it: "no answer to read
   register 0x00000938" when the device left it unanswered, "write register
   0x00000A00, status 8006" when the device refused it. Reported on the
   caller's thread before the call returns. */
#define GEV_OPEN_FAILED_LINE "[ERROR] - Open device failed: "
#define GEV_STREAM_CHANNEL_FAILED_LINE "[ERROR] - Open stream channel failed: "
#define GEV_START_FAILED_LINE "[ERROR] - Start acquisition failed: "
#define GEV_CHANNEL_PARAMETER_FAILED_LINE "[ERROR] - Set channel parameter failed: "

/* Connection states of GEVGetConnectionStatus. */
enum { GEV_CONNECTION_CONNECTED = 0, GEV_CONNECTION_PRIVILEGE_LOST = 1, GEV_CONNECTION_FAILED = 2 };

/* Access modes kept in the control channel privilege register. */
enum { GEV_ACCESS_MONITOR = 0, GEV_ACCESS_EXCLUSIVE = 1, GEV_ACCESS_CONTROL = 2 };

/* Report levels of the detail mask. */
enum {
    GEV_LOG_INFO = 0x01,
    GEV_LOG_STREAM_WARNING = 0x02,
    GEV_LOG_STREAM_ERROR = 0x04,
    GEV_LOG_REGISTER_TRACE = 0x08
};

typedef struct GevConnectParams {
    uint32_t deviceAddress;   /* network order */
    uint16_t streamPort;      /* 0: choose one */
    uint16_t controlPort;     /* 0: choose one */
    uint32_t adapterAddress;  /* network order */
    uint32_t adapterMask;     /* network order */
    char adapterName[260];
} GevConnectParams;

typedef struct GevDeviceRecord {
    uint32_t ipAddress;          /* network order */
    char manufacturer[32];
    char model[32];
    char deviceVersion[32];
    uint32_t adapterAddress;     /* network order */
    uint32_t adapterMask;        /* network order */
    uint8_t mac[6];
    uint8_t padding1[2];
    uint32_t subnetMask;         /* host order */
    uint32_t gateway;            /* host order */
    char adapterName[260];
    char serialNumber[16];
    char userName[16];
    uint8_t status;              /* 0 free, 1 privilege unknown, 2 other subnet, 3 controlled elsewhere */
    uint8_t padding2[3];
    uint32_t ipConfig;           /* network order */
    uint32_t answeredAgain;
} GevDeviceRecord;

typedef struct GevDeviceList {
    uint8_t count;
    uint8_t dropped;             /* answers the list had no room for (255: that many or more) */
    uint8_t padding[2];
    GevDeviceRecord devices[255];
} GevDeviceList;

typedef struct GevChannelParams {
    uint32_t heartbeatPeriodMs;
    uint32_t controlTimeoutMs;
    uint8_t retryCount;
    uint32_t streamPacketTimeoutMs;
    uint8_t resendBudget;
    uint32_t imageWaitTimeoutMs;
} GevChannelParams;


typedef struct GevEventRecord {
    uint16_t eventId;
    uint16_t streamChannel;
    uint8_t padding1[4];
    uint64_t blockId;
    uint64_t timestamp;
    const void* data;
    uint16_t dataLength;
    uint8_t padding2[6];
} GevEventRecord;

typedef void (*GevLogCallback)(uint8_t device, const char* line);
typedef void (*GevEventCallback)(uint8_t device, const GevEventRecord* event, void* userData);
typedef void (*GevProgressCallback)(uint8_t device, uint32_t percent);
typedef void (*GevDiscoveryProgress)(uint32_t percent);

CORVID_API GevStatus GEVWriteRegister(uint8_t device, uint32_t address, uint8_t count, const uint32_t* values);
CORVID_API GevStatus GEVReadRegister(uint8_t device, uint32_t address, uint8_t count, uint32_t* values);
CORVID_API GevStatus GEVInit(uint8_t device, const GevConnectParams* params, GevLogCallback log, uint8_t reserved, uint8_t accessMode);
CORVID_API GevStatus GEVClose(uint8_t device);
CORVID_API GevStatus GEVGetPixelPtr(uint8_t device, uint32_t offset, void** pointer);
CORVID_API GevStatus debug_info(uint8_t device);
CORVID_API GevStatus GEVSetMemorySize(uint8_t device, int32_t size);
CORVID_API GevStatus GEVGetMemorySize(uint8_t device, int32_t* size);
CORVID_API GevStatus GEVDiscovery(GevDeviceList* list, GevDiscoveryProgress progress, uint32_t timePerAddressMs, uint32_t allSubnets);
CORVID_API GevStatus GEVWriteMemory(uint8_t device, uint32_t address, uint32_t size, const void* data);
CORVID_API GevStatus GEVReadMemory(uint8_t device, uint32_t address, uint32_t size, void* data);
CORVID_API GevStatus GEVSetNetConfig(uint8_t device, uint8_t dhcp, uint32_t ip, uint32_t mask, uint32_t gateway);
CORVID_API GevStatus GEVGetNetConfig(uint8_t device, uint8_t* dhcp, uint32_t* ip, uint32_t* mask, uint32_t* gateway);
CORVID_API GevStatus GEVGetImage(uint8_t device, GevImageHeader* header);
CORVID_API GevStatus get_image_header(uint8_t device, GevImageHeader* header);
CORVID_API GevStatus grab_image(uint8_t device, uint32_t offset, int32_t* size);
CORVID_API GevStatus GEVAcquisitionStart(uint8_t device, uint32_t frameCount);
CORVID_API GevStatus GEVAcquisitionStop(uint8_t device);
CORVID_API GevStatus GEVInitFilterDriver(uint8_t device);
CORVID_API GevStatus GEVCloseFilterDriver(uint8_t device);
CORVID_API GevStatus GEVSetMessageChannelCallback(uint8_t device, GevEventCallback callback, void* userData);
CORVID_API GevStatus GEVSetPacketResend(uint8_t device, uint8_t on);
CORVID_API GevStatus GEVGetPacketResend(uint8_t device, uint8_t* on);
CORVID_API GevStatus GEVGetImageFPS(uint8_t device, double* rate);
CORVID_API GevStatus GEVSetReadWriteParameter(uint8_t device, int32_t timeoutMs, uint8_t retryCount);
CORVID_API GevStatus GEVGetReadWriteParameter(uint8_t device, int32_t* timeoutMs, uint8_t* retryCount);
CORVID_API GevStatus GEVSetHeartbeatRate(uint8_t device, uint32_t timeoutMs);
CORVID_API GevStatus GEVGetHeartbeatRate(uint8_t device, uint32_t* timeoutMs);
CORVID_API GevStatus GEVTestPacket(uint8_t device, int32_t* size);
CORVID_API GevStatus GEVGetFilterDriverVersion(uint8_t device, uint8_t* major, uint8_t* minor);
CORVID_API GevStatus GEVSetChannelParameter(uint8_t device, const GevChannelParams* params);
CORVID_API GevStatus GEVGetChannelParameter(uint8_t device, GevChannelParams* params);
CORVID_API GevStatus GEVForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6]);
CORVID_API GevStatus GEVGetConnectionStatus(uint8_t device, uint8_t* state, uint8_t* second);
CORVID_API GevStatus GEVOpenStreamChannel(uint8_t device, uint32_t adapterAddress, uint16_t port, uint32_t multicastGroup);
CORVID_API GevStatus GEVCloseStreamChannel(uint8_t device);
CORVID_API GevStatus GEVGetTimeOneTick(uint8_t device, double* nanoseconds);
CORVID_API GevStatus GEVGetDetailedLog(uint8_t device, uint8_t* mask);
CORVID_API GevStatus GEVSetDetailedLog(uint8_t device, uint8_t mask);
CORVID_API GevStatus GEVPacketResend(uint8_t device, uint16_t channel, uint64_t blockId, uint32_t first, uint32_t last);
CORVID_API GevStatus GEVTestPacketResend(uint8_t device, uint8_t on, uint16_t first, uint16_t count);
CORVID_API GevStatus GEVTestFindMaxPacketSize(uint8_t device, uint16_t* result, uint16_t minimum, uint16_t maximum, uint16_t step);
CORVID_API GevStatus GEVSetBufferCount(uint8_t device, uint16_t count);
CORVID_API GevStatus GEVGetBufferCount(uint8_t device, uint16_t* count);
CORVID_API GevStatus GEVGetImageBuffer(uint8_t device, GevImageHeader* header, void* destination);
CORVID_API GevStatus GEVGetImageRingBuffer(uint8_t device, GevImageHeader* header, uint8_t* index);
CORVID_API GevStatus GEVQueueRingBuffer(uint8_t device, uint8_t index);
/* bufferSize: the bytes the buffer holds (0: not told; it must then hold the
   payload size). No block is written or read beyond it; a block larger than
   its buffer is delivered incomplete. */
CORVID_API GevStatus GEVSetRingBuffer(uint8_t device, uint32_t bufferSize, void* buffer);
CORVID_API GevStatus GEVReleaseRingBuffer(uint8_t device);
CORVID_API GevStatus GEVAcquisitionStartEx(uint8_t device, uint32_t frameCount);
CORVID_API GevStatus GEVGetPacketsOutOfOrder(uint8_t device, uint8_t* tolerance);
CORVID_API GevStatus GEVSetPacketsOutOfOrder(uint8_t device, uint8_t tolerance);
CORVID_API GevStatus GEVGetFreeBufferCount(uint8_t device, uint16_t* count);
CORVID_API GevStatus GEVSetReadWriteMemoryCallback(uint8_t device, GevProgressCallback callback);

#ifdef __cplusplus
}
static_assert(sizeof(GevConnectParams) == 276, "GevConnectParams layout");
static_assert(sizeof(GevDeviceRecord) == 428, "GevDeviceRecord layout");
static_assert(sizeof(GevDeviceList) == 4 + 255 * 428, "GevDeviceList layout");
static_assert(sizeof(GevChannelParams) == 24, "GevChannelParams layout");
static_assert(sizeof(GevEventRecord) == 40, "GevEventRecord layout");
#endif

#endif
