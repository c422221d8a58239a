/*
 * Builds the main window around an area of camera windows and keeps tree, feature pane, status
 * panes and windows on the same camera through one shared value, the current device ID. Commands
 * become actions that end in RunCommand, which handles the window's own and passes the rest to the
 * active view. An opened camera goes through DeviceOpened, then a posted OpenView. On closing, the
 * view's session goes to RetireSession, whose thread ends the grab and closes the stream, then
 * posts OnViewClosed to close the camera. Widgets are touched on the frame's thread, so worker
 * threads must post their calls.
 */
#include "main_frame.h"

#include "bars.h"
#include "commands.h"
#include "image_view.h"
#include "viewer_panes/program_icon.h"
#include "viewer_panes/toolbar_customization.h"
#include "viewer_panes/status_pane.h"
#include "viewer_panes/status_pane_row.h"
#include "viewer_panes/window_tiling.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QMenu>
#include <QResizeEvent>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace ombrix::viewer {

namespace {

// Renaming one of these keys makes the setting saved under the old name unreachable, and the
// default applies at the next start.
constexpr const char* kLookKey = "ApplicationLook";
constexpr const char* kGeometryKey = "WindowGeometry";
constexpr const char* kStateKey = "WindowState";
constexpr const char* kHomePage = "https://www.ombrix.example/";

// Texts that size the status panes so that growing counters never move them.
const char* const kStatusSamples[4] = {
    "12345678900QWERTYUIOPASDFGHJKLZXCVBNM!@#$%^&*()",
    "1234567890",
    "12345678900QWERTYUIOPASDFGHJKLZXCVBNM12345678900",
    "12345678900QWERTYUIOPASDFGHJKLZXCVBNM123456789!@#$%^&*()_+qwertyuiop{}asdfghjkl:",
};
// Shares its index with kStatusSamples and the pane numbers of SetStatusText: 0 frame count, 1
// frame rate, 2 display, 3 packets.
const char* const kStatusInitial[4] = {"FRAME COUNT INFO", "FPS", "DISPLAY INFO", "PACKET INFO"};

// The side panes' usual widths.
constexpr int kTreeWidth = 250;
// Used for the first layout and again in resizeEvent, which brings a squeezed pane back to this
// width.
constexpr int kPropertyWidth = 330;

// The accent colour of each application look.
QColor LookAccent(int look) {
    // An unknown look, such as a stale number from the settings, gets the default colour.
    switch (look) {
    case ID_VIEW_APPLOOK_OFF_2007_BLUE: return QColor(70, 120, 190);
    case ID_VIEW_APPLOOK_OFF_2007_BLACK: return QColor(70, 70, 78);
    case ID_VIEW_APPLOOK_OFF_2007_SILVER: return QColor(140, 148, 160);
    case ID_VIEW_APPLOOK_WINDOWS_7: return QColor(90, 140, 200);
    default: return QColor(80, 150, 180);  // Office 2007, aqua
    }
}

// The command's text holds the description first and the title after the newline, and the tip
// shows them the other way round. "Stops the camera\nStop" becomes a bold "Stop" with "Stops the
// camera" below it; a text without a newline is shown as it is.
QString ToolTipOf(const CommandSpec& spec) {
    const std::string tip = spec.toolTip;
    const size_t newline = tip.find('\n');
    if (newline == std::string::npos) return QString::fromStdString(tip);
    return QString("<b>%1</b><br>%2").arg(QString::fromStdString(tip.substr(newline + 1)),
                                          QString::fromStdString(tip.substr(0, newline)));
}

}  // namespace

