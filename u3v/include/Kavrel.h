/* Kavrel: USB3 Vision transport library. Every export returns a U3vStatus:
 * 0 success, 0x8000-0xBFFF warnings, 0xC000 and above errors; a camera's own
 * acknowledge status is passed through unchanged.
 *
 * Threads. An open device and its control channel run none: UVCP commands
 * run on the caller's thread, one at a time per channel. Per open camera at
 * most two threads of the library's own run:
 *   - the event thread, started by U3V_OpenEvent and joined by U3V_CloseEvent;
 *     the event callback runs on it;
 *   - the receive thread of the stream, started by U3V_AcquisitionStart and
 *     joined by U3V_AcquisitionStop or U3V_CloseStream (it also ends by itself
 *     once the frame count is reached); it fills the queued buffers.
 * U3V_GetImage, U3V_QueueBuffer and U3V_AcquisitionStop may come from any one
 * thread while the receive thread runs: a stop ends a U3V_GetImage waiting on
 * another thread. Buffers are announced and revoked while the stream is
 * stopped. Below the library the USB layer runs one event thread per process
 * for real devices (libusb); a simulated device runs one bus thread. */
#ifndef KAVREL_H
#define KAVREL_H

#include <stdint.h>

#if defined(__GNUC__)
#define KAVREL_API __attribute__((visibility("default")))
#else
#define KAVREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t U3vStatus;

enum {
    U3V_OK = 0,
    U3V_W_INDEX_OUT_OF_RANGE = 0x8002,
    U3V_W_TRANSFER_FAILED = 0x800B,
    U3V_E_DRIVER_OPEN = 0xC001,
    U3V_E_DESCRIPTOR = 0xC002,
    U3V_E_NO_DEVICES = 0xC003,
    U3V_E_STRING_DESCRIPTOR = 0xC005,
    U3V_E_CLAIM_CONTROL = 0xC006,
    U3V_E_CONTROL_NOT_OPEN = 0xC007,
    U3V_E_ACK_PREFIX = 0xC008,
    U3V_E_ACK_COMMAND = 0xC009,
    U3V_E_ACK_REQUEST_ID = 0xC00A,
    U3V_E_XML_SIZE_ZERO = 0xC00B,
    U3V_E_XML_READ = 0xC00C,
    U3V_E_XML_FILE_OPEN = 0xC00D,
    U3V_E_XML_BLOCK_WRITE = 0xC00E,
    U3V_E_MANIFEST_WRITE = 0xC00F,
    U3V_E_NO_EVENT_INTERFACE = 0xC010,
    U3V_E_CLAIM_EVENT = 0xC011,
    U3V_E_EVENT_NOT_OPEN = 0xC012,
    U3V_E_NO_EIRM = 0xC013,
    U3V_E_NO_STREAM_INTERFACE = 0xC014,
    U3V_E_CLAIM_STREAM = 0xC015,
    U3V_E_STREAM_NOT_OPEN = 0xC016,
    U3V_E_NO_IMAGE = 0xC017,
    U3V_E_IMAGE_TIMEOUT = 0xC018,
    U3V_E_MISSING_DATA = 0xC019,
    U3V_E_NULL_OBJECT = 0xC01A,
    U3V_E_INTERNAL = 0xC01B,
    U3V_E_NO_SUCH_GUID = 0xC01C,
    U3V_E_UNZIP = 0xC01D,
    U3V_E_BUFFER_ALLOC = 0xC01E,
};

/* Log levels handed to the log callback and set in a device's level mask. */
enum { U3V_LOG_INFO = 1, U3V_LOG_WARNING = 2, U3V_LOG_ERROR = 4 };

#pragma pack(push, 1)
typedef struct U3vDeviceRecord {
    uint32_t genCpVersion;
    uint32_t u3vVersion;
    char guid[13];
    char vendorName[64];
    char modelName[64];
    char familyName[64];
    char deviceVersion[64];
    char manufacturerInfo[64];
    char serialNumber[64];
    char userDefinedName[64];
    uint8_t speedSupport;
    uint8_t inUse;
} U3vDeviceRecord;

