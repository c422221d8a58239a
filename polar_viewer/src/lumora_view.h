// The image view of one opened camera: its data stream, its grab thread,
// the display of its frames (plain, or a polarisation mode per cell) on the
// shared canvas with zoom, rotation and pixel readout, the status texts of
// its window, saving.
#pragma once

#include "image_canvas/image_canvas.h"
#include "imaging/feature_access.h"
#include "imaging/frame_images.h"
#include "imaging/grabber.h"
#include "imaging/status.h"
#include "polar_viewer/degree_images.h"
#include "polar_viewer/polar_frame.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace ombrix::lumora {

class ChildFrame;
class LumoraViewHost;

using canvas::kZoomFit;
using canvas::kZoomOneToOne;

// Lumora's pictures: grey around them, nearest neighbour at every zoom, no panning.
inline const canvas::CanvasLook kCanvasLook{QColor(150, 150, 160), false, false};

// The save dialog, behind an interface so that tests answer it.
class SavePrompt {
public:
    virtual ~SavePrompt() = default;
    // The chosen path, or nothing on Cancel; `filter` in the dialog's "|" form.
    virtual std::optional<std::string> AskSavePath(const char* filter) = 0;
};

class LumoraView : public canvas::ImageCanvas {
    Q_OBJECT
public:
    // Ties the view to the current camera: buffers, timers, stream.
    LumoraView(LumoraViewHost& frame, ChildFrame& child, SavePrompt& prompt);
    // Stops the grab, closes the stream and the degree window, tells the frame.
    ~LumoraView() override;

    const std::string& DeviceId() const { return m_deviceId; }
    bool IsPolarisationCamera() const { return m_polarisationCamera; }
    polar::DisplayMode Mode() const { return m_mode; }

    // Commands and their enabled states.
    void OnGrabContinuous();
    void OnSoftwareGrabContinuous();
    void StopGrab();
    bool GrabEnabled() const;
    bool StopEnabled() const;
    bool Grabbing() const;
    void SelectMode(polar::DisplayMode mode);  // then a continuous grab
    bool ModeEnabled() const;
    void OnDegree();
    // The degree window closed: the view shows frames again, in the mode it had before.
    void DegreeWindowClosed();
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomFit();
    void OnZoomOneToOne();
    bool HasDisplay() const { return !Image().isNull(); }
    void OnLeftRotate();
    void OnRightRotate();
    void OnNoDisplay();
    bool NoDisplay() const { return m_noDisplay; }
    void OnSaveDisplayImage();
    void OnSaveReceivedImage();
    void OnSavePolarizationImage();
    bool HasReceivedFrame() const;
    bool PolarisationSaveEnabled() const;

    // The degree window's four images from the latest frame; false when the
    // frame is not a polarisation frame of the images' size.
    bool SplitDegrees(polar::DegreeImages& images) const;
    // Width, Height and PixelFormat as the camera reports them now.
    bool ReadImageFeatures(int64_t* width, int64_t* height, std::string* pixelFormat);
    // Whether a grab's frames of this size stay within the stream memory limit
    // (the grab's start says it when not).
    bool FramesFitStreamMemory(int64_t width, int64_t height, const std::string& pixelFormat) const {
        return m_grabber->FramesFitStreamMemory(width, height, pixelFormat);
    }

    void OnGrabState(const imaging::GrabStateMessage& message);
    // The frame made this camera current.
    void Activated();

private:
    class Sink;
    bool OpenDataStream();
    bool PrepareImageBuffers();
    void StartGrabCommand(bool softwareTrigger);
    void ShowStartResult(imaging::Grabber::Start result);
    void DrawImage();
    // A zoom step, then its picture centred in the window.
    void ZoomCentred(void (ImageCanvas::*zoom)());
    // A quarter turn; a fitted picture is fitted again as turned.
    void Turn(void (ImageCanvas::*turn)());
    void UpdatePixelReadout(QPoint viewportPosition);
    void ShowPixelReadout();
    void OnConnectionTimer();
    void AfterGrabEnded();
    // The save dialog with the filter of the received frame's format; nothing without a frame.
    std::optional<std::string> AskReceivedSavePath();

    LumoraViewHost& m_frame;
    ChildFrame& m_child;
    SavePrompt& m_prompt;
    std::string m_deviceId;
    bool m_polarisationCamera = false;
    imaging::Transport m_transport = imaging::Transport::Other;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_remoteDeviceEvent = nullptr;
    polar::DisplayMode m_mode = polar::DisplayMode::Plain;
    polar::DisplayMode m_modeBeforeDegree = polar::DisplayMode::Plain;
    polar::DisplayLayout m_layout;
    bool m_noDisplay = false;
    QPoint m_mouseImagePoint;
    unsigned m_pixelLevel = 0;
    QRgb m_pixelColor = 0;
    std::unique_ptr<imaging::FeatureAccess> m_features;
    std::unique_ptr<Sink> m_sink;
    imaging::FrameImages m_images{imaging::DisplayLayout::GreyOrBgr};
    std::unique_ptr<imaging::Grabber> m_grabber;
    std::unique_ptr<imaging::ConnectionWatch> m_watch;
    imaging::FrameRateMeter m_rate;
    QTimer m_rateTimer, m_countTimer, m_drawTimer, m_readoutTimer, m_packetTimer, m_connectionTimer;
};

}  // namespace ombrix::lumora
