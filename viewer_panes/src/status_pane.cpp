#include "viewer_panes/status_pane.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ombrix::panes {

namespace {

// A text with each of its figures (sign and decimals included) as one '#'.
QString Form(QString text) {
    static const QRegularExpression figures("-?[0-9]+");
    return text.replace(figures, "#");
}

// The environment's texts by their forms; read once.
const QHash<QString, QString>& StandIns() {
    static const QHash<QString, QString> byForm = [] {
        QHash<QString, QString> texts;
        for (const QString& text : qEnvironmentVariable("OMBRIX_STATUS_PANE_TEXTS").split('\n', Qt::SkipEmptyParts))
            texts.insert(Form(text), text);
        return texts;
    }();
    return byForm;
}

}  // namespace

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
    // Glyphs advance by fractions of a pixel: a rounded-down sum would leave the text a fraction too
    // long for its room, and the drawing would cut it.
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text))) + chrome;
}

QString StatusPane::ShownText() const {
    const QHash<QString, QString>& standIns = StandIns();
    return standIns.isEmpty() ? text() : standIns.value(Form(text()), text());
}

int StatusPane::SampleWidth() const { return m_sample.isNull() ? m_preferredWidth : WidthFor(m_sample); }

int StatusPane::LeastWidth() const { return WidthFor("MMM") + 4; }

QSize StatusPane::sizeHint() const { return {std::max(SampleWidth(), TextWidth()), QLabel::sizeHint().height()}; }

QSize StatusPane::minimumSizeHint() const { return {LeastWidth(), QLabel::minimumSizeHint().height()}; }

QRect StatusPane::TextRoom() const {
    QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    room.setLeft(room.left() + std::max(indent(), 0));
    return room;
}

QString StatusPane::DrawnText() const { return fontMetrics().elidedText(ShownText(), Qt::ElideRight, TextRoom().width()); }

void StatusPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(TextRoom(), int(alignment()), DrawnText());
}

}  // namespace ombrix::panes
