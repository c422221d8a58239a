/*
 * Shows text lines in two lists on tabs along the bottom edge. Feature text is extracted from the
 * node map, rendered to lines and replaces the old description, while error lines pile up until
 * their list is cleared. Adding an error or updating a description also selects the tab it went
 * to.
 */
#include "output_pane.h"

#include "viewer_panes/feature_description.h"

#include "shell_texts.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ombrix::lumora {

OutputList::OutputList(QWidget* parent) : QListWidget(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void OutputList::AddLine(const std::string& text) {
    addItem(QString::fromStdString(text));
    scrollToBottom();
}

void OutputList::Clear() { clear(); }

void OutputList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction("&Clear", this, &OutputList::Clear);
    menu.addSeparator();
    menu.exec(event->globalPos());
    // exec() blocks until the menu closes; the list then takes the keyboard focus.
    setFocus();
}

OutputPane::OutputPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setTabPosition(QTabWidget::South);
    m_description = new OutputList(m_tabs);
    m_errors = new OutputList(m_tabs);
    m_tabs->addTab(m_description, "Feature Description");
    m_tabs->addTab(m_errors, "Error Description");
    layout->addWidget(m_tabs);
}

void OutputPane::AddErrorMessage(const std::string& text) {
    m_errors->AddLine(text);
    m_tabs->setCurrentWidget(m_errors);
}

void OutputPane::UpdateFeatureDescription(const std::string& featureName, GenApi::INodeMap* map) {
    // An empty name leaves the previous description and the selected tab as they are.
    if (featureName.empty()) return;
    m_description->Clear();
    const panes::FeatureFacts facts = panes::ExtractFeatureFacts(map, featureName);
    for (const std::string& line : panes::RenderDescriptionLines(facts)) m_description->AddLine(line);
    if (!facts.error.empty()) {
        AddErrorMessage(facts.error);
        // AddErrorMessage has already selected the error tab; going on would hide it behind the
        // description.
        return;
    }
    m_tabs->setCurrentWidget(m_description);
}

void OutputPane::ClearDescription() { m_description->Clear(); }

}  // namespace ombrix::lumora
