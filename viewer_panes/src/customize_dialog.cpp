/*
 * Builds the customisation dialog, whose pages hold no toolbar state of their own: they read the
 * toolbars and commands from ToolBarCustomization and send every change back to it at once, so
 * Close has nothing to apply. Its toolBarsChanged signal then refills the toolbar combo box and
 * the toolbar list. Rows are matched to toolbars and commands by position, so both must keep the
 * order of ToolBars() and be refilled whenever that order changes. Visibility and the full-menus
 * option are tied both ways to their actions.
 */
#include "customize_dialog.h"

#include "viewer_panes/toolbar_customization.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace ombrix::panes {

namespace {

// Shown as the last category; the code recognises it by its row, past the real categories, and not
// by this text.
constexpr const char* kAllCommands = "All Commands";

// Commands dragged out of the dialog carry the command's key.
class CommandList : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Parallel to the rows: commands[i] belongs to row i, so whoever fills or clears the list must
    // do the same here.
    QList<QAction*> commands;

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
        // With no data returned, Qt starts no drag.
        if (items.isEmpty()) return nullptr;
        QAction* command = commands.value(row(items.front()));
        return command ? ToolBarCustomization::CommandMime(*command, nullptr) : nullptr;
    }
};

// text() returns a copy, so the action keeps its mnemonic: "&Save" is listed as "Save".
QString PlainText(const QAction& command) { return command.text().remove('&'); }

}  // namespace

CustomizeDialog::CustomizeDialog(ToolBarCustomization& customization, bool modal, QWidget* parent)
    : QDialog(parent), m_customization(customization), m_modal(modal) {
    setModal(modal);
    setObjectName("Customize");
    setWindowTitle("Customize");
    // The dialog deletes itself when closed, so it must be created with new and not be used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(CommandsPage(), "Commands");
    tabs->addTab(ToolBarsPage(), "Toolbars");
    // Decided once, here: the option must be set before the dialog is made for the page to appear.
    if (m_customization.FullMenusOption()) tabs->addTab(OptionsPage(), "Options");
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so this one connection serves it.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 400);
}

