// Lumora's "Output" pane: the description of the selected feature and the
// list of every error and warning line, one list entry per line.
#pragma once

#include "GenApi/GenApi.h"

#include <QListWidget>
#include <QWidget>

#include <string>

class QTabWidget;

namespace ombrix::lumora {

// A list with the context menu "&Clear"; its horizontal scroll bar follows the widest line.
class OutputList : public QListWidget {
    Q_OBJECT
public:
    explicit OutputList(QWidget* parent = nullptr);
    void AddLine(const std::string& text);
    void Clear();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class OutputPane : public QWidget {
    Q_OBJECT
public:
    explicit OutputPane(QWidget* parent = nullptr);

    // Appends one line (also an empty one) and brings "Error Description" to the front.
    void AddErrorMessage(const std::string& text);
    // Rewrites "Feature Description" for the feature; a GenICam failure goes to the error list.
    void UpdateFeatureDescription(const std::string& featureName, GenApi::INodeMap* map);
    void ClearDescription();

    OutputList* DescriptionList() const { return m_description; }
    OutputList* ErrorList() const { return m_errors; }
    QTabWidget* Tabs() const { return m_tabs; }

private:
    QTabWidget* m_tabs;
    OutputList* m_description;
    OutputList* m_errors;
};

}  // namespace ombrix::lumora
