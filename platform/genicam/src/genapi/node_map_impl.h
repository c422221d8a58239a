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
    // Drops the caches of every node that depends on the given one, and
    // forgets the answers of this access that may come from it.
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

    // Accesses and their answers (see Answers), guarded by the lock. The
    // outermost node operation begins an access.
    void BeginAccess() const;
    // A node's answers, emptied when they are from an earlier access.
    Answers& Current(Answers& answers) const {
        if (answers.access != m_access) {
            answers.access = m_access;
            answers.ForgetAll();
        }
        return answers;
    }
    // Counts the changes that may make answers stale.
    uint64_t Changes() const { return m_changes; }
    // The node changed: forgets its answers in this access and those of
    // every node whose answers may come from it, selected features and what
    // they read included.
    void Forget(Node* changed);
    // Everything changed (caches dropped, a port connected).
    void ForgetAll() const;
    // A register's bytes were read or written through the given port node;
    // a write to bytes overlapping them forgets the register's answers.
    void RegisterTouched(const Node* port, Node* owner, int64_t address, int64_t length);
    void RegisterWritten(const Node* port, int64_t address, int64_t length);

    // The answers read while writes are in progress (see WriteInputs).
    void NoteRead(const Node* node) const {
        if (m_writeDepth > 0) m_reads.push_back({node, node->m_answers.forgets});
    }
    size_t BeginWrite() const {
        ++m_writeDepth;
        return m_reads.size();
    }
    void EndWrite() const {
        if (--m_writeDepth == 0) m_reads.clear();
    }
    // Whether every answer read since the given count is still known.
    bool ReadsUnchanged(size_t from) const;

private:
    friend class Loader;
    // Calls visit on every node a change of the given one may reach, and
    // goes on from those that enter lets through (see the definition).
    template <class Enter, class Visit>
    void WalkChange(Node* changed, Enter&& enter, Visit&& visit);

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
    mutable uint64_t m_access = 0;
    mutable uint64_t m_changes = 0;
    uint64_t m_walk = 0;
    uint64_t m_cacheWalk = 0;
    uint64_t m_selectionWalk = 0;
    std::vector<Node*> m_selectionWork;
    struct ReadNote {
        const Node* node;
        uint32_t forgets;  // its answers' count of ForgetAll calls when read
    };
    mutable std::vector<ReadNote> m_reads;  // of the writes in progress
    mutable int m_writeDepth = 0;
    struct RegisterTouch {
        const Node* port;
        Node* owner;
        uint64_t address, length;
    };
    mutable std::vector<RegisterTouch> m_registerTouches;  // of this access
};

// The reads of one write, store and all: the writes it makes, and theirs,
// included, since the same write again would repeat those too.
class WriteInputs {
public:
    explicit WriteInputs(const NodeMapImpl& map) : m_map(map), m_from(map.BeginWrite()) {}
    ~WriteInputs() { m_map.EndWrite(); }
    WriteInputs(const WriteInputs&) = delete;
    WriteInputs& operator=(const WriteInputs&) = delete;
    // Nothing read since the write began has changed.
    bool Unchanged() const { return m_map.ReadsUnchanged(m_from); }

private:
    const NodeMapImpl& m_map;
    size_t m_from;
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
    int depth = ++m_map->Depth();
    if (depth == 1) m_map->BeginAccess();
    if (depth + (node->m_reach - 1) > kMeasureReachDepth) Deep(node);
}

inline EvalScope::~EvalScope() {
    --m_map->Depth();
    m_map->Lock().unlock();
}

}  // namespace GenApi
