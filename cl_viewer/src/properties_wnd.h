// The "Feature Properties" pane: the visibility combo, the toolbar and the
// feature grid over FeatureProperties, with window timers for polling.
#pragma once

#include "feature_properties.h"
#include "widget_prompts.h"

#include "viewer_panes/property_grid_view.h"

#include <QTimer>

#include <map>

class QAction;
class QComboBox;
class QToolBar;

namespace ombrix::clviewer {

class PropertiesWnd : public CaptionedPane, private PollTimers {
    Q_OBJECT
public:
    PropertiesWnd(Prompts& prompts, QWidget* parent);

    FeatureProperties& Logic() { return m_logic; }
    QComboBox* Visibility() const { return m_visibility; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QAction* RefreshAction() const { return m_refresh; }
    QAction* ImportAction() const { return m_import; }
    QAction* ExportAction() const { return m_export; }
    ombrix::panes::PropertyGridView* Grid() const { return m_grid; }
    bool TimerActive(int timerId) const;

signals:
    // Queued to the dialog: each carries its text with it.
    void outputError(const QString& line);
    void showFeatureDescription(const QString& featureName);
    // After the error line that says why.
    void cameraLost();

private:
    void Start(int timerId, uint32_t periodMs) override;
    void Stop(int timerId) override;
    void UpdateControls();

    FeatureProperties m_logic;
    QComboBox* m_visibility;
    QToolBar* m_toolBar;
    QAction* m_refresh;
    QAction* m_import;
    QAction* m_export;
    ombrix::panes::PropertyGridView* m_grid;
    std::map<int, QTimer*> m_timers;
};

}  // namespace ombrix::clviewer
