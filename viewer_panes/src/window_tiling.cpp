#include "viewer_panes/window_tiling.h"

#include <QAction>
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

QAction* AddCloseWindowKey(QWidget& frame, QMdiArea& area) {
    auto* close = new QAction("Close Window", &frame);
    close->setObjectName("CloseWindow");
    // Where the platform's own Close key is Ctrl+F4 already, each window's
    // menu answers it: a second binding would make the key ambiguous.
    const QKeySequence key(Qt::CTRL | Qt::Key_F4);
    if (!QKeySequence::keyBindings(QKeySequence::Close).contains(key)) close->setShortcut(key);
    QObject::connect(close, &QAction::triggered, &area, &QMdiArea::closeActiveSubWindow);
    frame.addAction(close);
    return close;
}

}  // namespace ombrix::panes
