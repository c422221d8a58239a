#include "imaging/grabber.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace ombrix::imaging {

namespace {

constexpr int kDefaultBuffers = 4;
constexpr int kMaxBuffers = 1000;  // the device-option register's range

// Raised inside the grab thread and caught by its loop: a failed GenTL call
// (with the producer's error) or a refused camera command.
struct Failure {
    gentl::GenTLApi::LastError error;
};

}  // namespace

// One run of the grab thread: owns the buffers of this grab.
class Grabber::Loop {
public:
    Loop(Grabber& grabber, bool softwareTrigger)
        : g(grabber), api(grabber.m_api), stream(grabber.m_stream), softwareTrigger(softwareTrigger) {}

    void Run() {
        try {
            Setup();
            Acquire();
            Finish();
        } catch (const Failure& failure) {
            Abort(failure);
        } catch (const std::bad_alloc&) {  // buffers beyond the memory there is
            Abort(Failure{{GC_ERR_RESOURCE_EXHAUSTED, "Not enough memory for the buffers"}});
        }
    }

private:
    void Check(GC_ERROR result) {
        if (result < 0) throw Failure{api.ReadLastError()};
    }
    void Command(const char* name) {
        if (!g.m_features.ExecuteCommand(name)) throw Failure{};
    }

    void Setup() {
        // The images were prepared for this many buffers of this size, within the stream memory limit.
        const int count = g.m_bufferCount;
        rawSize = [&] {
            std::lock_guard lock(g.m_images.Mutex());
            return g.m_images.RawSize();
        }();
        for (int i = 0; i < count; ++i) {
            memory.emplace_back(new uint8_t[rawSize]);
            BUFFER_HANDLE handle = nullptr;
            Check(api.DSAnnounceBuffer(stream, memory.back().get(), rawSize, nullptr, &handle));
            handles.push_back(handle);
            Check(api.DSQueueBuffer(stream, handle));
        }
        Check(api.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event));
        registered = true;
        // The image format stays what the buffers were sized for while the camera streams.
        if (!g.m_features.LockTransportParameters(true)) throw Failure{};
        locked = true;
        Check(api.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, g.m_framesToAcquire));
        started = true;
        Command("AcquisitionStart");
        cameraStarted = true;
        if (softwareTrigger) Command("TriggerSoftware");
        g.m_grabbing = true;
        g.Post(GrabState::Started);
    }

    void Acquire() {
        const uint64_t waitMs = softwareTrigger ? g.m_policy.softwareTriggerWaitMs : g.m_policy.freeRunningWaitMs;
        while (!g.m_stop.IsSet() && g.m_frameCount + g.m_underrunCount < g.m_framesToAcquire) {
            struct {
                BUFFER_HANDLE buffer;
                void* user;
            } record{};
            size_t size = sizeof record;
            lastWait = api.EventGetData(event, &record, &size, waitMs);
            if (lastWait == GC_ERR_SUCCESS) {
                Deliver(record.buffer);
                CheckFramesStillFit();
                if (softwareTrigger) Command("TriggerSoftware");
            } else if (lastWait == GC_ERR_TIMEOUT) {
                ReportFramesThatDoNotFit();
                if (softwareTrigger) Command("TriggerSoftware");
            } else {
                const gentl::GenTLApi::LastError error = api.ReadLastError();
                g.Post(GrabState::Error, error.text, error.code);
                break;
            }
            ReadStatistics();
        }
    }

    // Frames the producer could not deliver while none arrived: when the camera's
    // payload has outgrown the buffers (its image format changed behind the
    // lock), the window is told once instead of the stream dying silently.
    void ReportFramesThatDoNotFit() {
        const uint64_t undelivered = g.m_underrunCount;
        const bool dropping = undelivered > undeliveredAtLastCheck;
        undeliveredAtLastCheck = undelivered;
        if (misfitReported || !dropping) return;
        ReportIfPayloadOutgrew();
    }

    void ReportIfPayloadOutgrew() {
        int64_t payload = 0;
        if (!g.m_features.GetInteger("PayloadSize", &payload) || payload <= int64_t(rawSize)) return;
        misfitReported = true;
        g.Post(GrabState::Error, FramesDoNotFitText(uint64_t(payload), rawSize), GC_ERR_BUFFER_TOO_SMALL);
    }

    // A transport that fills the buffers in place delivers an outgrown frame
    // cut to the buffer's size instead of dropping it; a check a second tells
    // the window all the same.
    void CheckFramesStillFit() {
        const auto now = std::chrono::steady_clock::now();
        if (misfitReported || now < nextFitCheck) return;
        nextFitCheck = now + std::chrono::seconds(1);
        ReportIfPayloadOutgrew();
    }

    void Deliver(BUFFER_HANDLE buffer) {
        size_t index = 0;
        while (index < handles.size() && handles[index] != buffer) ++index;
        if (index == handles.size()) throw Failure{{GC_ERR_INVALID_HANDLE, "Unknown buffer"}};
        void* base = nullptr;
        size_t size = sizeof base;
        Check(api.DSGetBufferInfo(stream, buffer, BUFFER_INFO_BASE, nullptr, &base, &size));
        ++g.m_frameCount;
        // The conversion reads the memory this grab announced, never more than its size.
        const std::string warning = g.m_images.Convert(memory[index].get());
        if (!warning.empty()) g.Post(GrabState::Warning, warning);
        Check(api.DSQueueBuffer(stream, buffer));
    }

    uint64_t Info(STREAM_INFO_CMD command) {
        uint64_t value = 0;
        size_t size = sizeof value;
        Check(api.DSGetInfo(stream, command, nullptr, &value, &size));
        return value;
    }

    void ReadStatistics() {
        g.m_underrunCount = Info(STREAM_INFO_NUM_UNDERRUN);
        if (HasDeviceOptions(g.m_transport)) {
            g.m_info1001 = Info(1001);
            g.m_info1002 = Info(1002);
        }
    }

    void Finish() {
        // A camera that is gone takes no command.
        if (lastWait != GC_ERR_ERROR) {
            const bool stopped = g.m_features.ExecuteCommand("AcquisitionStop");
            if (!stopped && !softwareTrigger && g.m_policy.acquisitionStopFailureAborts) {
                cameraStarted = false;
                throw Failure{};
            }
        }
        cameraStarted = false;
        Unlock();
        Release();
        RestoreTrigger();
        Ended();
        g.Post(GrabState::Stopped);
    }

    void Abort(const Failure& failure) {
        if (cameraStarted) g.m_features.ExecuteCommand("AcquisitionStop");
        cameraStarted = false;
        Unlock();
        Release();
        RestoreTrigger();
        Ended();
        if (!softwareTrigger && g.m_policy.freeRunningFailurePostsWarning) {
            g.Post(GrabState::Warning, failure.error.text, failure.error.code);
        } else {
            g.Post(GrabState::Stopped);
            g.Post(GrabState::Error, failure.error.text, failure.error.code);
        }
    }

    // After the camera has stopped; a camera that is gone takes no write.
    void Unlock() {
        if (locked && lastWait != GC_ERR_ERROR) g.m_features.LockTransportParameters(false);
        locked = false;
    }

    // However the grab ends, so that the next plain grab runs free again.
    void RestoreTrigger() {
        if (softwareTrigger && lastWait != GC_ERR_ERROR) g.RestoreTriggerMode();
        g.m_softwareTrigger = false;
    }

    // Before the last state goes out, so that a window may start again on it.
    void Ended() {
        g.m_grabbing = false;
        g.m_threadRunning = false;
    }

    // The stream stops and both queues are emptied before any buffer is
    // revoked; memory the producer did not give back is never freed.
    void Release() {
        if (started) api.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        if (registered) api.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
        started = registered = false;
        api.DSFlushQueue(stream, ACQ_QUEUE_INPUT_TO_OUTPUT);
        api.DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD);
        std::lock_guard lock(g.m_images.Mutex());
        for (size_t i = 0; i < handles.size(); ++i)
            if (api.DSRevokeBuffer(stream, handles[i], nullptr, nullptr) != GC_ERR_SUCCESS) memory[i].release();
        handles.clear();
        memory.clear();
    }

    Grabber& g;
    const gentl::GenTLApi& api;
    DS_HANDLE stream;
    const bool softwareTrigger;
    size_t rawSize = 0;
    std::vector<std::unique_ptr<uint8_t[]>> memory;
    std::vector<BUFFER_HANDLE> handles;
    EVENT_HANDLE event = nullptr;
    bool registered = false;
    bool started = false;
    bool cameraStarted = false;
    bool locked = false;
    bool misfitReported = false;
    std::chrono::steady_clock::time_point nextFitCheck = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    uint64_t undeliveredAtLastCheck = 0;
    GC_ERROR lastWait = GC_ERR_SUCCESS;
};

