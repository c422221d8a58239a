// Lumora's main frame on the offscreen platform, over a producer that lists
// no interface: File New and the Window menu's tilings.
#include "build_paths.h"
#include "main_frame.h"

#include "basic_menus.h"
#include "child_frame.h"
#include "degree_window.h"
#include "lumora_view.h"
#include "viewer_panes/program_icon.h"
#include "viewer_panes/status_pane.h"
#include "viewer_panes/toolbar_customization.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace ombrix::lumora {
namespace {

// A producer with an empty system: no interface, no error stored.
const gentl::GenTLApi& EmptyProducer() {
    // Built once, on the first call, and alive until the program ends, so frames and hosts can
    // share the one table by reference. A test that drives the code into another producer function
    // has to give that function an entry here first.
    static const gentl::GenTLApi api = [] {
        gentl::GenTLApi a;
        a.TLUpdateInterfaceList = [](TL_HANDLE, bool8_t* changed, uint64_t) -> GC_ERROR {
            // The flag is optional for the caller, hence the null test. Success with 0 says that
            // the interface list is the same as before.
            if (changed) *changed = 0;
            return GC_ERR_SUCCESS;
        };
        // A count of 0 together with success lets an enumeration finish with nothing to walk,
        // which is different from failing.
        a.TLGetNumInterfaces = [](TL_HANDLE, uint32_t* count) -> GC_ERROR {
            *count = 0;
            return GC_ERR_SUCCESS;
        };
        // Whoever asks for the stored error text after a failed call is told there is none, and
        // the buffers passed in stay untouched.
        a.GCGetLastError = [](GC_ERROR*, char*, size_t*) -> GC_ERROR { return GC_ERR_NO_DATA; };
        // No device is ever open here.
        a.DevGetPort = [](DEV_HANDLE, PORT_HANDLE*) -> GC_ERROR { return GC_ERR_INVALID_HANDLE; };
        a.DevGetNumDataStreams = [](DEV_HANDLE, uint32_t*) -> GC_ERROR { return GC_ERR_INVALID_HANDLE; };
        return a;
    }();
    return api;
}

// Answers each request for a save path with nullopt, so no path to write to ever comes from this
// prompt.
class NoSave : public SavePrompt {
public:
    std::optional<std::string> AskSavePath(const char*) override { return std::nullopt; }
};

// The person at the frame's dialogs.
class AnsweringTypes : public ShellPrompts {
public:
    // Records the offered names before answering, so a test can count the questions and the
    // choices even when the answer is Cancel.
    std::optional<int> AskDocumentType(const std::vector<std::string>& names) override {
        asked.push_back(names);
        return answer;
    }
    std::optional<std::string> AskOpenPath() override {
        ++openAsked;
        return openAnswer;
    }
    // Keeps the address of the printer and not a copy, because the tests compare identity: two
    // page set-ups have to be given the same object.
    bool AskPageSetup(QPrinter& printer) override {
        pageSetups.push_back(&printer);
        return false;
    }
    // Turns the printer to a PDF file before returning true, so what the caller paints afterwards
    // lands in that file and no real printer is needed. With no path set it returns false and
    // leaves the printer as it was.
    bool AskPrint(QPrinter& printer) override {
        if (!printTo) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(*printTo));
        return true;
    }
    // The test's callback stands in for the modal dialog. Without one the call returns at once, so
    // nothing blocks waiting for a person.
    void ShowWindows(WindowList& windows) override {
        if (onWindows) onWindows(windows);
    }
    std::vector<std::vector<std::string>> asked;
    std::optional<int> answer;  // nullopt: Cancel
    int openAsked = 0;
    std::optional<std::string> openAnswer;
    std::vector<QPrinter*> pageSetups;
    std::optional<std::string> printTo;  // nullopt: Cancel
    std::function<void(WindowList&)> onWindows;
};

// Presses the keys as the person does: to the widget with the keyboard, the frame's window active.
void Press(QWidget& frame, const QKeySequence& keys) {
    // The active window has to be set first: QApplication::focusWidget() is null while no window
    // of the program is active.
    QApplication::setActiveWindow(&frame);
    // Takes the first chord of the sequence alone. That is enough for keys such as "Ctrl+Ins"; a
    // sequence of several chords would lose the rest.
    const QKeyCombination key = keys[0];
    // With no focused widget the frame itself receives the keys, so its own shortcuts can still be
    // tried.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &frame;
    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
    // sendEvent works synchronously and leaves ownership here, which an event on the stack
    // requires; postEvent would take it over and delete it later.
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
    QApplication::sendEvent(target, &release);
    // Runs what the key handlers posted, so the caller can check the outcome straight after Press
    // returns.
    QApplication::processEvents();
}