QWidget* CustomizeDialog::CommandsPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // While a modal dialog is open its frame takes no drops: the commands are added with the buttons below.
    auto* hint = new QLabel(m_modal ? "To add a command to a toolbar, select a category and the command, choose the "
                                      "toolbar and click Add."
                                    : "To add a command to a toolbar, select a category and drag the command out of "
                                      "this dialog box to a toolbar.",
                            page);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* lists = new QHBoxLayout;
    auto* categories = new QListWidget(page);
    categories->setObjectName("Categories");
    for (const CommandCategory& category : m_customization.Categories()) categories->addItem(category.name);
    categories->addItem(kAllCommands);
    auto* commands = new CommandList(page);
    commands->setObjectName("Commands");
    commands->setDragDropMode(m_modal ? QAbstractItemView::NoDragDrop : QAbstractItemView::DragOnly);
    // A copy leaves the command in the list; after a move Qt would remove the dragged row.
    commands->setDefaultDropAction(Qt::CopyAction);
    connect(categories, &QListWidget::currentRowChanged, commands, [this, commands](int row) {
        commands->clear();
        commands->commands.clear();
        const auto& all = m_customization.Categories();
        QList<QAction*> shown;
        // With four categories, rows 0 to 3 show one category each, in its own order; row 4 is the
        // list of all commands.
        if (row >= 0 && row < all.size()) {
            shown = all[row].commands;
        } else {
            // A command can stand in several categories, so it is taken only the first time it is
            // met.
            for (const CommandCategory& category : all)
                for (QAction* command : category.commands)
                    if (!shown.contains(command)) shown << command;
            std::sort(shown.begin(), shown.end(), [](QAction* a, QAction* b) {
                return PlainText(*a).compare(PlainText(*b), Qt::CaseInsensitive) < 0;
            });
        }
        for (QAction* command : shown) {
            new QListWidgetItem(command->icon(), PlainText(*command), commands);
            commands->commands << command;
        }
    });
    // Comes after the connection above, as this change of row is what first fills the command
    // list.
    categories->setCurrentRow(0);
    lists->addWidget(categories, 2);
    lists->addWidget(commands, 3);
    layout->addLayout(lists);

    // Without dragging, as a modal dialog must and as the keyboard can: the
    // command onto a chosen toolbar or off it.
    auto* row = new QHBoxLayout;
    auto* target = new QComboBox(page);
    target->setObjectName("TargetToolbar");
    auto* label = new QLabel("&Toolbar:", page);
    label->setBuddy(target);
    auto* add = new QPushButton("&Add", page);
    auto* remove = new QPushButton("Remo&ve", page);
    row->addWidget(label);
    row->addWidget(target, 1);
    row->addWidget(add);
    row->addWidget(remove);
    layout->addLayout(row);
    // Both lookups go by position, and value() gives null for a row of -1, so either half of the
    // pair may be null.
    auto chosen = [this, target, commands]() -> std::pair<QToolBar*, QAction*> {
        return {m_customization.ToolBars().value(target->currentIndex()), commands->commands.value(commands->currentRow())};
    };
    auto update = [this, chosen, add, remove] {
        const auto [bar, command] = chosen();
        add->setEnabled(bar && command);
        // Remove also needs the command to be on the chosen toolbar.
        remove->setEnabled(bar && command && m_customization.Commands(*bar).contains(command));
    };
    // Keeps the chosen toolbar across a refill by its title. If the title is gone, findText gives
    // -1 and the first toolbar is chosen.
    auto fill = [this, target, update] {
        const QString current = target->currentText();
        // Silences the combo box while it is half filled; update() therefore has to be called by
        // hand at the end.
        const QSignalBlocker quiet(target);
        target->clear();
        for (QToolBar* bar : m_customization.ToolBars()) target->addItem(bar->windowTitle());
        target->setCurrentIndex(std::max(0, int(target->findText(current))));
        update();
    };
    // Adding or removing a command changes a toolbar's buttons, so this also brings the Add and
    // Remove buttons up to date.
    connect(&m_customization, &ToolBarCustomization::toolBarsChanged, target, fill);
    connect(target, &QComboBox::currentIndexChanged, this, update);
    connect(commands, &QListWidget::currentRowChanged, this, update);
    connect(add, &QPushButton::clicked, this, [this, chosen] {
        if (const auto [bar, command] = chosen(); bar && command) m_customization.InsertCommand(*bar, *command);
    });
    connect(remove, &QPushButton::clicked, this, [this, chosen] {
        if (const auto [bar, command] = chosen(); bar && command) m_customization.RemoveCommand(*bar, *command);
    });
    fill();
    return page;
}

QWidget* CustomizeDialog::ToolBarsPage() {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    m_toolBars = new QListWidget(page);
    m_toolBars->setObjectName("ToolbarList");
    layout->addWidget(m_toolBars, 1);
    auto* column = new QVBoxLayout;
    m_new = new QPushButton("&New...", page);
    m_rename = new QPushButton("Rena&me...", page);
    m_delete = new QPushButton("&Delete", page);
    m_reset = new QPushButton("&Reset", page);
    for (QPushButton* button : {m_new, m_rename, m_delete, m_reset}) column->addWidget(button);
    column->addStretch();
    layout->addLayout(column);

    // Relies on the list having one row per toolbar in the order of ToolBars(); null when no row
    // is current.
    auto selected = [this]() -> QToolBar* {
        QListWidgetItem* item = m_toolBars->currentItem();
        return item ? m_customization.ToolBars().value(m_toolBars->row(item)) : nullptr;
    };
    connect(m_new, &QPushButton::clicked, this, [this] {
        const int count = int(m_customization.UserToolBars().size());
        // The suggestion counts the user toolbars: with two of them it is "Custom 3". Cancel gives
        // no name and ends here.
        const auto name = m_customization.AskName()("New Toolbar", QString("Custom %1").arg(count + 1));
        if (!name) return;
        // Null when no toolbar could be made; the selection then stays where it was.
        if (QToolBar* bar = m_customization.CreateUserToolBar(*name))
            m_toolBars->setCurrentRow(int(m_customization.ToolBars().indexOf(bar)));
    });
    connect(m_rename, &QPushButton::clicked, this, [this, selected] {
        QToolBar* bar = selected();
        if (!bar || !ToolBarCustomization::IsUserToolBar(*bar)) return;
        if (const auto name = m_customization.AskName()("Rename Toolbar", bar->windowTitle()))
            m_customization.RenameUserToolBar(*bar, *name);
    });
    connect(m_delete, &QPushButton::clicked, this, [this, selected] {
        if (QToolBar* bar = selected()) m_customization.DeleteUserToolBar(*bar);
    });
    connect(m_reset, &QPushButton::clicked, this, [this, selected] {
        if (QToolBar* bar = selected()) m_customization.ResetToolBar(*bar);
    });
    connect(m_toolBars, &QListWidget::currentRowChanged, this, &CustomizeDialog::UpdateButtons);
    connect(m_toolBars, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        QToolBar* bar = m_customization.ToolBars().value(m_toolBars->row(item));
        // trigger() flips the action, so it may run only when the box and the toolbar disagree.
        // The same test ends the loop when the toolbar's own toggled signal set the box.
        if (bar && bar->toggleViewAction()->isChecked() != (item->checkState() == Qt::Checked))
            bar->toggleViewAction()->trigger();
    });
    connect(&m_customization, &ToolBarCustomization::toolBarsChanged, this, &CustomizeDialog::FillToolBars);
    FillToolBars();
    return page;
}

