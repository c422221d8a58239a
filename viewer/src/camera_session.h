// What one camera window grabs with: its data stream, images, grab thread,
// recorder and connection watch. A window hands its session to the frame
// when it closes, so that a grab thread stuck in a producer call never holds
// up the user interface; the frame joins it and closes the camera after.
#pragma once

#include "imaging/avi_recording.h"
#include "imaging/feature_access.h"
#include "imaging/frame_images.h"
#include "imaging/grab_state.h"
#include "imaging/grabber.h"
#include "imaging/status.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix::viewer {

// Turns the pipeline's messages into queued calls on a receiver of the user
// interface thread; messages for a receiver that is gone are dropped.
class QueuedStateSink : public imaging::GrabStateSink {
public:
    using Handler = std::function<void(const imaging::GrabStateMessage&)>;
    void Attach(QObject* receiver, Handler handler);
    void Detach();
    void Post(imaging::GrabStateMessage message) override;

private:
    std::mutex m_mutex;
    QObject* m_receiver = nullptr;
    Handler m_handler;
};

struct CameraSession {
    CameraSession(const gentl::GenTLApi& api, std::unique_ptr<imaging::FeatureAccess> access, std::string deviceId,
                  imaging::Transport transport)
        : features(std::move(access)),
          grabber(api, *features, sink, images, deviceId, transport),
          recorder(images, deviceId),
          watch(*features, sink, deviceId, transport) {}

    std::unique_ptr<imaging::FeatureAccess> features;
    QueuedStateSink sink;
    imaging::FrameImages images;
    imaging::Grabber grabber;
    imaging::AviRecorder recorder;
    imaging::ConnectionWatch watch;
    imaging::FrameRateMeter frameRate;
    DS_HANDLE stream = nullptr;
    PORT_HANDLE port = nullptr;
    EVENT_HANDLE remoteEvent = nullptr;
};

}  // namespace ombrix::viewer
