#include "pane_menu.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

namespace ombrix::lumora {

namespace {

// The frame's own panes and toolbars, in the order they were made.
template <class Bar>
QList<Bar*> Bars(QMainWindow& frame) {
    return frame.findChildren<Bar*>(Qt::FindDirectChildrenOnly);
}

}  // namespace

void FillPaneMenu(QMainWindow& frame, QMenu& menu, QAction* customize) {
    for (QDockWidget* pane : Bars<QDockWidget>(frame)) menu.addAction(pane->toggleViewAction());
    menu.addSeparator();
    for (QToolBar* bar : Bars<QToolBar>(frame)) menu.addAction(bar->toggleViewAction());
    menu.addSeparator();
    menu.addAction(customize);
}

}  // namespace ombrix::lumora
