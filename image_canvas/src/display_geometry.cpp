/*
 * Computes how large a picture appears, where it is painted and which image pixel lies under a
 * screen point, from an image size, a zoom and a count of clockwise quarter turns. Steps take
 * their zoom from a table, except fit, whose zoom comes from the client size and is worked out
 * again by Resized. PictureTransform maps image to screen and PixelUnder maps back, so their turn
 * cases must change together.
 */
#include "image_canvas/display_geometry.h"

#include <algorithm>
#include <cmath>

namespace ombrix::canvas {

namespace {

constexpr double kZooms[kZoomSteps] = {8.0, 4.0, 2.0, 1.0, 1.0, 0.5, 0.25, 0.125};
// Zoom In and Zoom Out from each step; the fit step sits between 1:1 and 1/2.
constexpr int kZoomIn[kZoomSteps] = {0, 0, 1, 2, 2, 3, 5, 6};
// Neither table leads to step 4, so stepping passes over fit: 3 goes out to 5, and 5 goes in to 3.
constexpr int kZoomOut[kZoomSteps] = {1, 2, 3, 5, 5, 6, 7, 7};

int ClampStep(int step) { return std::clamp(step, 0, kZoomSteps - 1); }

}  // namespace

double ZoomOfStep(int step) { return kZooms[ClampStep(step)]; }
int ZoomInFrom(int step) { return kZoomIn[ClampStep(step)]; }
int ZoomOutFrom(int step) { return kZoomOut[ClampStep(step)]; }
int RotateLeft(int rotation) { return (rotation + 3) % 4; }
int RotateRight(int rotation) { return (rotation + 1) % 4; }

void DisplayGeometry::SetStep(int step) {
    m_step = step;
    m_zoom = ZoomOfStep(step);
}

void DisplayGeometry::ZoomFit(QSize client) {
    // Set before the size check, so a fit asked for while a size is still empty can be made by a
    // later Resized.
    m_step = kZoomFit;
    if (m_image.isEmpty() || client.isEmpty()) return;
    // The picture as it is shown: a quarter turn exchanges its sides.
    const QSize shown = m_rotation % 2 ? m_image.transposed() : m_image;
    m_zoom = std::min(double(client.width()) / shown.width(), double(client.height()) / shown.height());
}

void DisplayGeometry::Resized(QSize client) {
    if (m_step == kZoomFit) ZoomFit(client);
}

QSize DisplayGeometry::PictureSize() const {
    const int w = int(m_image.width() * m_zoom), h = int(m_image.height() * m_zoom);
    return m_rotation % 2 ? QSize(h, w) : QSize(w, h);
}

QTransform DisplayGeometry::PictureTransform() const {
    const double w = m_image.width() * m_zoom, h = m_image.height() * m_zoom;
    QTransform t;
    switch (m_rotation) {
    // The rotation acts first and swings the picture left of the origin; the shift by h brings it
    // back.
    case 1: t.translate(h, 0).rotate(90); break;
    case 2: t.translate(w, h).rotate(180); break;
    case 3: t.translate(0, w).rotate(270); break;
    default: break;
    }
    return QTransform::fromScale(m_zoom, m_zoom) * t;
}

int DisplayGeometry::PanPosition(int dragStart, int scroll, int pointer, int picture, int client) {
    if (picture <= client) return 0;
    // Keeps the grabbed point under the pointer: 0 + 470 - 300 scrolls to 170.
    return std::clamp(dragStart + scroll - pointer, 0, picture - client);
}

QPoint DisplayGeometry::PixelUnder(QPoint scroll, QPoint pointer) const {
    // The screen pixel turned back to the unturned zoomed picture, then unzoomed:
    // the sensor pixel seen under the pointer.
    const QPoint s = scroll + pointer;
    const int w = int(m_image.width() * m_zoom), h = int(m_image.height() * m_zoom);
    QPoint u = s;
    switch (m_rotation) {
    case 1: u = {s.y(), h - 1 - s.x()}; break;
    case 2: u = {w - 1 - s.x(), h - 1 - s.y()}; break;
    case 3: u = {w - 1 - s.y(), s.x()}; break;
    default: break;
    }
    // Rounding down keeps points outside negative: at 4x, -1 gives pixel -1, where truncation
    // would give 0.
    return {int(std::floor(u.x() / m_zoom)), int(std::floor(u.y() / m_zoom))};
}

}  // namespace ombrix::canvas
