// A pane of a status bar, shared by both viewers: as wide as a sample of its
// longest text while there is room, so that a growing counter never moves
// it, and narrower, down to a few characters, when the window is; a text
// wider than the pane ends in an ellipsis. A StatusPaneRow lays the panes
// of a bar out side by side.
//
// OMBRIX_STATUS_PANE_TEXTS, texts one a line, lets a screenshot show the
// panes at their longest texts without waiting for the counters: a pane
// shows such a text in place of a text of the same form, that is, equal
// apart from its figures ("FPS 99999.99" for "FPS 30.00").
#pragma once

#include <QLabel>

namespace ombrix::panes {

class StatusPane : public QLabel {
public:
    // Sized by a sample of the longest text it shows, in its own font.
    StatusPane(const QString& text, const QString& sample, QWidget* parent);
    // Sized in pixels. `stretches`: the pane also takes the room the other panes leave.
    StatusPane(const QString& text, int preferredWidth, bool stretches, QWidget* parent);

    bool Stretches() const { return m_stretches; }
    // The text shown: text(), or the environment's text of its form.
    QString ShownText() const;
    // As drawn at the pane's width: the shown text, or its start and an ellipsis.
    QString DrawnText() const;
    // Frame and margins included.
    int WidthFor(const QString& text) const;
    int SampleWidth() const;
    int TextWidth() const { return WidthFor(ShownText()); }
    int LeastWidth() const;

    // The sample's width, or the text's where that is wider.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextRoom() const;

    QString m_sample;
    int m_preferredWidth = 0;
    bool m_stretches = false;
};

}  // namespace ombrix::panes
