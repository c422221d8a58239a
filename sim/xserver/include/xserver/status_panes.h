// A status bar's panes read off a screenshot as a person reads them: the
// framed boxes side by side in a band of the screen, and in each the ink of
// its text, whose glyphs are counted and whose end is checked for the
// ellipsis ("…") that marks a cut text.
#pragma once

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace ombrix::xserver {

struct StatusPaneShot {
    QRect box;          // the pane's frame
    int inkLeft = -1;   // the text's first and last inked columns; -1 when empty
    int inkRight = -1;
    int glyphs = 0;     // runs of inked columns: about one per character
    std::string shape;  // the glyphs as 'x', dots as '.', a space between words
    bool cut = false;   // the text ends in an ellipsis
};

namespace status_panes_detail {

// Wider gaps between inked columns part words.
constexpr int kWordGap = 4;

// Text is drawn dark; frames and backgrounds are light.
inline bool Ink(const QImage& shot, int x, int y) { return qGray(shot.pixel(x, y)) < 110; }

struct Run {
    int left, right;
};

// The stretches of a row, at least `least` pixels long, that differ from the background.
inline std::vector<Run> RowRuns(const QImage& shot, int y, int x0, int x1, QRgb background, int least) {
    std::vector<Run> runs;
    for (int x = x0; x <= x1;) {
        if (shot.pixel(x, y) == background) {
            ++x;
            continue;
        }
        const int left = x;
        while (x <= x1 && shot.pixel(x, y) != background) ++x;
        if (x - left >= least) runs.push_back({left, x - 1});
    }
    return runs;
}

// The ink of the text inside a pane's frame.
inline void ReadText(const QImage& shot, StatusPaneShot& pane) {
    const QRect inside = pane.box.adjusted(1, 1, -1, -1);
    std::vector<Run> glyphs;
    std::map<int, int> inkPerRow;
    for (int x = inside.left(); x <= inside.right(); ++x) {
        bool inked = false;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (Ink(shot, x, y)) {
                inked = true;
                ++inkPerRow[y];
            }
        if (!inked) continue;
        if (!glyphs.empty() && glyphs.back().right == x - 1) glyphs.back().right = x;
        else glyphs.push_back({x, x});
    }
    pane.glyphs = int(glyphs.size());
    if (glyphs.empty()) return;
    pane.inkLeft = glyphs.front().left;
    pane.inkRight = glyphs.back().right;
    // The baseline: the lowest row that many glyphs reach (descenders reach lower, few of them).
    int densest = 0, baseline = inside.top();
    for (const auto& [y, count] : inkPerRow) densest = std::max(densest, count);
    for (const auto& [y, count] : inkPerRow)
        if (4 * count >= densest) baseline = y;
    // A dot: narrow, and inked on the baseline only, not above it (a colon) nor below (a comma).
    const auto dot = [&](const Run& g) {
        if (g.right - g.left > 3) return false;
        for (int x = g.left; x <= g.right; ++x)
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                if (Ink(shot, x, y) && (y < baseline - 3 || y > baseline)) return false;
        return true;
    };
    // Dots 'x'-sized glyphs, and words: "FPS 30.00" reads "xxx xx.xx".
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (i > 0 && glyphs[i].left - glyphs[i - 1].right > kWordGap) pane.shape += ' ';
        pane.shape += dot(glyphs[i]) ? '.' : 'x';
    }
    const size_t n = glyphs.size();
    pane.cut = n >= 3 && dot(glyphs[n - 1]) && dot(glyphs[n - 2]) && dot(glyphs[n - 3]) &&
               glyphs[n - 1].left - glyphs[n - 3].right <= 12;
}

}  // namespace status_panes_detail

// The panes in `band`, left to right: the row of the band with the most
// framed stretches side by side is a frame edge of every pane; each pane's
// other edge is the nearest row beyond with a stretch of the same extent.
inline std::vector<StatusPaneShot> StatusPanes(const QImage& shot, QRect band) {
    using namespace status_panes_detail;
    band = band.intersected(shot.rect());
    if (band.isEmpty()) return {};
    std::map<QRgb, int> colours;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) ++colours[shot.pixel(x, y)];
    const QRgb background =
        std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    constexpr int kLeast = 20;
    int edge = -1;
    std::vector<Run> runs;
    for (int y = band.bottom(); y >= band.top(); --y) {
        std::vector<Run> row = RowRuns(shot, y, band.left(), band.right(), background, kLeast);
        if (row.size() > runs.size()) {
            runs = row;
            edge = y;
        }
    }
    std::vector<StatusPaneShot> panes;
    for (const Run& run : runs) {
        int other = -1;
        for (int y = edge - 1; y >= band.top() && other < 0; --y)
            for (const Run& r : RowRuns(shot, y, band.left(), band.right(), background, kLeast))
                if (std::abs(r.left - run.left) <= 1 && std::abs(r.right - run.right) <= 1) other = y;
        StatusPaneShot pane;
        pane.box = QRect(QPoint(run.left, std::max(other, band.top())), QPoint(run.right, edge));
        ReadText(shot, pane);
        panes.push_back(pane);
    }
    return panes;
}

