// The GenTL functions. Each one checks the library flag and its handle,
// runs one module operation, and turns whatever it throws into a GenTL code
// and the process-wide last error. No exception leaves this file.
#include "GenTL/GenTL.h"

#include "buffer_info.h"
#include "data_stream.h"
#include "device.h"
#include "device_port.h"
#include "error_reporting.h"
#include "event_device.h"
#include "exceptions.h"
#include "interface.h"
#include "library_info.h"
#include "tl.h"

#include <atomic>
#include <memory>
#include <stdexcept>

using namespace GenICam::Client;

namespace {

// Read once on entry by every export except GCInitLib, GCCloseLib, GCGetLastError and GCGetInfo.
// It is a flag and not a count: one GCCloseLib undoes any number of GCInitLib calls.
std::atomic<bool> g_initialised{false};

constexpr const char* kNotInitialised = "GCInitLib was not called.";
constexpr const char* kWrongHandle = "Function call on wrong handle or NULL pointer.";
constexpr const char* kUnspecified = unspecified_error::kUnspecifiedText;

// Returns the code it records, so an export that ends with Fail gives its caller and
// GCGetLastError the same answer.
GC_ERROR Fail(GC_ERROR code, const char* text) {
    RecordLastError(code, text);
    return code;
}

// The catch clauses shared by every export; `body` returns the export's result.
template <typename Body>
GC_ERROR Guarded(Body&& body) {
    // The exports are called through a C interface, which an exception must not cross.
    // client_exception derives from std::exception and not from std::runtime_error, so the first
    // two clauses never compete; anything else, such as std::bad_alloc, ends in the last one with
    // the general text. A body that succeeds leaves the last error as it was, so a caller should
    // read it only after a failure.
    try {
        return body();
    } catch (const client_exception& e) {
        // Reported() and not what(): unspecified_error("Invalid Size") is recorded as "Unspecified
        // runtime error." with GC_ERR_ERROR, while the thrown text stays inside.
        return Fail(e.Code(), e.Reported());
    } catch (const std::runtime_error& e) {  // from the standard library
        return Fail(GC_ERR_ERROR, e.what());
    } catch (...) {
        return Fail(GC_ERR_ERROR, kUnspecified);
    }
}

// For exports that look up their own handle inside the body. A handle check that throws there is
// mapped by Guarded like any other failure, and the CallScope covers both the lookup and the work
// done on the module found. The body returns nothing: reaching its end means success.
template <typename Body>
GC_ERROR Run(Body&& body) {
    if (!g_initialised) return Fail(GC_ERR_NOT_INITIALIZED, kNotInitialised);
    CallScope scope;
    return Guarded([&] {
        body();
        return GC_ERR_SUCCESS;
    });
}

// Port and event-source functions: the handle must be a live module.
template <typename Body>
GC_ERROR RunOnModule(const void* handle, Body&& body) {
    if (!g_initialised) return Fail(GC_ERR_NOT_INITIALIZED, kNotInitialised);
    CallScope scope;
    ICommonBase* module = FindModule(handle);
    if (!module) {
        // Fail does not fit here because the two codes differ: the caller gets
        // GC_ERR_INVALID_HANDLE, while GCGetLastError then reports GC_ERR_INVALID_PARAMETER.
        // RunOnEvent and Stacked answer a wrong handle in the same way, so the three must be
        // changed together.
        RecordLastError(GC_ERR_INVALID_PARAMETER, kWrongHandle);
        return GC_ERR_INVALID_HANDLE;
    }
    return Guarded([&] {
        body(*module);
        return GC_ERR_SUCCESS;
    });
}

// Event functions: the event stays alive while the call runs, even when its
// owner closes on another thread.
template <typename Body>
GC_ERROR RunOnEvent(const void* handle, Body&& body) {
    if (!g_initialised) return Fail(GC_ERR_NOT_INITIALIZED, kNotInitialised);
    // Takes no CallScope, unlike the module functions: the event is held by AcquireEvent instead.
    // EventGetData may block here for as long as its time-out allows, and EventKill must be able
    // to reach the same event meanwhile.
    CEventObj* event = AcquireEvent(handle);
    if (!event) {
        RecordLastError(GC_ERR_INVALID_PARAMETER, kWrongHandle);
        return GC_ERR_INVALID_HANDLE;
    }
    // Pairs ReleaseEvent with the AcquireEvent above on every way out. It is declared before the
    // body runs, so the event is given back only after the body's result or error has been
    // settled.
    std::unique_ptr<CEventObj, void (*)(CEventObj*)> release(event, &ReleaseEvent);
    // The body's own code is passed on, because GetData returns a time-out as a code instead of
    // throwing it.
    return Guarded([&] { return body(*event); });
}

// Turns a null output pointer into GC_ERR_INVALID_PARAMETER. Exports that open or register
// something bind this reference first, so that a null pointer is refused before an object exists
// whose handle could not be handed back. The caller's variable is written only by the assignment
// that follows, so it keeps its value when the operation throws.
template <typename T>
T& Out(T* pointer) {
    if (!pointer) throw invalid_parameter_error("Invalid NULL pointer");
    return *pointer;
}

// The same rule for text arguments: a null id is refused before the module sees it. An empty
// string passes and is left to the module.
const char* Text(const char* text) {
    if (!text) throw invalid_parameter_error("Invalid NULL pointer");
    return text;
}

// Throws instead of returning null, so callers can use the result at once inside Run. The leading
// blank in the text is part of what GCGetLastError reports.
CTL* CheckTLHandle(const void* handle) {
    auto* tl = FindModuleAs<CTL>(handle);
    if (!tl) throw invalid_handle_error(" Invalid TL handle");
    return tl;
}

// GCGetInfo and the TLGetInfo commands answered without a module. False when
// the command is not one of them; a module path without '/' returns
// GC_ERR_ERROR without a last error.
bool AnswerLibraryInfo(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size, GC_ERROR& result) {
    std::string text;
    switch (command) {
    case TL_INFO_ID:
    case TL_INFO_NAME:
        if (!ModuleFileName(text)) {
            result = GC_ERR_ERROR;
            return true;
        }
        break;
    case TL_INFO_VENDOR: text = kVendor; break;
    case TL_INFO_MODEL: text = kModel; break;
    case TL_INFO_VERSION: text = GetVersionText(); break;
    case TL_INFO_TLTYPE: text = kTLType; break;
    case TL_INFO_PATHNAME: text = ModulePath(); break;
    case TL_INFO_DISPLAYNAME: text = "OmbroxTL for Ombrix cameras"; break;
    // The result is left untouched here, so the caller must look at the return value before using
    // it.
    default: return false;
    }
    // Guarded on its own because GCGetInfo and TLGetInfo call this function outside Run; without
    // it, a missing size or a short buffer would throw out of the export.
    result = Guarded([&] {
        CopyInfoText(buffer, size, type, text);
        return GC_ERR_SUCCESS;
    });
    return true;
}

}  // namespace

