// The customisation dialog over a frame's commands and toolbars: "Commands"
// (drag a command from a category onto a toolbar), "Toolbars" (show, hide,
// make, rename, delete and reset toolbars) and, when the frame has the
// setting, "Options" (always show full menus). No help button.
#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

namespace ombrix::panes {

class ToolBarCustomization;

class CustomizeDialog : public QDialog {
    Q_OBJECT
public:
    // Modal, it offers no dragging: its frame takes no drops while it is open.
    CustomizeDialog(ToolBarCustomization& customization, bool modal, QWidget* parent);

private:
    QWidget* CommandsPage();
    QWidget* ToolBarsPage();
    QWidget* OptionsPage();
    void FillToolBars();
    void UpdateButtons();

    ToolBarCustomization& m_customization;
    bool m_modal;
    QListWidget* m_toolBars = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_reset = nullptr;
    QObject* m_links = nullptr;  // the list's ties to the toolbars, made anew with it
};

}  // namespace ombrix::panes
