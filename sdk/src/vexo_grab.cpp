// Acquisition, the grab thread and the grabbing calls: a handshake between
// the caller's grab and the thread over ImageEvent and the image buffer.
#include "vexo_device.h"

#include "support/stream_memory.h"
#include "gentl/transport_lock.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace framix {

namespace {
constexpr const char* kSource = "VexoDevice";
constexpr int32_t kThreadStarted = 259;
constexpr uint32_t kDefaultBufferCount = 4;
// Bounds each wait for a frame, and with it the time a quiet stream can keep the thread from
// noticing that m_acquiring was cleared.
constexpr uint64_t kGrabWaitMs = 200;
constexpr int kLostCamera = VEXO_ERR_ERROR;  // the grab thread's wait failed with this: every grab fails at once

// Copies into the caller's memory through the kernel, which refuses memory
// that is not writable (EFAULT) where a plain copy would crash.
bool CopyToCaller(void* destination, const void* source, size_t size) {
    // Writes into this same process by its own pid. A partly writable range can give a short
    // count, which is treated as a failure just like -1.
    iovec local{const_cast<void*>(source), size};
    iovec remote{destination, size};
    const ssize_t copied = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    return copied >= 0 && size_t(copied) == size;
}
}  // namespace

// Tells calls made from inside a callback apart from those of other threads. The id is set when
// the thread begins and cleared before it ends.
bool CVexoDevice::OnGrabThread() const { return m_grabThreadId.load() == std::this_thread::get_id(); }

// ---- AcqStart / AcqStop ----

std::unique_lock<std::mutex> CVexoDevice::AwaitSettled() {
    // Returns with the lock still held, so the caller can test the state and claim the next one
    // without another start or stop slipping in between.
    std::unique_lock lock(m_lifecycleMutex);
    m_lifecycleChanged.wait(lock, [&] { return m_lifecycle != Lifecycle::Starting && m_lifecycle != Lifecycle::Stopping; });
    return lock;
}

// Takes the lifecycle mutex itself, so callers must have released it. The notification wakes those
// waiting in AwaitSettled and a grab thread waiting for a start to end.
void CVexoDevice::SetLifecycle(Lifecycle state) {
    {
        std::lock_guard lock(m_lifecycleMutex);
        m_lifecycle = state;
    }
    m_lifecycleChanged.notify_all();
}

