/*
 * Rebuilds a menu's entries each time it is about to show, from the full list that Personalize
 * took. Fill puts in either everything or only the basic commands, with an expand item last if any
 * were held back. Expand sets a flag and reopens the menu, and the next Fill uses the flag up, so
 * an expansion lasts for one showing.
 */
#include "basic_menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSettings>

namespace ombrix::lumora {

namespace {

constexpr const char* kFullMenusKey = "AlwaysShowFullMenus";

// Two chevrons pointing down, the expand item's picture.
QIcon ChevronIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(50, 50, 50), 1.5));
    for (int y : {3, 8}) painter.drawPolyline(QPolygonF({QPointF(4, y), QPointF(8, y + 4), QPointF(12, y)}));
    return pixmap;
}

}  // namespace

BasicCommandMenus::BasicCommandMenus(QSettings& settings, QList<int> basicCommands, QObject* parent)
    : QObject(parent), m_settings(settings), m_basic(std::move(basicCommands)),
      m_fullMenus(new QAction("Always show full menus", this)) {
    m_fullMenus->setCheckable(true);
    // Set before the connect, so loading the stored value does not write it back.
    m_fullMenus->setChecked(m_settings.value(kFullMenusKey, false).toBool());
    connect(m_fullMenus, &QAction::toggled, this, [this](bool on) { m_settings.setValue(kFullMenusKey, on); });
}

bool BasicCommandMenus::IsBasic(const QAction& command) const {
    bool numbered = false;
    const int id = command.objectName().toInt(&numbered);
    // A name that is no number, an empty one included, counts as basic, which keeps separators and
    // sub-menus in place.
    return !numbered || m_basic.contains(id);
}

QAction* BasicCommandMenus::ExpandItem(const QMenu& menu) const { return m_menus.value(&menu).expand; }

void BasicCommandMenus::Personalize(QMenu& menu) {
    State& state = m_menus[&menu];
    // Entries added to the menu later are not in this list: the next Fill takes them out and does
    // not put them back.
    state.all = menu.actions();
    state.expand = new QAction(ChevronIcon(), QString(), &menu);
    state.expand->setObjectName("ExpandMenu");
    state.expand->setToolTip("Expand");
    state.expand->setStatusTip("Show every command of this menu");
    connect(state.expand, &QAction::triggered, this, [this, m = &menu] { Expand(*m); });
    connect(&menu, &QMenu::aboutToShow, this, [this, m = &menu] { Fill(*m); });
    connect(&menu, &QObject::destroyed, this, [this, m = &menu] { m_menus.remove(m); });
}

void BasicCommandMenus::Fill(QMenu& menu) {
    State& state = m_menus[&menu];
    const bool full = m_fullMenus->isChecked() || state.expandNext;
    state.expandNext = false;
    state.shownFull = full;
    // removeAction leaves the actions alive, while QMenu::clear would delete those that the menu
    // owns and no other widget shows.
    state.shownAt = menu.pos();
    // Taken out and put back rather than hidden: a hidden action would leave its toolbar button too.
    for (QAction* entry : menu.actions()) menu.removeAction(entry);
    bool held = false;
    for (QAction* entry : state.all) {
        if (full || IsBasic(*entry)) menu.addAction(entry);
        else held = true;
    }
    if (held) menu.addAction(state.expand);
}

void BasicCommandMenus::Expand(QMenu& menu) {
    m_menus[&menu].expandNext = true;
    // The click closed the menu: it opens again, whole, where it was.
    QMetaObject::invokeMethod(
        &menu,
        [this, m = &menu] {
            // A menu of the menu bar is opened through the bar; one elsewhere, or without a
            // parent, pops up by itself.
            if (auto* bar = qobject_cast<QMenuBar*>(m->parentWidget()); bar && bar->actions().contains(m->menuAction()))
                bar->setActiveAction(m->menuAction());
            else
                m->popup(m_menus.value(m).shownAt);
        },
        Qt::QueuedConnection);
}

}  // namespace ombrix::lumora
