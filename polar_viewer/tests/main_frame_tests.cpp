// Lumora's main frame on the offscreen platform, over a producer that lists
// no interface: File New and the Window menu's tilings.
#include "main_frame.h"

#include "lumora_view.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>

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
    auto* list = dialogs.front()->findChild<QListWidget*>();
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

}  // namespace
}  // namespace ombrix::lumora