int CVexoDevice::AcqStart() {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    const char* method = "CVexoDevice::AcqStart";
    // Its own grab thread runs while its callback calls in.
    if (OnGrabThread()) return Fail(method, CVexoException(VEXO_ERR_RESOURCE_IN_USE, kSource, 278));
    std::thread stopped;
    {
        auto lock = AwaitSettled();
        if (m_lifecycle == Lifecycle::Closing || m_lifecycle == Lifecycle::Closed || m_deferredClose)
            return VEXO_ERR_NOT_OPEN_DEVICE;
        if (m_lifecycle == Lifecycle::Running && !m_stoppedByGrabThread) {
            lock.unlock();
            return Fail(method, CVexoException(VEXO_ERR_RESOURCE_IN_USE, kSource, 278));
        }
        // A thread stopped by its own callback is joined first, as a stop would.
        m_lifecycle = m_lifecycle == Lifecycle::Running ? Lifecycle::Stopping : Lifecycle::Starting;
        // Moved out under the lock so that just one caller owns the thread and joins it, which
        // happens after the lock is released.
        stopped = std::move(m_grabThread);
        m_stoppedByGrabThread = false;
    }
    // Only a thread stopped from its own callback gets here, since a start from Idle finds no
    // thread to move.
    if (stopped.joinable()) {
        StopAcqThread(stopped);
        FinishStop();
        std::unique_lock lock(m_lifecycleMutex);
        if (m_deferredClose) {  // that callback also closed the camera
            m_lifecycle = Lifecycle::Closing;
            lock.unlock();
            FinishClose();
            SetLifecycle(Lifecycle::Closed);
            return VEXO_ERR_NOT_OPEN_DEVICE;
        }
        m_lifecycle = Lifecycle::Starting;
    }
    // Whatever the way out, the start is over and waiting stops or closes go on.
    Lifecycle outcome = Lifecycle::Idle;
    // Runs on every return below, so a failed start goes back to Idle without each exit having to
    // say so. Without it, callers in AwaitSettled would wait for ever.
    struct Settle {
        CVexoDevice* self;
        Lifecycle* outcome;
        ~Settle() { self->SetLifecycle(*outcome); }
    } settle{this, &outcome};

    // Switched off while the start reads its features. Both fail and the success path put the
    // saved value back.
    const bool detailedLog = m_detailedLog.exchange(false);
    auto fail = [&](int code, unsigned line, const std::string& reason = {}) {
        m_detailedLog = detailedLog;
        return Fail(method, CVexoException(code, kSource, line), reason);
    };

    int64_t payload = 0;  // 64-bit: large images do not overflow
    // For this transport the payload is computed from width, height and pixel format; the other
    // two ask the camera for PayloadSize. Any other transport is refused.
    if (m_transport == kTransportUsb2) {
        int width = 0, height = 0;
        char format[256] = {};
        unsigned size = sizeof format;
        if (int c = GetIntReg("Width", &width); c != 0) return fail(c, 199);
        if (int c = GetIntReg("Height", &height); c != 0) return fail(c, 203);
        if (int c = GetEnumReg("PixelFormat", format, &size); c != 0) return fail(c, 208);
        payload = Usb2PayloadSize(width, height, format);
        if (payload <= 0) return fail(VEXO_ERR_INVALID_BUFFER, 239);
    } else if (m_transport == kTransportGigE || m_transport == kTransportU3v) {
        int value = 0;
        if (int c = GetIntReg("PayloadSize", &value); c != 0) return fail(c, 246);
        // Undoes the signed 32-bit result of GetIntReg: a payload of 3000000000 bytes arrives as
        // -1294967296 and is positive again here.
        payload = int64_t(uint32_t(value));
        if (payload <= 0) return fail(VEXO_ERR_INVALID_BUFFER, 246);
    } else {
        return fail(VEXO_ERR_INVALID_BUFFER, 250);
    }
    // The camera's payload must not decide how much memory is committed: the
    // grab thread announces at least kDefaultBufferCount buffers of it.
    if (!ombrix::FitsStreamMemory(0, kDefaultBufferCount, uint64_t(payload))) {
        m_detailedLog = detailedLog;
        LogInfo(CVexoLogInfo(method, ombrix::StreamMemoryRefusal(kDefaultBufferCount, uint64_t(payload))));
        return fail(VEXO_ERR_INVALID_BUFFER, 246);
    }

    char mode[256] = {};
    unsigned modeSize = sizeof mode;
    if (int c = GetEnumReg("AcquisitionMode", mode, &modeSize); c != 0) return fail(c, 256);
    // A count of -1 means no limit and a positive one is counted down by the grab thread. A mode
    // matching none of the three leaves m_frameCount as it was.
    if (std::strcmp(mode, "SingleFrame") == 0) {
        m_frameCount = 1;
    } else if (std::strcmp(mode, "Continuous") == 0) {
        m_frameCount = -1;
    } else if (std::strcmp(mode, "MultiFrame") == 0) {
        int frames = 0;
        if (int c = GetIntReg("AcquisitionFrameCount", &frames); c != 0) return fail(c, 270);
        m_frameCount = frames;
    }

    try {
        // The image is sized under the lock the grab thread and the grabbing calls use. It must
        // have its full size before the thread starts, because the thread copies at most the size
        // it finds.
        std::lock_guard lock(m_grabLock);
        m_imageBuffer.assign(size_t(payload), 0);
    } catch (const std::bad_alloc&) {
        return fail(VEXO_ERR_INVALID_BUFFER, 246);
    }
    m_payloadSize = uint64_t(payload);
    bool hasImageCallback;
    {
        std::lock_guard lock(m_callbackMutex);
        hasImageCallback = m_imageCallback != nullptr;
    }
    // Arms the first copy before the thread exists, so the first frame already reaches the image
    // handed to the callback. The maximum age of -1 becomes 4294967295 ms, in effect no limit.
    if (hasImageCallback) {
        SetContinuousGrabbing(1);
        GrabStartAsync(-1);
    }
    m_detailedLog = detailedLog;
    // Set before the thread is created, because its loop tests the flag and would otherwise end at
    // once.
    m_acquiring = true;
    m_grabThreadState = 0;
    m_startResult = 0;
    m_grabStarted.Reset();
    std::thread thread;
    try {
        // The thread holds a shared pointer to the device, which keeps the object alive even if
        // the caller drops its last reference while the thread runs.
        thread = std::thread([self = shared_from_this()] { self->GrabThreadProc(); });
    } catch (...) {
        m_acquiring = false;
        return fail(VEXO_ERR_INVALID_HANDLE, 294);
    }
    // Start result and reason are written before this event is set, so they may be read once the
    // wait returns.
    m_grabStarted.Wait();  // the thread always reports its start, success or not
    if (int c = m_startResult; c != 0) {
        // The stream did not start: nothing acquires, so the start fails.
        m_acquiring = false;
        thread.join();
        {
            std::lock_guard lock(m_grabLock);
            m_imageBuffer = {};
        }
        return fail(c, 294, m_startReason);
    }
    {
        // The thread is stored before the guard publishes Running, so whoever sees Running also
        // finds the thread to join.
        std::lock_guard lock(m_lifecycleMutex);
        m_grabThread = std::move(thread);
    }
    outcome = Lifecycle::Running;
    LogInfo(CVexoLogInfo(method));
    return VEXO_ERR_SUCCESS;
}

