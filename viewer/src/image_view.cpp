#include "image_view.h"

#include "bars.h"
#include "commands.h"
#include "main_frame.h"

#include "imaging/image_saving.h"

#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace ombrix::viewer {

namespace {

using imaging::GrabState;

// The view's feature reads and writes go through the frame, by device ID.
class FrameFeatures : public imaging::FeatureAccess {
public:
    FrameFeatures(MainFrame& frame, std::string id) : m_frame(frame), m_id(std::move(id)) {}
    bool GetInteger(const std::string& name, int64_t* value) override { return m_frame.GetIntegerFeature(m_id, name, value); }
    bool GetBoolean(const std::string& name, int* value) override { return m_frame.GetBooleanFeature(m_id, name, value); }
    bool ExecuteCommand(const std::string& name) override { return m_frame.ExecuteCommandFeature(m_id, name); }
    bool GetEnumeration(const std::string& name, std::string* value) override {
        return m_frame.GetEnumerationFeature(m_id, name, value);
    }
    bool SetEnumeration(const std::string& name, const std::string& value) override {
        return m_frame.SetEnumerationFeature(m_id, name, value);
    }
    bool LockTransportParameters(bool locked) override { return m_frame.LockTransportParameters(m_id, locked); }

private:
    MainFrame& m_frame;
    const std::string m_id;
};

imaging::Transport ReadTransport(MainFrame& frame, const std::string& id) {
    char text[1025] = {};
    size_t size = 1024;
    INFO_DATATYPE type = 0;
    if (frame.Api().IFGetInfo(frame.GetInterfaceHandle(id), INTERFACE_INFO_ID, &type, text, &size) != GC_ERR_SUCCESS)
        return imaging::Transport::Other;
    return imaging::TransportFromInterfaceId(text);
}

// "All Files (*.a;*.b)|*.a;*.b|A File(*.a)|*.a|" as a file dialog's filter list.
QString DialogFilter(const std::string& filter) {
    QStringList entries;
    size_t start = 0;
    while (start < filter.size()) {
        const size_t bar = filter.find('|', start);
        if (bar == std::string::npos) break;
        const size_t next = filter.find('|', bar + 1);
        QString label = QString::fromStdString(filter.substr(start, bar - start));
        label.replace(';', ' ');
        entries << label;
        if (next == std::string::npos) break;
        start = next + 1;
    }
    return entries.join(";;");
}

}  // namespace

ImageView::ImageView(MainFrame& frame, QWidget* parent)
    : QAbstractScrollArea(parent), m_frame(frame), m_deviceId(frame.CurrentDeviceId()) {
    setWindowTitle(QString::fromStdString(m_deviceId));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    setMinimumSize(160, 120);
    m_transport = ReadTransport(frame, m_deviceId);
    m_session = std::make_unique<CameraSession>(frame.Api(),
                                                std::make_unique<FrameFeatures>(frame, m_deviceId), m_deviceId,
                                                m_transport);
    m_session->sink.Attach(this, [this](const imaging::GrabStateMessage& message) { OnGrabState(message); });
    StartTimers();
    // The remote-device event is registered for the camera's life; nothing reads it.
    m_session->port = frame.GetDevicePort(m_deviceId);
    if (m_session->port) frame.Api().GCRegisterEvent(m_session->port, EVENT_REMOTE_DEVICE, &m_session->remoteEvent);
    OpenDataStream();
    m_session->grabber.SetStream(m_session->stream);
    frame.ViewReady(m_deviceId);
}

ImageView::~ImageView() {
    m_session->sink.Detach();
    m_frame.RetireSession(std::move(m_session), m_deviceId);
}