GC_API GCInitLib(void) {
    g_initialised = true;
    return GC_ERR_SUCCESS;
}

GC_API GCCloseLib(void) {
    // Only the flag changes. Open modules and events are not closed here, calls already past their
    // flag test run on, and new calls on existing handles are refused until GCInitLib is called
    // again.
    g_initialised = false;
    return GC_ERR_SUCCESS;
}

GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    // Bypasses Fail and the flag test. The error of a call made before GCInitLib can therefore be
    // read, and a buffer that is too small does not replace the very text the caller is about to
    // ask for again.
    return CopyLastError(piErrorCode, sErrText, piSize);
}

GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    GC_ERROR result = GC_ERR_SUCCESS;
    // Works before GCInitLib, since neither the flag nor a handle is needed. False means that the
    // command is unknown and result was never set; a failed copy returns true with its code in
    // result.
    if (!AnswerLibraryInfo(iInfoCmd, piType, pBuffer, piSize, result))
        return Fail(GC_ERR_NOT_IMPLEMENTED, "Unsupported GCInfo parameter");
    return result;
}

GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    // Out refuses a null size before the module is called. The size goes in by address, so the
    // module can change the caller's value.
    return RunOnModule(hPort, [&](ICommonBase& m) { m.Read(iAddress, pBuffer, &Out(piSize)); });
}

GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return RunOnModule(hPort, [&](ICommonBase& m) { m.Write(iAddress, pBuffer, &Out(piSize)); });
}

