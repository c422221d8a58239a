/*
 * Runs the main window around a single camera session. The constructor makes the fixed controls,
 * and Init must then succeed before the handlers run, because they use the two panes without
 * checking them. Connecting opens the session and lends its node map to the property pane, and
 * choosing another description replaces that map. Disconnecting, losing the camera and closing all
 * take the map from the pane first and release the session afterwards. Work that could collide
 * with a running serial exchange waits for the exchange to become idle.
 */
#include "lumora_cl_dlg.h"

#include "about_dlg.h"
#include "dialog_layout.h"

#include "viewer_panes/program_icon.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

namespace ombrix::clviewer {

namespace {
constexpr const char* kDialogTitle = "Lumora-CL";
// 411 x 522 dialog units of an 8 pt dialog font.
constexpr int kInitialWidth = 616;
constexpr int kInitialHeight = 848;

QLabel* RightAligned(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QFrame* BlackFrame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::Box);
    frame->setStyleSheet("QFrame { border: 1px solid black; }");
    return frame;
}

// Takes the entries by value so that sorting leaves the caller's list alone. With no entries the
// current text stays empty, which OnConnectButton reports as nothing selected.
void Fill(QComboBox* list, std::vector<std::string> entries) {
    std::sort(entries.begin(), entries.end());  // the lists are sorted controls
    list->clear();
    for (const auto& entry : entries) list->addItem(QString::fromStdString(entry));
    if (list->count() > 0) list->setCurrentIndex(0);
}
}  // namespace

