/*
 * Lets the user change which commands stand on a main window's toolbars, create toolbars of their
 * own, and find both again through QSettings. The program's toolbars enter through Adopt; the
 * user's own are children of the frame marked by an id property. Both get the same trailing
 * button, event filter and drop handling in Prepare. A command travels as its object name, in
 * settings and in drags alike, and FindCommand turns that name back into an action. Edits by drag
 * end in InsertCommand or RemoveCommand, which save and then emit toolBarsChanged.
 */
#include "viewer_panes/toolbar_customization.h"

#include "customize_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QToolBar>
#include <QToolButton>

namespace ombrix::panes {

namespace {

constexpr const char* kGroup = "Toolbars";
constexpr const char* kSeparator = "-";
constexpr const char* kUserIdProperty = "userToolbarId";

QString UserObjectName(int id) { return QString("UserToolbar%1").arg(id); }
QString SettingsKey(const QToolBar& bar, const char* value) {
    return QString("%1/%2/%3").arg(kGroup, bar.objectName(), value);
}

// Cancel gives nullopt, while an emptied field that is accepted gives an empty string, so a caller
// can tell the two apart.
std::optional<QString> AskNameInDialog(QWidget* parent, const QString& title, const QString& suggested) {
    bool ok = false;
    const QString name = QInputDialog::getText(parent, title, "Toolbar name:", QLineEdit::Normal, suggested, &ok);
    if (!ok) return std::nullopt;
    return name;
}

}  // namespace

ToolBarCustomization::ToolBarCustomization(QMainWindow& frame, QSettings& settings, QAction& customize,
                                           QList<CommandCategory> categories)
    : QObject(&frame), m_frame(frame), m_settings(settings), m_customize(customize),
      m_categories(std::move(categories)) {
    // The parent is chosen at each call, not here: the prompt belongs to the customize dialog
    // while that exists, and to the frame otherwise.
    m_namePrompt = [this](const QString& title, const QString& suggested) {
        return AskNameInDialog(m_dialog ? static_cast<QWidget*>(m_dialog) : &m_frame, title, suggested);
    };
}

ToolBarCustomization::~ToolBarCustomization() = default;

QString ToolBarCustomization::MimeType() { return "application/x-ombrix-toolbar-command"; }

// The payload is the command's key, a newline and the source toolbar's name, such as
// "Open\nUserToolbar2". Without a source the second part is empty, and Drop then adds the command
// without taking it from anywhere. The caller owns the result until it hands it to a drag.
QMimeData* ToolBarCustomization::CommandMime(const QAction& command, const QToolBar* from) {
    auto* mime = new QMimeData;
    mime->setData(MimeType(), (command.objectName() + '\n' + (from ? from->objectName() : QString())).toUtf8());
    return mime;
}

bool ToolBarCustomization::IsUserToolBar(const QToolBar& bar) { return UserToolBarId(bar) != 0; }

// A toolbar without the property reads as 0, so 0 means "not a user toolbar" and can't serve as an
// id.
int ToolBarCustomization::UserToolBarId(const QToolBar& bar) { return bar.property(kUserIdProperty).toInt(); }

QList<QToolBar*> ToolBarCustomization::UserToolBars() const {
    QList<QToolBar*> bars;
    for (QToolBar* bar : m_frame.findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (IsUserToolBar(*bar)) bars << bar;
    std::sort(bars.begin(), bars.end(), [](QToolBar* a, QToolBar* b) { return UserToolBarId(*a) < UserToolBarId(*b); });
    return bars;
}

QList<QToolBar*> ToolBarCustomization::ToolBars() const { return m_adopted + UserToolBars(); }

QAction* ToolBarCustomization::FindCommand(const QString& key) const {
    // Separators and unnamed actions have an empty object name; without this check an empty key
    // could match an unnamed command.
    if (key.isEmpty()) return nullptr;
    for (const CommandCategory& category : m_categories)
        for (QAction* command : category.commands)
            if (command->objectName() == key) return command;
    return nullptr;
}

// The toolbar's actions without the Customize button, so indexes here count only what the user may
// move. Before Prepare has run, the lookup gives null and nothing is removed.
QList<QAction*> ToolBarCustomization::Commands(const QToolBar& bar) const {
    QList<QAction*> commands = bar.actions();
    commands.removeAll(m_customizeButtons.value(const_cast<QToolBar*>(&bar)));
    return commands;
}

QStringList ToolBarCustomization::Keys(const QToolBar& bar) const {
    QStringList keys;
    for (QAction* command : Commands(bar)) keys << (command->isSeparator() ? QString(kSeparator) : command->objectName());
    return keys;
}

void ToolBarCustomization::Prepare(QToolBar& bar) {
    // The Customize button stays last, whatever the user adds, so it is always found at the toolbar's end.
    auto* button = new QToolButton(&bar);
    button->setObjectName("CustomizeButton");
    button->setArrowType(Qt::DownArrow);
    button->setAutoRaise(true);
    button->setToolTip(m_customize.text().remove("..."));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    menu->addAction(&m_customize);
    button->setMenu(menu);
    // The action that addWidget returns is kept because later insertions go before it, and
    // Commands leaves it out.
    m_customizeButtons.insert(&bar, bar.addWidget(button));
    bar.setAcceptDrops(true);
    bar.installEventFilter(this);
    for (QAction* command : Commands(bar)) Watch(bar, *command);
    // The maps are keyed by address, so a destroyed toolbar must leave them, or a new one at the
    // same address would inherit its entries. The pointer serves only as a key here, since the
    // toolbar part of the object is already gone.
    connect(&bar, &QObject::destroyed, this, [this, bar = &bar] {
        m_customizeButtons.remove(bar);
        m_defaults.remove(bar);
        m_adopted.removeAll(bar);
    });
}

// Filters the button the toolbar made for this action. Each insertion makes a new button, so this
// has to follow every insertAction, or Alt+drag would not work on it.
void ToolBarCustomization::Watch(QToolBar& bar, QAction& command) {
    if (QWidget* button = bar.widgetForAction(&command)) button->installEventFilter(this);
}

// The toolbar needs its object name and its initial commands before this call: the name is part of
// the settings key, and the commands become the defaults for ResetToolBar. They are recorded
// before stored keys replace them.
void ToolBarCustomization::Adopt(QToolBar& bar) {
    m_adopted << &bar;
    m_defaults.insert(&bar, Keys(bar));
    Prepare(bar);
    const QVariant stored = m_settings.value(SettingsKey(bar, "Commands"));
    if (stored.isValid()) Apply(bar, stored.toStringList());
}

// Rebuilds the toolbar from keys without saving; that is left to the caller. A command goes in
// once even if its key is repeated, while separators may repeat: "Open", "-", "Open" gives Open
// and a separator.
void ToolBarCustomization::Apply(QToolBar& bar, const QStringList& keys) {
    for (QAction* command : Commands(bar)) {
        bar.removeAction(command);
        // Separators made by insertSeparator belong to the toolbar and would pile up with each
        // rebuild; commands are only taken off, as other toolbars may show them.
        if (command->isSeparator() && command->parent() == &bar) command->deleteLater();
    }
    QAction* end = m_customizeButtons.value(&bar);
    for (const QString& key : keys) {
        if (key == kSeparator) {
            bar.insertSeparator(end);
        } else if (QAction* command = FindCommand(key); command && !bar.actions().contains(command)) {
            bar.insertAction(end, command);
            Watch(bar, *command);
        }
        // A stored command this program no longer has is left out.
    }
}

// Adds the command, or moves it if it is already here. The index counts places before the move: in
// A, B, C, moving A to 2 (before C) lowers the index to 1 once A is out, which gives B, A, C.
void ToolBarCustomization::InsertCommand(QToolBar& bar, QAction& command, int index) {
    QList<QAction*> commands = Commands(bar);
    const int at = int(commands.indexOf(&command));
    if (at >= 0) {
        if (index > at) --index;  // its own place goes first
        bar.removeAction(&command);
        commands.removeAt(at);
    }
    // An index of -1, or one past the last command, puts it just before the Customize button.
    QAction* before = index >= 0 && index < commands.size() ? commands[index] : m_customizeButtons.value(&bar);
    bar.insertAction(before, &command);
    Watch(bar, command);
    Save(bar);
}

void ToolBarCustomization::RemoveCommand(QToolBar& bar, QAction& command) {
    bar.removeAction(&command);
    Save(bar);
}

void ToolBarCustomization::Save(QToolBar& bar) {
    if (IsUserToolBar(bar)) SaveUserToolBars();
    else m_settings.setValue(SettingsKey(bar, "Commands"), Keys(bar));
    emit toolBarsChanged();
}

void ToolBarCustomization::SaveUserToolBars() {
    // All ids are cleared first, so that a deleted or renumbered toolbar leaves no group behind.
    for (int id = kFirstUserToolBarId; id < kFirstUserToolBarId + kUserToolBarCount; ++id)
        m_settings.remove(QString("%1/%2").arg(kGroup, UserObjectName(id)));
    for (QToolBar* bar : UserToolBars()) {
        m_settings.setValue(SettingsKey(*bar, "Name"), bar->windowTitle());
        m_settings.setValue(SettingsKey(*bar, "Commands"), Keys(*bar));
        m_settings.setValue(SettingsKey(*bar, "Visible"), bar->toggleViewAction()->isChecked());
    }
}

// Takes the lowest free id and returns null for a blank name or when every id is in use. The frame
// owns the new toolbar.
QToolBar* ToolBarCustomization::CreateUserToolBar(const QString& name) {
    if (name.trimmed().isEmpty()) return nullptr;
    QList<int> taken;
    for (QToolBar* bar : UserToolBars()) taken << UserToolBarId(*bar);
    int id = kFirstUserToolBarId;
    while (taken.contains(id)) ++id;
    if (id >= kFirstUserToolBarId + kUserToolBarCount) return nullptr;
    auto* bar = new QToolBar(name.trimmed(), &m_frame);
    bar->setObjectName(UserObjectName(id));
    // Must be set before SaveUserToolBars, which finds the user's toolbars by this property.
    bar->setProperty(kUserIdProperty, id);
    if (!m_adopted.isEmpty()) bar->setIconSize(m_adopted.front()->iconSize());
    m_frame.addToolBar(Qt::TopToolBarArea, bar);
    bar->show();  // a bar added to a shown frame stays hidden otherwise
    Prepare(*bar);
    connect(bar->toggleViewAction(), &QAction::toggled, this, [this] { SaveUserToolBars(); });
    SaveUserToolBars();
    emit toolBarsChanged();
    return bar;
}

void ToolBarCustomization::RestoreUserToolBars() {
    struct Stored {
        int id;
        QString name;
        QStringList keys;
        bool visible;
    };
    QList<Stored> stored;  // read whole first: making a toolbar writes the settings anew
    for (int id = kFirstUserToolBarId; id < kFirstUserToolBarId + kUserToolBarCount; ++id) {
        const QString group = QString("%1/%2/").arg(kGroup, UserObjectName(id));
        const QString name = m_settings.value(group + "Name").toString();
        if (!name.trimmed().isEmpty())
            stored.push_back({id, name, m_settings.value(group + "Commands").toStringList(),
                              m_settings.value(group + "Visible", true).toBool()});
    }
    for (const Stored& s : stored) {
        // This gives the lowest free id, which may differ from the stored one: with only the
        // second id stored, the toolbar starts as the first and is renumbered below.
        QToolBar* bar = CreateUserToolBar(s.name);
        if (!bar) break;
        // It keeps its id, so that a saved layout finds it again.
        bar->setProperty(kUserIdProperty, s.id);
        bar->setObjectName(UserObjectName(s.id));
        Apply(*bar, s.keys);
        bar->setVisible(s.visible);
    }
    // Neither renumbering nor Apply saves, so the final ids and commands are written here.
    SaveUserToolBars();
}

void ToolBarCustomization::DeleteUserToolBar(QToolBar& bar) {
    if (!IsUserToolBar(bar)) return;
    m_frame.removeToolBar(&bar);
    // The toolbar is still a child of the frame after removeToolBar; it has to be deleted before
    // saving, or it would be written back.
    delete &bar;
    SaveUserToolBars();
    emit toolBarsChanged();
}

void ToolBarCustomization::RenameUserToolBar(QToolBar& bar, const QString& name) {
    if (!IsUserToolBar(bar) || name.trimmed().isEmpty()) return;
    bar.setWindowTitle(name.trimmed());
    bar.toggleViewAction()->setText(name.trimmed());
    Save(bar);
}

void ToolBarCustomization::ResetToolBar(QToolBar& bar) {
    if (!m_defaults.contains(&bar)) return;
    Apply(bar, m_defaults.value(&bar));
    // The key is removed rather than filled with the defaults, so the next start takes whatever
    // commands the program itself puts there.
    m_settings.remove(SettingsKey(bar, "Commands"));
    emit toolBarsChanged();
}

void ToolBarCustomization::ShowDialog(bool modal) {
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    m_dialog = new CustomizeDialog(*this, modal, &m_frame);
    // A modal dialog blocks in exec and is deleted on return; a modeless one stays open, which
    // turns plain presses on toolbar buttons into drags.
    if (modal) {
        m_dialog->exec();
        delete m_dialog.data();
    } else {
        m_dialog->show();
    }
}

bool ToolBarCustomization::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            if (auto* bar = qobject_cast<QToolBar*>(watched)) return Drop(*bar, event);
            break;
        case QEvent::MouseButtonPress: {
            // Alt+press on a button, or any press while the modeless dialog is open:
            // quick customisation, the button is not clicked.
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* button = qobject_cast<QToolButton*>(watched);
            auto* bar = button ? qobject_cast<QToolBar*>(button->parentWidget()) : nullptr;
            const bool customizing = m_dialog && m_dialog->isVisible() && !m_dialog->isModal();
            if (!bar || button->objectName() == "CustomizeButton" || mouse->button() != Qt::LeftButton ||
                !((mouse->modifiers() & Qt::AltModifier) || customizing))
                break;
            m_pressBar = bar;
            m_pressCommand = button->defaultAction();
            m_pressPos = mouse->globalPosition().toPoint();
            // A button without a default action has no command to drag, so its press goes through.
            return m_pressCommand != nullptr;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!m_pressBar || !m_pressCommand || !(mouse->buttons() & Qt::LeftButton)) break;
            if ((mouse->globalPosition().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
                return true;
            // The press is forgotten before the drag starts, because the drag runs its own event
            // loop and events arriving there must not start another.
            QPointer<QToolBar> bar = m_pressBar;
            QAction* command = m_pressCommand;
            m_pressBar = nullptr;
            m_pressCommand = nullptr;
            StartDrag(*bar, *command);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (m_pressBar) {
                m_pressBar = nullptr;
                m_pressCommand = nullptr;
                return true;
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void ToolBarCustomization::StartDrag(QToolBar& bar, QAction& command) {
    // The toolbar may be deleted while the drag's event loop runs, hence the guarded pointer.
    QPointer<QToolBar> from(&bar);
    auto* drag = new QDrag(&bar);
    drag->setMimeData(CommandMime(command, &bar));
    drag->setPixmap(command.icon().pixmap(bar.iconSize()));
    // Dropped off every toolbar: the button goes, as in the frame's own quick customisation.
    if (drag->exec(Qt::MoveAction) == Qt::IgnoreAction && from && Commands(*from).contains(&command))
        RemoveCommand(*from, command);
}

bool ToolBarCustomization::Drop(QToolBar& bar, QEvent* event) {
    auto* drop = static_cast<QDropEvent*>(event);
    // Drags of other kinds go on to the toolbar's own handling.
    if (!drop->mimeData()->hasFormat(MimeType())) return false;
    const QStringList parts = QString::fromUtf8(drop->mimeData()->data(MimeType())).split('\n');
    QAction* command = FindCommand(parts.value(0));
    if (!command) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::MoveAction);
    drop->accept();
    // Enter and move events only need the acceptance above; the toolbars change on the drop
    // itself.
    if (event->type() != QEvent::Drop) return true;
    // Before the button under the pointer, or after it past its middle.
    const QPoint pos = drop->position().toPoint();
    const QList<QAction*> commands = Commands(bar);
    int index = -1;
    if (QAction* under = bar.actionAt(pos); under && commands.contains(under)) {
        index = int(commands.indexOf(under));
        const QRect place = bar.actionGeometry(under);
        // For a button spanning x 40 to 63 the centre is 51, so a drop at 60 goes after it.
        const bool after = bar.orientation() == Qt::Horizontal ? pos.x() > place.center().x() : pos.y() > place.center().y();
        if (after) ++index;
    }
    const QString fromName = parts.value(1);
    QToolBar* from = fromName.isEmpty() ? nullptr : m_frame.findChild<QToolBar*>(fromName, Qt::FindDirectChildrenOnly);
    InsertCommand(bar, *command, index);
    // Within one toolbar InsertCommand has already moved the command, and removing it here would
    // lose it.
    if (from && from != &bar) RemoveCommand(*from, *command);
    return true;
}

}  // namespace ombrix::panes
