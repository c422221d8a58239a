// The dialog's layout rule.
#include "dialog_layout.h"

#include <gtest/gtest.h>

namespace ombrix::clviewer::test {
namespace {

// Checks the dialog's layout arithmetic by itself, without a window, on both sides of the height
// where the output area's rule changes.
TEST(DialogLayout, OutputAreaKeepsTwoHundredPixelsFrom711) {
    // The 224 is 200 for the output frame, 4 between the frames and 20 below. At 710 the split is
    // 188 + 301 = 489, which leaves 197.
    const struct {
        int height;
        int split;
    } cases[] = {{711, 711 - 224}, {900, 900 - 224}, {710, 188 + int(0.6 * (710 - 208))}, {400, 188 + int(0.6 * 192)}};
    for (const auto& c : cases) {
        const DialogLayout l = ComputeDialogLayout(616, c.height);
        EXPECT_EQ(l.propertyFrame.bottom() + 1, c.split) << c.height;
        EXPECT_EQ(l.outputFrame.top(), c.split + 4) << c.height;
        EXPECT_EQ(l.outputFrame.bottom() + 1, c.height - 20) << c.height;
        EXPECT_EQ(l.propertyPane, QRect(QPoint(22, 190), QPoint(616 - 23, c.split - 3))) << c.height;
    }
    EXPECT_EQ(ComputeDialogLayout(711, 711).outputFrame.height(), 200);
    const DialogLayout l = ComputeDialogLayout(616, 848);
    EXPECT_EQ(l.portCombo, QRect(int(0.2 * 596) - 10 + 30, 30, int(0.8 * 596) - 20, 24));
    EXPECT_EQ(l.connectButton, QRect(20, 86, 576, 30));
}

}  // namespace
}  // namespace ombrix::clviewer::test
