// The widgets over the logic: grid controls, Force IP dialog, output pane.
#include "fake_producer.h"
#include "qt_app.h"
#include "viewer_panes/device_tree_pane.h"
#include "viewer_panes/force_ip_dialog.h"
#include "viewer_panes/output_pane.h"
#include "operations_description.h"
#include "viewer_panes/property_grid_view.h"
#include "viewer_panes/property_pane.h"

#include <QApplication>
#include <QLabel>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace ombrix::panes::test {
namespace {

// Sets only the name and the kind; the caller fills in the rest before moving the item into a
// group or the grid, which then owns it.
std::unique_ptr<GridItem> MakeItem(const std::string& name, GridKind kind) {
    auto item = std::make_unique<GridItem>();
    item->name = name;
    item->kind = kind;
    return item;
}

// Shows a real grid view over one group with an integer, a command, and an enabled and a disabled
// check box. Every change the grid reports is logged as "name=text", so tests can check both what
// was written and how often.
class GridWidgetTest : public ::testing::Test {
protected:
    GridWidgetTest() {
        auto group = MakeItem("Image Format Control", GridKind::Group);
        auto width = MakeItem("Width", GridKind::Integer);
        width->intValue = 30;
        // Value 30, from 10 to 100 in steps of 5. The slider works in steps, not values, so it has
        // (100 - 10) / 5 = 18 positions above zero and starts at (30 - 10) / 5 = 4.
        width->range = MakeValueRange(30, 10, 100, 5);
        width->description = "Image width.";
        group->AddSubItem(std::move(width));
        auto start = MakeItem("Start", GridKind::Command);
        start->valueText = "Execute";
        group->AddSubItem(std::move(start));
        auto flag = MakeItem("Flag", GridKind::Boolean);
        flag->intValue = 0;
        group->AddSubItem(std::move(flag));
        auto locked = MakeItem("Locked", GridKind::Boolean);
        locked->intValue = 1;
        locked->enabled = false;
        group->AddSubItem(std::move(locked));
        grid.AddProperty(std::move(group));
        // The view was built over an empty grid, since members are initialised before this body
        // runs. It is told of the new items once, after the whole group is in place.
        grid.Rebuilt();
        grid.propertyChanged = [this](GridItem& item) { changes.push_back(item.name + "=" + item.DisplayText()); };
        view.resize(420, 300);
        view.show();
        // Lets the window be shown and laid out; the click positions computed from visualRect
        // depend on that layout.
        QApplication::processEvents();
    }

    // Column 1 holds the values and column 0 the names, so a click on this index reaches the
    // button or check box.
    QModelIndex Value(const std::string& name) { return view.Model().IndexOf(grid.Find(name), 1); }
    QPoint Centre(const QModelIndex& index) { return view.View()->visualRect(index).center(); }
    // Making the value cell current is what opens its editor, which then lives as a child of the
    // viewport. The result is null when no editor opened, so callers assert it first.
    RangeEditor* OpenRangeEditor() {
        view.View()->setCurrentIndex(Value("Width"));
        QApplication::processEvents();
        return view.View()->viewport()->findChild<RangeEditor*>();
    }

    // Declared first because Qt widgets need an application object before they are constructed,
    // and the view below is a member too. The grid likewise comes before the view that refers to
    // it.
    QApplication& app = TheApp<QApplication>();
    FeatureGrid grid;
    PropertyGridView view{grid};
    std::vector<std::string> changes;
};

TEST_F(GridWidgetTest, SpinAndSliderWriteEveryStepTypingOnlyMovesTheThumb) {
    RangeEditor* editor = OpenRangeEditor();
    ASSERT_TRUE(editor);
    QSlider* slider = editor->Slider();
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 18);
    EXPECT_EQ(slider->value(), 4);
    EXPECT_TRUE(slider->isVisible());

    // One spin step adds the increment: 30 + 5 = 35, which is slider position (35 - 10) / 5 = 5.
    // The edit and the thumb must both follow the stored value.
    editor->Spin(1);
    EXPECT_EQ(changes, std::vector<std::string>{"Width=35"});
    EXPECT_EQ(editor->Edit()->text(), "35");
    EXPECT_EQ(slider->value(), 5);

    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // arrow keys change no value
    EXPECT_EQ(changes.size(), 1u);
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(changes.size(), 1u);
    // Puts the thumb back at the position of 35 after the moves above, so the page step leads to
    // position 6, which is 10 + 6 * 5 = 40.
    slider->setValue(5);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(changes.back(), "Width=40");

    // 52 lies between two steps: (52 - 10) / 5 is 8.4, and the thumb goes to 8. Typing moves it
    // without logging a change, so 40 is still the last value written.
    editor->Edit()->clear();
    QTest::keyClicks(editor->Edit(), "52");
    EXPECT_EQ(slider->value(), 8);
    EXPECT_EQ(changes.back(), "Width=40");  // stored when editing ends

