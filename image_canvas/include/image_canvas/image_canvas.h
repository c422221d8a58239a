// A scrolled picture at a zoom step and a rotation in quarter turns, laid
// out and painted by a DisplayGeometry: the camera windows of both viewers
// and Lumora's degree views draw with it. The commands' scroll positions
// (corner or centre) are the owner's; the canvas keeps what it is given.
#pragma once

#include "image_canvas/display_geometry.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>

#include <optional>

class QPainter;

namespace ombrix::canvas {

// What differs between the viewers' windows.
struct CanvasLook {
    QColor background = Qt::white;
    // Reduced pictures smoothed; magnified ones always keep their pixels square.
    bool smoothWhenReduced = false;
    // The left button drags the picture about.
    bool panByDragging = false;
};

class ImageCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ImageCanvas(QWidget* parent = nullptr, CanvasLook look = {});

    // The picture the canvas holds and the part of it that is the image (its
    // rows may be padded); an owner that paints its own picture holds none.
    void SetImage(const QImage& image, QSize shown);
    const QImage& Image() const { return m_image; }
    QSize Shown() const { return m_shown; }
    // The image extent the scrolled area is laid out for, before zoom and
    // rotation; a fitted picture is fitted again to it.
    void SetExtent(QSize extent);
    QSize Extent() const { return m_geometry.ImageSize(); }
    // Off, the canvas shows its background only.
    void SetDrawing(bool on);

    // Zoom and rotation: each lays the scrolled area out again and repaints.
    void ZoomIn();
    void ZoomOut();
    void ZoomOneToOne();
    // The largest zoom at which the picture, turned as it is shown, fits the
    // viewport; it stays fitted when the canvas or the extent changes.
    void ZoomFit();
    void TurnLeft();
    void TurnRight();
    const DisplayGeometry& Geometry() const { return m_geometry; }
    int ZoomStep() const { return m_geometry.ZoomStep(); }
    double Zoom() const { return m_geometry.Zoom(); }
    // 0 none, 1 90 degrees clockwise, 2 180, 3 270.
    int Rotation() const { return m_geometry.Rotation(); }

    QPoint ScrollPosition() const;
    void ScrollTo(QPoint position);
    // The zoomed, turned picture: the scrolled area's extent.
    QSize PictureSize() const { return m_geometry.PictureSize(); }

    // The point of the picture as shown (turned, unzoomed) under a viewport position.
    QPoint ShownPointAt(QPoint viewportPosition) const;
    // The image pixel seen under a viewport position, turned back; nothing beside the picture.
    std::optional<QPoint> ImagePixelAt(QPoint viewportPosition) const;
    // The held picture's pixel at a point of the picture as shown; nothing outside it.
    std::optional<QRgb> PixelAt(QPoint shownPoint) const;

signals:
    // The pointer moved over the viewport (not while it drags the picture).
    void pointerMoved(QPoint viewportPosition);
    void pointerLeft();

protected:
    // Paints the picture in image pixels at the origin; the painter zooms,
    // turns and scrolls it. By default the held picture.
    virtual void PaintPicture(QPainter& painter);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // A change of the geometry, then the layout that follows it.
    template <class Change>
    void Apply(Change change);
    // Scroll ranges and steps for the picture's extent, then a repaint.
    void LayOut();

    const CanvasLook m_look;
    DisplayGeometry m_geometry;
    QImage m_image;
    QSize m_shown;
    bool m_drawing = true;
    bool m_dragging = false;
    QPoint m_dragStart;
};

}  // namespace ombrix::canvas
