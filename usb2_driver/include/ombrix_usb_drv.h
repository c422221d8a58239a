/* OmbrixUsbDrv: the USB 2.0 camera driver as a user-space library.
 *
 * Cameras appear as devices named "QUORVANE-0" to "QUORVANE-O" in the order
 * they arrive. A caller opens one by name, sends it the control codes below
 * through UdrvDeviceIoControl and closes it. Every call returns an NTSTATUS
 * value; none of them throws. Multi-byte fields of the records are
 * little-endian. */
#ifndef OMBRIX_USB_DRV_H
#define OMBRIX_USB_DRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define UDRV_API __attribute__((visibility("default")))
#else
#define UDRV_API
#endif

typedef int32_t UDRV_STATUS;
typedef struct UdrvOpenDevice* UDRV_HANDLE;

#define UDRV_STATUS_SUCCESS ((UDRV_STATUS)0x00000000)
#define UDRV_STATUS_UNSUCCESSFUL ((UDRV_STATUS)0xC0000001)
#define UDRV_STATUS_INVALID_HANDLE ((UDRV_STATUS)0xC0000008)
#define UDRV_STATUS_INVALID_PARAMETER ((UDRV_STATUS)0xC000000D)
#define UDRV_STATUS_NO_MEMORY ((UDRV_STATUS)0xC0000017)
#define UDRV_STATUS_OBJECT_NAME_NOT_FOUND ((UDRV_STATUS)0xC0000034)
#define UDRV_STATUS_OBJECT_NAME_COLLISION ((UDRV_STATUS)0xC0000035)
#define UDRV_STATUS_DELETE_PENDING ((UDRV_STATUS)0xC0000056)
#define UDRV_STATUS_INSUFFICIENT_RESOURCES ((UDRV_STATUS)0xC000009A)

/* Device names: UDRV_DEVICE_NAME_PREFIX followed by the character 48 + index. */
#define UDRV_DEVICE_NAME_PREFIX "QUORVANE-"
#define UDRV_MAX_DEVICES 32

#define IOCTL_UDRV_QUERY_INTERFACE 0x222000u
#define IOCTL_UDRV_QUERY_DEVICE_DESC 0x222004u
#define IOCTL_UDRV_QUERY_CONFIG_DESC 0x222008u
#define IOCTL_UDRV_VENDOR_CONTROL 0x222014u
#define IOCTL_UDRV_NOP 0x222018u
#define IOCTL_UDRV_LOAD_MEMORY_BLOCKS 0x22201Cu
#define IOCTL_UDRV_PORT_RESET 0x222031u
#define IOCTL_UDRV_PIPE_RESET 0x222035u
#define IOCTL_UDRV_PIPE_ABORT 0x22203Du
#define IOCTL_UDRV_SELECT_ALT_SETTING 0x222040u
#define IOCTL_UDRV_QUERY_STRING_DESC 0x222044u
#define IOCTL_UDRV_BULK_IN 0x22204Eu
#define IOCTL_UDRV_BULK_OUT 0x222051u
#define IOCTL_UDRV_QUERY_FRAME_NUMBER 0x222054u
#define IOCTL_UDRV_CONTROL_TRANSFER 0x222059u
#define IOCTL_UDRV_QUERY_LAST_USBD_STATUS 0x22205Cu
#define IOCTL_UDRV_ISO_IN 0x222066u
#define IOCTL_UDRV_ISO_OUT 0x222069u
#define IOCTL_UDRV_LOAD_MEMORY_AT 0x22206Du
#define IOCTL_UDRV_QUERY_VERSION 0x222074u
#define IOCTL_UDRV_STREAM_START 0x222078u
#define IOCTL_UDRV_STREAM_STOP 0x22207Cu
#define IOCTL_UDRV_STREAM_READ 0x222082u
#define IOCTL_UDRV_DEVICE_SET_FEATURE 0x222084u

