// The node map: owns the parsed description, the nodes and the lock.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "node.h"

namespace GenApi {

class NodeMapImpl : public INodeMap {
public:
    explicit NodeMapImpl(std::string deviceName) : m_deviceName(std::move(deviceName)) {}
    ~NodeMapImpl() override = default;

    // Throws a GenICam exception for a description that cannot be used.
    void Load(std::string xmlText);

    void GetNodes(NodeList_t& Nodes) const override;
    INode* GetNode(const gcstring& Name) const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* pPort, const gcstring& PortName) const override;
    bool Connect(IPort* pPort) const override;
    gcstring GetDeviceName() const override { return m_deviceName; }

    Node* Find(std::string_view name) const;
    std::recursive_mutex& Lock() const { return m_lock; }
    // Nesting depth of the evaluation in progress (guarded by the lock).
    int& Depth() const { return m_depth; }
    // Sets every node's reach, the first time it is called.
    void MeasureReachOnce();
    // Drops the caches of every node that depends on the given one.
    void InvalidateDependents(Node* changed);
    // A register's cache holds a value again.
    void CacheFilled(Node* filled);
    // Nodes and caches the invalidation has looked at since loading: its work.
    uint64_t InvalidationSteps() const { return m_steps; }
    void CountSteps(uint64_t steps) { m_steps += steps; }
    // Node operations entered since loading, nested ones included: the
    // evaluation's work (guarded by the lock).
    uint64_t EvaluationSteps() const { return m_evaluationSteps; }
    uint64_t& EvaluationStepCount() const { return m_evaluationSteps; }

private:
    friend class Loader;
    std::string m_deviceName;
    std::string m_text;
    pugi::xml_document m_doc;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::unordered_map<std::string_view, Node*> m_byName;
    mutable std::recursive_mutex m_lock;
    mutable int m_depth = 0;
    mutable uint64_t m_evaluationSteps = 0;
    bool m_reachMeasured = false;
    std::vector<Node*> m_work;
    uint64_t m_steps = 0;
};

inline constexpr int kMaxEvalDepth = 200;
// An evaluation this deep has every node's reach measured (once): real
// descriptions never nest so deep, and pay nothing for it.
inline constexpr int kMeasureReachDepth = kMaxEvalDepth / 2;

// A node whose reach would carry the evaluation past the bound is refused on
// entry: a long chain then costs one refusal where it starts, not a walk down
// to the bound and back for every node of it. The depth itself is still
// checked, for the cycles and chains the reach cannot see.
inline EvalScope::EvalScope(const Node* node) : m_map(node->Map()) {
    m_map->Lock().lock();
    ++m_map->EvaluationStepCount();
    if (++m_map->Depth() + (node->m_reach - 1) > kMeasureReachDepth) Deep(node);
}

inline EvalScope::~EvalScope() {
    --m_map->Depth();
    m_map->Lock().unlock();
}

}  // namespace GenApi
