// The Window menu's tilings of the camera windows, shared by both viewers.
#pragma once

class QMdiArea;

namespace ombrix::panes {

enum class Tiling {
    SideBySide,  // "&Vertical Tile": each window as tall as the area
    Stacked,     // "&Horizontal Tile": each window as wide as the area
};

// Shares the area among its windows in their creation order.
void TileSubWindows(QMdiArea& area, Tiling tiling);

}  // namespace ombrix::panes
