/*
 * Runs the main window: a camera tree, a feature pane and an output pane docked around an MDI area
 * of camera windows and degree windows. Camera commands in the menus and the toolbar act on the
 * active window, and a 100 ms timer re-evaluates their enabled and checked states. Requests about
 * a camera go by m_currentDevice instead and find its window by title, which has to equal the
 * device id. Opening loads the camera's features before creating its window; closing runs the
 * other way, the end of the window leading to ViewDestroyed, which closes the device.
 */
#include "main_frame.h"

#include "basic_menus.h"
#include "child_frame.h"
#include "degree_window.h"
#include "lumora_view.h"
#include "pane_menu.h"
#include "shell_texts.h"
#include "system_library_version.h"
#include "viewer_panes/program_icon.h"
#include "viewer_panes/toolbar_customization.h"
#include "viewer_panes/window_tiling.h"

#include <QApplication>
#include <QDockWidget>
#include <QClipboard>
#include <QListWidget>
#include <QPrinter>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace ombrix::lumora {

namespace {

constexpr const char* kLookKey = "ApplicationLook";
// Used when the settings hold no look yet; the same number as the "Visual Studio.NET 200&5" entry
// in kCommandIds.
constexpr unsigned kDefaultLook = 214;

// A small picture with a few letters, for the buttons without a stock image.
QIcon LetterIcon(const QString& letters) {
    QPixmap pixmap(20, 20);
    // A new QPixmap has undefined content, so the corners outside the rounded box must be cleared.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(40, 70, 130));
    painter.setBrush(QColor(225, 235, 250));
    // The half-pixel offset puts the one-pixel outline on whole pixels: it runs from 0.5 to 19.5
    // and so covers pixels 0 and 19 of the 20.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 3, 3);
    QFont font = painter.font();
    // Three letters such as "RAW" or "1:1" need the 8 pixel font to fit the box; "ND" and "+" get
    // 11.
    font.setPixelSize(letters.size() > 2 ? 8 : 11);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, letters);
    return pixmap;
}

// The menus' commands by their entries' texts; the ids name them in the settings.
const std::pair<const char*, int> kCommandIds[] = {
    {"&Save Display Image", 32810}, {"Save &Receive Image", 32811}, {"Print Set&up...", 57606}, {"E&xit", 57665},
    {"Grab &Continuous", 32781}, {"S/&W Grab Continuous", 32784}, {"&Stop", 32785},
    {"Aop", 32834}, {"Aop_Pseudo", 32838}, {"Dolp", 32835}, {"Intensity", 32836}, {"Degree", 32833},
    {"Degree Start", 32849}, {"Degree Stop", 32846}, {"&Save Original Size image", 32844},
    {"Zoom In", 32790}, {"Zoom Out", 32791}, {"Zoom Fit", 32792}, {"Zoom 1:1", 32793},
    {"Left Rotate", 32824}, {"Right Rotate", 32825}, {"No Display", 32830},
    {"&Toolbars and Docking Windows", 59392}, {"&Status Bar", 59393},
    {"Windows &2000", 210}, {"Office &XP", 211}, {"&Windows XP", 212}, {"Office 200&3", 213},
    {"Visual Studio.NET 200&5", 214}, {"&Blue Style", 215}, {"B&lack Style", 216}, {"&Silver Style", 217},
    {"&Aqua Style", 218}, {"&Cascade", 57650}, {"&Vertical Tile", 57652}, {"&Horizontal Tile", 57651},
    {"&About Lumora...", 57664},
};

// The commands the menus show before they are expanded, in the frame's order.
const QList<int> kBasicCommands{57600, 57601, 57603, 57607, 57665, 57635, 57637, 57643, 57664, 59393,
                                59392, 213,   214,   215,   217,   216,   218,   146,   147,   148,
                                145,   32833, 32834, 32838, 32835, 32836, 57650, 57652, 57651, 32790,
                                32791, 32792, 32793, 32824, 32825, 32830, 32844, 32849, 32846};

// Matches the full text, ampersand included, and descends into submenus. An entry missing from
// kCommandIds keeps its object name, usually empty, and an empty one keeps it out of the
// customisation dialog. Rewording a menu entry therefore means rewording its row in the table too.
void NameCommands(QMenu& menu) {
    for (QAction* entry : menu.actions()) {
        for (const auto& [text, id] : kCommandIds)
            if (entry->text() == text) entry->setObjectName(QString::number(id));
        if (entry->menu()) NameCommands(*entry->menu());
    }
}

