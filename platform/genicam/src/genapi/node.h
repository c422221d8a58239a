// The base of every node: references, access, the map's lock, and the
// parts shared by value nodes. The node families build on it.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "GenApi/GenApi.h"
#include "answers.h"

namespace GenApi {

class Node;
class NodeDescription;
class NodeMapImpl;

// The access two modes allow together.
inline EAccessMode Intersect(EAccessMode a, EAccessMode b) {
    if (a == NI || b == NI) return NI;
    if (a == NA || b == NA) return NA;
    bool readable = IsReadable(a) && IsReadable(b);
    bool writable = IsWritable(a) && IsWritable(b);
    if (readable && writable) return RW;
    if (readable) return RO;
    if (writable) return WO;
    return NA;
}

// A numeric property given as a constant or as a reference to a node.
struct NumRef {
    Node* node = nullptr;
    bool isSet = false;
    bool isFloat = false;
    int64_t i = 0;
    double d = 0.0;

    bool Present() const { return isSet; }
    int64_t Int(bool ignoreCache = false) const;
    double Float(bool ignoreCache = false) const;
    static NumRef Const(int64_t v) { NumRef r; r.isSet = true; r.i = v; r.d = static_cast<double>(v); return r; }
    static NumRef ConstF(double v) { NumRef r; r.isSet = true; r.isFloat = true; r.d = v; return r; }
    static NumRef Ref(Node* n) { NumRef r; r.isSet = true; r.node = n; return r; }
};

// Where an Integer or Float takes its value from: a reference (pValue), or
// one of several chosen by an index node (pValueIndexed and pValueDefault).
// Neither means the node stores its own value.
struct ValueChoice {
    NumRef value;
    Node* index = nullptr;
    std::vector<std::pair<int64_t, NumRef>> indexed;
    NumRef indexedDefault;

    // The reference in force, or null for a stored value. An index that
    // selects nothing throws, or sets *missing when that is given.
    const NumRef* Target(const std::string& owner, bool* missing = nullptr) const;
    // The index and its indexed values; constants are floats when floatConst.
    void Configure(const NodeDescription& d, bool floatConst);
};

// Serialises a public node operation on the map's lock and bounds the depth
// of nested evaluation, so that a reference cycle raises an exception; the
// outermost one begins an access (see Answers). It wraps every node
// operation, so it is inline (defined in node_map_impl.h).
class EvalScope {
public:
    explicit EvalScope(const Node* node);
    ~EvalScope();
    EvalScope(const EvalScope&) = delete;
    EvalScope& operator=(const EvalScope&) = delete;

private:
    // The entry of an evaluation already deep, or of a node that reaches far.
    void Deep(const Node* node);
    // Leaves the scope again and raises.
    [[noreturn]] void TooDeep(const Node* node);

    NodeMapImpl* m_map;
};

class Node : public virtual INode {
public:
    Node(NodeMapImpl* map, std::string name, const char* nodeType, pugi::xml_node xml);
    ~Node() override;

    // INode
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override { return m_nameSpace; }
    EVisibility GetVisibility() const override { return m_visibility; }
    void InvalidateNode() override;
    bool IsCachable() const override { return GetCachingMode() != NoCache; }
    ECachingMode GetCachingMode() const override { return NoCache; }
    int64_t GetPollingTime() const override { return m_pollingTime; }
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    gcstring GetDisplayName() const override;
    gcstring GetDeviceName() const override;
    INodeMap* GetNodeMap() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
    bool IsFeature() const override { return m_isFeature; }
    bool IsDeprecated() const override { return m_deprecated; }
    void GetChildren(NodeList_t& Children) const override;
    void GetParents(NodeList_t& Parents) const override;
    void GetPropertyNames(gcstring_vector& PropertyNames) const override;
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const override;

    // Engine side.
    const std::string& Name() const { return m_name; }
    const char* NodeType() const { return m_nodeType; }
    NodeMapImpl* Map() const { return m_map; }
    pugi::xml_node Xml() const { return m_xml; }

    // Access before availability, lock and imposed modes are applied.
    virtual EAccessMode OwnAccess() const { return RO; }
    virtual bool IsNumeric() const { return false; }
    virtual bool IsFloatValued() const { return false; }
    virtual bool IsStringValued() const { return false; }
    // Values for references and formulas (no access checks). Each is
    // evaluated once per access of the map (see Answers); the node types
    // compute them in the Compute and Store functions below.
    int64_t IntValue(bool ignoreCache);
    double FloatValue(bool ignoreCache);
    std::string StringValue(bool ignoreCache);
    void WriteInt(int64_t value, bool verify);
    void WriteFloat(double value, bool verify);
    void WriteString(const std::string& value, bool verify);
    int64_t IntMin();
    int64_t IntMax();
    int64_t IntInc();
    double FloatMin();
    double FloatMax();
    virtual ERepresentation Representation() { return PureNumber; }
    virtual std::string Unit() const { return {}; }
    // Drops the node's own cached value, if it has one.
    virtual void DropCache() {}
    virtual bool HasValidCache() const { return false; }