void ImageView::StartTimers() {
    const std::pair<QTimer*, int> timers[] = {{&m_frameRateTimer, 1000}, {&m_frameCountTimer, 50},
                                              {&m_readoutTimer, 150}, {&m_connectionTimer, 1000},
                                              {&m_displayTimer, 34}, {&m_packetTimer, 100}};
    for (const auto& [timer, period] : timers) timer->setInterval(period);
    connect(&m_frameRateTimer, &QTimer::timeout, this, [this] {
        const double rate = m_session->frameRate.Tick(m_session->grabber.FrameCount());
        m_frame.SetFpsText(m_deviceId, imaging::FpsText(rate));
    });
    connect(&m_frameCountTimer, &QTimer::timeout, this, [this] {
        m_frame.SetFrameCountText(m_deviceId, imaging::FrameCountText(m_session->grabber.FrameCount(),
                                                                      m_session->grabber.UnderrunCount()));
    });
    connect(&m_readoutTimer, &QTimer::timeout, this, [this] {
        bool hasDisplay;
        {
            std::lock_guard lock(m_session->images.Mutex());
            hasDisplay = m_session->images.HasDisplay();
        }
        if (hasDisplay && m_pointerOnPicture)
            m_frame.SetDisplayInfoText(m_deviceId, imaging::PixelReadoutText(m_session->images, m_pixel.x(), m_pixel.y(),
                                                                             m_geometry.RotationDegrees()));
    });
    connect(&m_packetTimer, &QTimer::timeout, this, [this] {
        m_frame.SetPacketInfoText(m_deviceId, imaging::PacketText(m_transport, m_session->grabber.PacketCount(),
                                                                  m_session->grabber.LostPacketCount()));
    });
    connect(&m_displayTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // A camera without device options (USB 2.0) reads as connected: never judged lost for that.
    connect(&m_connectionTimer, &QTimer::timeout, this, [this] {
        if (!m_session->watch.Poll()) m_connectionTimer.stop();
    });
    m_frameRateTimer.start();
    m_frameCountTimer.start();
    m_readoutTimer.start();
    m_connectionTimer.start();
    if (imaging::HasDeviceOptions(m_transport)) m_packetTimer.start();
}

bool ImageView::OpenDataStream() {
    const gentl::GenTLApi& api = m_frame.Api();
    DEV_HANDLE device = m_frame.GetDeviceHandle(m_deviceId);
    uint32_t count = 0;
    if (api.DevGetNumDataStreams(device, &count) != GC_ERR_SUCCESS) {
        m_frame.ReportGenTLError(m_deviceId, "");
        return false;
    }
    if (count == 0) {
        m_frame.Prompts().ShowMessage("Not support grabbing");
        return false;
    }
    char id[1025] = {};
    size_t size = 1024;
    if (api.DevGetDataStreamID(device, 0, id, &size) != GC_ERR_SUCCESS) {
        m_frame.ReportGenTLError(m_deviceId, "");
        return false;
    }
    if (api.DevOpenDataStream(device, id, &m_session->stream) != GC_ERR_SUCCESS) {
        m_session->stream = nullptr;
        m_frame.ReportGenTLError(m_deviceId, "");
        return false;
    }
    return true;
}

void ImageView::OnCommand(int id) {
    if (!CommandEnabled(id)) return;
    switch (id) {
    case ID_BUTTON_GRAB: Grab(false); break;
    case ID_BUTTON_SW_GRAB: Grab(true); break;
    case ID_BUTTON_GRAB_STOP:
        StopGrab();
        m_session->recorder.StopRecord();
        break;
    case ID_BUTTON_NODISPLAY:
        m_noDisplay = !m_noDisplay;
        m_session->images.SetNoDisplay(m_noDisplay);
        viewport()->update();
        break;
    case ID_BUTTON_VIEW_ZOOM_IN: m_geometry.ZoomIn(); break;
    case ID_BUTTON_VIEW_ZOOM_OUT: m_geometry.ZoomOut(); break;
    case ID_BUTTON_VIEW_ZOOM_FIT: m_geometry.ZoomFit(viewport()->size()); break;
    case ID_BUTTON_VIEW_NO_ZOOM: m_geometry.ZoomOneToOne(); break;
    case ID_BUTTON_LEFT_ROTATE: m_geometry.TurnLeft(); break;
    case ID_BUTTON_RIGHT_ROTATE: m_geometry.TurnRight(); break;
    case ID_BUTTON_DISPLAY_SAVE: SaveImage(true); return;
    case ID_BUTTON_RECEIVE_SAVE: SaveImage(false); return;
    case ID_BUTTON_RECORD: StartRecord(); return;
    case ID_BUTTON_RECORD_STOP: m_session->recorder.StopRecord(); return;
    default: return;
    }
    switch (id) {
    case ID_BUTTON_VIEW_ZOOM_IN:
    case ID_BUTTON_VIEW_ZOOM_OUT:
    case ID_BUTTON_VIEW_ZOOM_FIT:
    case ID_BUTTON_VIEW_NO_ZOOM:
    case ID_BUTTON_LEFT_ROTATE:
    case ID_BUTTON_RIGHT_ROTATE:
        // Every change of zoom or rotation starts again at the picture's corner.
        LayoutDisplay();
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
        viewport()->update();
        break;
    default: break;
    }
}

bool ImageView::CommandEnabled(int id) const {
    const bool grabbing = Grabbing();
    switch (id) {
    case ID_BUTTON_GRAB:
    case ID_BUTTON_SW_GRAB: return !grabbing && StreamOpen();
    case ID_BUTTON_GRAB_STOP: return grabbing;
    case ID_BUTTON_VIEW_ZOOM_IN:
    case ID_BUTTON_VIEW_ZOOM_OUT:
    case ID_BUTTON_VIEW_ZOOM_FIT:
    case ID_BUTTON_VIEW_NO_ZOOM: return grabbing;
    case ID_BUTTON_DISPLAY_SAVE: {
        std::lock_guard lock(m_session->images.Mutex());
        return m_session->images.HasDisplay();
    }
    case ID_BUTTON_RECEIVE_SAVE: {
        std::lock_guard lock(m_session->images.Mutex());
        return m_session->images.HasRaw();
    }
    case ID_BUTTON_RECORD: return grabbing && !m_session->recorder.Recording();
    case ID_BUTTON_RECORD_STOP: return grabbing && m_session->recorder.Recording();
    default: return true;
    }
}

bool ImageView::CommandChecked(int id) const { return id == ID_BUTTON_NODISPLAY && m_noDisplay; }

void ImageView::Grab(bool softwareTrigger) {
    if (!softwareTrigger) m_frame.HideCaptionBar();
    m_session->frameRate.Reset();
    m_displayTimer.start();
    const auto result = softwareTrigger ? m_session->grabber.SoftwareGrab() : m_session->grabber.Grab();
    if (const char* message = imaging::Grabber::StartMessage(result); *message) m_frame.Prompts().ShowMessage(message);
    if (result != imaging::Grabber::Start::Started) return;
    {
        std::lock_guard lock(m_session->images.Mutex());
        m_geometry.SetImageSize({m_session->images.Width(), m_session->images.Height()});
    }
    m_geometry.Resized(viewport()->size());
    LayoutDisplay();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void ImageView::StopGrab() { m_session->grabber.StopGrab(); }

void ImageView::OnGrabState(const imaging::GrabStateMessage& message) {
    switch (message.state) {
    case GrabState::Started: m_frame.UpdateProperties(); break;
    case GrabState::Stopped:
        viewport()->update();
        m_displayTimer.stop();
        m_frame.UpdateProperties();
        break;
    case GrabState::Error:
        if (m_frame.ReportCarriedError(m_deviceId, message.errorCode, message.text) == GC_ERR_ERROR) CloseWindowLater();
        break;
    case GrabState::Disconnected:
        m_frame.ShowErrorMessage(imaging::DisconnectedText(m_deviceId));
        CloseWindowLater();
        break;
    case GrabState::Warning: m_frame.ShowErrorMessage(message.text); break;
    }
}

void ImageView::CloseWindowLater() { m_frame.CloseDeviceWindow(m_deviceId); }

void ImageView::LayoutDisplay() {
    const QSize picture = m_geometry.PictureSize();
    const QSize client = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, picture.width() - client.width()));
    verticalScrollBar()->setRange(0, std::max(0, picture.height() - client.height()));
    horizontalScrollBar()->setPageStep(client.width());
    verticalScrollBar()->setPageStep(client.height());
    horizontalScrollBar()->setSingleStep(std::max(1, client.width() / 10));
    verticalScrollBar()->setSingleStep(std::max(1, client.height() / 10));
}

