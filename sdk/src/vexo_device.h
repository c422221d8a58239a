// CVexoDevice: one opened camera, its node maps, grab thread, device-event
// thread, callbacks, statistics and log.
#pragma once

#include "Framix40.h"
#include "GenApi/GenApi.h"
#include "gentl/genapi_port.h"
#include "gentl/gentl_api.h"
#include "support/event.h"
#include "vexo_error.h"
#include "vexo_log.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace framix {

// The GenApi port over a GenTL port handle: a failed access throws the bare GenTL status.
using CPort = gentl::GenApiPort;

enum TransportTypeCode : uint32_t {
    kTransportUsb2 = 0x10000,
    kTransportGigE = 0x10004,
    kTransportU3v = 0x10008,
};

TransportTypeCode TransportFromTLType(const std::string& tlType);

// "192.168.0.1"
std::string IpToString(uint32_t address);

// Image size of a USB 2.0 camera by pixel format; 0 when the format is unknown.
int64_t Usb2PayloadSize(int64_t width, int64_t height, const std::string& pixelFormat);

class CVexoDevice : public std::enable_shared_from_this<CVexoDevice> {
public:
    CVexoDevice(const gentl::GenTLApi& gentl, const std::string& deviceId, DEV_HANDLE device,
                std::unique_ptr<GenApi::CNodeMapRef> remote, std::unique_ptr<GenApi::CNodeMapRef> options,
                std::unique_ptr<CPort> port, PORT_HANDLE portHandle, TransportTypeCode transport, bool log);
    virtual ~CVexoDevice();
    CVexoDevice(const CVexoDevice&) = delete;
    CVexoDevice& operator=(const CVexoDevice&) = delete;

    // Opening and closing.
    int OpenDataStream();
    int OpenEventA();
    int CloseDevice();
    // A close that its own callback began ends on its grab thread: these tell
    // whether it is still under way and wait for its end.
    bool ClosePending();
    void AwaitClosed();

    int GetInterface(char* text, unsigned* size);
    int IsOpenDevice(bool* open);
    int SetGrabTimeout(int ms);
    int GetGrabTimeout(int* ms);
    int SetAcqInvalidTime(unsigned ms);
    int GetAcqInvalidTime(int* ms);
    void SetDetailedLog(bool on) { m_detailedLog = on; }
    bool GetDetailedLog() const { return m_detailedLog; }

    // Acquisition and grabbing.
    int AcqStart();
    int AcqStop();
    int SetContinuousGrabbing(int on);
    int GetContinuousGrabbing(int* on);
    int GrabImage(void* buffer, int size);
    int GrabStartAsync(int maxAge);
    int GrabImageAsync(void* buffer, int size, int maxAge);
    int GetImageAvailable(int* available);
    int DoAbortGrab();

    // Features by name.
    int SetIntReg(const GenICam::gcstring& name, int value);
    int GetIntReg(const GenICam::gcstring& name, int* value);
    int SetFloatReg(const GenICam::gcstring& name, double value);
    int GetFloatReg(const GenICam::gcstring& name, double* value);
    int SetEnumReg(const GenICam::gcstring& name, const char* symbol);
    int GetEnumReg(const GenICam::gcstring& name, char* symbol, unsigned* size);
    int SetBoolReg(const GenICam::gcstring& name, bool value);
    int GetBoolReg(const GenICam::gcstring& name, bool* value);
    int SetStrReg(const GenICam::gcstring& name, const char* value);
    int GetStrReg(const GenICam::gcstring& name, char* value, unsigned* size);
    int SetCmdReg(const GenICam::gcstring& name);
    int GetIntRegRange(const GenICam::gcstring& name, int* min, int* max, int* inc);
    int GetFloatRegRange(const GenICam::gcstring& name, double* min, double* max);
    int GetEnumEntrySize(const GenICam::gcstring& name, int* count);
    int GetEnumEntryIntValue(const GenICam::gcstring& name, int index, int* value);
    int GetEnumEntryValue(const GenICam::gcstring& name, int index, char* symbol, unsigned* size);

    // Callbacks.
    int SetCallbackFunction(int event, ST_ImageCallback callback, void* user);
    int SetEventCallbackFunction(int event, ST_EventCallback callback, void* user);

    // Statistics and raw port access.
    int GetTotalPacketCount(uint64_t* total, uint64_t* lost);
    int GetCurrentPacketCount(uint64_t* current, uint64_t* lost);
    int ReadParam(void* buffer, uint64_t address, uint64_t length);
    int WriteParam(const void* buffer, uint64_t address, uint64_t length);

    // Errors and log.
    int SetLastError(const CVexoException& e);
    std::string GetLastErrorText() const;
    void SetLogFile(const std::filesystem::path& path);
    void WriteLog(const CVexoLogInfo& info);
    TransportTypeCode TransportType() const { return m_transport; }

private:
    template <class Callback>
    struct CallbackSlot {
        int event;
        Callback* callback;
        void** user;
    };
    template <class Callback>
    int StoreCallback(const char* method, int event, Callback callback, void* user,
                      std::initializer_list<CallbackSlot<Callback>> slots);
    int GetSetting(const char* method, int value, int* out);
    template <class Node, class Body>
    int FeatureOperation(const char* method, const GenICam::gcstring& name, int access, const int (&lines)[7],
                         Body body);
    template <class Node>
    Node* FindNode(const GenICam::gcstring& name, int lineNoOptions, int lineNotFound);
    // Records e as the last error and logs it, followed by the producer's
    // reason when one is given.
    int Fail(const char* method, const CVexoException& e, const std::string& reason = {});
    void LogInfo(const CVexoLogInfo& info) {
        if (m_detailedLog) WriteLog(info);
    }

