/*
 * Paints a zoomed and turned picture in a scroll area and translates viewport points into picture
 * and image coordinates. SetExtent drives the geometry and the scroll ranges, while SetImage only
 * replaces what is painted and read, so a change of size needs both. Zooming, turning, a new
 * extent and a resize change m_geometry first and then call LayOut, which derives the scroll
 * ranges from it and asks for a repaint. Painting and lookups read the scroll bars and m_geometry
 * afresh, so neither holds a position of its own.
 */
#include "image_canvas/image_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <functional>

namespace ombrix::canvas {

ImageCanvas::ImageCanvas(QWidget* parent, CanvasLook look) : QAbstractScrollArea(parent), m_look(look) {
    // Qt then leaves the viewport unerased, which is why paintEvent has to fill all of it before
    // anything else.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, and pointerMoved would stay
    // silent on plain hovering.
    viewport()->setMouseTracking(true);
}

void ImageCanvas::SetImage(const QImage& image, QSize shown) {
    m_image = image;
    m_shown = shown;
    viewport()->update();
}

void ImageCanvas::SetExtent(QSize extent) {
    m_geometry.SetImageSize(extent);
    // Refits with the new size before LayOut reads it: a fitted 800 x 600 picture in a 200 x 300
    // viewport has zoom 0.25, and an extent of 100 x 100 makes it 2.
    m_geometry.Resized(viewport()->size());
    LayOut();
}

void ImageCanvas::SetDrawing(bool on) {
    m_drawing = on;
    viewport()->update();
}

template <class Change>
void ImageCanvas::Apply(Change change) {
    // std::invoke accepts both the member function pointers and the lambda that ZoomFit passes.
    std::invoke(change, m_geometry);
    LayOut();
}

void ImageCanvas::ZoomIn() { Apply(&DisplayGeometry::ZoomIn); }
void ImageCanvas::ZoomOut() { Apply(&DisplayGeometry::ZoomOut); }
void ImageCanvas::ZoomOneToOne() { Apply(&DisplayGeometry::ZoomOneToOne); }
void ImageCanvas::ZoomFit() {
    Apply([client = viewport()->size()](DisplayGeometry& geometry) { geometry.ZoomFit(client); });
}
void ImageCanvas::TurnLeft() { Apply(&DisplayGeometry::TurnLeft); }
void ImageCanvas::TurnRight() { Apply(&DisplayGeometry::TurnRight); }

QPoint ImageCanvas::ScrollPosition() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

void ImageCanvas::ScrollTo(QPoint position) {
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

QPoint ImageCanvas::ShownPointAt(QPoint viewportPosition) const {
    const QPoint p = ScrollPosition() + viewportPosition;
    // Undoes scroll and zoom but not the turn, which PixelAt handles: at 2x, unscrolled, (5, 3)
    // gives (2, 1). Nothing is bounded here.
    return {int(p.x() / m_geometry.Zoom()), int(p.y() / m_geometry.Zoom())};
}

std::optional<QPoint> ImageCanvas::ImagePixelAt(QPoint viewportPosition) const {
    const QPoint pixel = m_geometry.PixelUnder(ScrollPosition(), viewportPosition);
    if (!QRect(QPoint(0, 0), m_geometry.ImageSize()).contains(pixel)) return std::nullopt;
    return pixel;
}

std::optional<QRgb> ImageCanvas::PixelAt(QPoint shownPoint) const {
    const int w = m_shown.width(), h = m_shown.height();
    const int x = shownPoint.x(), y = shownPoint.y();
    const bool turned = m_geometry.Rotation() % 2;
    // The limits swap with a quarter turn because the point is in the picture as shown. A 3 x 2
    // image turned once is 2 wide and 3 tall, so (2, 0) is refused and (1, 2) reads source (2, 0).
    if (m_image.isNull() || x < 0 || y < 0 || x >= (turned ? h : w) || y >= (turned ? w : h)) return std::nullopt;
    QPoint source;
    switch (m_geometry.Rotation()) {
    case 1: source = {y, h - 1 - x}; break;
    case 2: source = {w - 1 - x, h - 1 - y}; break;
    case 3: source = {w - 1 - y, x}; break;
    default: source = {x, y}; break;
    }
    return m_image.pixel(source);
}

void ImageCanvas::LayOut() {
    const QSize picture = m_geometry.PictureSize();
    const QSize client = viewport()->size();
    // The range is the part that does not fit: 300 in a client of 100 gives 0 to 200. A picture
    // that fits gets 0 to 0, which also pulls the scroll position back to 0.
    horizontalScrollBar()->setRange(0, std::max(0, picture.width() - client.width()));
    verticalScrollBar()->setRange(0, std::max(0, picture.height() - client.height()));
    horizontalScrollBar()->setPageStep(client.width());
    verticalScrollBar()->setPageStep(client.height());
    horizontalScrollBar()->setSingleStep(std::max(1, client.width() / 10));
    verticalScrollBar()->setSingleStep(std::max(1, client.height() / 10));
    // Needed even when no scroll value changes, as when a square picture is turned.
    viewport()->update();
}

void ImageCanvas::PaintPicture(QPainter& painter) {
    if (m_image.isNull()) return;
    painter.drawImage(QPoint(0, 0), m_image, QRect(QPoint(0, 0), m_shown));
}

void ImageCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_look.background);
    if (!m_drawing) return;
    const QPoint scroll = ScrollPosition();
    // The scroll offset is in screen pixels, so it has to follow the zoom and the turn; the other
    // order would scale and rotate it.
    painter.setTransform(m_geometry.PictureTransform() * QTransform::fromTranslate(-scroll.x(), -scroll.y()));
    // Magnified pictures keep their pixels square, so that what the readout names is what is seen.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_look.smoothWhenReduced && m_geometry.Zoom() < 1.0);
    PaintPicture(painter);
}

void ImageCanvas::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_geometry.Resized(viewport()->size());
    LayOut();
}

// The distances are not needed, since paintEvent reads the scroll position itself and redraws the
// whole viewport.
void ImageCanvas::scrollContentsBy(int, int) { viewport()->update(); }

void ImageCanvas::mousePressEvent(QMouseEvent* event) {
    if (!m_look.panByDragging) return QAbstractScrollArea::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_dragStart = event->position().toPoint();
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pointer = event->position().toPoint();
    // m_dragging stays false when the look does not pan, so pointerMoved is then sent even with a
    // button held.
    if (!m_dragging) {
        emit pointerMoved(pointer);
        return QAbstractScrollArea::mouseMoveEvent(event);
    }
    if (m_geometry.ImageSize().isEmpty()) return;
    viewport()->setCursor(Qt::SizeAllCursor);
    const QSize picture = m_geometry.PictureSize(), client = viewport()->size();
    const QPoint scroll = ScrollPosition();
    ScrollTo({DisplayGeometry::PanPosition(m_dragStart.x(), scroll.x(), pointer.x(), picture.width(), client.width()),
              DisplayGeometry::PanPosition(m_dragStart.y(), scroll.y(), pointer.y(), picture.height(), client.height())});
    // The scroll position now includes this move, so the next one must be measured from here;
    // keeping the first press point would count the distance twice.
    m_dragStart = pointer;
    viewport()->update();
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_look.panByDragging) return QAbstractScrollArea::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    m_dragging = false;
    viewport()->unsetCursor();
}

bool ImageCanvas::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) emit pointerLeft();
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace ombrix::canvas
