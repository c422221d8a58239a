#include "viewer_panes/status_pane.h"

#include <QPainter>

#include <algorithm>

namespace ombrix::panes {

StatusPane::StatusPane(const QString& text, const QString& sample, QWidget* parent)
    : QLabel(text, parent), m_sample(sample) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

StatusPane::StatusPane(const QString& text, int preferredWidth, bool stretches, QWidget* parent)
    : QLabel(text, parent), m_preferredWidth(preferredWidth), m_stretches(stretches) {
    setSizePolicy(stretches ? QSizePolicy::Preferred : QSizePolicy::Maximum, QSizePolicy::Preferred);
}

int StatusPane::WidthFor(const QString& text) const {
    ensurePolished();
    // What paintEvent leaves around the text, at any width of the pane.
    const int chrome = width() - contentsRect().width() + 2 * margin() + std::max(indent(), 0);
    return fontMetrics().horizontalAdvance(text) + chrome;
}

int StatusPane::SampleWidth() const { return m_sample.isNull() ? m_preferredWidth : WidthFor(m_sample); }

int StatusPane::LeastWidth() const { return WidthFor("MMM") + 4; }

QSize StatusPane::sizeHint() const { return {SampleWidth(), QLabel::sizeHint().height()}; }

QSize StatusPane::minimumSizeHint() const { return {LeastWidth(), QLabel::minimumSizeHint().height()}; }

void StatusPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    room.setLeft(room.left() + std::max(indent(), 0));
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(room, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}

}  // namespace ombrix::panes