// The flag has to be cleared before the join, or the loop would have no reason to end. Must not
// run on the grab thread, which cannot join itself.
void CVexoDevice::StopAcqThread(std::thread& thread) {
    m_acquiring = false;
    if (thread.joinable()) thread.join();  // the thread notices within one wait
}

// After the grab thread was joined: wake a waiting grab and let the image go.
void CVexoDevice::FinishStop() {
    {
        std::lock_guard lock(m_grabLock);
        m_imageReady = false;
        m_waitArmed = false;
        m_copyPending = false;
        m_imageBuffer = {};
    }
    // Set after the flags are cleared: a grab woken by it finds no ready image and returns an
    // error instead of copying.
    m_imageEvent.Set();
}

int CVexoDevice::AcqStop() {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    // Tested before AwaitSettled: a callback that waited there for a stop that is itself joining
    // this thread would never return.
    if (OnGrabThread()) return StopFromGrabThread();
    std::thread thread;
    {
        auto lock = AwaitSettled();
        if (m_lifecycle == Lifecycle::Closing || m_lifecycle == Lifecycle::Closed) return VEXO_ERR_NOT_OPEN_DEVICE;
        if (m_lifecycle != Lifecycle::Running) return VEXO_ERR_SUCCESS;  // nothing was started
        m_lifecycle = Lifecycle::Stopping;
        thread = std::move(m_grabThread);
    }
    StopAcqThread(thread);
    FinishStop();
    LogInfo(CVexoLogInfo("CVexoDevice::AcqStop"));
    std::unique_lock lock(m_lifecycleMutex);
    // Read under the lock after the join, when the grab thread can no longer set it. The lock is
    // dropped before FinishClose because SetLifecycle takes it again.
    if (m_deferredClose) {  // its callback closed the camera meanwhile: the close ends here
        m_lifecycle = Lifecycle::Closing;
        lock.unlock();
        FinishClose();
        SetLifecycle(Lifecycle::Closed);
        return VEXO_ERR_SUCCESS;
    }
    lock.unlock();
    SetLifecycle(Lifecycle::Idle);
    return VEXO_ERR_SUCCESS;
}

