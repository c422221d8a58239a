/* Framix40CL: connects Camera Link cameras through the CLProtocol host and
 * reads and writes their features by name.
 *
 * Every function returns one of the FMXCL_ERR_ codes. Texts are zero-terminated
 * 8-bit strings; a text output takes a buffer and its size in *length: with a
 * null buffer *length receives the text's length (without the terminator),
 * a buffer smaller than the length plus one is zero-filled and gives
 * FMXCL_ERR_OUT_OF_RANGE, else the text is copied and *length receives its
 * length. Every failure leaves a code and a text for ST_GetLastError.
 *
 * The library starts no threads. Every function may be called from any
 * thread: calls take turns under one library-wide lock (a call waits while
 * another runs, also a slow camera exchange), so ST_FreeSystem waits for the
 * calls under way and the calls after it return FMXCL_ERR_NOT_INITIALIZED.
 * A handle stays the caller's to coordinate: a call racing ST_DisconnectDevice
 * or ST_FreeSystem of its handle either runs before it or finds the handle
 * gone (FMXCL_ERR_INVALID_HANDLE, or FMXCL_ERR_NOT_INITIALIZED). Call order: ST_InitSystem, the port and template lists,
 * ST_ConnectDevice or ST_ConnectDeviceIdx, feature calls with the handle,
 * ST_DisconnectDevice, ST_FreeSystem (which also closes what is still open). */
#ifndef FRAMIX40CL_H
#define FRAMIX40CL_H

#include <stdbool.h>

#define FMXCL_API __attribute__((visibility("default")))

#define FMXCL_ERR_SUCCESS 0
#define FMXCL_ERR_OUT_OF_RANGE (-1)
#define FMXCL_ERR_ACCESS_DENIED (-4)
#define FMXCL_ERR_RUNTIME (-6)
#define FMXCL_ERR_INVALID_ARGUMENT (-7)
#define FMXCL_ERR_TIMEOUT (-8)
#define FMXCL_ERR_NOT_INITIALIZED (-1001)
#define FMXCL_ERR_INVALID_HANDLE (-1002)

#ifdef __cplusplus
extern "C" {
#endif

/* System and connections. */
FMXCL_API int ST_InitSystem(void);
FMXCL_API int ST_FreeSystem(void);
FMXCL_API int ST_IsInitSystem(bool* initialized);
FMXCL_API int ST_GetPortIDNum(int* count);
FMXCL_API int ST_GetPortID(int index, char* buffer, unsigned int* length);
FMXCL_API int ST_GetDeviceIDNum(int* count);
/* The short device ID of the template at index. */
FMXCL_API int ST_GetDeviceID(int index, char* buffer, unsigned int* length);
/* deviceId selects the first template that contains it. */
FMXCL_API int ST_ConnectDevice(int* handle, const char* portId, const char* deviceId);
FMXCL_API int ST_ConnectDeviceIdx(int* handle, int portIndex, int templateIndex);
FMXCL_API int ST_DisconnectDevice(int handle);

/* Features by name. */
FMXCL_API int ST_SetIntReg(int handle, const char* name, int value);
FMXCL_API int ST_GetIntReg(int handle, const char* name, int* value);
FMXCL_API int ST_SetFloatReg(int handle, const char* name, double value);
FMXCL_API int ST_GetFloatReg(int handle, const char* name, double* value);
FMXCL_API int ST_SetBoolReg(int handle, const char* name, bool value);
FMXCL_API int ST_GetBoolReg(int handle, const char* name, bool* value);
FMXCL_API int ST_SetEnumReg(int handle, const char* name, const char* symbol);
FMXCL_API int ST_GetEnumReg(int handle, const char* name, char* buffer, unsigned int* length);
FMXCL_API int ST_GetStrReg(int handle, const char* name, char* buffer, unsigned int* length);
/* Issues the command and returns without waiting for it to be done. */
FMXCL_API int ST_SetCmdReg(int handle, const char* name);
FMXCL_API int ST_GetIntRegRange(int handle, const char* name, int* minimum, int* maximum, int* increment);
FMXCL_API int ST_GetFloatRegRange(int handle, const char* name, double* minimum, double* maximum);
FMXCL_API int ST_GetEnumEntrySize(int handle, const char* name, int* count);
FMXCL_API int ST_GetEnumEntryIntValue(int handle, const char* name, int index, int* value);
FMXCL_API int ST_GetEnumEntryValue(int handle, const char* name, int index, char* buffer, unsigned int* length);

/* The most recent failure: a null buffer asks for the text's length (code 0);
 * a call with room for the text delivers code and text and empties the store. */
FMXCL_API int ST_GetLastError(int* code, char* buffer, unsigned int* length);

#ifdef __cplusplus
}
#endif

#endif /* FRAMIX40CL_H */