// The two document templates, in the order they are registered.
enum DocumentType { kCameraWindow, kDegreeWindow };
// AskDocumentType's answer is an index into this list and goes to OpenDocument as a DocumentType,
// so both orders must agree: 0 is the camera window, 1 the degree window.
const std::vector<std::string> kDocumentTypes{"Lumora", "Lumora (Degree)"};

}  // namespace

// Without `prompts` the frame creates and owns its dialogs; otherwise the caller's object is used
// and must outlive the frame. Members are initialised in the order of their declaration, so
// m_ownShellPrompts has to be declared before m_shellPrompts, which reads it. The MDI area is
// built before the menus and accelerators because both are connected to it.
MainFrame::MainFrame(const gentl::GenTLApi& api, TL_HANDLE system, QSettings& settings, SavePrompt& savePrompt,
                     ShellPrompts* prompts)
    : m_api(api), m_system(system), m_settings(settings), m_savePrompt(savePrompt),
      m_ownShellPrompts(prompts ? nullptr : std::make_unique<ShellDialogs>(this)),
      m_shellPrompts(prompts ? prompts : m_ownShellPrompts.get()) {
    m_applicationLook = m_settings.value(kLookKey, kDefaultLook).toUInt();
    setWindowTitle("Lumora");
    setWindowIcon(panes::ProgramIcon(kProgramName));
    m_mdi = new QMdiArea(this);
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    connect(m_mdi, &QMdiArea::subWindowActivated, this, &MainFrame::OnSubWindowActivated);
    CreatePanes();
    CreateMenusAndToolBar();
    CreateAccelerators();
    statusBar()->showMessage("Ready");
    // The stored look never changes the look; it is written back as it was.
    m_settings.setValue(kLookKey, m_applicationLook);
    // Command states are polled rather than signalled: whatever changes in a view shows in the
    // menus within about 100 ms, and views need not report it.
    auto* states = new QTimer(this);
    connect(states, &QTimer::timeout, this, &MainFrame::UpdateCommandStates);
    states->start(100);
}

MainFrame::~MainFrame() {
    // The windows go before the panes' logic they use, which are members.
    // One at a time: a camera window takes its degree window with it.
    while (!m_mdi->subWindowList().isEmpty()) delete m_mdi->subWindowList().front();
    // Both panes refer to members (m_features and m_tree). Left to Qt, they would be deleted as
    // children in the base class destructor, after those members are gone.
    delete m_propertyPane;
    delete m_treePane;
    // From the inside out: the features that use the devices first, then the devices, then the
    // interfaces they were opened through.
    m_features.DeleteAllDevices();
    m_tree.CloseAllDevices();
    m_tree.CloseAllInterfaces();
}

void MainFrame::CreatePanes() {
    // Created before everything else here, because ShowOutputError dereferences m_output and an
    // error may be reported as soon as the tree is filled.
    m_output = new OutputPane(this);
    m_tree.Fill();
    m_treePane = new panes::DeviceTreePane(m_tree, this);
    m_propertyPane = new panes::PropertyPane(m_features, this);
    auto dock = [this](const char* title, QWidget* widget, Qt::DockWidgetArea area) {
        auto* d = new QDockWidget(title, this);
        d->setObjectName(title);
        d->setWidget(widget);
        addDockWidget(area, d);
        return d;
    };
    QDockWidget* tree = dock("Device View", m_treePane, Qt::LeftDockWidgetArea);
    QDockWidget* output = dock("Output", m_output, Qt::BottomDockWidgetArea);
    QDockWidget* properties = dock("Feature Properties", m_propertyPane, Qt::LeftDockWidgetArea);
    // The device tree and the feature properties share one tabbed pane, the properties in front.
    tabifyDockWidget(tree, properties);
    properties->raise();
    resizeDocks({tree}, {300}, Qt::Horizontal);
    resizeDocks({output}, {130}, Qt::Vertical);
    // Selecting a feature passes its name together with the node map it belongs to, since the name
    // alone does not say which map to look in.
    connect(m_propertyPane, &panes::PropertyPane::featureSelected, this,
            [this](const std::string& name, GenApi::INodeMap* map) { m_output->UpdateFeatureDescription(name, map); });
}

