// The device tree as a Qt item model: one root, interfaces, cameras.
#pragma once

#include "viewer_panes/device_tree.h"

#include <QAbstractItemModel>
#include <QPixmap>

namespace ombrix::panes {

class DeviceTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { ImageRole = Qt::UserRole + 1, BoldRole };

    explicit DeviceTreeModel(DeviceTree& tree, QObject* parent = nullptr);
    ~DeviceTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static TreePosition PositionOf(const QModelIndex& index);
    QModelIndex IndexOf(TreePosition position) const;
    QModelIndex RootIndex() const { return createIndex(0, 0, quintptr(0)); }

private:
    DeviceTree& m_tree;
};

// The 11 pictures of the tree, 16 x 16, in image order.
QPixmap TreeImagePixmap(int image);

}  // namespace ombrix::panes
