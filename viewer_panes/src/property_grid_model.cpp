/*
 * Presents the grid's tree of items to Qt views as a two-column model, name and value. Nothing is
 * copied: each valid index carries a raw pointer to a GridItem that the grid owns, so indexes must
 * not be used after the structure changes. The grid's callbacks turn its rebuilds into model
 * resets and its item changes into dataChanged, while edits travel the other way through setData.
 */
#include "viewer_panes/property_grid_model.h"

#include <QColor>
#include <QFont>

namespace ombrix::panes {

PropertyGridModel::PropertyGridModel(FeatureGrid& grid, QObject* parent) : QAbstractItemModel(parent), m_grid(grid) {
    // The reset has to begin while the old items still exist and end once the new ones are in
    // place, since views may hold indexes that point at them.
    m_grid.structureAboutToChange = [this] { beginResetModel(); };
    m_grid.structureChanged = [this] { endResetModel(); };
    m_grid.itemChanged = [this](GridItem& item) {
        emit dataChanged(IndexOf(&item, 0), IndexOf(&item, 1));
    };
}

// The callbacks capture this model, and the grid is only referenced, so it could call them after
// the model is gone.
PropertyGridModel::~PropertyGridModel() {
    m_grid.structureAboutToChange = nullptr;
    m_grid.structureChanged = nullptr;
    m_grid.itemChanged = nullptr;
}

const std::vector<std::unique_ptr<GridItem>>& PropertyGridModel::Siblings(const GridItem* parent) const {
    return parent ? parent->children : m_grid.Items();
}

GridItem* PropertyGridModel::ItemOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<GridItem*>(index.internalPointer()) : nullptr;
}

// The row is found by a linear search among the siblings. A null item, or one not in its parent's
// list, gives an invalid index.
QModelIndex PropertyGridModel::IndexOf(const GridItem* item, int column) const {
    if (!item) return {};
    const auto& siblings = Siblings(item->parent);
    for (size_t row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == item) return createIndex(int(row), column, const_cast<GridItem*>(item));
    return {};
}

QModelIndex PropertyGridModel::index(int row, int column, const QModelIndex& parent) const {
    const auto& siblings = Siblings(ItemOf(parent));
    if (row < 0 || size_t(row) >= siblings.size() || column < 0 || column > 1) return {};
    return createIndex(row, column, siblings[size_t(row)].get());
}

QModelIndex PropertyGridModel::parent(const QModelIndex& child) const {
    const GridItem* item = ItemOf(child);
    return item ? IndexOf(item->parent) : QModelIndex();
}

int PropertyGridModel::rowCount(const QModelIndex& parent) const {
    // By Qt convention only column 0 has children, so a value cell reports none.
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(Siblings(ItemOf(parent)).size());
}

int PropertyGridModel::columnCount(const QModelIndex&) const { return 2; }

QVariant PropertyGridModel::data(const QModelIndex& index, int role) const {
    const GridItem* item = ItemOf(index);
    if (!item) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == 0) return QString::fromStdString(item->name);
        if (item->kind == GridKind::Group) return {};
        return QString::fromStdString(item->DisplayText());
    case Qt::ToolTipRole:
    case DescriptionRole: return QString::fromStdString(item->description);
    case Qt::ForegroundRole:
        if (!item->enabled && item->kind != GridKind::Group) return QColor(Qt::gray);
        return {};
    case Qt::FontRole:
        // Bold marks group rows and, in the value column, values flagged as modified.
        if (item->kind == GridKind::Group || (index.column() == 1 && item->modified)) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case KindRole: return int(item->kind);
    case EnabledRole: return item->enabled;
    default: return {};
    }
}

bool PropertyGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    GridItem* item = ItemOf(index);
    if (!item || index.column() != 1 || role != Qt::EditRole || !item->enabled) return false;
    // Commands and check boxes are worked by clicks in the delegate, not by text.
    if (item->kind == GridKind::Group || item->kind == GridKind::Command || item->kind == GridKind::Boolean) return false;
    // No dataChanged is emitted here; views hear of a change through the grid's itemChanged. The
    // true result means the text was handed over, not that the grid accepted it.
    m_grid.SetValueText(*item, value.toString().toStdString());
    return true;
}

Qt::ItemFlags PropertyGridModel::flags(const QModelIndex& index) const {
    const GridItem* item = ItemOf(index);
    if (!item) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const bool editable = item->kind == GridKind::Integer || item->kind == GridKind::Enumeration ||
                          item->kind == GridKind::Text || item->kind == GridKind::Float;
    // A disabled item stays selectable, so its description can still be read.
    if (index.column() == 1 && item->enabled && editable) f |= Qt::ItemIsEditable;
    return f;
}

QVariant PropertyGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Property") : QStringLiteral("Value");
}

}  // namespace ombrix::panes
