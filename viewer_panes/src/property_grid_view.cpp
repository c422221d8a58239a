/*
 * Shows the feature grid as a tree with a description box below it, and supplies the cell painting
 * and editors. PropertyGridView owns the model and passes it to the delegate, which paints
 * commands and check boxes itself and sends their clicks straight to the grid. Other values are
 * edited in a combo box, a line edit or a RangeEditor, whose slider and arrows store through the
 * grid at once while typed text goes through setModelData when editing ends. After each model
 * reset, Rebuilt restores group spans and expansion, which the view does not keep.
 */
#include "viewer_panes/property_grid_view.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace ombrix::panes {

namespace {
constexpr int kSliderHeight = 25;
const QColor kButtonFill(193, 211, 237);
const QColor kGroupBackground(236, 236, 236);
}  // namespace

// ---- range editor ----

RangeEditor::RangeEditor(FeatureGrid& grid, GridItem& item, QTreeView* view, const QRect& row, QWidget* parent)
    : QWidget(parent), m_grid(grid), m_item(item), m_view(view), m_edit(new QLineEdit(this)),
      m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    for (QToolButton* b : {m_up, m_down}) {
        b->setArrowType(b == m_up ? Qt::UpArrow : Qt::DownArrow);
        // Holding an arrow down repeats clicked, so Spin runs again for each repeat.
        b->setAutoRepeat(true);
        b->setFixedSize(16, 10);
        // The arrows take no focus, because losing it from the line edit could end the edit.
        b->setFocusPolicy(Qt::NoFocus);
        arrows->addWidget(b);
    }
    layout->addLayout(arrows);
    m_edit->setFrame(false);
    // The view gives focus to the editor widget; the proxy passes it on to the line edit.
    setFocusProxy(m_edit);
    connect(m_up, &QToolButton::clicked, this, [this] { Spin(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Spin(-1); });
    // textEdited fires for user input only, so the setText in ShowValue does not come back here.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Typing moves the thumb only; the value is stored when editing ends.
        if (!m_item.range || !m_slider) return;
        TypedStep(*m_item.range, text.toStdString());
        // setValue does not emit actionTriggered, so moving the thumb from code stores nothing.
        m_slider->setValue(m_item.range->position);
    });

    // The slider lies under the value column, below the row.
    m_slider = new QSlider(Qt::Horizontal, view->viewport());
    // The slider is a child of the viewport because the editor is only as large as its cell and
    // would clip it. The editor's destruction therefore does not remove it; ClosePopup does.
    m_slider->setObjectName("RangeSlider");
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setAutoFillBackground(true);
    // The item must have a range here; createEditor checks that before it builds this editor.
    const ValueRange& range = *item.range;
    // A maximum below the minimum collapses to one point: 5 to 3 becomes 5 to 5.
    m_slider->setRange(range.rangeMinimum, std::max(range.rangeMinimum, range.rangeMaximum));
    // A page step is a tenth of the range and at least 1: 0 to 200 gives 20, 0 to 5 gives 1.
    m_slider->setPageStep(std::max(1, (range.rangeMaximum - range.rangeMinimum) / 10));
    m_slider->setValue(range.position);
    const int nameWidth = view->header()->sectionSize(0);
    const int width = std::max(40, view->viewport()->width() - nameWidth);
    // With a viewport 300 wide, a name column of 100 and a row ending at x 299, the width is 200
    // and the left edge is 299 - 200 + 1 = 100, the start of the value column.
    m_slider->setGeometry(row.right() - width + 1, row.bottom() + 1, width, kSliderHeight);
    // Two filters: the slider's for Escape, the viewport's for resizing.
    m_slider->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        // Page steps and dragging change the value; arrow-key steps do not.
        if (action != QAbstractSlider::SliderPageStepAdd && action != QAbstractSlider::SliderPageStepSub &&
            action != QAbstractSlider::SliderMove)
            return;
        // At this signal Qt has updated sliderPosition but not yet value, so value() would give
        // the old number.
        m_grid.StepSlider(m_item, m_slider->sliderPosition());
        ShowValue();
    });
    m_slider->show();
    m_slider->raise();
    ShowValue();
}

// The slider belongs to the viewport and would otherwise stay on screen after the editor closes.
RangeEditor::~RangeEditor() { ClosePopup(); }

void RangeEditor::ClosePopup() {
    // The null pointer marks the slider as closed, so a second call, such as the destructor's
    // after Escape, does nothing.
    if (!m_slider) return;
    m_view->viewport()->removeEventFilter(this);
    m_slider->hide();
    // Deletion is deferred because this can run inside the slider's own event handling.
    m_slider->deleteLater();
    m_slider = nullptr;
}