// The order of construction matters: the actions come first because the command bar and the
// customisation use them, then the panes, and the saved layout last. Without prompts from the
// caller, the frame uses its own m_dialogPrompts.
MainFrame::MainFrame(const gentl::GenTLApi& api, TL_HANDLE system, QSettings& settings, panes::UserPrompts* prompts,
                     Discovery discovery)
    : m_api(api), m_system(system), m_settings(settings), m_prompts(prompts ? *prompts : m_dialogPrompts),
      m_discoverAfterPaint(discovery == Discovery::AfterFirstPaint) {
    setWindowTitle("Lumora40");
    setWindowIcon(panes::ProgramIcon("Lumora40"));
    m_look = m_settings.value(kLookKey, kDefaultApplicationLook).toInt();
    CreateActions();

    auto* top = new QWidget(this);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    m_commandBar = new CommandBar(m_actions, top);
    m_caption = new CaptionBar(top);
    m_caption->SetText("Welcome to Lumora40 Viewer : Ver_1.0.1");
    topLayout->addWidget(m_commandBar);
    topLayout->addWidget(m_caption);
    // The command bar and caption take the place of the menu bar, so they stay above the docks and
    // tool bars.
    setMenuWidget(top);

    m_mdi = new QMdiArea(this);
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    m_mdi->setBackground(QColor(171, 171, 171));
    setCentralWidget(m_mdi);
    panes::AddCloseWindowKey(*this, *m_mdi);
    // Qt sends a null window when none is active any more. The command states are still refreshed
    // then, which disables the view's commands.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        if (auto* view = window ? qobject_cast<ImageView*>(window->widget()) : nullptr) ViewActivated(view->DeviceId());
        UpdateCommandStates();
    });

    CreateStatusBar();
    CreateDocks();
    CreateCustomization();
    // Needs the command bar, whose accent it sets, and the actions, one of which it checks.
    SetApplicationLook(m_look);
    // Qt finds docks and tool bars by object name, so the layout can be restored only after all of
    // them exist. On a first start both values are empty, and the restore calls change nothing.
    restoreGeometry(m_settings.value(kGeometryKey).toByteArray());
    restoreState(m_settings.value(kStateKey).toByteArray());

    // The command states follow the active view, as an idle update would.
    m_commandUpdate = new QTimer(this);
    connect(m_commandUpdate, &QTimer::timeout, this, &MainFrame::UpdateCommandStates);
    // Five times a second is enough for buttons to follow changes that no command caused, such as
    // a grab that ends by itself.
    m_commandUpdate->start(200);
    UpdateCommandStates();
    m_treePane->View()->setFocus();
    // Filtering the whole application lets Ctrl+F work wherever the focus is. It comes last
    // because eventFilter uses the tree and property panes.
    qApp->installEventFilter(this);
}

MainFrame::~MainFrame() {
    // Windows first: their sessions end their threads, which still use the panes.
    qApp->removeEventFilter(this);
    // Deleting a window deletes its view, which hands its session to RetireSession. The list is a
    // copy, so windows may go while it is walked.
    for (QMdiSubWindow* window : m_mdi->subWindowList()) delete window;
    // Waits for every session thread, since they use this frame and the GenTL functions. The
    // OnViewClosed calls they post are dropped with the frame, so the cameras are closed directly
    // below.
    JoinRetired(true);
    m_features.DeleteAllDevices();
    m_tree.CloseAllDevices();
    // Interfaces go last, because in GenTL a device belongs to the interface it was opened from.
    m_tree.CloseAllInterfaces();
}

// Makes one action per command and then hands out the shortcuts. Every ID named in a panel or menu
// must also be in Commands(), because m_actions[id] would add a null pointer for an unknown one.
void MainFrame::CreateActions() {
    auto* looks = new QActionGroup(this);
    for (const CommandSpec& spec : Commands()) {
        auto* action = new QAction(CommandIcon(spec.id), spec.caption, this);
        action->setCheckable(spec.checkable);
        action->setToolTip(ToolTipOf(spec));
        action->setData(spec.id);
        action->setObjectName(QString::number(spec.id));
        // The signal comes from a click or shortcut but not from setChecked, so
        // UpdateCommandStates can set check marks without running commands. The ID is copied into
        // the lambda.
        connect(action, &QAction::triggered, this, [this, id = spec.id] { RunCommand(id); });
        m_actions[spec.id] = action;
        // An action group is exclusive by default: checking one look unchecks the former. The look
        // IDs must stay one unbroken range, which RunCommand relies on as well.
        if (spec.id >= ID_VIEW_APPLOOK_FIRST && spec.id <= ID_VIEW_APPLOOK_WINDOWS_7) looks->addAction(action);
    }
    // Key tips: the category's key and then the element's, typed one after the other.
    for (const CategorySpec& category : Categories())
        for (const PanelSpec& panel : category.panels)
            for (const PanelElement& element : panel.elements)
                if (element.id && element.keyTip)
                    m_actions[element.id]->setShortcut(
                        QKeySequence(QString::fromStdString(KeyTipSequence(category.keyTip, element.keyTip))));
    // A menu item takes its own key tip only if no panel gave its command a shortcut before, so
    // the panel's keys win.
    const MenuSpec& file = ApplicationMenu();
    for (const auto& item : file.items)
        if (item.keyTip && m_actions[item.id]->shortcut().isEmpty())
            m_actions[item.id]->setShortcut(QKeySequence(QString::fromStdString(KeyTipSequence(file.keyTip, item.keyTip))));
    m_actions[ID_APP_ABOUT]->setShortcut(QKeySequence(QString("Alt+") + kAboutKeyTip));
    // Adding the actions to the frame itself keeps their shortcuts alive while the bar that shows
    // them is folded or hidden.
    for (auto& [id, action] : m_actions) {
        action->setShortcutContext(Qt::ApplicationShortcut);
        addAction(action);
    }
}

