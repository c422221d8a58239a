/*
 * Shows the device tree with an update button and a context menu, and passes the user's actions to
 * DeviceTree through Guarded. The commands act on the view's current item, so that item has to be
 * right before one is triggered. Its text is remembered as m_selectedId, because a change in the
 * tree resets the model and voids the indexes; Reselect then finds the item again by that text.
 * While it does so, m_restoring keeps the tree from taking the restored selection for a new one.
 */
#include "viewer_panes/device_tree_pane.h"

#include "guarded.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace ombrix::panes {
namespace {


QIcon UpdateIcon() {
    QPixmap pixmap(16, 15);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 112, 199), 2));
    // Qt counts arc angles in sixteenths of a degree: this starts at 30 degrees and runs 280
    // counter-clockwise, which leaves a gap of 80 on the right. The triangle below sits at the
    // arc's start.
    p.drawArc(QRectF(2, 2, 11, 11), 30 * 16, 280 * 16);
    p.setBrush(QColor(0, 112, 199));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(10, 0), QPointF(15, 4), QPointF(9, 6)}));
    return QIcon(pixmap);
}

}  // namespace

DeviceTreePane::DeviceTreePane(DeviceTree& tree, QWidget* parent)
    : QWidget(parent), m_tree(tree), m_model(tree, this), m_toolBar(new QToolBar(this)), m_view(new QTreeView(this)) {
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(false);
    m_update = m_toolBar->addAction(UpdateIcon(), "Update");
    m_update->setToolTip("Update device list");
    m_open = new QAction("&Open", this);
    m_close = new QAction("&Close", this);
    m_forceIp = new QAction("&ForceIP", this);

    m_view->setModel(&m_model);
    m_view->setHeaderHidden(true);
    m_view->setRootIsDecorated(true);
    m_view->setExpandsOnDoubleClick(true);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    auto* framed = new QVBoxLayout;
    // Leaves the one-pixel ring around the view in which paintEvent draws the frame.
    framed->setContentsMargins(1, 1, 1, 1);
    framed->addWidget(m_view);
    layout->addLayout(framed);

    connect(m_update, &QAction::triggered, this, [this] {
        // Override cursors stack in Qt, so this call and the restore below have to stay paired.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        Guarded([&] { m_tree.UpdateDeviceList(); });
        QApplication::restoreOverrideCursor();
    });
    connect(m_open, &QAction::triggered, this, [this] { Guarded([&] { m_tree.OnOpenCommand(Selected()); }); });
    connect(m_close, &QAction::triggered, this, [this] { Guarded([&] { m_tree.OnCloseCommand(Selected()); }); });
    connect(m_forceIp, &QAction::triggered, this, [this] { Guarded([&] { m_tree.OnForceIp(Selected()); }); });
    connect(m_view, &QTreeView::doubleClicked, this, [this] { Guarded([&] { m_tree.OnDoubleClick(Selected()); }); });
    connect(m_view, &QWidget::customContextMenuRequested, this, &DeviceTreePane::ShowContextMenu);
    // The selection model exists only once setModel has run, so this connection has to follow it.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        m_selectedId = m_tree.TextOf(DeviceTreeModel::PositionOf(current));
        UpdateCommandStates();
        if (!m_restoring) Guarded([&] { m_tree.OnSelectionChanged(DeviceTreeModel::PositionOf(current)); });
    });
    // Slots run in the order they were connected, so after setModel the view handles the reset
    // first and Reselect then works on the fresh tree.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &DeviceTreePane::Reselect);
    Reselect();
}

TreePosition DeviceTreePane::Selected() const { return DeviceTreeModel::PositionOf(m_view->currentIndex()); }

// Open stays enabled for a camera that is already open; OnOpenCommand ignores it then.
void DeviceTreePane::UpdateCommandStates() {
    const TreePosition selected = Selected();
    m_forceIp->setEnabled(m_tree.ForceIpEnabled(selected));
    m_open->setEnabled(selected.deviceIndex >= 0);
}

void DeviceTreePane::Reselect() {
    // Everything shows expanded, as the pane fills it; the selection follows its item.
    m_view->expandAll();
    // Qt clears the current item on a reset without a signal, so m_selectedId still holds the old
    // text here.
    m_restoring = true;
    // The root is the fallback. Making it current also puts its text in m_selectedId, so a camera
    // that vanished is not selected again when it returns.
    QModelIndex index = m_model.RootIndex();
    if (auto found = m_tree.FindDevice(m_selectedId)) index = m_model.IndexOf(*found);
    else
        for (int i = 0; i < m_model.rowCount(m_model.RootIndex()); ++i)
            if (m_tree.TextOf({i, -1}) == m_selectedId) index = m_model.IndexOf({i, -1});
    m_view->setCurrentIndex(index);
    m_restoring = false;
    UpdateCommandStates();
}

void DeviceTreePane::SelectDevice(const std::string& id) {
    if (auto found = m_tree.FindDevice(id)) m_view->setCurrentIndex(m_model.IndexOf(*found));
}

void DeviceTreePane::ShowContextMenu(const QPoint& point) {
    const QModelIndex index = m_view->indexAt(point);
    if (!index.isValid()) return;
    // The menu's actions work on Selected(), so the item under the pointer has to become current
    // first.
    m_view->setCurrentIndex(index);
    QMenu menu(this);
    if (!FillContextMenu(DeviceTreeModel::PositionOf(index), menu)) return;
    m_view->setFocus();
    menu.exec(m_view->viewport()->mapToGlobal(point));
}

bool DeviceTreePane::FillContextMenu(TreePosition item, QMenu& menu) {
    switch (m_tree.ContextMenuFor(item)) {
    case DeviceTree::Menu::Edit:
        menu.addAction("Cu&t\tCtrl+X");
        menu.addAction("&Copy\tCtrl+C");
        menu.addAction("&Paste\tCtrl+V");
        return true;
    case DeviceTree::Menu::UpdateList:
        // Goes through the toolbar's action, so the menu gets the same wait cursor and guard.
        connect(menu.addAction("&Update List"), &QAction::triggered, m_update, &QAction::trigger);
        return true;
    case DeviceTree::Menu::Device:
        // These actions belong to the pane and outlive the menu; their states are brought up to
        // date since a camera may have been opened or closed with the selection unmoved.
        UpdateCommandStates();
        menu.addAction(m_open);
        menu.addAction(m_close);
        menu.addAction(m_forceIp);
        return true;
    case DeviceTree::Menu::None: break;
    }
    return false;
}

void DeviceTreePane::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // A rectangle drawn with a one-pixel pen reaches one pixel past its width. For a view 100 wide
    // at x = 1 the lines fall at x = 0 and x = 101, just outside it.
    painter.drawRect(m_view->geometry().adjusted(-1, -1, 0, 0));
}

}  // namespace ombrix::panes
