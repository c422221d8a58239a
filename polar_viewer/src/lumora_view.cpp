/*
 * Runs one camera's view: it opens the data stream, starts and stops the grab, and draws, reads
 * out and saves the frames. The grabber puts frames into m_images, and a draw timer on the
 * user-interface thread renders the latest one into the canvas picture. That frame store is
 * shared, so its mutex is held wherever this code reads it directly. Grab states come back as
 * queued messages to OnGrabState. A start first prepares the buffers and the display layout from
 * the camera's current features and the chosen mode, then starts the grabber.
 */
#include "lumora_view.h"

#include "child_frame.h"
#include "view_host.h"
#include "polar_viewer/polar_modes.h"
#include "sensor_image.h"
#include "shell_texts.h"

#include "imaging/data_stream.h"
#include "imaging/image_saving.h"
#include "viewer_panes/device_tree.h"
#include "viewer_panes/feature_pane.h"
#include "viewer_panes/pane_host.h"

#include <QMdiArea>
#include <QMessageBox>

#include <cstring>

namespace ombrix::lumora {

using polar::DisplayMode;

// Grab states reach the view on the user-interface thread, or not at all once it is gone.
class LumoraView::Sink : public imaging::GrabStateSink {
public:
    explicit Sink(LumoraView& view) : m_view(&view) {}
    void Post(imaging::GrabStateMessage message) override {
        // The view is the context object, so Qt drops calls still queued when it is destroyed and
        // the captured pointer is not used after that. The message is moved into the call, which
        // runs after Post has returned.
        QMetaObject::invokeMethod(
            m_view, [view = m_view, message = std::move(message)] { view->OnGrabState(message); }, Qt::QueuedConnection);
    }

private:
    LumoraView* m_view;
};

namespace {

// Index i is grey i, so 8-bit samples can be copied in unchanged. A new QImage has undefined
// contents, hence the fill.
QImage GreyImage(int width, int height) {
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> greys(256);
    for (int i = 0; i < 256; ++i) greys[i] = qRgb(i, i, i);
    image.setColorTable(greys);
    image.fill(0);
    return image;
}

// A snapshot of a display image as a picture to save (grey or blue, green, red).
cv::Mat PictureOf(const QImage& image, QSize shown) {
    const bool grey = image.format() == QImage::Format_Indexed8;
    // The matrix only borrows the QImage's memory, with its row length as the step and the shown
    // width as its columns. The clone owns its pixels and leaves the row padding out.
    cv::Mat view(shown.height(), shown.width(), grey ? CV_8UC1 : CV_8UC3, const_cast<uchar*>(image.constBits()),
                 size_t(image.bytesPerLine()));
    return view.clone();
}

}  // namespace

// The order of construction matters: the transport is read before the grabber and the watch that
// take it, and PrepareImageBuffers needs both the grabber and the mode.
LumoraView::LumoraView(LumoraViewHost& frame, ChildFrame& child, SavePrompt& prompt)
    : canvas::ImageCanvas(&child, kCanvasLook), m_frame(frame), m_child(child), m_prompt(prompt) {
    m_deviceId = frame.CurrentDeviceId();
    child.setWindowTitle(QString::fromStdString(m_deviceId));
    m_polarisationCamera = polar::IsPolarisationCamera(m_deviceId);
    m_features = std::make_unique<imaging::PaneFeatures<panes::FeaturePane>>(frame.Features(), m_deviceId);
    m_sink = std::make_unique<Sink>(*this);
    m_transport = imaging::ReadTransport(frame.Api(), frame.Tree().GetInterfaceHandle(m_deviceId));
    m_grabber = std::make_unique<imaging::Grabber>(frame.Api(), *m_features, *m_sink, m_images, m_deviceId,
                                                   m_transport, imaging::GrabPolicy::PolarisationViewer());
    m_watch = std::make_unique<imaging::ConnectionWatch>(*m_features, *m_sink, m_deviceId, m_transport);
    m_mode = m_polarisationCamera ? DisplayMode::Aolp : DisplayMode::Plain;
    // A failure here does not stop construction, since StartGrabCommand prepares the buffers again
    // before each grab.
    PrepareImageBuffers();

    connect(this, &ImageCanvas::pointerMoved, this, &LumoraView::UpdatePixelReadout);
    const struct {
        QTimer* timer;
        int periodMs;
        std::function<void()> work;
    } timers[] = {
        {&m_connectionTimer, 1000, [this] { OnConnectionTimer(); }},
        {&m_rateTimer, 1000, [this] { m_child.SetFpsText(m_rate.Tick(m_grabber->FrameCount())); }},
        {&m_countTimer, 50, [this] { m_child.SetFrameCountText(m_grabber->FrameCount(), m_grabber->UnderrunCount()); }},
        {&m_readoutTimer, 100, [this] { ShowPixelReadout(); }},
        {&m_packetTimer, 100,
         [this] {
             // The same two counters are shown as packets for GigE and as blocks for U3V; with
             // another transport the pane is left alone.
             if (m_transport == imaging::Transport::GigE)
                 m_child.SetPacketInfoText(m_grabber->PacketCount(), m_grabber->LostPacketCount());
             else if (m_transport == imaging::Transport::U3V)
                 m_child.SetBlockInfoText(m_grabber->PacketCount(), m_grabber->LostPacketCount());
         }},
        {&m_drawTimer, 34, [this] { DrawImage(); }},
    };
    for (const auto& t : timers) {
        t.timer->setInterval(t.periodMs);
        connect(t.timer, &QTimer::timeout, this, t.work);
    }
    // The draw timer is not among these; it runs from the start of a grab until the grab has
    // ended.
    for (QTimer* timer : {&m_connectionTimer, &m_rateTimer, &m_countTimer, &m_readoutTimer}) timer->start();
    if (imaging::HasDeviceOptions(m_transport)) m_packetTimer.start();
    DrawImage();

    // The remote-device event is registered and never read.
    const gentl::GenTLApi& api = frame.Api();
    if (PORT_HANDLE port = frame.Tree().GetDevicePort(m_deviceId))
        if (api.GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &m_remoteDeviceEvent) != GC_ERR_SUCCESS) m_remoteDeviceEvent = nullptr;
    // The stream is opened before ViewReady, so GrabEnabled already gives its settled answer when
    // the frame hears of this view.
    OpenDataStream();
    m_frame.ViewReady(m_deviceId);
}

