// The property pane: visibility level, search row, toolbar and the feature
// grid of the current camera.
#pragma once

#include "viewer_panes/feature_pane.h"
#include "viewer_panes/property_grid_view.h"

#include <QWidget>

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;

namespace ombrix::panes {

class PropertyPane : public QWidget {
    Q_OBJECT
public:
    PropertyPane(FeaturePane& pane, QWidget* parent = nullptr);

    QComboBox* Visibility() const { return m_visibility; }
    QLineEdit* Search() const { return m_search; }
    PropertyGridView* Grid() const { return m_grid; }
    QAction* RefreshAction() const { return m_refresh; }
    QAction* SetXmlAction() const { return m_setXml; }
    const std::vector<QAction*>& OptionActions() const { return m_optionActions; }
    QAction* AddBookmarkAction() const { return m_addBookmark; }
    QAction* DeleteBookmarkAction() const { return m_deleteBookmark; }
    // The bookmark menu: add, delete, a separator and the bookmarks.
    QMenu* BuildBookmarkMenu();

signals:
    // A feature was selected in the grid: its node name and the node map that holds it.
    void featureSelected(const std::string& featureName, GenApi::INodeMap* map);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void UpdateStates();
    void FocusSearch();

    FeaturePane& m_pane;
    QComboBox* m_visibility;
    QLineEdit* m_search;
    QPushButton* m_clearSearch;
    QToolBar* m_toolBar;
    PropertyGridView* m_grid;
    QAction* m_refresh;
    QAction* m_setXml;
    std::vector<QAction*> m_optionActions;  // packet-size search, import, export, bookmarks
    QAction* m_addBookmark;
    QAction* m_deleteBookmark;
};

}  // namespace ombrix::panes
