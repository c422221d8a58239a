/* Framix40: grabbing from GenTL cameras through a flat C interface.
 *
 * Every function returns 0 on success or a negative VEXO_ERR_ code. Cameras
 * are addressed by the handle ST_OpenDevice gives out. Texts come back through
 * a caller's buffer and an in/out size: a null buffer asks for the length;
 * otherwise the size holds the capacity on entry and the length on return,
 * and a text that does not fit with its NUL gives VEXO_ERR_INVALID_BUFFER_SIZE
 * (the buffer zero-filled within its capacity).
 *
 * ST_GetLastError and ST_GetLastErrorDescription take no capacity: they write
 * at most VEXO_ERROR_TEXT_BYTES bytes, the terminating NUL included.
 *
 * ST_AcqStart, ST_AcqStop and ST_CloseDevice of one camera may be called from
 * any threads at once, also from that camera's own callbacks: they take turns.
 * Of two starts one wins and the other gets VEXO_ERR_RESOURCE_IN_USE; a stop or
 * close waits for a start under way. A callback that stops or closes its own
 * camera returns at once; its thread ends after the callback, and the next
 * ST_OpenDevice or ST_FreeSystem waits for such a close to end.
 *
 * A grab into a buffer whose size is smaller than the image copies the image's
 * first size bytes and succeeds; a larger size copies the image alone. */
#ifndef FRAMIX40_H
#define FRAMIX40_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FRAMIX40_BUILDING)
#define FRAMIX40_API __attribute__((visibility("default")))
#else
#define FRAMIX40_API
#endif

#define VEXO_ERR_SUCCESS 0
#define VEXO_ERR_ERROR (-1001)
#define VEXO_ERR_NOT_INITIALIZED (-1002)
#define VEXO_ERR_NOT_IMPLEMENTED (-1003)
#define VEXO_ERR_RESOURCE_IN_USE (-1004)
#define VEXO_ERR_ACCESS_DENIED (-1005)
#define VEXO_ERR_INVALID_HANDLE (-1006)
#define VEXO_ERR_INVALID_ID (-1007)
#define VEXO_ERR_NO_DATA (-1008)
#define VEXO_ERR_INVALID_PARAMETER (-1009)
#define VEXO_ERR_IO (-1010)
#define VEXO_ERR_TIMEOUT (-1011)
#define VEXO_ERR_ABORT (-1012)
#define VEXO_ERR_INVALID_BUFFER (-1013)
#define VEXO_ERR_NOT_AVAILABLE (-1014)
#define VEXO_ERR_NOT_OPEN_DEVICE (-10000)
#define VEXO_ERR_NO_DEVICE (-10001)
#define VEXO_ERR_RESOURCE_USED (-10002)
#define VEXO_ERR_NO_SYSTEM (-10003)
#define VEXO_ERR_NOT_OPEN_SYSTEM (-10004)
#define VEXO_ERR_INVALID_BUFFER_SIZE (-10005)
#define VEXO_ERR_XML_PARSE (-10006)
#define VEXO_ERR_LOAD_LIBRARY (-10007)

#define VEXO_ERROR_TEXT_BYTES 256

/* ST_GetEnumDeviceInfo */
#define VEXO_INFO_USER_DEFINED_NAME 10000
#define VEXO_INFO_MODEL_NAME 10001
#define VEXO_INFO_SERIAL_NUMBER 10002
#define VEXO_INFO_VERSION 10003
#define VEXO_INFO_GEV_TEXT_1 10004
#define VEXO_INFO_GEV_TEXT_2 10005

/* Callback events */
#define VEXO_EVENT_IMAGE 0
#define VEXO_EVENT_GRAB_ERROR 1
#define VEXO_EVENT_DEVICE 16
#define VEXO_EVENT_DISCONNECT 32

typedef void (*ST_ImageCallback)(int event, void* image, void* user);
typedef void (*ST_EventCallback)(int event, void* user);

