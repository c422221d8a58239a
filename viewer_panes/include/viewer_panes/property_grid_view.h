// The feature grid on screen: a tree of groups and name/value rows with the
// grid's own controls (slider pop-up and spin for ranged integers, command
// buttons, check boxes) and a description area below.
#pragma once

#include "viewer_panes/property_grid_model.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QTreeView;

namespace ombrix::panes {

// The in-place editor of an integer with a range: text, spin arrows and a
// slider that pops up below the row. Every spin or slider step is an edit.
class RangeEditor : public QWidget {
    Q_OBJECT
public:
    RangeEditor(FeatureGrid& grid, GridItem& item, QTreeView* view, const QRect& row, QWidget* parent);
    ~RangeEditor() override;

    QLineEdit* Edit() const { return m_edit; }
    QSlider* Slider() const { return m_slider; }
    void Spin(int delta);
    void ClosePopup();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowValue();

    FeatureGrid& m_grid;
    GridItem& m_item;
    QTreeView* m_view;
    QLineEdit* m_edit;
    QToolButton* m_up;
    QToolButton* m_down;
    QSlider* m_slider = nullptr;
};

class PropertyGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    PropertyGridDelegate(PropertyGridModel& model, QTreeView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QRect ButtonRect(const QRect& cell);
    static QRect CheckBoxRect(const QRect& cell);

private:
    PropertyGridModel& m_model;
    QTreeView* m_view;
    QPersistentModelIndex m_pressed;  // a command button drawn pressed until the release
};

class PropertyGridView : public QWidget {
    Q_OBJECT
public:
    PropertyGridView(FeatureGrid& grid, QWidget* parent = nullptr);

    QTreeView* View() const { return m_view; }
    PropertyGridModel& Model() { return m_model; }
    QLabel* DescriptionArea() const { return m_description; }

signals:
    // The selected item changed; either may be null.
    void itemSelected(ombrix::panes::GridItem* current, ombrix::panes::GridItem* previous);

private:
    void Rebuilt();

    PropertyGridModel m_model;
    QTreeView* m_view;
    QLabel* m_description;
};

}  // namespace ombrix::panes