#pragma pack(push, 1)
/* Input of IOCTL_UDRV_VENDOR_CONTROL. Host to device, the data to send
 * starts at `data` and runs on past the record for `length` bytes (a 1-byte
 * request fits in the record itself). Device to host, the answer comes back
 * in the output buffer. */
typedef struct UdrvVendorControlRequest {
    uint8_t request;
    uint8_t unused;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    uint8_t direction; /* 0 host to device, else device to host */
    uint8_t data;
} UdrvVendorControlRequest;

/* Input of IOCTL_UDRV_CONTROL_TRANSFER; the output buffer carries the data. */
typedef struct UdrvControlTransferRequest {
    uint8_t direction;   /* 0 host to device, else device to host */
    uint8_t requestType; /* 1 class, 2 vendor */
    uint8_t recipient;   /* 0 device, 1 interface, 2 endpoint, 3 other */
    uint8_t unused0;
    uint8_t request;
    uint8_t unused1;
    uint16_t value;
    uint16_t index;
} UdrvControlTransferRequest;

/* Input of the isochronous codes and of the stream codes. */
typedef struct UdrvIsoTransferRequest {
    uint32_t pipeNumber;
    uint32_t packetSize;
    uint32_t packetCount;
    uint32_t framesPerBuffer; /* packets carried by one transfer */
    uint32_t bufferCount;     /* transfers kept in flight */
} UdrvIsoTransferRequest;

/* One record per packet behind the packet data of the isochronous outputs;
 * offset is relative to the data of the transfer that carried the packet. */
typedef struct UdrvIsoPacketDescriptor {
    uint32_t offset;
    uint32_t length;
    int32_t status; /* USBD status of the packet */
} UdrvIsoPacketDescriptor;

typedef struct UdrvDriverVersion {
    uint16_t major;
    uint16_t minor;
    uint16_t build;
} UdrvDriverVersion;
#pragma pack(pop)

/* Pipe of the interface information that IOCTL_UDRV_QUERY_INTERFACE returns
 * (natural alignment, 24 bytes). */
typedef struct UdrvPipeInformation {
    uint16_t maximumPacketSize;
    uint8_t endpointAddress;
    uint8_t interval;
    int32_t pipeType; /* 0 control, 1 isochronous, 2 bulk, 3 interrupt */
    uint64_t pipeHandle;
    uint32_t maximumTransferSize;
    uint32_t pipeFlags;
} UdrvPipeInformation;

/* Header of the interface information; `length` counts the header and every
 * pipe that follows it. */
typedef struct UdrvInterfaceInformation {
    uint16_t length;
    uint8_t interfaceNumber;
    uint8_t alternateSetting;
    uint8_t interfaceClass;
    uint8_t interfaceSubClass;
    uint8_t interfaceProtocol;
    uint8_t reserved;
    uint64_t interfaceHandle;
    uint32_t numberOfPipes;
    uint32_t padding;
    /* UdrvPipeInformation pipes[numberOfPipes]; */
} UdrvInterfaceInformation;

/* Opens a camera by its name ("QUORVANE-0"). A camera whose configuration
 * failed (for example because another process holds it) refuses with
 * UDRV_STATUS_UNSUCCESSFUL; an unknown name gives
 * UDRV_STATUS_OBJECT_NAME_NOT_FOUND. */
UDRV_API UDRV_STATUS UdrvOpen(const char* name, UDRV_HANDLE* handle);

/* Sends one control code. The input buffer holds inLength bytes; the output
 * buffer outLength bytes, which the codes that send data to the camera read
 * instead of writing. *bytesReturned receives the information count. */
UDRV_API UDRV_STATUS UdrvDeviceIoControl(UDRV_HANDLE handle, uint32_t code, const void* in, uint32_t inLength,
                                         void* out, uint32_t outLength, uint32_t* bytesReturned);

UDRV_API UDRV_STATUS UdrvClose(UDRV_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