QPoint ImageView::ScrollPosition() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    const QPoint scroll = ScrollPosition();
    // Painted straight from the pipeline's display image, under its lock: the
    // grab thread only fills its own copy of the payload meanwhile, so the
    // picture being painted is never overwritten.
    std::lock_guard lock(m_session->images.Mutex());
    if (!m_session->images.HasFrame()) return;
    const cv::Mat& display = m_session->images.Display();
    if (display.empty() || display.type() != CV_8UC4) return;
    const QImage image(display.data, display.cols, display.rows, int(display.step), QImage::Format_RGB32);
    painter.setTransform(m_geometry.PictureTransform() * QTransform::fromTranslate(-scroll.x(), -scroll.y()));
    // Reduced pictures are smoothed; magnified ones keep their pixels square, so that what the
    // readout names is what is seen.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_geometry.Zoom() < 1.0);
    painter.drawImage(QPointF(0, 0), image);
}

void ImageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_geometry.Resized(viewport()->size());
    LayoutDisplay();
}

void ImageView::scrollContentsBy(int, int) { viewport()->update(); }

void ImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_dragStart = event->position().toPoint();
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pointer = event->position().toPoint();
    if (!m_dragging) {
        m_pixel = m_geometry.PixelUnder(ScrollPosition(), pointer);
        const QSize image = m_geometry.ImageSize();
        m_pointerOnPicture = m_pixel.x() >= 0 && m_pixel.y() >= 0 && m_pixel.x() < image.width() && m_pixel.y() < image.height();
        return;
    }
    if (!m_geometry.ImageSize().isEmpty()) {
        viewport()->setCursor(Qt::SizeAllCursor);
        const QSize picture = m_geometry.PictureSize(), client = viewport()->size();
        const QPoint scroll = ScrollPosition();
        horizontalScrollBar()->setValue(
            DisplayGeometry::PanPosition(m_dragStart.x(), scroll.x(), pointer.x(), picture.width(), client.width()));
        verticalScrollBar()->setValue(
            DisplayGeometry::PanPosition(m_dragStart.y(), scroll.y(), pointer.y(), picture.height(), client.height()));
        m_dragStart = pointer;
        viewport()->update();
    }
}

