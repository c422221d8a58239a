// What a camera window, its view and its degree window need of the window
// that holds them: the producer, the current camera, the panes' logic, the
// error list, and the windows' comings and goings. The main frame implements
// it; the views know nothing else of the frame.
#pragma once

#include "gentl/gentl_api.h"

#include <cstdint>
#include <string>

class QMdiSubWindow;

namespace ombrix::panes {
class DeviceTree;
class FeaturePane;
class UserPrompts;
}  // namespace ombrix::panes

namespace ombrix::lumora {

class LumoraViewHost {
public:
    virtual ~LumoraViewHost() = default;

    virtual const gentl::GenTLApi& Api() const = 0;
    virtual std::string CurrentDeviceId() const = 0;
    virtual void SetCurrentDeviceId(const std::string& id) = 0;
    virtual panes::FeaturePane& Features() = 0;
    virtual panes::DeviceTree& Tree() = 0;
    virtual panes::UserPrompts& Prompts() = 0;

    // The producer's last error as a line of the error list, under `prefix`; its code.
    virtual int32_t ReportGenTLError(const std::string& prefix, const std::string& text) = 0;
    // One new line of the error list.
    virtual void ShowOutputError(const std::string& text) = 0;

    // The view of camera `id` is ready: its camera's device options are bound, from the event loop.
    virtual void ViewReady(const std::string& id) = 0;
    // The view of camera `id` became active: its camera becomes current.
    virtual void ViewActivated(const std::string& id) = 0;
    // The view of camera `id` is going: its camera is closed.
    virtual void ViewDestroyed(const std::string& id) = 0;
    // Closes the window later, from the event loop.
    virtual void CloseWindowLater(QMdiSubWindow* window) = 0;

    // The current camera's degree window, brought up or opened; false when it cannot be.
    virtual bool ShowDegreeWindow() = 0;
    // Closes camera `id`'s degree window when it has one.
    virtual void CloseDegreeWindow(const std::string& id) = 0;
    // Grab of the current camera's view, for its degree window.
    virtual void StartGrabOfCurrentDevice() = 0;
    virtual void StopGrabOfCurrentDevice() = 0;
};

}  // namespace ombrix::lumora
