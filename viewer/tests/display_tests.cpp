// The command table, without a display.
#include "commands.h"

#include <gtest/gtest.h>

#include <set>

namespace ombrix::viewer {
namespace {

TEST(Commands, KeyTipsAreUniqueAndEveryPanelCommandHasAnAction) {
    std::set<std::string> sequences;
    for (const CategorySpec& category : Categories())
        for (const PanelSpec& panel : category.panels)
            for (const PanelElement& element : panel.elements) {
                // An id of 0 means the element has no command of its own; its items are still
                // looked up below.
                if (element.id) {
                    EXPECT_NE(FindCommand(element.id), nullptr) << element.id;
                }
                for (int item : element.items) EXPECT_NE(FindCommand(item), nullptr) << item;
                const std::string keys = KeyTipSequence(category.keyTip, element.keyTip);
                // Elements without a key sequence stay out of the set, since a second empty string
                // would count as a duplicate.
                if (!keys.empty()) {
                    EXPECT_TRUE(sequences.insert(keys).second) << keys;
                }
            }
    EXPECT_EQ(KeyTipSequence('H', 'G'), "Alt+H, G");
    // These captions are compared letter for letter, so changing their spelling in the command
    // table fails the test.
    EXPECT_STREQ(FindCommand(ID_BUTTON_VIEW_ZOOM_OUT)->caption, "Zomm Out");
    EXPECT_STREQ(FindCommand(ID_BUTTON_FEATURE_OUTPUT)->caption, "Feature Ouput");
}

}  // namespace
}  // namespace ombrix::viewer