// A callback stops its own camera: the thread cannot join itself, so it only
// leaves its loop; the buffer it handed to the callback stays until the next
// start, stop or close joins it.
int CVexoDevice::StopFromGrabThread() {
    {
        std::lock_guard lock(m_lifecycleMutex);
        // The state stays Running because the thread still has to be joined. This flag is what
        // lets the next AcqStart take it over instead of answering that the device is in use.
        if (m_lifecycle == Lifecycle::Running || m_lifecycle == Lifecycle::Starting) m_stoppedByGrabThread = true;
    }
    m_acquiring = false;
    {
        // Unlike FinishStop, this keeps m_imageBuffer, since the callback that called in may still
        // be using the pointer it was given.
        std::lock_guard lock(m_grabLock);
        m_imageReady = false;
        m_waitArmed = false;
        m_copyPending = false;
    }
    m_imageEvent.Set();
    LogInfo(CVexoLogInfo("CVexoDevice::AcqStop"));
    return VEXO_ERR_SUCCESS;
}

// A callback closes its own camera: the thread finishes the close once it has
// left its loop, unless a stop or close joining it finishes it first.
int CVexoDevice::CloseFromGrabThread() {
    std::lock_guard lock(m_lifecycleMutex);
    if (m_lifecycle == Lifecycle::Closing || m_lifecycle == Lifecycle::Closed) return VEXO_ERR_NOT_OPEN_DEVICE;
    // Only notes the request and ends the loop. The close cannot be done here, because the
    // callback still runs on top of the stream and its buffers.
    m_deferredClose = true;
    m_acquiring = false;
    return VEXO_ERR_SUCCESS;
}

// ---- the grab thread ----

void CVexoDevice::RefreshStatistics(DS_HANDLE stream, bool delivered) {
    auto info = [&](STREAM_INFO_CMD cmd, size_t width, auto& field) {
        uint64_t value = 0;
        size_t size = width;
        if (m_gentl.DSGetInfo(stream, cmd, nullptr, &value, &size) != GC_ERR_SUCCESS) return false;
        field = static_cast<std::remove_reference_t<decltype(field.load())>>(value);
        return true;
    };
    bool ok = true;
    if (m_transport == kTransportGigE) {
        ok = info(1001, 8, m_totalPackets) && info(1002, 8, m_totalLosts) && info(1003, 4, m_currentPackets) &&
             info(1004, 4, m_currentLosts);
    } else if (m_transport == kTransportU3v) {
        // The loss counter has two sources on this transport: the underrun count after a delivered
        // frame, the other command after a timeout.
        ok = info(1001, 8, m_totalPackets) && info(delivered ? STREAM_INFO_NUM_UNDERRUN : 1002, 8, m_totalLosts);
    }
    if (!ok) throw CVexoException(VEXO_ERR_ERROR, kSource, 0);
}

// Skips handles that are still null, so it also serves a start that failed partway through
// announcing. Revoked entries are set to null.
bool CVexoDevice::ReleaseBuffers(DS_HANDLE stream, std::vector<BUFFER_HANDLE>& handles) {
    bool all = true;
    for (BUFFER_HANDLE& h : handles)
        if (h) {
            // The revoke stands left of the &&, so the remaining buffers are still revoked after
            // one has failed.
            all = m_gentl.DSRevokeBuffer(stream, h, nullptr, nullptr) == GC_ERR_SUCCESS && all;
            h = nullptr;
        }
    return all;
}

