#include "viewer_panes/status_pane_row.h"

#include "viewer_panes/status_pane.h"

#include <QLayout>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

namespace ombrix::panes {

namespace {

// Takes up to `shortfall` from `widths`, from each in proportion to what it
// holds above its floor, never below it.
void Narrow(std::vector<int>& widths, const std::vector<int>& floors, int64_t shortfall) {
    int64_t spare = 0;
    for (size_t i = 0; i < widths.size(); ++i) spare += widths[i] - floors[i];
    if (spare <= 0 || shortfall <= 0) return;
    shortfall = std::min(shortfall, spare);
    int64_t spareSoFar = 0, takenSoFar = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        spareSoFar += widths[i] - floors[i];
        const int64_t taken = shortfall * spareSoFar / spare;
        widths[i] -= int(taken - takenSoFar);
        takenSoFar = taken;
    }
}

int64_t Sum(const std::vector<int>& widths) { return std::accumulate(widths.begin(), widths.end(), int64_t(0)); }

// Cuts the widest first, all to one width, never below `floors`, until the
// widths fit `room`: a short text (a frame rate) stays whole while the long
// ones lose their ends. Pixels the common width leaves over go to the cut
// panes, so that no room is left blank beside them.
void NarrowWidest(std::vector<int>& widths, const std::vector<int>& floors, int64_t room) {
    const auto total = [&](int cap) {
        int64_t sum = 0;
        for (size_t i = 0; i < widths.size(); ++i) sum += std::max(floors[i], std::min(widths[i], cap));
        return sum;
    };
    int cap = 0, above = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    if (total(above) <= room) return;
    while (cap < above) {  // the widest cap that fits
        const int middle = cap + (above - cap + 1) / 2;
        if (total(middle) <= room) cap = middle;
        else above = middle - 1;
    }
    int64_t left = room - total(cap);
    for (size_t i = 0; i < widths.size(); ++i) {
        const bool cut = widths[i] > cap && floors[i] <= cap;
        widths[i] = std::max(floors[i], std::min(widths[i], cap));
        if (cut && left > 0) {
            ++widths[i];
            --left;
        }
    }
}

// Lays out the row's panes and its gap; it owns neither.
class StatusPaneLayout : public QLayout {
public:
    explicit StatusPaneLayout(QWidget* row) : QLayout(row) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(4);
    }
    ~StatusPaneLayout() override { qDeleteAll(m_items); }

    void AddPane(StatusPane* pane) {
        addChildWidget(pane);
        m_items.push_back(new QWidgetItem(pane));
        m_panes.push_back(pane);
        invalidate();
    }
    void AddGap() { m_gap = int(m_panes.size()); }

    void addItem(QLayoutItem* item) override {
        m_items.push_back(item);
        m_panes.push_back(nullptr);
    }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = m_items[size_t(index)];
        m_items.erase(m_items.begin() + index);
        m_panes.erase(m_panes.begin() + index);
        if (m_gap > index) --m_gap;
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    QSize sizeHint() const override { return Extent([](const StatusPane& pane) { return pane.sizeHint().width(); }); }
    QSize minimumSize() const override { return Extent([](const StatusPane& pane) { return pane.LeastWidth(); }); }

    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const QRect room = contentsRect();
        const std::vector<size_t> shown = Shown();
        std::vector<StatusPaneNeeds> needs;
        for (size_t i : shown) needs.push_back({m_panes[i]->LeastWidth(), m_panes[i]->TextWidth(), m_panes[i]->SampleWidth()});
        const int spacings = shown.empty() ? 0 : spacing() * int(shown.size() - 1);
        std::vector<int> widths = StatusPaneWidths(needs, room.width() - spacings);
        int left = int(std::max<int64_t>(room.width() - spacings - Sum(widths), 0));
        int gap = 0;
        const auto stretching = std::find_if(shown.begin(), shown.end(), [&](size_t i) { return m_panes[i]->Stretches(); });
        if (stretching != shown.end()) widths[size_t(stretching - shown.begin())] += left;
        else if (m_gap >= 0) gap = left;
        int x = room.left();
        for (size_t k = 0; k < shown.size(); ++k) {
            if (int(shown[k]) >= m_gap && (k == 0 || int(shown[k - 1]) < m_gap)) x += gap;
            // Set on the pane itself: its item would hold it to its size policy, and the widths here are the rule.
            m_panes[shown[k]]->setGeometry({x, room.top(), widths[k], room.height()});
            x += widths[k] + spacing();
        }
    }

private:
    std::vector<size_t> Shown() const {
        std::vector<size_t> shown;
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_panes[i] && !m_items[i]->isEmpty()) shown.push_back(i);
        return shown;
    }
    template <class Width>
    QSize Extent(Width width) const {
        int sum = 0, height = 0;
        const std::vector<size_t> shown = Shown();
        for (size_t i : shown) {
            sum += width(*m_panes[i]);
            height = std::max(height, m_panes[i]->sizeHint().height());
        }
        if (!shown.empty()) sum += spacing() * int(shown.size() - 1);
        const QMargins margins = contentsMargins();
        return {sum + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
    }

    std::vector<QLayoutItem*> m_items;
    std::vector<StatusPane*> m_panes;  // null for an item that is no pane
    int m_gap = -1;                    // the gap stands before the pane of this index
};

}  // namespace

std::vector<int> StatusPaneWidths(const std::vector<StatusPaneNeeds>& panes, int room) {
    std::vector<int> widths, texts, leasts;
    for (const StatusPaneNeeds& pane : panes) {
        const int least = std::max(pane.least, 0);
        const int text = std::max(pane.text, least);
        widths.push_back(std::max(pane.sample, text));
        texts.push_back(text);
        leasts.push_back(least);
    }
    const int64_t fits = std::max(room, 0);
    Narrow(widths, texts, Sum(widths) - fits);
    NarrowWidest(widths, leasts, fits);
    Narrow(widths, std::vector<int>(panes.size(), 0), Sum(widths) - fits);
    return widths;
}

StatusPaneRow::StatusPaneRow(QWidget* parent) : QWidget(parent) {
    new StatusPaneLayout(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatusPaneRow::AddPane(StatusPane* pane) { static_cast<StatusPaneLayout*>(layout())->AddPane(pane); }

void StatusPaneRow::AddGap() { static_cast<StatusPaneLayout*>(layout())->AddGap(); }

}  // namespace ombrix::panes
