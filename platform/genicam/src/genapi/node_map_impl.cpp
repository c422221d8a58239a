#include "node_map_impl.h"

#include <cstring>

#include "loader.h"
#include "reach.h"
#include "register_nodes.h"

namespace GenApi {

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
    // The walks push each node once at most; reserved now, they never allocate.
    m_work.reserve(m_nodes.size() + 1);
    m_forgetting.reserve(m_nodes.size() + 1);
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

// An answer of a node is computed from the nodes it refers to, which all
// list it among their dependents, and each of those was asked in the same
// access: a walk up the dependents of the changed node, through the nodes
// this access has asked, reaches every answer that may be stale. Nodes the
// access never asked have no answers and lead to none.
void NodeMapImpl::Forget(Node* changed) {
    ++m_changes;
    if (changed->m_answers.access != m_access) return;
    ++m_walk;
    changed->m_answers.walk = m_walk;
    m_forgetting.clear();
    m_forgetting.push_back(changed);
    while (!m_forgetting.empty()) {
        Node* n = m_forgetting.back();
        m_forgetting.pop_back();
        n->m_answers.ForgetAll();
        for (Node* d : n->m_dependents) {
            if (d->m_answers.access != m_access || d->m_answers.walk == m_walk) continue;
            d->m_answers.walk = m_walk;
            m_forgetting.push_back(d);
        }
    }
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
// implies set marks on everything below it.
void NodeMapImpl::InvalidateDependents(Node* changed) {
    Forget(changed);
    if (changed->m_dependentsDropped) return;
    changed->m_dependentsDropped = true;
    m_work.clear();
    m_work.push_back(changed);
    while (!m_work.empty()) {
        Node* n = m_work.back();
        m_work.pop_back();
        ++m_steps;
        for (Node* d : n->m_dependents) {
            d->DropCache();
            if (d->m_dependentsDropped) continue;
            d->m_dependentsDropped = true;
            m_work.push_back(d);
        }
    }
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
