#include "viewer_panes/property_pane.h"

#include "guarded.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace ombrix::panes {
namespace {

// Toolbar pictures, drawn: a letter on a coloured tile.
QIcon Tile(const char* letter, QColor colour) {
    QPixmap pixmap(16, 16);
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
    m_visibility->setCurrentIndex(2);
    m_visibility->setEnabled(false);
    m_search->setText("'Search (Ctrl + F)'");
    m_clearSearch->setFixedSize(25, 23);
    m_search->setFixedHeight(23);

    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(false);
    m_refresh = m_toolBar->addAction(Tile("R", QColor(0, 112, 199)), "");
    m_setXml = m_toolBar->addAction(Tile("X", QColor(36, 164, 148)), "Set XML");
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

    connect(m_refresh, &QAction::triggered, this, [this] { Guarded([&] { m_pane.OnRefresh(); }); });
    connect(m_setXml, &QAction::triggered, this, [this] { Guarded([&] { m_pane.OnSetXml(); }); });
    connect(m_visibility, &QComboBox::activated, this, [this](int level) { Guarded([&] { m_pane.OnVisibilityChanged(level); }); });
    connect(&m_pane, &FeaturePane::stateChanged, this, &PropertyPane::UpdateStates);
    connect(m_grid, &PropertyGridView::itemSelected, this, [this](GridItem* item, GridItem*) {
        if (!item || item->name == kRootGroupName) return;
        auto it = m_pane.FeatureNameMap().find(item->name);
        if (it == m_pane.FeatureNameMap().end()) return;
        if (GenApi::INodeMap* map = m_pane.NodeMapHolding(it->second)) emit featureSelected(it->second, map);
    });
    UpdateStates();
}

void PropertyPane::UpdateStates() {
    m_visibility->setEnabled(m_pane.VisibilityEnabled());
    m_visibility->setCurrentIndex(m_pane.VisibilityIndex());
    const bool device = m_pane.DeviceCommandEnabled();
    m_refresh->setEnabled(device);
    m_setXml->setEnabled(device);
    for (QAction* action : m_optionActions) action->setEnabled(m_pane.OptionCommandEnabled());
}

}  // namespace ombrix::panes
