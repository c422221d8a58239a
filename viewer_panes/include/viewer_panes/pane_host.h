// What the panes use of the viewer around them (its application object and
// main frame), and the questions they put to the person at the screen. The
// viewers implement both; tests answer them.
#pragma once

#include "gentl/gentl_api.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ombrix::panes {

class PaneHost {
public:
    virtual ~PaneHost() = default;

    virtual const gentl::GenTLApi& Api() const = 0;
    virtual TL_HANDLE SystemHandle() const = 0;

    // The application's current device ID: whoever changes the current camera
    // writes it just before telling the main frame.
    virtual std::string CurrentDeviceId() const = 0;
    virtual void SetCurrentDeviceId(const std::string& id) = 0;

    // Shows the producer's last error with the prefix and the text in the
    // output pane; returns the producer's last error code.
    virtual int32_t ReportGenTLError(const std::string& prefix, const std::string& text) = 0;

    // The device tree's announcements to the main frame, handled before they
    // return; each reads CurrentDeviceId().
    virtual void DeviceOpened() = 0;
    virtual void DeviceCloseRequested() = 0;
    virtual void DeviceSelected() = 0;

    // The property pane lost its current camera (GC_ERR_NOT_AVAILABLE): the
    // frame closes that camera's window later, from its event loop.
    virtual void CloseCurrentDeviceWindow() = 0;

    // One line for the output pane's error list, shown as it is. Hosts with an
    // error list of their own override it; by default the line goes through
    // ReportGenTLError without a prefix.
    virtual void ShowErrorMessage(const std::string& text);
    // Brings the window of the camera up when it has one; false when none.
    virtual bool ActivateDeviceWindow(const std::string&) { return false; }

    // The bookmark file of a camera model: "<model>.ini" in the working
    // directory, the model reduced to one safe file-name component.
    virtual std::string IniFilePath(const std::string& modelName) const;
};

struct ForceIpAddresses {
    std::string address;
    std::string subnetMask;
    std::string gateway;
};

struct FileChoice {
    std::string title;
    std::string filter;            // e.g. "XML File (*.xml)"
    std::string defaultExtension;  // without the dot
};

class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // The Force IP dialog, captioned with the camera's ID; true on OK with
    // the edited addresses.
    virtual bool AskForceIpAddresses(const std::string& caption, ForceIpAddresses* addresses) = 0;
    virtual std::optional<std::string> AskOpenFile(const FileChoice& choice) = 0;
    // A save-file dialog that asks before overwriting; nullopt on Cancel.
    virtual std::optional<std::string> AskSaveFile(const FileChoice&) { return std::nullopt; }
    // A folder browser titled so, opened at `start`; nullopt on Cancel.
    virtual std::optional<std::string> AskFolder(const std::string&, const std::string&) { return std::nullopt; }
    // The wait cursor, while a long operation runs.
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
};

// The line ReportGenTLError shows: the producer's last error with the prefix,
// followed by the text. The code is the one GCGetLastError wrote.
struct GenTLErrorLine {
    std::string text;
    int32_t code = 0;
    bool forCaption = false;  // the camera is gone or the library failed: the frame also puts it in its caption bar
};
GenTLErrorLine ComposeGenTLError(const gentl::GenTLApi& api, const std::string& prefix, const std::string& text);

}  // namespace ombrix::panes