// Every view command becomes a QAction plus a row in m_commands, whose predicates
// UpdateCommandStates evaluates. The order at the end matters: entries get their ids first, then
// the customisation restores toolbars that refer to those ids, and last the menus are
// personalised.
void MainFrame::CreateMenusAndToolBar() {
    QStyle* s = style();
    // Adds a command of the active camera window; `run` gets its view.
    auto viewCommand = [this](QMenu* menu, const QString& text, const QString& tip, QIcon icon,
                              std::function<void(LumoraView&)> run, std::function<bool(const LumoraView&)> enabled,
                              std::function<bool(const LumoraView&)> checked = nullptr) {
        QAction* action = menu->addAction(icon, text);
        action->setToolTip(tip);
        action->setStatusTip(tip);
        // The view is looked up when the command fires, not when the menu is built, and tested
        // again: the active window may have changed since the last poll enabled the entry.
        connect(action, &QAction::triggered, this, [this, run] {
            if (LumoraView* view = ActiveView()) run(*view);
        });
        // Qt flips the mark of a checkable action on each click; the next poll sets it back to
        // what the view reports.
        if (checked) action->setCheckable(true);
        m_commands.push_back({action,
                              [this, enabled] {
                                  const LumoraView* view = ActiveView();
                                  return view && enabled(*view);
                              },
                              checked ? std::function<bool()>([this, checked] {
                                  const LumoraView* view = ActiveView();
                                  return view && checked(*view);
                              })
                                      : std::function<bool()>()});
        return action;
    };
    // Still disabled without an active camera window, because the wrapper in viewCommand tests the
    // view before it asks this.
    auto always = [](const LumoraView&) { return true; };
    using polar::DisplayMode;

    QMenu* file = menuBar()->addMenu("&File");
    QAction* saveDisplay = viewCommand(file, "&Save Display Image", "Save on display image ", s->standardIcon(QStyle::SP_DialogSaveButton),
                                       &LumoraView::OnSaveDisplayImage, &LumoraView::HasDisplay);
    QAction* saveReceived = viewCommand(file, "Save &Receive Image", "Save on receive image ", LetterIcon("RAW"),
                                        &LumoraView::OnSaveReceivedImage, &LumoraView::HasReceivedFrame);
    file->addAction("Print Set&up...", this, &MainFrame::OnPrintSetup);
    file->addSeparator();
    file->addAction("E&xit", this, &QWidget::close);

    QMenu* grab = menuBar()->addMenu("Grab ctrls");
    QAction* grabContinuous = viewCommand(grab, "Grab &Continuous", "Grab Continuous", s->standardIcon(QStyle::SP_MediaPlay),
                                          &LumoraView::OnGrabContinuous, &LumoraView::GrabEnabled);
    QAction* softwareGrab = viewCommand(grab, "S/&W Grab Continuous", "S/W Grab Continuous", s->standardIcon(QStyle::SP_MediaSeekForward),
                                        &LumoraView::OnSoftwareGrabContinuous, &LumoraView::GrabEnabled);
    QAction* stop = viewCommand(grab, "&Stop", "Stop", s->standardIcon(QStyle::SP_MediaStop), &LumoraView::StopGrab,
                                &LumoraView::StopEnabled);

    QMenu* polarization = menuBar()->addMenu("&Polarization");
    const struct {
        const char* text;
        const char* tip;
        DisplayMode mode;
    } kModes[] = {{"Aop", "Angle of Polarization", DisplayMode::Aolp},
                  {"Aop_Pseudo", "Angle of Polarization To Pseudo", DisplayMode::AolpPseudo},
                  {"Dolp", "Degree Of Linear Polarization", DisplayMode::Dolp},
                  {"Intensity", "Intensity", DisplayMode::Intensity}};
    // Each lambda copies the mode. Capturing `m` by reference would leave it pointing into kModes,
    // which is gone when this method returns.
    for (const auto& m : kModes)
        viewCommand(polarization, m.text, m.tip, {}, [mode = m.mode](LumoraView& v) { v.SelectMode(mode); },
                    &LumoraView::ModeEnabled, [mode = m.mode](const LumoraView& v) { return v.Mode() == mode; });
    viewCommand(polarization, "Degree", "Degree", {}, &LumoraView::OnDegree, &LumoraView::ModeEnabled,
                [](const LumoraView& v) { return v.Mode() == DisplayMode::Degree; });
    polarization->addSeparator();
    // Degree Start and Degree Stop belong to the active degree window.
    const struct {
        const char* text;
        void (DegreeWindow::*run)();
        bool whileRunning;
    } kDegree[] = {{"Degree Start", &DegreeWindow::OnDegreeStart, false}, {"Degree Stop", &DegreeWindow::OnDegreeStop, true}};
    // whileRunning is the Running() value that enables the entry: Degree Start is available while
    // the active degree window stands still, Degree Stop while it runs. Without an active degree
    // window both are disabled.
    for (const auto& d : kDegree) {
        QAction* action = polarization->addAction(d.text);
        action->setToolTip(d.text);
        connect(action, &QAction::triggered, this, [this, run = d.run] {
            if (DegreeWindow* window = ActiveDegreeWindow()) (window->*run)();
        });
        m_commands.push_back({action, [this, running = d.whileRunning] {
                                  const DegreeWindow* window = ActiveDegreeWindow();
                                  return window && window->Running() == running;
                              }, nullptr});
    }
    polarization->addSeparator();
    viewCommand(polarization, "&Save Original Size image", "Save Aop,Dolp,Intensity", {}, &LumoraView::OnSavePolarizationImage,
                &LumoraView::PolarisationSaveEnabled);

    QMenu* view = menuBar()->addMenu("&View");
    // Zoom In is disabled at step 0 and Zoom Out at step 7; at other steps both stay enabled while
    // there is a picture.
    QAction* zoomIn = viewCommand(view, "Zoom In", "Zoom In", LetterIcon("+"), &LumoraView::OnZoomIn,
                                  [](const LumoraView& v) { return v.HasDisplay() && v.ZoomStep() != 0; });
    QAction* zoomOut = viewCommand(view, "Zoom Out", "Zoom Out", LetterIcon("-"), &LumoraView::OnZoomOut,
                                   [](const LumoraView& v) { return v.HasDisplay() && v.ZoomStep() != 7; });
    QAction* zoomFit = viewCommand(view, "Zoom Fit", "Zoom Fit", LetterIcon("Fit"), &LumoraView::OnZoomFit,
                                   [](const LumoraView& v) { return v.HasDisplay() && v.ZoomStep() != kZoomFit; });
    QAction* zoomOne = viewCommand(view, "Zoom 1:1", "Zoom 1:1", LetterIcon("1:1"), &LumoraView::OnZoomOneToOne,
                                   [](const LumoraView& v) { return v.HasDisplay() && v.ZoomStep() != kZoomOneToOne; });
    QAction* left = viewCommand(view, "Left Rotate", "Left Rotate", s->standardIcon(QStyle::SP_ArrowBack), &LumoraView::OnLeftRotate, always);
    QAction* right = viewCommand(view, "Right Rotate", "Right Rotate", s->standardIcon(QStyle::SP_ArrowForward), &LumoraView::OnRightRotate, always);
    QAction* noDisplay = viewCommand(view, "No Display", "No Display", LetterIcon("ND"), &LumoraView::OnNoDisplay, always,
                                     &LumoraView::NoDisplay);
    view->addSeparator();
    QMenu* bars = view->addMenu("&Toolbars and Docking Windows");
    // Owned by the frame, not by a menu: QMenu::clear deletes actions the menu itself owns, and
    // this one has to survive each refill below.
    m_customize = new QAction("Customize...", this);
    m_customize->setObjectName("126");
    // m_toolBars is created further down; the lambda reads the member only when triggered, so
    // connecting here is early enough.
    connect(m_customize, &QAction::triggered, this, [this] { m_toolBars->ShowDialog(false); });
    // Refilled at each opening, so that the list matches the panes and toolbars that exist at that
    // moment.
    connect(bars, &QMenu::aboutToShow, this, [this, bars] {
        bars->clear();
        FillPaneMenu(*this, *bars, m_customize);
    });
    QAction* statusBarToggle = view->addAction("&Status Bar");
    statusBarToggle->setCheckable(true);
    // Checked before the connection is made, so setting the initial mark does not call setVisible.
    statusBarToggle->setChecked(true);
    connect(statusBarToggle, &QAction::toggled, statusBar(), &QWidget::setVisible);
    // The look is fixed: nothing answers these entries.
    QMenu* look = view->addMenu("&Application Look");
    for (const char* name : {"Windows &2000", "Office &XP", "&Windows XP", "Office 200&3", "Visual Studio.NET 200&5"})
        look->addAction(name)->setEnabled(false);
    QMenu* office = look->addMenu("Office 200&7");
    for (const char* name : {"&Blue Style", "B&lack Style", "&Silver Style", "&Aqua Style"}) office->addAction(name)->setEnabled(false);

    QMenu* window = menuBar()->addMenu("&Window");
    window->addAction("&Cascade", m_mdi, &QMdiArea::cascadeSubWindows);
    window->addAction("&Vertical Tile", this, [this] { panes::TileSubWindows(*m_mdi, panes::Tiling::SideBySide); });
    window->addAction("&Horizontal Tile", this, [this] { panes::TileSubWindows(*m_mdi, panes::Tiling::Stacked); });
    // Without an id: the personalised menu always shows it.
    window->addAction("&Windows...", this, &MainFrame::OnWindows);

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* about = help->addAction(s->standardIcon(QStyle::SP_MessageBoxInformation), "&About Lumora...", this, &MainFrame::ShowAbout);

    // UpdateCommandStates hides these menus while no window is open; View and Help stay.
    m_documentMenus = {file, grab, polarization, window};

    QToolBar* toolBar = addToolBar("Standard");
    toolBar->setObjectName("Standard");
    toolBar->setIconSize({20, 20});
    // The toolbar holds the same QAction objects as the menus, so enabled states and check marks
    // need no second update.
    for (QAction* a : {grabContinuous, softwareGrab, stop, zoomOne, zoomFit, zoomIn, zoomOut, saveDisplay}) toolBar->addAction(a);
    toolBar->addSeparator();
    for (QAction* a : {saveReceived, left, right, about, noDisplay}) toolBar->addAction(a);

    // Customisation: the dialog offers each menu's commands; user toolbars come back from the settings.
    QList<panes::CommandCategory> categories;
    // Each entry of the menu bar must be a menu here, since top->menu() is dereferenced untested;
    // a plain action added to the bar earlier would break this loop.
    for (QAction* top : menuBar()->actions()) {
        NameCommands(*top->menu());
        panes::CommandCategory category{top->text().remove('&'), {}};
        // Only direct entries are offered. Submenus are left out, and so is whatever has no id,
        // such as separators and "&Windows...".
        for (QAction* entry : top->menu()->actions())
            if (!entry->menu() && !entry->objectName().isEmpty()) category.commands << entry;
        categories << category;
    }
    m_toolBars = new panes::ToolBarCustomization(*this, m_settings, *m_customize, categories);
    m_toolBars->Adopt(*toolBar);
    m_toolBars->RestoreUserToolBars();
    m_menus = new BasicCommandMenus(m_settings, kBasicCommands, this);
    m_toolBars->SetFullMenusOption(m_menus->FullMenusOption());
    // The submenu `bars` is not in this list: its entries are replaced each time it opens.
    for (QMenu* menu : {file, grab, polarization, view, window, help, look, office}) m_menus->Personalize(*menu);
}

