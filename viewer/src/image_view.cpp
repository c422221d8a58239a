/*
 * Shows one camera's picture in a window and runs its grabbing, recording and saving. The
 * constructor builds the camera session, connects its messages and opens the data stream; the
 * destructor cuts the messages off and hands the session to the frame. Commands enter through
 * OnCommand, and the pipeline answers with queued messages that OnGrabState handles on the user
 * interface thread. Timers carry counts and readouts to the frame and repaint the picture. The
 * images are shared with the grab thread, so their state is read here under their mutex.
 */
#include "image_view.h"

#include "bars.h"
#include "commands.h"
#include "main_frame.h"

#include "imaging/data_stream.h"
#include "imaging/image_saving.h"

#include <QMdiSubWindow>
#include <QPainter>

namespace ombrix::viewer {

namespace {

using imaging::GrabState;

// White around the picture; reduced pictures smoothed; the left button pans.
const canvas::CanvasLook kLook{Qt::white, true, true};

// "All Files (*.a;*.b)|*.a;*.b|A File(*.a)|*.a|" as a file dialog's filter list.
QString DialogFilter(const std::string& filter) {
    // The input alternates label and pattern. Only labels are kept, because Qt reads the patterns
    // from a label's parentheses: the example above becomes "All Files (*.a *.b);;A File(*.a)".
    QStringList entries;
    size_t start = 0;
    while (start < filter.size()) {
        const size_t bar = filter.find('|', start);
        // A rest without a bar is a label without a pattern and is dropped.
        if (bar == std::string::npos) break;
        const size_t next = filter.find('|', bar + 1);
        QString label = QString::fromStdString(filter.substr(start, bar - start));
        // Qt separates the patterns of one entry by spaces and the entries by two semicolons.
        label.replace(';', ' ');
        entries << label;
        // The last pattern may lack its closing bar; its label has been added by now.
        if (next == std::string::npos) break;
        start = next + 1;
    }
    return entries.join(";;");
}

}  // namespace

// The device id is taken from the frame's current device once, so the frame must have made this
// camera current before it creates the view. Later steps use the stored id and do not follow a
// change of the current device.
ImageView::ImageView(MainFrame& frame, QWidget* parent)
    : canvas::ImageCanvas(parent, kLook), m_frame(frame), m_deviceId(frame.CurrentDeviceId()) {
    setWindowTitle(QString::fromStdString(m_deviceId));
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(160, 120);
    // The pixel under the pointer is only remembered here; the readout timer turns it into text,
    // so the value also follows new frames while the pointer rests.
    connect(this, &ImageCanvas::pointerMoved, this, [this](QPoint pointer) { m_pixel = ImagePixelAt(pointer); });
    connect(this, &ImageCanvas::pointerLeft, this, [this] { m_pixel.reset(); });
    // Read before the session is made, which passes the transport on to its grabber and connection
    // watch.
    m_transport = imaging::ReadTransport(frame.Api(), frame.GetInterfaceHandle(m_deviceId));
    m_session = std::make_unique<CameraSession>(
        frame.Api(), std::make_unique<imaging::PaneFeatures<panes::FeaturePane>>(frame.Features(), m_deviceId),
        m_deviceId, m_transport);
    // The sink drops messages while it has no receiver, so it is attached before anything can be
    // grabbed.
    m_session->sink.Attach(this, [this](const imaging::GrabStateMessage& message) { OnGrabState(message); });
    // The timers' handlers use the session, so it must exist by now.
    StartTimers();
    // The remote-device event is registered for the camera's life; nothing reads it.
    m_session->port = frame.GetDevicePort(m_deviceId);
    // Without a port there is nothing to register on, and the event handle stays null.
    if (m_session->port) frame.Api().GCRegisterEvent(m_session->port, EVENT_REMOTE_DEVICE, &m_session->remoteEvent);
    OpenDataStream();
    m_session->grabber.SetStream(m_session->stream);
    frame.ViewReady(m_deviceId);
}

// Detaching comes first: it waits for a Post in progress, and later messages find no receiver,
// while calls already queued go with this object. Only then is the session given away, so a grab
// thread that is still running cannot reach the view. Nothing after this may use the session.
ImageView::~ImageView() {
    m_session->sink.Detach();
    m_frame.RetireSession(std::move(m_session), m_deviceId);
}

// Periods are in milliseconds; 34 gives about 29 repaints a second. The display timer is only set
// up here: Grab starts it and the Stopped message stops it. The packet timer runs only for
// transports with device options.
void ImageView::StartTimers() {
    const std::pair<QTimer*, int> timers[] = {{&m_frameRateTimer, 1000}, {&m_frameCountTimer, 50},
                                              {&m_readoutTimer, 150}, {&m_connectionTimer, 1000},
                                              {&m_displayTimer, 34}, {&m_packetTimer, 100}};
    for (const auto& [timer, period] : timers) timer->setInterval(period);
    connect(&m_frameRateTimer, &QTimer::timeout, this, [this] {
        // The meter gets the running frame count, not a difference; Grab resets it before each
        // start.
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
            // The inner scope releases the mutex before PixelReadoutText is called with the same
            // images.
            std::lock_guard lock(m_session->images.Mutex());
            hasDisplay = m_session->images.HasDisplay();
        }
        // With no picture or no pointer over it the frame is not told, so no new text replaces the
        // last one.
        if (hasDisplay && m_pixel)
            m_frame.SetDisplayInfoText(m_deviceId, imaging::PixelReadoutText(m_session->images, m_pixel->x(), m_pixel->y(),
                                                                             Geometry().RotationDegrees()));
    });
    connect(&m_packetTimer, &QTimer::timeout, this, [this] {
        m_frame.SetPacketInfoText(m_deviceId, imaging::PacketText(m_transport, m_session->grabber.PacketCount(),
                                                                  m_session->grabber.LostPacketCount()));
    });
    // QWidget::update has several overloads; this picks the one without arguments, which repaints
    // the whole viewport.
    connect(&m_displayTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // A camera without device options (USB 2.0) reads as connected: never judged lost for that.
    connect(&m_connectionTimer, &QTimer::timeout, this, [this] {
        // Once Poll returns false the polling ends for good, as this timer is started only during
        // construction.
        if (!m_session->watch.Poll()) m_connectionTimer.stop();
    });
    m_frameRateTimer.start();
    m_frameCountTimer.start();
    m_readoutTimer.start();
    m_connectionTimer.start();
    if (imaging::HasDeviceOptions(m_transport)) m_packetTimer.start();
}

// Both failures are told to the user: a device without a stream gets a fixed text, a failed
// opening leaves the switch for the GenTL error report below.
bool ImageView::OpenDataStream() {
    switch (imaging::OpenFirstDataStream(m_frame.Api(), m_frame.GetDeviceHandle(m_deviceId), &m_session->stream)) {
    case imaging::StreamOpening::Opened: return true;
    case imaging::StreamOpening::NoStream: m_frame.Prompts().ShowMessage(imaging::kNoStreamText); return false;
    case imaging::StreamOpening::Failed: break;
    }
    m_frame.ReportGenTLError(m_deviceId, "");
    return false;
}

// Tests CommandEnabled again, so a command that arrives while it is not allowed does nothing.
// Cases that break go on to the second switch; those that return have nothing to do there.
void ImageView::OnCommand(int id) {
    if (!CommandEnabled(id)) return;
    switch (id) {
    case ID_BUTTON_GRAB: Grab(false); break;
    case ID_BUTTON_SW_GRAB: Grab(true); break;
    case ID_BUTTON_GRAB_STOP:
        StopGrab();
        // Ends the recording too, because the Record Stop command is refused once grabbing has
        // ended.
        m_session->recorder.StopRecord();
        break;
    case ID_BUTTON_NODISPLAY:
        m_noDisplay = !m_noDisplay;
        m_session->images.SetNoDisplay(m_noDisplay);
        // Repaints at once, as the display timer need not be running.
        viewport()->update();
        break;
    case ID_BUTTON_VIEW_ZOOM_IN: ZoomIn(); break;
    case ID_BUTTON_VIEW_ZOOM_OUT: ZoomOut(); break;
    case ID_BUTTON_VIEW_ZOOM_FIT: ZoomFit(); break;
    case ID_BUTTON_VIEW_NO_ZOOM: ZoomOneToOne(); break;
    case ID_BUTTON_LEFT_ROTATE: TurnLeft(); break;
    case ID_BUTTON_RIGHT_ROTATE: TurnRight(); break;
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
        ScrollTo({0, 0});
        break;
    default: break;
    }
}

// Ids not listed are enabled, among them No Display and both rotations. Record and Record Stop
// exclude each other, and both need a running grab.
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
        // Held for this test only; the answer is a snapshot that the grab thread may outdate.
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
    // The text is empty when there is nothing to tell. It is shown before the return below, so a
    // failed start is still explained.
    if (const char* message = imaging::Grabber::StartMessage(result); *message) m_frame.Prompts().ShowMessage(message);
    if (result != imaging::Grabber::Start::Started) return;
    QSize extent;
    {
        // The size is copied under the lock and used after it, so the canvas does not lay itself
        // out while holding the mutex that PaintPicture also takes.
        std::lock_guard lock(m_session->images.Mutex());
        extent = {m_session->images.Width(), m_session->images.Height()};
    }
    SetExtent(extent);
    ScrollTo({0, 0});
}

