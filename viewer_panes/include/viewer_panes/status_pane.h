// A pane of a status bar, shared by both viewers: as wide as a sample of its
// longest text while there is room, so that a growing counter never moves
// it, and narrower, down to a few characters, when the window is; a text
// wider than the pane ends in an ellipsis. A StatusPaneRow lays the panes
// of a bar out side by side.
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
    // Frame and margins included.
    int WidthFor(const QString& text) const;
    int SampleWidth() const;
    int TextWidth() const { return WidthFor(text()); }
    int LeastWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_sample;
    int m_preferredWidth = 0;
    bool m_stretches = false;
};

}  // namespace ombrix::panes
