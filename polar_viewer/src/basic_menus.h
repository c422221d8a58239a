// Menus that at first show only the basic commands: the others wait behind an
// expand item at the menu's end and show once the person expands the menu,
// or always when "Always show full menus" is on (kept in the settings).
// Commands are known by their actions' object names, the command ids;
// entries without an id (sub-menus, separators) always show.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>

class QAction;
class QMenu;
class QSettings;

namespace ombrix::lumora {

class BasicCommandMenus : public QObject {
    Q_OBJECT
public:
    BasicCommandMenus(QSettings& settings, QList<int> basicCommands, QObject* parent);

    // Takes the menu's entries as they stand now as its full content.
    void Personalize(QMenu& menu);
    bool IsBasic(const QAction& command) const;
    // The checkable "Always show full menus" setting.
    QAction* FullMenusOption() const { return m_fullMenus; }
    // The menu's expand item (named "ExpandMenu").
    QAction* ExpandItem(const QMenu& menu) const;

private:
    struct State {
        QList<QAction*> all;
        QAction* expand = nullptr;
        bool expandNext = false;
        bool shownFull = false;
        QPoint shownAt;
    };
    void Fill(QMenu& menu);
    void Expand(QMenu& menu);

    QSettings& m_settings;
    QList<int> m_basic;
    QAction* m_fullMenus;
    QHash<const QMenu*, State> m_menus;
};

}  // namespace ombrix::lumora
