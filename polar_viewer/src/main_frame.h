// Lumora's main window: menus, the standard toolbar, a status bar, the
// device tree and the feature pane tabbed on the left, the output pane at
// the bottom, and one camera window per opened camera in the MDI area. It
// routes the panes' and the views' announcements about the current camera.
#pragma once

#include "gentl/gentl_api.h"
#include "output_pane.h"
#include "viewer_panes/device_tree_pane.h"
#include "viewer_panes/force_ip_dialog.h"
#include "viewer_panes/property_pane.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSettings;

namespace ombrix::panes {
class ToolBarCustomization;
}

namespace ombrix::lumora {

class BasicCommandMenus;
class ChildFrame;
class DegreeWindow;
class LumoraView;
class SavePrompt;

// The "New" dialog: which of the registered document types File New creates,
// by index; nothing on Cancel. Behind an interface so that tests answer it.
class DocumentTypePrompt {
public:
    virtual ~DocumentTypePrompt() = default;
    virtual std::optional<int> AskDocumentType(const std::vector<std::string>& names) = 0;
};

class MainFrame : public QMainWindow, public panes::PaneHost {
    Q_OBJECT
public:
    // Without a prompt, File New asks in a dialog of its own.
    MainFrame(const gentl::GenTLApi& api, TL_HANDLE system, QSettings& settings, SavePrompt& savePrompt,
              DocumentTypePrompt* documentTypes = nullptr);
    ~MainFrame() override;

    // The panes' host.
    const gentl::GenTLApi& Api() const override { return m_api; }
    TL_HANDLE SystemHandle() const override { return m_system; }
    std::string CurrentDeviceId() const override { return m_currentDevice; }
    void SetCurrentDeviceId(const std::string& id) override { m_currentDevice = id; }
    int32_t ReportGenTLError(const std::string& prefix, const std::string& text) override;
    void DeviceOpened() override;
    void DeviceCloseRequested() override;
    void DeviceSelected() override;
    void CloseCurrentDeviceWindow() override;
    void ShowErrorMessage(const std::string& text) override { ShowOutputError(text); }
    bool ActivateDeviceWindow(const std::string& id) override;

    // Services to the views and the degree windows.
    panes::FeaturePane& Features() { return m_features; }
    panes::DeviceTree& Tree() { return m_tree; }
    OutputPane* Output() const { return m_output; }
    panes::UserPrompts& Prompts() { return m_prompts; }
    void ShowOutputError(const std::string& text);
    // A view is ready: its camera's device options are bound, from the event loop.
    void ViewReady(const std::string& id);
    // A view became active: its camera becomes current.
    void ViewActivated(const std::string& id);
    // A view is going: its camera is closed.
    void ViewDestroyed(const std::string& id);
    // Closes the window later, from the event loop.
    void CloseWindowLater(QMdiSubWindow* window);
    // The MDI child titled so, or null.
    QMdiSubWindow* FindChild(const std::string& title) const;
    // The current camera's degree window, opened when there is none.
    DegreeWindow* OpenDegreeWindow();
    void StartGrabOfCurrentDevice();
    void StopGrabOfCurrentDevice();

    QMdiArea* MdiArea() const { return m_mdi; }
    QAction* Action(const QString& text) const;
    // File New (Ctrl+N): asks which document type, then opens its window for the current camera.
    void OnFileNew();
    // The pane menu of the docking area.
    QMenu* createPopupMenu() override;
    panes::ToolBarCustomization& ToolBars() { return *m_toolBars; }
    BasicCommandMenus& Menus() { return *m_menus; }

private:
    void CreateMenusAndToolBar();
    void CreatePanes();
    void UpdateCommandStates();
    LumoraView* ActiveView() const;
    DegreeWindow* ActiveDegreeWindow() const;
    LumoraView* ViewOfCurrentDevice() const;
    void OnSubWindowActivated(QMdiSubWindow* window);
    void ShowAbout();

    const gentl::GenTLApi& m_api;
    TL_HANDLE m_system;
    QSettings& m_settings;
    SavePrompt& m_savePrompt;
    std::unique_ptr<DocumentTypePrompt> m_ownDocumentTypes;
    DocumentTypePrompt* m_documentTypes;
    unsigned m_applicationLook = 214;
    std::string m_currentDevice;
    panes::DialogPrompts m_prompts{this};
    panes::DeviceTree m_tree{*this, m_prompts, panes::PaneVariant::Lumora};
    panes::FeaturePane m_features{*this, m_prompts, m_tree, panes::PaneVariant::Lumora};
    QMdiArea* m_mdi = nullptr;
    OutputPane* m_output = nullptr;
    panes::DeviceTreePane* m_treePane = nullptr;
    panes::PropertyPane* m_propertyPane = nullptr;
    QAction* m_customize = nullptr;
    panes::ToolBarCustomization* m_toolBars = nullptr;
    BasicCommandMenus* m_menus = nullptr;
    std::vector<QMenu*> m_documentMenus;  // shown while a camera or degree window is open
    struct Command {
        QAction* action;
        std::function<bool()> enabled;
        std::function<bool()> checked;
    };
    std::vector<Command> m_commands;
};

}  // namespace ombrix::lumora