// setChecked emits toggled but not triggered, and the view commands are connected to triggered, so
// updating a mark here never runs its command.
void MainFrame::UpdateCommandStates() {
    for (const Command& c : m_commands) {
        c.action->setEnabled(c.enabled());
        if (c.checked) c.action->setChecked(c.checked());
    }
    const bool documents = !m_mdi->subWindowList().isEmpty();
    for (QMenu* menu : m_documentMenus) menu->menuAction()->setVisible(documents);
}

// Searches the rows of m_commands only, by exact text with its ampersand: "&Stop" is found, "Stop"
// is not. Entries added straight to a menu, such as "E&xit", give null.
QAction* MainFrame::Action(const QString& text) const {
    for (const Command& c : m_commands)
        if (c.action->text() == text) return c.action;
    return nullptr;
}

// Null when no window is active or the active one is not a ChildFrame; callers have to test for
// it.
LumoraView* MainFrame::ActiveView() const {
    auto* child = qobject_cast<ChildFrame*>(m_mdi->activeSubWindow());
    return child ? child->View() : nullptr;
}

DegreeWindow* MainFrame::ActiveDegreeWindow() const { return qobject_cast<DegreeWindow*>(m_mdi->activeSubWindow()); }

// Qt also emits this signal with null when no window is active any more; the cast then gives null
// and nothing happens.
void MainFrame::OnSubWindowActivated(QMdiSubWindow* window) {
    if (auto* child = qobject_cast<ChildFrame*>(window))
        if (child->View()) child->View()->Activated();
}

