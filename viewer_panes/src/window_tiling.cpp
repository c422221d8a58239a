#include "viewer_panes/window_tiling.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace ombrix::panes {

void TileSubWindows(QMdiArea& area, Tiling tiling) {
    const auto windows = area.subWindowList(QMdiArea::CreationOrder);
    if (windows.isEmpty()) return;
    const QSize size = area.viewport()->size();
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        windows[i]->showNormal();
        windows[i]->setGeometry(tiling == Tiling::SideBySide
                                    ? QRect(size.width() * i / n, 0, size.width() / n, size.height())
                                    : QRect(0, size.height() * i / n, size.width(), size.height() / n));
    }
}

}  // namespace ombrix::panes