// Runs after CreateActions, whose actions it lists, and before the constructor restores the
// layout, so that the person's own tool bars exist by then.
void MainFrame::CreateCustomization() {
    // The dialog offers the command bar's commands: the application menu, then panel by panel.
    QList<panes::CommandCategory> categories;
    panes::CommandCategory file{ApplicationMenu().caption, {}};
    for (const auto& item : ApplicationMenu().items) file.commands << m_actions[item.id];
    categories << file;
    for (const CategorySpec& category : Categories())
        for (const PanelSpec& panel : category.panels) {
            panes::CommandCategory group{panel.caption, {}};
            for (const PanelElement& element : panel.elements) {
                // A button with a drop-down list offers its own command, if it has one, and then
                // each command of the list.
                if (element.id) group.commands << m_actions[element.id];
                for (int item : element.items) group.commands << m_actions[item];
            }
            categories << group;
        }
    m_toolBars = new panes::ToolBarCustomization(*this, m_settings, *m_actions[ID_VIEW_CUSTOMIZE], categories);
    m_toolBars->RestoreUserToolBars();
    // A right-click on the command bar offers the pane menu, as one on the docking area does.
    menuWidget()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(menuWidget(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // popup returns at once while the menu is still open, so the menu must live on the heap
        // and delete itself when it closes.
        QMenu* menu = createPopupMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(menuWidget()->mapToGlobal(at));
    });
}

// Qt calls this for a right-click on docks and tool bars, and the command bar's handler calls it
// too. The caller owns the menu. Qt returns null when it has no dock or tool bar to list; an empty
// menu then still offers the customise command.
QMenu* MainFrame::createPopupMenu() {
    QMenu* menu = QMainWindow::createPopupMenu();
    if (!menu) menu = new QMenu(this);
    menu->addSeparator();
    menu->addAction(m_actions[ID_VIEW_CUSTOMIZE]);
    return menu;
}

// Makes the four panes in the order of the text tables, so that the loop's index is the pane
// number the setters use.
void MainFrame::CreateStatusBar() {
    auto* row = new panes::StatusPaneRow(statusBar());
    for (int i = 0; i < 4; ++i) {
        auto* pane = new panes::StatusPane(kStatusInitial[i], kStatusSamples[i], row);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        // The packet pane stands at the right end, in the bar's right-hand area.
        if (i == 3) row->AddGap();
        row->AddPane(pane);
        m_statusPanes[i] = pane;
    }
    statusBar()->addWidget(row, 1);
}

