// The degree window of a polarisation camera: its 0-, 45-, 90- and
// 135-degree polariser images side by side, each a quarter-size grey image
// refreshed every 33 ms from the camera view's latest frame. The window
// keeps its own images and only reads the view while the view exists, so
// neither outlives what the other holds.
#pragma once

#include "image_canvas/image_canvas.h"
#include "polar_viewer/degree_images.h"

#include <QMdiSubWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>
#include <string>

namespace ombrix::lumora {

class LumoraView;
class LumoraViewHost;

// One of the four views.
class QuarterView : public canvas::ImageCanvas {
    Q_OBJECT
public:
    QuarterView(polar::PolariserAngle angle, QWidget* parent);
    polar::PolariserAngle Angle() const { return m_angle; }
    // A grey picture of the cell grid's size, black.
    void Prepare(uint32_t width, uint32_t height);
    void Show(const polar::DegreeImages& images);
    QTimer& Timer() { return m_timer; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    const polar::PolariserAngle m_angle;
    QTimer m_timer;
};

class DegreeWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    DegreeWindow(LumoraViewHost& frame, LumoraView& source);

    const std::string& DeviceId() const { return m_deviceId; }
    bool Running() const { return m_running; }
    void OnDegreeStart();
    void OnDegreeStop();
    const polar::DegreeImages* Images() const { return m_images.get(); }
    QuarterView* View(polar::PolariserAngle angle) const;

private:
    // Reads the camera's size and format; false (with the warning shown) for a
    // format without polariser cells.
    bool ReadSize(uint32_t* width, uint32_t* height);
    void PrepareViews();
    void Refresh(QuarterView* view);

    LumoraViewHost& m_frame;
    QPointer<LumoraView> m_source;
    const std::string m_deviceId;
    bool m_running = true;
    std::unique_ptr<polar::DegreeImages> m_images;
    std::array<QuarterView*, 4> m_views{};
};

}  // namespace ombrix::lumora
