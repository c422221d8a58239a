// The frame's pane menu, shown on a right-click in the docking area and under
// "&Toolbars and Docking Windows": every pane and toolbar as a check item,
// then "Customize...", which opens the customisation dialog.
#pragma once

class QAction;
class QMainWindow;
class QMenu;

namespace ombrix::lumora {

void FillPaneMenu(QMainWindow& frame, QMenu& menu, QAction* customize);

}  // namespace ombrix::lumora