void MainFrame::CreateDocks() {
    // The output pane comes first because ShowErrorMessage writes to it, and filling the tree may
    // already have something to report.
    m_output = new panes::OutputPane(m_prompts, this);
    // With a postponed discovery the tree starts empty and DiscoverOnce fills it later.
    if (!m_discoverAfterPaint) m_tree.Fill();
    m_treePane = new panes::DeviceTreePane(m_tree, this);
    m_propertyPane = new panes::PropertyPane(m_features, this);
    // Enter on a camera opens it, as a double click does.
    m_treePane->View()->installEventFilter(this);
    // Each title is also the dock's object name, under which Qt saves its place: a renamed dock
    // loses its saved position. The last column tells which member receives the new dock.
    const std::tuple<const char*, QWidget*, Qt::DockWidgetArea, QDockWidget**> docks[] = {
        {"Device View", m_treePane, Qt::LeftDockWidgetArea, &m_treeDock},
        {"Output", m_output, Qt::BottomDockWidgetArea, &m_outputDock},
        {"Properties", m_propertyPane, Qt::RightDockWidgetArea, &m_propertyDock},
    };
    for (const auto& [title, widget, area, dock] : docks) {
        *dock = new QDockWidget(title, this);
        (*dock)->setObjectName(title);
        (*dock)->setWidget(widget);
        addDockWidget(area, *dock);
    }
    // Narrow enough for a small window, wide enough to read a feature's name beside its value and a
    // camera's name in the tree; a saved layout with crushed panes comes back this wide.
    m_propertyDock->setMinimumWidth(fontMetrics().horizontalAdvance("AcquisitionFrameRate") * 2);
    m_treeDock->setMinimumWidth(fontMetrics().horizontalAdvance("QXU-U3V-SIM_1") + 60);
    // resizeDocks works in one direction per call, hence a separate call for the height. A saved
    // layout, restored later, replaces these sizes.
    resizeDocks({m_treeDock, m_propertyDock}, {kTreeWidth, kPropertyWidth}, Qt::Horizontal);
    resizeDocks({m_outputDock}, {130}, Qt::Vertical);
    connect(m_propertyPane, &panes::PropertyPane::featureSelected, this,
            [this](const std::string& name, GenApi::INodeMap* map) { m_output->ShowFeatureDescription(name, map); });
}

