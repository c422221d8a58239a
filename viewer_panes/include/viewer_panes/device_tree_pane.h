// The "Device View" pane: a toolbar with the Update command over the tree of
// interfaces and cameras.
#pragma once

#include "viewer_panes/device_tree.h"
#include "viewer_panes/device_tree_model.h"

#include <QWidget>

class QAction;
class QMenu;
class QToolBar;
class QTreeView;

namespace ombrix::panes {

class DeviceTreePane : public QWidget {
    Q_OBJECT
public:
    DeviceTreePane(DeviceTree& tree, QWidget* parent = nullptr);

    // Selects the camera's item; its selection handler then runs.
    void SelectDevice(const std::string& id);
    TreePosition Selected() const;
    QTreeView* View() const { return m_view; }
    QAction* OpenAction() const { return m_open; }
    QAction* CloseAction() const { return m_close; }
    QAction* ForceIpAction() const { return m_forceIp; }
    QAction* UpdateAction() const { return m_update; }
    // The item's context menu, as the variant has it; false when it has none.
    bool FillContextMenu(TreePosition item, QMenu& menu);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowContextMenu(const QPoint& point);
    void Reselect();
    void UpdateCommandStates();

    DeviceTree& m_tree;
    DeviceTreeModel m_model;
    QToolBar* m_toolBar;
    QTreeView* m_view;
    QAction* m_update;
    QAction* m_open;
    QAction* m_close;
    QAction* m_forceIp;
    std::string m_selectedId;  // kept across model resets
    bool m_restoring = false;
};

}  // namespace ombrix::panes