FRAMIX40_API int ST_InitSystem(void);
FRAMIX40_API int ST_FreeSystem(void);
FRAMIX40_API int ST_IsInitSystem(bool* initialised);
FRAMIX40_API int ST_UpdateDevice(void);
FRAMIX40_API int ST_GetAvailableCameraNum(int* count);
/* id must have room for 256 bytes; size receives the bytes written, NUL included. */
FRAMIX40_API int ST_GetEnumDeviceID(int index, char* id, int* size);
FRAMIX40_API int ST_GetEnumDeviceInfo(int index, int infoId, char* text, unsigned* size);
FRAMIX40_API int ST_OpenDevice(int index, int* handle, bool log);
FRAMIX40_API int ST_CloseDevice(int handle);
FRAMIX40_API int ST_IsOpenDevice(int handle, bool* open);
FRAMIX40_API int ST_GetInterface(int handle, char* text, unsigned* size);
FRAMIX40_API int ST_SetDetailedLog(int handle, bool on);
FRAMIX40_API int ST_GetDetailedLog(int handle, bool* on);
FRAMIX40_API int ST_SetGrabTimeout(int handle, int milliseconds);
FRAMIX40_API int ST_GetGrabTimeout(int handle, int* milliseconds);
FRAMIX40_API int ST_SetAcqInvalidTime(int handle, unsigned milliseconds);
FRAMIX40_API int ST_GetAcqInvalidTime(int handle, int* milliseconds);
FRAMIX40_API int ST_AcqStart(int handle);
FRAMIX40_API int ST_AcqStop(int handle);
FRAMIX40_API int ST_SetContinuousGrabbing(int handle, int on);
FRAMIX40_API int ST_GetContinuousGrabbing(int handle, int* on);
FRAMIX40_API int ST_GrabImage(int handle, void* buffer, int size);
FRAMIX40_API int ST_GrabStartAsync(int handle, int maxAge);
FRAMIX40_API int ST_GrabImageAsync(int handle, void* buffer, int size, int maxAge);
FRAMIX40_API int ST_GetImageAvailable(int handle, int* available);
FRAMIX40_API int ST_DoAbortGrab(int handle);
FRAMIX40_API int ST_SetIntReg(int handle, const char* name, int value);
FRAMIX40_API int ST_GetIntReg(int handle, const char* name, int* value);
FRAMIX40_API int ST_SetFloatReg(int handle, const char* name, double value);
FRAMIX40_API int ST_GetFloatReg(int handle, const char* name, double* value);
FRAMIX40_API int ST_SetBoolReg(int handle, const char* name, bool value);
FRAMIX40_API int ST_GetBoolReg(int handle, const char* name, bool* value);
FRAMIX40_API int ST_SetEnumReg(int handle, const char* name, const char* symbol);
FRAMIX40_API int ST_GetEnumReg(int handle, const char* name, char* symbol, unsigned* size);
FRAMIX40_API int ST_SetStrReg(int handle, const char* name, const char* value);
FRAMIX40_API int ST_GetStrReg(int handle, const char* name, char* value, unsigned* size);
FRAMIX40_API int ST_SetCmdReg(int handle, const char* name);
FRAMIX40_API int ST_GetIntRegRange(int handle, const char* name, int* min, int* max, int* inc);
FRAMIX40_API int ST_GetFloatRegRange(int handle, const char* name, double* min, double* max);
FRAMIX40_API int ST_GetEnumEntrySize(int handle, const char* name, int* count);
FRAMIX40_API int ST_GetEnumEntryIntValue(int handle, const char* name, int index, int* value);
FRAMIX40_API int ST_GetEnumEntryValue(int handle, const char* name, int index, char* symbol, unsigned* size);
FRAMIX40_API int ST_SetCallbackFunction(int handle, int event, ST_ImageCallback callback, void* user);
FRAMIX40_API int ST_SetEventCallbackFunction(int handle, int event, ST_EventCallback callback, void* user);
FRAMIX40_API int ST_GetTotalPacketCount(int handle, uint64_t* total, uint64_t* lost);
FRAMIX40_API int ST_GetCurrentPacketCount(int handle, uint64_t* current, uint64_t* lost);
FRAMIX40_API int ST_ReadParam(int handle, void* buffer, uint64_t address, uint64_t length);
FRAMIX40_API int ST_WriteParam(int handle, const void* buffer, uint64_t address, uint64_t length);
FRAMIX40_API int ST_GetLastError(int handle, char* text);
FRAMIX40_API int ST_GetLastErrorDescription(int code, char* text);
/* Colour conversion is not offered: always VEXO_ERR_NOT_IMPLEMENTED. */
FRAMIX40_API int ST_CvtColor(const void* source, void* destination, int width, int height, int conversion);

#ifdef __cplusplus
}
#endif

#endif