// Runs one acquisition from start to cleanup: announce and queue buffers, start the stream and
// then the camera, report the outcome to AcqStart, serve frames, and undo it all in reverse.
// Failures before the report skip the loop but still go through the cleanup.
void CVexoDevice::GrabThreadProc() {
    m_grabThreadId = std::this_thread::get_id();
    const DS_HANDLE stream = m_stream;
    const uint64_t payload = m_payloadSize;
    // A local count: -1 never reaches 0 and so runs until stopped, while 3 ends the loop after
    // three frames. With 0 the loop is not entered.
    int64_t frames = m_frameCount;

    uint32_t count = kDefaultBufferCount;
    if (m_transport == kTransportU3v) {
        int value = 0;
        if (GetIntReg("DeviceBufferCount", &value) == 0 && value > 0) count = uint32_t(value);
    }
    m_bufferCount = int32_t(count);

    std::vector<std::unique_ptr<uint8_t[]>> blocks(count);
    std::vector<BUFFER_HANDLE> handles(count, nullptr);
    EVENT_HANDLE newBuffer = nullptr;
    bool streaming = false;
    int failure = 0;
    // Stops at the first failure. A buffer that was announced but not queued already has its
    // handle stored, so ReleaseBuffers will revoke it.
    for (uint32_t i = 0; i < count && !failure; ++i) {
        blocks[i].reset(new (std::nothrow) uint8_t[payload]);
        if (!blocks[i]) failure = VEXO_ERR_INVALID_BUFFER;
        else if (GC_ERROR r = m_gentl.DSAnnounceBuffer(stream, blocks[i].get(), payload, nullptr, &handles[i]); r)
            failure = r;
        else if (GC_ERROR q = m_gentl.DSQueueBuffer(stream, handles[i]); q)
            failure = q;
    }
    if (!failure) failure = m_gentl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer);
    if (!failure) {
        // The host side starts before the camera, so buffers are ready when the first frame
        // arrives. A negative count becomes the GenTL value for no limit.
        failure = m_gentl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, frames < 0 ? GENTL_INFINITE : uint64_t(frames));
        streaming = failure == 0;
        m_startReason = streaming ? std::string() : m_gentl.ReadLastError().text;
    }
    if (!failure) {
        try {
            auto* start = m_remote ? dynamic_cast<GenApi::ICommand*>(m_remote->_GetNode("AcquisitionStart")) : nullptr;
            if (!start) {
                failure = VEXO_ERR_NOT_AVAILABLE;
            } else {
                // Set just before the camera starts and taken back only after both the camera and
                // the stream have stopped.
                gentl::SetTransportLock(*m_remote, true);
                start->Execute(true);
            }
        } catch (int status) {
            failure = status;
        } catch (...) {
            failure = VEXO_ERR_ERROR;
        }
    }

    if (failure) {
        m_startResult = failure;
    } else {
        m_grabThreadState = kThreadStarted;
    }
    // Set on failure as well, because AcqStart waits here without a timeout.
    m_grabStarted.Set();

    while (!failure && m_acquiring && frames != 0) {
        // Has the layout GenTL prescribes for a new-buffer event: the buffer handle followed by
        // the user pointer.
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size_t size = sizeof record;
        const GC_ERROR r = m_gentl.EventGetData(newBuffer, &record, &size, kGrabWaitMs);
        try {
            if (r == GC_ERR_SUCCESS) {
                void* base = nullptr;
                size_t baseSize = sizeof base;
                // The event names only the handle, so the address of the pixels is asked of the
                // producer.
                if (m_gentl.DSGetBufferInfo(stream, record.buffer, BUFFER_INFO_BASE, nullptr, &base, &baseSize) != 0)
                    break;
                {
                    std::lock_guard lock(m_grabLock);
                    // Without continuous grabbing, frames arriving too soon after arming are
                    // passed over and the copy stays pending. With m_acqInvalidTime at 50, a frame
                    // 30 ms after arming is skipped and one at 60 ms is copied.
                    if (m_copyPending && (m_continuousGrabbing || ArmedAgeMs() > m_acqInvalidTime)) {
                        if (!m_imageBuffer.empty() && base)
                            std::memcpy(m_imageBuffer.data(), base, std::min<size_t>(payload, m_imageBuffer.size()));
                        // Cleared after one copy, so later frames leave the image alone until
                        // someone arms again.
                        m_copyPending = false;
                        m_imageReady = true;
                        m_imageEvent.Set();
                    }
                }
                // Queued again only after the copy, since from here on the producer may write the
                // next frame into the same memory.
                if (m_gentl.DSQueueBuffer(stream, record.buffer) != GC_ERR_SUCCESS) break;
                ST_ImageCallback callback;
                void* user;
                {
                    // Function and user pointer are read together so they belong to each other.
                    // The lock is released before the call, leaving the callback free to use the
                    // device.
                    std::lock_guard lock(m_callbackMutex);
                    callback = m_imageCallback;
                    user = m_imageCallbackUser;
                }
                if (callback) {
                    void* image;
                    {
                        std::lock_guard lock(m_grabLock);
                        image = m_imageBuffer.empty() ? nullptr : m_imageBuffer.data();
                    }
                    callback(VEXO_EVENT_IMAGE, image, user);
                    // Skipped if the callback stopped the camera: arming would reset the event
                    // that the stop set to wake a waiting grab.
                    if (m_acquiring) ArmImageWait();
                }
                if (frames > 0) --frames;
                RefreshStatistics(stream, true);
            } else if (r == GC_ERR_TIMEOUT) {
                RefreshStatistics(stream, false);
            } else {
                ST_ImageCallback callback;
                void* user;
                {
                    std::lock_guard lock(m_callbackMutex);
                    callback = m_errorCallback;
                    user = m_errorCallbackUser;
                }
                if (callback) callback(VEXO_EVENT_GRAB_ERROR, nullptr, user);
                // Stored before the event is set. A grab that arms after the signal, and so resets
                // it, still sees the failure through its own check of this value.
                m_lastGrabError = r;
                {
                    std::lock_guard lock(m_grabLock);
                    m_armTime = std::chrono::steady_clock::now();
                    m_imageReady = false;
                }
                m_imageEvent.Set();  // a waiting grab learns of the failure at once
                break;
            }
        } catch (const CVexoException&) {
            break;  // a statistics read failed
        }
    }

    if (streaming) {
        try {
            // The camera is told to stop before the stream is shut down. Errors are swallowed here
            // so that the rest of the cleanup still runs.
            if (auto* stop = m_remote ? dynamic_cast<GenApi::ICommand*>(m_remote->_GetNode("AcquisitionStop")) : nullptr)
                stop->Execute(true);
        } catch (...) {
        }
        m_gentl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        try {
            if (m_remote) gentl::SetTransportLock(*m_remote, false);
        } catch (...) {
        }
    }
    if (newBuffer) m_gentl.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    // Moves the buffers still waiting for data to the output side, and the next call discards them
    // there, so none is queued when they are revoked.
    m_gentl.DSFlushQueue(stream, ACQ_QUEUE_INPUT_TO_OUTPUT);
    m_gentl.DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD);
    // A block is freed only once the producer let go of its buffer.
    if (!ReleaseBuffers(stream, handles))
        for (auto& block : blocks) block.release();  // leaked rather than freed under the producer
    m_grabThreadState = 0;

    m_grabThreadId = std::thread::id{};  // no callback of this thread runs any more

    if (m_deferredClose) {
        // Closed from this thread's callback. Unless a stop or close has taken
        // this thread to join it (and finishes the close), nobody else will.
        std::unique_lock lock(m_lifecycleMutex);
        // A start may still be storing this thread's handle and publishing Running, so the state
        // is judged only once that start is over.
        m_lifecycleChanged.wait(lock, [&] { return m_lifecycle != Lifecycle::Starting; });
        if (m_lifecycle == Lifecycle::Running) {
            m_lifecycle = Lifecycle::Closing;
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // would end the program.
            if (m_grabThread.joinable()) m_grabThread.detach();
            lock.unlock();
            {
                std::lock_guard grab(m_grabLock);
                m_imageBuffer = {};
            }
            FinishClose();
            SetLifecycle(Lifecycle::Closed);
        }
    }
}

