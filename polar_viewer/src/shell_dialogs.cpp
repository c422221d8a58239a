/*
 * Puts the frame's questions to the user through Qt dialogs and runs the dialog that manages the
 * open windows. WindowList numbers the windows that are not hidden, in creation order, and works
 * that list out afresh on each call. WindowsDialog shows the titles in the same order, so a row in
 * its list serves directly as a WindowList index. That holds only until a window closes, which is
 * why the dialog refills its list after closing any.
 */
#include "shell_dialogs.h"

#include <algorithm>
#include <functional>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix::lumora {

namespace {

// A closed window stays a child, hidden, until it is deleted.
QList<QMdiSubWindow*> OpenWindows(const QMdiArea& area) {
    QList<QMdiSubWindow*> open;
    for (QMdiSubWindow* window : area.subWindowList(QMdiArea::CreationOrder))
        if (!window->isHidden()) open << window;
    return open;
}

}  // namespace

// The one bounds check behind Activate and Close: an index outside the current list gives null,
// and both then do nothing.
QMdiSubWindow* WindowList::At(int index) const {
    const auto windows = OpenWindows(m_area);
    return index >= 0 && index < windows.size() ? windows[index] : nullptr;
}

std::vector<std::string> WindowList::Titles() const {
    std::vector<std::string> titles;
    for (QMdiSubWindow* window : OpenWindows(m_area)) titles.push_back(window->windowTitle().toStdString());
    return titles;
}

// With no active window Qt returns null, which is not in the list, so indexOf gives the -1 that
// callers expect.
int WindowList::ActiveIndex() const { return int(OpenWindows(m_area).indexOf(m_area.activeSubWindow())); }

void WindowList::Activate(int index) {
    if (QMdiSubWindow* window = At(index)) {
        // Activation alone would leave a minimized window as an icon, so it is restored first.
        if (window->isMinimized()) window->showNormal();
        m_area.setActiveSubWindow(window);
    }
}

void WindowList::Close(int index) {
    if (QMdiSubWindow* window = At(index)) window->close();
}

void WindowList::Cascade() { m_area.cascadeSubWindows(); }

void WindowList::Tile() { m_area.tileSubWindows(); }

std::optional<int> ShellDialogs::AskDocumentType(const std::vector<std::string>& names) {
    QStringList items;
    for (const std::string& name : names) items << QString::fromStdString(name);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(m_parent, "New", "New", items, 0, false, &ok);
    if (!ok) return std::nullopt;
    // The dialog returns the text, not its place, so the index is looked up by name. The names
    // must differ: of two equal ones the first is always reported.
    return int(items.indexOf(chosen));
}

std::optional<std::string> ShellDialogs::AskOpenPath() {
    QFileDialog dialog(m_parent, "Open", QString(), "All Files (*)");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile limits the choice to one file that is there, so the front of the selection is
    // the whole answer.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

bool ShellDialogs::AskPageSetup(QPrinter& printer) {
    QPageSetupDialog dialog(&printer, m_parent);
    dialog.setWindowTitle("Page Setup");
    return dialog.exec() == QDialog::Accepted;
}

bool ShellDialogs::AskPrint(QPrinter& printer) {
    QPrintDialog dialog(&printer, m_parent);
    return dialog.exec() == QDialog::Accepted;
}

void ShellDialogs::ShowWindows(WindowList& windows) {
    WindowsDialog dialog(windows, m_parent);
    dialog.exec();
}

// Builds the list on the left and the buttons on the right, then selects the active window. The
// layouts and widgets belong to the dialog, which deletes them with itself; `windows` is only
// referred to and must outlive it.
WindowsDialog::WindowsDialog(WindowList& windows, QWidget* parent) : QDialog(parent), m_windows(windows) {
    setWindowTitle("Windows");
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* label = new QLabel("&Select window:", this);
    left->addWidget(label);
    m_list = new QListWidget(this);
    label->setBuddy(m_list);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setMinimumWidth(260);
    left->addWidget(m_list, 1);
    layout->addLayout(left, 1);
    auto* buttons = new QVBoxLayout;
    // One row per button in display order. A null `run` marks the button that just accepts the
    // dialog.
    const struct {
        const char* text;
        void (WindowsDialog::*run)();
    } kButtons[] = {{"&Activate", &WindowsDialog::OnActivate},
                    {"&OK", nullptr},
                    {"&Close Window", &WindowsDialog::OnCloseWindow},
                    {"C&ascade", &WindowsDialog::OnCascade},
                    {"&Tile", &WindowsDialog::OnTile}};
    for (const auto& b : kButtons) {
        auto* button = new QPushButton(b.text, this);
        // Buttons in a QDialog are auto-default, so Enter would press whichever has the focus.
        // Turning that off leaves Enter to the default button set below.
        button->setAutoDefault(false);
        if (b.run) connect(button, &QPushButton::clicked, this, b.run);
        else connect(button, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(button);
        if (!b.run) button->setDefault(false);
        if (b.run == &WindowsDialog::OnActivate) button->setDefault(true);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &WindowsDialog::OnActivate);
    // The rows must exist before one can be made current. When no window is active the index is -1
    // and no row is chosen here.
    Refill();
    const int active = m_windows.ActiveIndex();
    if (active >= 0) m_list->setCurrentRow(active);
}

void WindowsDialog::Refill() {
    m_list->clear();
    for (const std::string& title : m_windows.Titles()) m_list->addItem(QString::fromStdString(title));
}

void WindowsDialog::OnActivate() {
    // Several rows can be selected, but only the current one, the row last moved to, is activated.
    const int row = m_list->currentRow();
    if (row < 0) return;
    m_windows.Activate(row);
    accept();
}

void WindowsDialog::OnCloseWindow() {
    // The last selected first: the rows of the others stay where they are.
    QList<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) rows << index.row();
    // Indexes shift down when an earlier window goes. With rows 1 and 3 selected, closing 1 first
    // would move the old 3 to index 2, and Close(3) would miss it or hit the next window.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) m_windows.Close(row);
    // Read back from the windows rather than by removing rows, so one that refused to close is
    // still listed.
    Refill();
}

void WindowsDialog::OnCascade() { m_windows.Cascade(); }

void WindowsDialog::OnTile() { m_windows.Tile(); }

}  // namespace ombrix::lumora