// The grabber is stopped and destroyed before DSClose, because its thread works on the stream.
// After the reset, nothing may call a method of this view that uses m_grabber, such as Grabbing.
LumoraView::~LumoraView() {
    StopGrab();
    m_grabber.reset();  // joins a grab thread that ended by itself
    for (QTimer* timer : {&m_connectionTimer, &m_rateTimer, &m_countTimer, &m_drawTimer, &m_readoutTimer, &m_packetTimer})
        timer->stop();
    if (m_stream) m_frame.Api().DSClose(m_stream);
    m_stream = nullptr;
    m_frame.CloseDegreeWindow(m_deviceId);
    m_frame.SetCurrentDeviceId(m_deviceId);
    m_frame.ViewDestroyed(m_deviceId);
}

// Only an opened stream reaches the grabber. A device without a stream gets its own message, and
// any other failure is reported as a GenTL error.
bool LumoraView::OpenDataStream() {
    switch (imaging::OpenFirstDataStream(m_frame.Api(), m_frame.Tree().GetDeviceHandle(m_deviceId), &m_stream)) {
    case imaging::StreamOpening::Opened: m_grabber->SetStream(m_stream); return true;
    case imaging::StreamOpening::NoStream: m_frame.Prompts().ShowMessage(imaging::kNoStreamText); return false;
    case imaging::StreamOpening::Failed: break;
    }
    m_frame.ReportGenTLError(m_deviceId, "");
    return false;
}