LumoraCLDlg::LumoraCLDlg(Prompts& prompts)
    : m_prompts(prompts), m_portGroup(new QGroupBox("Select  Port && Device", this)),
      m_portLabel(RightAligned("Select Port", this)), m_deviceLabel(RightAligned("Select Device", this)),
      m_portList(new QComboBox(this)), m_deviceList(new QComboBox(this)),
      m_connectButton(new QPushButton("Connect", this)), m_controlGroup(new QGroupBox("Control", this)),
      m_xmlLabel(RightAligned("Select XML", this)), m_xmlList(new QComboBox(this)), m_propertyFrame(BlackFrame(this)),
      m_outputFrame(BlackFrame(this)) {
    setWindowTitle(kDialogTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(panes::ProgramIcon("LumoraCL"));
    setSizeGripEnabled(true);
    // Push buttons in a QDialog are auto-default, so Enter could otherwise press this one.
    m_connectButton->setAutoDefault(false);
    m_xmlList->setEnabled(false);
    connect(m_connectButton, &QPushButton::clicked, this, &LumoraCLDlg::OnConnectButton);
    // The activated signal comes only from a person's choice, not from setCurrentIndex, so
    // ShowCurrentXmlId can move the selection without starting another change of description.
    connect(m_xmlList, &QComboBox::activated, this, &LumoraCLDlg::OnXmlSelChange);
    resize(kInitialWidth, kInitialHeight);
}

// The panes are child widgets and live until the base class destructor, so ShutDown can still take
// the node map from the property pane here. After a normal close it returns at once.
LumoraCLDlg::~LumoraCLDlg() { ShutDown(); }

bool LumoraCLDlg::Init() {
    if (!CreatePanes()) return false;
    FillPortList();
    FillDeviceList();
    return true;
}

bool LumoraCLDlg::CreatePanes() {
    m_properties = new PropertiesWnd(m_prompts, this);
    m_output = new OutputWnd(this);
    // The panes' messages arrive as queued signals with their text.
    connect(m_properties, &PropertiesWnd::outputError, this, &LumoraCLDlg::OnOutputError, Qt::QueuedConnection);
    connect(m_properties, &PropertiesWnd::showFeatureDescription, this, &LumoraCLDlg::OnShowFeatureDescription);
    // Queued: the pane is still inside its failed exchange when it signals.
    connect(m_properties, &PropertiesWnd::cameraLost, this, &LumoraCLDlg::OnCameraLost, Qt::QueuedConnection);
    // The pane gets the session's own exchange, so the idle waits in this dialog also cover the
    // pane's reads and writes.
    m_properties->Logic().SetExchange(&m_session.Exchange());
    LayoutControls();
    return true;
}

void LumoraCLDlg::LayoutControls() {
    const DialogLayout l = ComputeDialogLayout(width(), height());
    const std::pair<QWidget*, QRect> places[] = {
        {m_portGroup, l.portGroup},       {m_portLabel, l.portLabel},         {m_deviceLabel, l.deviceLabel},
        {m_portList, l.portCombo},        {m_deviceList, l.deviceCombo},      {m_connectButton, l.connectButton},
        {m_controlGroup, l.controlGroup}, {m_xmlLabel, l.xmlLabel},           {m_xmlList, l.xmlCombo},
        {m_propertyFrame, l.propertyFrame}, {m_outputFrame, l.outputFrame},   {m_properties, l.propertyPane},
        {m_output, l.outputPane}};
    // The pane pointers are null until CreatePanes has run, and a layout before that must skip
    // them.
    for (const auto& [widget, rect] : places)
        if (widget) widget->setGeometry(rect);
    // Panes above their frames.
    if (m_properties) m_properties->raise();
    if (m_output) m_output->raise();
}

void LumoraCLDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void LumoraCLDlg::keyPressEvent(QKeyEvent* event) {
    // Neither Enter nor Escape closes the window.
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LumoraCLDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    connect(menu.addAction("&About LumoraCL..."), &QAction::triggered, this, &LumoraCLDlg::ShowAbout);
    menu.exec(event->globalPos());
}

void LumoraCLDlg::ShowAbout() {
    AboutDlg about(this);
    about.exec();
}

void LumoraCLDlg::Report(const std::string& line) { m_output->AddErrorMessage(QString::fromStdString(line)); }

void LumoraCLDlg::OnOutputError(const QString& line) { m_output->AddErrorMessage(line); }

void LumoraCLDlg::OnShowFeatureDescription(const QString& featureName) {
    // Reading the node may ask the camera.
    m_session.Exchange().WhenIdle(this, [this, name = featureName.toStdString()] {
        // Fetched when the work runs, not when the signal arrives, because the session's map may
        // have been replaced or released while this waited.
        GenApi::CNodeMapRef* map = m_session.NodeMap();
        m_output->UpdateFeatureDescription(name, map ? map->_Ptr() : nullptr);
    });
}

void LumoraCLDlg::FillPortList(bool quietWhenNone) {
    try {
        Fill(m_portList, m_session.ListPorts());
    } catch (...) {
        // ListPorts throws before Fill can touch the list, so the old ports would remain; the
        // quiet case has to clear them itself. In the other case the list keeps its entries and a
        // message box gives the reason.
        if (quietWhenNone) m_portList->clear();
        else m_prompts.ShowMessage(ErrorLine(DescriptionOf(std::current_exception())));
    }
}

void LumoraCLDlg::FillDeviceList() {
    try {
        Fill(m_deviceList, m_session.ListDevices());
    } catch (...) {
        m_prompts.ShowMessage(ErrorLine(DescriptionOf(std::current_exception())));
    }
}

void LumoraCLDlg::OnConnectButton() {
    if (m_connected) {
        DisconnectCamera();
        ShowDisconnected();
        return;
    }
    if (m_portList->currentText().isEmpty()) {
        Report(ErrorLine("PortID is not selected"));
        return;
    }
    if (m_deviceList->currentText().isEmpty()) {
        Report(ErrorLine("DeviceIDTemplate is not selected"));
        return;
    }
    // The controls switch to the connected state only after success; a failed attempt leaves port
    // and device open to another choice.
    if (!ConnectCamera()) return;
    m_portList->setEnabled(false);
    m_deviceList->setEnabled(false);
    m_connectButton->setText("Disconnect");
    m_xmlList->setEnabled(true);
    m_connected = true;
}

bool LumoraCLDlg::ConnectCamera() {
    m_xmlList->clear();
    const auto report = [this](const std::string& line) { Report(line); };
    if (!m_session.Connect(m_portList->currentText().toStdString(), m_deviceList->currentText().toStdString(), report))
        return false;
    for (const auto& entry : m_session.XmlEntries()) m_xmlList->addItem(QString::fromStdString(entry));
    ShowCurrentXmlId();
    const QString model = QString::fromStdString(m_session.CameraModel());
    setWindowTitle(model);
    m_properties->Logic().SetDeviceModel(m_session.CameraModel());
    m_properties->Logic().SetNodeMap(m_session.NodeMap());
    return true;
}

// The XML list always shows the description in use.
void LumoraCLDlg::ShowCurrentXmlId() {
    // An identifier that is not in the list gives index -1, which leaves the box without a
    // selection.
    m_xmlList->setCurrentIndex(m_xmlList->findText(QString::fromStdString(m_session.CurrentXmlId())));
}

void LumoraCLDlg::DisconnectCamera() {
    // Resetting the baud rate needs an answering camera and an open session, so it is skipped
    // after a loss and otherwise comes before Release. The pane must drop its borrowed node map
    // before the session gives it up.
    if (!m_properties->Logic().CameraLost()) m_session.ResetBaudRate([this](const std::string& line) { Report(line); });
    m_properties->Logic().CloseDevice();
    m_session.Release();
}

void LumoraCLDlg::ShowDisconnected() {
    m_portList->setEnabled(true);
    m_deviceList->setEnabled(true);
    m_connectButton->setText("Connect");
    m_xmlList->setEnabled(false);
    m_connected = false;
}

void LumoraCLDlg::OnCameraLost() {
    m_session.Exchange().WhenIdle(this, [this] {
        // Checked when the wait ends, since the person may have disconnected or closed the window
        // in the meantime, and the release must not run again.
        if (!m_connected || m_shutDown) return;
        // Unlike CloseDevice in an ordinary disconnect, this keeps the rows on show with their
        // last values.
        m_properties->Logic().ReleaseLostNodeMap();
        m_session.Release();
        ShowDisconnected();
        setWindowTitle(kDialogTitle);  // the camera it named is gone
        FillPortList(true);  // a port that vanished with the camera is no longer offered
    });
}

void LumoraCLDlg::OnXmlSelChange(int index) {
    const std::string entry = m_xmlList->itemText(index).toStdString();
    // Picking the entry already in use does nothing, so the description is not loaded again.
    if (!m_session.Connected() || entry == m_session.CurrentXmlId()) return;
    std::string path;
    if (entry == kUserXml) {
        const auto chosen = m_prompts.AskOpenFile("XML File (*.xml)", "XML");
        if (!chosen) {
            // The box already shows the entry just picked, so cancelling the file dialog has to
            // put the selection back.
            ShowCurrentXmlId();
            return;
        }
        path = *chosen;
    }
    // The pane gets a node map only if the selection succeeded. The list is then set from the
    // session in both cases, so a failed choice does not stay selected.
    if (m_session.SelectXml(entry, path, [this](const std::string& line) { Report(line); }))
        m_properties->Logic().SetNodeMap(m_session.NodeMap());
    ShowCurrentXmlId();
}

void LumoraCLDlg::closeEvent(QCloseEvent* event) {
    if (m_session.Exchange().Busy()) {
        // The node map is in use below this call: close once the exchange ends.
        event->ignore();
        // The repeated close comes through this handler again, so it is put off once more if
        // another exchange has started by then.
        m_session.Exchange().WhenIdle(this, [this] { close(); });
        return;
    }
    ShutDown();
    QDialog::closeEvent(event);
}

// Reached from both closeEvent and the destructor; the flag lets only the first call do the work.
// It also stops a waiting OnCameraLost handler from touching the session afterwards.
void LumoraCLDlg::ShutDown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // The panes may be missing if Init was never run, hence the null checks. A node map stands for
    // a connected camera, and a lost one is not asked to reset its baud rate.
    if (m_session.NodeMap() && !(m_properties && m_properties->Logic().CameraLost()))
        m_session.ResetBaudRate([this](const std::string& line) { Report(line); });
    if (m_properties) m_properties->Logic().CloseDevice();
    m_session.Release();
}

}  // namespace ombrix::clviewer
