// Lumora's main window: menus, the standard toolbar, a status bar, the
// device tree and the feature pane tabbed on the left, the output pane at
// the bottom, and one camera window per opened camera in the MDI area. It
// routes the panes' and the views' announcements about the current camera.
#pragma once

#include "gentl/gentl_api.h"
#include "output_pane.h"
#include "shell_dialogs.h"
#include "view_host.h"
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
class QPrinter;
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

class MainFrame : public QMainWindow, public panes::PaneHost, public LumoraViewHost {
    Q_OBJECT
public:
    // Without prompts, the frame asks in dialogs of its own.
    MainFrame(const gentl::GenTLApi& api, TL_HANDLE system, QSettings& settings, SavePrompt& savePrompt,
              ShellPrompts* prompts = nullptr);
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

    // The views' host.
    panes::FeaturePane& Features() override { return m_features; }
    panes::DeviceTree& Tree() override { return m_tree; }
    panes::UserPrompts& Prompts() override { return m_prompts; }
    void ShowOutputError(const std::string& text) override;
    void ViewReady(const std::string& id) override;
    void ViewActivated(const std::string& id) override;
    void ViewDestroyed(const std::string& id) override;
    void CloseWindowLater(QMdiSubWindow* window) override;
    bool ShowDegreeWindow() override { return OpenDegreeWindow() != nullptr; }
    void CloseDegreeWindow(const std::string& id) override;
    void StartGrabOfCurrentDevice() override;
    void StopGrabOfCurrentDevice() override;

    OutputPane* Output() const { return m_output; }
    // The MDI child titled so, or null.
    QMdiSubWindow* FindChild(const std::string& title) const;
    // The current camera's degree window, opened when there is none.
    DegreeWindow* OpenDegreeWindow();

    QMdiArea* MdiArea() const { return m_mdi; }
    QAction* Action(const QString& text) const;
    // File New (Ctrl+N): asks which document type, then opens its window for the current camera.
    void OnFileNew();
    // File Open (Ctrl+O): asks for a file; a document holds nothing of it, so
    // the file opens the current camera's window as File New's first type does.
    void OnFileOpen();
    // Print Setup: the page set-up of the printer Print (Ctrl+P) prints on.
    void OnPrintSetup();
    // Print: the active camera window's picture, fitted to the page.
    void OnPrint();
    // The windows dialog ("&Windows...").
    void OnWindows();
    // F6 and Shift+F6: the keyboard goes to the next or the previous pane:
    // the active window's views, then the panes on the left and the output.
    void MoveToPane(int step);
    QPrinter& Printer();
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
    void CreateAccelerators();
    // Opens the window of the document type for the current camera, or says why not.
    void OpenDocument(int type);
    // Copy, Cut, Paste and Undo go to the widget with the keyboard.
    void EditCommand(const char* slot);
    QList<QWidget*> PaneRing() const;

    const gentl::GenTLApi& m_api;
    TL_HANDLE m_system;
    QSettings& m_settings;
    SavePrompt& m_savePrompt;
    std::unique_ptr<ShellPrompts> m_ownShellPrompts;
    ShellPrompts* m_shellPrompts;
    std::unique_ptr<QPrinter> m_printer;  // made when first asked for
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