namespace {

// Runs one access per entry, in order, and stops at the first that throws. With three entries of
// which the second fails, done is 1: the caller gets that failure's code and a count of 1, and the
// first access is not undone. When all succeed, the count keeps its value.
template <typename Access>
GC_ERROR Stacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries, Access access) {
    if (!g_initialised) return Fail(GC_ERR_NOT_INITIALIZED, kNotInitialised);
    CallScope scope;
    ICommonBase* module = FindModule(hPort);
    if (!module) {
        RecordLastError(GC_ERR_INVALID_PARAMETER, kWrongHandle);
        return GC_ERR_INVALID_HANDLE;
    }
    // Returns the code alone: the last error still holds whatever an earlier call recorded.
    if (!pEntries || !piNumEntries || *piNumEntries == 0) return GC_ERR_INVALID_PARAMETER;
    // Declared outside the lambda so that the count survives an exception thrown in the loop. It
    // is raised only after an access returns, so it counts completed entries and is also the index
    // of the failed one.
    size_t done = 0;
    const GC_ERROR result = Guarded([&] {
        for (; done < *piNumEntries; ++done) access(*module, pEntries[done]);
        return GC_ERR_SUCCESS;
    });
    if (result != GC_ERR_SUCCESS) *piNumEntries = done;
    return result;
}

}  // namespace

GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    // The module gets the address of the entry's own Size, so a size it changes is seen by the
    // caller in the stack array.
    return Stacked(hPort, pEntries, piNumEntries,
                   [](ICommonBase& m, PORT_REGISTER_STACK_ENTRY& e) { m.Read(e.Address, e.pBuffer, &e.Size); });
}

GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    return Stacked(hPort, pEntries, piNumEntries,
                   [](ICommonBase& m, PORT_REGISTER_STACK_ENTRY& e) { m.Write(e.Address, e.pBuffer, &e.Size); });
}

GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    // The size pointer is handed on as it is, without Out, so a null one is left to the module.
    // The info functions below do the same.
    return RunOnModule(hPort, [&](ICommonBase& m) { m.GetPortURL(sURL, piSize); });
}

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    return RunOnModule(hPort, [&](ICommonBase& m) { Out(piNumURLs) = m.GetNumPortURLs(); });
}

GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize) {
    return RunOnModule(hPort, [&](ICommonBase& m) { m.GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) {
    return RunOnModule(hPort, [&](ICommonBase& m) { m.GetPortInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    return RunOnModule(hEventSrc, [&](ICommonBase& m) {
        // Bound before RegisterEvent, or a null pointer would leave an event registered whose
        // handle the caller never received.
        EVENT_HANDLE& out = Out(phEvent);
        out = static_cast<IEventSrc&>(m).RegisterEvent(iEventID)->Handle();
    });
}

GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
    return RunOnModule(hEventSrc, [&](ICommonBase& m) { static_cast<IEventSrc&>(m).UnregisterEvent(iEventID); });
}

GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    return RunOnEvent(hEvent, [&](CEventObj& e) {
        // GetData fails in two ways. A returned code has recorded nothing yet, so the switch below
        // adds the text; a thrown error, such as the abort after EventKill, skips the switch and
        // is recorded by Guarded. A remote-device event in the port's form returns success when
        // its wait times out, so no last error is set and the caller's size is unchanged.
        const GC_ERROR result = e.GetData(pBuffer, piSize, iTimeout);
        switch (result) {
        case GC_ERR_TIMEOUT: RecordLastError(result, "Timeout"); break;
        case GC_ERR_NO_DATA: RecordLastError(result, "No Event Data"); break;
        case GC_ERR_ERROR: RecordLastError(result, "Port is not available"); break;
        default: break;
        }
        return result;
    });
}

GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize) {
    return RunOnEvent(hEvent, [&](CEventObj& e) {
        e.GetInfo(iInfoCmd, piType, pBuffer, piSize);
        return GC_ERR_SUCCESS;
    });
}

GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) {
    return RunOnEvent(hEvent, [&](CEventObj& e) {
        // The input is the caller's copy of a record from EventGetData, not the queue's, so it can
        // be decoded after the entry has been removed. The event handle must still be live,
        // because the event's class decides how the bytes are read.
        e.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
        return GC_ERR_SUCCESS;
    });
}

GC_API EventFlush(EVENT_HANDLE hEvent) {
    return RunOnEvent(hEvent, [&](CEventObj& e) {
        e.Flush();
        return GC_ERR_SUCCESS;
    });
}