// Reading stops at the first feature that fails, so the outputs may be partly filled; use them
// only when this returns true.
bool LumoraView::ReadImageFeatures(int64_t* width, int64_t* height, std::string* pixelFormat) {
    return m_features->GetInteger("Width", width) && m_features->GetInteger("Height", height) &&
           m_features->GetEnumeration("PixelFormat", pixelFormat);
}

// The frame store is prepared first, then the layout, then the canvas picture. Each refusal
// returns before m_layout is assigned, so the layout and the picture still match each other after
// false.
bool LumoraView::PrepareImageBuffers() {
    int64_t width = 0, height = 0;
    std::string pixelFormat;
    if (!ReadImageFeatures(&width, &height, &pixelFormat)) return false;
    std::string refusal;
    const imaging::FrameImages::Prepared prepared = m_grabber->PrepareImages(width, height, pixelFormat, &refusal);
    if (prepared == imaging::FrameImages::Prepared::Unsupported) {
        m_frame.ShowOutputError(imaging::UnsupportedFormatText(pixelFormat));
        return false;
    }
    if (prepared == imaging::FrameImages::Prepared::PastStreamMemory) {
        m_frame.ShowOutputError(refusal);
        return false;
    }
    if (prepared != imaging::FrameImages::Prepared::Ok) return false;
    m_layout = polar::ChooseDisplayLayout(m_polarisationCamera, pixelFormat, m_mode, uint32_t(width), uint32_t(height));
    const int w = int(m_layout.width), h = int(m_layout.height);
    // BGR888 has the byte order of OpenCV colour images, so DrawImage can copy rows without
    // swapping channels. The picture has the padded width, and the shown size leaves the padding
    // out.
    if (m_layout.colour) {
        QImage image(int(m_layout.paddedWidth), h, QImage::Format_BGR888);
        image.fill(Qt::black);
        SetImage(image, {w, h});
    } else {
        SetImage(GreyImage(int(m_layout.paddedWidth), h), {w, h});
    }
    SetExtent({w, h});  // a fitted picture is fitted again
    return true;
}

// Renders the latest frame into a copy of the canvas picture and then swaps that in. Polarisation
// modes are computed from the raw samples, and the rest copies the converted display image. An
// early return leaves the last picture standing.
void LumoraView::DrawImage() {
    if (Image().isNull()) return;
    const uint32_t w = m_layout.width, h = m_layout.height;
    QImage image = Image();  // detached below, so the saved and shown pictures stay whole
    {
        // The lock covers the whole rendering, because the frame view and the display matrix refer
        // to memory that the grab can overwrite. It is released before the picture is handed to
        // the canvas.
        std::lock_guard lock(m_images.Mutex());
        if (!m_images.HasFrame()) return;
        const auto format = polar::PolarisationSampleFormat(m_images.PixelFormat());
        // The mode actually drawn depends on the stored frame's format too, so it can differ from
        // the one selected.
        const DisplayMode mode = polar::EffectiveMode(m_images.PixelFormat(), m_mode);
        if (m_polarisationCamera && format && mode != DisplayMode::Plain) {
            if (mode == DisplayMode::Degree) return;  // the degree window shows these frames
            const std::vector<uint8_t>& raw = m_images.Raw();
            const polar::FrameView frame{raw.data(), raw.size(), uint32_t(m_images.Width()), uint32_t(m_images.Height()), *format};
            polar::RenderMode(mode, frame, {image.bits(), size_t(image.bytesPerLine()), w, h});
        } else {
            const cv::Mat& display = m_images.Display();
            // A frame whose size does not match the prepared layout is skipped, which keeps the
            // row copy inside the picture.
            if (display.empty() || uint32_t(display.cols) != w || uint32_t(display.rows) != h) return;
            const size_t rowBytes = size_t(display.cols) * display.elemSize();
            if (rowBytes > size_t(image.bytesPerLine())) return;
            // The two images may pad their rows differently, so only the pixel bytes are copied: a
            // colour row of 1224 pixels is 3672 bytes.
            for (int y = 0; y < display.rows; ++y) std::memcpy(image.scanLine(y), display.ptr(y), rowBytes);
        }
    }
    SetImage(image, Shown());
    if (!m_noDisplay) viewport()->update();
}