    QTest::keyClick(slider, Qt::Key_Escape);
    EXPECT_FALSE(editor->Slider());  // the slider closes, the edit stays
    EXPECT_TRUE(view.View()->viewport()->findChild<RangeEditor*>());
}

TEST_F(GridWidgetTest, ResizingTheGridClosesTheSlider) {
    RangeEditor* editor = OpenRangeEditor();
    // The slider must be open at this point, or the check after resizing would pass without
    // showing anything.
    ASSERT_TRUE(editor && editor->Slider());
    view.resize(500, 320);
    // Delivers the pending events before the check. The editor itself is expected to outlive the
    // resize, as it is asked for its slider again.
    QApplication::processEvents();
    EXPECT_FALSE(editor->Slider());
}

TEST_F(GridWidgetTest, ButtonsRunOncePerClickAndCheckBoxesToggleWhenEnabled) {
    // The press and the release belong to one click, so exactly one entry may be logged. The
    // command's own text, "Execute", serves as its value.
    QTest::mouseClick(view.View()->viewport(), Qt::LeftButton, {}, Centre(Value("Start")));
    EXPECT_EQ(changes, std::vector<std::string>{"Start=Execute"});
    QTest::mouseClick(view.View()->viewport(), Qt::LeftButton, {}, Centre(Value("Flag")));
    EXPECT_EQ(grid.Find("Flag")->intValue, 1);
    EXPECT_EQ(changes.back(), "Flag=True");  // the label reads "True" whatever the state
    // A disabled box ignores the click: its value stays 1, where a toggle would give 0, and the
    // log keeps its two entries from the button and the enabled box.
    QTest::mouseClick(view.View()->viewport(), Qt::LeftButton, {}, Centre(Value("Locked")));
    EXPECT_EQ(grid.Find("Locked")->intValue, 1);
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(GridWidgetTest, SelectionShowsTheDescription) {
    // Selects the name cell, not the value cell, so the description has to appear without an
    // editor being opened on the value.
    view.View()->setCurrentIndex(view.Model().IndexOf(grid.Find("Width"), 0));
    EXPECT_NE(view.DescriptionArea()->text().indexOf("Image width."), -1);
    // The disabled item's value cell is drawn in grey, which tells the user it cannot be changed.
    EXPECT_EQ(view.Model().data(Value("Locked"), Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
}

TEST(ForceIpDialogTest, RefusesMalformedAddressesAndIgnoresEnterAndEscape) {
    TheApp<QApplication>();
    ForceIpDialog dialog;
    dialog.SetCaption("QXJ-GEV-SIM_1");
    dialog.SetAddresses({"169.254.1.2", "255.255.0.0", "0.0.0.0"});
    EXPECT_EQ(dialog.windowTitle(), "QXJ-GEV-SIM_1");
    dialog.show();
    // By default a QDialog closes on Escape and Return presses its default button. Here neither
    // key may close the dialog.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());

    // Each part of this mask is a valid number, but its one bits are interrupted by zeros, so it
    // is no subnet mask. The address is still a good one, so only the mask can be the reason for
    // refusing.
    dialog.MaskEdit()->setText("255.0.255.0");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.Problem()->isHidden());
    // The mask is corrected first, so the refusal that follows can only be due to the address,
    // where 300 does not fit in one byte.
    dialog.MaskEdit()->setText("255.255.255.0");
    dialog.AddressEdit()->setText("169.254.300.1");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    dialog.AddressEdit()->setText("169.254.3.1");
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Addresses().address, "169.254.3.1");
    EXPECT_EQ(dialog.Addresses().subnetMask, "255.255.255.0");
}

TEST(OutputPaneTest, ErrorsGoWhereTheCaretIsAndBringTheirPageForward) {
    TheApp<QApplication>();
    ScriptedPrompts prompts;
    OutputPane pane(prompts);
    // Starts on the other page so that a switch can be seen. The empty message must not cause one,
    // while a real message brings the error page forward.
    pane.Tabs()->setCurrentWidget(pane.DescriptionPage());
    pane.AddErrorMessage("");
    EXPECT_EQ(pane.Tabs()->currentWidget(), pane.DescriptionPage());
    pane.AddErrorMessage("first");
    pane.AddErrorMessage("second");
    EXPECT_EQ(pane.Tabs()->currentWidget(), pane.ErrorPage());
    EXPECT_EQ(pane.ErrorPage()->toPlainText(), "first\nsecond\n");
    // textCursor() returns a copy, so the selection takes effect only after setTextCursor.
    // Positions 0 to 5 cover "first" without its line break, so "third" with its own break
    // replaces the word, the old break stays, and an empty line remains before "second".
    QTextCursor cursor = pane.ErrorPage()->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);  // "first" selected
    pane.ErrorPage()->setTextCursor(cursor);
    pane.AddErrorMessage("third");
    EXPECT_EQ(pane.ErrorPage()->toPlainText(), "third\n\nsecond\n");

    pane.ShowFeatureDescription("Width", nullptr);  // no node map: the failure is shown, nothing crashes
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"NULL pointer dereferenced"});
}