// Gives each test a fresh frame over its own empty settings file, with the two prompts at hand as
// members. The QApplication is the one thing shared between tests, since a process can have just
// one at a time.
class LumoraFrameTest : public ::testing::Test {
protected:
    static QApplication& App() {
        // QApplication keeps references to argc and argv for its whole life, so the three
        // variables are static and not locals that end with the call.
        static int argc = 1;
        static char name[] = "polar_viewer_frame_tests";
        static char* argv[] = {name, nullptr};
        // The last argument 0 keeps a platform that is already set in the environment, so the
        // tests can also be run on a real display. It has to come before the constructor, which
        // reads the variable.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static QApplication* app = new QApplication(argc, argv);  // Qt's globals outlive the statics
        return *app;
    }
    void SetUp() override {
        // No widget may be made before the application exists, so this call stands before the
        // frame.
        App();
        // The handle is just a non-null value: EmptyProducer's functions ignore the handles they
        // are given. Settings, save and types are the fixture's own members, which a second frame
        // can be given again.
        frame = std::make_unique<MainFrame>(EmptyProducer(), reinterpret_cast<TL_HANDLE>(0x1), settings, save, &types);
        frame->resize(1000, 700);
        frame->show();
    }
    // Searches one level below the menu bar and compares the texts with their ampersands. It sees
    // what the menu holds at the moment of the call, and returns null for an unknown menu or
    // command, so callers test the result before triggering it.
    QAction* MenuCommand(const QString& menu, const QString& command) {
        for (QAction* top : frame->menuBar()->actions())
            if (top->text() == menu && top->menu())
                for (QAction* action : top->menu()->actions())
                    if (action->text() == command) return action;
        return nullptr;
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // frame goes before the prompts and settings it was given, and the settings are written out
    // before their directory is removed.
    QTemporaryDir settingsDir;
    QSettings settings{settingsDir.filePath("Lumora.ini"), QSettings::IniFormat};
    NoSave save;
    AnsweringTypes types;
    std::unique_ptr<MainFrame> frame;
};

TEST_F(LumoraFrameTest, CtrlNAsksWhichOfTheTwoDocumentTypes) {
    QAction* fileNew = nullptr;
    for (QAction* action : frame->actions())
        if (action->shortcut() == QKeySequence("Ctrl+N")) fileNew = action;
    ASSERT_NE(fileNew, nullptr);
    fileNew->trigger();
    ASSERT_EQ(types.asked.size(), 1u);
    // Two names were offered, the camera and the degree window, though the answer was Cancel.
    EXPECT_EQ(types.asked[0].size(), 2u);
    EXPECT_TRUE(frame->MdiArea()->subWindowList().isEmpty());  // Cancel creates nothing
    // Cancel is no error either, so the list is still empty when the counting below begins.
    EXPECT_EQ(frame->Output()->ErrorList()->count(), 0);
    // Either type needs an open camera; without one, the error list says so.
    for (int type : {0, 1}) {
        types.answer = type;
        fileNew->trigger();
        EXPECT_TRUE(frame->MdiArea()->subWindowList().isEmpty());
        // The type serves as the row too: type 0 leaves one line and its text is in row 0, type 1
        // leaves two and its text is in row 1. Each refusal therefore adds exactly one line.
        ASSERT_EQ(frame->Output()->ErrorList()->count(), type + 1);
        EXPECT_EQ(frame->Output()->ErrorList()->item(type)->text().toStdString(),
                  std::string("Unable to open a ") + (type ? "degree" : "camera") +
                      " window: no camera is selected (open one in the Device View first)");
    }
}

TEST_F(LumoraFrameTest, VerticalTileSetsWindowsSideBySideHorizontalTileStacksThem) {
    for (int i = 0; i < 3; ++i) frame->MdiArea()->addSubWindow(new QWidget)->show();
    const QSize area = frame->MdiArea()->viewport()->size();
    // Creation order makes windows[i] the i-th window added, whichever of them is active or on
    // top.
    const auto windows = frame->MdiArea()->subWindowList(QMdiArea::CreationOrder);

    QAction* vertical = MenuCommand("&Window", "&Vertical Tile");
    ASSERT_NE(vertical, nullptr);
    vertical->trigger();
    for (int i = 0; i < 3; ++i) {
        // The product is taken before the division. In an area 1001 wide the windows start at 0,
        // 333 and 667, each 333 wide; dividing first would put the third at 666. The width is
        // rounded down, so a pixel or two can stay uncovered.
        EXPECT_EQ(windows[i]->geometry(), QRect(area.width() * i / 3, 0, area.width() / 3, area.height())) << i;
    }
    QAction* horizontal = MenuCommand("&Window", "&Horizontal Tile");
    ASSERT_NE(horizontal, nullptr);
    horizontal->trigger();
    for (int i = 0; i < 3; ++i) {
        // The same arithmetic on the height: an area 500 high gives tops at 0, 166 and 333, and a
        // height of 166 for each window.
        EXPECT_EQ(windows[i]->geometry(), QRect(0, area.height() * i / 3, area.width(), area.height() / 3)) << i;
    }
}

TEST_F(LumoraFrameTest, PaneMenuListsPanesAndToolbarsThenCustomize) {
    // The empty strings are the separators, whose actions have no text.
    const std::vector<std::string> kList{"Device View", "Output", "Feature Properties", "", "Standard", "", "Customize..."};
    auto texts = [](const QMenu& menu) {
        std::vector<std::string> shown;
        for (QAction* action : menu.actions()) shown.push_back(action->text().toStdString());
        return shown;
    };
    // The caller owns the menu that createPopupMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> popup(frame->createPopupMenu());
    EXPECT_EQ(texts(*popup), kList);
    QAction* bars = MenuCommand("&View", "&Toolbars and Docking Windows");
    ASSERT_TRUE(bars && bars->menu());
    for (int shown = 0; shown < 2; ++shown) {  // filled afresh each time, never twice
        // Emitting the signal fills the menu without opening it. A second round would show the
        // entries doubled if the first ones were not cleared.
        emit bars->menu()->aboutToShow();
        EXPECT_EQ(texts(*bars->menu()), kList);
    }

    // "Customize..." opens one dialog whose check boxes show and hide the bars.
    popup->actions().back()->trigger();
    // Customize is asked for from both menus, and the single dialog found below shows that the
    // second request reuses the first one's dialog.
    bars->menu()->actions().back()->trigger();
    const auto dialogs = frame->findChildren<QDialog*>("Customize");
    ASSERT_EQ(dialogs.size(), 1);
    auto* list = dialogs.front()->findChild<QListWidget*>("ToolbarList");
    ASSERT_NE(list, nullptr);
    // value(0) gives null for an empty result, which the assertion can report, where front() would
    // be undefined.
    QListWidgetItem* standard = list->findItems("Standard", Qt::MatchExactly).value(0);
    ASSERT_NE(standard, nullptr);
    QToolBar* toolBar = frame->findChild<QToolBar*>("Standard");
    EXPECT_TRUE(toolBar->isVisible());
    // The item's change signal is delivered at once, so the bar can be checked on the next line
    // without running the event loop.
    standard->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(toolBar->isVisible());
    toolBar->toggleViewAction()->trigger();  // shown again from the menu: the dialog follows
    EXPECT_EQ(standard->checkState(), Qt::Checked);
}

TEST_F(LumoraFrameTest, MenusShowTheBasicCommandsUntilExpandedAndTheToolbarKeepsEveryButton) {
    auto menu = [this](const QString& title) {
        for (QAction* top : frame->menuBar()->actions())
            if (top->text() == title) return top->menu();
        // The cast gives this return the same type as the one above, which the deduced return type
        // of a lambda requires.
        return static_cast<QMenu*>(nullptr);
    };
    // Lists what a person would see on opening the menu: the signal fills it, separators are
    // dropped, and the expanding entry is known by its object name, so its own text plays no part
    // in the comparison.
    auto shown = [](QMenu* m) {
        emit m->aboutToShow();
        QStringList texts;
        for (QAction* a : m->actions())
            if (!a->isSeparator()) texts << (a->objectName() == "ExpandMenu" ? "(expand)" : a->text());
        return texts;
    };
    QMenu* grab = menu("Grab ctrls");
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(shown(grab), QStringList{"(expand)"});  // none of the grab commands is basic
    EXPECT_EQ(shown(menu("&File")), (QStringList{"E&xit", "(expand)"}));
    EXPECT_EQ(shown(menu("&Window")), (QStringList{"&Cascade", "&Vertical Tile", "&Horizontal Tile", "&Windows..."}));
    // Starting from some existing menu keeps the pointer valid: if the title were not found, the
    // comparison below would fail on the wrong texts and not on a null menu.
    QMenu* look = frame->findChild<QMenu*>();
    for (QMenu* m : frame->findChildren<QMenu*>())
        if (m->title() == "&Application Look") look = m;
    EXPECT_EQ(shown(look), (QStringList{"Office 200&3", "Visual Studio.NET 200&5", "Office 200&7", "(expand)"}));

    // The toolbar's grab buttons are there while the menu holds them back.
    QToolBar* standard = frame->findChild<QToolBar*>("Standard");
    QAction* grabContinuous = frame->Action("Grab &Continuous");
    ASSERT_TRUE(standard && grabContinuous);
    EXPECT_TRUE(standard->widgetForAction(grabContinuous)->isVisible());

    // Expanding opens the menu again with every command; the next opening is basic again.
    frame->Menus().ExpandItem(*grab)->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(grab->isVisible());
    // This count takes in separators and the expanding entry, unlike the helper above. Three
    // therefore means the three grab commands and nothing else.
    EXPECT_EQ(grab->actions().size(), 3);
    EXPECT_TRUE(grab->actions().contains(grabContinuous));
    grab->hide();
    EXPECT_EQ(shown(grab), QStringList{"(expand)"});
    EXPECT_TRUE(standard->widgetForAction(grabContinuous)->isVisible());

    // "Always show full menus", kept in the settings.
    frame->Menus().FullMenusOption()->setChecked(true);
    EXPECT_EQ(shown(grab), (QStringList{"Grab &Continuous", "S/&W Grab Continuous", "&Stop"}));
    EXPECT_TRUE(settings.value("AlwaysShowFullMenus").toBool());
}

TEST_F(LumoraFrameTest, UserToolbarsJoinThePaneMenuAndComeBackOnTheNextStart) {
    QToolBar* standard = frame->findChild<QToolBar*>("Standard");
    ASSERT_NE(standard, nullptr);
    // The customize button is expected as the last action of a bar. The cast gives null when the
    // widget there is some other kind, which the assertions on it catch.
    auto customizeButton = [](QToolBar* bar) {
        return qobject_cast<QToolButton*>(bar->widgetForAction(bar->actions().back()));
    };
    ASSERT_NE(customizeButton(standard), nullptr);
    EXPECT_EQ(customizeButton(standard)->menu()->actions().value(0)->text(), "Customize...");

    QToolBar* mine = frame->ToolBars().CreateUserToolBar("Custom 1");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(panes::ToolBarCustomization::UserToolBarId(*mine), 59432);
    frame->ToolBars().InsertCommand(*mine, *frame->Action("Grab &Continuous"));
    frame->ToolBars().InsertCommand(*mine, *frame->Action("Zoom Fit"));
    // Two commands have been inserted since the bar was made, and the last action is still the
    // button: commands go in front of it.
    ASSERT_NE(customizeButton(mine), nullptr);
    std::unique_ptr<QMenu> popup(frame->createPopupMenu());
    QStringList texts;
    for (QAction* a : popup->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Device View", "Output", "Feature Properties", "", "Standard", "Custom 1", "", "Customize..."}));

    // The next start: the same frame again over the same settings.
    popup.reset();
    // The old frame has to be gone before the new one starts. The assignment below alone would
    // build the new frame first and destroy the old one afterwards, so anything stored on closing
    // would come too late to be read.
    frame.reset();
    frame = std::make_unique<MainFrame>(EmptyProducer(), reinterpret_cast<TL_HANDLE>(0x1), settings, save, &types);
    const QList<QToolBar*> user = frame->ToolBars().UserToolBars();
    ASSERT_EQ(user.size(), 1);
    EXPECT_EQ(user[0]->windowTitle(), "Custom 1");
    // The actions are asked of the new frame, since the old ones died with theirs. The commands
    // come back in the order they were inserted, without the customize button.
    EXPECT_EQ(frame->ToolBars().Commands(*user[0]),
              (QList<QAction*>{frame->Action("Grab &Continuous"), frame->Action("Zoom Fit")}));
}

TEST_F(LumoraFrameTest, EveryKeyOfTheAcceleratorTableIsBound) {
    const char* const kKeys[] = {"Ctrl+N",     "Ctrl+O",     "Ctrl+S",       "Ctrl+P",        "Ctrl+C", "Ctrl+Ins",
                                 "Ctrl+X",     "Shift+Del",  "Ctrl+V",       "Shift+Ins",     "Ctrl+Z", "Alt+Backspace",
                                 "F6",         "Shift+F6"};
    for (const char* keys : kKeys) {
        // Exactly one action may hold the key. None leaves it dead, and with two Qt finds the
        // shortcut ambiguous and triggers neither. Looking through shortcuts() also finds second
        // keys of a command, such as "Ctrl+Ins" beside "Ctrl+C".
        int bound = 0;
        for (QAction* action : frame->actions())
            if (action->shortcuts().contains(QKeySequence(keys))) ++bound;
        EXPECT_EQ(bound, 1) << keys;
    }
}

TEST_F(LumoraFrameTest, CtrlOAsksForAFileAndOpensTheCurrentCamerasWindowWithIt) {
    Press(*frame, QKeySequence("Ctrl+O"));
    EXPECT_EQ(types.openAsked, 1);
    EXPECT_EQ(frame->Output()->ErrorList()->count(), 0);  // Cancel: nothing
    // The file need not exist: the one error that follows is about the missing camera and says
    // nothing of the path.
    types.openAnswer = "/tmp/any.file";
    Press(*frame, QKeySequence("Ctrl+O"));
    EXPECT_EQ(types.openAsked, 2);
    ASSERT_EQ(frame->Output()->ErrorList()->count(), 1);  // no camera is open
    EXPECT_EQ(frame->Output()->ErrorList()->item(0)->text(),
              "Unable to open a camera window: no camera is selected (open one in the Device View first)");
}

TEST_F(LumoraFrameTest, PrintSetupAsksForThePageSetUpOfThePrinterPrintUses) {
    frame->MdiArea()->addSubWindow(new QWidget)->show();  // the File menu is the camera windows'
    QAction* setup = MenuCommand("&File", "Print Set&up...");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->objectName(), "57606");
    setup->trigger();
    // Asking twice shows that no new printer is made for each set-up, so what is chosen in one is
    // still there in the next and when printing.
    setup->trigger();
    ASSERT_EQ(types.pageSetups.size(), 2u);
    EXPECT_EQ(types.pageSetups[0], types.pageSetups[1]);
    EXPECT_EQ(types.pageSetups[0], &frame->Printer());
}

TEST_F(LumoraFrameTest, WindowsDialogListsTheWindowsAndActivatesClosesCascadesAndTiles) {
    std::vector<QMdiSubWindow*> windows;
    for (const char* title : {"QXJ-POL-SIM_1", "DEGREE_QXJ-POL-SIM_1", "QXJ-POL-SIM_2"}) {
        QMdiSubWindow* window = frame->MdiArea()->addSubWindow(new QWidget);
        // Without this attribute a closed window is merely hidden and stays in the area's list,
        // and the final count would still be three.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(title);
        window->resize(200, 150);
        window->show();
        windows.push_back(window);
    }
    QAction* command = MenuCommand("&Window", "&Windows...");
    ASSERT_NE(command, nullptr);
    std::vector<std::string> listed;
    // The callback runs inside trigger(), so the titles are there as soon as it returns and the
    // captured references are still valid.
    types.onWindows = [&](WindowList& list) { listed = list.Titles(); };
    command->trigger();
    EXPECT_EQ(listed, (std::vector<std::string>{"QXJ-POL-SIM_1", "DEGREE_QXJ-POL-SIM_1", "QXJ-POL-SIM_2"}));

    // The dialog itself, over the same list.
    WindowList list(*frame->MdiArea());
    // Declared after the list it works on, so it is destroyed before it.
    WindowsDialog dialog(list, frame.get());
    EXPECT_EQ(dialog.windowTitle(), "Windows");
    QStringList buttons;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) buttons << button->text();
    EXPECT_EQ(buttons, (QStringList{"&Activate", "&OK", "&Close Window", "C&ascade", "&Tile"}));
    ASSERT_EQ(dialog.List()->count(), 3);
    EXPECT_EQ(dialog.List()->currentRow(), 2);  // the active window, the last opened
    dialog.List()->setCurrentRow(0);
    // The handler is called directly, with no exec(). It activates the window of the selected row
    // and ends the dialog as accepted, yet the object stays usable for the calls below.
    dialog.OnActivate();
    EXPECT_EQ(frame->MdiArea()->activeSubWindow(), windows[0]);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    dialog.OnCascade();
    // A cascade moves each later window to the right and down, so comparing the first with the
    // third is enough and needs no exact offsets.
    EXPECT_LT(windows[0]->pos().x(), windows[2]->pos().x());
    EXPECT_LT(windows[0]->pos().y(), windows[2]->pos().y());
    dialog.OnTile();
    QRegion covered;
    for (QMdiSubWindow* window : windows) covered += window->geometry();
    // The bounding rectangle of all three tiles equals the viewport when they reach its four
    // edges, whatever grid was chosen.
    EXPECT_EQ(covered.boundingRect(), frame->MdiArea()->viewport()->rect());