// Sees events twice over, from the application and from the tree's view. Returning true ends the
// event at the first of them, so one Enter opens a camera once.
bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_treePane->View() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key and Key_Enter the one on the number pad.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            try {
                m_tree.OnDoubleClick(m_treePane->Selected());
            } catch (...) {
                // The tree reports its own failures; nothing reaches the event loop.
            }
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Compares the modifiers exactly, so Ctrl+Shift+F passes through.
        if (key->key() == Qt::Key_F && key->modifiers() == Qt::ControlModifier) {
            m_propertyPane->Search()->setFocus();
            m_propertyPane->Search()->selectAll();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- errors and texts ---------------------------------------------------------

int32_t MainFrame::ReportGenTLError(const std::string& prefix, const std::string& text) {
    const panes::GenTLErrorLine line = panes::ComposeGenTLError(Api(), prefix, text);
    // Some errors are also raised to the caption bar; the output pane gets each of them. The code
    // goes back to the caller, who can return it in turn.
    if (line.forCaption) ShowCaptionText(line.text);
    ShowErrorMessage(line.text);
    return line.code;
}

// Reports an error whose code and text were fetched earlier, without asking the producer for its
// last error again. Prefix "Grab" with text "Busy" gives "[Grab]: Busy ", and success without a
// text gives "[Grab]: No additional information".
int32_t MainFrame::ReportCarriedError(const std::string& prefix, int32_t code, const std::string& producerText) {
    const std::string line = code == GC_ERR_SUCCESS && producerText.empty()
                                 ? "[" + prefix + "]: No additional information"
                                 : (prefix.empty() ? std::string() : "[" + prefix + "]: ") + producerText + " ";
    // These two codes alone reach the caption bar; other errors appear in the output pane.
    if (code == GC_ERR_ERROR || code == GC_ERR_NOT_AVAILABLE) ShowCaptionText(line);
    ShowErrorMessage(line);
    return code;
}

void MainFrame::ShowErrorMessage(const std::string& text) { m_output->AddErrorMessage(text); }

// Shows the bar even if it was hidden, so a message is not lost behind the caption command.
void MainFrame::ShowCaptionText(const std::string& text) {
    m_caption->SetText(QString::fromStdString(text));
    m_caption->show();
}

void MainFrame::HideCaptionBar() { m_caption->hide(); }

void MainFrame::SetStatusText(int pane, const std::string& id, const std::string& text) {
    if (id != m_currentDeviceId) return;  // only the current camera's figures are shown
    m_statusPanes[pane]->setText(QString::fromStdString(text));
}

void MainFrame::ResetStatusTexts() {
    for (int i = 0; i < 4; ++i) m_statusPanes[i]->setText(kStatusInitial[i]);
}

// The views call these four with their own device ID, and SetStatusText drops the figures of
// cameras that are not current.
void MainFrame::SetFrameCountText(const std::string& id, const std::string& text) { SetStatusText(0, id, text); }
void MainFrame::SetFpsText(const std::string& id, const std::string& text) { SetStatusText(1, id, text); }
void MainFrame::SetDisplayInfoText(const std::string& id, const std::string& text) { SetStatusText(2, id, text); }
void MainFrame::SetPacketInfoText(const std::string& id, const std::string& text) { SetStatusText(3, id, text); }

// --- cameras and their windows ------------------------------------------------

QMdiSubWindow* MainFrame::FindDeviceWindow(const std::string& id) const {
    // By title, in the order the windows were made; the title is the device ID, never a path.
    for (QMdiSubWindow* window : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (window->windowTitle().toStdString() == id) return window;
    // Callers must expect null: it means that the camera has no window, though it may still be
    // open.
    return nullptr;
}

// Null when no camera window is active, so each caller tests it.
ImageView* MainFrame::ActiveView() const {
    QMdiSubWindow* window = m_mdi->activeSubWindow();
    return window ? qobject_cast<ImageView*>(window->widget()) : nullptr;
}

void MainFrame::DeviceOpened() {
    // A failed load counts as an error only if the feature pane is not already on this camera.
    if (!m_features.LoadDevice(m_currentDeviceId) && m_features.GetCurrentDevice() != m_currentDeviceId) {
        ShowErrorMessage("Unable to open device " + m_currentDeviceId);
        return;
    }
    // The window opens from the event loop, for the camera of this moment.
    QMetaObject::invokeMethod(this, [this, id = m_currentDeviceId] { OpenView(id); }, Qt::QueuedConnection);
}

void MainFrame::OpenView(const std::string& id) {
    // The call was posted, so the camera may have closed or got a window since. This also keeps it
    // to one window per camera.
    if (!m_tree.GetDeviceHandle(id) || FindDeviceWindow(id)) return;  // closed meanwhile, or shown already
    // Must be set before the view is made, because the view's constructor takes its camera from
    // the frame's current ID.
    m_currentDeviceId = id;
    HideCaptionBar();  // a failure shown there before this camera opened is over
    ResetStatusTexts();
    auto* view = new ImageView(*this);
    QMdiSubWindow* window = m_mdi->addSubWindow(view);
    // Closing the window then deletes the view too, and its destructor starts the closing of the
    // camera.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The title is the key by which FindDeviceWindow and OnViewClosed recognise the camera, so it
    // must remain exactly the device ID.
    window->setWindowTitle(QString::fromStdString(id));
    window->setWindowIcon(windowIcon());
    window->show();
    m_mdi->setActiveSubWindow(window);
    // Camera windows always open maximised, once the area has laid them out.
    QTimer::singleShot(0, window, &QMdiSubWindow::showMaximized);
    UpdateCommandStates();
}

void MainFrame::ViewReady(const std::string& id) {
    // Posted with the ID by value: a view gone meanwhile leaves nothing dangling.
    QMetaObject::invokeMethod(this, [this, id] { m_features.LoadDeviceOptions(id); }, Qt::QueuedConnection);
}

// The options are loaded only if the device itself could be loaded.
void MainFrame::LoadCurrentDevice() {
    if (m_features.LoadDevice(m_currentDeviceId)) m_features.LoadDeviceOptions(m_currentDeviceId);
}

void MainFrame::DeviceSelected() {
    // From the device tree: the camera's window comes to the front.
    if (QMdiSubWindow* window = FindDeviceWindow(m_currentDeviceId)) m_mdi->setActiveSubWindow(window);
    // Loads the features even when the camera has no window. Activating the window above does not
    // load them as well, since ViewActivated returns early for the current ID.
    LoadCurrentDevice();
}

void MainFrame::ViewActivated(const std::string& id) {
    // OpenView, DeviceSelected and OnViewClosed activate a window whose camera is already current.
    // Their activation signal ends here and does not load the features a second time.
    if (id == m_currentDeviceId) return;
    m_currentDeviceId = id;
    ResetStatusTexts();  // the new window's own figures follow at their timers
    m_treePane->SelectDevice(id);
    LoadCurrentDevice();
}

// With a window, the camera closes by the long way: the view goes, its session is retired, and
// OnViewClosed follows. Without one there is no session to end, so OnViewClosed runs at once.
void MainFrame::DeviceCloseRequested() {
    // From the device tree: its window goes, and the camera closes after it.
    if (QMdiSubWindow* window = FindDeviceWindow(m_currentDeviceId)) window->close();
    else OnViewClosed(m_currentDeviceId);
}

void MainFrame::CloseCurrentDeviceWindow() { CloseDeviceWindow(m_features.GetCurrentDevice()); }

// Posted, so that a view can ask for its own closing without being deleted in the middle of its
// call. The window is looked up when the call runs, and if it has gone by then nothing happens.
void MainFrame::CloseDeviceWindow(const std::string& id) {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (QMdiSubWindow* window = FindDeviceWindow(id)) window->close();
        },
        Qt::QueuedConnection);
}

