// A pane of a status bar, shared by both viewers: as wide as a sample of its
// longest text while there is room, so that a growing counter never moves
// it, and narrower, down to a few characters, when the window is; a text
// wider than the pane ends in an ellipsis. The panes of a bar share a
// narrow window instead of overlapping.
#pragma once

#include <QLabel>

namespace ombrix::panes {

class StatusPane : public QLabel {
public:
    // `stretches`: the pane also takes the room the other panes leave.
    StatusPane(const QString& text, int preferredWidth, bool stretches, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_preferredWidth;
};

}  // namespace ombrix::panes