    dialog.List()->setCurrentRow(1);
    dialog.OnCloseWindow();
    // The row disappears at once, before the window object is deleted, and the third title moves
    // up from row 2 to row 1.
    EXPECT_EQ(dialog.List()->count(), 2);
    EXPECT_EQ(dialog.List()->item(1)->text(), "QXJ-POL-SIM_2");
    // Deletion on close is posted and not immediate. Sending those events here lets the area drop
    // the window before it is counted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame->MdiArea()->subWindowList().size(), 2);
}

TEST_F(LumoraFrameTest, CtrlF4ClosesTheActiveWindow) {
    for (const char* title : {"QXJ-POL-SIM_1", "QXJ-POL-SIM_2"}) {
        QMdiSubWindow* window = frame->MdiArea()->addSubWindow(new QWidget);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(title);
        window->show();
    }
    // Makes the second window the active one explicitly, so the title left at the end tells which
    // one was closed.
    frame->MdiArea()->setActiveSubWindow(frame->MdiArea()->subWindowList().back());
    Press(*frame, QKeySequence("Ctrl+F4"));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(frame->MdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(frame->MdiArea()->subWindowList().front()->windowTitle(), "QXJ-POL-SIM_1");
}

TEST_F(LumoraFrameTest, F6AndShiftF6GoRoundThePanesAndTheEditKeysReachTheFocusedWidget) {
    auto* edit = new QLineEdit;
    QMdiSubWindow* window = frame->MdiArea()->addSubWindow(edit);
    window->show();
    QApplication::setActiveWindow(frame.get());
    frame->activateWindow();
    QApplication::processEvents();
    // Round the shown panes: the device tree or the feature properties in front of it, then the output.
    const auto paneOf = [this] {
        QWidget* focus = QApplication::focusWidget();
        // Names the pane that holds the keyboard by its title. A focus outside the docks, such as
        // the line edit in the MDI area, reads "elsewhere", and no focus at all reads "none".
        for (QDockWidget* dock : frame->findChildren<QDockWidget*>())
            if (focus && dock->widget()->isAncestorOf(focus)) return dock->windowTitle().toStdString();
        return std::string(focus ? "elsewhere" : "none");
    };
    std::vector<std::string> expected;
    // The expected round is taken from what is visible, because of two tabbed panes just the one
    // in front can be reached.
    for (const char* title : {"Device View", "Feature Properties", "Output"})
        if (frame->findChild<QDockWidget*>(title)->widget()->isVisible()) expected.push_back(title);
    ASSERT_GE(expected.size(), 2u);
    // The first pane is added again to prove that the round closes. With the device tree in front
    // the list is Device View, Output, Device View, which takes three presses of F6.
    expected.push_back(expected.front());
    std::vector<std::string> visited;
    for (size_t i = 0; i < expected.size(); ++i) {
        Press(*frame, QKeySequence("F6"));
        visited.push_back(paneOf());
    }
    EXPECT_EQ(visited, expected);
    Press(*frame, QKeySequence("Shift+F6"));
    // The last F6 ended on the repeated first pane, so one step back is the entry before it: index
    // 3 - 2 = 1, Output, in a list of three.
    EXPECT_EQ(paneOf(), expected[expected.size() - 2]);

    // Ctrl+C in the error list copies its selected lines.
    frame->ShowOutputError("first line");
    frame->ShowOutputError("second line");
    OutputList* errors = frame->Output()->ErrorList();
    errors->setFocus();
    // One of two lines is selected, so the clipboard shows that the selection is copied and not
    // the whole list.
    errors->item(1)->setSelected(true);
    Press(*frame, QKeySequence("Ctrl+Ins"));
    EXPECT_EQ(QApplication::clipboard()->text(), "second line");

    // Alt+Backspace undoes the edit's typing, which the edit leaves to the frame.
    edit->setFocus();
    // insert() goes through the edit's undo history, so a single undo takes the whole word away;
    // setText() would have cleared that history.
    edit->insert("typed");
    Press(*frame, QKeySequence("Alt+Backspace"));
    EXPECT_EQ(edit->text(), "");
}

// A camera window over a host that is no main frame: the view needs nothing
// of its host but what the host's interface offers.
class RecordingViewHost : public LumoraViewHost, public panes::PaneHost, public panes::UserPrompts {
public:
    const gentl::GenTLApi& Api() const override { return EmptyProducer(); }
    TL_HANDLE SystemHandle() const override { return reinterpret_cast<TL_HANDLE>(0x1); }
    std::string CurrentDeviceId() const override { return current; }
    void SetCurrentDeviceId(const std::string& id) override { current = id; }
    panes::FeaturePane& Features() override { return features; }
    panes::DeviceTree& Tree() override { return tree; }
    panes::UserPrompts& Prompts() override { return *this; }
    // Notes the prefix and drops the text, then hands back an error code, so the caller sees its
    // operation as failed.
    int32_t ReportGenTLError(const std::string& prefix, const std::string&) override {
        events.push_back("error [" + prefix + "]");
        return GC_ERR_INVALID_HANDLE;
    }
    void ShowOutputError(const std::string& text) override { events.push_back("output " + text); }
    void ViewReady(const std::string& id) override { events.push_back("ready " + id); }
    void ViewActivated(const std::string& id) override { events.push_back("activated " + id); }
    // Writes down the current device together with the destroyed one, which shows what was current
    // at the moment of the call.
    void ViewDestroyed(const std::string& id) override { events.push_back("destroyed " + id + " current " + current); }
    void CloseWindowLater(QMdiSubWindow*) override { events.push_back("close later"); }
    // False refuses the degree window, and the view must then leave the grab alone.
    bool ShowDegreeWindow() override {
        events.push_back("degree");
        return false;
    }
    void CloseDegreeWindow(const std::string& id) override { events.push_back("close degree " + id); }
    void StartGrabOfCurrentDevice() override {}
    void StopGrabOfCurrentDevice() override {}
    // The panes' side.
    void DeviceOpened() override {}
    void DeviceCloseRequested() override {}
    void DeviceSelected() override {}
    void CloseCurrentDeviceWindow() override {}
    void ShowErrorMessage(const std::string&) override {}
    void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
    bool AskForceIpAddresses(const std::string&, panes::ForceIpAddresses*) override { return false; }
    std::optional<std::string> AskOpenFile(const panes::FileChoice&) override { return std::nullopt; }
    void BeginWait() override {}
    void EndWait() override {}

    std::string current = "QXJ-POL-SIM_5";
    std::vector<std::string> events;
    // The tree has to be declared before the feature pane, which is built on it, and both after
    // the two members above, so that a call back into the host during their construction finds
    // these ready.
    panes::DeviceTree tree{*this, *this, panes::PaneVariant::Lumora};
    panes::FeaturePane features{*this, *this, tree, panes::PaneVariant::Lumora};
};

TEST_F(LumoraFrameTest, ACameraWindowStandsOnItsHostAlone) {
    RecordingViewHost host;
    auto* window = new ChildFrame(host, save);
    EXPECT_EQ(window->windowTitle(), "QXJ-POL-SIM_5");
    // Not open in the tree: the stream cannot open, said under the camera's name; the view is ready all the same.
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back(), "ready QXJ-POL-SIM_5");
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), "error [QXJ-POL-SIM_5]"), host.events.end());
    host.events.clear();
    window->View()->OnDegree();
    EXPECT_EQ(host.events, std::vector<std::string>{"degree"});  // refused: no grab starts
    host.events.clear();
    // Another current device makes the change visible: activating the view must put its own id
    // back.
    host.current = "another";
    window->View()->Activated();
    EXPECT_EQ(host.events, std::vector<std::string>{"activated QXJ-POL-SIM_5"});
    EXPECT_EQ(host.current, "QXJ-POL-SIM_5");
    host.events.clear();
    host.current = "another";
    delete window;
    // The order is part of the check: the degree window is closed first, and by the time of the
    // second event the view's id is current again, though "another" was set before.
    EXPECT_EQ(host.events, (std::vector<std::string>{"close degree QXJ-POL-SIM_5", "destroyed QXJ-POL-SIM_5 current QXJ-POL-SIM_5"}));
}