// Takes over the session and ends it on a thread of its own, because waiting for the grab to stop
// would freeze the window.
void MainFrame::RetireSession(std::unique_ptr<CameraSession> session, const std::string& id) {
    // Held until the thread is in the list, so JoinRetired cannot look between its start and its
    // entry.
    std::lock_guard lock(m_retiringMutex);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, done, session = std::shared_ptr<CameraSession>(std::move(session)), id]() mutable {
        // Grab and recording must end before the stream they use is closed. The device is still
        // open throughout, because OnViewClosed closes it only after this thread's work.
        session->grabber.StopGrab();
        session->recorder.StopRecord();
        if (session->remoteEvent) m_api.GCUnregisterEvent(session->port, EVENT_REMOTE_DEVICE);
        if (session->stream) m_api.DSClose(session->stream);
        // The session is destroyed here, before the flag is set: whoever sees the flag knows that
        // the session is gone.
        session.reset();
        *done = true;
        // OnViewClosed works on widgets, so it is posted to the frame's thread. It runs after the
        // flag is set, and its JoinRetired therefore collects this very thread.
        QMetaObject::invokeMethod(this, [this, id] { OnViewClosed(id); }, Qt::QueuedConnection);
    });
    m_retiring.push_back({std::move(thread), std::move(done)});
}

