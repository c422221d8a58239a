// Lumora40's main window: the command bar, the caption bar, the camera
// windows, the three panes and the status bar. It routes the panes' and the
// views' announcements, opens one window per opened camera and forwards the
// views' feature reads and writes to the property pane.
#pragma once

#include "camera_session.h"

#include "gentl/gentl_api.h"
#include "viewer_panes/device_tree_pane.h"
#include "viewer_panes/force_ip_dialog.h"
#include "viewer_panes/output_pane.h"
#include "viewer_panes/property_pane.h"

#include <QMainWindow>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QDockWidget;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QSettings;

namespace ombrix::panes {
class ToolBarCustomization;
}

namespace ombrix::viewer {

class CaptionBar;
class CommandBar;
class ImageView;

constexpr int kDefaultApplicationLook = 218;

class MainFrame : public QMainWindow, public panes::PaneHost {
    Q_OBJECT
public:
    // When the device tree lists the cameras: at once, or once the window has
    // painted itself, so that the person sees it while the discovery waits.
    enum class Discovery { Now, AfterFirstPaint };
    // Without prompts, the frame asks in dialogs of its own.
    MainFrame(const gentl::GenTLApi& api, TL_HANDLE system, QSettings& settings, panes::UserPrompts* prompts = nullptr,
              Discovery discovery = Discovery::Now);
    ~MainFrame() override;

    // panes::PaneHost
    const gentl::GenTLApi& Api() const override { return m_api; }
    TL_HANDLE SystemHandle() const override { return m_system; }
    std::string CurrentDeviceId() const override { return m_currentDeviceId; }
    void SetCurrentDeviceId(const std::string& id) override { m_currentDeviceId = id; }
    int32_t ReportGenTLError(const std::string& prefix, const std::string& text) override;
    void DeviceOpened() override;
    void DeviceCloseRequested() override;
    void DeviceSelected() override;
    void CloseCurrentDeviceWindow() override;

    // Shows a producer error the grab thread carried here (its code and text).
    int32_t ReportCarriedError(const std::string& prefix, int32_t code, const std::string& producerText);
    void ShowErrorMessage(const std::string& text);
    void ShowCaptionText(const std::string& text);
    void HideCaptionBar();
    // The status bar's panes back to their captions, for a window that has shown nothing yet.
    void ResetStatusTexts();
    void SetFrameCountText(const std::string& id, const std::string& text);
    void SetFpsText(const std::string& id, const std::string& text);
    void SetDisplayInfoText(const std::string& id, const std::string& text);
    void SetPacketInfoText(const std::string& id, const std::string& text);
    IF_HANDLE GetInterfaceHandle(const std::string& id) const { return m_tree.GetInterfaceHandle(id); }
    PORT_HANDLE GetDevicePort(const std::string& id) const { return m_tree.GetDevicePort(id); }
    DEV_HANDLE GetDeviceHandle(const std::string& id) const { return m_tree.GetDeviceHandle(id); }

    // A new view is ready: the camera's device options join the property pane.
    void ViewReady(const std::string& id);
    // The grab started or stopped: values, locks and availability change.
    void UpdateProperties() { m_features.UpdateProperties(); }
    // A view activated by the person: it becomes the current camera.
    void ViewActivated(const std::string& id);
    // A closing view's session: its threads end away from the user interface,
    // then the camera is closed and another window becomes current.
    void RetireSession(std::unique_ptr<CameraSession> session, const std::string& id);
    // Closes the camera's window later, from the event loop.
    void CloseDeviceWindow(const std::string& id);

    QMdiSubWindow* FindDeviceWindow(const std::string& id) const;
    ImageView* ActiveView() const;
    QAction* Action(int id) const;
    panes::UserPrompts& Prompts() { return m_prompts; }
    double RecordRate();
    std::string RecordFolder() const;

    // For the tests: the parts a person sees.
    panes::DeviceTree& Tree() { return m_tree; }
    panes::FeaturePane& Features() { return m_features; }
    panes::OutputPane* Output() const { return m_output; }
    QMdiArea* MdiArea() const { return m_mdi; }
    QLabel* StatusPane(int index) const { return m_statusPanes[index]; }
    CaptionBar* Caption() const { return m_caption; }
    CommandBar* CommandBarWidget() const { return m_commandBar; }
    int ApplicationLook() const { return m_look; }
    void RunCommand(int id);
    panes::ToolBarCustomization& ToolBars() { return *m_toolBars; }
    // The pane menu: panes, toolbars, then "Customize...".
    QMenu* createPopupMenu() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // A window that grows gives the side panes a narrower one squeezed their usual width back.
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateActions();
    void CreateStatusBar();
    void CreateDocks();
    void CreateCustomization();
    // The device tree's first discovery, when it waited for the window.
    void DiscoverOnce();
    void OpenView(const std::string& id);
    void OnViewClosed(const std::string& id);
    void LoadCurrentDevice();
    void SetApplicationLook(int look);
    void TogglePane(QDockWidget* dock, bool* shown);
    void ShowPanes(bool show);
    void UpdateCommandStates();
    void ShowAbout();
    void SetStatusText(int pane, const std::string& id, const std::string& text);

    const gentl::GenTLApi& m_api;
    TL_HANDLE m_system;
    QSettings& m_settings;
    std::string m_currentDeviceId;
    panes::DialogPrompts m_dialogPrompts{this};
    panes::UserPrompts& m_prompts;
    panes::DeviceTree m_tree{*this, m_prompts};
    panes::FeaturePane m_features{*this, m_prompts, m_tree};
    std::map<int, QAction*> m_actions;
    CommandBar* m_commandBar = nullptr;
    panes::ToolBarCustomization* m_toolBars = nullptr;
    CaptionBar* m_caption = nullptr;
    QMdiArea* m_mdi = nullptr;
    panes::OutputPane* m_output = nullptr;
    panes::DeviceTreePane* m_treePane = nullptr;
    panes::PropertyPane* m_propertyPane = nullptr;
    QDockWidget* m_treeDock = nullptr;
    QDockWidget* m_outputDock = nullptr;
    QDockWidget* m_propertyDock = nullptr;
    QLabel* m_statusPanes[4] = {};
    bool m_devicePaneShown = true, m_propertyPaneShown = true, m_outputPaneShown = true;
    int m_look = kDefaultApplicationLook;
    QTimer* m_commandUpdate = nullptr;
    bool m_discoverAfterPaint = false;

    // Sessions of closed windows whose threads are ending.
    struct Retiring {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinRetired(bool all);
    std::mutex m_retiringMutex;
    std::vector<Retiring> m_retiring;
};

}  // namespace ombrix::viewer
