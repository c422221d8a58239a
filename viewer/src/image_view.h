// The window of one opened camera: its picture, zoomed, turned and panned
// on the shared canvas, its grab commands and the timers that feed the status bar.
#pragma once

#include "camera_session.h"

#include "image_canvas/image_canvas.h"

#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace ombrix::viewer {

class MainFrame;

class ImageView : public canvas::ImageCanvas {
    Q_OBJECT
public:
    // Takes the camera of the frame's current device ID, opens its data stream.
    explicit ImageView(MainFrame& frame, QWidget* parent = nullptr);
    // Hands the session to the frame, which ends its threads and closes the camera.
    ~ImageView() override;

    const std::string& DeviceId() const { return m_deviceId; }
    imaging::Transport Transport() const { return m_transport; }
    bool StreamOpen() const { return m_session->stream != nullptr; }
    bool Grabbing() const { return m_session->grabber.Grabbing(); }
    imaging::FrameImages& Images() { return m_session->images; }

    // The frame routes the command bar's commands to the active view.
    void OnCommand(int id);
    bool CommandEnabled(int id) const;
    bool CommandChecked(int id) const;

protected:
    // Painted straight from the pipeline's display image.
    void PaintPicture(QPainter& painter) override;

private:
    bool OpenDataStream();
    void Grab(bool softwareTrigger);
    void StopGrab();
    void OnGrabState(const imaging::GrabStateMessage& message);
    void SaveImage(bool display);
    void StartRecord();
    void StartTimers();
    void CloseWindowLater();

    MainFrame& m_frame;
    const std::string m_deviceId;
    imaging::Transport m_transport = imaging::Transport::Other;
    std::unique_ptr<CameraSession> m_session;
    bool m_noDisplay = false;
    std::optional<QPoint> m_pixel;  // the readout names a pixel only while the pointer is over one
    QTimer m_frameRateTimer, m_frameCountTimer, m_displayTimer, m_readoutTimer, m_packetTimer, m_connectionTimer;
};

}  // namespace ombrix::viewer