TEST_F(LumoraFrameTest, TheFrameItsCameraAndDegreeWindowsAndItsAboutBoxCarryTheProgramsIcon) {
    const QImage icon = panes::ProgramIcon("Lumora").pixmap(48, 48).toImage();
    ASSERT_FALSE(icon.isNull()) << "the program's icon is not built in";
    EXPECT_EQ(frame->windowIcon().pixmap(48, 48).toImage(), icon);
    RecordingViewHost host;
    auto* camera = new ChildFrame(host, save);
    // Built on the camera's view, so it has to be deleted before the camera window.
    auto* degree = new DegreeWindow(host, *camera->View());
    for (QMdiSubWindow* window : {static_cast<QMdiSubWindow*>(camera), static_cast<QMdiSubWindow*>(degree)}) {
        frame->MdiArea()->addSubWindow(window);
        window->show();
        EXPECT_EQ(window->windowIcon().pixmap(48, 48).toImage(), icon) << window->windowTitle().toStdString();
    }
    frame->MdiArea()->tileSubWindows();
    QApplication::processEvents();
    const std::string windows = std::string(LUMORA_SCREENSHOT_DIR) + "/lumora_child_windows.png";
    // save() makes no directories, so the screenshot directory has to exist beforehand.
    EXPECT_TRUE(frame->grab().save(QString::fromStdString(windows))) << windows;
    // The area owns the windows, but the host is a local of this test and ends before the
    // fixture's frame. Deleting them by hand keeps them from outliving their host.
    delete degree;
    delete camera;

    QImage shown;
    // Set before the command is triggered, because the box is modal and blocks there. The timer
    // fires inside the box's own event loop, where it is the active modal widget.
    QTimer::singleShot(0, frame.get(), [&] {
        auto* about = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        shown = about->iconPixmap().toImage();
        const std::string shot = std::string(LUMORA_SCREENSHOT_DIR) + "/lumora_about.png";
        EXPECT_TRUE(about->grab().save(QString::fromStdString(shot))) << shot;
        // Ends the modal loop; without it the trigger below would not return.
        about->accept();
    });
    MenuCommand("&Help", "&About Lumora...")->trigger();  // returns once the box is closed
    EXPECT_EQ(shown, icon);
}

