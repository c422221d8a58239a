/*
 * Paints a picture scrolled, zoomed and turned in quarter steps, and maps viewport positions back
 * to its pixels. The setters store one value and ask for a repaint; those that change the
 * content's size also recompute the scroll ranges. Scrolling works in zoomed viewport pixels,
 * while ImagePointAt and PixelAt work in pixels of the turned image, so a lookup passes through
 * the first and then the second.
 */
#include "image_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace ombrix::lumora {

ImageCanvas::ImageCanvas(QWidget* parent) : QAbstractScrollArea(parent) {
    // Without tracking, move events would arrive only while a button is held.
    viewport()->setMouseTracking(true);
}

void ImageCanvas::SetImage(const QImage& image, QSize shown) {
    m_image = image;
    m_shown = shown;
    viewport()->update();
}

void ImageCanvas::SetExtent(QSize extent) {
    m_extent = extent;
    UpdateScrollBars();
    viewport()->update();
}

// The factor must be above zero, since ImagePointAt divides by it; the 0 that FitZoom gives for an
// empty extent is not a zoom to set.
void ImageCanvas::SetZoom(double factor) {
    m_zoom = factor;
    UpdateScrollBars();
    viewport()->update();
}

void ImageCanvas::SetRotation(int rotation) {
    // The mask wraps any number of quarter turns into 0 to 3: 5 becomes 1 and -1 becomes 3.
    m_rotation = rotation & 3;
    UpdateScrollBars();
    viewport()->update();
}

void ImageCanvas::SetDrawing(bool on) {
    m_drawing = on;
    viewport()->update();
}

QPoint ImageCanvas::ScrollPosition() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

void ImageCanvas::ScrollTo(QPoint position) {
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

// Quarter turns 1 and 3 swap the sides: a 640 by 480 extent at zoom 0.5 and rotation 1 gives 240
// by 320.
QSize ImageCanvas::ContentSize() const {
    const bool turned = m_rotation == 1 || m_rotation == 3;
    const int w = turned ? m_extent.height() : m_extent.width();
    const int h = turned ? m_extent.width() : m_extent.height();
    return {int(w * m_zoom), int(h * m_zoom)};
}

double ImageCanvas::FitZoom() const {
    if (m_extent.isEmpty()) return 0;
    const bool turned = m_rotation == 1 || m_rotation == 3;
    const double w = turned ? m_extent.height() : m_extent.width(), h = turned ? m_extent.width() : m_extent.height();
    const QSize client = viewport()->size();
    // The tighter side decides: 2000 by 1000 in a 500 by 500 viewport gives the smaller of 0.25
    // and 0.5.
    return std::min(client.width() / w, client.height() / h);
}

// The scroll offset is added before the zoom is divided out: scrolled by 100, position 50 at zoom
// 2 is image column 75. The point may lie outside the image; PixelAt checks that.
QPoint ImageCanvas::ImagePointAt(QPoint viewportPosition) const {
    const QPoint p = ScrollPosition() + viewportPosition;
    return {int(p.x() / m_zoom), int(p.y() / m_zoom)};
}

std::optional<QRgb> ImageCanvas::PixelAt(QPoint rotatedPoint) const {
    const int w = m_shown.width(), h = m_shown.height();
    const int x = rotatedPoint.x(), y = rotatedPoint.y();
    const bool turned = m_rotation == 1 || m_rotation == 3;
    if (m_image.isNull() || x < 0 || y < 0 || x >= (turned ? h : w) || y >= (turned ? w : h)) return std::nullopt;
    QPoint source;
    // Undoes the turn. For a 4 by 3 image at rotation 1, the shown corner (0, 0) comes from source
    // (0, 2), the bottom left pixel.
    switch (m_rotation) {
    case 1: source = {y, h - 1 - x}; break;
    case 2: source = {w - 1 - x, h - 1 - y}; break;
    case 3: source = {w - 1 - y, x}; break;
    default: source = {x, y}; break;
    }
    return m_image.pixel(source);
}

void ImageCanvas::UpdateScrollBars() {
    const QSize content = ContentSize();
    const QSize view = viewport()->size();
    // Content smaller than the viewport gets an empty range, which pins the scroll position to 0.
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
    verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
    horizontalScrollBar()->setSingleStep(std::max(1, view.width() / 10));
    verticalScrollBar()->setSingleStep(std::max(1, view.height() / 10));
}

void ImageCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(150, 150, 160));
    if (!m_drawing || m_image.isNull()) return;
    const int w = m_shown.width(), h = m_shown.height();
    // The scroll offset is applied before the scale, so it counts viewport pixels and not image
    // pixels.
    painter.translate(-ScrollPosition());
    painter.scale(m_zoom, m_zoom);
    // A turn about the origin swings the image to negative coordinates, and the translation brings
    // it back. At 90 degrees it would cover -h to 0 across, hence the shift by h.
    switch (m_rotation) {
    case 1: painter.translate(h, 0); painter.rotate(90); break;
    case 2: painter.translate(w, h); painter.rotate(180); break;
    case 3: painter.translate(0, w); painter.rotate(270); break;
    default: break;
    }
    painter.drawImage(QPoint(0, 0), m_image, QRect(0, 0, w, h));
}

void ImageCanvas::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(event->position().toPoint());
    QAbstractScrollArea::mouseMoveEvent(event);
}

// Repaints the whole viewport instead of shifting its pixels, as paintEvent works from the current
// scroll position.
void ImageCanvas::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace ombrix::lumora