// False means that no window bears this id as its title; OpenDocument then creates one.
bool MainFrame::ActivateDeviceWindow(const std::string& id) {
    QMdiSubWindow* window = FindChild(id);
    if (window) m_mdi->setActiveSubWindow(window);
    return window != nullptr;
}

// Titles serve as keys: a camera window is found by its device id, a degree window by DegreeTitle
// of that id. Decorating a title, for example with a status, would make the window impossible to
// find.
QMdiSubWindow* MainFrame::FindChild(const std::string& title) const {
    const QString wanted = QString::fromStdString(title);
    for (QMdiSubWindow* window : m_mdi->subWindowList())
        if (window->windowTitle() == wanted) return window;
    return nullptr;
}

// Goes by the current device, whose window need not be the active one; null when the camera has no
// window.
LumoraView* MainFrame::ViewOfCurrentDevice() const {
    auto* child = qobject_cast<ChildFrame*>(FindChild(m_currentDevice));
    return child ? child->View() : nullptr;
}

void MainFrame::StartGrabOfCurrentDevice() {
    if (LumoraView* view = ViewOfCurrentDevice()) view->OnGrabContinuous();
}

void MainFrame::StopGrabOfCurrentDevice() {
    if (LumoraView* view = ViewOfCurrentDevice()) view->StopGrab();
}