// What a pane must show, whole: at least `glyphs` glyphs, and a shape that
// ends in `ending` (" xx.xx": a figure of two digits, a point and two more);
// whole or cut, a shape that begins with `start` (which tells a pane's text
// from its first one).
struct PaneText {
    int glyphs;
    std::string ending;
    std::string start = "";
};

// Empty when the panes are the expected ones, each showing its text whole;
// else what a person would say is wrong.
inline std::string UnreadablePanes(const std::vector<StatusPaneShot>& panes, const std::vector<PaneText>& expected) {
    if (panes.size() != expected.size())
        return std::to_string(panes.size()) + " panes instead of " + std::to_string(expected.size());
    std::string wrong;
    for (size_t i = 0; i < panes.size(); ++i) {
        const StatusPaneShot& pane = panes[i];
        const std::string name = "pane " + std::to_string(i) + " (x " + std::to_string(pane.box.left()) + " to " +
                                 std::to_string(pane.box.right()) + ", \"" + pane.shape + "\")";
        const std::string& ending = expected[i].ending;
        if (pane.cut) wrong += name + " ends in an ellipsis; ";
        else if (pane.glyphs < expected[i].glyphs)
            wrong += name + " shows " + std::to_string(pane.glyphs) + " glyphs, not " + std::to_string(expected[i].glyphs) + "; ";
        else if (pane.shape.size() < ending.size() || pane.shape.compare(pane.shape.size() - ending.size(), ending.size(), ending))
            wrong += name + " does not end in \"" + ending + "\"; ";
        else if (pane.inkRight >= pane.box.right() - 1) wrong += name + " has its text run into its frame; ";
    }
    return wrong;
}

// Whether every pane shows its expected text, whole or cut.
inline bool EveryPaneWritten(const std::vector<StatusPaneShot>& panes, const std::vector<PaneText>& expected) {
    if (panes.size() != expected.size()) return false;
    for (size_t i = 0; i < panes.size(); ++i)
        if ((!panes[i].cut && panes[i].glyphs < expected[i].glyphs) || panes[i].shape.rfind(expected[i].start, 0) != 0)
            return false;
    return true;
}

// Empty when no pane keeps blank room beside a cut one: while a text ends in
// an ellipsis, every pane's text reaches within `slack` pixels of its frame
// (an elided text leaves less than a character); else what is wrong.
inline std::string BlankBesideCut(const std::vector<StatusPaneShot>& panes, int slack = 16) {
    if (std::none_of(panes.begin(), panes.end(), [](const StatusPaneShot& p) { return p.cut; })) return "";
    std::string wrong;
    for (size_t i = 0; i < panes.size(); ++i) {
        const int blank = panes[i].box.right() - std::max(panes[i].inkRight, panes[i].box.left());
        if (blank > slack)
            wrong += "pane " + std::to_string(i) + " (\"" + panes[i].shape + "\") keeps " + std::to_string(blank) +
                     " blank pixels beside a cut text; ";
    }
    return wrong;
}

// What is wrong with a bar's panes showing their longest texts: with room
// for them all, any text not whole; without, no text cut (then the bar is
// not short of room); in any case, blank room beside a cut text.
inline std::string LongestTextFaults(const std::vector<StatusPaneShot>& panes, const std::vector<PaneText>& expected,
                                     bool roomForAll) {
    const bool cut = std::any_of(panes.begin(), panes.end(), [](const StatusPaneShot& p) { return p.cut; });
    if (roomForAll) return UnreadablePanes(panes, expected) + BlankBesideCut(panes);
    return (cut ? "" : "no text is cut: the bar is not short of room; ") + BlankBesideCut(panes);
}

}  // namespace ombrix::xserver
