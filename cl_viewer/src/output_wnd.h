// The "Output" pane: the description of the selected feature and every error
// line, each on a tab of its own.
#pragma once

#include "widget_prompts.h"

#include "GenApi/GenApi.h"

#include <QListWidget>

class QTabWidget;

namespace ombrix::clviewer {

// A plain list of lines whose context menu clears it.
class OutputList : public QListWidget {
    Q_OBJECT
public:
    explicit OutputList(QWidget* parent = nullptr);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class OutputWnd : public CaptionedPane {
    Q_OBJECT
public:
    explicit OutputWnd(QWidget* parent);

    // Appends one line and brings "Error Description" to the front.
    void AddErrorMessage(const QString& text);
    // Rewrites the description and brings "Feature Description" to the front;
    // an empty name does nothing.
    void UpdateFeatureDescription(const std::string& featureName, GenApi::INodeMap* map);

    QTabWidget* Tabs() const { return m_tabs; }
    OutputList* DescriptionList() const { return m_description; }
    OutputList* ErrorList() const { return m_errors; }

private:
    QTabWidget* m_tabs;
    OutputList* m_description;
    OutputList* m_errors;
};

}  // namespace ombrix::clviewer
