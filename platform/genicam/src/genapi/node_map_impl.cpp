#include "node_map_impl.h"

#include <cstring>

#include "loader.h"
#include "reach.h"
#include "register_nodes.h"

namespace GenApi {

namespace {

// Sets m_reachesSelector on every selector and every node whose changes
// reach one along dependents. A selector's features do not depend on it,
// yet change with it, so the change walks must not stop short of it: at a
// node the access never asked, or one whose dependents hold no cache.
void MarkSelectorSources(const std::vector<std::unique_ptr<Node>>& nodes) {
    std::vector<Node*> work;
    for (const auto& n : nodes) {
        if (n->m_selected.empty()) continue;
        n->m_reachesSelector = true;
        work.push_back(n.get());
    }
    if (work.empty()) return;
    // The sources of every node (those listing it among their dependents),
    // node by node in one array.
    std::vector<uint32_t> first(nodes.size() + 1, 0);
    for (const auto& n : nodes)
        for (const Node* d : n->m_dependents) ++first[d->m_position + 1];
    for (size_t i = 0; i < nodes.size(); ++i) first[i + 1] += first[i];
    std::vector<Node*> sources(first.back());
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (const auto& n : nodes)
        for (const Node* d : n->m_dependents) sources[next[d->m_position]++] = n.get();
    while (!work.empty()) {
        const Node* n = work.back();
        work.pop_back();
        for (uint32_t i = first[n->m_position]; i < first[n->m_position + 1]; ++i) {
            Node* source = sources[i];
            if (source->m_reachesSelector) continue;
            source->m_reachesSelector = true;
            work.push_back(source);
        }
    }
}

}  // namespace

void NodeMapImpl::Load(std::string xmlText) {
    size_t start = xmlText.find('<');
    if (start == std::string::npos) throw RUNTIME_EXCEPTION("The camera description is not XML");
    // Collections of descriptions put an identification line before the XML.
    m_text = xmlText.substr(start);
    pugi::xml_parse_result result = m_doc.load_buffer_inplace(m_text.data(), m_text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw RUNTIME_EXCEPTION("The camera description is not well-formed XML: %s at offset %lld", result.description(),
                                static_cast<long long>(result.offset + static_cast<ptrdiff_t>(start)));
    pugi::xml_node root = m_doc.document_element();
    if (std::strcmp(root.name(), "RegisterDescription") != 0)
        throw RUNTIME_EXCEPTION("The camera description's root element is <%s>, not <RegisterDescription>", root.name());
    LoadNodes(*this, root);
    MarkSelectorSources(m_nodes);
    // The walks push each node once at most; reserved now, they never allocate.
    m_work.reserve(m_nodes.size() + 1);
    m_selectionWork.reserve(m_nodes.size() + 1);
}

void NodeMapImpl::BeginAccess() const {
    ++m_access;
    m_registerTouches.clear();
}

void NodeMapImpl::ForgetAll() const {
    ++m_access;
    ++m_changes;
    m_registerTouches.clear();
}

// What a change of a node may reach: the nodes that depend on it, and theirs;
// and from every selector on the way, its selected features and everything
// they read (the registers behind their converters and knives, addresses and
// limits included), which the device may show for another selection now,
// with what depends on those in turn. Each node is visited once it is
// reached; enter decides (and marks) whether the walk goes on from it, once.
template <class Enter, class Visit>
void NodeMapImpl::WalkChange(Node* changed, Enter&& enter, Visit&& visit) {
    auto reach = [&](Node* n) {
        visit(n);
        if (enter(n)) m_work.push_back(n);
    };
    ++m_selectionWalk;
    m_work.clear();
    reach(changed);
    while (!m_work.empty()) {
        Node* n = m_work.back();
        m_work.pop_back();
        for (Node* d : n->m_dependents) reach(d);
        for (Node* selected : n->m_selected) {
            if (selected->m_selectionWalk == m_selectionWalk) continue;
            selected->m_selectionWalk = m_selectionWalk;
            m_selectionWork.push_back(selected);
            while (!m_selectionWork.empty()) {
                Node* read = m_selectionWork.back();
                m_selectionWork.pop_back();
                reach(read);
                for (size_t i = read->NextRead(0); i < read->m_references.size(); i = read->NextRead(i + 1)) {
                    Node* below = read->m_references[i];
                    if (below->m_selectionWalk == m_selectionWalk) continue;
                    below->m_selectionWalk = m_selectionWalk;
                    m_selectionWork.push_back(below);
                }
            }
        }
    }
}

// An answer of a node is computed from the nodes it refers to, which all
// list it among their dependents, and each of those was asked in the same
// access: a walk up the dependents of the changed node, through the nodes
// this access has asked, reaches every answer that may be stale. Nodes the
// access never asked have no answers and lead to none, unless they lead to
// a selector.
void NodeMapImpl::Forget(Node* changed) {
    ++m_changes;
    ++m_walk;
    auto asked = [this](const Node* n) { return n->m_answers.access == m_access; };
    WalkChange(
        changed,
        [&](Node* n) {
            if (n->m_answers.walk == m_walk || !(asked(n) || n->m_reachesSelector)) return false;
            n->m_answers.walk = m_walk;
            return true;
        },
        [&](Node* n) {
            if (asked(n)) n->m_answers.ForgetAll();
        });
}

bool NodeMapImpl::ReadsUnchanged(size_t from) const {
    for (size_t i = from; i < m_reads.size(); ++i) {
        const Answers& answers = m_reads[i].node->m_answers;
        if (answers.access != m_access || answers.forgets != m_reads[i].forgets) return false;
    }
    return true;
}

void NodeMapImpl::RegisterTouched(const Node* port, Node* owner, int64_t address, int64_t length) {
    RegisterTouch touch{port, owner, static_cast<uint64_t>(address), static_cast<uint64_t>(length)};
    if (!m_registerTouches.empty()) {
        const RegisterTouch& last = m_registerTouches.back();
        if (last.port == port && last.owner == owner && last.address == touch.address && last.length == touch.length) return;
    }
    m_registerTouches.push_back(touch);
}

// Registers of the port whose bytes the write overlaps hold other values
// now, cached or not.
void NodeMapImpl::RegisterWritten(const Node* port, int64_t address, int64_t length) {
    uint64_t begin = static_cast<uint64_t>(address), end = begin + static_cast<uint64_t>(length);
    // Forget never touches the list: indexes stay valid.
    for (size_t i = 0; i < m_registerTouches.size(); ++i) {
        const RegisterTouch& t = m_registerTouches[i];
        if (t.port == port && t.address < end && begin < t.address + t.length) Forget(t.owner);
    }
}

void NodeMapImpl::MeasureReachOnce() {
    if (m_reachMeasured) return;
    MeasureReach(m_nodes);
    m_reachMeasured = true;
}

Node* NodeMapImpl::Find(std::string_view name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

void NodeMapImpl::GetNodes(NodeList_t& Nodes) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Nodes.clear();
    Nodes.reserve(m_nodes.size());
    for (const auto& n : m_nodes) Nodes.push_back(n.get());
}

INode* NodeMapImpl::GetNode(const gcstring& Name) const {
    return Find(Name);
}

void NodeMapImpl::InvalidateNodes() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& n : m_nodes) n->DropCache();
    ForgetAll();
}