// Joins the threads that have set their flag, or with all set every one, waiting for those still
// at work. If two of three are done, a call with false joins those two and leaves the third in the
// list.
void MainFrame::JoinRetired(bool all) {
    std::vector<Retiring> ending;
    {
        // The lock covers only the moving out of the list. Joining happens after it is released,
        // so a slow thread does not block RetireSession.
        std::lock_guard lock(m_retiringMutex);
        for (auto it = m_retiring.begin(); it != m_retiring.end();) {
            if (all || *it->done) {
                ending.push_back(std::move(*it));
                // erase returns the next entry, so the iterator advances only in the other branch.
                it = m_retiring.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Retiring& r : ending) r.thread.join();
}

void MainFrame::OnViewClosed(const std::string& id) {
    // If no other window is found below, the closed camera's ID stays the current one.
    m_currentDeviceId = id;
    ResetStatusTexts();  // a closed camera's figures do not stay
    m_tree.CloseDevice(id);
    m_features.CloseDevice(id);
    m_output->ClearDescription();
    // The first other window becomes current.
    for (QMdiSubWindow* window : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
        const std::string title = window->windowTitle().toStdString();
        // A window may already carry this ID again if the camera was reopened; it is passed over
        // in favour of another camera.
        if (title == id) continue;
        m_currentDeviceId = title;
        m_mdi->setActiveSubWindow(window);
        m_treePane->SelectDevice(title);
        LoadCurrentDevice();
        break;
    }
    // Threads that ended are joined here; the frame joins the rest when it goes.
    JoinRetired(false);
    UpdateCommandStates();
}

// --- commands -----------------------------------------------------------------

QAction* MainFrame::Action(int id) const {
    // Looks up with find, since operator[] would add an empty entry for an unknown ID.
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

double MainFrame::RecordRate() { return m_commandBar->ConfirmRecordRate(); }
std::string MainFrame::RecordFolder() const { return m_commandBar->PathEdit()->text().toStdString(); }

// Commands of the window itself return from the switch, looks are caught by their ID range, and
// whatever remains goes to the active view. With no view active, such a command does nothing.
void MainFrame::RunCommand(int id) {
    switch (id) {
    case ID_APP_ABOUT: ShowAbout(); return;
    case ID_APP_EXIT: close(); return;
    case ID_VIEW_CUSTOMIZE: m_toolBars->ShowDialog(true); return;
    case ID_BUTTON_HOME: QDesktopServices::openUrl(QUrl(kHomePage)); return;
    case ID_WINDOW_MANAGER:
    case ID_BUTTON_CASCADE: m_mdi->cascadeSubWindows(); return;
    case ID_BUTTON_VERTICAL_TILE:
    case ID_BUTTON_HORIZONTAL_TILE:
        panes::TileSubWindows(*m_mdi, id == ID_BUTTON_VERTICAL_TILE ? panes::Tiling::SideBySide : panes::Tiling::Stacked);
        return;
    // Returns without refreshing the check marks; the timer brings them up to date within 200 ms.
    case ID_VIEW_STATUS_BAR: statusBar()->setVisible(!statusBar()->isVisible()); return;
    case ID_VIEW_CAPTION_BAR: m_caption->setVisible(!m_caption->isVisible()); return;
    case ID_BUTTON_DEFAULT_WINDOWS: ShowPanes(true); return;
    case ID_BUTTON_CLOSE_WINDOWS: ShowPanes(false); return;
    case ID_BUTTON_DEVICES: TogglePane(m_treeDock, &m_devicePaneShown); return;
    case ID_BUTTON_FEATURE_PROPERIES: TogglePane(m_propertyDock, &m_propertyPaneShown); return;
    case ID_BUTTON_FEATURE_OUTPUT: TogglePane(m_outputDock, &m_outputPaneShown); return;
    case ID_BUTTON_PATH: {
        // Cancel empties the edit.
        const auto folder = m_prompts.AskFolder("Select Folder", m_commandBar->PathEdit()->text().toStdString());
        m_commandBar->PathEdit()->setText(QString::fromStdString(folder.value_or("")));
        return;
    }
    default: break;
    }
    if (id >= ID_VIEW_APPLOOK_FIRST && id <= ID_VIEW_APPLOOK_WINDOWS_7) {
        SetApplicationLook(id);
        return;
    }
    if (ImageView* view = ActiveView()) view->OnCommand(id);
    UpdateCommandStates();
}

// Called by the timer, after commands and whenever windows change, so it should stay cheap and
// free of side effects.
void MainFrame::UpdateCommandStates() {
    ImageView* view = ActiveView();
    static const int kViewCommands[] = {
        ID_BUTTON_GRAB, ID_BUTTON_SW_GRAB, ID_BUTTON_GRAB_STOP, ID_BUTTON_NODISPLAY, ID_BUTTON_VIEW_ZOOM_IN,
        ID_BUTTON_VIEW_ZOOM_OUT, ID_BUTTON_VIEW_ZOOM_FIT, ID_BUTTON_VIEW_NO_ZOOM, ID_BUTTON_LEFT_ROTATE,
        ID_BUTTON_RIGHT_ROTATE, ID_BUTTON_DISPLAY_SAVE, ID_BUTTON_RECEIVE_SAVE, ID_BUTTON_RECORD, ID_BUTTON_RECORD_STOP};
    for (int id : kViewCommands) {
        // Without an active view the pointer test disables and unchecks all of these commands.
        m_actions[id]->setEnabled(view && view->CommandEnabled(id));
        if (m_actions[id]->isCheckable()) m_actions[id]->setChecked(view && view->CommandChecked(id));
    }
    m_actions[ID_VIEW_STATUS_BAR]->setChecked(statusBar()->isVisible());
    m_actions[ID_VIEW_CAPTION_BAR]->setChecked(m_caption->isVisible());
    m_actions[ID_BUTTON_DEVICES]->setChecked(m_devicePaneShown);
    m_actions[ID_BUTTON_FEATURE_PROPERIES]->setChecked(m_propertyPaneShown);
    m_actions[ID_BUTTON_FEATURE_OUTPUT]->setChecked(m_outputPaneShown);
}

void MainFrame::TogglePane(QDockWidget* dock, bool* shown) {
    *shown = !*shown;
    dock->setVisible(*shown);
    // Brings the dock to the front in case it shares its place with others as tabs.
    if (*shown) dock->raise();
    UpdateCommandStates();
}

// Sets the three flags together with the docks, so that the next TogglePane starts from what is on
// the screen.
void MainFrame::ShowPanes(bool show) {
    m_devicePaneShown = m_propertyPaneShown = m_outputPaneShown = show;
    m_caption->setVisible(show);
    for (QDockWidget* dock : {m_propertyDock, m_treeDock, m_outputDock}) dock->setVisible(show);
    if (!show) m_commandBar->SetMinimized(true);  // "Enable View" leaves it folded
    UpdateCommandStates();
}

void MainFrame::SetApplicationLook(int look) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_look = look;
    m_commandBar->SetAccent(LookAccent(look));
    // A look read from the settings may have no action, hence the test for null.
    if (QAction* action = Action(look)) action->setChecked(true);
    // Saved at once, so the choice survives even if the window is never closed in the normal way.
    m_settings.setValue(kLookKey, look);
    update();
    QApplication::restoreOverrideCursor();
}

void MainFrame::ShowAbout() {
    QDialog dialog(this);
    dialog.setWindowTitle(" ");
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(&dialog);
    icon->setPixmap(windowIcon().pixmap(48, 48));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel("Lumora40, Version 1.2", &dialog));
    texts->addWidget(new QLabel("Viewer of Ombrix GenTL cameras", &dialog));
    row->addLayout(texts);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // exec runs its own event loop until the dialog closes, so timers and camera windows keep
    // working behind it.
    dialog.exec();
}

void MainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Acts only when the window grows wider, or on its first resize, when the old size is not
    // valid yet.
    if (event->oldSize().isValid() && event->size().width() <= event->oldSize().width()) return;
    // A pane at its minimum was squeezed there by a narrow window (now or in
    // the layout saved then); one the person set wider keeps its width.
    QList<QDockWidget*> squeezed;
    QList<int> widths;
    // With a minimum of 150, a tree pane 151 wide counts as squeezed and returns to 250, while one
    // drawn to 200 stays. A pane whose minimum already reaches the usual width, as with a large
    // font, is left alone.
    for (const auto& [dock, width] : {std::pair{m_treeDock, kTreeWidth}, std::pair{m_propertyDock, kPropertyWidth}})
        if (dock->isVisible() && !dock->isFloating() && dock->width() <= dock->minimumWidth() + 2 && dock->width() < width) {
            squeezed << dock;
            widths << width;
        }
    if (!squeezed.isEmpty()) resizeDocks(squeezed, widths, Qt::Horizontal);
}