// ---- grabbing calls ----

uint64_t CVexoDevice::ArmedAgeMs() const {
    // Counts from the moment of arming, not from the arrival of the frame. Callers hold
    // m_grabLock, which guards m_armTime.
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_armTime)
                        .count());
}

// Opens a new wait: the old result and signal are dropped and the next suitable frame is to be
// copied. All of it happens under the lock, so the grab thread cannot deliver halfway through.
void CVexoDevice::ArmImageWait() {
    std::lock_guard lock(m_grabLock);
    m_armTime = std::chrono::steady_clock::now();
    m_imageReady = false;
    m_imageEvent.Reset();
    m_waitArmed = true;
    m_copyPending = true;
}

// Cancels the current wait. The event is set, not reset, so that a grab blocked on it wakes and
// finds no image.
void CVexoDevice::Disarm() {
    std::lock_guard lock(m_grabLock);
    m_imageReady = false;
    m_waitArmed = false;
    m_copyPending = false;
    m_imageEvent.Set();
}

// Consumes the signal when it comes. On a timeout the wait stays armed, so a frame that arrives
// late can still serve the next asynchronous grab.
bool CVexoDevice::WaitSignal(uint64_t ms) {
    if (!m_imageEvent.WaitFor(ms)) return false;
    m_imageEvent.Reset();
    m_waitArmed = false;
    return true;
}

