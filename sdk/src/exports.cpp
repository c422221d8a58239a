// The 51 ST_ functions: the system pointer and handle checks, then one call
// of the system or camera object. No exception leaves this file.
#include "Framix40.h"
#include "fmx_vexo.h"
#include "producer_file.h"

#include <memory>
#include <mutex>

using framix::CFMXVexo;
using framix::CVexoDevice;

namespace {

// The process's system object. Never destroyed at process end: cameras still
// open then are left to the ending process (ST_FreeSystem is the normal end).
std::mutex& SystemMutex() {
    // Built on first use and never deleted, so a thread still inside an ST_ function while the
    // process ends does not lock a destroyed mutex.
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Read or change the slot only with SystemMutex held: the shared_ptr in it is not itself
// synchronised.
std::shared_ptr<CFMXVexo>& SystemSlot() {
    static auto* slot = new std::shared_ptr<CFMXVexo>;
    return *slot;
}

// Hands out a copy, made before the lock is dropped. The copy keeps the object alive for the whole
// call even if ST_FreeSystem empties the slot meanwhile, and the call itself runs without
// SystemMutex.
std::shared_ptr<CFMXVexo> System() {
    std::lock_guard lock(SystemMutex());
    return SystemSlot();
}

// The outermost layer of the helpers below. An exception must not cross into a C caller, so
// whatever f throws becomes VEXO_ERR_ERROR; what was thrown is not kept.
template <class F>
int Guarded(F f) noexcept {
    try {
        return f();
    } catch (...) {
        return VEXO_ERR_ERROR;
    }
}

// Passes as soon as the object exists, initialised or not. The local shared_ptr owns the object
// until f returns, so f may use the reference but must not store it.
template <class F>
int WithSystem(F f) noexcept {
    return Guarded([&] {
        auto system = System();
        return system ? f(*system) : VEXO_ERR_NO_SYSTEM;
    });
}

// Tells two states apart: no object at all gives VEXO_ERR_NO_SYSTEM (-10003), an object not
// initialised gives VEXO_ERR_NOT_OPEN_SYSTEM (-10004).
template <class F>
int WithInitialisedSystem(F f) noexcept {
    return WithSystem([&](CFMXVexo& system) { return system.IsInitialised() ? f(system) : VEXO_ERR_NOT_OPEN_SYSTEM; });
}

// Looks the handle up anew on each call. The system is checked first, so without one a bad handle
// gives VEXO_ERR_NO_SYSTEM, not VEXO_ERR_NO_DEVICE.
template <class F>
int WithCamera(int handle, F f) noexcept {
    return WithSystem([&](CFMXVexo& system) {
        auto camera = system.Camera(handle);
        return camera ? f(*camera) : VEXO_ERR_NO_DEVICE;
    });
}

// A feature function: the narrow name becomes a GenICam string first.
template <class F>
int WithFeature(int handle, const char* name, F f) noexcept {
    return WithSystem([&](CFMXVexo& system) {
        // Must come before the string is built from the pointer. It also precedes the handle
        // check, so a null name with an unknown handle gives VEXO_ERR_INVALID_PARAMETER.
        if (!name) return VEXO_ERR_INVALID_PARAMETER;
        // Built inside the guarded lambda, so a failure to construct the string turns into
        // VEXO_ERR_ERROR.
        const GenICam::gcstring feature(name);
        auto camera = system.Camera(handle);
        return camera ? f(*camera, feature) : VEXO_ERR_NO_DEVICE;
    });
}

}  // namespace

extern "C" {

FRAMIX40_API int ST_InitSystem(void) {
    return Guarded([] {
        std::shared_ptr<CFMXVexo> system;
        {
            // The check and the store share one lock, so two threads starting at once cannot
            // create two objects.
            std::lock_guard lock(SystemMutex());
            if (SystemSlot()) return VEXO_ERR_SUCCESS;
            // If the producer lookup or the constructor throws, the slot stays empty and a later
            // call tries again.
            SystemSlot() = std::make_shared<CFMXVexo>(framix::Producer());
            system = SystemSlot();
        }
        // Runs on the local copy after the lock is released, so other ST_ functions can look the
        // system up meanwhile; those using WithInitialisedSystem are refused until it reports
        // itself initialised.
        return system->InitSystem();
    });
}

FRAMIX40_API int ST_FreeSystem(void) {
    return Guarded([] {
        std::shared_ptr<CFMXVexo> system;
        {
            std::lock_guard lock(SystemMutex());
            // Emptying the slot first turns new calls away with VEXO_ERR_NO_SYSTEM, while calls
            // under way keep their own copies. Of two threads freeing at once, one gets the object
            // and the other finds null.
            system = std::move(SystemSlot());
            SystemSlot().reset();
        }
        if (!system) return VEXO_ERR_NO_SYSTEM;
        // Must stay outside the lock: it may wait for a camera's callback thread to end, and a
        // callback that calls an ST_ function needs SystemMutex to get on.
        system->FreeSystem();
        return VEXO_ERR_SUCCESS;
    });
}

FRAMIX40_API int ST_IsInitSystem(bool* initialised) {
    // Written before the system check, so a caller without a system reads false besides getting
    // VEXO_ERR_NO_SYSTEM.
    if (initialised) *initialised = false;
    return WithSystem([&](CFMXVexo& s) {
        if (!initialised) return VEXO_ERR_INVALID_PARAMETER;
        *initialised = s.IsInitialised();
        return VEXO_ERR_SUCCESS;
    });
}

// No initialisation check here: the system object itself decides what to answer before it is
// initialised. ST_OpenDevice does the same.
FRAMIX40_API int ST_UpdateDevice(void) {
    return WithSystem([](CFMXVexo& s) { return s.UpdateDevice(); });
}
FRAMIX40_API int ST_GetAvailableCameraNum(int* count) {
    return WithInitialisedSystem([&](CFMXVexo& s) { return s.GetAvailableCameraNum(count); });
}
FRAMIX40_API int ST_GetEnumDeviceID(int index, char* id, int* size) {
    return WithInitialisedSystem([&](CFMXVexo& s) { return s.GetEnumDeviceID(index, id, size); });
}
FRAMIX40_API int ST_GetEnumDeviceInfo(int index, int infoId, char* text, unsigned* size) {
    return WithInitialisedSystem([&](CFMXVexo& s) { return s.GetEnumDeviceInfo(index, infoId, text, size); });
}
FRAMIX40_API int ST_OpenDevice(int index, int* handle, bool log) {
    return WithSystem([&](CFMXVexo& s) { return s.OpenDevice(index, handle, log); });
}
// Goes to the system object, which resolves handles, and not through WithCamera; the code for an
// unknown handle is therefore CloseDevice's own.
FRAMIX40_API int ST_CloseDevice(int handle) {
    return WithSystem([&](CFMXVexo& s) { return s.CloseDevice(handle); });
}
// Unlike ST_IsInitSystem this sets no value beforehand: when the handle names no camera, the
// caller's flag keeps its old content, so look at the return code first.
FRAMIX40_API int ST_IsOpenDevice(int handle, bool* open) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.IsOpenDevice(open); });
}
FRAMIX40_API int ST_GetInterface(int handle, char* text, unsigned* size) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GetInterface(text, size); });
}
FRAMIX40_API int ST_SetDetailedLog(int handle, bool on) {
    return WithCamera(handle, [&](CVexoDevice& c) {
        c.SetDetailedLog(on);
        return VEXO_ERR_SUCCESS;
    });
}
FRAMIX40_API int ST_GetDetailedLog(int handle, bool* on) {
    return WithCamera(handle, [&](CVexoDevice& c) {
        // Checked here because GetDetailedLog returns its value; the getters that forward their
        // pointer leave it to CVexoDevice.
        if (!on) return VEXO_ERR_INVALID_PARAMETER;
        *on = c.GetDetailedLog();
        return VEXO_ERR_SUCCESS;
    });
}
FRAMIX40_API int ST_SetGrabTimeout(int handle, int ms) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.SetGrabTimeout(ms); });
}
FRAMIX40_API int ST_GetGrabTimeout(int handle, int* ms) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GetGrabTimeout(ms); });
}
FRAMIX40_API int ST_SetAcqInvalidTime(int handle, unsigned ms) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.SetAcqInvalidTime(ms); });
}
FRAMIX40_API int ST_GetAcqInvalidTime(int handle, int* ms) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GetAcqInvalidTime(ms); });
}
// Starts and stops take turns in the camera object. SystemMutex is already released by then, so a
// slow one does not keep it from other calls.
FRAMIX40_API int ST_AcqStart(int handle) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.AcqStart(); });
}
FRAMIX40_API int ST_AcqStop(int handle) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.AcqStop(); });
}
FRAMIX40_API int ST_SetContinuousGrabbing(int handle, int on) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.SetContinuousGrabbing(on); });
}
FRAMIX40_API int ST_GetContinuousGrabbing(int handle, int* on) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GetContinuousGrabbing(on); });
}
FRAMIX40_API int ST_GrabImage(int handle, void* buffer, int size) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GrabImage(buffer, size); });
}
FRAMIX40_API int ST_GrabStartAsync(int handle, int maxAge) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GrabStartAsync(maxAge); });
}
FRAMIX40_API int ST_GrabImageAsync(int handle, void* buffer, int size, int maxAge) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GrabImageAsync(buffer, size, maxAge); });
}
FRAMIX40_API int ST_GetImageAvailable(int handle, int* available) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GetImageAvailable(available); });
}
// Can be called while another thread waits in ST_GrabImage, as neither holds SystemMutex during
// the camera's work.
FRAMIX40_API int ST_DoAbortGrab(int handle) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.DoAbortGrab(); });
}