bool NodeMapImpl::Connect(IPort* pPort, const gcstring& PortName) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto* port = dynamic_cast<PortNode*>(Find(PortName));
    if (!port) return false;
    port->port = pPort;
    for (RegisterCore* r : port->registers) r->Drop();
    ForgetAll();
    return true;
}

bool NodeMapImpl::Connect(IPort* pPort) const { return Connect(pPort, "Device"); }

// A node whose m_dependentsDropped is set has no cached value anywhere its
// changes reach, so an invalidation walk stops at it: writing the nodes of
// a long chain one after another then costs work linear in the chain. A
// cache that takes a value again clears the mark of every node whose changes
// reach it; the walk up stops at nodes already clear, since a set mark
// implies set marks on everything below it. Nodes whose changes reach a
// selector are never marked: what their changes reach through the selected
// features, no reference leads back from.
void NodeMapImpl::InvalidateDependents(Node* changed) {
    Forget(changed);
    if (changed->m_dependentsDropped) return;
    ++m_cacheWalk;
    WalkChange(
        changed,
        [&](Node* n) {
            if (n->m_reachesSelector) {
                if (n->m_cacheWalk == m_cacheWalk) return false;
                n->m_cacheWalk = m_cacheWalk;
            } else {
                if (n->m_dependentsDropped) return false;
                n->m_dependentsDropped = true;
            }
            ++m_steps;
            return true;
        },
        [](Node* n) { n->DropCache(); });
}

// References include every node whose changes reach this one (and a few
// more, such as the port, whose marks are cleared harmlessly).
void NodeMapImpl::CacheFilled(Node* filled) {
    m_work.clear();
    for (Node* n = filled;;) {
        for (Node* source : n->m_references) {
            if (!source->m_dependentsDropped) continue;
            source->m_dependentsDropped = false;
            ++m_steps;
            m_work.push_back(source);
        }
        if (m_work.empty()) return;
        n = m_work.back();
        m_work.pop_back();
    }
}

}  // namespace GenApi
