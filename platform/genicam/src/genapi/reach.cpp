#include "reach.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "node.h"

namespace GenApi {

namespace {
constexpr int64_t kReachCap = std::numeric_limits<int32_t>::max() / 2;  // far above any depth bound
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
}  // namespace

// Tarjan's strongly connected components with an explicit stack: a component
// is complete once everything it reads is, so its reach is its size plus the
// largest reach of what it reads outside itself.
void MeasureReach(const std::vector<std::unique_ptr<Node>>& nodes) {
    const size_t count = nodes.size();
    std::vector<uint32_t> order(count, kNone), low(count), component(count, kNone);
    std::vector<uint32_t> open;  // visited nodes whose component is not complete yet
    struct Frame {
        uint32_t node;
        size_t next;  // the next of its reads to follow
    };
    std::vector<Frame> calls;
    uint32_t visited = 0, components = 0;
    auto visit = [&](uint32_t v) {
        order[v] = low[v] = visited++;
        open.push_back(v);
        calls.push_back({v, 0});
    };
    for (uint32_t root = 0; root < count; ++root) {
        if (order[root] != kNone) continue;
        visit(root);
        while (!calls.empty()) {
            const uint32_t v = calls.back().node;
            const Node& n = *nodes[v];
            size_t& next = calls.back().next;
            next = n.NextRead(next);
            if (next < n.m_references.size()) {
                uint32_t w = n.m_references[next++]->m_position;
                if (order[w] == kNone) visit(w);
                else if (component[w] == kNone) low[v] = std::min(low[v], order[w]);
                continue;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().node] = std::min(low[calls.back().node], low[v]);
            if (low[v] != order[v]) continue;
            // v roots a component: the open nodes from v on.
            auto first = std::find(open.rbegin(), open.rend(), v).base() - 1;
            for (auto it = first; it != open.end(); ++it) component[*it] = components;
            int64_t below = 0;
            for (auto it = first; it != open.end(); ++it) {
                const Node& m = *nodes[*it];
                for (size_t i = m.NextRead(0); i < m.m_references.size(); i = m.NextRead(i + 1)) {
                    const Node* r = m.m_references[i];
                    if (component[r->m_position] != components) below = std::max<int64_t>(below, r->m_reach);
                }
            }
            int64_t reach = std::min(kReachCap, static_cast<int64_t>(open.end() - first) + below);
            for (auto it = first; it != open.end(); ++it) nodes[*it]->m_reach = static_cast<int32_t>(reach);
            open.erase(first, open.end());
            ++components;
        }
    }
}

}  // namespace GenApi
