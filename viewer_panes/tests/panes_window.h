// A main window hosting the three panes as docks, standing in for the
// viewer's main frame: it is the panes' host and routes their announcements.
#pragma once

#include "viewer_panes/device_tree_pane.h"
#include "viewer_panes/force_ip_dialog.h"
#include "viewer_panes/output_pane.h"
#include "viewer_panes/property_pane.h"

#include <QMainWindow>

namespace ombrix::panes::test {

// The widgets and their logic meet here. DeviceTree and FeaturePane know the window only as their
// PaneHost, and tell it of a device through the current id followed by a notice without arguments.
class PanesWindow : public QMainWindow, public PaneHost {
    Q_OBJECT
public:
    PanesWindow(const gentl::GenTLApi& api, TL_HANDLE system);
    ~PanesWindow() override;

    const gentl::GenTLApi& Api() const override { return m_api; }
    TL_HANDLE SystemHandle() const override { return m_system; }
    std::string CurrentDeviceId() const override { return m_current; }
    void SetCurrentDeviceId(const std::string& id) override { m_current = id; }
    int32_t ReportGenTLError(const std::string& prefix, const std::string& text) override;
    void DeviceOpened() override;
    void DeviceCloseRequested() override;
    void DeviceSelected() override;
    void CloseCurrentDeviceWindow() override;

    DeviceTree& Tree() { return m_tree; }
    FeaturePane& Features() { return m_features; }
    DeviceTreePane* TreePane() const { return m_treePane; }
    PropertyPane* Properties() const { return m_propertyPane; }
    OutputPane* Output() const { return m_output; }

private:
    void CloseDevice(const std::string& id);

    // Only a reference is kept, so the producer library has to outlive the window.
    const gentl::GenTLApi& m_api;
    TL_HANDLE m_system;
    std::string m_current;
    DialogPrompts m_prompts{this};
    // Declaration order matters: the tree is given the prompts, and the feature pane is given
    // both, so each must be declared after what it uses.
    DeviceTree m_tree{*this, m_prompts};
    FeaturePane m_features{*this, m_prompts, m_tree};
    // These are created in the constructor body, after the logic above, and have the window as
    // their Qt parent.
    OutputPane* m_output;
    DeviceTreePane* m_treePane;
    PropertyPane* m_propertyPane;
};

}  // namespace ombrix::panes::test
