// Where the picture of a camera window goes: zoom steps, quarter-turn
// rotation, the scrolled extent, panning and the pixel under the cursor.
// Free of widgets, so that the geometry is tested without a display; the
// canvas (image_canvas.h) lays its scrolled area out and paints by it.
#pragma once

#include <QPoint>
#include <QSize>
#include <QTransform>

namespace ombrix::canvas {

// Zoom steps 0 to 7: 8, 4, 2, 1 (the first), fit, 0.5, 0.25, 0.125.
constexpr int kZoomOneToOne = 3;
constexpr int kZoomFit = 4;
constexpr int kZoomSteps = 8;

// Zoom of a step; the fit step has no fixed zoom (1 here).
double ZoomOfStep(int step);
int ZoomInFrom(int step);
int ZoomOutFrom(int step);

// Quarter turns clockwise: 0, 90, 180, 270 degrees.
int RotateLeft(int rotation);
int RotateRight(int rotation);

class DisplayGeometry {
public:
    int ZoomStep() const { return m_step; }
    double Zoom() const { return m_zoom; }
    int Rotation() const { return m_rotation; }
    int RotationDegrees() const { return m_rotation * 90; }

    void SetImageSize(QSize image) { m_image = image; }
    QSize ImageSize() const { return m_image; }

    void ZoomIn() { SetStep(ZoomInFrom(m_step)); }
    void ZoomOut() { SetStep(ZoomOutFrom(m_step)); }
    void ZoomOneToOne() { SetStep(kZoomOneToOne); }
    // The largest zoom at which the picture, turned as it is shown, fits the client area.
    void ZoomFit(QSize client);
    // A resized window keeps a fitted picture fitted.
    void Resized(QSize client);
    void TurnLeft() { m_rotation = RotateLeft(m_rotation); }
    void TurnRight() { m_rotation = RotateRight(m_rotation); }

    // The zoomed picture's extent after rotation: the scrolled area.
    QSize PictureSize() const;
    // Maps picture pixels to the scrolled area: zoomed, turned, top-left at the origin.
    QTransform PictureTransform() const;

    // Panning: the new scroll position along one axis.
    static int PanPosition(int dragStart, int scroll, int pointer, int picture, int client);
    // The display-image pixel the readout names for a pointer: the point of the
    // scrolled area turned back and unzoomed (outside the image when the pointer
    // is beside the picture).
    QPoint PixelUnder(QPoint scroll, QPoint pointer) const;

private:
    void SetStep(int step);

    QSize m_image;
    int m_step = kZoomOneToOne;
    double m_zoom = 1.0;
    int m_rotation = 0;
};

}  // namespace ombrix::canvas
