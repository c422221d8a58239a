/*
 * Lays out the feature pane's visibility box, search field, toolbar and property grid, and passes
 * user actions to the FeaturePane. Most of these calls run inside Guarded. State flows back
 * through stateChanged, on which UpdateStates reads the enabled flags and visibility level again,
 * so the widgets hold no state of their own for these. Selecting a grid row is reported to the
 * pane first and is then announced as featureSelected if a node map holds the feature.
 */
#include "viewer_panes/property_pane.h"

#include "guarded.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QPainter>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace ombrix::panes {
namespace {

// Toolbar pictures, drawn: a letter on a coloured tile.
QIcon Tile(const char* letter, QColor colour) {
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined content, so it is cleared before the rounded tile leaves its
    // corners uncovered.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    QFont font;
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, letter);
    return QIcon(pixmap);
}

}  // namespace

PropertyPane::PropertyPane(FeaturePane& pane, QWidget* parent)
    : QWidget(parent), m_pane(pane), m_visibility(new QComboBox(this)), m_search(new QLineEdit(this)),
      m_clearSearch(new QPushButton("X", this)), m_toolBar(new QToolBar(this)),
      m_grid(new PropertyGridView(pane.Grid(), this)) {
    for (const char* name : kVisibilityNames) m_visibility->addItem(name);
    // This is only a starting state; UpdateStates at the end of the constructor replaces both
    // index and enabled flag with the pane's.
    m_visibility->setCurrentIndex(2);
    m_visibility->setEnabled(false);
    // The cue is set before textChanged is connected, so it does not start a search.
    m_search->setText(kSearchCue);
    m_clearSearch->setFixedSize(25, 23);
    m_search->setFixedHeight(23);

    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(false);
    m_refresh = m_toolBar->addAction(Tile("R", QColor(0, 112, 199)), "");
    m_setXml = m_toolBar->addAction(Tile("X", QColor(36, 164, 148)), "Set XML");
    // The order must match optionCommands below, as buttons and commands are paired by index: the
    // first, "P", runs OnFindMaxPacketSize and the last, "B", ShowBookmarks.
    const std::pair<const char*, const char*> options[] = {
        {"P", "The function tests searching packet sizes."}, {"I", "File Import"}, {"E", "File Expert"}, {"B", "Bookmark Feature"}};
    for (const auto& [letter, tip] : options) {
        QAction* action = m_toolBar->addAction(Tile(letter, QColor(120, 120, 120)), tip);
        action->setToolTip(tip);
        m_optionActions.push_back(action);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_visibility);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(0);
    searchRow->addWidget(m_search);
    searchRow->addWidget(m_clearSearch);
    layout->addLayout(searchRow);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_grid, 1);

    m_addBookmark = new QAction("&Add Bookmark", this);
    m_addBookmark->setStatusTip("Add the selected Feature");
    m_deleteBookmark = new QAction("&Delete Bookmark", this);
    m_deleteBookmark->setStatusTip("Delete the selected Feature");
    const std::function<void()> optionCommands[] = {[this] { m_pane.OnFindMaxPacketSize(); }, [this] { m_pane.OnFileImport(); },
                                                    [this] { m_pane.OnFileExport(); }, [this] { m_pane.ShowBookmarks(); }};
    // Each lambda keeps its own copy of the command, because the array ends with the constructor.
    // A new button needs an entry in both arrays, or this loop reads past the commands.
    for (size_t i = 0; i < m_optionActions.size(); ++i)
        connect(m_optionActions[i], &QAction::triggered, this, [command = optionCommands[i]] { Guarded(command); });
    connect(m_addBookmark, &QAction::triggered, this, [this] { Guarded([&] { m_pane.AddBookmark(); }); });
    connect(m_deleteBookmark, &QAction::triggered, this, [this] { Guarded([&] { m_pane.DeleteBookmark(); }); });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        Guarded([&] { m_pane.OnSearchTextChanged(text.toStdString()); });
    });
    connect(m_clearSearch, &QPushButton::clicked, this, [this] {
        m_search->clear();  // its change refills the whole grid
        m_search->setFocus();
    });
    auto* findShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    // Ctrl+F works only while the focus is in this pane or one of its children, which leaves the
    // key free elsewhere in the window.
    findShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findShortcut, &QShortcut::activated, this, &PropertyPane::FocusSearch);
    m_search->installEventFilter(this);

    connect(m_refresh, &QAction::triggered, this, [this] { Guarded([&] { m_pane.OnRefresh(); }); });
    connect(m_setXml, &QAction::triggered, this, [this] { Guarded([&] { m_pane.OnSetXml(); }); });
    // activated reports user choices only, so the setCurrentIndex in UpdateStates does not call
    // back into the pane.
    connect(m_visibility, &QComboBox::activated, this, [this](int level) { Guarded([&] { m_pane.OnVisibilityChanged(level); }); });
    connect(&m_pane, &FeaturePane::stateChanged, this, &PropertyPane::UpdateStates);
    connect(m_grid, &PropertyGridView::itemSelected, this, [this](GridItem* item, GridItem*) {
        // The pane hears of every selection, also a null item when no row is current; the checks
        // below only limit the signal.
        m_pane.OnPropertySelected(item);
        if (!item || item->name == kRootGroupName) return;
        // Rows are matched by their shown name. Those not in the map, such as groups that stand
        // for no feature, end here.
        auto it = m_pane.FeatureNameMap().find(item->name);
        if (it == m_pane.FeatureNameMap().end()) return;
        if (GenApi::INodeMap* map = m_pane.NodeMapHolding(it->second)) emit featureSelected(it->second, map);
    });
    // Brings the widgets in line with the pane at once, without waiting for its first
    // stateChanged.
    UpdateStates();
}

void PropertyPane::FocusSearch() {
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

bool PropertyPane::eventFilter(QObject* watched, QEvent* event) {
    // A click into the search edit from elsewhere selects its text, so typing replaces the cue.
    if (watched == m_search && event->type() == QEvent::MouseButtonPress && !m_search->hasFocus() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        FocusSearch();
        // The click is consumed, because the line edit would otherwise place the cursor and drop
        // the selection just made.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Builds a new menu on each call so that the bookmarks are current. The two actions belong to the
// pane and outlive the menu, while the menu itself stays a child of the pane until the caller has
// it deleted.
QMenu* PropertyPane::BuildBookmarkMenu() {
    auto* menu = new QMenu("Favorite", this);
    menu->addAction(m_addBookmark);
    menu->addAction(m_deleteBookmark);
    menu->addSeparator();
    for (const std::string& bookmark : m_pane.Bookmarks()) menu->addAction(QString::fromStdString(bookmark));
    return menu;
}

void PropertyPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = BuildBookmarkMenu();
    // popup returns at once, so the menu cannot be a local object; it deletes itself on closing,
    // or one would pile up for each right click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    setFocus();
}

// Safe to repeat, as it only copies the pane's answers into the widgets. Refresh and Set XML share
// one condition, the option buttons another.
void PropertyPane::UpdateStates() {
    m_visibility->setEnabled(m_pane.VisibilityEnabled());
    m_visibility->setCurrentIndex(m_pane.VisibilityIndex());
    const bool device = m_pane.DeviceCommandEnabled();
    m_refresh->setEnabled(device);
    m_setXml->setEnabled(device);
    for (QAction* action : m_optionActions) action->setEnabled(m_pane.OptionCommandEnabled());
}

}  // namespace ombrix::panes