void LumoraView::OnGrabContinuous() { StartGrabCommand(false); }

void LumoraView::OnSoftwareGrabContinuous() { StartGrabCommand(true); }

void LumoraView::StartGrabCommand(bool softwareTrigger) {
    // A running grab returns here, before the preparation below could replace the image buffers it
    // is filling.
    if (m_grabber->Grabbing()) return;
    m_rate.Reset();
    // The timer starts ahead of the grab, so both ways of failing have to stop it: the branch
    // below and ShowStartResult.
    m_drawTimer.start();
    // Width, Height and PixelFormat are read again: a changed camera takes effect here.
    if (!PrepareImageBuffers()) {
        m_drawTimer.stop();
        return;
    }
    const imaging::Grabber::Start result = softwareTrigger ? m_grabber->SoftwareGrab() : m_grabber->Grab();
    ShowStartResult(result);
}

void LumoraView::ShowStartResult(imaging::Grabber::Start result) {
    if (result == imaging::Grabber::Start::Started) return;
    // With AlreadyGrabbing the timer stays on, as the running grab still needs its frames drawn. A
    // result with an empty message is passed over without a prompt.
    if (result != imaging::Grabber::Start::AlreadyGrabbing) m_drawTimer.stop();
    const char* message = imaging::Grabber::StartMessage(result);
    if (*message) m_frame.Prompts().ShowMessage(message);
}

void LumoraView::StopGrab() { m_grabber->StopGrab(); }

bool LumoraView::Grabbing() const { return m_grabber->Grabbing(); }

// The stream is tested as well, because opening it may have failed while the view stayed open.
bool LumoraView::GrabEnabled() const { return !m_grabber->Grabbing() && m_stream; }

bool LumoraView::StopEnabled() const { return m_grabber->Grabbing(); }

// The mode is set before the grab starts, since PrepareImageBuffers chooses the layout from it.
void LumoraView::SelectMode(DisplayMode mode) {
    m_mode = mode;
    OnGrabContinuous();
}

bool LumoraView::ModeEnabled() const { return !m_grabber->Grabbing() && m_stream && m_polarisationCamera; }

void LumoraView::OnDegree() {
    // The earlier mode is kept only when coming from another one; a second Degree command would
    // otherwise store Degree as the mode to go back to.
    if (m_mode != DisplayMode::Degree) m_modeBeforeDegree = m_mode;
    m_mode = DisplayMode::Degree;
    if (!m_frame.ShowDegreeWindow()) return;
    OnGrabContinuous();
}

// Restores the mode from before Degree, unless another one has been selected since the degree
// window opened.
void LumoraView::DegreeWindowClosed() {
    if (m_mode == DisplayMode::Degree) m_mode = m_modeBeforeDegree;
}

// Called from the degree window's timer. The lock is held through the split because the frame
// passed on only points into the raw buffer. False means there is no frame yet, its format has no
// polariser cells, or the sizes differ.
bool LumoraView::SplitDegrees(polar::DegreeImages& images) const {
    std::lock_guard lock(m_images.Mutex());
    if (!m_images.HasFrame()) return false;
    const auto format = polar::PolarisationSampleFormat(m_images.PixelFormat());
    if (!format) return false;
    const std::vector<uint8_t>& raw = m_images.Raw();
    return polar::SplitDegrees({raw.data(), raw.size(), uint32_t(m_images.Width()), uint32_t(m_images.Height()), *format},
                               images);
}

