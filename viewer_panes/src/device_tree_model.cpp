/*
 * Presents the device tree to Qt views as a single column of root, interfaces and cameras. It
 * keeps no copy: rows and data are read from the tree on demand, and a change there resets the
 * whole model, which voids the indexes a view holds. The internal id tells the levels apart, and
 * PositionOf and IndexOf translate between Qt's indexes and the positions the tree's own methods
 * take.
 */
#include "viewer_panes/device_tree_model.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>

namespace ombrix::panes {

// Internal ids: 0 the root, 1 an interface, 2 + i a camera of interface i.
DeviceTreeModel::DeviceTreeModel(DeviceTree& tree, QObject* parent) : QAbstractItemModel(parent), m_tree(tree) {
    // The tree calls this after it has changed, so rowCount and data check positions against the
    // current sizes.
    m_tree.SetChangedCallback([this] {
        beginResetModel();
        endResetModel();
    });
}

// The callback holds this model's address and the tree may change later, so it is withdrawn here.
// The tree has to outlive the model.
DeviceTreeModel::~DeviceTreeModel() { m_tree.SetChangedCallback(nullptr); }

// Row 4 under id 3 is camera 4 of interface 1, as 3 - 2 = 1. An invalid index gives the same
// position as the root.
TreePosition DeviceTreeModel::PositionOf(const QModelIndex& index) {
    if (!index.isValid() || index.internalId() == 0) return {};
    if (index.internalId() == 1) return {index.row(), -1};
    return {int(index.internalId() - 2), index.row()};
}

QModelIndex DeviceTreeModel::IndexOf(TreePosition position) const {
    if (position.interfaceIndex < 0) return RootIndex();
    if (position.deviceIndex < 0) return createIndex(position.interfaceIndex, 0, quintptr(1));
    return createIndex(position.deviceIndex, 0, quintptr(2 + position.interfaceIndex));
}

QModelIndex DeviceTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
    if (!parent.isValid()) return RootIndex();
    if (parent.internalId() == 0) return createIndex(row, 0, quintptr(1));
    return createIndex(row, 0, quintptr(2 + parent.row()));
}

// A camera's row says nothing of its interface, so the id supplies it: id 3 leads to the interface
// in row 1.
QModelIndex DeviceTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    if (child.internalId() == 1) return RootIndex();
    return createIndex(int(child.internalId() - 2), 0, quintptr(1));
}

int DeviceTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return 1;
    const TreePosition p = PositionOf(parent);
    if (parent.internalId() == 0) return int(m_tree.Interfaces().size());
    if (p.deviceIndex >= 0 || size_t(p.interfaceIndex) >= m_tree.Interfaces().size()) return 0;
    return int(m_tree.Interfaces()[size_t(p.interfaceIndex)].devices.size());
}

int DeviceTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant DeviceTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TreePosition p = PositionOf(index);
    int image = kImageRoot;
    bool bold = p.interfaceIndex < 0;
    if (p.interfaceIndex >= 0) {
        if (size_t(p.interfaceIndex) >= m_tree.Interfaces().size()) return {};
        const InterfaceItem& iface = m_tree.Interfaces()[size_t(p.interfaceIndex)];
        image = iface.image;
        if (p.deviceIndex >= 0) {
            if (size_t(p.deviceIndex) >= iface.devices.size()) return {};
            image = iface.devices[size_t(p.deviceIndex)].image;
            bold = iface.devices[size_t(p.deviceIndex)].bold;
        }
    }
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(m_tree.TextOf(p));
    case Qt::DecorationRole: return QIcon(TreeImagePixmap(image));
    case Qt::FontRole: {
        QFont font;
        font.setBold(bold);
        return font;
    }
    case ImageRole: return image;
    case BoldRole: return bold;
    default: return {};
    }
}

}  // namespace ombrix::panes