TEST_F(LumoraFrameTest, TheStatusPanesOfATiledCameraWindowNeverOverlap) {
    RecordingViewHost host;
    auto* window = new ChildFrame(host, save);
    frame->MdiArea()->addSubWindow(window);
    window->show();
    auto* bar = window->findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    for (int width : {1100, 600, 320}) {
        window->resize(width, 300);
        QApplication::processEvents();
        std::vector<QRect> panes;
        // The labels' positions are brought into the status bar's coordinates, so they can be
        // compared even where a label sits inside another widget.
        for (QLabel* pane : bar->findChildren<QLabel*>())
            if (pane->isVisible()) panes.push_back({pane->mapTo(bar, QPoint()), pane->size()});
        ASSERT_EQ(panes.size(), 4u);
        for (size_t i = 0; i < panes.size(); ++i) {
            EXPECT_TRUE(bar->rect().contains(panes[i])) << "pane " << i << " at width " << width;
            // Starting at i + 1 takes each pair once: four panes make six pairs at each width.
            for (size_t j = i + 1; j < panes.size(); ++j)
                EXPECT_FALSE(panes[i].intersects(panes[j])) << i << " and " << j << " at width " << width;
        }
    }
    delete window;
}

// The camera window as it opens in the program's main window, after an
// hour's grab of a polarisation camera: every text reads whole.
TEST_F(LumoraFrameTest, TheStatusPanesOfACameraWindowAtItsOpeningSizeShowAnHoursCountsWhole) {
    frame->resize(1200, 800);
    QApplication::processEvents();
    RecordingViewHost host;
    auto* window = new ChildFrame(host, save);
    frame->MdiArea()->addSubWindow(window);
    window->setGeometry({{0, 0}, frame->MdiArea()->viewport()->size()});
    window->show();
    // Thirty frames a second for an hour, 108000 in all, with none lost.
    window->SetFrameCountText(30 * 3600, 0);
    window->SetFpsText(30.0);
    window->SetPixelLevelText(2447, 2047, 255, 3);
    // At 4200 packets a second the hour comes to 15120000, the longest number among these texts.
    window->SetPacketInfoText(4200ull * 3600, 0);
    QApplication::processEvents();
    const QList<panes::StatusPane*> panes = window->findChildren<panes::StatusPane*>();
    ASSERT_EQ(panes.size(), 4);
    int samples = 0;
    for (const panes::StatusPane* pane : panes) samples += pane->SampleWidth();
    // Guards the test's own premise: if the sample widths fitted side by side, no pane would have
    // to give up room and the check below would prove nothing.
    EXPECT_GT(samples, window->width()) << "the window holds every pane at its own width: no test of the narrowing";
    for (const panes::StatusPane* pane : panes)
        EXPECT_GE(pane->width(), pane->TextWidth()) << pane->text().toStdString() << " in a window " << window->width() << " wide";
    delete window;
}

