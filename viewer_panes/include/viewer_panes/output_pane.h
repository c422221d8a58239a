// The "Output" pane: the description of the selected feature and the list
// of every error the viewer reported.
#pragma once

#include "viewer_panes/feature_description.h"
#include "viewer_panes/pane_host.h"

#include <QTextEdit>
#include <QWidget>

class QTabWidget;

namespace ombrix::panes {

// A read-only page with the pane's context menu (Select All, Copy, Clear).
class OutputList : public QTextEdit {
    Q_OBJECT
public:
    explicit OutputList(QWidget* parent = nullptr);
    void Clear();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class OutputPane : public QWidget {
    Q_OBJECT
public:
    OutputPane(UserPrompts& prompts, QWidget* parent = nullptr);

    // Appends the text and a line break where the caret is (a selection is
    // replaced) and brings "Error Message" to the front; empty text does nothing.
    void AddErrorMessage(const std::string& text);
    void ClearDescription();
    // Stores the feature and its node map and rewrites the description.
    void ShowFeatureDescription(const std::string& featureName, GenApi::INodeMap* map);
    void UpdateFeatureDescription();

    OutputList* DescriptionPage() const { return m_description; }
    OutputList* ErrorPage() const { return m_errors; }
    QTabWidget* Tabs() const { return m_tabs; }

private:
    UserPrompts& m_prompts;
    QTabWidget* m_tabs;
    OutputList* m_description;
    OutputList* m_errors;
    GenApi::INodeMap* m_map = nullptr;
    std::string m_featureName;
};

}  // namespace ombrix::panes
