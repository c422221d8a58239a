/*
 * Evaluates and writes nodes, both for public calls and for the references of other nodes. A value
 * or access call opens an EvalScope, which takes the map's lock and counts nesting; Recall then
 * returns the answer this access already has or runs the node type's Compute function. Writes go
 * through Remembered to a Store function in the same way. NumRef and ValueChoice lead on to other
 * nodes, so evaluation recurses along references. ConfigureCommon has to run first, as it sets the
 * nodes that ComputeAccess consults.
 */
#include "node.h"

#include <cinttypes>
#include <cstring>

#include "node_map_impl.h"
#include "node_description.h"

namespace GenApi {

namespace {

// The mode is the index, so the strings must stay in the order of the enumerators. The range test
// keeps other values from reading outside the table.
const char* AccessName(EAccessMode mode) {
    static const char* names[] = {"NI", "NA", "WO", "RO", "RW"};
    return mode >= NI && mode <= RW ? names[mode] : "undefined";
}

}  // namespace

// ---- NumRef ----

int64_t NumRef::Int(bool ignoreCache) const {
    // A reference wins over the constant fields. An unset NumRef falls through to i and reads as
    // 0, so a caller that must tell it from a real zero needs Present().
    if (node) return node->IntValue(ignoreCache);
    // The float constant goes through SaturatingInt because casting a double outside the int64_t
    // range is undefined in C++.
    return isFloat ? SaturatingInt(d) : i;
}

double NumRef::Float(bool ignoreCache) const {
    if (node) return node->FloatValue(ignoreCache);
    // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.0.
    return isFloat ? d : static_cast<double>(i);
}

// ---- ValueChoice ----

const NumRef* ValueChoice::Target(const std::string& owner, bool* missing) const {
    // With an index node, value is not consulted. The flag behind missing is set but never
    // cleared, so the caller must pass it in as false.
    if (index) {
        int64_t at = index->IntValue(false);
        for (const auto& [key, ref] : indexed) if (key == at) return &ref;
        if (indexedDefault.Present()) return &indexedDefault;
        if (missing) {
            *missing = true;
            return nullptr;
        }
        throw ACCESS_EXCEPTION("Node '%s': no value for index %" PRId64, owner.c_str(), at);
    }
    // A constant in value yields null as well, since only a reference leads to another node.
    return value.node ? &value : nullptr;
}

void ValueChoice::Configure(const NodeDescription& d, bool floatConst) {
    if (auto idx = d.Own("pIndex")) index = d.NumericRef(idx);
    // Constants are added before references, whatever their order in the XML, so if both kinds
    // give the same key, Target picks the constant.
    for (bool reference : {false, true}) {
        for (pugi::xml_node e : reference ? d.OwnAll("pValueIndexed") : d.OwnAll("ValueIndexed")) {
            int64_t key = d.Int(Trimmed(e.attribute("Index").value()));
            NumRef ref = reference ? NumRef::Ref(d.NumericRef(e)) : floatConst ? NumRef::ConstF(d.Float(e)) : NumRef::Const(d.Int(e));
            indexed.emplace_back(key, ref);
        }
    }
    if (auto e = d.Own("pValueDefault")) indexedDefault = NumRef::Ref(d.NumericRef(e));
    else if (auto e = d.Own("ValueDefault")) indexedDefault = floatConst ? NumRef::ConstF(d.Float(e)) : NumRef::Const(d.Int(e));
    if (index && indexed.empty() && !indexedDefault.Present())
        throw RUNTIME_EXCEPTION("Node '%s' has an index but no indexed values", d.node()->Name().c_str());
}

// ---- EvalScope ----

void EvalScope::Deep(const Node* node) {
    m_map->MeasureReachOnce();
    // The depth already counts this node and so does m_reach, hence the minus 1: at depth 3, a
    // node with reach 5 needs 3 + 4 = 7 levels. m_reach is 1 until measured, so the measuring must
    // come before this test.
    if (m_map->Depth() + (node->m_reach - 1) > kMaxEvalDepth) TooDeep(node);
}

// The constructor is still running when this throws, so C++ will not run ~EvalScope. The depth and
// the lock have to be given back by hand, the depth first, while the lock still guards it.
void EvalScope::TooDeep(const Node* node) {
    --m_map->Depth();
    m_map->Lock().unlock();
    throw RUNTIME_EXCEPTION("Node '%s': references nest too deep (reference cycle?)", node->Name().c_str());
}

// ---- Node ----

Node::Node(NodeMapImpl* map, std::string name, const char* nodeType, pugi::xml_node xml)
    : m_map(map), m_name(std::move(name)), m_nodeType(nodeType), m_xml(xml) {}

Node::~Node() = default;

// ---- answers ----

template <class T, class Compute>
T Node::Recall(Answers::Kind kind, bool ignoreCache, Compute&& compute) const {
    Answers& answers = m_map->Current(m_answers);
    // Noted before the early return, so that a read answered from memory still counts among the
    // reads of a surrounding write.
    m_map->NoteRead(this);
    if (answers.Knows(kind, ignoreCache)) return answers.Get<T>(kind);
    // Computing can reach other nodes and change them, so the count is taken beforehand. If
    // compute throws, nothing is kept and the next call computes again.
    uint64_t changes = m_map->Changes();
    T value = compute();
    // A write while computing may have changed what the value came from.
    if (m_map->Changes() == changes) m_map->Current(m_answers).Keep(kind, ignoreCache, value);
    return value;
}

// A store changes what the node's answers came from, so it forgets them; the
// write itself stays known, so that the same write again in this access,
// along another path, finds it in place. Unless the store changed what it
// read on its way (a converter's formula reading the very register it
// writes, a selected register read before its selector was written): the
// same write again would then write something else.
template <class Store>
void Node::Remembered(Answers::Write write, Store&& store) {
    if (m_map->Current(m_answers).Wrote(write)) return;
    WriteInputs inputs(*m_map);
    store();
    // Reached only when the store did not throw, so a failed write is not remembered and a retry
    // runs the store again.
    if (inputs.Unchanged()) m_map->Current(m_answers).KeepWrite(std::move(write));
}

// Opens no scope, so the caller must already be inside one; IntValue is the variant that opens its
// own.
int64_t Node::RecallInt(bool ignoreCache) {
    return Recall<int64_t>(Answers::kInt, ignoreCache, [&] { return ComputeInt(ignoreCache); });
}

double Node::RecallFloat(bool ignoreCache) {
    return Recall<double>(Answers::kFloat, ignoreCache, [&] { return ComputeFloat(ignoreCache); });
}

int64_t Node::IntValue(bool ignoreCache) {
    EvalScope scope(this);
    return RecallInt(ignoreCache);
}

double Node::FloatValue(bool ignoreCache) {
    EvalScope scope(this);
    return RecallFloat(ignoreCache);
}

std::string Node::StringValue(bool ignoreCache) {
    EvalScope scope(this);
    return Recall<std::string>(Answers::kText, ignoreCache, [&] { return ComputeText(ignoreCache); });
}

void Node::WriteInt(int64_t value, bool verify) {
    EvalScope scope(this);
    Remembered(Answers::Write::Int(value, verify), [&] { StoreInt(value, verify); });
}

void Node::WriteFloat(double value, bool verify) {
    EvalScope scope(this);
    Remembered(Answers::Write::Float(value, verify), [&] { StoreFloat(value, verify); });
}

void Node::WriteString(const std::string& value, bool verify) {
    EvalScope scope(this);
    Remembered(Answers::Write::Text(value, verify), [&] { StoreText(value, verify); });
}

int64_t Node::IntMin() {
    EvalScope scope(this);
    return Recall<int64_t>(Answers::kIntMin, false, [&] { return ComputeIntMin(); });
}

int64_t Node::IntMax() {
    EvalScope scope(this);
    return Recall<int64_t>(Answers::kIntMax, false, [&] { return ComputeIntMax(); });
}

int64_t Node::IntInc() {
    EvalScope scope(this);
    return Recall<int64_t>(Answers::kIntInc, false, [&] { return ComputeIntInc(); });
}

double Node::FloatMin() {
    EvalScope scope(this);
    return Recall<double>(Answers::kFloatMin, false, [&] { return ComputeFloatMin(); });
}

double Node::FloatMax() {
    EvalScope scope(this);
    return Recall<double>(Answers::kFloatMax, false, [&] { return ComputeFloatMax(); });
}

// A node type that gives only integer limits answers float limits from them. The inner Recall also
// keeps the integer answer, and needs no second scope because FloatMin holds one.
double Node::ComputeFloatMin() {
    return static_cast<double>(Recall<int64_t>(Answers::kIntMin, false, [&] { return ComputeIntMin(); }));
}

double Node::ComputeFloatMax() {
    return static_cast<double>(Recall<int64_t>(Answers::kIntMax, false, [&] { return ComputeIntMax(); }));
}

EAccessMode Node::GetAccessMode() const {
    EvalScope scope(this);
    return Recall<EAccessMode>(Answers::kAccess, false, [&] { return ComputeAccess(); });
}

// The order matters: a node that is not implemented answers NI without reading its availability or
// lock, and an unavailable one answers NA without reading its lock.
EAccessMode Node::ComputeAccess() const {
    if (m_isImplemented && m_isImplemented->IntValue(false) == 0) return NI;
    if (m_isAvailable && m_isAvailable->IntValue(false) == 0) return NA;
    EAccessMode mode = OwnAccess();
    // The lock node is read only if there is write access to lose. RW becomes RO; WO becomes NA,
    // since Intersect finds neither reading nor writing left.
    if (m_isLocked && IsWritable(mode) && m_isLocked->IntValue(false) != 0) mode = Intersect(mode, RO);
    if (m_imposed != RW) mode = Intersect(mode, m_imposed);
    return mode;
}

gcstring Node::GetName(bool FullQualified) const {
    return FullQualified ? m_map->GetDeviceName() + "::" + m_name : m_name;
}

void Node::InvalidateNode() {
    EvalScope scope(this);
    // ValueChanged deals with the nodes that depend on this one, so the node's own cache is
    // dropped separately.
    DropCache();
    ValueChanged();
}

namespace {
// Text of a child element, looking through to the enclosing StructReg for
// the entries that a StructReg shares with its StructEntry elements.
pugi::xml_node FindProperty(pugi::xml_node xml, const char* name) {
    pugi::xml_node found = xml.child(name);
    if (!found && std::strcmp(xml.name(), "StructEntry") == 0) found = xml.parent().child(name);
    return found;
}
}  // namespace

gcstring Node::GetToolTip() const { return FindProperty(m_xml, "ToolTip").child_value(); }
gcstring Node::GetDescription() const { return FindProperty(m_xml, "Description").child_value(); }

gcstring Node::GetDisplayName() const {
    // Read without FindProperty, so a StructEntry does not take on the display name of its
    // StructReg; without one of its own it shows its node name.
    pugi::xml_node dn = m_xml.child("DisplayName");
    return dn ? gcstring(dn.child_value()) : m_name;
}

gcstring Node::GetDeviceName() const { return m_map->GetDeviceName(); }
INodeMap* Node::GetNodeMap() const { return m_map; }

void Node::GetChildren(NodeList_t& Children) const {
    Children.assign(m_references.begin(), m_references.end());
}

void Node::GetParents(NodeList_t& Parents) const {
    Parents.assign(m_parents.begin(), m_parents.end());
}

void Node::GetPropertyNames(gcstring_vector& PropertyNames) const {
    PropertyNames = {"Name", "NodeType"};
    for (pugi::xml_node child : m_xml.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string name = child.name();
        bool seen = false;
        for (const auto& p : PropertyNames) seen = seen || p == name;
        if (!seen) PropertyNames.push_back(name);
    }
}

bool Node::GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const {
    ValueStr.clear();
    AttributeStr.clear();
    // This name and the next two are answered from fields, so they succeed even when the XML has
    // no such child; a missing Visibility gives Beginner.
    if (PropertyName == "NodeType") { ValueStr = m_nodeType; return true; }
    if (PropertyName == "Name") { ValueStr = m_name; return true; }
    if (PropertyName == "Visibility") {
        static const char* names[] = {"Beginner", "Expert", "Guru", "Invisible"};
        ValueStr = m_visibility <= Invisible ? names[m_visibility] : "Undefined";
        return true;
    }
    pugi::xml_node first = FindProperty(m_xml, PropertyName.c_str());
    if (!first) return false;
    // Repeated elements are joined by tabs: two ValueIndexed elements with Index 0 and 1 and
    // values 10 and 20 give 10, tab, 20 as the value and Index=0, tab, Index=1 as the attributes.
    for (pugi::xml_node n = first; n; n = n.next_sibling(PropertyName.c_str())) {
        if (!ValueStr.empty()) ValueStr += '\t';
        ValueStr += n.child_value();
        for (pugi::xml_attribute a : n.attributes()) {
            if (!AttributeStr.empty()) AttributeStr += '\t';
            AttributeStr += std::string(a.name()) + "=" + a.value();
        }
    }
    return true;
}

void Node::ConfigureCommon(const NodeDescription& d) {
    m_visibility = d.Enum<EVisibility>(d.Any("Visibility"), {{"Beginner", Beginner}, {"Expert", Expert}, {"Guru", Guru}, {"Invisible", Invisible}}, Beginner);
    m_imposed = d.Access(d.Any("ImposedAccessMode"), RW);
    if (auto e = d.Any("pIsImplemented")) m_isImplemented = d.NumericRef(e);
    if (auto e = d.Any("pIsAvailable")) m_isAvailable = d.NumericRef(e);
    if (auto e = d.Any("pIsLocked")) m_isLocked = d.NumericRef(e);
    if (auto e = d.Any("PollingTime")) m_pollingTime = d.Int(e);
    if (auto e = d.Own("IsDeprecated")) m_deprecated = d.Yes(e);
    m_nameSpace = std::strcmp(d.Xml().attribute("NameSpace").value(), "Standard") == 0 ? Standard : Custom;
    // The access references above must be added before this point, because evaluation follows
    // them. With one of those, two invalidators and one selected feature, all distinct, the range
    // is [1, 4) and NextRead(1) goes on at 4.
    m_unreadBegin = static_cast<uint32_t>(m_references.size());
    // Ref also makes this node a dependent of the invalidator, which is how a change there reaches
    // its cache.
    for (pugi::xml_node inv : d.OwnAll("pInvalidator")) d.Ref(inv);
    if (const Props* shared = d.Shared())
        for (pugi::xml_node inv : Siblings{shared->Get("pInvalidator")}) d.Ref(inv);
    // A selected feature depends on its selector, not the other way round:
    // the selector's changes reach it along m_selected (see WalkChange).
    for (pugi::xml_node sel : d.OwnAll("pSelected")) {
        Node* t = d.Named(sel);
        AddReference(t);
        AddSelected(t);
        t->AddSelecting(this);
    }
    m_unreadEnd = static_cast<uint32_t>(m_references.size());
}

// Repeats are rare and harmless (the invalidation walk marks what it has
// seen), so only a direct repeat is skipped: nodes such as a port collect
// thousands of entries and a full search would make loading quadratic.
void Node::AddDependent(Node* dependent) {
    if (m_dependents.empty() || m_dependents.back() != dependent) m_dependents.push_back(dependent);
}

// A repeat right after the unfollowed references is kept, so that a followed
// reference never hides among them.
void Node::AddReference(Node* target) {
    // The size test also guards back(): while the list is empty, m_unreadEnd is 0 and the right
    // side is not evaluated.
    if (m_references.size() == m_unreadEnd || m_references.back() != target) m_references.push_back(target);
    if (target->m_parents.empty() || target->m_parents.back() != this) target->m_parents.push_back(this);
}

void Node::CheckReadable() const {
    // This is the effective mode, with availability, lock and imposed mode applied, so the message
    // can report NA for a node whose own access is RW.
    EAccessMode mode = GetAccessMode();
    if (!IsReadable(mode)) throw ACCESS_EXCEPTION("Node '%s' is not readable (access mode %s)", m_name.c_str(), AccessName(mode));
}

void Node::CheckWritable() const {
    EAccessMode mode = GetAccessMode();
    if (!IsWritable(mode)) throw ACCESS_EXCEPTION("Node '%s' is not writable (access mode %s)", m_name.c_str(), AccessName(mode));
}

void Node::ValueChanged() { m_map->InvalidateDependents(this); }

// These defaults serve node types that lack a kind of value. A type has to override the Compute or
// Store function of each kind it supports, or its callers get the exception.
int64_t Node::ComputeInt(bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) has no integer value", m_name.c_str(), m_nodeType); }
double Node::ComputeFloat(bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) has no float value", m_name.c_str(), m_nodeType); }
void Node::StoreInt(int64_t, bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) takes no integer value", m_name.c_str(), m_nodeType); }
void Node::StoreFloat(double, bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) takes no float value", m_name.c_str(), m_nodeType); }
std::string Node::ComputeText(bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) has no text value", m_name.c_str(), m_nodeType); }
void Node::StoreText(const std::string&, bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) takes no text value", m_name.c_str(), m_nodeType); }

// ---- ValueNode ----

void ValueNode::GetSelectedFeatures(FeatureList_t& Features) const {
    Features.clear();
    // Nodes without an IValue interface are left out, so the list can be shorter than m_selected,
    // and even empty while IsSelector returns true.
    for (Node* n : m_selected) if (auto* v = dynamic_cast<IValue*>(n)) Features.push_back(v);
}

void ValueNode::GetSelectingFeatures(FeatureList_t& Features) const {
    Features.clear();
    for (Node* n : m_selecting) if (auto* v = dynamic_cast<IValue*>(n)) Features.push_back(v);
}

// Under the map's lock: writers on other threads change the cache.
bool ValueNode::IsValueCacheValid() const {
    EvalScope scope(this);
    return HasValidCache();
}

gcstring ValueNode::ToString(bool Verify, bool IgnoreCache) {
    // The scope spans the whole conversion, so the reads made by ToStringImpl belong to one access
    // and no other thread's write comes between them.
    EvalScope scope(this);
    return ToStringImpl(Verify, IgnoreCache);
}

void ValueNode::FromString(const gcstring& ValueStr, bool Verify) {
    EvalScope scope(this);
    FromStringImpl(ValueStr, Verify);
}

}  // namespace GenApi
