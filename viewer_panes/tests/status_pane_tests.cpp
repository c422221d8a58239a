// The status panes' shared layout: widths by rule, then a row of real panes.
#include "qt_app.h"
#include "viewer_panes/status_pane.h"
#include "viewer_panes/status_pane_row.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace ombrix::panes::test {
namespace {

// Checks how the panes of a status row share its width, first as plain arithmetic and then with
// real Qt widgets. The first test feeds StatusPaneWidths made-up needs, each a least, a text and a
// sample width in pixels, and compares exact results. The widget tests cannot name exact text
// widths, which depend on the font, so they size a StatusPaneRow from the widths its own panes
// report. They then run the posted events and read the panes' geometry. Those tests need TheApp to
// have made the application before the first widget exists.
TEST(StatusPaneWidths, SamplesWhileTheyFitThenBlankRoomThenWidestTextsThenLeast) {
    // A wide pane with blank room, a narrow one nearly full (a frame rate), an empty one.
    const std::vector<StatusPaneNeeds> three = {{30, 100, 300}, {30, 60, 70}, {30, 0, 200}};
    // At 470 the whole texts take 100 + 60 + 30 = 190, the empty pane counting as its least width.
    // The 280 left are split by blank room 200 : 10 : 170, giving 147, 7 and 125, and the odd
    // pixel goes to the first pane: 248, 67, 155. At 150 the narrow pane keeps 30 and the other
    // two share 120 evenly. With 151 one pixel is left over, hence 61 and 60.
    const struct {
        const char* what;
        std::vector<StatusPaneNeeds> panes;
        int room;
        std::vector<int> widths;
    } kCases[] = {
        {"room to spare", three, 600, {300, 70, 200}},
        {"just the samples", three, 570, {300, 70, 200}},
        {"blank room goes, in proportion", three, 470, {248, 67, 155}},
        {"every text just whole", three, 190, {100, 60, 30}},
        {"the widest text narrows first", three, 170, {80, 60, 30}},
        {"then the widest alike, none below a few characters", three, 150, {60, 60, 30}},
        {"pixels the common width leaves go to the cut panes", {{30, 100, 100}, {30, 100, 100}, {30, 20, 20}}, 151, {61, 60, 30}},
        {"less than a few characters each", three, 60, {20, 20, 20}},
        {"no room", three, 0, {0, 0, 0}},
        {"less than none", three, -5, {0, 0, 0}},
        {"a text longer than its sample shows whole", {{30, 120, 80}}, 200, {120}},
        {"and narrows when it must", {{30, 120, 80}}, 100, {100}},
        {"no panes", {}, 100, {}},
    };
    for (const auto& c : kCases) EXPECT_EQ(StatusPaneWidths(c.panes, c.room), c.widths) << c.what;
}

// Lumora40's panes: samples of their longest texts, and the texts of a grab.
class StatusPaneRowTest : public ::testing::Test {
protected:
    StatusPaneRowTest() {
        const std::array<std::pair<const char*, const char*>, 4> kPanes = {{
            {"FRAME COUNT: 1234, UNDELIVERED: 0", "12345678900QWERTYUIOPASDFGHJKLZXCVBNM!@#$%^&*()"},
            {"FPS 30.00", "1234567890"},
            {"X:320 Y:240 Level:128 Rotate: 0", "12345678900QWERTYUIOPASDFGHJKLZXCVBNM12345678900"},
            {"TOTAL PACKET COUNT: 262144, LOST PACKET COUNT: 0",
             "12345678900QWERTYUIOPASDFGHJKLZXCVBNM123456789!@#$%^&*()_+qwertyuiop{}asdfghjkl:"},
        }};
        for (size_t i = 0; i < kPanes.size(); ++i) {
            panes[i] = new StatusPane(kPanes[i].first, kPanes[i].second, &row);
            panes[i]->setFrameShape(QFrame::Panel);
            // The gap goes in just before the last pane is added, because its place in the row
            // follows from the order of the calls.
            if (i == 3) row.AddGap();
            row.AddPane(panes[i]);
        }
        // Qt holds back the resize events of a hidden widget until it is shown, so the row must be
        // visible before a test sizes it and reads geometry.
        row.show();
    }
    void Resize(int width) {
        row.resize(width, 24);
        RunPostedEvents();
    }
    // Takes the width as a member function pointer, so one loop serves SampleWidth, TextWidth and
    // LeastWidth. The sum leaves out the spacing between panes, so callers add some pixels of
    // their own for it.
    int Sum(int (StatusPane::*width)() const) const {
        int sum = 0;
        for (StatusPane* pane : panes) sum += (pane->*width)();
        return sum;
    }
    // In order, apart, inside the row.
    void ExpectSideBySide() const {
        // QRect::right() is the last pixel inside the rectangle, so the strict comparison fails on
        // an overlap of a single pixel but lets panes that touch pass.
        for (size_t i = 0; i < panes.size(); ++i) {
            EXPECT_TRUE(row.rect().contains(panes[i]->geometry())) << i << " at " << row.width();
            if (i > 0) EXPECT_LT(panes[i - 1]->geometry().right(), panes[i]->geometry().left()) << i << " at " << row.width();
        }
    }