Grabber::Grabber(const gentl::GenTLApi& api, FeatureAccess& features, GrabStateSink& sink, FrameImages& images,
                 std::string deviceId, Transport transport, GrabPolicy policy)
    : m_api(api), m_features(features), m_sink(sink), m_images(images), m_deviceId(std::move(deviceId)),
      m_transport(transport), m_policy(policy) {}

Grabber::~Grabber() {
    m_stop.Set();
    if (m_thread.joinable()) m_thread.join();
}

std::string FramesDoNotFitText(uint64_t payloadSize, uint64_t bufferSize) {
    return "The camera's frames (" + std::to_string(payloadSize) + " bytes) no longer fit the grab's buffers (" +
           std::to_string(bufferSize) + " bytes): stop and grab again.";
}

const char* Grabber::StartMessage(Start result) {
    switch (result) {
    case Start::ThreadInUse: return "Grab Resource in use";
    case Start::ThreadFailed: return "Create thread failed.";
    default: return "";
    }
}

void Grabber::ReadAcquisitionMode() {
    std::string mode;
    if (!m_features.GetEnumeration("AcquisitionMode", &mode)) return;
    if (mode == "SingleFrame") {
        m_framesToAcquire = 1;
    } else if (mode == "Continuous") {
        m_framesToAcquire = GENTL_INFINITE;
    } else if (mode == "MultiFrame") {
        // An unreadable count leaves the budget as it was, as for any other mode.
        int64_t count = 0;
        if (m_features.GetInteger("AcquisitionFrameCount", &count) && count >= 0) m_framesToAcquire = uint64_t(count);
    }
}