GC_API EventKill(EVENT_HANDLE hEvent) {
    return RunOnEvent(hEvent, [&](CEventObj& e) {
        // Meant to be called while another thread waits in EventGetData on the same handle; that
        // wait then ends with GC_ERR_ABORT.
        e.Kill();
        return GC_ERR_SUCCESS;
    });
}

GC_API TLOpen(TL_HANDLE* phTL) {
    return Run([&] {
        // Checked before the new CTL is made; otherwise a null pointer would leave an object that
        // nobody can close.
        TL_HANDLE& out = Out(phTL);
        out = (new CTL)->Handle();
    });
}

GC_API TLClose(TL_HANDLE hTL) {
    return Run([&] { CTL::Close(CheckTLHandle(hTL)); });
}

GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    if (!g_initialised) return Fail(GC_ERR_NOT_INITIALIZED, kNotInitialised);
    GC_ERROR result = GC_ERR_SUCCESS;
    // These five commands are answered before the handle is looked at, so hTL plays no part in
    // them. TL_INFO_NAME, TL_INFO_TLTYPE and TL_INFO_DISPLAYNAME go to the module instead,
    // although AnswerLibraryInfo knows them too.
    switch (iInfoCmd) {
    case TL_INFO_ID:
    case TL_INFO_VENDOR:
    case TL_INFO_MODEL:
    case TL_INFO_VERSION:
    // The return value is ignored because all five are commands AnswerLibraryInfo handles. A
    // command added to this list but not there would return success with nothing copied.
    case TL_INFO_PATHNAME: AnswerLibraryInfo(iInfoCmd, piType, pBuffer, piSize, result); return result;
    default: return Run([&] { CheckTLHandle(hTL)->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
    }
}

GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
    return Run([&] {
        CTL* tl = CheckTLHandle(hTL);
        // From C++17 on the right side of an assignment runs first, so the count is taken before
        // Out tests the pointer. No handle can be lost by that, unlike in the functions that open
        // something.
        Out(piNumIfaces) = tl->GetNumInterfaces();
    });
}

GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) {
    // There is no type to report, hence the nullptr. The usual text rule applies: a null sID asks
    // for the size, and an id of 4 characters needs 5 bytes.
    return Run([&] { CopyInfoText(sID, piSize, nullptr, CheckTLHandle(hTL)->GetInterfaceID(iIndex)); });
}

GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize) {
    return Run([&] { CheckTLHandle(hTL)->QueryInterfaceInfo(Text(sIfaceID), iInfoCmd, piType, pBuffer, piSize); });
}

GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
    return Run([&] {
        CTL* tl = CheckTLHandle(hTL);
        // The order is handle, output pointer, id text, then the opening itself, so nothing is
        // opened until every argument has passed. IFOpenDevice and DevOpenDataStream keep the same
        // order.
        IF_HANDLE& out = Out(phIface);
        out = tl->OpenInterface(Text(sIfaceID))->Handle();
    });
}

GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) {
    // pbChanged goes through without Out, so a null pointer is not refused here.
    return Run([&] { CheckTLHandle(hTL)->UpdateInterfaceList(pbChanged, iTimeout); });
}

GC_API IFClose(IF_HANDLE hIface) {
    return Run([&] { CInterface::Close(CheckInterfaceHandle(hIface)); });
}

GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize) {
    return Run([&] { CheckInterfaceHandle(hIface)->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    return Run([&] {
        CInterface* iface = CheckInterfaceHandle(hIface);
        Out(piNumDevices) = iface->GetNumDevices();
    });
}

GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    return Run([&] { CopyInfoText(sIDeviceID, piSize, nullptr, CheckInterfaceHandle(hIface)->GetDeviceID(iIndex)); });
}

GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
    return Run([&] { CastToInterface(hIface)->UpdateDeviceList(pbChanged, iTimeout); });
}

GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize) {
    return Run([&] { CastToInterface(hIface)->GetDeviceInfo(Text(sDeviceID), iInfoCmd, piType, pBuffer, piSize); });
}

GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) {
    return Run([&] {
        CInterface* iface = CastToInterface(hIface);
        DEV_HANDLE& out = Out(phDevice);
        out = iface->OpenDevice(Text(sDeviceID), iOpenFlags)->Handle();
    });
}

GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
    return Run([&] {
        CInterface* iface = CastToInterface(hIface);
        // Asks the interface for the system module it belongs to instead of creating one, so no
        // further object has to be closed. DevGetParentIF and DSGetParentDev work alike for their
        // levels.
        Out(phSystem) = iface->System()->Handle();
    });
}

GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
    return Run([&] {
        CDevice* device = CastToDevice(hDevice);
        Out(phIface) = device->Interface()->Handle();
    });
}

GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    return Run([&] {
        CDevice* device = CastToDevice(hDevice);
        // The port comes from the device and has no close function among the exports. Its handle
        // is then used with the GC port and event functions, which find it through RunOnModule.
        Out(phRemoteDevice) = device->GetPort()->Handle();
    });
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    return Run([&] {
        CDevice* device = CastToDevice(hDevice);
        Out(piNumDataStreams) = device->GetNumDataStreams();
    });
}

GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    // Here the module copies the id into the buffer itself, whereas TLGetInterfaceID and
    // IFGetDeviceID copy a returned string.
    return Run([&] { CastToDevice(hDevice)->GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    return Run([&] {
        CDevice* device = CastToDevice(hDevice);
        DS_HANDLE& out = Out(phDataStream);
        out = device->OpenDataStream(Text(sDataStreamID))->Handle();
    });
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                  size_t* piSize) {
    return Run([&] { CastToDevice(hDevice)->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API DevClose(DEV_HANDLE hDevice) {
    return Run([&] { CDevice::Close(CastToDevice(hDevice)); });
}

GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return Run([&] {
        CDataStream* stream = CastToDataStream(hDataStream);
        // As with the open functions, the output pointer is tested before the stream takes on a
        // buffer, since without its handle the caller could neither queue nor revoke it.
        BUFFER_HANDLE& out = Out(phBuffer);
        out = stream->AnnounceBuffer(pBuffer, iSize, pPrivate)->Handle();
    });
}

GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return Run([&] {
        CDataStream* stream = CastToDataStream(hDataStream);
        BUFFER_HANDLE& out = Out(phBuffer);
        // The null pointer is all that sets this apart from DSAnnounceBuffer: it tells the stream
        // that the caller brings no memory.
        out = stream->AnnounceBuffer(nullptr, iSize, pPrivate)->Handle();
    });
}

GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate) {
    // Both output pointers are handed on untested, so a null one is left to the stream.
    return Run([&] { CastToDataStream(hDataStream)->RevokeBuffer(hBuffer, pBuffer, pPrivate); });
}

GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    return Run([&] { CastToDataStream(hDataStream)->QueueBuffer(hBuffer); });
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    return Run([&] { CastToDataStream(hDataStream)->FlushQueue(iOperation); });
}

GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    return Run([&] { CastToDataStream(hDataStream)->StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
    return Run([&] { CastToDataStream(hDataStream)->StopAcquisition(iStopFlags); });
}

GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize) {
    return Run([&] { CastToDataStream(hDataStream)->GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize) {
    return Run([&] { CastToDataStream(hDataStream)->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    return Run([&] {
        CDataStream* stream = CastToDataStream(hDataStream);
        // The stream returns the buffer's handle directly, so there is no Handle() call as in the
        // announcing functions. The range of iIndex is not tested here.
        Out(phBuffer) = stream->GetBufferID(iIndex);
    });
}

GC_API DSClose(DS_HANDLE hDataStream) {
    return Run([&] { CDataStream::Close(CastToDataStream(hDataStream)); });
}

GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
    return Run([&] {
        CDataStream* stream = CastToDataStream(hDataStream);
        Out(phDevice) = stream->Device()->Handle();
    });
}

GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                            size_t* piNumChunks) {
    return Run([&] { CastToDataStream(hDataStream)->GetBufferChunkData(hBuffer, pChunkData, piNumChunks); });
}

GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
    return Run([&] {
        CDataStream* stream = CastToDataStream(hDataStream);
        // The count is asked for before Out tests the pointer, so a bad buffer handle is reported
        // ahead of a null piNumParts.
        Out(piNumParts) = stream->GetNumBufferParts(hBuffer);
    });
}

GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Run([&] {
        // Neither the buffer handle nor the part index is tested here; both go to the stream, and
        // what it throws becomes the export's code.
        CastToDataStream(hDataStream)->GetBufferPartInfo(hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}