// What right-clicking each kind of item offers, per viewer.
TEST(DeviceTreePaneTest, ContextMenusFollowTheVariant) {
    TheApp<QApplication>();
    FakeProducer producer;
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    const std::vector<std::string> kDevice{"&Open", "&Close", "&ForceIP"};
    // Lumora has to be the last case: it adds a camera to the shared producer, which would
    // otherwise still be there for the other variant.
    const struct {
        PaneVariant variant;
        std::vector<std::string> root;
    } kCases[] = {{PaneVariant::Lumora40, {"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V"}},
                  {PaneVariant::Lumora, {"&Update List"}}};
    for (const auto& c : kCases) {
        RecordingHost host;
        ScriptedPrompts prompts;
        DeviceTree tree(host, prompts, c.variant);
        tree.Fill();
        DeviceTreePane pane(tree);
        // Builds a fresh menu per call so that actions do not pile up, and copies the texts out
        // before the menu and its actions are destroyed. An item without a menu gives an empty
        // list.
        auto texts = [&](TreePosition item) {
            QMenu menu;
            std::vector<std::string> shown;
            if (pane.FillContextMenu(item, menu))
                for (QAction* action : menu.actions()) shown.push_back(action->text().toStdString());
            return shown;
        };
        EXPECT_EQ(texts({}), c.root);
        EXPECT_TRUE(texts({0, -1}).empty());  // an interface offers nothing
        EXPECT_EQ(texts(*tree.FindDevice("QXJ-GEV-SIM_1")), kDevice);
        if (c.variant != PaneVariant::Lumora) continue;
        // "&Update List" updates the list: the root counts the new camera.
        producer.AddDevice(gige, "QXJ-GEV-SIM_2");
        QMenu menu;
        ASSERT_TRUE(pane.FillContextMenu({}, menu));
        // Triggers the action directly, so the menu never has to be shown. The root then counts
        // two cameras, the original one and the one just added.
        menu.actions().front()->trigger();
        EXPECT_EQ(tree.RootText(), "Ombrix Cameras [2]");
        tree.CloseAllInterfaces();
    }
}

TEST(PropertyPaneTest, SearchEditFiltersAndCtrlFFindsIt) {
    TheApp<QApplication>();
    FakeProducer producer;
    FakeDevice& camera = producer.AddDevice(producer.AddInterface("GIGE::Interface_GigEVision"), "QXJ-GEV-SIM_1");
    camera.ServeDescription(OperationsDescriptionXml());
    for (uint64_t address = 0x200; address < 0x310; address += 4) camera.Store32(address, 0);
    // The explicit length of 16 keeps the padding: seven characters and nine zero bytes. Without
    // it the string would end at the first zero.
    camera.Store(0x280, std::string("QXJ-GEV\0\0\0\0\0\0\0\0\0", 16));
    RecordingHost host;
    ScriptedPrompts prompts;
    DeviceTree tree(host, prompts);
    FeaturePane features(host, prompts, tree);
    tree.Fill();
    tree.OpenDevice(camera.id);
    ASSERT_TRUE(features.LoadDevice(camera.id));
    PropertyPane pane(features);
    pane.resize(400, 600);
    pane.show();
    // Keyboard focus is checked below, which needs the window to be really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_EQ(pane.Search()->text().toStdString(), kSearchCue);

    // Focus starts in the grid, so the shortcut has to move it. The cue is actual text in the
    // edit, and it must be selected so that the first key typed replaces it instead of adding to
    // it.
    pane.Grid()->setFocus();
    QTest::keyClick(pane.Grid(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(pane.Search()->hasFocus());
    EXPECT_EQ(pane.Search()->selectedText().toStdString(), kSearchCue);
    // Lower-case "gain" finds both GainAuto and GainRaw, so case does not matter. The matches are
    // top-level items, without their categories; clearing the edit brings the categories back.
    QTest::keyClicks(pane.Search(), "gain");
    std::vector<std::string> names;
    for (const auto& item : features.Grid().Items()) names.push_back(item->name);
    EXPECT_EQ(names, (std::vector<std::string>{"GainAuto", "GainRaw"}));
    pane.Search()->clear();
    EXPECT_TRUE(features.Grid().Find("Lines"));

    // The caller owns the menu and deletes it below. With no bookmarks saved, it ends after the
    // separator.
    QMenu* menu = pane.BuildBookmarkMenu();
    ASSERT_EQ(menu->actions().size(), 3);  // add, delete, separator
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "&Add Bookmark");
    EXPECT_EQ(menu->actions()[1]->text().toStdString(), "&Delete Bookmark");
    delete menu;
    // Features let go of their devices first, then the tree closes the devices, and the interfaces
    // they belong to come last.
    features.DeleteAllDevices();
    tree.CloseAllDevices();
    tree.CloseAllInterfaces();
}

}  // namespace
}  // namespace ombrix::panes::test