void Grabber::ResetCounters() {
    m_underrunCount = 0;
    m_frameCount = 0;
    m_info1001 = 0;
    m_info1002 = 0;
}

Grabber::Start Grabber::Grab() {
    ReadAcquisitionMode();
    ResetCounters();
    return StartGrab();
}

Grabber::Start Grabber::SoftwareGrab() {
    if (m_grabbing) return Start::AlreadyGrabbing;
    // A grab thread still ending restores the mode it found itself: this one neither records nor restores.
    const bool idle = !m_threadRunning;
    // A camera without the feature fails the read, which the accessor reports naming it.
    std::string found;
    if (!m_features.GetEnumeration("TriggerMode", &found)) return Start::NoSoftwareTrigger;
    if (!m_features.SetEnumeration("TriggerMode", "On")) return Start::NoSoftwareTrigger;
    if (idle) m_triggerModeFound = found;
    ReadAcquisitionMode();
    ResetCounters();
    m_softwareTrigger = true;
    m_features.SetEnumeration("TriggerSource", "Software");
    const Start result = StartGrab();
    if (result != Start::Started && idle) {
        RestoreTriggerMode();
        m_softwareTrigger = false;
    }
    return result;
}

void Grabber::RestoreTriggerMode() { m_features.SetEnumeration("TriggerMode", m_triggerModeFound); }

int Grabber::DetermineBufferCount() {
    if (m_transport != Transport::U3V) return kDefaultBuffers;
    int64_t count = 0;
    if (!m_features.GetInteger("DeviceBufferCount", &count) || count < 1) return kDefaultBuffers;
    return int(std::min<int64_t>(count, kMaxBuffers));
}

FrameImages::Prepared Grabber::PrepareImages(int64_t width, int64_t height, const std::string& pixelFormat,
                                             std::string* refusal) {
    const int count = DetermineBufferCount();
    m_bufferCount = count;
    return m_images.Prepare(width, height, pixelFormat, uint64_t(count), refusal);
}

bool Grabber::FramesFitStreamMemory(int64_t width, int64_t height, const std::string& pixelFormat) {
    const PixelFormatInfo* format = FindPixelFormat(pixelFormat);
    if (!format || width < 1 || height < 1) return true;
    return imaging::FramesFitStreamMemory(*format, width, height, uint64_t(DetermineBufferCount()));
}

bool Grabber::CheckGrabThread() {
    if (!m_thread.joinable()) return true;
    if (m_threadRunning) return false;
    m_thread.join();
    return true;
}

Grabber::Start Grabber::StartGrab() {
    if (m_grabbing) return Start::AlreadyGrabbing;
    if (!m_stream) return Start::NoStream;
    if (!CheckGrabThread()) return Start::ThreadInUse;
    int64_t width = 0, height = 0;
    std::string pixelFormat;
    if (!m_features.GetInteger("Width", &width) || !m_features.GetInteger("Height", &height) ||
        !m_features.GetEnumeration("PixelFormat", &pixelFormat))
        return Start::FeatureReadFailed;
    std::string refusal;
    switch (PrepareImages(width, height, pixelFormat, &refusal)) {
    case FrameImages::Prepared::Ok: break;
    case FrameImages::Prepared::BadSize: return Start::BadImageSize;
    case FrameImages::Prepared::Unsupported:
        Post(GrabState::Warning, UnsupportedFormatText(pixelFormat));
        return Start::UnsupportedFormat;
    case FrameImages::Prepared::PastStreamMemory:
        // As a grab that failed at its start says it, before any memory.
        Post(GrabState::Stopped);
        Post(GrabState::Error, refusal, GC_ERR_RESOURCE_EXHAUSTED);
        return Start::PastStreamMemory;
    }
    m_stop.Reset();
    m_threadRunning = true;
    try {
        m_thread = std::thread(&Grabber::Run, this);
    } catch (const std::system_error&) {
        m_threadRunning = false;
        return Start::ThreadFailed;
    }
    return Start::Started;
}

void Grabber::StopGrab() {
    if (!m_thread.joinable()) return;
    m_stop.Set();
    m_thread.join();
    m_grabbing = false;
}

void Grabber::Run() {
    Loop(*this, m_softwareTrigger).Run();
}

void Grabber::Post(GrabState state, std::string text, GC_ERROR code) {
    m_sink.Post({state, m_deviceId, std::move(text), code});
}

}  // namespace ombrix::imaging