// Runs on the user-interface thread, so it may touch widgets and timers. Started and Stopped
// refresh the feature pane; the other states are reported as error output, and some of them end in
// closing the window.
void LumoraView::OnGrabState(const imaging::GrabStateMessage& message) {
    using imaging::GrabState;
    switch (message.state) {
    case GrabState::Started: m_frame.Features().UpdateProperties(); break;
    case GrabState::Stopped:
        AfterGrabEnded();
        m_frame.Features().UpdateProperties();
        break;
    case GrabState::Error: {
        // An error with neither code nor text is reported as GC_ERR_NO_DATA, so that the line
        // still says something. Otherwise the message's own code and text are used.
        const ErrorLine line = message.errorCode == GC_ERR_SUCCESS && message.text.empty()
                                   ? ComposeErrorLine(GC_ERR_NO_DATA, 0, "", m_deviceId, "")
                                   : ComposeErrorLine(GC_ERR_SUCCESS, message.errorCode, message.text, m_deviceId, "");
        m_frame.ShowOutputError(line.text);
        // Only a line with the code GC_ERR_ERROR closes the window. Closing it at once would
        // destroy this view while its handler is still running, so the frame is asked to do it
        // later.
        if (line.code == GC_ERR_ERROR) m_frame.CloseWindowLater(&m_child);
        break;
    }
    case GrabState::Disconnected:
        m_frame.ShowOutputError(DisconnectedText(m_deviceId));
        m_frame.CloseWindowLater(&m_child);
        break;
    case GrabState::Warning:
        // Two kinds of warning share this state. One with text but no error code concerns the
        // format, and the draw timer keeps running; the rest are handled as the end of the grab.
        if (!message.text.empty() && message.errorCode == GC_ERR_SUCCESS) {  // a format without a conversion
            m_frame.ShowOutputError(message.text);
            break;
        }
        AfterGrabEnded();
        m_frame.ShowOutputError(RebootText(m_deviceId));
        if (!message.text.empty()) m_frame.ShowOutputError(message.text);  // the cause, after the line users know
        break;
    }
}

// Draws once more before stopping the timer, as the last frame may have arrived after the latest
// tick.
void LumoraView::AfterGrabEnded() {
    DrawImage();
    m_drawTimer.stop();
}

// The first poll that returns false is the last one, because nothing here starts the timer again.
void LumoraView::OnConnectionTimer() {
    if (!m_watch->Poll()) m_connectionTimer.stop();
}

// Activating the view that is already current does nothing, so the frame is told only of real
// changes.
void LumoraView::Activated() {
    if (m_frame.CurrentDeviceId() == m_deviceId) return;
    m_frame.SetCurrentDeviceId(m_deviceId);
    m_frame.ViewActivated(m_deviceId);
}

// Applies the zoom step first, because the picture size read next depends on it. Content 2000 wide
// in an 800 wide viewport is scrolled to 600, and a side that fits goes to 0.
void LumoraView::ZoomCentred(void (ImageCanvas::*zoom)()) {
    (this->*zoom)();
    const QSize content = PictureSize(), client = viewport()->size();
    ScrollTo({content.width() > client.width() ? (content.width() - client.width()) / 2 : 0,
              content.height() > client.height() ? (content.height() - client.height()) / 2 : 0});
}

void LumoraView::OnZoomIn() { ZoomCentred(&ImageCanvas::ZoomIn); }

void LumoraView::OnZoomOut() { ZoomCentred(&ImageCanvas::ZoomOut); }

void LumoraView::OnZoomOneToOne() { ZoomCentred(&ImageCanvas::ZoomOneToOne); }

void LumoraView::OnZoomFit() {
    ZoomFit();
    ScrollTo({0, 0});
}

void LumoraView::Turn(void (ImageCanvas::*turn)()) {
    (this->*turn)();
    // A quarter turn swaps the picture's sides, so a fitted zoom has to be worked out again. Other
    // zoom steps are kept.
    if (ZoomStep() == kZoomFit) OnZoomFit();
}

void LumoraView::OnLeftRotate() { Turn(&ImageCanvas::TurnLeft); }

void LumoraView::OnRightRotate() { Turn(&ImageCanvas::TurnRight); }

// Only the painting is switched; the grab and the draw timer go on, so the picture is up to date
// when it is shown again.
void LumoraView::OnNoDisplay() {
    m_noDisplay = !m_noDisplay;
    SetDrawing(!m_noDisplay);
}