void CustomizeDialog::FillToolBars() {
    const int current = m_toolBars->currentRow();
    // Refilling would otherwise report each check state as a click by the user and each change of
    // row as a selection.
    const QSignalBlocker quiet(m_toolBars);
    m_toolBars->clear();
    // Deleting the context object drops the connections of the previous fill; without this each
    // refill would add another one per toolbar.
    delete m_links;
    m_links = new QObject(this);
    for (QToolBar* bar : m_customization.ToolBars()) {
        auto* item = new QListWidgetItem(bar->windowTitle(), m_toolBars);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(bar->toggleViewAction()->isChecked() ? Qt::Checked : Qt::Unchecked);
        // Both ways: the list follows a toolbar shown or hidden elsewhere.
        connect(bar->toggleViewAction(), &QAction::toggled, m_links, [this, bar](bool shown) {
            // Looked up when the signal comes; a toolbar no longer known gives -1, for which the
            // list has no item.
            const int row = int(m_customization.ToolBars().indexOf(bar));
            if (QListWidgetItem* it = m_toolBars->item(row)) it->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
        });
    }
    // Keeps the row, or takes the new last one: with row 4 of five deleted, four rows remain and
    // row 3 is chosen. On the first fill the row is -1 and nothing is selected.
    m_toolBars->setCurrentRow(std::min(current, m_toolBars->count() - 1));
    // The blocked signals did not reach it, so it is called directly.
    UpdateButtons();
}

// The enabled states carry the rules: renaming and deleting are for user toolbars, resetting is
// for the frame's own, and New stops at the limit. With no row selected, bar is null and only New
// can be enabled.
void CustomizeDialog::UpdateButtons() {
    QToolBar* bar = m_customization.ToolBars().value(m_toolBars->currentRow());
    const bool user = bar && ToolBarCustomization::IsUserToolBar(*bar);
    m_new->setEnabled(m_customization.UserToolBars().size() < ToolBarCustomization::kUserToolBarCount);
    m_rename->setEnabled(user);
    m_delete->setEnabled(user);
    m_reset->setEnabled(bar && !user);
}

QWidget* CustomizeDialog::OptionsPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QAction* fullMenus = m_customization.FullMenusOption();
    auto* box = new QCheckBox("Always show full menus", page);
    box->setObjectName("FullMenus");
    box->setChecked(fullMenus->isChecked());
    // The two connections do not chase each other, since setChecked with an unchanged state emits
    // no toggled signal.
    connect(box, &QCheckBox::toggled, fullMenus, &QAction::setChecked);
    connect(fullMenus, &QAction::toggled, box, &QCheckBox::setChecked);
    layout->addWidget(box);
    layout->addStretch();
    return page;
}

}  // namespace ombrix::panes