typedef struct U3vImageInfo {
    uint64_t blockId;
    uint64_t timestamp;
    uint32_t pixelFormat;
    uint32_t sizeX;
    uint32_t sizeY;
    uint32_t offsetX;
    uint32_t offsetY;
    uint16_t paddingX;
    uint32_t shortTransfers;
    uint16_t payloadType;
    uint64_t validPayloadSize;
    uint32_t trailerSizeY;
} U3vImageInfo;
#pragma pack(pop)

/* Size of the driver device information that U3V_OpenDevice can copy out. */
#define U3V_DRIVER_INFO_SIZE 2596

typedef void (*U3V_LogCallback)(int level, const char* text);
typedef void (*U3V_EventCallback)(uint16_t eventId, uint64_t timestamp, uint32_t dataLength, uint64_t data,
                                  void* user);
typedef void (*U3V_ProgressCallback)(uint32_t percent);

KAVREL_API U3vStatus U3V_DiscoveryDevices(uint16_t* count);
KAVREL_API U3vStatus U3V_GetDeviceInfo(uint16_t index, U3vDeviceRecord* record);
KAVREL_API U3vStatus U3V_OpenDevice(const char* guid, void** device, U3V_LogCallback log, uint8_t logMask,
                                    void* driverInfo);
KAVREL_API U3vStatus U3V_ResetDevice(void* device);
KAVREL_API U3vStatus U3V_CloseDevice(void* device);
KAVREL_API U3vStatus U3V_SetDetailedLog(void* device, uint8_t logMask);
KAVREL_API U3vStatus U3V_GetDetailedLog(void* device, uint8_t* logMask);

KAVREL_API U3vStatus U3V_OpenControl(void* device, void** control);
KAVREL_API U3vStatus U3V_CloseControl(void* control);
KAVREL_API U3vStatus U3V_ReadMem(void* control, uint64_t address, uint16_t length, void* buffer);
KAVREL_API U3vStatus U3V_WriteMem(void* control, uint64_t address, uint16_t length, const void* data);
KAVREL_API U3vStatus U3V_MaximumDeviceResponseTime(void* control, uint32_t* milliseconds);
KAVREL_API U3vStatus U3V_ReadXml(void* control, uint8_t** data, int32_t* size, int save);
KAVREL_API U3vStatus U3V_WriteXml(void* control, const char* path, uint32_t fileAddress, uint64_t manifestAddress,
                                  uint32_t fileVersion, uint16_t schema, U3V_ProgressCallback progress);

KAVREL_API U3vStatus U3V_OpenEvent(void* device, void* control, void** event, U3V_EventCallback callback,
                                   uint32_t timeoutMs, void* user);
KAVREL_API U3vStatus U3V_CloseEvent(void* event);

KAVREL_API U3vStatus U3V_OpenStream(void* device, void* control, void** stream, uint32_t timeoutMs);
KAVREL_API U3vStatus U3V_CloseStream(void* stream);
KAVREL_API U3vStatus U3V_AcquisitionStart(void* stream, uint32_t framesToAcquire);
KAVREL_API U3vStatus U3V_AcquisitionStop(void* stream, uint64_t* imageCount, uint64_t* lostImageCount);
/* Caller buffers: out receives the filled buffer's handle (void**). Internal
 * buffers: the image is copied into the memory out points to. */
KAVREL_API U3vStatus U3V_GetImage(void* stream, void* out, uint32_t timeoutMs, U3vImageInfo* info);
KAVREL_API U3vStatus U3V_GetTransferSize(void* stream, uint32_t* bytes);
KAVREL_API U3vStatus U3V_SetTransferSize(void* stream, uint32_t bytes);
KAVREL_API U3vStatus U3V_GetBufferCount(void* stream, uint32_t* count);
KAVREL_API U3vStatus U3V_SetBufferCount(void* stream, uint32_t count);
KAVREL_API U3vStatus U3V_AnnounceBuffer(void* stream, void* memory, uint32_t size, void** handle);
KAVREL_API U3vStatus U3V_RevokeBuffer(void* stream, void* handle);
KAVREL_API U3vStatus U3V_QueueBuffer(void* stream, void* handle);
KAVREL_API U3vStatus U3V_GetStreamTimeout(void* stream, uint32_t* milliseconds);
KAVREL_API U3vStatus U3V_SetStreamTimeout(void* stream, uint32_t milliseconds);

#ifdef __cplusplus
}
/* Exported with C++ linkage, as a function of one pointer. */
KAVREL_API U3vStatus U3V_TestEvent(void* event);
#endif

#endif
