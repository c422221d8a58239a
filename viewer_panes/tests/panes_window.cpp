/*
 * Docks the panes around a plain label and does what they ask of their host. The tree and feature
 * logic are members of the window and the panes are widgets over them, so construction and
 * destruction follow a fixed order. The current device's id is the shared state: once it is set,
 * the opened and selected notices load that device's features and options. Errors go to the output
 * pane, and some of them to the status bar too.
 */
#include "panes_window.h"

#include <QDockWidget>
#include <QLabel>
#include <QMetaObject>
#include <QStatusBar>

namespace ombrix::panes::test {

PanesWindow::PanesWindow(const gentl::GenTLApi& api, TL_HANDLE system) : m_api(api), m_system(system) {
    setWindowTitle("Ombrix camera panes");
    auto* centre = new QLabel("No image view", this);
    centre->setAlignment(Qt::AlignCenter);
    centre->setStyleSheet("background: rgb(96, 96, 96); color: rgb(220, 220, 220);");
    setCentralWidget(centre);

    // The output pane is made first: filling the tree may report an error to this window, and
    // ReportGenTLError writes through m_output.
    m_output = new OutputPane(m_prompts, this);
    m_tree.Fill();
    m_treePane = new DeviceTreePane(m_tree, this);
    m_propertyPane = new PropertyPane(m_features, this);
    const std::tuple<const char*, QWidget*, Qt::DockWidgetArea> docks[] = {
        {"Device View", m_treePane, Qt::LeftDockWidgetArea},
        {"Properties", m_propertyPane, Qt::RightDockWidgetArea},
        {"Output", m_output, Qt::BottomDockWidgetArea},
    };
    QList<QDockWidget*> sides;
    for (const auto& [title, widget, area] : docks) {
        auto* dock = new QDockWidget(title, this);
        dock->setObjectName(title);
        dock->setWidget(widget);
        addDockWidget(area, dock);
        if (area != Qt::BottomDockWidgetArea) sides.append(dock);
    }
    // The sizes pair with sides in the order of docks, so the tree gets 270 and the properties
    // 400. The bottom dock is left out because only widths are set here.
    resizeDocks(sides, {270, 400}, Qt::Horizontal);
    connect(m_propertyPane, &PropertyPane::featureSelected, this,
            [this](const std::string& name, GenApi::INodeMap* map) { m_output->ShowFeatureDescription(name, map); });
}

PanesWindow::~PanesWindow() {
    // The views go before the logic they show, which are members of this window.
    delete m_propertyPane;
    delete m_treePane;
    // Taken down from the user to the used: first the features that read through the device
    // handles, then the devices, then the interfaces they were opened on.
    m_features.DeleteAllDevices();
    m_tree.CloseAllDevices();
    m_tree.CloseAllInterfaces();
}

int32_t PanesWindow::ReportGenTLError(const std::string& prefix, const std::string& text) {
    const GenTLErrorLine line = ComposeGenTLError(m_api, prefix, text);
    if (line.forCaption) statusBar()->showMessage(QString::fromStdString(line.text));
    m_output->AddErrorMessage(line.text);
    return line.code;
}

// No image view here: the device options are bound as soon as the camera is current.
void PanesWindow::DeviceOpened() {
    if (!m_features.LoadDevice(m_current)) m_output->AddErrorMessage("Unable to open device " + m_current);
    m_features.LoadDeviceOptions(m_current);
}

void PanesWindow::DeviceSelected() {
    // Unlike DeviceOpened, this adds no line of its own when the device cannot be loaded, and then
    // leaves the options alone.
    if (m_features.LoadDevice(m_current)) m_features.LoadDeviceOptions(m_current);
}

void PanesWindow::DeviceCloseRequested() { CloseDevice(m_current); }

void PanesWindow::CloseCurrentDeviceWindow() {
    // Later, from the event loop; dropped with the window.
    QMetaObject::invokeMethod(this, [this] { CloseDevice(m_features.GetCurrentDevice()); }, Qt::QueuedConnection);
}

void PanesWindow::CloseDevice(const std::string& id) {
    m_tree.CloseDevice(id);
    m_features.CloseDevice(id);
    m_output->ClearDescription();
}

}  // namespace ombrix::panes::test