    // Set by the loader: first the properties every node has, then the
    // node type's own.
    void ConfigureCommon(const NodeDescription& d);
    virtual void Configure(const NodeDescription&) {}
    void AddDependent(Node* dependent);
    void AddReference(Node* target);
    void MarkFeature() { m_isFeature = true; }
    void AddSelected(Node* n) { m_selected.push_back(n); }
    void AddSelecting(Node* n) { m_selecting.push_back(n); }

    Node* m_isImplemented = nullptr;
    Node* m_isAvailable = nullptr;
    Node* m_isLocked = nullptr;
    EAccessMode m_imposed = RW;
    std::vector<Node*> m_dependents;  // nodes whose value may change when this one does
    std::vector<Node*> m_references;  // nodes this one refers to
    std::vector<Node*> m_parents;     // nodes that refer to this one
    // m_references[m_unreadBegin, m_unreadEnd) are never followed by an
    // evaluation of this node: its invalidators and selected features.
    uint32_t m_unreadBegin = 0, m_unreadEnd = 0;
    // The index of the next reference from i on that an evaluation follows.
    size_t NextRead(size_t i) const { return i == m_unreadBegin ? m_unreadEnd : i; }
    // The longest chain of followed references from here, in nodes (a cycle
    // counts each of its nodes once), once an evaluation has gone deep: see
    // MeasureReach. 1 until then.
    int32_t m_reach = 1;
    uint32_t m_position = 0;          // in the map's list of nodes
    // Features this selector selects: their values, and what they read, may
    // change whenever it does (see NodeMapImpl::WalkChange).
    std::vector<Node*> m_selected;
    std::vector<Node*> m_selecting;
    // Its changes reach a selector along dependents: see MarkSelectorSources.
    bool m_reachesSelector = false;
    bool m_dependentsDropped = false;  // see NodeMapImpl::InvalidateDependents
    uint64_t m_cacheWalk = 0;          // the last cache walk that passed the node
    uint64_t m_selectionWalk = 0;      // the last walk down from selected features that passed it
    mutable Answers m_answers;         // guarded by the map's lock

protected:
    virtual int64_t ComputeInt(bool ignoreCache);
    virtual double ComputeFloat(bool ignoreCache);
    virtual std::string ComputeText(bool ignoreCache);
    virtual void StoreInt(int64_t value, bool verify);
    virtual void StoreFloat(double value, bool verify);
    virtual void StoreText(const std::string& value, bool verify);
    virtual int64_t ComputeIntMin() { return INT64_MIN; }
    virtual int64_t ComputeIntMax() { return INT64_MAX; }
    virtual int64_t ComputeIntInc() { return 1; }
    virtual double ComputeFloatMin();
    virtual double ComputeFloatMax();
    // The access's answer of one kind, computed when it has none. Without a
    // scope of its own: for a node answering one kind from another.
    template <class T, class Compute>
    T Recall(Answers::Kind kind, bool ignoreCache, Compute&& compute) const;
    int64_t RecallInt(bool ignoreCache);
    double RecallFloat(bool ignoreCache);
    // Stores a write unless the access made the same one already, with
    // nothing changed since that it or the writes it made read.
    template <class Store>
    void Remembered(Answers::Write write, Store&& store);

    void CheckReadable() const;
    void CheckWritable() const;
    // GetAccessMode's answer: availability, lock and imposed modes applied.
    EAccessMode ComputeAccess() const;
    // Invalidates the caches of every node that depends on this one.
    void ValueChanged();

    NodeMapImpl* m_map;
    std::string m_name;
    const char* m_nodeType;
    pugi::xml_node m_xml;
    EVisibility m_visibility = Beginner;
    ENameSpace m_nameSpace = Custom;
    int64_t m_pollingTime = -1;
    bool m_isFeature = false;
    bool m_deprecated = false;
};

// IValue and ISelector parts shared by every value node.
class ValueNode : public Node, public virtual IValue, public virtual ISelector {
public:
    using Node::Node;
    INode* GetNode() override { return this; }
    bool IsValueCacheValid() const override;
    bool IsSelector() const override { return !m_selected.empty(); }
    void GetSelectedFeatures(FeatureList_t& Features) const override;
    void GetSelectingFeatures(FeatureList_t& Features) const override;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

protected:
    virtual std::string ToStringImpl(bool verify, bool ignoreCache) = 0;
    virtual void FromStringImpl(const std::string& text, bool verify) = 0;
};

}  // namespace GenApi
