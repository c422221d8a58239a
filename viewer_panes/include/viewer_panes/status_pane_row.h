// The panes of a status bar side by side, under one rule: each pane as wide
// as its sample (or its text, if that is longer) while the row holds them
// all; on a shorter row the panes first give up what their current texts
// leave unused, then the widest texts narrow first, to one width, and only
// then do panes go below a few characters. A short pane (a frame rate) thus
// keeps its figures while a wide pane beside it has blank room, or while the
// widest texts are cut.
#pragma once

#include <QWidget>

#include <vector>

namespace ombrix::panes {

class StatusPane;

struct StatusPaneNeeds {
    int least;   // a few characters
    int text;    // its current text whole
    int sample;  // its longest text whole
};

// The width of each pane in a row `room` pixels wide (spacing excluded); the
// room left over when all fit is the caller's to place.
std::vector<int> StatusPaneWidths(const std::vector<StatusPaneNeeds>& panes, int room);

class StatusPaneRow : public QWidget {
public:
    explicit StatusPaneRow(QWidget* parent = nullptr);
    // At the right end; the pane becomes the row's child.
    void AddPane(StatusPane* pane);
    // The room the panes leave goes here, unless a pane stretches; without
    // either it stays at the right end.
    void AddGap();
};

}  // namespace ombrix::panes
