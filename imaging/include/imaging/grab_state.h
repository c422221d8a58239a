// What the grab thread, the conversion and the connection watch tell the
// camera's window. Posted from worker threads; every message carries its data
// by value so that it stays valid whenever and wherever it is handled.
#pragma once

#include "GenTL/GenTL.h"

#include <string>

namespace ombrix::imaging {

enum class GrabState : int {
    Started = 1,       // acquisition running
    Stopped = 2,       // grab ended, every buffer revoked
    Error = 3,         // event wait or grab failed; the producer's error is attached
    Disconnected = 4,  // connection watch: camera lost
    Warning = 5,       // text holds the warning; with an error code, the failure that ended a grab
};

struct GrabStateMessage {
    GrabState state = GrabState::Stopped;
    std::string deviceId;
    std::string text;                       // Warning: the warning; Error: the producer's last error text
    GC_ERROR errorCode = GC_ERR_SUCCESS;    // Error: the producer's last error code
};

// Receives messages on whatever thread sends them; a viewer turns each into a
// queued signal to its window (and drops it when the window is gone).
class GrabStateSink {
public:
    virtual ~GrabStateSink() = default;
    virtual void Post(GrabStateMessage message) = 0;
};

// The text shown for a lost camera.
std::string DisconnectedText(const std::string& deviceId);

}  // namespace ombrix::imaging
