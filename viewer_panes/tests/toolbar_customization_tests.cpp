// The customisable toolbars and the customisation dialog both viewers share:
// user toolbars kept in the settings, drops and quick customisation, and the
// dialog's pages.
#include "qt_app.h"
#include "viewer_panes/toolbar_customization.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace ombrix::panes::test {
namespace {

// A frame with four commands, a standard toolbar (grab, separator, stop) and a Customize command.
struct Frame {
    explicit Frame(QSettings& settings) {
        for (const char* name : {"Grab", "Stop", "Zoom In", "About"}) {
            QAction* command = window.addAction(name);
            command->setObjectName(QString::number(100 + commands.size()));
            commands << command;
        }
        customize = new QAction("Customize...", &window);
        standard = window.addToolBar("Standard");
        standard->setObjectName("Standard");
        standard->addAction(commands[0]);
        standard->addSeparator();
        standard->addAction(commands[1]);
        toolBars = std::make_unique<ToolBarCustomization>(
            window, settings, *customize,
            QList<CommandCategory>{{"Grab", {commands[0], commands[1]}}, {"View", {commands[2], commands[3]}}});
        toolBars->Adopt(*standard);
        toolBars->RestoreUserToolBars();
        window.resize(900, 400);
        window.show();
        QApplication::processEvents();
    }
    QStringList Names(const QToolBar& bar) const {
        QStringList names;
        for (QAction* a : toolBars->Commands(bar)) names << (a->isSeparator() ? "-" : a->text());
        return names;
    }
    QMainWindow window;
    QList<QAction*> commands;
    QAction* customize;
    QToolBar* standard;
    std::unique_ptr<ToolBarCustomization> toolBars;
};

class ToolBarCustomizationTest : public ::testing::Test {
protected:
    void SetUp() override { TheApp<QApplication>(); }
    // A drop of the command on the toolbar at `at`, dragged from `from` (null: from the dialog).
    void Drop(QToolBar& bar, QAction& command, QToolBar* from, QPoint at) {
        std::unique_ptr<QMimeData> mime(ToolBarCustomization::CommandMime(command, from));
        QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::AltModifier);
        QApplication::sendEvent(&bar, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::MoveAction | Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::AltModifier);
        QApplication::sendEvent(&bar, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    QTemporaryDir dir;
    QSettings settings{dir.filePath("frame.ini"), QSettings::IniFormat};
};

TEST_F(ToolBarCustomizationTest, UserToolbarsComeBackOnTheNextStartWithTheirButtonsNamesAndVisibility) {
    {
        Frame frame(settings);
        for (int i = 1; i <= ToolBarCustomization::kUserToolBarCount; ++i)
            ASSERT_NE(frame.toolBars->CreateUserToolBar(QString("Custom %1").arg(i)), nullptr) << i;
        EXPECT_EQ(frame.toolBars->CreateUserToolBar("Eleventh"), nullptr);  // ten at most
        EXPECT_EQ(frame.toolBars->CreateUserToolBar("  "), nullptr);
        QList<QToolBar*> user = frame.toolBars->UserToolBars();
        ASSERT_EQ(user.size(), 10);
        EXPECT_EQ(ToolBarCustomization::UserToolBarId(*user.front()), 59432);
        EXPECT_EQ(ToolBarCustomization::UserToolBarId(*user.back()), 59441);
        frame.toolBars->DeleteUserToolBar(*user[1]);  // 59433 is free again
        frame.toolBars->InsertCommand(*user[0], *frame.commands[2]);
        frame.toolBars->InsertCommand(*user[0], *frame.commands[0], 0);
        frame.toolBars->InsertCommand(*user[0], *frame.commands[2], 0);  // a second time moves it
        frame.toolBars->RenameUserToolBar(*user[0], "Mine");
        user[2]->toggleViewAction()->trigger();  // hidden by the person
        EXPECT_EQ(frame.Names(*user[0]), (QStringList{"Zoom In", "Grab"}));
        // Every toolbar ends with its Customize button, which runs the frame's command.
        for (QToolBar* bar : frame.toolBars->ToolBars()) {
            auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(bar->actions().back()));
            ASSERT_TRUE(button && button->objectName() == "CustomizeButton") << bar->windowTitle().toStdString();
            EXPECT_TRUE(button->menu()->actions().contains(frame.customize));
        }
    }
    // A stored command the program no longer has is left out.
    settings.setValue("Toolbars/UserToolbar59432/Commands", QStringList{"102", "999", "100"});
    Frame again(settings);
    const QList<QToolBar*> user = again.toolBars->UserToolBars();
    ASSERT_EQ(user.size(), 9);
    EXPECT_EQ(user[0]->windowTitle(), "Mine");
    EXPECT_EQ(again.Names(*user[0]), (QStringList{"Zoom In", "Grab"}));
    EXPECT_EQ(ToolBarCustomization::UserToolBarId(*user[1]), 59434);
    EXPECT_EQ(user[1]->windowTitle(), "Custom 3");
    EXPECT_FALSE(user[1]->toggleViewAction()->isChecked());
    EXPECT_TRUE(user[2]->toggleViewAction()->isChecked());
    EXPECT_EQ(again.toolBars->CreateUserToolBar("Tenth")->objectName(), "UserToolbar59433");
}

TEST_F(ToolBarCustomizationTest, DropsPlaceCommandsAndQuickCustomisationMovesThem) {
    Frame frame(settings);
    QToolBar* mine = frame.toolBars->CreateUserToolBar("Mine");
    QApplication::processEvents();
    // From the dialog onto an empty toolbar: appended, the standard toolbar keeps its own.
    Drop(*mine, *frame.commands[3], nullptr, {2, 2});
    Drop(*mine, *frame.commands[0], nullptr, {2, 2});
    EXPECT_EQ(frame.Names(*mine), (QStringList{"About", "Grab"}));
    EXPECT_EQ(frame.Names(*frame.standard), (QStringList{"Grab", "-", "Stop"}));
    // Alt+drag from the standard toolbar onto the left half of the user toolbar's first button: moved there.
    QApplication::processEvents();
    const QRect first = mine->actionGeometry(mine->actions().front());
    Drop(*mine, *frame.commands[1], frame.standard, first.topLeft() + QPoint(1, first.height() / 2));
    EXPECT_EQ(frame.Names(*mine), (QStringList{"Stop", "About", "Grab"}));
    EXPECT_EQ(frame.Names(*frame.standard), (QStringList{"Grab", "-"}));
    // Within one toolbar past a button's middle: after it.
    QApplication::processEvents();
    const QRect about = mine->actionGeometry(frame.commands[3]);
    Drop(*mine, *frame.commands[1], mine, about.topRight() + QPoint(-1, about.height() / 2));
    EXPECT_EQ(frame.Names(*mine), (QStringList{"About", "Stop", "Grab"}));

    // An unknown command is refused and changes nothing.
    QMimeData unknown;
    unknown.setData(ToolBarCustomization::MimeType(), "4711\n");
    QDropEvent drop(QPointF(2, 2), Qt::MoveAction, &unknown, Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(mine, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(frame.Names(*mine), (QStringList{"About", "Stop", "Grab"}));

    // An Alt+click on a button, or any click while the dialog is open, customises and runs nothing.
    int runs = 0;
    QObject::connect(frame.commands[0], &QAction::triggered, [&runs] { ++runs; });
    QWidget* grabButton = frame.standard->widgetForAction(frame.commands[0]);
    QTest::mouseClick(grabButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(runs, 0);
    frame.toolBars->ShowDialog(false);
    QTest::mouseClick(grabButton, Qt::LeftButton);
    EXPECT_EQ(runs, 0);
    frame.toolBars->Dialog()->close();
    QTest::mouseClick(grabButton, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    // The standard toolbar's buttons are kept too, and Reset brings back its own.
    {
        Frame again(settings);
        EXPECT_EQ(again.Names(*again.standard), (QStringList{"Grab", "-"}));
        again.toolBars->ResetToolBar(*again.standard);
        EXPECT_EQ(again.Names(*again.standard), (QStringList{"Grab", "-", "Stop"}));
    }
    Frame reset(settings);
    EXPECT_EQ(reset.Names(*reset.standard), (QStringList{"Grab", "-", "Stop"}));
}

TEST_F(ToolBarCustomizationTest, DialogMakesRenamesShowsAndDeletesToolbarsAndOffersTheCommands) {
    Frame frame(settings);
    QStringList answers{"Tools", "Renamed"};
    frame.toolBars->SetNamePrompt([&](const QString&, const QString& suggested) -> std::optional<QString> {
        EXPECT_FALSE(suggested.isEmpty());
        if (answers.isEmpty()) return std::nullopt;
        return answers.takeFirst();
    });
    QAction fullMenus("Always show full menus");
    fullMenus.setCheckable(true);
    frame.toolBars->SetFullMenusOption(&fullMenus);
    frame.customize->trigger();  // not connected here: the frame decides how its command opens the dialog
    frame.toolBars->ShowDialog(false);
    frame.toolBars->ShowDialog(false);  // one at a time
    ASSERT_EQ(frame.window.findChildren<QDialog*>("Customize").size(), 1);
    QDialog* dialog = frame.toolBars->Dialog();
    ASSERT_TRUE(dialog && dialog->isVisible());

    // Commands: each category's, and all of them by name; a dragged entry carries its command.
    auto* categories = dialog->findChild<QListWidget*>("Categories");
    auto* commands = dialog->findChild<QListWidget*>("Commands");
    ASSERT_TRUE(categories && commands);
    auto shown = [commands] {
        QStringList texts;
        for (int i = 0; i < commands->count(); ++i) texts << commands->item(i)->text();
        return texts;
    };
    EXPECT_EQ(shown(), (QStringList{"Grab", "Stop"}));
    categories->setCurrentRow(categories->count() - 1);
    EXPECT_EQ(categories->currentItem()->text(), "All Commands");
    EXPECT_EQ(shown(), (QStringList{"About", "Grab", "Stop", "Zoom In"}));
    std::unique_ptr<QMimeData> mime(commands->model()->mimeData({commands->model()->index(3, 0)}));
    ASSERT_TRUE(mime);
    EXPECT_EQ(QString::fromUtf8(mime->data(ToolBarCustomization::MimeType())), "102\n");
    // Without dragging: onto the chosen toolbar and off it again.
    auto* target = dialog->findChild<QComboBox*>("TargetToolbar");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->currentText(), "Standard");
    commands->setCurrentRow(0);  // "About"
    auto pageButton = [dialog](const char* text) {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    EXPECT_FALSE(pageButton("Remo&ve")->isEnabled());
    pageButton("&Add")->click();
    EXPECT_EQ(frame.Names(*frame.standard), (QStringList{"Grab", "-", "Stop", "About"}));
    EXPECT_TRUE(pageButton("Remo&ve")->isEnabled());
    pageButton("Remo&ve")->click();
    EXPECT_EQ(frame.Names(*frame.standard), (QStringList{"Grab", "-", "Stop"}));

    // Toolbars: New asks a name; Rename and Delete only for user toolbars; the check boxes show and hide.
    auto* list = dialog->findChild<QListWidget*>("ToolbarList");
    ASSERT_NE(list, nullptr);
    auto button = [dialog](const char* text) {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);
    EXPECT_FALSE(button("&Delete")->isEnabled());
    EXPECT_TRUE(button("&Reset")->isEnabled());
    button("&New...")->click();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "Tools");
    EXPECT_EQ(target->count(), 2);  // the new toolbar can take commands
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(button("&Delete")->isEnabled());
    EXPECT_FALSE(button("&Reset")->isEnabled());
    button("Rena&me...")->click();
    EXPECT_EQ(list->item(1)->text(), "Renamed");
    QToolBar* made = frame.toolBars->UserToolBars().value(0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->windowTitle(), "Renamed");
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(made->isVisible());
    made->toggleViewAction()->trigger();  // shown again elsewhere: the list follows
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    button("&New...")->click();  // Cancel makes nothing
    EXPECT_EQ(list->count(), 2);
    list->setCurrentRow(1);
    button("&Delete")->click();
    EXPECT_EQ(list->count(), 1);
    EXPECT_TRUE(frame.toolBars->UserToolBars().isEmpty());

    // Options: the frame's full-menus setting.
    auto* full = dialog->findChild<QCheckBox*>("FullMenus");
    ASSERT_NE(full, nullptr);
    full->setChecked(true);
    EXPECT_TRUE(fullMenus.isChecked());
    dialog->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame.toolBars->Dialog(), nullptr);

    // Modal: returns once the dialog is closed.
    QTimer::singleShot(0, &frame.window, [&] {
        ASSERT_TRUE(frame.toolBars->Dialog());
        EXPECT_TRUE(frame.toolBars->Dialog()->isModal());
        EXPECT_FALSE(frame.toolBars->Dialog()->findChild<QListWidget*>("Commands")->dragEnabled());
        frame.toolBars->Dialog()->reject();
    });
    frame.toolBars->ShowDialog(true);
    EXPECT_EQ(frame.toolBars->Dialog(), nullptr);
}

}  // namespace
}  // namespace ombrix::panes::test