// Keeps one degree window per camera by activating an existing one. A new one draws on the
// camera's view, so null comes back when the current camera has no window.
DegreeWindow* MainFrame::OpenDegreeWindow() {
    if (auto* existing = qobject_cast<DegreeWindow*>(FindChild(DegreeTitle(m_currentDevice)))) {
        m_mdi->setActiveSubWindow(existing);
        return existing;
    }
    LumoraView* source = ViewOfCurrentDevice();
    if (!source) return nullptr;
    auto* window = new DegreeWindow(*this, *source);
    // The area takes ownership here; from now on deleting the window, or the area, ends it.
    m_mdi->addSubWindow(window);
    window->setGeometry({{0, 0}, m_mdi->viewport()->size()});
    window->show();
    return window;
}

// Call it directly after the GenTL call that failed, because another call in between may replace
// the error the library remembers. The code is returned so that the caller can act on it.
int32_t MainFrame::ReportGenTLError(const std::string& prefix, const std::string& text) {
    const ErrorLine line = ReadErrorLine(Api(), prefix, text);
    ShowOutputError(line.text);
    return line.code;
}

void MainFrame::ShowOutputError(const std::string& text) { m_output->AddErrorMessage(text); }

// A failed LoadDevice alone does not stop the opening: a camera that already has a record still
// gets its window. Only when both tests fail is the error shown and no window made.
void MainFrame::DeviceOpened() {
    // Builds the camera's node maps, then its window at once.
    if (!m_features.LoadDevice(m_currentDevice) && !m_features.HasRecord(m_currentDevice)) {
        ShowOutputError(UnableToOpenText(m_currentDevice));
        return;
    }
    auto* child = new ChildFrame(*this, m_savePrompt);
    m_mdi->addSubWindow(child);
    child->setGeometry({{0, 0}, m_mdi->viewport()->size()});
    child->show();
}

void MainFrame::DeviceSelected() {
    // Every window of the camera is activated in turn; the last stays active.
    for (QMdiSubWindow* window : m_mdi->subWindowList())
        if (window->windowTitle() == QString::fromStdString(m_currentDevice)) m_mdi->setActiveSubWindow(window);
    // Options are loaded only for a camera whose features could be loaded.
    if (m_features.LoadDevice(m_currentDevice)) m_features.LoadDeviceOptions(m_currentDevice);
}

// The counterpart of DeviceSelected: there a choice in the tree activates windows, here an
// activated window moves the tree's selection and the features to its camera.
void MainFrame::ViewActivated(const std::string& id) {
    m_treePane->SelectDevice(id);
    if (m_features.LoadDevice(id)) m_features.LoadDeviceOptions(id);
}

// Queued, so the options load only after the caller has returned to the event loop. The lambda
// copies `id`, since the reference may no longer be valid by then.
void MainFrame::ViewReady(const std::string& id) {
    QMetaObject::invokeMethod(
        this, [this, id] { m_features.LoadDeviceOptions(id); }, Qt::QueuedConnection);
}

// With a window, deleting it is enough, because its view reports back when it is destroyed. The
// early return keeps the camera from being closed a second time; only a camera without a window is
// closed directly.
void MainFrame::DeviceCloseRequested() {
    if (QMdiSubWindow* window = FindChild(m_currentDevice)) {
        delete window;  // its view closes the camera
        return;
    }
    ViewDestroyed(m_currentDevice);
}

// Closes one camera in the tree and in the features, and clears the description, which may belong
// to a feature of that camera.
void MainFrame::ViewDestroyed(const std::string& id) {
    m_tree.CloseDevice(id);
    m_features.CloseDevice(id);
    m_output->ClearDescription();
}

// The id is read now but the window is looked up later, from the event loop, so code running
// inside that window can finish first. If the window has gone by then, FindChild gives null and
// the delete does nothing.
void MainFrame::CloseCurrentDeviceWindow() {
    const std::string id = m_features.GetCurrentDevice();
    QMetaObject::invokeMethod(
        this, [this, id] { delete FindChild(id); }, Qt::QueuedConnection);
}

// Deleting null has no effect, so a camera without a degree window needs no test.
void MainFrame::CloseDegreeWindow(const std::string& id) { delete FindChild(DegreeTitle(id)); }