bool ImageView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) m_pointerOnPicture = false;
    return QAbstractScrollArea::viewportEvent(event);
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragging = false;
    viewport()->unsetCursor();
}

void ImageView::SaveImage(bool display) {
    std::string filter;
    if (display) {
        filter = imaging::kDisplaySaveFilter;
    } else {
        std::lock_guard lock(m_session->images.Mutex());
        filter = imaging::ReceiveSaveFilter(m_session->images.PixelFormat());
    }
    const auto chosen = m_frame.Prompts().AskSaveFile(
        {display ? "Display Save" : "Receive Save", DialogFilter(filter).toStdString(), "bmp"});
    if (!chosen) return;
    const std::string& path = *chosen;
    const auto result = display ? imaging::SaveDisplayImage(m_session->images, path)
                                : imaging::SaveReceivedImage(m_session->images, path);
    if (const char* message = imaging::SaveResultMessage(result); *message) m_frame.Prompts().ShowMessage(message);
}

void ImageView::StartRecord() {
    const std::string folder = m_frame.RecordFolder();
    const auto started = m_session->recorder.StartRecord(folder, m_frame.RecordRate(), folder == DefaultRecordFolder());
    if (!started.message.empty()) m_frame.Prompts().ShowMessage(started.message);
}

}  // namespace ombrix::viewer