// Unlike typing, a spin step goes to the grid at once; thumb and text are then refreshed from the
// item.
void RangeEditor::Spin(int delta) {
    m_grid.StepSpin(m_item, delta);
    if (m_slider && m_item.range) m_slider->setValue(m_item.range->position);
    ShowValue();
}

// An absent value shows as 0. setText also clears the line edit's modified flag, which
// setEditorData checks before it replaces the text.
void RangeEditor::ShowValue() { m_edit->setText(QString::number(m_item.intValue.value_or(0))); }

bool RangeEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_slider && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        ClosePopup();  // the edit stays open
        m_edit->setFocus();
        return true;
    }
    // The slider's geometry was worked out from the old viewport width, so it is closed rather
    // than left in the wrong place.
    if (m_slider && watched == m_view->viewport() && event->type() == QEvent::Resize) ClosePopup();
    return QWidget::eventFilter(watched, event);
}

// ---- delegate ----

PropertyGridDelegate::PropertyGridDelegate(PropertyGridModel& model, QTreeView* view)
    : QStyledItemDelegate(view), m_model(model), m_view(view) {}

// The right side is inset one pixel more than the left, as drawRect with a one-pixel pen paints
// one pixel past the rectangle's right and bottom edges.
QRect PropertyGridDelegate::ButtonRect(const QRect& cell) { return cell.adjusted(1, 1, -2, -1); }

QRect PropertyGridDelegate::CheckBoxRect(const QRect& cell) {
    const QRect inner = cell.adjusted(1, 1, -1, -1);
    // The box is at most 16 pixels and centred vertically: a cell 20 high leaves 18 inside, so the
    // box starts 1 + (18 - 16) / 2 = 2 pixels from the top.
    const int side = std::min(inner.height(), 16);
    return QRect(inner.left() + 2, inner.top() + (inner.height() - side) / 2, side, side);
}

void PropertyGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const GridItem* item = PropertyGridModel::ItemOf(index);
    if (!item) return;
    if (item->kind == GridKind::Group) {
        // The band is filled first, because the base class then draws the group's text over it.
        painter->fillRect(option.rect, kGroupBackground);
        QStyleOptionViewItem group = option;
        group.font.setBold(true);
        group.backgroundBrush = Qt::NoBrush;
        QStyledItemDelegate::paint(painter, group, index);
        return;
    }
    if (index.column() == 1 && item->kind == GridKind::Command) {
        QRect button = ButtonRect(option.rect);
        // While the mouse button is down the button is drawn one pixel right and down, to look
        // pressed.
        if (m_pressed == index) button.translate(1, 1);
        painter->save();
        painter->fillRect(button, kButtonFill);
        painter->setPen(QPen(Qt::black, 1));
        painter->drawRect(button);
        painter->setPen(item->enabled ? option.palette.color(QPalette::Text) : QColor(Qt::gray));
        painter->drawText(button, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(item->valueText));
        painter->restore();
        return;
    }
    if (index.column() == 1 && item->kind == GridKind::Boolean) {
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) painter->fillRect(option.rect, option.palette.highlight());
        QStyleOptionButton box;
        box.rect = CheckBoxRect(option.rect);
        // A missing value is drawn as unchecked.
        box.state = (item->intValue.value_or(0) ? QStyle::State_On : QStyle::State_Off) |
                    (item->enabled ? QStyle::State_Enabled : QStyle::State_None);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_view);
        QRect label = option.rect;
        label.setLeft(box.rect.right() + 4);
        painter->setPen(!item->enabled ? QColor(Qt::gray)
                                       : option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // The label is the same in both states; only the box tells the value.
        painter->drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, "True");
        painter->restore();
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

QSize PropertyGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least 20 pixels high, which leaves room for the two 10-pixel arrows of the range
    // editor.
    size.setHeight(std::max(size.height(), 20));
    return size;
}

bool PropertyGridDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    GridItem* item = PropertyGridModel::ItemOf(index);
    // Names, disabled items and other kinds keep the standard handling, including its edit
    // triggers.
    if (!item || index.column() != 1 || !item->enabled) return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (item->kind != GridKind::Command && item->kind != GridKind::Boolean)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto type = event->type();
    // Commands and check boxes act on the press, not the release.
    if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (item->kind == GridKind::Command) {
            m_pressed = index;
            m_view->viewport()->update();
            m_model.Grid().ClickButton(*item);  // the command runs once per click
        } else {
            m_model.Grid().ToggleCheck(*item);
        }
        return true;
    }
    // In a double click Qt sends the second press as MouseButtonDblClick. It is consumed here
    // without acting, so a double click runs a command or toggles a box once, not twice.
    if (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
        m_pressed = QPersistentModelIndex();
        m_view->viewport()->update();
        return true;
    }
    return false;
}