// Leaves the display timer alone; that stops when the Stopped message arrives.
void ImageView::StopGrab() { m_session->grabber.StopGrab(); }

void ImageView::OnGrabState(const imaging::GrabStateMessage& message) {
    switch (message.state) {
    case GrabState::Started: m_frame.UpdateProperties(); break;
    case GrabState::Stopped:
        // Asks for one last repaint, since the timer that would have brought the final picture
        // stops here.
        viewport()->update();
        m_displayTimer.stop();
        m_frame.UpdateProperties();
        break;
    case GrabState::Error:
        // Only GC_ERR_ERROR closes the window; after other errors it stays open.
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

void ImageView::PaintPicture(QPainter& painter) {
    // Under the pipeline's lock: the grab thread only fills its own copy of the
    // payload meanwhile, so the picture being painted is never overwritten.
    std::lock_guard lock(m_session->images.Mutex());
    // Nothing is drawn before the first frame.
    if (!m_session->images.HasFrame()) return;
    const cv::Mat& display = m_session->images.Display();
    // Format_RGB32 reads four bytes a pixel, so a picture of another type would be misread.
    if (display.empty() || display.type() != CV_8UC4) return;
    // The QImage borrows the matrix's memory without copying it, so the lock must last until
    // drawing is done. The step is passed because rows may be padded.
    painter.drawImage(QPointF(0, 0), QImage(display.data, display.cols, display.rows, int(display.step), QImage::Format_RGB32));
}

void ImageView::SaveImage(bool display) {
    std::string filter;
    if (display) {
        filter = imaging::kDisplaySaveFilter;
    } else {
        // Released before the dialog opens; otherwise the pipeline would wait for the mutex while
        // the user chooses.
        std::lock_guard lock(m_session->images.Mutex());
        filter = imaging::ReceiveSaveFilter(m_session->images.PixelFormat());
    }
    const auto chosen = m_frame.Prompts().AskSaveFile(
        {display ? "Display Save" : "Receive Save", DialogFilter(filter).toStdString(), "bmp"});
    // A cancelled dialog gives no path, and nothing is saved.
    if (!chosen) return;
    const std::string& path = *chosen;
    // Saves what the images hold now: during a grab that can be a later frame than the one seen
    // when the dialog opened.
    const auto result = display ? imaging::SaveDisplayImage(m_session->images, path)
                                : imaging::SaveReceivedImage(m_session->images, path);
    if (const char* message = imaging::SaveResultMessage(result); *message) m_frame.Prompts().ShowMessage(message);
}

void ImageView::StartRecord() {
    const std::string folder = m_frame.RecordFolder();
    // The last argument tells whether the folder is the default one. It compares text, so the same
    // folder spelled differently does not count as the default.
    const auto started = m_session->recorder.StartRecord(folder, m_frame.RecordRate(), folder == DefaultRecordFolder());
    if (!started.message.empty()) m_frame.Prompts().ShowMessage(started.message);
}

}  // namespace ombrix::viewer