    // Where start, stop and close stand. Only one of them runs at a time; a
    // stop or close that finds a start in flight waits for it.
    enum class Lifecycle { Idle, Starting, Running, Stopping, Closing, Closed };
    std::unique_lock<std::mutex> AwaitSettled();
    void SetLifecycle(Lifecycle state);
    int StopFromGrabThread();
    int CloseFromGrabThread();
    void FinishStop();

    void GrabThreadProc();
    void EventThreadProc();
    void StopAcqThread(std::thread& thread);
    int CloseEvent();
    int WaitImage(void* buffer, int size);
    void ArmImageWait();
    void Disarm();
    bool WaitImageEvent(uint64_t ms);
    bool WaitSignal(uint64_t ms);
    int CopyOut(void* buffer, int size);
    uint64_t ArmedAgeMs() const;
    bool OnGrabThread() const;
    void RefreshStatistics(DS_HANDLE stream, bool delivered);
    void FinishClose();
    bool ReleaseBuffers(DS_HANDLE stream, std::vector<BUFFER_HANDLE>& handles);
    int FailFeature(const char* method, const GenICam::gcstring& name, const CVexoException& e);
    std::string StatisticsLine(const std::string& method);

    const gentl::GenTLApi& m_gentl;
    char m_deviceId[256] = {};
    DEV_HANDLE m_device;
    DS_HANDLE m_stream = nullptr;
    std::unique_ptr<GenApi::CNodeMapRef> m_remote;
    std::unique_ptr<GenApi::CNodeMapRef> m_options;
    std::unique_ptr<CPort> m_port;
    PORT_HANDLE m_portHandle;
    EVENT_HANDLE m_deviceEvent = nullptr;
    bool m_isOpen = true;
    std::atomic<int32_t> m_bufferCount{0};
    std::atomic<int32_t> m_grabThreadState{0};
    std::atomic<int> m_startResult{0};
    std::string m_startReason;  // the producer's last error of a failed start; written before m_grabStarted
    ombrix::ManualResetEvent m_imageEvent;
    mutable std::recursive_mutex m_grabLock;
    std::atomic<bool> m_acquiring{false};
    std::mutex m_lifecycleMutex;  // guards m_lifecycle, m_grabThread and the two flags below
    std::condition_variable m_lifecycleChanged;
    Lifecycle m_lifecycle = Lifecycle::Idle;
    bool m_stoppedByGrabThread = false;  // its own callback stopped it: the next start or stop joins it
    std::atomic<bool> m_deferredClose{false};  // its own callback closed the camera
    std::thread m_grabThread;
    std::atomic<std::thread::id> m_grabThreadId{};
    ombrix::ManualResetEvent m_grabStarted;
    std::atomic<bool> m_eventThreadRunning{false};
    std::thread m_eventThread;
    std::vector<uint8_t> m_imageBuffer;  // guarded by m_grabLock; empty while not acquiring
    int64_t m_frameCount = 0;
    std::atomic<bool> m_waitArmed{false};
    bool m_copyPending = false;
    std::chrono::steady_clock::time_point m_armTime{};
    std::atomic<uint32_t> m_acqInvalidTime{0};
    std::atomic<bool> m_imageReady{false};
    std::atomic<bool> m_continuousGrabbing{false};
    std::atomic<bool> m_asyncMode{false};
    std::atomic<uint32_t> m_grabTimeout{1000};
    std::atomic<uint32_t> m_asyncMaxAge{0};
    std::atomic<int32_t> m_lastGrabError{0};
    std::atomic<uint64_t> m_payloadSize{0};
    const TransportTypeCode m_transport;
    std::atomic<uint64_t> m_totalPackets{0};
    std::atomic<uint64_t> m_totalLosts{0};
    std::atomic<uint32_t> m_currentPackets{0};
    std::atomic<uint32_t> m_currentLosts{0};
    std::filesystem::path m_logFilePath;
    std::mutex m_logMutex;  // lines of several threads stay whole
    std::atomic<bool> m_detailedLog;
    mutable std::mutex m_errorMutex;
    std::string m_lastErrorText;
    mutable std::mutex m_callbackMutex;
    ST_ImageCallback m_imageCallback = nullptr;
    void* m_imageCallbackUser = nullptr;
    ST_ImageCallback m_errorCallback = nullptr;
    void* m_errorCallbackUser = nullptr;
    ST_EventCallback m_deviceEventCallback = nullptr;
    void* m_deviceEventUser = nullptr;
    ST_EventCallback m_disconnectCallback = nullptr;
    void* m_disconnectUser = nullptr;
};

}  // namespace framix
