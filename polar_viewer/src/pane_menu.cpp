#include "pane_menu.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QVBoxLayout>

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

void ShowCustomizeDialog(QMainWindow& frame) {
    if (auto* open = frame.findChild<QDialog*>("Customize", Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new QDialog(&frame);
    dialog->setObjectName("Customize");
    dialog->setWindowTitle("Customize");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel("Toolbars and docking windows:", dialog));
    auto* list = new QListWidget(dialog);
    QList<QAction*> toggles;
    for (QToolBar* bar : Bars<QToolBar>(frame)) toggles << bar->toggleViewAction();
    for (QDockWidget* pane : Bars<QDockWidget>(frame)) toggles << pane->toggleViewAction();
    for (QAction* toggle : toggles) {
        auto* item = new QListWidgetItem(toggle->text(), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(toggle->isChecked() ? Qt::Checked : Qt::Unchecked);
        // Both ways: the dialog follows a pane closed elsewhere.
        QObject::connect(toggle, &QAction::toggled, list,
                         [item](bool shown) { item->setCheckState(shown ? Qt::Checked : Qt::Unchecked); });
    }
    QObject::connect(list, &QListWidget::itemChanged, dialog, [list, toggles](QListWidgetItem* item) {
        QAction* toggle = toggles.value(list->row(item));
        if (toggle && toggle->isChecked() != (item->checkState() == Qt::Checked)) toggle->trigger();
    });
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

}  // namespace ombrix::lumora