// Relies on the enclosing function naming its parameters handle and name, and on the argument
// using feature for the converted name. FRAMIX_FEATURE(SetIntReg(feature, value)) ends in
// c.SetIntReg(feature, value); the commas within the inner parentheses do not split the macro
// argument. Capturing by reference is enough, since the lambda runs before the function returns.
#define FRAMIX_FEATURE(call) \
    WithFeature(handle, name, [&](CVexoDevice& c, const GenICam::gcstring& feature) { return c.call; })

FRAMIX40_API int ST_SetIntReg(int handle, const char* name, int value) { return FRAMIX_FEATURE(SetIntReg(feature, value)); }
FRAMIX40_API int ST_GetIntReg(int handle, const char* name, int* value) { return FRAMIX_FEATURE(GetIntReg(feature, value)); }
FRAMIX40_API int ST_SetFloatReg(int handle, const char* name, double value) {
    return FRAMIX_FEATURE(SetFloatReg(feature, value));
}
FRAMIX40_API int ST_GetFloatReg(int handle, const char* name, double* value) {
    return FRAMIX_FEATURE(GetFloatReg(feature, value));
}
FRAMIX40_API int ST_SetBoolReg(int handle, const char* name, bool value) {
    return FRAMIX_FEATURE(SetBoolReg(feature, value));
}
FRAMIX40_API int ST_GetBoolReg(int handle, const char* name, bool* value) {
    return FRAMIX_FEATURE(GetBoolReg(feature, value));
}
// Only the feature's name is converted; the symbol goes on as the caller's own pointer, with no
// null check here.
FRAMIX40_API int ST_SetEnumReg(int handle, const char* name, const char* symbol) {
    return FRAMIX_FEATURE(SetEnumReg(feature, symbol));
}
FRAMIX40_API int ST_GetEnumReg(int handle, const char* name, char* symbol, unsigned* size) {
    return FRAMIX_FEATURE(GetEnumReg(feature, symbol, size));
}
FRAMIX40_API int ST_SetStrReg(int handle, const char* name, const char* value) {
    return FRAMIX_FEATURE(SetStrReg(feature, value));
}
FRAMIX40_API int ST_GetStrReg(int handle, const char* name, char* value, unsigned* size) {
    return FRAMIX_FEATURE(GetStrReg(feature, value, size));
}
FRAMIX40_API int ST_SetCmdReg(int handle, const char* name) { return FRAMIX_FEATURE(SetCmdReg(feature)); }
// The three result pointers are passed on unchecked, so what a null one means is settled in
// CVexoDevice.
FRAMIX40_API int ST_GetIntRegRange(int handle, const char* name, int* min, int* max, int* inc) {
    return FRAMIX_FEATURE(GetIntRegRange(feature, min, max, inc));
}
FRAMIX40_API int ST_GetFloatRegRange(int handle, const char* name, double* min, double* max) {
    return FRAMIX_FEATURE(GetFloatRegRange(feature, min, max));
}
FRAMIX40_API int ST_GetEnumEntrySize(int handle, const char* name, int* count) {
    return FRAMIX_FEATURE(GetEnumEntrySize(feature, count));
}
FRAMIX40_API int ST_GetEnumEntryIntValue(int handle, const char* name, int index, int* value) {
    return FRAMIX_FEATURE(GetEnumEntryIntValue(feature, index, value));
}
FRAMIX40_API int ST_GetEnumEntryValue(int handle, const char* name, int index, char* symbol, unsigned* size) {
    return FRAMIX_FEATURE(GetEnumEntryValue(feature, index, symbol, size));
}

