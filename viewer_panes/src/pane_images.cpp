// The pictures of the device tree: drawn, not loaded, in the strip's order.
#include "viewer_panes/device_tree_model.h"

#include <QPainter>
#include <QPixmap>

namespace ombrix::panes {
namespace {

// Relies on the order of the image numbers: everything up to the unavailable GigE camera is blue,
// then up to the unavailable USB camera green, and the rest purple. The other-subnet image is
// tested by name, so its place in the order does not matter. A new image has to be numbered within
// its transport's range.
QColor TransportColour(int image) {
    if (image <= kImageGigEUnavailable || image == kImageGigEOtherSubnet) return QColor(0, 112, 199);
    if (image <= kImageUsbUnavailable) return QColor(36, 164, 148);
    return QColor(148, 84, 180);
}

void DrawCamera(QPainter& p, QColor body) {
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1, 4, 11, 9), 1.5, 1.5);
    // The lens widens to the right, from 5 units high at the body to 9 at its front.
    p.drawPolygon(QPolygonF({QPointF(12, 6), QPointF(15, 4), QPointF(15, 13), QPointF(12, 11)}));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(6.5, 8.5), 2.5, 2.5);
}

}  // namespace

QPixmap TreeImagePixmap(int image) {
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = TransportColour(image);
    switch (image) {
    case kImageRoot:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(QColor(255, 196, 0));
        p.drawEllipse(QRectF(5, 5, 6, 6));
        break;
    case kImageGigE:
    case kImageUsb:
    case kImageU3v: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(0, 2, 16, 12), 2, 2);
        QFont font;
        // GIGE has four letters and gets a smaller font than the three-letter labels to fit the 16
        // units.
        font.setPixelSize(image == kImageGigE ? 5 : 6);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 2, 16, 12), Qt::AlignCenter, image == kImageGigE ? "GIGE" : image == kImageUsb ? "USB" : "U3V");
        break;
    }
    default:
        // The camera is drawn first, so the frame or cross below lies on top of it.
        DrawCamera(p, colour);
        if (image == kImageGigEOtherSubnet) {
            p.setPen(QPen(QColor(0, 0, 255), 1.5));
            p.setBrush(Qt::NoBrush);
            // Half of the 1.5 pen falls on either side of the line, so the inset of 0.75 makes the
            // frame end exactly at 0 and 16.
            p.drawRect(QRectF(0.75, 0.75, 14.5, 14.5));
        }
        if (image == kImageGigEUnavailable || image == kImageUsbUnavailable || image == kImageU3vUnavailable) {
            p.setPen(QPen(QColor(220, 0, 0), 2));
            p.drawLine(QPointF(2, 2), QPointF(14, 14));
            p.drawLine(QPointF(14, 2), QPointF(2, 14));
        }
        break;
    }
    return pixmap;
}

}  // namespace ombrix::panes