bool CVexoDevice::WaitImageEvent(uint64_t ms) { return WaitSignal(ms); }

int CVexoDevice::CopyOut(void* buffer, int size) {
    std::lock_guard lock(m_grabLock);
    // Woken without a frame: an abort, a stop, or the grab thread's failure.
    if (!m_imageReady) return m_lastGrabError == kLostCamera ? kLostCamera : VEXO_ERR_ABORT;
    if (m_imageBuffer.empty()) return VEXO_ERR_ABORT;
    if (!buffer) return VEXO_ERR_INVALID_BUFFER;
    // Copies the smaller of the two sizes: 1000 bytes of room for a 1920000-byte image receive its
    // first 1000, and a larger buffer keeps its tail unchanged. The cast relies on WaitImage
    // having refused sizes of 0 and below.
    const size_t count = std::min<size_t>(size_t(size), m_imageBuffer.size());
    if (!CopyToCaller(buffer, m_imageBuffer.data(), count)) return VEXO_ERR_INVALID_BUFFER;
    // Arms for the next frame at once, so it can be collected while the caller works on this one.
    // This takes m_grabLock a second time on the same thread, so the lock has to be recursive.
    if (m_asyncMode) ArmImageWait();
    return VEXO_ERR_SUCCESS;
}

int CVexoDevice::WaitImage(void* buffer, int size) {
    if (size <= 0) return VEXO_ERR_INVALID_PARAMETER;
    // The grab timeout is spent in two waits: 5000 ms becomes 2500 and 2500.
    const uint64_t half = m_grabTimeout / 2;
    auto lost = [&] { return m_lastGrabError == kLostCamera; };
    auto youngEnough = [&] {
        std::lock_guard lock(m_grabLock);
        return ArmedAgeMs() <= uint64_t(m_asyncMaxAge.load());
    };
    if (!m_waitArmed) {
        ArmImageWait();
        // Checked after arming, because arming resets the event and would erase a failure
        // signalled just before; without this the grab would sit out its whole timeout.
        if (lost()) return kLostCamera;
        if (!WaitSignal(half) && !WaitSignal(half)) return VEXO_ERR_TIMEOUT;
        return CopyOut(buffer, size);
    }
    // A wait left armed by an earlier call is of no use to a synchronous grab, which wants a frame
    // from after its own start. It is cancelled and opened anew.
    if (!m_asyncMode) {
        Disarm();
        ArmImageWait();
        if (lost()) return kLostCamera;
        if (!WaitSignal(half) && !WaitImageEvent(half)) return VEXO_ERR_TIMEOUT;
        return CopyOut(buffer, size);
    }
    // A frame was delivered before this call. It is used if it was armed within the maximum age:
    // at 100 ms, one armed 80 ms ago is copied and one armed 150 ms ago is dropped for a new wait.
    if (m_imageEvent.IsSet()) {
        WaitSignal(0);
        if (youngEnough()) return CopyOut(buffer, size);
        ArmImageWait();
        if (lost()) return kLostCamera;
        if (!WaitImageEvent(half) && !WaitImageEvent(half)) return VEXO_ERR_TIMEOUT;
        return CopyOut(buffer, size);
    }
    if (!WaitSignal(half)) {
        if (lost()) return kLostCamera;
        if (!WaitImageEvent(half)) return VEXO_ERR_TIMEOUT;
    }
    if (youngEnough()) return CopyOut(buffer, size);
    // The signal came but the arming was too old, so one more half is allowed for a new frame.
    // This path can take up to three halves of the grab timeout.
    ArmImageWait();
    if (lost()) return kLostCamera;
    if (!WaitImageEvent(half)) return VEXO_ERR_TIMEOUT;
    return CopyOut(buffer, size);
}

