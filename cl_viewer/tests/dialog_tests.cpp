// The main dialog against the simulated camera on a pseudo-terminal, through
// the real CLProtocol host and driver, on the offscreen platform.
#include "about_dlg.h"
#include "build_paths.h"
#include "dialog_layout.h"
#include "lumora_cl_dlg.h"
#include "viewer_panes/program_icon.h"

#include "simcl/PtyCamera.h"
#include "simcl/SimCLCamera.h"
#include "simcl/sample_camera.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ombrix::clviewer::test {
namespace {

using ombrix::panes::GridItem;

// Drives the main dialog in-process against a simulated camera behind a pseudo-terminal. The
// fixture publishes the terminal's path in an environment variable before it builds the dialog,
// then selects that port. Tests call the dialog's own handlers and type into its grid, let the
// event loop deliver what was queued, and compare the camera's registers, the widgets and the
// error lines. The camera object outlives its terminal, so a test can end the terminal
// mid-exchange and connect again on a new one. The About box version tests need just a folder and
// a variable.
QApplication& App() {
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // like the application itself.
    static int argc = 1;
    static char name[] = "cl_viewer_tests";
    static char* argv[] = {name, nullptr};
    // Made on the first call and never deleted: Qt allows one application object at a time, and
    // the tests of this process share it.
    static QApplication* app = [] {
        // The final 0 keeps a platform already set in the environment. Qt reads the variable while
        // the application is constructed, so this has to come first.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Answers at once, where a real message box or file dialog would block the test. Messages are kept
// for inspection, and an unset openPath means that no file was chosen.
struct AnsweringPrompts : Prompts {
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::optional<std::string> AskOpenFile(const std::string&, const std::string&) override { return openPath; }
    std::optional<std::string> AskSaveFile(const std::string&, const std::string&) override { return std::nullopt; }
    std::vector<std::string> messages;
    std::optional<std::string> openPath;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No widget may be constructed before the application exists.
        App();
        simcl::ConfigureSampleCamera(camera);
        pty = std::make_unique<simcl::PtyCamera>(camera);
        // The system picks the terminal's path, so it is known only now, and it must be in place
        // before the dialog fills its port list.
        setenv("OMBRIX_CLPROTOCOL_PORTS", pty->SlavePath().c_str(), 1);
        dialog = std::make_unique<LumoraCLDlg>(prompts);
        ASSERT_TRUE(dialog->Init());
        // findText gives -1 for a path that is not listed, which would leave no port selected;
        // ListsOnlyThisMakersTemplates checks for that.
        dialog->PortList()->setCurrentIndex(dialog->PortList()->findText(QString::fromStdString(pty->SlavePath())));
    }
    void TearDown() override {
        // The dialog goes before the terminal it may still be connected to. A test that has
        // already reset the terminal loses nothing by the second reset.
        dialog.reset();
        pty.reset();
        unsetenv("OMBRIX_CLPROTOCOL_PORTS");
    }
    // Runs the event loop until what is queued now, and what that queues in
    // turn (an edit, its error line, a lost camera), has been handled.
    static void Settle() {
        // Work queued by one round's handlers lies behind that round's marker and is run by the
        // next. An edit may run in the first round and the error line it posts in the second; four
        // rounds cover a chain of that length and no more.
        for (int round = 0; round < 4; ++round) {
            bool reached = false;
            // A queued call runs after the events already posted to the application. The loop
            // below does not end until it has run, so the captured reference stays valid.
            QMetaObject::invokeMethod(&App(), [&] { reached = true; }, Qt::QueuedConnection);
            while (!reached) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    // Reading the lines also runs the event loop, so a call to this can carry out a pending edit.
    QStringList Errors() const {
        Settle();
        QStringList lines;
        auto* list = dialog->Output()->ErrorList();
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    // Look an item up again after a disconnect: that empties the grid, and a pointer from before
    // no longer has an item behind it.
    GridItem* Item(const std::string& name) { return dialog->Properties()->Logic().FindProperty(name); }

    // Members are destroyed in reverse order, so the dialog goes before its prompts and the
    // terminal before the camera it serves.
    simcl::SimCLCamera camera;
    std::unique_ptr<simcl::PtyCamera> pty;
    AnsweringPrompts prompts;
    std::unique_ptr<LumoraCLDlg> dialog;
};

TEST_F(DialogTest, ListsOnlyThisMakersTemplates) {
    // An empty list would let the loop below pass without checking a single name.
    ASSERT_GT(dialog->DeviceList()->count(), 0);
    for (int i = 0; i < dialog->DeviceList()->count(); ++i)
        EXPECT_TRUE(dialog->DeviceList()->itemText(i).startsWith("Ombrix")) << dialog->DeviceList()->itemText(i).toStdString();
    EXPECT_NE(dialog->PortList()->currentIndex(), -1);
    EXPECT_FALSE(dialog->XmlList()->isEnabled());
}

TEST_F(DialogTest, ConnectShowsTheCameraAndTheLoadedDescription) {
    // The same handler connects or disconnects, depending on the present state, and the outcome
    // can be read as soon as it returns.
    dialog->OnConnectButton();
    ASSERT_TRUE(dialog->IsConnected()) << Errors().join("\n").toStdString();
    EXPECT_EQ(dialog->ConnectButton()->text(), "Disconnect");
    EXPECT_FALSE(dialog->PortList()->isEnabled());
    EXPECT_TRUE(dialog->XmlList()->isEnabled());
    EXPECT_EQ(dialog->windowTitle(), "RZ-107_SN_X2318ABCDEFG");
    // The list shows the description in use, whatever sorts first.
    EXPECT_EQ(dialog->XmlList()->currentText().toStdString(), dialog->Session().CurrentXmlId());
    EXPECT_NE(dialog->XmlList()->findText("User XML"), -1);
    ASSERT_NE(Item("Gain"), nullptr);
    EXPECT_EQ(Item("Gain")->valueText, "16");

    // An edit reaches the camera.
    dialog->Properties()->Logic().Grid().SetValueText(*Item("Gain"), "77");
    // The edit is carried out from the event queue, so the register changes during this call.
    Settle();
    // The register reads as eight hexadecimal digits: 77 = 4 * 16 + 13, which is 4D.
    EXPECT_EQ(camera.Value("RGAIN"), "0000004D");

    // A user description that cannot be read leaves the camera's in use and in the list.
    const std::string loaded = dialog->Session().CurrentXmlId();
    prompts.openPath = "/nonexistent/user.xml";
    // Choosing this entry asks the prompts for a file, and they answer with the path set above.
    dialog->OnXmlSelChange(dialog->XmlList()->findText("User XML"));
    EXPECT_EQ(dialog->Session().CurrentXmlId(), loaded);
    EXPECT_EQ(dialog->XmlList()->currentText().toStdString(), loaded);
    EXPECT_EQ(Errors().size(), 1);
    // value(0) gives an empty string for an empty list, so a missing line fails here without
    // stopping the program.
    EXPECT_TRUE(Errors().value(0).startsWith("ERROR : '"));
}

TEST_F(DialogTest, DisconnectAndCloseSetTheBaudRateBackTo9600) {
    dialog->OnConnectButton();
    ASSERT_TRUE(dialog->IsConnected());
    GridItem* baud = Item("BaudRate");
    ASSERT_NE(baud, nullptr);
    dialog->Properties()->Logic().Grid().SetValueText(*baud, "CL_BAUDRATE_115200");
    Settle();
    // 115200 is 1C200 in hexadecimal; the 9600 expected after disconnecting is 2580.
    EXPECT_EQ(camera.Value("BAUDRATE"), "0001C200");
    dialog->OnConnectButton();
    EXPECT_FALSE(dialog->IsConnected());
    // There is no Settle before this: the rate must be back by the time the handler returns.
    EXPECT_EQ(camera.Value("BAUDRATE"), "00002580");
    EXPECT_EQ(dialog->ConnectButton()->text(), "Connect");
    EXPECT_TRUE(dialog->Properties()->Logic().Grid().Items().empty());

    dialog->OnConnectButton();
    ASSERT_TRUE(dialog->IsConnected());
    // Reconnecting built a new grid, so the item is looked up again and the earlier pointer is
    // left alone.
    dialog->Properties()->Logic().Grid().SetValueText(*Item("BaudRate"), "CL_BAUDRATE_57600");
    Settle();
    EXPECT_EQ(camera.Value("BAUDRATE"), "0000E100");
    // Closed while still connected, which must reset the rate just as the Disconnect button does.
    dialog->close();
    EXPECT_EQ(camera.Value("BAUDRATE"), "00002580");
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join("\n").toStdString();
}

TEST_F(DialogTest, FailuresBecomeErrorLines) {
    camera.SetSilent(true);
    dialog->OnConnectButton();
    EXPECT_FALSE(dialog->IsConnected());
    EXPECT_EQ(dialog->ConnectButton()->text(), "Connect");
    ASSERT_EQ(Errors().size(), 1);
    EXPECT_TRUE(Errors()[0].startsWith("ERROR : 'Probing device failed (PortID = '")) << Errors()[0].toStdString();
    EXPECT_EQ(dialog->Output()->Tabs()->currentIndex(), 1);

    dialog->DeviceList()->clear();
    dialog->OnConnectButton();
    EXPECT_EQ(Errors().value(1), "ERROR : 'DeviceIDTemplate is not selected'");
    // With both lists empty the port is the one reported, so its check comes before the
    // template's.
    dialog->PortList()->clear();
    dialog->OnConnectButton();
    EXPECT_EQ(Errors().value(2), "ERROR : 'PortID is not selected'");

    // Neither Enter nor Escape closes the window.
    dialog->show();
    // A plain QDialog rejects itself on Escape and presses its default button on Enter.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &press);
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(DialogTest, PaneErrorsArriveInOrderAndNoneIsLost) {
    dialog->OnConnectButton();
    ASSERT_TRUE(dialog->IsConnected());
    // Several failures before the dialog runs its queue: each keeps its text.
    auto& logic = dialog->Properties()->Logic();
    logic.Grid().SetValueText(*Item("ExposureTime"), "one");
    logic.Grid().SetValueText(*Item("ExposureTime"), "two");
    // The doubled quote is no slip: the line quotes the whole message, and the message quotes the
    // typed text.
    EXPECT_EQ(Errors(), QStringList({"ERROR : ''one' is not a number'", "ERROR : ''two' is not a number'"}));
    // Selecting a feature describes it.
    logic.OnPropertySelected(Item("TriggerMode"));
    auto* description = dialog->Output()->DescriptionList();
    // The rows below are read by index, up to 5, and item() gives null for a row that does not
    // exist.
    ASSERT_EQ(description->count(), 6);
    EXPECT_EQ(description->item(1)->text(), "FeatureName: TriggerMode");
    EXPECT_EQ(description->item(3)->text(), "AccessMode: RW");
    EXPECT_EQ(description->item(5)->text(), "On");
    EXPECT_EQ(dialog->Output()->Tabs()->currentIndex(), 0);
}

TEST_F(DialogTest, ALostCameraIsOneLineAndADisconnectedWindow) {
    dialog->OnConnectButton();
    ASSERT_TRUE(dialog->IsConnected()) << Errors().join("\n").toStdString();
    // A lost camera keeps its rows, disabled, whereas an ordinary disconnect empties the grid.
    const int rows = int(dialog->Properties()->Logic().Grid().Items().size());
    const int linesBefore = Errors().size();

    // The camera stops answering; while the window waits for it, its
    // simulator ends and takes the pseudo-terminal with it. The window's
    // thread keeps handling events (this timer) all the while.
    camera.SetSilent(true);
    // From here the request count covers the edit and whatever follows it.
    camera.ClearRequests();
    const std::string port = pty->SlavePath();
    int ticksDuringExchange = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Ticks outside an exchange do not count, so a positive count proves that events were
        // handled during the wait.
        if (!dialog->Session().Exchange().Busy()) return;
        // The equality makes this happen once, on the second tick, while the exchange is still
        // waiting.
        if (++ticksDuringExchange == 2) pty.reset();
    });
    ticker.start(5);
    GridItem* gain = Item("Gain");
    dialog->Properties()->Logic().Grid().SetValueText(*gain, "20");
    const QStringList lines = Errors();  // delivers the edit, its line and the loss
    ticker.stop();

    EXPECT_GE(ticksDuringExchange, 2) << "the window's thread was held by the exchange";
    ASSERT_EQ(lines.size(), linesBefore + 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.last().contains("-10004")) << lines.last().toStdString();
    EXPECT_EQ(camera.Requests().size(), 1u) << "only the edit went out: no re-read, no baud-rate reset";
    EXPECT_EQ(gain->valueText, "16") << "the grid shows the camera's last value, not the refused edit";
    EXPECT_FALSE(dialog->IsConnected());
    EXPECT_EQ(dialog->ConnectButton()->text(), "Connect");
    EXPECT_EQ(dialog->windowTitle(), "Lumora-CL") << "the title still names the lost camera";
    EXPECT_TRUE(dialog->PortList()->isEnabled());
    EXPECT_FALSE(dialog->XmlList()->isEnabled());
    EXPECT_EQ(dialog->PortList()->findText(QString::fromStdString(port)), -1) << "the vanished port is offered";
    EXPECT_EQ(int(dialog->Properties()->Logic().Grid().Items().size()), rows);
    ASSERT_NE(Item("Gain"), nullptr);
    EXPECT_FALSE(Item("Gain")->enabled);
    for (int timer : {kGainTimer, kBalanceTimer, kExposureTimer}) EXPECT_FALSE(dialog->Properties()->TimerActive(timer));

    // The camera, answering again on a new port, connects anew.
    camera.SetSilent(false);
    pty = std::make_unique<simcl::PtyCamera>(camera);
    setenv("OMBRIX_CLPROTOCOL_PORTS", pty->SlavePath().c_str(), 1);
    // This dialog filled its list before the new terminal existed, so the new path is put in by
    // hand.
    dialog->PortList()->clear();
    dialog->PortList()->addItem(QString::fromStdString(pty->SlavePath()));
    dialog->OnConnectButton();
    EXPECT_TRUE(dialog->IsConnected()) << Errors().join("\n").toStdString();
    EXPECT_EQ(Item("Gain")->valueText, "16");
}

TEST_F(DialogTest, ClosingWhileTheCameraKeepsTheWindowWaitingClosesOnceTheWaitEnds) {
    dialog->show();
    dialog->OnConnectButton();
    ASSERT_TRUE(dialog->IsConnected()) << Errors().join("\n").toStdString();
    camera.SetSilent(true);
    camera.ClearRequests();
    bool closeAsked = false, visibleAfterAsking = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Asks once, and not before an exchange is under way; closing an idle window would not
        // test the wait.
        if (closeAsked || !dialog->Session().Exchange().Busy()) return;
        closeAsked = true;
        dialog->close();  // as the window manager's close button would
        visibleAfterAsking = dialog->isVisible();
    });
    ticker.start(5);
    dialog->Properties()->Logic().Grid().SetValueText(*Item("Gain"), "20");
    // Carries out the edit, sits out the camera's silence and then lets the postponed close
    // happen.
    Settle();
    ticker.stop();
    ASSERT_TRUE(closeAsked);
    EXPECT_TRUE(visibleAfterAsking) << "closed with the node map in use";
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(camera.Requests().size(), 1u) << "the lost camera was asked more after the edit";
}

TEST_F(DialogTest, PanesFollowEveryResize) {
    dialog->show();
    for (const QSize size : {QSize(616, 848), QSize(500, 600), QSize(800, 1000), QSize(616, 848)}) {
        // A visible widget gets its resize event inside resize(), so the panes can be compared
        // without running the event loop.
        dialog->resize(size);
        // Checks that the dialog applies the layout rule; the rule's numbers have their own tests.
        const DialogLayout expected = ComputeDialogLayout(size.width(), size.height());
        EXPECT_EQ(dialog->Properties()->geometry(), expected.propertyPane) << size.height();
        EXPECT_EQ(dialog->Output()->geometry(), expected.outputPane) << size.height();
    }
}

TEST_F(DialogTest, TheDialogAndItsAboutBoxCarryTheProgramsIcon) {
    const QImage icon = panes::ProgramIcon("LumoraCL").pixmap(32, 32).toImage();
    ASSERT_FALSE(icon.isNull()) << "the program's icon is not built in";
    EXPECT_EQ(dialog->windowIcon().pixmap(32, 32).toImage(), icon);
    QImage shown;
    // ShowAbout blocks in the box's own event loop, so the checks are queued beforehand and run
    // inside that loop.
    QTimer::singleShot(0, dialog.get(), [&] {
        auto* about = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        for (QLabel* label : about->findChildren<QLabel*>())
            if (!label->pixmap().isNull()) shown = label->pixmap().toImage();
        EXPECT_EQ(about->windowIcon().pixmap(32, 32).toImage(), icon);
        const std::string shot = std::string(CL_VIEWER_SCREENSHOT_DIR) + "/lumoracl_about.png";
        EXPECT_TRUE(about->grab().save(QString::fromStdString(shot))) << shot;
        // Ends the box's loop; ShowAbout would not return without it.
        about->accept();
    });
    dialog->ShowAbout();  // returns once the box is closed
    EXPECT_EQ(shown, icon);
}

TEST(AboutBox, ShowsTheDriverVersionFromItsFileName) {
    namespace fs = std::filesystem;
    // The process number keeps test runs at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("clv_about_" + std::to_string(getpid()));
    fs::create_directories(root);
    unsetenv("OMBRIX_GENICAM_CLPROTOCOL");
    EXPECT_FALSE(DriverVersionText());
    setenv("OMBRIX_GENICAM_CLPROTOCOL", root.c_str(), 1);
    EXPECT_FALSE(DriverVersionText()) << "no driver file";
    // The content is no library, so the version can come from nothing but the name.
    std::ofstream(root / "libOmbrixCLProtocol.so.2.4.1") << "x";
    fs::create_symlink("libOmbrixCLProtocol.so.2.4.1", root / "libOmbrixCLProtocol.so");
    // The three numbers of the file name are filled up to four: 2.4.1 becomes 2.4.1.0.
    EXPECT_EQ(DriverVersionText(), "CLProtocol, Version 2.4.1.0");
    unsetenv("OMBRIX_GENICAM_CLPROTOCOL");
    fs::remove_all(root);
}

TEST(AboutBox, ShowsTheSuitesVersionForTheBuiltDriver) {
    setenv("OMBRIX_GENICAM_CLPROTOCOL", std::string(BUILT_CL_DRIVER_FOLDER).c_str(), 1);
    EXPECT_EQ(DriverVersionText(), std::string("CLProtocol, Version ") + SUITE_FILE_VERSION);
    // The environment belongs to the whole process, so a value left here would reach the tests
    // that run later.
    unsetenv("OMBRIX_GENICAM_CLPROTOCOL");
}

}  // namespace
}  // namespace ombrix::clviewer::test
