// The Window menu's tilings of the camera windows and the keys on them,
// shared by both viewers.
#pragma once

class QAction;
class QMdiArea;
class QWidget;

namespace ombrix::panes {

enum class Tiling {
    SideBySide,  // "&Vertical Tile": each window as tall as the area
    Stacked,     // "&Horizontal Tile": each window as wide as the area
};

// Shares the area among its windows in their creation order.
void TileSubWindows(QMdiArea& area, Tiling tiling);

// Ctrl+F4 on `frame` closes the area's active window, as a multiple-document
// window's own menu does; the action, owned by `frame`.
QAction* AddCloseWindowKey(QWidget& frame, QMdiArea& area);

}  // namespace ombrix::panes