int CVexoDevice::SetContinuousGrabbing(int on) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    {
        std::lock_guard lock(m_grabLock);
        m_continuousGrabbing = on != 0;
    }
    LogInfo(CVexoLogInfo("CVexoDevice::SetContinuousGrabbing", "none", on));
    return VEXO_ERR_SUCCESS;
}

int CVexoDevice::GetContinuousGrabbing(int* on) {
    return GetSetting("CVexoDevice::GetContinuousGrabbing", m_continuousGrabbing ? 1 : 0, on);
}

// Prepares grabbing ahead of the first grab call, so a frame can already be waiting when that call
// comes. Any wait still armed is cancelled first, which wakes a grab blocked on it.
int CVexoDevice::GrabStartAsync(int maxAge) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    m_asyncMaxAge = uint32_t(maxAge);
    SetContinuousGrabbing(1);
    if (m_waitArmed) Disarm();
    ArmImageWait();
    LogInfo(CVexoLogInfo("CVexoDevice::GrabStartAsync", "none", maxAge));
    return VEXO_ERR_SUCCESS;
}

int CVexoDevice::GrabImageAsync(void* buffer, int size, int maxAge) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    {
        std::lock_guard lock(m_grabLock);
        m_asyncMaxAge = uint32_t(maxAge);
        m_asyncMode = true;
    }
    if (int c = WaitImage(buffer, size); c != 0)
        return Fail("CVexoDevice::GrabImageAsync", CVexoException(c, kSource, 998));
    return VEXO_ERR_SUCCESS;
}

// With continuous grabbing on, this takes the asynchronous path and accepts a frame of practically
// any age. Otherwise it waits for a frame of its own.
int CVexoDevice::GrabImage(void* buffer, int size) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    {
        std::lock_guard lock(m_grabLock);
        if (m_continuousGrabbing) m_asyncMaxAge = 0xFFFFFFFFu;
        m_asyncMode = m_continuousGrabbing.load();
    }
    if (int c = WaitImage(buffer, size); c != 0)
        return Fail("CVexoDevice::GrabImage", CVexoException(c, kSource, 970));
    return VEXO_ERR_SUCCESS;
}

// Looks without consuming, so asking does not affect the next grab. The answer falls back to 0
// with the next arming, stop or abort.
int CVexoDevice::GetImageAvailable(int* available) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    if (!available) return VEXO_ERR_INVALID_PARAMETER;
    std::lock_guard lock(m_grabLock);
    *available = m_imageReady ? 1 : 0;
    return VEXO_ERR_SUCCESS;
}

// Wakes a waiting grab, which then returns VEXO_ERR_ABORT unless the camera was lost. Acquisition
// goes on, and the next grab arms a new wait.
int CVexoDevice::DoAbortGrab() {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    Disarm();
    return VEXO_ERR_SUCCESS;
}

}  // namespace framix