void MainFrame::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    // A GigE Vision discovery waits its whole time-out for late answers: the
    // window is on the screen by then, and the tree fills when it ends.
    if (m_discoverAfterPaint) QTimer::singleShot(0, this, &MainFrame::DiscoverOnce);
}

void MainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Should the panes cover every pixel of the frame, it paints none of its own.
    if (m_discoverAfterPaint) QTimer::singleShot(200, this, &MainFrame::DiscoverOnce);
}

// Both paintEvent and showEvent schedule this, possibly several times; the first call to arrive
// does the work and the others return.
void MainFrame::DiscoverOnce() {
    if (!m_discoverAfterPaint) return;
    // Cleared before the search starts, so a repaint during it cannot begin another.
    m_discoverAfterPaint = false;
    try {
        m_tree.Fill();
    } catch (...) {
        // The tree reports its own failures; nothing reaches the event loop.
    }
}

// Stores the layout while the docks are still in place. The destructor saves nothing, so a frame
// destroyed without being closed keeps the layout of the time before.
void MainFrame::closeEvent(QCloseEvent* event) {
    m_settings.setValue(kLookKey, m_look);
    m_settings.setValue(kGeometryKey, saveGeometry());
    m_settings.setValue(kStateKey, saveState());
    QMainWindow::closeEvent(event);
}

}  // namespace ombrix::viewer
