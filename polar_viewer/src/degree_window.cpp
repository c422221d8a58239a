/*
 * Shows the camera view's latest frame as four pictures, one per polariser angle, in a two by two
 * grid. Each picture has its own timer; the tick of the first view splits the frame into the
 * window's own planes, and every tick copies one plane into its picture. The planes and pictures
 * are sized from the camera's features when the window opens and again at Degree Start. A picture
 * whose size differs from the planes is left as it is, so the two have to be prepared from the
 * same size.
 */
#include "degree_window.h"

#include "lumora_view.h"
#include "shell_texts.h"
#include "view_host.h"

#include "imaging/frame_images.h"
#include "viewer_panes/program_icon.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QScrollBar>

#include <cstring>

namespace ombrix::lumora {

using polar::PolariserAngle;

QuarterView::QuarterView(PolariserAngle angle, QWidget* parent) : canvas::ImageCanvas(parent, kCanvasLook), m_angle(angle) {
    // The timer is given its period here but runs only once PrepareViews starts it.
    m_timer.setInterval(33);
}

void QuarterView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (m_angle == PolariserAngle::Deg0) QMessageBox::information(this, "Lumora", "\xEB\x8D\x94\xEB\xB8\x94 \xED\x81\xB4\xEB\xA6\xAD");
    ImageCanvas::mouseDoubleClickEvent(event);
}

// The picture may be wider than the image, with the true size passed on as the shown part. Index i
// is mapped to grey i, so plane samples can be copied in without conversion.
void QuarterView::Prepare(uint32_t width, uint32_t height) {
    QImage image(int(polar::PaddedWidth(width)), int(height), QImage::Format_Indexed8);
    QList<QRgb> greys(256);
    for (int i = 0; i < 256; ++i) greys[i] = qRgb(i, i, i);
    image.setColorTable(greys);
    image.fill(0);
    SetImage(image, {int(width), int(height)});
    SetExtent({int(width), int(height)});
}

void QuarterView::Show(const polar::DegreeImages& images) {
    QImage image = Image();
    if (image.isNull() || images.Width() != uint32_t(Shown().width()) || images.Height() != uint32_t(Shown().height())) return;
    const uint8_t* source = images.Image(m_angle);
    // Rows are copied one at a time because a picture row can be longer than a plane row. The
    // first scanLine call detaches the local copy from any picture that shares its pixels.
    for (uint32_t y = 0; y < images.Height(); ++y) std::memcpy(image.scanLine(int(y)), source + size_t(y) * images.Width(), images.Width());
    SetImage(image, Shown());
}

DegreeWindow::DegreeWindow(LumoraViewHost& frame, LumoraView& source)
    : m_frame(frame), m_source(&source), m_deviceId(source.DeviceId()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(panes::ProgramIcon(kProgramName));
    // Without this window the camera's own window shows the frames again.
    connect(this, &QObject::destroyed, &source, [source = m_source] {
        // destroyed is emitted after this window's members are gone, so the lambda holds its own
        // copy of the guarded pointer, which is null if the view went first.
        if (source) source->DegreeWindowClosed();
    });
    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(3);
    // 0 degrees top left, 45 top right, 135 bottom left, 90 bottom right.
    const struct {
        PolariserAngle angle;
        int row, column;
    } kPlaces[] = {{PolariserAngle::Deg0, 0, 0}, {PolariserAngle::Deg45, 0, 1}, {PolariserAngle::Deg135, 1, 0}, {PolariserAngle::Deg90, 1, 1}};
    for (const auto& place : kPlaces) {
        auto* view = new QuarterView(place.angle, body);
        // The angle's enumeration value is the index, so m_views follows that order and not the
        // grid order of kPlaces.
        m_views[size_t(place.angle)] = view;
        grid->addWidget(view, place.row, place.column);
        connect(&view->Timer(), &QTimer::timeout, this, [this, view] { Refresh(view); });
    }
    // A vertical scroll of the 90-degree view stops its refresh until Degree Start.
    QuarterView* view90 = View(PolariserAngle::Deg90);
    // actionTriggered comes from slider actions; a setValue from code does not emit it and leaves
    // the timer running.
    connect(view90->verticalScrollBar(), &QScrollBar::actionTriggered, this, [view90] { view90->Timer().stop(); });
    setWidget(body);
    setWindowTitle(QString::fromStdString(DegreeTitle(m_deviceId)));
    uint32_t width = 0, height = 0;
    if (ReadSize(&width, &height)) m_images = std::make_unique<polar::DegreeImages>(width, height);
    PrepareViews();
}

QuarterView* DegreeWindow::View(PolariserAngle angle) const { return m_views[size_t(angle)]; }

// The outputs are written only on success. Both sides must be at least 2, the size of one
// polariser cell.
bool DegreeWindow::ReadSize(uint32_t* width, uint32_t* height) {
    int64_t w = 0, h = 0;
    std::string pixelFormat;
    if (!m_source || !m_source->ReadImageFeatures(&w, &h, &pixelFormat)) return false;
    if (!polar::PolarisationSampleFormat(pixelFormat)) {
        m_frame.ShowOutputError(imaging::UnsupportedFormatText(pixelFormat));
        return false;
    }
    if (w < 2 || h < 2 || w > 65535 || h > 65535) return false;
    // Nothing sized from a frame the grab would refuse; its start says why.
    if (!m_source->FramesFitStreamMemory(w, h, pixelFormat)) return false;
    *width = uint32_t(w);
    *height = uint32_t(h);
    return true;
}

void DegreeWindow::PrepareViews() {
    for (QuarterView* view : m_views) {
        uint32_t width = 0, height = 0;
        if (ReadSize(&width, &height)) view->Prepare(width / 2, height / 2);
        // The timer starts even when the size could not be read; the view then keeps its earlier
        // picture. This also restarts the 90-degree view after a scroll has stopped it.
        view->Timer().start();
    }
}

void DegreeWindow::Refresh(QuarterView* view) {
    if (!m_images || !m_source) return;
    // The first view of a tick splits the latest frame; the others show it.
    if (view == m_views.front()) m_source->SplitDegrees(*m_images);
    // The result of the split is not needed: if it fails, the planes still hold the frame before,
    // and that is shown again.
    view->Show(*m_images);
}

void DegreeWindow::OnDegreeStart() {
    m_frame.StartGrabOfCurrentDevice();
    // The camera's size may have changed since the window opened.
    uint32_t width = 0, height = 0;
    // The planes are replaced only when half the new size differs from theirs, so with an
    // unchanged size they keep their last contents.
    if (ReadSize(&width, &height) && (!m_images || m_images->Width() != width / 2 || m_images->Height() != height / 2))
        m_images = std::make_unique<polar::DegreeImages>(width, height);
    PrepareViews();
    m_running = true;
}

void DegreeWindow::OnDegreeStop() {
    m_frame.StopGrabOfCurrentDevice();
    for (QuarterView* view : m_views) view->Timer().stop();
    m_running = false;
}

}  // namespace ombrix::lumora