// Stores the point and its colour on each mouse move, and the readout timer writes the text, which
// limits pane updates to one every 100 ms. A point outside the picture counts as black.
void LumoraView::UpdatePixelReadout(QPoint viewportPosition) {
    m_mouseImagePoint = ShownPointAt(viewportPosition);
    const std::optional<QRgb> pixel = PixelAt(m_mouseImagePoint);
    m_pixelColor = pixel.value_or(qRgb(0, 0, 0));
    // In a grey picture the three channels are equal, so green alone gives the level.
    m_pixelLevel = unsigned(qGreen(m_pixelColor));
}

// Shows the value taken at the last mouse move; a new frame under a resting mouse does not change
// it.
void LumoraView::ShowPixelReadout() {
    if (Image().isNull()) {
        m_pixelLevel = 0;
        return;
    }
    const QPoint p = m_mouseImagePoint;
    if (Image().format() == QImage::Format_Indexed8)
        m_child.SetPixelLevelText(p.x(), p.y(), m_pixelLevel, Rotation());
    else
        m_child.SetPixelColorText(p.x(), p.y(), qRed(m_pixelColor), qGreen(m_pixelColor), qBlue(m_pixelColor), Rotation());
}

bool LumoraView::HasReceivedFrame() const {
    std::lock_guard lock(m_images.Mutex());
    return m_images.HasFrame();
}

// Only these three modes can be saved as polarisation images; Plain and Degree are left out.
bool LumoraView::PolarisationSaveEnabled() const {
    return m_mode == DisplayMode::Aolp || m_mode == DisplayMode::Dolp || m_mode == DisplayMode::Intensity;
}

void LumoraView::OnSaveDisplayImage() {
    if (Image().isNull()) return;
    const std::optional<std::string> path = m_prompt.AskSavePath(kImageFilter);
    if (!path) return;
    const imaging::SaveType type = imaging::SaveTypeOf(*path);
    // A path whose type is unknown or raw is dropped without a message, since a display picture
    // has no raw form.
    if (type == imaging::SaveType::None || type == imaging::SaveType::Raw) return;
    imaging::WritePicture(PictureOf(Image(), Shown()), type, *path, type == imaging::SaveType::Jpg ? 100 : -1);
}

std::optional<std::string> LumoraView::AskReceivedSavePath() {
    std::string pixelFormat;
    {
        // The lock is given up before the dialog opens; holding it while the user chooses a path
        // would block the grab from storing frames.
        std::lock_guard lock(m_images.Mutex());
        if (!m_images.HasFrame()) return std::nullopt;
        pixelFormat = m_images.PixelFormat();
    }
    return m_prompt.AskSavePath(SaveFilter(pixelFormat));
}

void LumoraView::OnSaveReceivedImage() {
    const std::optional<std::string> path = AskReceivedSavePath();
    if (!path) return;
    // A frame without a picture form, or a failed write, saves nothing and says nothing.
    imaging::SaveReceivedImage(m_images, *path);
}

// Saves the frame held once the dialog has closed, which can be newer than the one whose format
// chose the file filter. The format is therefore checked again under the lock.
void LumoraView::OnSavePolarizationImage() {
    const std::optional<std::string> path = AskReceivedSavePath();
    if (!path) return;
    const imaging::SaveType type = imaging::SaveTypeOf(*path);
    if (type == imaging::SaveType::None || type == imaging::SaveType::Raw) return;
    cv::Mat picture;
    {
        std::lock_guard lock(m_images.Mutex());
        const auto format = polar::PolarisationSampleFormat(m_images.PixelFormat());
        if (!format) return;
        const std::vector<uint8_t>& raw = m_images.Raw();
        picture = SensorSizeImage({raw.data(), raw.size(), uint32_t(m_images.Width()), uint32_t(m_images.Height()), *format}, m_mode);
    }
    // The file is written after the lock is released, so a slow disk does not hold up the grab. An
    // empty picture saves nothing.
    if (!picture.empty()) imaging::WritePicture(picture, type, *path);
}

}  // namespace ombrix::lumora
