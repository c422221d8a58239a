// Customisable toolbars of a viewer's main window, shared by both viewers:
// user-defined toolbars (up to ten), a "Customize..." button at the end of
// every toolbar, quick customisation (Alt+drag of a button to another place,
// another toolbar, or off the toolbars to remove it; a plain drag while the
// modeless dialog is open), the toolbars' buttons
// kept in the settings, and the customisation dialog over the frame's commands.
//
// Commands are known by their actions' object names (the command ids), which
// is what the settings and the drags carry.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QDialog;
class QMainWindow;
class QMimeData;
class QSettings;
class QToolBar;

namespace ombrix::panes {

// A group of commands the dialog offers: a menu, a panel of the command bar.
struct CommandCategory {
    QString name;
    QList<QAction*> commands;
};

class ToolBarCustomization : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstUserToolBarId = 59432;
    static constexpr int kUserToolBarCount = 10;

    // Asks the name of a new or renamed toolbar; nullopt on Cancel.
    using NamePrompt = std::function<std::optional<QString>(const QString& title, const QString& suggested)>;

    // `customize` is the frame's own command that opens the dialog; every
    // toolbar's "Customize..." button runs it.
    ToolBarCustomization(QMainWindow& frame, QSettings& settings, QAction& customize, QList<CommandCategory> categories);
    ~ToolBarCustomization() override;

    // A toolbar of the frame's own: it gets the Customize button and quick
    // customisation, and its buttons as kept in the settings.
    void Adopt(QToolBar& bar);
    // The user toolbars kept in the settings, made again.
    void RestoreUserToolBars();

    // A new user toolbar with the first free id; null when all ten exist or the name is empty.
    QToolBar* CreateUserToolBar(const QString& name);
    void DeleteUserToolBar(QToolBar& bar);
    void RenameUserToolBar(QToolBar& bar, const QString& name);
    // An adopted toolbar's own buttons again.
    void ResetToolBar(QToolBar& bar);
    static bool IsUserToolBar(const QToolBar& bar);
    static int UserToolBarId(const QToolBar& bar);  // 0 for other toolbars
    QList<QToolBar*> UserToolBars() const;
    // The adopted toolbars, then the user toolbars by id.
    QList<QToolBar*> ToolBars() const;

    // The toolbar's commands (separators included, its Customize button not).
    QList<QAction*> Commands(const QToolBar& bar) const;
    // Puts the command on the toolbar before `index` (-1: last); a command shows once per toolbar.
    void InsertCommand(QToolBar& bar, QAction& command, int index = -1);
    void RemoveCommand(QToolBar& bar, QAction& command);
    QAction* FindCommand(const QString& key) const;
    const QList<CommandCategory>& Categories() const { return m_categories; }

    // The customisation dialog, one at a time; `modal` returns when it closes.
    void ShowDialog(bool modal);
    QDialog* Dialog() const { return m_dialog; }
    void SetNamePrompt(NamePrompt prompt) { m_namePrompt = std::move(prompt); }
    const NamePrompt& AskName() const { return m_namePrompt; }
    // The dialog's "Always show full menus" check box, shown when the frame has such a setting.
    void SetFullMenusOption(QAction* option) { m_fullMenus = option; }
    QAction* FullMenusOption() const { return m_fullMenus; }

    // A dragged command: its key and the toolbar it comes from (none from the dialog).
    static QString MimeType();
    static QMimeData* CommandMime(const QAction& command, const QToolBar* from);

signals:
    // A toolbar was made, deleted, renamed or had its buttons changed.
    void toolBarsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Prepare(QToolBar& bar);
    void Watch(QToolBar& bar, QAction& command);
    void Apply(QToolBar& bar, const QStringList& keys);
    QStringList Keys(const QToolBar& bar) const;
    void Save(QToolBar& bar);
    void SaveUserToolBars();
    bool Drop(QToolBar& bar, QEvent* event);
    void StartDrag(QToolBar& bar, QAction& command);

    QMainWindow& m_frame;
    QSettings& m_settings;
    QAction& m_customize;
    QList<CommandCategory> m_categories;
    QList<QToolBar*> m_adopted;
    QHash<QToolBar*, QStringList> m_defaults;     // adopted toolbars' own buttons
    QHash<QToolBar*, QAction*> m_customizeButtons;
    QPointer<QDialog> m_dialog;
    QAction* m_fullMenus = nullptr;
    NamePrompt m_namePrompt;
    // An Alt+press on a button that may become a drag.
    QPointer<QToolBar> m_pressBar;
    QAction* m_pressCommand = nullptr;
    QPoint m_pressPos;
};

}  // namespace ombrix::panes
