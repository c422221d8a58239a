#include "viewer_panes/status_pane.h"

#include <QPainter>

#include <algorithm>

namespace ombrix::panes {

StatusPane::StatusPane(const QString& text, int preferredWidth, bool stretches, QWidget* parent)
    : QLabel(text, parent), m_preferredWidth(preferredWidth) {
    setSizePolicy(stretches ? QSizePolicy::Preferred : QSizePolicy::Maximum, QSizePolicy::Preferred);
}

QSize StatusPane::sizeHint() const { return {m_preferredWidth, QLabel::sizeHint().height()}; }

QSize StatusPane::minimumSizeHint() const {
    const QMargins frame = contentsMargins();
    return {fontMetrics().horizontalAdvance("MMM") + frame.left() + frame.right() + 2 * margin() + indent() + 4,
            QLabel::minimumSizeHint().height()};
}

void StatusPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    room.setLeft(room.left() + std::max(indent(), 0));
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(room, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}

}  // namespace ombrix::panes