FRAMIX40_API int ST_SetCallbackFunction(int handle, int event, ST_ImageCallback callback, void* user) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.SetCallbackFunction(event, callback, user); });
}
FRAMIX40_API int ST_SetEventCallbackFunction(int handle, int event, ST_EventCallback callback, void* user) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.SetEventCallbackFunction(event, callback, user); });
}
FRAMIX40_API int ST_GetTotalPacketCount(int handle, uint64_t* total, uint64_t* lost) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GetTotalPacketCount(total, lost); });
}
FRAMIX40_API int ST_GetCurrentPacketCount(int handle, uint64_t* current, uint64_t* lost) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.GetCurrentPacketCount(current, lost); });
}
// The buffer must hold length bytes: its real size cannot be checked here.
FRAMIX40_API int ST_ReadParam(int handle, void* buffer, uint64_t address, uint64_t length) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.ReadParam(buffer, address, length); });
}
FRAMIX40_API int ST_WriteParam(int handle, const void* buffer, uint64_t address, uint64_t length) {
    return WithCamera(handle, [&](CVexoDevice& c) { return c.WriteParam(buffer, address, length); });
}

FRAMIX40_API int ST_GetLastError(int handle, char* text) {
    // Uses WithSystem because an unknown handle is no error here: the system's own last text is
    // given instead, which lets a caller without a camera handle, say after a failed open, still
    // ask for the reason.
    return WithSystem([&](CFMXVexo& s) {
        if (!text) return VEXO_ERR_INVALID_PARAMETER;
        auto camera = s.Camera(handle);
        framix::CopyBoundedText(camera ? camera->GetLastErrorText() : s.GetLastErrorText(), text,
                                VEXO_ERROR_TEXT_BYTES);
        return VEXO_ERR_SUCCESS;
    });
}

// The lookup does not use the system object, yet one must exist: before ST_InitSystem every code
// gives VEXO_ERR_NO_SYSTEM and the text stays untouched.
FRAMIX40_API int ST_GetLastErrorDescription(int code, char* text) {
    return WithSystem([&](CFMXVexo&) {
        if (!text) return VEXO_ERR_INVALID_PARAMETER;
        framix::CopyBoundedText(framix::ErrorCodeDescription(code), text, VEXO_ERROR_TEXT_BYTES);
        return VEXO_ERR_SUCCESS;
    });
}

// Answers the same with or without a system, and touches neither buffer.
FRAMIX40_API int ST_CvtColor(const void*, void*, int, int, int) { return VEXO_ERR_NOT_IMPLEMENTED; }

}  // extern "C"
