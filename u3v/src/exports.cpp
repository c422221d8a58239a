// The 31 exports: null objects give 0xC01A, internal failures 0xC01B, and no
// exception crosses the boundary.
#include <new>

#include "Kavrel.h"
#include "device.h"
#include "event.h"
#include "stream.h"

using namespace kavrel;

namespace {
// Runs body and passes its status through; anything thrown, a failed allocation included, becomes
// U3V_E_INTERNAL, since an exception must not unwind into a C caller.
template <typename F>
U3vStatus Guard(F&& body) {
    try {
        return body();
    } catch (...) {
        return U3V_E_INTERNAL;
    }
}
// These casts check nothing at run time. A handle must come from the matching open call and not be
// closed yet; passing a stream handle where a control is expected is undefined behaviour.
U3vDevice* AsDevice(void* p) { return static_cast<U3vDevice*>(p); }
U3vControl* AsControl(void* p) { return static_cast<U3vControl*>(p); }
U3vStream* AsStream(void* p) { return static_cast<U3vStream*>(p); }
U3vEvent* AsEvent(void* p) { return static_cast<U3vEvent*>(p); }
}  // namespace

extern "C" {

U3vStatus U3V_DiscoveryDevices(uint16_t* count) {
    if (!count) return U3V_E_NULL_OBJECT;
    // The count is written even when discovery returns an error, so the caller may see a nonzero
    // count beside a failure status.
    return Guard([&] {
        U3vStatus status = TheDeviceList().Discover();
        *count = TheDeviceList().Count();
        return status;
    });
}

// index runs from 1 to the count of the last discovery. Outside that range the caller's record is
// left untouched and a warning status comes back.
U3vStatus U3V_GetDeviceInfo(uint16_t index, U3vDeviceRecord* record) {
    if (!record) return U3V_E_NULL_OBJECT;
    return TheDeviceList().Record(index, record);
}

U3vStatus U3V_OpenDevice(const char* guid, void** device, U3V_LogCallback log, uint8_t logMask, void* driverInfo) {
    if (!guid || !device) return U3V_E_NULL_OBJECT;
    *device = nullptr;
    // The unique_ptr keeps ownership until Open succeeds. On failure or an exception the object is
    // destroyed and the caller's handle stays null, so there is nothing to close.
    return Guard([&] {
        auto made = std::make_unique<U3vDevice>(log, logMask);
        U3vStatus status = made->Open(guid, driverInfo);
        if (status == U3V_OK) *device = made.release();
        return status;
    });
}

U3vStatus U3V_ResetDevice(void* device) {
    if (!device) return U3V_E_NULL_OBJECT;
    return AsDevice(device)->Reset();
}

// Control, event and stream objects are built on this device's pointer, and an open event's thread
// uses its USB handle. Close them before the device.
U3vStatus U3V_CloseDevice(void* device) {
    if (!device) return U3V_E_NULL_OBJECT;
    return Guard([&] {
        AsDevice(device)->Close();
        delete AsDevice(device);
        return U3V_OK;
    });
}

U3vStatus U3V_SetDetailedLog(void* device, uint8_t logMask) {
    if (!device) return U3V_E_NULL_OBJECT;
    AsDevice(device)->log.SetMask(logMask);
    return U3V_OK;
}

U3vStatus U3V_GetDetailedLog(void* device, uint8_t* logMask) {
    if (!device || !logMask) return U3V_E_NULL_OBJECT;
    *logMask = AsDevice(device)->log.Mask();
    return U3V_OK;
}

U3vStatus U3V_OpenControl(void* device, void** control) {
    if (!device || !control) return U3V_E_NULL_OBJECT;
    *control = nullptr;
    // Unlike U3V_OpenDevice, the handle is given out before Open runs. A failing status therefore
    // still leaves a live object that the caller has to release with U3V_CloseControl.
    return Guard([&] {
        auto* made = new U3vControl(AsDevice(device));
        *control = made;
        return made->Open();
    });
}

// An event object keeps the control's pointer and U3V_TestEvent writes through it, so the event
// should be closed first.
U3vStatus U3V_CloseControl(void* control) {
    if (!control) return U3V_E_NULL_OBJECT;
    return Guard([&] {
        delete AsControl(control);
        return U3V_OK;
    });
}

// A null buffer is accepted only with length 0. The 16-bit length limits one call to 65535 bytes,
// which ReadMem splits into transactions as needed.
U3vStatus U3V_ReadMem(void* control, uint64_t address, uint16_t length, void* buffer) {
    if (!control || (!buffer && length)) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsControl(control)->ReadMem(address, length, buffer); });
}

U3vStatus U3V_WriteMem(void* control, uint64_t address, uint16_t length, const void* data) {
    if (!control || (!data && length)) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsControl(control)->WriteMem(address, length, data); });
}

U3vStatus U3V_MaximumDeviceResponseTime(void* control, uint32_t* milliseconds) {
    if (!control || !milliseconds) return U3V_E_NULL_OBJECT;
    *milliseconds = AsControl(control)->MaxResponseTime();
    return U3V_OK;
}

U3vStatus U3V_ReadXml(void* control, uint8_t** data, int32_t* size, int save) {
    if (!control || !data || !size) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsControl(control)->ReadXml(data, size, save != 0); });
}

// Only control and path are checked here; progress is handed on as it came, null included.
U3vStatus U3V_WriteXml(void* control, const char* path, uint32_t fileAddress, uint64_t manifestAddress,
                       uint32_t fileVersion, uint16_t schema, U3V_ProgressCallback progress) {
    if (!control || !path) return U3V_E_NULL_OBJECT;
    return Guard([&] {
        return AsControl(control)->WriteXml(path, fileAddress, manifestAddress, fileVersion, schema, progress);
    });
}

