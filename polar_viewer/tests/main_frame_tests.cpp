// Lumora's main frame on the offscreen platform, over a producer that lists
// no interface: File New and the Window menu's tilings.
#include "main_frame.h"

#include "basic_menus.h"
#include "lumora_view.h"
#include "viewer_panes/toolbar_customization.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace ombrix::lumora {
namespace {

// A producer with an empty system: no interface, no error stored.
const gentl::GenTLApi& EmptyProducer() {
    static const gentl::GenTLApi api = [] {
        gentl::GenTLApi a;
        a.TLUpdateInterfaceList = [](TL_HANDLE, bool8_t* changed, uint64_t) -> GC_ERROR {
            if (changed) *changed = 0;
            return GC_ERR_SUCCESS;
        };
        a.TLGetNumInterfaces = [](TL_HANDLE, uint32_t* count) -> GC_ERROR {
            *count = 0;
            return GC_ERR_SUCCESS;
        };
        a.GCGetLastError = [](GC_ERROR*, char*, size_t*) -> GC_ERROR { return GC_ERR_NO_DATA; };
        return a;
    }();
    return api;
}

class NoSave : public SavePrompt {
public:
    std::optional<std::string> AskSavePath(const char*) override { return std::nullopt; }
};

class AnsweringTypes : public DocumentTypePrompt {
public:
    std::optional<int> AskDocumentType(const std::vector<std::string>& names) override {
        asked.push_back(names);
        return answer;
    }
    std::vector<std::vector<std::string>> asked;
    std::optional<int> answer;  // nullopt: Cancel
};

class LumoraFrameTest : public ::testing::Test {
protected:
    static QApplication& App() {
        static int argc = 1;
        static char name[] = "polar_viewer_frame_tests";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static QApplication* app = new QApplication(argc, argv);  // Qt's globals outlive the statics
        return *app;
    }
    void SetUp() override {
        App();
        frame = std::make_unique<MainFrame>(EmptyProducer(), reinterpret_cast<TL_HANDLE>(0x1), settings, save, &types);
        frame->resize(1000, 700);
        frame->show();
    }
    QAction* MenuCommand(const QString& menu, const QString& command) {
        for (QAction* top : frame->menuBar()->actions())
            if (top->text() == menu && top->menu())
                for (QAction* action : top->menu()->actions())
                    if (action->text() == command) return action;
        return nullptr;
    }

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
    EXPECT_EQ(types.asked[0].size(), 2u);
    EXPECT_TRUE(frame->MdiArea()->subWindowList().isEmpty());  // Cancel creates nothing
    EXPECT_EQ(frame->Output()->ErrorList()->count(), 0);
    // Either type needs an open camera; without one, the error list says so.
    for (int type : {0, 1}) {
        types.answer = type;
        fileNew->trigger();
        EXPECT_TRUE(frame->MdiArea()->subWindowList().isEmpty());
        ASSERT_EQ(frame->Output()->ErrorList()->count(), type + 1);
        EXPECT_EQ(frame->Output()->ErrorList()->item(type)->text(), "Unable to open device ");
    }
}

TEST_F(LumoraFrameTest, VerticalTileSetsWindowsSideBySideHorizontalTileStacksThem) {
    for (int i = 0; i < 3; ++i) frame->MdiArea()->addSubWindow(new QWidget)->show();
    const QSize area = frame->MdiArea()->viewport()->size();
    const auto windows = frame->MdiArea()->subWindowList(QMdiArea::CreationOrder);

    QAction* vertical = MenuCommand("&Window", "&Vertical Tile");
    ASSERT_NE(vertical, nullptr);
    vertical->trigger();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(windows[i]->geometry(), QRect(area.width() * i / 3, 0, area.width() / 3, area.height())) << i;
    }
    QAction* horizontal = MenuCommand("&Window", "&Horizontal Tile");
    ASSERT_NE(horizontal, nullptr);
    horizontal->trigger();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(windows[i]->geometry(), QRect(0, area.height() * i / 3, area.width(), area.height() / 3)) << i;
    }
}

TEST_F(LumoraFrameTest, PaneMenuListsPanesAndToolbarsThenCustomize) {
    const std::vector<std::string> kList{"Device View", "Output", "Feature Properties", "", "Standard", "", "Customize..."};
    auto texts = [](const QMenu& menu) {
        std::vector<std::string> shown;
        for (QAction* action : menu.actions()) shown.push_back(action->text().toStdString());
        return shown;
    };
    std::unique_ptr<QMenu> popup(frame->createPopupMenu());
    EXPECT_EQ(texts(*popup), kList);
    QAction* bars = MenuCommand("&View", "&Toolbars and Docking Windows");
    ASSERT_TRUE(bars && bars->menu());
    for (int shown = 0; shown < 2; ++shown) {  // filled afresh each time, never twice
        emit bars->menu()->aboutToShow();
        EXPECT_EQ(texts(*bars->menu()), kList);
    }

    // "Customize..." opens one dialog whose check boxes show and hide the bars.
    popup->actions().back()->trigger();
    bars->menu()->actions().back()->trigger();
    const auto dialogs = frame->findChildren<QDialog*>("Customize");
    ASSERT_EQ(dialogs.size(), 1);
    auto* list = dialogs.front()->findChild<QListWidget*>("ToolbarList");
    ASSERT_NE(list, nullptr);
    QListWidgetItem* standard = list->findItems("Standard", Qt::MatchExactly).value(0);
    ASSERT_NE(standard, nullptr);
    QToolBar* toolBar = frame->findChild<QToolBar*>("Standard");
    EXPECT_TRUE(toolBar->isVisible());
    standard->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(toolBar->isVisible());
    toolBar->toggleViewAction()->trigger();  // shown again from the menu: the dialog follows
    EXPECT_EQ(standard->checkState(), Qt::Checked);
}

TEST_F(LumoraFrameTest, MenusShowTheBasicCommandsUntilExpandedAndTheToolbarKeepsEveryButton) {
    auto menu = [this](const QString& title) {
        for (QAction* top : frame->menuBar()->actions())
            if (top->text() == title) return top->menu();
        return static_cast<QMenu*>(nullptr);
    };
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
    EXPECT_EQ(shown(menu("&Window")), (QStringList{"&Cascade", "&Vertical Tile", "&Horizontal Tile"}));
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
    ASSERT_NE(customizeButton(mine), nullptr);
    std::unique_ptr<QMenu> popup(frame->createPopupMenu());
    QStringList texts;
    for (QAction* a : popup->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Device View", "Output", "Feature Properties", "", "Standard", "Custom 1", "", "Customize..."}));

    // The next start: the same frame again over the same settings.
    popup.reset();
    frame.reset();
    frame = std::make_unique<MainFrame>(EmptyProducer(), reinterpret_cast<TL_HANDLE>(0x1), settings, save, &types);
    const QList<QToolBar*> user = frame->ToolBars().UserToolBars();
    ASSERT_EQ(user.size(), 1);
    EXPECT_EQ(user[0]->windowTitle(), "Custom 1");
    EXPECT_EQ(frame->ToolBars().Commands(*user[0]),
              (QList<QAction*>{frame->Action("Grab &Continuous"), frame->Action("Zoom Fit")}));
}

}  // namespace
}  // namespace ombrix::lumora
