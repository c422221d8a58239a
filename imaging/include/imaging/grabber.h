// The grab thread of one camera's window: buffers announced to the GenTL data
// stream, the camera started, filled buffers converted into the window's
// images and queued again, statistics kept, the state posted to the window.
#pragma once

#include "gentl/gentl_api.h"
#include "imaging/feature_access.h"
#include "imaging/frame_images.h"
#include "imaging/grab_state.h"
#include "support/event.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix::imaging {

// Where the two viewers' grab threads differ.
struct GrabPolicy {
    uint64_t freeRunningWaitMs = 200;
    uint64_t softwareTriggerWaitMs = 1000;
    // After a failure the free-running loop posts 2 then 3 (the software-trigger
    // loop always does), or 5 alone when this is set.
    bool freeRunningFailurePostsWarning = false;
    // A failing "AcquisitionStop" at the normal end of a free-running grab takes the failure path.
    bool acquisitionStopFailureAborts = false;

    static GrabPolicy MainViewer() { return {}; }
    static GrabPolicy PolarisationViewer() { return {1000, 1000, true, true}; }
};

// The error a grab reports when the camera's frames have outgrown its buffers.
std::string FramesDoNotFitText(uint64_t payloadSize, uint64_t bufferSize);

class Grabber {
public:
    enum class Start {
        Started,
        AlreadyGrabbing,
        NoStream,
        ThreadInUse,        // "Grab Resource in use"
        ThreadFailed,       // "Create thread failed."
        FeatureReadFailed,  // the feature accessor has reported it
        BadImageSize,
        UnsupportedFormat,  // posted as a warning
        NoSoftwareTrigger,  // "TriggerMode" could not be read or switched on; the feature accessor has reported it
        PastStreamMemory,   // the buffers would pass the stream memory limit; posted as an error with the sizes
    };

    Grabber(const gentl::GenTLApi& api, FeatureAccess& features, GrabStateSink& sink, FrameImages& images,
            std::string deviceId, Transport transport, GrabPolicy policy = GrabPolicy::MainViewer());
    // Stops and joins a running grab.
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    void SetStream(DS_HANDLE stream) { m_stream = stream; }
    DS_HANDLE Stream() const { return m_stream; }

    // The Grab and SW Grab commands: frames to acquire from "AcquisitionMode",
    // counters to 0, the software trigger switched on for SW Grab, then
    // StartGrab. A camera whose trigger cannot be switched on is not started
    // for SW Grab, and the picture it shows stays.
    Start Grab();
    Start SoftwareGrab();

    // Reads the image features, prepares the images and starts the thread.
    Start StartGrab();
    // The images for the camera's size and format, checked against the stream
    // memory limit for the buffers a grab would announce before anything is
    // allocated (see FrameImages::Prepare).
    FrameImages::Prepared PrepareImages(int64_t width, int64_t height, const std::string& pixelFormat, std::string* refusal);
    // The same check alone, for other memory sized from the camera's frame;
    // true for sizes and formats the preparation refuses on other grounds.
    bool FramesFitStreamMemory(int64_t width, int64_t height, const std::string& pixelFormat);
    // Stops a grab and waits for its thread without limit. However a software
    // trigger grab ends (stopped, by itself, failed), the grab thread puts
    // "TriggerMode" back as SW Grab found it.
    void StopGrab();

    bool Grabbing() const { return m_grabbing; }
    bool SoftwareTrigger() const { return m_softwareTrigger; }
    uint64_t FramesToAcquire() const { return m_framesToAcquire; }
    int BufferCount() const { return m_bufferCount; }

    // Written whole by the grab thread, read by the window's timers.
    uint64_t FrameCount() const { return m_frameCount; }
    uint64_t UnderrunCount() const { return m_underrunCount; }
    uint64_t PacketCount() const { return m_info1001; }      // GigE Vision: total packets; USB3 Vision: block IDs
    uint64_t LostPacketCount() const { return m_info1002; }  // GigE Vision: lost packets; USB3 Vision: missing frames

    // The texts of Start results that the window shows in a message box (empty for the others).
    static const char* StartMessage(Start result);

private:
    class Loop;
    int DetermineBufferCount();
    void ReadAcquisitionMode();
    void ResetCounters();
    bool CheckGrabThread();
    void Run();
    void Post(GrabState state, std::string text = {}, GC_ERROR code = GC_ERR_SUCCESS);
    void RestoreTriggerMode();

    const gentl::GenTLApi m_api;
    FeatureAccess& m_features;
    GrabStateSink& m_sink;
    FrameImages& m_images;
    const std::string m_deviceId;
    const Transport m_transport;
    const GrabPolicy m_policy;
    DS_HANDLE m_stream = nullptr;

    std::thread m_thread;
    std::atomic<bool> m_threadRunning{false};
    ManualResetEvent m_stop;
    std::atomic<bool> m_grabbing{false};
    std::atomic<bool> m_softwareTrigger{false};
    std::string m_triggerModeFound = "Off";  // written before the grab thread starts
    std::atomic<uint64_t> m_framesToAcquire{0};
    std::atomic<int> m_bufferCount{4};
    std::atomic<uint64_t> m_frameCount{0};
    std::atomic<uint64_t> m_underrunCount{0};
    std::atomic<uint64_t> m_info1001{0};
    std::atomic<uint64_t> m_info1002{0};
};

}  // namespace ombrix::imaging