U3vStatus U3V_OpenEvent(void* device, void* control, void** event, U3V_EventCallback callback, uint32_t timeoutMs,
                        void* user) {
    if (!device || !control || !event) return U3V_E_NULL_OBJECT;
    *event = nullptr;
    return Guard([&] {
        // A failed Open destroys the event object and leaves the handle null, as with
        // U3V_OpenDevice. A null callback is not refused: the thread still reads packets but drops
        // them.
        auto made = std::make_unique<U3vEvent>(AsDevice(device), AsControl(control));
        U3vStatus status = made->Open(callback, timeoutMs, user);
        if (status == U3V_OK) *event = made.release();
        return status;
    });
}

U3vStatus U3V_CloseEvent(void* event) {
    if (!event) return U3V_E_NULL_OBJECT;
    return Guard([&] {
        // The destructor calls Close, so the thread is told to stop before the members it uses are
        // destroyed.
        delete AsEvent(event);
        return U3V_OK;
    });
}

U3vStatus U3V_OpenStream(void* device, void* control, void** stream, uint32_t timeoutMs) {
    if (!device || !control || !stream) return U3V_E_NULL_OBJECT;
    *stream = nullptr;
    // As in U3V_OpenControl, the handle is set before Open, so a stream whose Open failed must
    // still be closed by the caller.
    return Guard([&] {
        auto* made = new U3vStream(AsDevice(device), AsControl(control));
        *stream = made;
        return made->Open(timeoutMs);
    });
}

U3vStatus U3V_CloseStream(void* stream) {
    if (!stream) return U3V_E_NULL_OBJECT;
    return Guard([&] {
        delete AsStream(stream);
        return U3V_OK;
    });
}

U3vStatus U3V_AcquisitionStart(void* stream, uint32_t framesToAcquire) {
    if (!stream) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsStream(stream)->AcquisitionStart(framesToAcquire); });
}

// Neither counter pointer is checked here; both go to the stream as given.
U3vStatus U3V_AcquisitionStop(void* stream, uint64_t* imageCount, uint64_t* lostImageCount) {
    if (!stream) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsStream(stream)->AcquisitionStop(imageCount, lostImageCount); });
}

// out is required, while info may be null as far as this check goes and is passed on unchanged.
U3vStatus U3V_GetImage(void* stream, void* out, uint32_t timeoutMs, U3vImageInfo* info) {
    if (!stream || !out) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsStream(stream)->GetImage(out, timeoutMs, info); });
}

U3vStatus U3V_GetTransferSize(void* stream, uint32_t* bytes) {
    if (!stream || !bytes) return U3V_E_NULL_OBJECT;
    *bytes = AsStream(stream)->transferSize;
    return U3V_OK;
}

// The value goes straight into the stream's field with no range check, so U3V_GetTransferSize
// returns exactly what was set here. The buffer count below works the same way.
U3vStatus U3V_SetTransferSize(void* stream, uint32_t bytes) {
    if (!stream) return U3V_E_NULL_OBJECT;
    AsStream(stream)->transferSize = bytes;
    return U3V_OK;
}

U3vStatus U3V_GetBufferCount(void* stream, uint32_t* count) {
    if (!stream || !count) return U3V_E_NULL_OBJECT;
    *count = AsStream(stream)->bufferCount;
    return U3V_OK;
}

U3vStatus U3V_SetBufferCount(void* stream, uint32_t count) {
    if (!stream) return U3V_E_NULL_OBJECT;
    AsStream(stream)->bufferCount = count;
    return U3V_OK;
}

// The handle written here is what U3V_QueueBuffer and U3V_RevokeBuffer take to name the buffer.
// Those two test only the stream for null and leave the handle to the stream's own methods.
U3vStatus U3V_AnnounceBuffer(void* stream, void* memory, uint32_t size, void** handle) {
    if (!stream || !memory || !handle) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsStream(stream)->Announce(memory, size, handle); });
}

U3vStatus U3V_RevokeBuffer(void* stream, void* handle) {
    if (!stream) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsStream(stream)->Revoke(handle); });
}

U3vStatus U3V_QueueBuffer(void* stream, void* handle) {
    if (!stream) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsStream(stream)->Queue(handle); });
}

U3vStatus U3V_GetStreamTimeout(void* stream, uint32_t* milliseconds) {
    if (!stream || !milliseconds) return U3V_E_NULL_OBJECT;
    *milliseconds = AsStream(stream)->timeoutMs;
    // The 32-bit value is widened because %lld reads a long long from the variable arguments;
    // passing it unconverted would not match the format.
    AsStream(stream)->Log().Log(U3V_LOG_INFO, "U3V_Stream::GetStreamTimeout(%lld)", static_cast<long long>(*milliseconds));
    return U3V_OK;
}

U3vStatus U3V_SetStreamTimeout(void* stream, uint32_t milliseconds) {
    if (!stream) return U3V_E_NULL_OBJECT;
    AsStream(stream)->timeoutMs = milliseconds;
    AsStream(stream)->Log().Log(U3V_LOG_INFO, "U3V_Stream::SetStreamTimeout(%lld)", static_cast<long long>(milliseconds));
    return U3V_OK;
}

}  // extern "C"

// This function stands outside the extern "C" block on purpose of its symbol: the export table
// lists it as _Z13U3V_TestEventPv. Moving it inside would change the exported name and break
// programs that link to it.
U3vStatus U3V_TestEvent(void* event) {
    if (!event) return U3V_E_NULL_OBJECT;
    return Guard([&] { return AsEvent(event)->Test(); });
}