    // Declared before the row because members are initialised in this order and a QWidget may only
    // be built once the application exists.
    QApplication& app = TheApp<QApplication>();
    StatusPaneRow row;
    // Plain pointers that own nothing: the row is the panes' Qt parent and deletes them.
    std::array<StatusPane*, 4> panes{};
};

TEST_F(StatusPaneRowTest, EachPaneHasItsSampleWidthWhileAllFitAndThePacketPaneStandsRight) {
    Resize(Sum(&StatusPane::SampleWidth) + 100);
    for (StatusPane* pane : panes) EXPECT_EQ(pane->width(), pane->SampleWidth()) << pane->text().toStdString();
    EXPECT_EQ(panes[3]->geometry().right(), row.rect().right());
    // The spare 100 pixels, less the spacing, must open up at the gap and not widen any pane. The
    // 50 is a loose bound that leaves room for the spacing.
    EXPECT_GT(panes[3]->x(), panes[2]->geometry().right() + 50);
    ExpectSideBySide();
}

TEST_F(StatusPaneRowTest, OnAShorterBarEveryTextStaysWholeAsItChanges) {
    const int samples = Sum(&StatusPane::SampleWidth), texts = Sum(&StatusPane::TextWidth);
    // Keeps the next size meaningful: at texts + 40 the row is then more than 60 pixels short of
    // the samples, so the panes really have to give up blank room.
    ASSERT_LT(texts + 100, samples);
    Resize(texts + 40);
    for (StatusPane* pane : panes) EXPECT_GE(pane->width(), pane->TextWidth()) << pane->text().toStdString();
    ExpectSideBySide();
    // A counter that grows takes its room from the others' blank room at once.
    const QString longer = "TOTAL PACKET COUNT: 26214400, LOST PACKET COUNT: 0";
    // If the pane already had room for the longer text, the check after setText would pass without
    // any new layout.
    ASSERT_LT(panes[3]->width(), panes[3]->WidthFor(longer));
    panes[3]->setText(longer);
    RunPostedEvents();
    EXPECT_GE(panes[3]->width(), panes[3]->TextWidth());
    ExpectSideBySide();
    // Too short for every text: each narrows, none overlaps.
    Resize(Sum(&StatusPane::LeastWidth) + 20);
    // No text is promised whole at this size, only the least width of each pane.
    for (StatusPane* pane : panes) EXPECT_GE(pane->width(), pane->LeastWidth()) << pane->text().toStdString();
    ExpectSideBySide();
}

TEST(StatusPaneRowStretch, AStretchingPaneTakesTheRoomLeft) {
    TheApp<QApplication>();
    StatusPaneRow row;
    auto* fixed = new StatusPane("Frame Count: 1, Undelivered: 0", 240, false, &row);
    auto* stretching = new StatusPane("", 400, true, &row);
    row.AddPane(fixed);
    row.AddPane(stretching);
    row.show();
    row.resize(1000, 24);
    RunPostedEvents();
    EXPECT_EQ(fixed->width(), 240);
    EXPECT_EQ(stretching->geometry().right(), row.rect().right());
    // The right edge alone would also match a 400 pixel pane pushed to the end, so the width must
    // have grown too.
    EXPECT_GT(stretching->width(), 400);
}

// Both viewers' rows with their longest texts, at widths from roomy to
// cramped: every text whole while the row holds them all (and every pane at
// least its usual width while it holds those), else every pane at most its
// text's width, so that none keeps blank room beside a cut one.
TEST(StatusPaneRowTable, LongestTextsWholeWhileTheyFitElseNoBlankRoomBesideACutText) {
    TheApp<QApplication>();
    struct Pane {
        const char* text;
        const char* sample;  // null: sized in pixels
        int width;
        bool stretches;
    };
    // gapBefore is compared with the number of panes added so far, so 3 puts the gap before the
    // fourth pane and -1 never matches.
    struct Row {
        const char* what;
        std::vector<Pane> panes;
        int gapBefore;  // -1: none
    };
    const Row kRows[] = {
        {"Lumora40",
         {{"FRAME COUNT: 9999999999, UNDELIVERED: 9999999999", "12345678900QWERTYUIOPASDFGHJKLZXCVBNM!@#$%^&*()", 0, false},
          {"FPS 99999.99", "1234567890", 0, false},
          {"X:9999 Y:9999 R:255 G:255 B:255 Rotate: 0\u02DA", "12345678900QWERTYUIOPASDFGHJKLZXCVBNM12345678900", 0, false},
          {"TOTAL PACKET COUNT: 9999999999, LOST PACKET COUNT: 9999999999",
           "12345678900QWERTYUIOPASDFGHJKLZXCVBNM123456789!@#$%^&*()_+qwertyuiop{}asdfghjkl:", 0, false}},
         3},
        {"Lumora's camera window",
         {{"Frame Count: -2147483648, Undelivered: -2147483648", nullptr, 240, false},
          {"FPS: 99999.99", nullptr, 80, false},
          {"X:9999  Y:9999   RGB(R:255, G:255, B:255) RoTate: 270\u02DA", nullptr, 260, false},
          {"Total Packet Count: 9999999999, Lost Packet Count: 9999999999", nullptr, 400, true}},
         -1},
    };
    // Beyond (or short of) the panes' usual widths, or their texts' widths.
    const struct {
        const char* what;
        // Chooses the base that beyond is added to: the sum of the text widths if true, of the
        // usual widths if false.
        bool ofTexts;
        int beyond;
    } kRooms[] = {{"room to spare", false, 100}, {"just the usual widths", false, 0}, {"room for the texts", true, 20},
                  {"just the texts", true, 0},   {"short of the texts", true, -60}, {"far short", true, -400}};
    for (const Row& def : kRows)
        for (const auto& room : kRooms) {
            StatusPaneRow row;
            std::vector<StatusPane*> panes;
            int usual = 0, texts = 0;
            for (const Pane& p : def.panes) {
                auto* pane = p.sample ? new StatusPane(QString::fromUtf8(p.text), p.sample, &row)
                                      : new StatusPane(QString::fromUtf8(p.text), p.width, p.stretches, &row);
                pane->setFrameShape(QFrame::Panel);
                if (int(panes.size()) == def.gapBefore) row.AddGap();
                row.AddPane(pane);
                panes.push_back(pane);
                // A text longer than its sample still shows whole, so a pane's usual width is the
                // larger of the two.
                usual += std::max(pane->SampleWidth(), pane->TextWidth());
                texts += pane->TextWidth();
            }
            // Four pixels between neighbours: four panes have three spacings, 12 pixels. The count
            // is unsigned, so a row here needs at least one pane.
            const int spacings = 4 * int(panes.size() - 1);
            const int width = (room.ofTexts ? texts : usual) + spacings + room.beyond;
            row.show();
            row.resize(width, 24);
            RunPostedEvents();
            const std::string where = std::string(def.what) + ", " + room.what + " (" + std::to_string(width) + " px)";
            bool cut = false;
            // Settled over all panes before the checks below, because one cut text anywhere
            // forbids blank room in every pane, including those checked earlier.
            for (StatusPane* pane : panes) cut = cut || pane->DrawnText() != pane->text();
            for (size_t i = 0; i < panes.size(); ++i) {
                StatusPane* pane = panes[i];
                const std::string name = pane->text().toStdString() + " in " + where;
                // These conditions go by measured widths, not by the name of the case, since the
                // font decides whether a room meant for the texts also reaches the usual widths.
                if (width >= usual + spacings) EXPECT_GE(pane->width(), pane->SampleWidth()) << name;
                if (width >= texts + spacings) EXPECT_EQ(pane->DrawnText().toStdString(), pane->text().toStdString()) << name;
                if (cut) {
                    // Equality is allowed: a pane whose text is whole may stand at exactly its
                    // text's width beside a cut one.
                    EXPECT_LE(pane->width(), pane->TextWidth()) << name << ": blank room beside a cut text";
                }
                EXPECT_TRUE(row.rect().contains(pane->geometry())) << name;
                if (i > 0) EXPECT_LT(panes[i - 1]->geometry().right(), pane->geometry().left()) << name;
            }
        }
}

}  // namespace
}  // namespace ombrix::panes::test
