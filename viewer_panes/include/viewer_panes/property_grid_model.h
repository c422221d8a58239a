// The feature grid as a Qt item model: column 0 the item names, column 1 the
// values; views and delegates draw and edit through it.
#pragma once

#include "viewer_panes/feature_grid.h"

#include <QAbstractItemModel>

namespace ombrix::panes {

class PropertyGridModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The roles start above Qt::UserRole, so they cannot collide with the roles Qt defines for
    // itself.
    enum Role { KindRole = Qt::UserRole + 1, EnabledRole, DescriptionRole };

    explicit PropertyGridModel(FeatureGrid& grid, QObject* parent = nullptr);
    ~PropertyGridModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // ItemOf goes from a model index to its grid item and IndexOf goes back the other way, with a
    // column choosing between the name (0) and the value (1).
    static GridItem* ItemOf(const QModelIndex& index);
    QModelIndex IndexOf(const GridItem* item, int column = 0) const;
    // A const model still hands out a grid that can be changed.
    FeatureGrid& Grid() const { return m_grid; }

private:
    const std::vector<std::unique_ptr<GridItem>>& Siblings(const GridItem* parent) const;
    // Held by reference and not owned: the grid must outlive the model and the indexes made from
    // it.
    FeatureGrid& m_grid;
};

}  // namespace ombrix::panes
