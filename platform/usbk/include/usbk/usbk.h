// The USB layer that Kavrel stands on: a device list, a driver function table,
// pools of overlapped items and device reset, in the shape Kavrel calls them.
// Two back ends serve it: libusb-1.0 for real devices and simulated USB3 Vision
// devices for tests (see SelectBackend).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The layer is a shared library with hidden symbols; what this header
// declares is its interface.
#pragma GCC visibility push(default)

namespace usbk {

// System error codes reported through GetLastError.
enum : uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_BAD_LENGTH = 24,
    ERROR_GEN_FAILURE = 31,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_SEM_TIMEOUT = 121,
    ERROR_BUSY = 170,
    WAIT_TIMEOUT = 258,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_OPERATION_ABORTED = 995,
    ERROR_IO_PENDING = 997,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);

enum KUSB_DRVID : int {
    KUSB_DRVID_LIBUSBK = 0,
    KUSB_DRVID_LIBUSB0 = 1,
    KUSB_DRVID_WINUSB = 2,
    KUSB_DRVID_LIBUSB0_FILTER = 3,
};

// One device of the list, 2,596 bytes like the record callers copy around.
struct KLST_DEVINFO {
    int32_t Vid;
    int32_t Pid;
    int32_t DriverID;       // KUSB_DRVID
    int32_t BusNumber;
    int32_t DeviceAddress;
    char Service[64];       // driver service name, e.g. "WinUSB", "usbfs"
    char InstanceID[256];   // stable text that names the device on its back end
    char DevicePath[256];
    uint8_t Reserved[2596 - 5 * 4 - 64 - 256 - 256];
};
static_assert(sizeof(KLST_DEVINFO) == 2596);

struct KLST_LIST;
using KLST_HANDLE = KLST_LIST*;
struct KUSB_DEVICE;
using KUSB_HANDLE = KUSB_DEVICE*;
struct KOVL_POOL;
using KOVL_POOL_HANDLE = KOVL_POOL*;
struct KOVL_ITEM;
using KOVL_HANDLE = KOVL_ITEM*;

struct WINUSB_SETUP_PACKET {
    uint8_t RequestType;
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
    uint16_t Length;
};

// Pipe policy: transfer time-out in milliseconds (value of 4 bytes), 0 = none.
constexpr uint32_t PIPE_TRANSFER_TIMEOUT = 3;

struct KUSB_DRIVER_API {
    int DriverID;
    bool (*Init)(KUSB_HANDLE* handle, const KLST_DEVINFO* info);
    bool (*Free)(KUSB_HANDLE handle);
    bool (*GetDescriptor)(KUSB_HANDLE handle, uint8_t type, uint8_t index, uint16_t languageId, uint8_t* buffer,
                          uint32_t size, uint32_t* lengthTransferred);
    bool (*ControlTransfer)(KUSB_HANDLE handle, WINUSB_SETUP_PACKET setup, uint8_t* buffer, uint32_t size,
                            uint32_t* lengthTransferred, void* overlapped);
    bool (*ClaimInterface)(KUSB_HANDLE handle, uint8_t number, bool isIndex);
    bool (*ReleaseInterface)(KUSB_HANDLE handle, uint8_t number, bool isIndex);
    bool (*ResetPipe)(KUSB_HANDLE handle, uint8_t pipeId);
    bool (*FlushPipe)(KUSB_HANDLE handle, uint8_t pipeId);
    bool (*SetPipePolicy)(KUSB_HANDLE handle, uint8_t pipeId, uint32_t policyType, uint32_t valueLength, void* value);
    // Synchronous when overlapped is null (bounded by the pipe's transfer time-out).
    bool (*WritePipe)(KUSB_HANDLE handle, uint8_t pipeId, const uint8_t* buffer, uint32_t length,
                      uint32_t* lengthTransferred, KOVL_HANDLE overlapped);
    // With an overlapped item: returns false with ERROR_IO_PENDING once the read is under way.
    bool (*ReadPipe)(KUSB_HANDLE handle, uint8_t pipeId, uint8_t* buffer, uint32_t length,
                     uint32_t* lengthTransferred, KOVL_HANDLE overlapped);
};

bool LstK_Init(KLST_HANDLE* list, int flags);
bool LstK_Count(KLST_HANDLE list, uint32_t* count);
bool LstK_MoveReset(KLST_HANDLE list);
bool LstK_MoveNext(KLST_HANDLE list, KLST_DEVINFO** info);
bool LstK_Free(KLST_HANDLE list);

bool LibK_LoadDriverAPI(KUSB_DRIVER_API* api, int driverId);

bool UsbK_ResetDevice(KUSB_HANDLE handle);

bool OvlK_Init(KOVL_POOL_HANDLE* pool, KUSB_HANDLE handle, int maxCount, int flags);
bool OvlK_Acquire(KOVL_HANDLE* item, KOVL_POOL_HANDLE pool);
// Waits for the item's transfer. On time-out, failure, or a wake-up by
// OvlK_SetEvent the transfer is cancelled and waited for before this returns
// false, so its buffer is free again.
bool OvlK_WaitOrCancel(KOVL_HANDLE item, uint32_t timeoutMs, uint32_t* transferred);
// Ends a wait in OvlK_WaitOrCancel early (as signalling the item's event does).
bool OvlK_SetEvent(KOVL_HANDLE item);
// Cancels a transfer still under way and waits for it; a released item is free.
bool OvlK_Release(KOVL_HANDLE item);
bool OvlK_Free(KOVL_POOL_HANDLE pool);

// Which back end serves the calls above. The environment variable
// OMBRIX_USBK_BACKEND ("sim" or "libusb", default "libusb") decides at first
// use; SelectBackend overrides it for the process (tests, tools).
enum class Backend { Libusb, Simulated };
void SelectBackend(Backend backend);
Backend CurrentBackend();
// The bus the calls above reach: empty for the machine's own USB, else the
// simulated bus's name, so that what processes share about devices (a table of
// open devices) keeps simulated buses apart.
std::string CurrentBusName();

}  // namespace usbk

#pragma GCC visibility pop