void MainFrame::CloseWindowLater(QMdiSubWindow* window) {
    // QPointer turns null when the window is destroyed before the queued call runs. Two requests
    // for the same window thus delete it once; the second deletes null.
    QPointer<QMdiSubWindow> target(window);
    QMetaObject::invokeMethod(
        this, [target] { delete target.data(); }, Qt::QueuedConnection);
}

void MainFrame::OnFileNew() {
    if (const std::optional<int> type = m_shellPrompts->AskDocumentType(kDocumentTypes)) OpenDocument(*type);
}

void MainFrame::OnFileOpen() {
    if (m_shellPrompts->AskOpenPath()) OpenDocument(kCameraWindow);
}

// Needs a current camera for both types. A camera window also requires the device to be open in
// the tree; if it is not, control falls through to the last line and reports the error. A degree
// window reaches that line when OpenDegreeWindow returns null. DeviceOpened reports its own
// failure, hence the return after it.
void MainFrame::OpenDocument(int type) {
    if (m_currentDevice.empty()) {
        ShowOutputError(NoCameraToOpenText(type == kDegreeWindow));
        return;
    }
    // One camera window per open camera: a second would compete for its stream.
    if (type == kCameraWindow && m_tree.GetDeviceHandle(m_currentDevice)) {
        if (!ActivateDeviceWindow(m_currentDevice)) DeviceOpened();
        return;
    }
    if (type == kDegreeWindow && OpenDegreeWindow()) return;
    ShowOutputError(UnableToOpenText(m_currentDevice));
}

// Created at first use and then kept, so that choices made in the page setup still hold when
// printing.
QPrinter& MainFrame::Printer() {
    if (!m_printer) m_printer = std::make_unique<QPrinter>();
    return *m_printer;
}

void MainFrame::OnPrintSetup() { m_shellPrompts->AskPageSetup(Printer()); }

void MainFrame::OnPrint() {
    const LumoraView* view = ActiveView();
    if (!view || !view->HasDisplay()) return;
    // Copied before the dialog opens, since a running grab may redraw the view meanwhile: the
    // print shows the picture of the moment the command was given. Shown() cuts the image down to
    // the part in use.
    const QImage picture = view->Image().copy(QRect({0, 0}, view->Shown()));
    if (!m_shellPrompts->AskPrint(Printer())) return;
    QPainter painter;
    // m_printer is set by now, because the Printer() call for the dialog created it.
    if (!painter.begin(m_printer.get())) {
        ShowOutputError("Unable to print on " + m_printer->printerName().toStdString());
        return;
    }
    const QRect page = painter.viewport();
    // Fills the page as far as the proportions allow, enlarging if needed: a 1000 x 800 picture on
    // a 4000 x 6000 page becomes 4000 x 3200, placed at the top left.
    const QSize fitted = picture.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), fitted), picture);
    painter.end();
}

void MainFrame::OnWindows() {
    // A local object, so ShowWindows must be done with it when it returns.
    WindowList windows(*m_mdi);
    m_shellPrompts->ShowWindows(windows);
}

// These commands appear in no menu. Adding each action to the frame is what makes its keys work;
// being its child alone would not.
void MainFrame::CreateAccelerators() {
    using K = QKeySequence;
    const struct {
        const char* name;
        QList<QKeySequence> keys;
        std::function<void()> run;
    } kAccelerators[] = {
        {"&New", {K(Qt::CTRL | Qt::Key_N)}, [this] { OnFileNew(); }},
        {"&Open...", {K(Qt::CTRL | Qt::Key_O)}, [this] { OnFileOpen(); }},
        // The document holds nothing to save: Save saves what the camera window shows.
        {"&Save", {K(Qt::CTRL | Qt::Key_S)}, [this] { if (LumoraView* v = ActiveView(); v && v->HasDisplay()) v->OnSaveDisplayImage(); }},
        {"&Print...", {K(Qt::CTRL | Qt::Key_P)}, [this] { OnPrint(); }},
        {"&Copy", {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)}, [this] { EditCommand("copy"); }},
        {"Cu&t", {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)}, [this] { EditCommand("cut"); }},
        {"&Paste", {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)}, [this] { EditCommand("paste"); }},
        {"&Undo", {K(Qt::CTRL | Qt::Key_Z), K(Qt::ALT | Qt::Key_Backspace)}, [this] { EditCommand("undo"); }},
        {"Next Pane", {K(Qt::Key_F6)}, [this] { MoveToPane(1); }},
        {"Previous Pane", {K(Qt::SHIFT | Qt::Key_F6)}, [this] { MoveToPane(-1); }},
    };
    for (const auto& a : kAccelerators) {
        auto* action = new QAction(a.name, this);
        // "&Open..." gets the object name "Open".
        action->setObjectName(QString(a.name).remove('&').remove("..."));
        action->setShortcuts(a.keys);
        // connect copies `run`, so the command outlives the local table.
        connect(action, &QAction::triggered, this, a.run);
        addAction(action);
    }
    panes::AddCloseWindowKey(*this, *m_mdi);
}

