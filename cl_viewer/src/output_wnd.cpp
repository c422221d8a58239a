/*
 * Builds the output pane from two line lists on tabs and switches to whichever list was written
 * last. Descriptions replace the previous text, while error lines accumulate until the person
 * clears them from the context menu.
 */
#include "output_wnd.h"

#include "feature_description.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTabWidget>

namespace ombrix::clviewer {

OutputList::OutputList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
}

void OutputList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    connect(menu.addAction("&Clear"), &QAction::triggered, this, &QListWidget::clear);
    menu.exec(event->globalPos());
    setFocus();
}

OutputWnd::OutputWnd(QWidget* parent)
    : CaptionedPane("Output", parent), m_tabs(new QTabWidget(this)), m_description(new OutputList(m_tabs)),
      m_errors(new OutputList(m_tabs)) {
    m_tabs->setTabPosition(QTabWidget::South);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(m_description, "Feature Description");
    m_tabs->addTab(m_errors, "Error Description");
    SetContent(m_tabs);
}

void OutputWnd::AddErrorMessage(const QString& text) {
    m_errors->addItem(text);
    m_errors->scrollToBottom();
    m_tabs->setCurrentWidget(m_errors);
}

// The lines are gathered before the list is cleared, so the old description stays until the
// reading has ended. If the reading fails midway, the lines gathered so far are still shown. The
// error is added last, which leaves the error tab in front.
void OutputWnd::UpdateFeatureDescription(const std::string& featureName, GenApi::INodeMap* map) {
    if (featureName.empty()) return;
    std::vector<std::string> lines;
    std::string failure;
    try {
        DescribeFeature(map, featureName, &lines);
    } catch (...) {
        failure = DescriptionOf(std::current_exception());
    }
    m_description->clear();
    for (const std::string& line : lines) m_description->addItem(QString::fromStdString(line));
    m_tabs->setCurrentWidget(m_description);
    // A feature that cannot be described says why among the errors.
    if (!failure.empty()) AddErrorMessage(QString::fromStdString(ErrorLine(failure)));
}

}  // namespace ombrix::clviewer