QWidget* PropertyGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    GridItem* item = PropertyGridModel::ItemOf(index);
    if (!item) return nullptr;
    if (item->kind == GridKind::Enumeration) {
        auto* combo = new QComboBox(parent);
        for (const std::string& option : item->options) combo->addItem(QString::fromStdString(option));
        // activated fires only when the user picks an entry, so filling the box commits nothing. A
        // pick is stored and the editor closed at once; the casts are needed because createEditor
        // is const and the signals are not.
        connect(combo, &QComboBox::activated, this, [this, combo] {
            emit const_cast<PropertyGridDelegate*>(this)->commitData(combo);
            emit const_cast<PropertyGridDelegate*>(this)->closeEditor(combo);
        });
        return combo;
    }
    // An integer without a value or a range falls through to the plain line edit, since
    // RangeEditor needs the range.
    if (item->kind == GridKind::Integer && item->intValue && item->range) {
        QRect row = option.rect;
        row.setLeft(0);
        return new RangeEditor(m_model.Grid(), *item, m_view, row, parent);
    }
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    return edit;
}

void PropertyGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentText(text);
    else if (auto* range = qobject_cast<RangeEditor*>(editor)) {
        // The view may call this again when the item changes during an edit; text the user has
        // typed is then kept.
        if (!range->Edit()->isModified()) range->Edit()->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->setText(text);
}

void PropertyGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    QString text;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) text = combo->currentText();
    else if (auto* range = qobject_cast<RangeEditor*>(editor)) text = range->Edit()->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(editor)) text = edit->text();
    // Text equal to the model's is not written back, so closing an editor without a change stores
    // nothing.
    if (text != index.data(Qt::EditRole).toString()) model->setData(index, text, Qt::EditRole);
}

void PropertyGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// ---- view ----

PropertyGridView::PropertyGridView(FeatureGrid& grid, QWidget* parent)
    : QWidget(parent), m_model(grid, this), m_view(new QTreeView(this)), m_description(new QLabel(this)) {
    m_view->setModel(&m_model);
    m_view->setItemDelegate(new PropertyGridDelegate(m_model, m_view));
    m_view->setHeaderHidden(true);
    m_view->setAlternatingRowColors(false);
    m_view->setUniformRowHeights(true);
    // CurrentChanged opens the editor as soon as an editable cell becomes current, without a
    // further click.
    m_view->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                            QAbstractItemView::EditKeyPressed);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->header()->setStretchLastSection(true);
    // Both columns stretch to share the viewport's width, so no horizontal scroll bar is needed.
    m_view->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setIndentation(12);
    m_view->setStyleSheet("QTreeView { gridline-color: #d8d8d8; }");

    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_description->setMinimumHeight(56);
    m_description->setFrameShape(QFrame::StyledPanel);
    m_description->setMargin(4);
    m_description->setTextFormat(Qt::RichText);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_view);
    splitter->addWidget(m_description);
    splitter->setStretchFactor(0, 1);
    splitter->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // setModel has already connected the view to modelReset, so the view has dropped its old state
    // before Rebuilt sets spans and expansion.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &PropertyGridView::Rebuilt);
    // This must follow setModel, which gives the view a new selection model.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                GridItem* item = PropertyGridModel::ItemOf(current);
                // The label renders rich text, so name and description are escaped to show
                // characters such as < literally.
                m_description->setText(item ? "<b>" + QString::fromStdString(item->name).toHtmlEscaped() + "</b><br>" +
                                                  QString::fromStdString(item->description).toHtmlEscaped()
                                            : QString());
                emit itemSelected(item, PropertyGridModel::ItemOf(previous));
            });
    // The grid may already hold items, for which no reset signal will come.
    Rebuilt();
}

void PropertyGridView::Rebuilt() {
    // Groups span both columns and every group opens, as the grid build leaves them.
    std::function<void(const QModelIndex&)> span = [&](const QModelIndex& parent) {
        for (int row = 0; row < m_model.rowCount(parent); ++row) {
            const QModelIndex index = m_model.index(row, 0, parent);
            if (GridItem* item = PropertyGridModel::ItemOf(index); item && item->kind == GridKind::Group) {
                m_view->setFirstColumnSpanned(row, parent, true);
                // Only groups are descended into; children of other kinds get no span.
                span(index);
            }
        }
    };
    span(QModelIndex());
    m_view->expandAll();
    // A reset clears the current row without emitting currentRowChanged, so the old description
    // has to be removed here.
    m_description->clear();
}

}  // namespace ombrix::panes
