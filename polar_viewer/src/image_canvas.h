// A scrolled picture drawn at a zoom factor and a rotation in quarter turns,
// nearest neighbour: the camera view and the four degree views draw with it.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>

#include <optional>

namespace ombrix::lumora {

class ImageCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ImageCanvas(QWidget* parent = nullptr);

    // The picture and the part of it that is the image (its rows may be padded).
    void SetImage(const QImage& image, QSize shown);
    const QImage& Image() const { return m_image; }
    QSize Shown() const { return m_shown; }
    // The image extent the scroll area is sized for, before zoom and rotation.
    void SetExtent(QSize extent);
    QSize Extent() const { return m_extent; }

    void SetZoom(double factor);
    double Zoom() const { return m_zoom; }
    // 0 none, 1 90 degrees clockwise, 2 180, 3 270.
    void SetRotation(int rotation);
    int Rotation() const { return m_rotation; }
    void SetDrawing(bool on);

    QPoint ScrollPosition() const;
    void ScrollTo(QPoint position);
    // Size of the zoomed, rotated image.
    QSize ContentSize() const;
    // The largest zoom at which the extent, turned as it is shown, fits the viewport; 0 without an extent.
    double FitZoom() const;
    // The image point (in the rotated image as shown) under a viewport position.
    QPoint ImagePointAt(QPoint viewportPosition) const;
    // The pixel at a point of the rotated image as shown; nothing outside it.
    std::optional<QRgb> PixelAt(QPoint rotatedPoint) const;

signals:
    void mouseMoved(QPoint viewportPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();

    QImage m_image;
    QSize m_shown;
    QSize m_extent;
    double m_zoom = 1.0;
    int m_rotation = 0;
    bool m_drawing = true;
};

}  // namespace ombrix::lumora