// The focused widget goes first: if it lies in this window and has a parameterless method of that
// name, as Qt's text fields do, that method is called. The test by name avoids listing widget
// types. Only copy has a fallback; cut, paste and undo do nothing elsewhere.
void MainFrame::EditCommand(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus) &&
        focus->metaObject()->indexOfMethod(QMetaObject::normalizedSignature((std::string(slot) + "()").c_str())) >= 0) {
        QMetaObject::invokeMethod(focus, slot);
        return;
    }
    if (std::string(slot) != "copy") return;
    // A list copies its selected lines; elsewhere the active camera window copies its picture.
    if (auto* list = qobject_cast<QListWidget*>(focus); list && isAncestorOf(list) && !list->selectedItems().isEmpty()) {
        QStringList lines;
        // Walks the rows instead of selectedItems(), so lines come out from top to bottom whatever
        // the order of selection: rows 4 and 1 are copied as 1, then 4.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->isSelected()) lines << list->item(row)->text();
        QApplication::clipboard()->setText(lines.join('\n'));
        return;
    }
    if (const LumoraView* view = ActiveView(); view && view->HasDisplay())
        QApplication::clipboard()->setImage(view->Image().copy(QRect({0, 0}, view->Shown())));
}

// Fixes the order F6 follows: the active window first, with four stops for a degree window and one
// for a camera window, then the tree, the properties and the output.
QList<QWidget*> MainFrame::PaneRing() const {
    QList<QWidget*> ring;
    if (const DegreeWindow* degree = ActiveDegreeWindow()) {
        for (polar::PolariserAngle angle : {polar::PolariserAngle::Deg0, polar::PolariserAngle::Deg45, polar::PolariserAngle::Deg135,
                                            polar::PolariserAngle::Deg90})
            ring << degree->View(angle);
    } else if (LumoraView* view = ActiveView()) {
        ring << view;
    }
    // A pane tabbed behind another is hidden, and skipped.
    for (QWidget* pane : {static_cast<QWidget*>(m_treePane), static_cast<QWidget*>(m_propertyPane), static_cast<QWidget*>(m_output)})
        if (pane->isVisible()) ring << pane;
    return ring;
}

void MainFrame::MoveToPane(int step) {
    const QList<QWidget*> ring = PaneRing();
    // Also keeps the remainder below from dividing by zero.
    if (ring.isEmpty()) return;
    QWidget* focus = QApplication::focusWidget();
    // Stays -1 when the focus is in none of the panes. A pane counts as focused when the focus is
    // on it or on a widget inside it.
    int at = -1;
    for (int i = 0; i < ring.size() && at < 0; ++i)
        if (focus && (ring[i] == focus || ring[i]->isAncestorOf(focus))) at = i;
    const int n = int(ring.size());
    // Adding n before the second remainder handles steps below zero, as % keeps the sign in C++:
    // from pane 0 of 4 with step -1 it gives (-1 + 4) % 4 = 3. Without a focused pane, forward
    // starts at the first and backward at the last.
    const int next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
    // The pane's first widget that takes the keyboard.
    QWidget* target = ring[next];
    // A pane that takes Tab itself is used as it is. Otherwise its first visible, enabled
    // descendant that does is taken, and the pane remains the target if there is none.
    if (!(target->focusPolicy() & Qt::TabFocus))
        for (QWidget* child : target->findChildren<QWidget*>())
            if (child->isVisible() && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
                target = child;
                break;
            }
    target->setFocus(Qt::TabFocusReason);
}

// Qt calls this for a right click on a dock or toolbar area and takes over the returned menu, so
// each call builds a new one. Its content matches the View menu's submenu, with the shared
// Customize action.
QMenu* MainFrame::createPopupMenu() {
    auto* menu = new QMenu(this);
    FillPaneMenu(*this, *menu, m_customize);
    return menu;
}

void MainFrame::ShowAbout() {
    QMessageBox box(this);
    box.setWindowTitle("About Lumora");
    box.setIconPixmap(windowIcon().pixmap(48, 48));
    // The version is also written in kHelp in main.cpp; change both together.
    box.setText("Lumora, Version 4.7.2");
    box.setInformativeText(QString::fromStdString(SystemLibraryLabel()) + "\nPolarisation viewer for Ombrix GenTL cameras");
    box.exec();
}

}  // namespace ombrix::lumora