TEST_F(LumoraFrameTest, CtrlPPrintsAndCtrlCCopiesTheActiveCameraWindowsPicture) {
    RecordingViewHost host;
    auto* window = new ChildFrame(host, save);
    frame->MdiArea()->addSubWindow(window);
    window->show();
    frame->MdiArea()->setActiveSubWindow(window);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 40));
    window->View()->SetImage(picture, picture.size());
    // The keys are sent to the focused widget, so the view needs the focus as well as an active
    // window.
    window->View()->setFocus();

    Press(*frame, QKeySequence("Ctrl+P"));  // Cancel: nothing printed
    QTemporaryDir out;
    const std::string pdf = out.filePath("picture.pdf").toStdString();
    types.printTo = pdf;
    Press(*frame, QKeySequence("Ctrl+P"));
    // QFileInfo gives a size of 0 for a file that does not exist, so this one check covers a
    // missing file and an empty one.
    EXPECT_GT(QFileInfo(QString::fromStdString(pdf)).size(), 0);

    // Emptied first, so an image found afterwards can come from this key press alone.
    QApplication::clipboard()->clear();
    Press(*frame, QKeySequence("Ctrl+C"));
    const QImage copied = QApplication::clipboard()->image();
    // The size is asserted before any pixel is read, since the point 10, 10 is not valid in an
    // empty image.
    ASSERT_EQ(copied.size(), picture.size());
    EXPECT_EQ(copied.pixel(10, 10), picture.pixel(10, 10));
    delete window;
}

}  // namespace
}  // namespace ombrix::lumora
