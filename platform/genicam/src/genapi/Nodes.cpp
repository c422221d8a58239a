/*
 * Gives the nodes of a camera description their behaviour: values, access modes, limits, text
 * forms and caching. The public calls open an EvalScope, check the access mode and then use
 * internal virtuals such as IntValue and WriteInt, which nodes also call on each other, so a read
 * runs through references and formulas until it meets a stored value, a constant or a register.
 * Register nodes pass through RegisterCore, which works out address and length, answers from its
 * cache where it may, and otherwise goes to the PortNode. A write takes the same path in the other
 * direction and invalidates dependents through the node map. The map's lock and nesting depth are
 * shared by all its nodes, so code that reaches internal virtuals or the register helpers should
 * already be inside a scope.
 */
#include "Nodes.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>

#include "NodeMapImpl.h"
#include "ValueText.h"

namespace GenApi {

namespace {

// Nested scopes up to 200 are accepted and the 201st throws, which turns a cycle of references
// into an exception instead of endless recursion.
constexpr int kMaxEvalDepth = 200;
// Upper bound for Length(), whose value can come from another node. String and register nodes
// allocate buffers of that size, so a wild value must be stopped before the allocation.
constexpr int64_t kMaxRegisterLength = 16 * 1024 * 1024;

// The table is indexed by the enum value, so its order has to follow NI to RW; the range test
// keeps other values from indexing past it.
const char* AccessName(EAccessMode mode) {
    static const char* names[] = {"NI", "NA", "WO", "RO", "RW"};
    return mode >= NI && mode <= RW ? names[mode] : "undefined";
}

// Combines two limits on one feature. NI outranks NA, and NA outranks the rest; otherwise each
// direction must be allowed by both sides. RW with RO gives RO, while RO with WO leaves no common
// direction and gives NA.
EAccessMode Intersect(EAccessMode a, EAccessMode b) {
    if (a == NI || b == NI) return NI;
    if (a == NA || b == NA) return NA;
    bool readable = IsReadable(a) && IsReadable(b);
    bool writable = IsWritable(a) && IsWritable(b);
    if (readable && writable) return RW;
    if (readable) return RO;
    if (writable) return WO;
    return NA;
}

// Shifting a 64-bit value by 64 is undefined in C++, hence the separate case for full width. A
// width of 3 gives 8 - 1 = 7, three set bits.
uint64_t LowMask(int width) { return width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1); }

// Walks from the most significant byte to the least, whichever end that is. The bytes 12 34 (hex)
// give 0x1234 as big endian and 0x3412 as little endian. More than 8 bytes would push the first
// ones out of the result, so callers limit the length.
uint64_t Decode(const uint8_t* bytes, int64_t length, bool littleEndian) {
    uint64_t raw = 0;
    for (int64_t i = 0; i < length; ++i) {
        int64_t at = littleEndian ? length - 1 - i : i;
        raw = (raw << 8) | bytes[at];
    }
    return raw;
}

// Inverse of Decode, taking the lowest byte first. Bits of raw above the given length are dropped:
// 0x12345 stored in two bytes keeps 0x2345.
void Encode(uint64_t raw, uint8_t* bytes, int64_t length, bool littleEndian) {
    for (int64_t i = 0; i < length; ++i) {
        int64_t at = littleEndian ? i : length - 1 - i;
        bytes[at] = static_cast<uint8_t>(raw & 0xFF);
        raw >>= 8;
    }
}

// Flipping the sign bit and subtracting it again spreads it upwards. With width 4, 0xF becomes 7
// and then 7 - 8 = -1, while 5 becomes 13 and then 5 again. The width must be at least 1 and the
// bits above it already zero, as LowMask leaves them.
int64_t SignExtend(uint64_t value, int width) {
    if (width >= 64) return static_cast<int64_t>(value);
    uint64_t sign = uint64_t{1} << (width - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
}

}  // namespace

// ---- NumRef ----

int64_t NumRef::Int(bool ignoreCache) const {
    // A referenced node wins over the constant. Its internal IntValue is called, not the public
    // GetValue, so no access check happens on this hop.
    if (node) return node->IntValue(ignoreCache);
    return isFloat ? SaturatingInt(d) : i;
}

double NumRef::Float(bool ignoreCache) const {
    if (node) return node->FloatValue(ignoreCache);
    return isFloat ? d : static_cast<double>(i);
}

// ---- ValueChoice ----

const NumRef* ValueChoice::Target(const std::string& owner, bool* missing) const {
    // With an index, the first entry whose key equals the index value is taken, then the default.
    // The result may then be a constant as well as a node. Without an index only a node counts,
    // and null tells the caller to use the value it stores itself.
    if (index) {
        int64_t at = index->IntValue(false);
        for (const auto& [key, ref] : indexed) if (key == at) return &ref;
        if (indexedDefault.Present()) return &indexedDefault;
        // Callers that ask for the access mode pass missing and can report NA for an unmatched
        // index; callers that need the value pass nothing and get the exception.
        if (missing) {
            *missing = true;
            return nullptr;
        }
        throw ACCESS_EXCEPTION("Node '%s': no value for index %" PRId64, owner.c_str(), at);
    }
    return value.node ? &value : nullptr;
}

// ---- EvalScope ----

EvalScope::EvalScope(const Node* node) : m_map(node->Map()) {
    // Scopes nest on one thread whenever a node evaluates another, so the map's lock has to be
    // recursive. The depth is touched only while the lock is held, and therefore counts the
    // nesting of the current thread alone.
    m_map->Lock().lock();
    if (++m_map->Depth() > kMaxEvalDepth) {
        // C++ runs no destructor for an object whose constructor throws, so the count and the lock
        // must be given back by hand here.
        --m_map->Depth();
        m_map->Lock().unlock();
        throw RUNTIME_EXCEPTION("Node '%s': references nest too deep (reference cycle?)", node->Name().c_str());
    }
}

EvalScope::~EvalScope() {
    // The count goes down before the lock is released; afterwards another thread may already be
    // counting.
    --m_map->Depth();
    m_map->Lock().unlock();
}

// ---- Node ----

Node::Node(NodeMapImpl* map, std::string name, const char* nodeType, pugi::xml_node xml)
    : m_map(map), m_name(std::move(name)), m_nodeType(nodeType), m_xml(xml) {}

Node::~Node() = default;

// Conditions are asked from the strongest to the weakest, and the first that rules the node out
// ends the search, so the target of an unimplemented node is not queried. The lock condition is
// evaluated only for a writable node; it turns RW into RO and WO into NA. An imposed mode can
// narrow the result but not widen it.
EAccessMode Node::GetAccessMode() const {
    EvalScope scope(this);
    if (m_isImplemented && m_isImplemented->IntValue(false) == 0) return NI;
    if (m_isAvailable && m_isAvailable->IntValue(false) == 0) return NA;
    EAccessMode mode = OwnAccess();
    if (m_isLocked && IsWritable(mode) && m_isLocked->IntValue(false) != 0) mode = Intersect(mode, RO);
    if (m_imposed != RW) mode = Intersect(mode, m_imposed);
    return mode;
}

gcstring Node::GetName(bool FullQualified) const {
    return FullQualified ? m_map->GetDeviceName() + "::" + m_name : m_name;
}

// The node's own cache goes first, then its dependents are told, so that a dependent evaluated
// afterwards does not pick up the old value.
void Node::InvalidateNode() {
    EvalScope scope(this);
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
    // Looks only at the element itself, without FindProperty, so a StructEntry that has no
    // DisplayName shows its own name and not that of the enclosing StructReg.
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
    // These two are answered from members by GetProperty and are listed even when no such child
    // element exists. Seeding the list with them also keeps the search below from adding them
    // twice; an element that occurs several times is listed once.
    PropertyNames = {"Name", "NodeType"};
    for (pugi::xml_node child : m_xml.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string name = child.name();
        bool seen = false;
        for (const auto& p : PropertyNames) seen = seen || p == name;
        if (!seen) PropertyNames.push_back(name);
    }
}

// Name, NodeType and Visibility come from members, the rest from the XML. Repeated elements are
// joined with tabs: two elements of the same name with the texts A and B give "A<tab>B", and their
// attributes are collected as name=value in the same way. Both outputs are cleared first, so they
// are empty when false is returned.
bool Node::GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const {
    ValueStr.clear();
    AttributeStr.clear();
    if (PropertyName == "NodeType") { ValueStr = m_nodeType; return true; }
    if (PropertyName == "Name") { ValueStr = m_name; return true; }
    if (PropertyName == "Visibility") {
        static const char* names[] = {"Beginner", "Expert", "Guru", "Invisible"};
        ValueStr = m_visibility <= Invisible ? names[m_visibility] : "Undefined";
        return true;
    }
    pugi::xml_node first = FindProperty(m_xml, PropertyName.c_str());
    if (!first) return false;
    // The siblings are taken from wherever the first match was found, so for a StructEntry that
    // inherits a property the walk runs through the children of the StructReg.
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

// Repeats are rare and harmless (the invalidation walk marks what it has
// seen), so only a direct repeat is skipped: nodes such as a port collect
// thousands of entries and a full search would make loading quadratic.
void Node::AddDependent(Node* dependent) {
    if (m_dependents.empty() || m_dependents.back() != dependent) m_dependents.push_back(dependent);
}

// Both directions are entered together, which keeps GetChildren of one node and GetParents of the
// other in step. Only a direct repeat is skipped, as in AddDependent.
void Node::AddReference(Node* target) {
    if (m_references.empty() || m_references.back() != target) m_references.push_back(target);
    if (target->m_parents.empty() || target->m_parents.back() != this) target->m_parents.push_back(this);
}

// Callers hold an EvalScope across this check and the access that follows, so no other thread
// using the map's lock can change the mode in between.
void Node::CheckReadable() const {
    EAccessMode mode = GetAccessMode();
    if (!IsReadable(mode)) throw ACCESS_EXCEPTION("Node '%s' is not readable (access mode %s)", m_name.c_str(), AccessName(mode));
}

void Node::CheckWritable() const {
    EAccessMode mode = GetAccessMode();
    if (!IsWritable(mode)) throw ACCESS_EXCEPTION("Node '%s' is not writable (access mode %s)", m_name.c_str(), AccessName(mode));
}

// For nodes that keep a value in a member of their own, which call it once the new value is in
// place. Registers do not come this way: RegisterCore::Write invalidates the dependents itself,
// before the transfer.
void Node::ValueChanged() { m_map->InvalidateDependents(this); }

// Fallbacks for the value kinds a node type does not override. A reference to a node of the wrong
// kind ends here with its name and type in the message when it is evaluated.
int64_t Node::IntValue(bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) has no integer value", m_name.c_str(), m_nodeType); }
double Node::FloatValue(bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) has no float value", m_name.c_str(), m_nodeType); }
void Node::WriteInt(int64_t, bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) takes no integer value", m_name.c_str(), m_nodeType); }
void Node::WriteFloat(double, bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) takes no float value", m_name.c_str(), m_nodeType); }
std::string Node::StringValue(bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) has no text value", m_name.c_str(), m_nodeType); }
void Node::WriteString(const std::string&, bool) { throw LOGICAL_ERROR_EXCEPTION("Node '%s' (%s) takes no text value", m_name.c_str(), m_nodeType); }

// ---- ValueNode ----

void ValueNode::GetSelectedFeatures(FeatureList_t& Features) const {
    Features.clear();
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

// The scope spans the whole conversion, so reading a value and turning it into text happen under
// one lock. Some implementations, such as that of RegisterNode, open no scope themselves and rely
// on this one.
gcstring ValueNode::ToString(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    return ToStringImpl(Verify, IgnoreCache);
}

void ValueNode::FromString(const gcstring& ValueStr, bool Verify) {
    EvalScope scope(this);
    FromStringImpl(ValueStr, Verify);
}

// ---- RegisterCore ----

int64_t RegisterCore::Address() const {
    // Sums all address parts and adds index times offset for each index; an index without an
    // offset counts single bytes. A base of 0x1000 with index 3 and offset 0x10 gives 0x1030. The
    // parts may be nodes, so the sum is formed anew on each call. Unsigned arithmetic makes an
    // overflow wrap instead of being undefined.
    uint64_t address = 0;
    for (const NumRef& part : addresses) address += static_cast<uint64_t>(part.Int());
    for (const IndexPart& part : indexes) {
        uint64_t offset = part.offset.Present() ? static_cast<uint64_t>(part.offset.Int()) : 1;
        address += static_cast<uint64_t>(part.index->IntValue(false)) * offset;
    }
    return static_cast<int64_t>(address);
}

// A register without a declared length has 4 bytes. The result is between 1 and
// kMaxRegisterLength, so callers can size a buffer with it directly.
int64_t RegisterCore::Length() const {
    int64_t len = length.Present() ? length.Int() : 4;
    if (len <= 0 || len > kMaxRegisterLength)
        throw RUNTIME_EXCEPTION("Register length %" PRId64 " is out of bounds", len);
    return len;
}

// The declared access is narrowed by that of the port: a register declared RW behind a read-only
// port is RO, and one without a port is NA.
EAccessMode RegisterCore::Access() const {
    if (!port) return NA;
    return Intersect(access, port->GetAccessMode());
}

// Compares half-open ranges, using the address the cache was filled from and not the present one.
// A cache of 4 bytes at 0x100 overlaps a write at 0x103 but not one at 0x104. Without valid data
// there is nothing to overlap.
bool RegisterCore::Overlaps(int64_t address, int64_t len) const {
    if (!m_valid) return false;
    uint64_t a0 = static_cast<uint64_t>(m_cachedAddress), a1 = a0 + m_cache.size();
    uint64_t b0 = static_cast<uint64_t>(address), b1 = b0 + static_cast<uint64_t>(len);
    return a0 < b1 && b0 < a1;
}

// A cache hit needs the same address and the same length as the fill, because the address can move
// when an index node changes. With ignoreCache the stored bytes are not used, but the fresh ones
// still replace them. Polled registers neither use nor fill the cache.
void RegisterCore::Read(uint8_t* buffer, int64_t len, bool ignoreCache) {
    int64_t address = Address();
    bool cachable = caching != NoCache && !polled;
    if (cachable && m_valid && !ignoreCache && m_cachedAddress == address && static_cast<int64_t>(m_cache.size()) == len) {
        std::memcpy(buffer, m_cache.data(), static_cast<size_t>(len));
        return;
    }
    port->ReadRaw(buffer, address, len);
    if (cachable) Fill(buffer, len, address);
}

void RegisterCore::Write(const uint8_t* buffer, int64_t len) {
    // Evaluated once, so that dropping, writing and filling all refer to the same range even if
    // the write changes a node that the address depends on.
    int64_t address = Address();
    // Caches go first, so that a port failure leaves nothing stale behind.
    m_valid = false;
    // Several registers can cover the same bytes, for example fields of one word, and their copies
    // are outdated by this write. The own cache is exempt because it has just been dropped.
    port->DropOverlapping(address, len, this);
    m_owner->Map()->InvalidateDependents(m_owner);
    port->WriteRaw(buffer, address, len);
    // Reached only when the port has accepted the data. With any other caching mode the cache
    // stays empty and the next read fetches what the device actually holds.
    if (caching == WriteThrough && !polled) Fill(buffer, len, address);
}

// Bytes, address and flag belong together: Read and Overlaps take m_valid to mean that the other
// two describe the same transfer.
void RegisterCore::Fill(const uint8_t* buffer, int64_t len, int64_t address) {
    m_cache.assign(buffer, buffer + len);
    m_cachedAddress = address;
    m_valid = true;
    m_owner->Map()->CacheFilled(m_owner);
}

// ---- WithRegister ----

template <class Base>
void WithRegister<Base>::Set(const uint8_t* pBuffer, int64_t Length, bool) {
    // Access is checked before the length, so a register that cannot be written reports that
    // first. The length must match exactly; partial transfers are refused, as is a null buffer.
    EvalScope scope(this);
    this->CheckWritable();
    if (!pBuffer || Length != reg.Length())
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': buffer length %" PRId64 " differs from register length %" PRId64, this->Name().c_str(), Length, reg.Length());
    reg.Write(pBuffer, Length);
}

template <class Base>
void WithRegister<Base>::Get(uint8_t* pBuffer, int64_t Length, bool, bool IgnoreCache) {
    EvalScope scope(this);
    this->CheckReadable();
    if (!pBuffer || Length != reg.Length())
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': buffer length %" PRId64 " differs from register length %" PRId64, this->Name().c_str(), Length, reg.Length());
    reg.Read(pBuffer, Length, IgnoreCache);
}

template <class Base>
int64_t WithRegister<Base>::GetLength() {
    EvalScope scope(this);
    return reg.Length();
}

template <class Base>
int64_t WithRegister<Base>::GetAddress() {
    EvalScope scope(this);
    return reg.Address();
}

// The member bodies above exist only in this source file, so each base class used with
// WithRegister needs its instantiation here, or the program will not link.
template class WithRegister<IntegerBase>;
template class WithRegister<FloatBase>;
template class WithRegister<StringBase>;
template class WithRegister<ValueNode>;

// ---- IntegerBase ----

void IntegerBase::CheckRange(int64_t value) {
    // Limits may be nodes or formulas, so they are fetched once and reused in the message. With
    // Min 10 and Inc 4 the value 18 passes (8 % 4 = 0) and 17 does not (7 % 4 = 3). The distance
    // is computed unsigned because Min may be INT64_MIN, where a signed subtraction could
    // overflow. Increments of 1 or less set no grid.
    int64_t min = IntMin(), max = IntMax();
    if (value < min)
        throw OUT_OF_RANGE_EXCEPTION("Value = %" PRId64 " must be equal or greater than Min = %" PRId64 " (node '%s')", value, min, m_name.c_str());
    if (value > max)
        throw OUT_OF_RANGE_EXCEPTION("Value = %" PRId64 " must be equal or smaller than Max = %" PRId64 " (node '%s')", value, max, m_name.c_str());
    int64_t inc = IntInc();
    if (inc > 1 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0)
        throw OUT_OF_RANGE_EXCEPTION("Value = %" PRId64 " must be Min = %" PRId64 " plus a multiple of Inc = %" PRId64 " (node '%s')", value, min, inc, m_name.c_str());
}

// Verify governs only the range check here and is handed on to the target; the access check takes
// place in either case.
void IntegerBase::SetValue(int64_t Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    if (Verify) CheckRange(Value);
    WriteInt(Value, Verify);
}

int64_t IntegerBase::GetValue(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    int64_t v = IntValue(IgnoreCache);
    if (Verify) CheckRange(v);
    return v;
}

int64_t IntegerBase::GetMin() { EvalScope scope(this); return IntMin(); }
int64_t IntegerBase::GetMax() { EvalScope scope(this); return IntMax(); }
// Callers can step or divide by the result: an increment of zero or below is reported as 1.
int64_t IntegerBase::GetInc() {
    EvalScope scope(this);
    int64_t inc = IntInc();
    return inc > 0 ? inc : 1;
}
ERepresentation IntegerBase::GetRepresentation() { EvalScope scope(this); return Representation(); }
gcstring IntegerBase::GetUnit() const { EvalScope scope(this); return Unit(); }

ERepresentation IntegerBase::Representation() {
    return m_representation == _UndefinedRepresentation ? PureNumber : m_representation;
}

// Lets a float node refer to an integer one. Halves are rounded away from zero, so 2.5 is written
// as 3 and -2.5 as -3; the result is then fitted into int64_t.
void IntegerBase::WriteFloat(double value, bool verify) { WriteInt(SaturatingInt(std::round(value)), verify); }

std::string IntegerBase::ToStringImpl(bool verify, bool ignoreCache) {
    return IntegerToText(GetValue(verify, ignoreCache), Representation());
}

// Text ends in SetValue, so it passes the same access and range checks as a number.
void IntegerBase::FromStringImpl(const std::string& text, bool verify) {
    int64_t v = 0;
    if (!TextToInteger(text, v))
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not an integer", m_name.c_str(), text.c_str());
    SetValue(v, verify);
}

// ---- IntegerNode ----

EAccessMode IntegerNode::OwnAccess() const {
    // Four outcomes: an index without a matching entry gives NA, a target node lends its own mode,
    // a constant can only be read, and without a target the stored value is free to read and
    // write.
    bool missing = false;
    const NumRef* t = choice.Target(m_name, &missing);
    if (missing) return NA;
    if (t && t->node) return t->node->GetAccessMode();
    return t ? RO : RW;
}

int64_t IntegerNode::IntValue(bool ignoreCache) {
    EvalScope scope(this);
    const NumRef* t = choice.Target(m_name);
    return t ? t->Int(ignoreCache) : stored;
}

// The value goes to the node chosen by the present index, or into stored when there is no target.
// Dependents are notified here only in the latter case, since a target node takes care of that in
// its own write.
void IntegerNode::WriteInt(int64_t v, bool verify) {
    EvalScope scope(this);
    const NumRef* t = choice.Target(m_name);
    if (t && t->node) {
        t->node->WriteInt(v, verify);
    } else if (t) {
        throw ACCESS_EXCEPTION("Node '%s' is not writable", m_name.c_str());
    } else {
        stored = v;
        ValueChanged();
    }
    // Copies follow only after the main write has succeeded; if it throws, none of them is
    // touched. They are written without verification, and their access modes play no part in
    // OwnAccess.
    for (Node* copy : copies) copy->WriteInt(v, false);
}

// An explicit limit wins, then the limit of the target currently chosen, then the full range of
// the type. The maximum and the increment are found by the same steps, so all three can change
// with the index.
int64_t IntegerNode::IntMin() {
    EvalScope scope(this);
    if (min.Present()) return min.Int();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->IntMin() : INT64_MIN;
}

int64_t IntegerNode::IntMax() {
    EvalScope scope(this);
    if (max.Present()) return max.Int();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->IntMax() : INT64_MAX;
}

int64_t IntegerNode::IntInc() {
    EvalScope scope(this);
    if (inc.Present()) return inc.Int();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->IntInc() : 1;
}

// Falls back to the plain value node and ignores the index, so the representation stays the same
// whichever entry is chosen. Unit works alike.
ERepresentation IntegerNode::Representation() {
    EvalScope scope(this);
    if (m_representation != _UndefinedRepresentation) return m_representation;
    return choice.value.node ? choice.value.node->Representation() : PureNumber;
}

std::string IntegerNode::Unit() const {
    EvalScope scope(this);
    if (!m_unit.empty() || !choice.value.node) return m_unit;
    return choice.value.node->Unit();
}

// ---- IntRegNode ----

IntRegNode::Field IntRegNode::FieldOf(int64_t length) const {
    // Turns the declared bits into a shift and a width within the decoded number. Without a mask
    // the field is the whole register.
    int bits = static_cast<int>(length * 8);
    if (!masked) return {0, bits};
    int a = bitA, b = bitB;
    // Bits of a big-endian register are counted from the most significant end, so they are
    // mirrored. In 32 bits, bits 0 to 7 become 31 and 24, which gives shift 24 and width 8; in a
    // little-endian register the same bits give shift 0. Taking the minimum and the absolute
    // difference makes the order of the two bits irrelevant.
    if (!littleEndian) {
        a = bits - 1 - a;
        b = bits - 1 - b;
    }
    if (a < 0 || b < 0 || a >= bits || b >= bits)
        throw RUNTIME_EXCEPTION("Node '%s': bits %d to %d lie outside its %d-bit register", m_name.c_str(), bitA, bitB, bits);
    return {std::min(a, b), std::abs(a - b) + 1};
}

namespace {
// The callers decode into a uint64_t through an 8-byte array, so a longer register has to be
// refused before any byte is transferred.
int64_t CheckedIntLength(const RegisterCore& reg, const std::string& name) {
    int64_t len = reg.Length();
    if (len > 8) throw RUNTIME_EXCEPTION("Node '%s': integer register of %" PRId64 " bytes", name.c_str(), len);
    return len;
}
}  // namespace

// Reads the whole register, then cuts the field out. A raw 0xAB000000 with shift 24 and width 8
// gives 0xAB, which is 171 unsigned and -85 signed.
int64_t IntRegNode::IntValue(bool ignoreCache) {
    EvalScope scope(this);
    int64_t len = CheckedIntLength(reg, m_name);
    Field field = FieldOf(len);
    uint8_t bytes[8];
    reg.Read(bytes, len, ignoreCache);
    uint64_t raw = Decode(bytes, len, littleEndian);
    uint64_t value = (raw >> field.shift) & LowMask(field.width);
    return isSigned ? SignExtend(value, field.width) : static_cast<int64_t>(value);
}

void IntRegNode::WriteInt(int64_t v, bool) {
    EvalScope scope(this);
    int64_t len = CheckedIntLength(reg, m_name);
    Field field = FieldOf(len);
    uint8_t bytes[8] = {};
    uint64_t raw = static_cast<uint64_t>(v);
    // A field shares its register with other bits, so the current content is read and only the
    // masked part replaced. With 0x0FF in the register, shift 8 and width 4, writing 5 gives
    // 0x5FF. Bits of the value beyond the field are cut off by the mask. If the register cannot be
    // read, the bits around the field are written as zero.
    if (masked) {
        uint64_t current = 0;
        if (IsReadable(reg.Access())) {
            reg.Read(bytes, len, false);
            current = Decode(bytes, len, littleEndian);
        }
        uint64_t mask = LowMask(field.width) << field.shift;
        raw = (current & ~mask) | ((raw << field.shift) & mask);
    }
    Encode(raw, bytes, len, littleEndian);
    reg.Write(bytes, len);
}

// Limits follow from the field width: 8 bits give -128 to 127 signed and 0 to 255 unsigned. Full
// width is handled apart, since the shift would not fit the type.
int64_t IntRegNode::IntMin() {
    int width = CurrentField().width;
    if (!isSigned || width <= 0) return 0;
    return width >= 64 ? INT64_MIN : -(int64_t{1} << (width - 1));
}

int64_t IntRegNode::IntMax() {
    int width = CurrentField().width;
    if (width <= 0) return 0;
    if (isSigned) return width >= 64 ? INT64_MAX : (int64_t{1} << (width - 1)) - 1;
    // The result is an int64_t, so unsigned fields of 63 and 64 bits both end at INT64_MAX;
    // shifting a signed 1 by 63 would overflow.
    return width >= 63 ? INT64_MAX : (int64_t{1} << width) - 1;
}

// ---- formulas ----

int FormulaVariables::Resolve(std::string_view name) const {
    // The three lists share one run of numbers. With two variables and one constant, the first
    // expression gets slot 3. Read takes slots apart in the same order, so the two must change
    // together, and the lists must not change once a formula has been compiled. A name in an
    // earlier list hides the same name in a later one.
    int slot = 0;
    for (const auto& v : variables) { if (v.first == name) return slot; ++slot; }
    for (const auto& c : constants) { if (c.first == name) return slot; ++slot; }
    for (const auto& e : expressions) { if (e.first == name) return slot; ++slot; }
    return -1;
}

namespace {
// Marks the converter's own value. It must stay above every number that Resolve can give out, or a
// list entry would be mistaken for it.
constexpr int kSpecialSlot = 1 << 24;
}

// Replaces names by slots once, so that evaluation needs no name lookup. FROM and TO stand for the
// converter's value only where own permits them, and a declared variable of the same name takes
// precedence.
void FormulaVariables::CompileAll(Formula& f, ConverterValue own) {
    f.Compile([&](std::string_view name) {
        int slot = Resolve(name);
        bool from = name == "FROM" && (own == ConverterValue::From || own == ConverterValue::Either);
        bool to = name == "TO" && (own == ConverterValue::To || own == ConverterValue::Either);
        return slot < 0 && (from || to) ? kSpecialSlot : slot;
    });
}

// Supplies one operand to a running formula. In float mode everything from nodes and constants is
// handed over as float; otherwise integers stay integers unless the node or constant itself is a
// float.
FormulaValue FormulaVariables::Read(int slot, bool ignoreCache, bool floatMode, const FormulaValue* special, Node* owner) {
    if (slot == kSpecialSlot) {
        if (!special) throw LOGICAL_ERROR_EXCEPTION("Formula variable without value");
        return *special;
    }
    size_t s = static_cast<size_t>(slot);
    if (s < variables.size()) {
        Node* n = variables[s].second;
        if (floatMode || n->IsFloatValued()) return FormulaValue::Float(n->FloatValue(ignoreCache));
        return FormulaValue::Int(n->IntValue(ignoreCache));
    }
    s -= variables.size();
    if (s < constants.size()) {
        const NumRef& c = constants[s].second;
        return c.isFloat || floatMode ? FormulaValue::Float(c.Float()) : FormulaValue::Int(c.Int());
    }
    s -= constants.size();
    Formula& expression = expressions.at(s).second;
    // Expressions may use one another. The scope counts this nesting too, so an expression that
    // leads back to itself ends in the depth exception.
    EvalScope scope(owner);
    // A converter uses the same expressions from both of its formulas, but each is compiled only
    // once. Accepting FROM as well as TO makes the compiled form fit both; the slot then yields
    // whichever value is passed in as special.
    if (!expression.Compiled()) CompileAll(expression, special ? ConverterValue::Either : ConverterValue::None);
    return expression.Evaluate([&](int inner) { return Read(inner, ignoreCache, floatMode, special, owner); });
}

// The formula is compiled on first use and kept. There is no special value here, so FROM and TO
// have no meaning unless declared as variables.
int64_t IntSwissKnifeNode::IntValue(bool ignoreCache) {
    EvalScope scope(this);
    if (!formula.Compiled()) vars.CompileAll(formula, ConverterValue::None);
    return formula.Evaluate([&](int slot) { return vars.Read(slot, ignoreCache, false, nullptr, this); }).AsInt();
}

EAccessMode IntConverterNode::OwnAccess() const { return target->GetAccessMode(); }

// The formula named from computes the converter's value out of the target's, which it sees as TO.
// With from = TO*10 and a target holding 7, the result is 70.
int64_t IntConverterNode::IntValue(bool ignoreCache) {
    EvalScope scope(this);
    if (!from.Compiled()) vars.CompileAll(from, ConverterValue::To);
    FormulaValue to = FormulaValue::Int(target->IntValue(ignoreCache));
    return from.Evaluate([&](int slot) { return vars.Read(slot, ignoreCache, false, &to, this); }).AsInt();
}

// The opposite way: to computes the target's value out of v, seen as FROM. With to = FROM/10,
// writing 70 sends 7 on. A float result is rounded to the nearest integer, so 6.7 becomes 7.
void IntConverterNode::WriteInt(int64_t v, bool verify) {
    EvalScope scope(this);
    if (!to.Compiled()) vars.CompileAll(to, ConverterValue::From);
    FormulaValue fromValue = FormulaValue::Int(v);
    FormulaValue raw = to.Evaluate([&](int slot) { return vars.Read(slot, false, false, &fromValue, this); });
    target->WriteInt(raw.isFloat ? SaturatingInt(std::round(raw.d)) : raw.i, verify);
}

namespace {
template <class T, class Convert>
std::pair<T, T> ConvertedRange(T a, T b, ESlope slope, Convert convert) {
    // Converts the two ends of the target's range and puts them in order. For 0 to 10 and 100 - x
    // the ends become 100 and 90; Decreasing swaps them to {90, 100}. With a slope other than the
    // two named ones the ends are sorted by size.
    T ca = convert(a), cb = convert(b);
    if (slope == Decreasing) return {cb, ca};
    if (slope == Increasing) return {ca, cb};
    return {std::min(ca, cb), std::max(ca, cb)};
}
}  // namespace

// Same formula as in IntValue, but for a given raw value instead of the target's present one. It
// opens no scope of its own; IntMin and IntMax hold one around it.
int64_t IntConverterNode::Convert(int64_t raw) {
    if (!from.Compiled()) vars.CompileAll(from, ConverterValue::To);
    FormulaValue to = FormulaValue::Int(raw);
    return from.Evaluate([&](int slot) { return vars.Read(slot, false, false, &to, this); }).AsInt();
}

int64_t IntConverterNode::IntMin() {
    EvalScope scope(this);
    return ConvertedRange<int64_t>(target->IntMin(), target->IntMax(), slope, [&](int64_t raw) { return Convert(raw); }).first;
}

int64_t IntConverterNode::IntMax() {
    EvalScope scope(this);
    return ConvertedRange<int64_t>(target->IntMin(), target->IntMax(), slope, [&](int64_t raw) { return Convert(raw); }).second;
}

// ---- FloatBase ----

void FloatBase::SetValue(double Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    if (Verify) {
        double min = FloatMin(), max = FloatMax();
        // NaN needs its own test: every comparison with it is false, so it would pass both limits.
        if (std::isnan(Value) || Value < min)
            throw OUT_OF_RANGE_EXCEPTION("Value = %f must be equal or greater than Min = %f (node '%s')", Value, min, m_name.c_str());
        if (Value > max)
            throw OUT_OF_RANGE_EXCEPTION("Value = %f must be equal or smaller than Max = %f (node '%s')", Value, max, m_name.c_str());
    }
    WriteFloat(Value, Verify);
}

double FloatBase::GetValue(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    double v = FloatValue(IgnoreCache);
    if (Verify && (v < FloatMin() || v > FloatMax()))
        throw OUT_OF_RANGE_EXCEPTION("Value = %f of node '%s' is out of its range", v, m_name.c_str());
    return v;
}

double FloatBase::GetMin() { EvalScope scope(this); return FloatMin(); }
double FloatBase::GetMax() { EvalScope scope(this); return FloatMax(); }
bool FloatBase::HasInc() { EvalScope scope(this); return IncRef() != nullptr; }
// HasInc tells beforehand whether an increment exists; asking without one is an error here, where
// integers would answer 1.
double FloatBase::GetInc() {
    EvalScope scope(this);
    NumRef* inc = IncRef();
    if (!inc) throw ACCESS_EXCEPTION("Node '%s' has no increment", m_name.c_str());
    return inc->Float();
}
ERepresentation FloatBase::GetRepresentation() { EvalScope scope(this); return Representation(); }
gcstring FloatBase::GetUnit() const { EvalScope scope(this); return Unit(); }

ERepresentation FloatBase::Representation() {
    return m_representation == _UndefinedRepresentation ? PureNumber : m_representation;
}

int64_t FloatBase::IntValue(bool ignoreCache) { return SaturatingInt(FloatValue(ignoreCache)); }

std::string FloatBase::ToStringImpl(bool verify, bool ignoreCache) {
    return FloatToText(GetValue(verify, ignoreCache), m_notation, m_precision);
}

void FloatBase::FromStringImpl(const std::string& text, bool verify) {
    double v = 0;
    if (!TextToFloat(text, v)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a number", m_name.c_str(), text.c_str());
    SetValue(v, verify);
}

// ---- FloatNode ----

EAccessMode FloatNode::OwnAccess() const {
    // Same four outcomes as for IntegerNode: unmatched index NA, target node its own mode,
    // constant RO, stored value RW.
    bool missing = false;
    const NumRef* t = choice.Target(m_name, &missing);
    if (missing) return NA;
    if (t && t->node) return t->node->GetAccessMode();
    return t ? RO : RW;
}

double FloatNode::FloatValue(bool ignoreCache) {
    EvalScope scope(this);
    const NumRef* t = choice.Target(m_name);
    return t ? t->Float(ignoreCache) : stored;
}

void FloatNode::WriteFloat(double v, bool verify) {
    EvalScope scope(this);
    const NumRef* t = choice.Target(m_name);
    if (t && t->node) {
        t->node->WriteFloat(v, verify);
    } else if (t) {
        throw ACCESS_EXCEPTION("Node '%s' is not writable", m_name.c_str());
    } else {
        stored = v;
        ValueChanged();
    }
}

// The lowest double is -max(), as min() is the smallest positive one. Even without declared limits
// an infinite value lies outside this range and is refused when verified.
double FloatNode::FloatMin() {
    EvalScope scope(this);
    if (min.Present()) return min.Float();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->FloatMin() : -std::numeric_limits<double>::max();
}

double FloatNode::FloatMax() {
    EvalScope scope(this);
    if (max.Present()) return max.Float();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->FloatMax() : std::numeric_limits<double>::max();
}

// The representation of an integer target is not taken over, since it may not suit a float; only a
// float-valued target is asked.
ERepresentation FloatNode::Representation() {
    EvalScope scope(this);
    if (m_representation != _UndefinedRepresentation) return m_representation;
    return choice.value.node && choice.value.node->IsFloatValued() ? choice.value.node->Representation() : PureNumber;
}

std::string FloatNode::Unit() const {
    EvalScope scope(this);
    if (!m_unit.empty() || !choice.value.node) return m_unit;
    return choice.value.node->Unit();
}

// ---- FloatRegNode ----

double FloatRegNode::FloatValue(bool ignoreCache) {
    EvalScope scope(this);
    int64_t len = reg.Length();
    // Only the sizes of float and double are accepted. The test must precede the read, because the
    // array holds 8 bytes.
    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Node '%s': float register of %" PRId64 " bytes", m_name.c_str(), len);
    uint8_t bytes[8];
    reg.Read(bytes, len, ignoreCache);
    uint64_t raw = Decode(bytes, len, littleEndian);
    // The bit pattern is copied, not converted: 0x3F800000 becomes 1.0 in IEEE 754 single
    // precision. Copying with memcpy avoids the undefined behaviour of a pointer cast.
    if (len == 4) {
        uint32_t bits = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double d;
    std::memcpy(&d, &raw, 8);
    return d;
}

void FloatRegNode::WriteFloat(double v, bool) {
    EvalScope scope(this);
    int64_t len = reg.Length();
    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Node '%s': float register of %" PRId64 " bytes", m_name.c_str(), len);
    uint64_t raw;
    if (len == 4) {
        // A 4-byte register holds single precision only, so a value may read back slightly
        // changed: 0.1 returns as about 0.10000000149.
        float f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        raw = bits;
    } else {
        std::memcpy(&raw, &v, 8);
    }
    uint8_t bytes[8];
    Encode(raw, bytes, len, littleEndian);
    reg.Write(bytes, len);
}

// ---- SwissKnife, Converter ----

double SwissKnifeNode::FloatValue(bool ignoreCache) {
    EvalScope scope(this);
    if (!formula.Compiled()) vars.CompileAll(formula, ConverterValue::None);
    return formula.Evaluate([&](int slot) { return vars.Read(slot, ignoreCache, true, nullptr, this); }).AsFloat();
}

EAccessMode ConverterNode::OwnAccess() const { return target->GetAccessMode(); }

double ConverterNode::FloatValue(bool ignoreCache) {
    EvalScope scope(this);
    if (!from.Compiled()) vars.CompileAll(from, ConverterValue::To);
    FormulaValue to = FormulaValue::Float(target->FloatValue(ignoreCache));
    return from.Evaluate([&](int slot) { return vars.Read(slot, ignoreCache, true, &to, this); }).AsFloat();
}

// Computes the raw value from v as FROM and hands it on in the target's own kind; for an integer
// target it is rounded to the nearest integer and fitted into int64_t.
void ConverterNode::WriteFloat(double v, bool verify) {
    EvalScope scope(this);
    if (!to.Compiled()) vars.CompileAll(to, ConverterValue::From);
    FormulaValue fromValue = FormulaValue::Float(v);
    double raw = to.Evaluate([&](int slot) { return vars.Read(slot, false, true, &fromValue, this); }).AsFloat();
    if (target->IsFloatValued()) target->WriteFloat(raw, verify);
    else target->WriteInt(SaturatingInt(std::round(raw)), verify);
}

double ConverterNode::Convert(double raw) {
    if (!from.Compiled()) vars.CompileAll(from, ConverterValue::To);
    FormulaValue to = FormulaValue::Float(raw);
    return from.Evaluate([&](int slot) { return vars.Read(slot, false, true, &to, this); }).AsFloat();
}

// The limits are the target's own, sent through the from formula and ordered by slope, so they
// move when a variable of the formula changes.
double ConverterNode::FloatMin() {
    EvalScope scope(this);
    return ConvertedRange<double>(target->FloatMin(), target->FloatMax(), slope, [&](double raw) { return Convert(raw); }).first;
}

double ConverterNode::FloatMax() {
    EvalScope scope(this);
    return ConvertedRange<double>(target->FloatMin(), target->FloatMax(), slope, [&](double raw) { return Convert(raw); }).second;
}

// ---- Boolean ----

EAccessMode BooleanNode::OwnAccess() const {
    return value.node ? value.node->GetAccessMode() : RW;
}

int64_t BooleanNode::IntValue(bool ignoreCache) {
    EvalScope scope(this);
    int64_t raw = value.node ? value.node->IntValue(ignoreCache) : stored;
    // Everything except onValue counts as 0, so formulas and references always get an answer. With
    // on 4 and off 2, a raw 3 reads as 0 here, while GetValue throws.
    return raw == onValue ? 1 : 0;
}

// Any nonzero value selects onValue. What is stored or passed on is the raw on or off value, not 1
// or 0, because the read compares against it.
void BooleanNode::WriteInt(int64_t v, bool verify) {
    EvalScope scope(this);
    int64_t raw = v ? onValue : offValue;
    if (value.node) {
        value.node->WriteInt(raw, verify);
    } else {
        stored = raw;
        ValueChanged();
    }
}

void BooleanNode::SetValue(bool Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    WriteInt(Value ? 1 : 0, Verify);
}

bool BooleanNode::GetValue(bool, bool IgnoreCache) const {
    EvalScope scope(this);
    CheckReadable();
    int64_t raw = value.node ? value.node->IntValue(IgnoreCache) : stored;
    if (raw == onValue) return true;
    if (raw == offValue) return false;
    throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %" PRId64 " is neither the on value %" PRId64 " nor the off value %" PRId64,
                                 m_name.c_str(), raw, onValue, offValue);
}

std::string BooleanNode::ToStringImpl(bool verify, bool ignoreCache) { return GetValue(verify, ignoreCache) ? "1" : "0"; }

void BooleanNode::FromStringImpl(const std::string& text, bool verify) {
    bool b = false;
    if (!TextToBoolean(text, b)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a boolean", m_name.c_str(), text.c_str());
    SetValue(b, verify);
}

// ---- Command ----

EAccessMode CommandNode::OwnAccess() const { return target->GetAccessMode(); }

// The command value can be a node itself, so it is evaluated at the time of execution.
void CommandNode::Execute(bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    target->WriteInt(commandValue.Int(), Verify);
}

// The device is expected to change the register itself when it finishes, so the read goes past the
// cache, and any value other than the command value means done. A target that cannot be read gives
// no progress to wait for and counts as done.
bool CommandNode::IsDone(bool) {
    EvalScope scope(this);
    if (!IsReadable(target->GetAccessMode())) return true;
    return target->IntValue(true) != commandValue.Int();
}

std::string CommandNode::ToStringImpl(bool, bool) { return IsDone() ? "1" : "0"; }

void CommandNode::FromStringImpl(const std::string& text, bool verify) {
    bool b = false;
    if (!TextToBoolean(text, b)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a command text", m_name.c_str(), text.c_str());
    // A text meaning false is accepted and does nothing, so restoring saved text does not have to
    // trigger the command.
    if (b) Execute(verify);
}

// ---- Strings ----

void StringBase::SetValue(const gcstring& Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    if (Verify && static_cast<int64_t>(Value.size()) > MaxLength())
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': text of %zu characters exceeds the maximum length %" PRId64, m_name.c_str(), Value.size(), MaxLength());
    WriteString(Value, Verify);
}

gcstring StringBase::GetValue(bool, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    return StringValue(IgnoreCache);
}

int64_t StringBase::GetMaxLength() { EvalScope scope(this); return MaxLength(); }
std::string StringBase::ToStringImpl(bool verify, bool ignoreCache) { return GetValue(verify, ignoreCache); }
void StringBase::FromStringImpl(const std::string& text, bool verify) { SetValue(text, verify); }

EAccessMode StringNode::OwnAccess() const { return target ? target->GetAccessMode() : RW; }

std::string StringNode::StringValue(bool ignoreCache) {
    EvalScope scope(this);
    return target ? target->StringValue(ignoreCache) : stored;
}

void StringNode::WriteString(const std::string& value, bool verify) {
    EvalScope scope(this);
    if (target) {
        target->WriteString(value, verify);
    } else {
        stored = value;
        ValueChanged();
    }
}

int64_t StringNode::MaxLength() {
    EvalScope scope(this);
    // The cast yields null both for a missing target and for one that is not a string node, and
    // then no limit applies.
    if (auto* s = dynamic_cast<StringBase*>(target)) return s->MaxLength();
    return INT64_MAX;
}

// The text ends at the first zero byte or at the end of the register, so a text that fills the
// register needs no terminator. Bytes after the zero are ignored.
std::string StringRegNode::StringValue(bool ignoreCache) {
    EvalScope scope(this);
    int64_t len = reg.Length();
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    reg.Read(bytes.data(), len, ignoreCache);
    size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

void StringRegNode::WriteString(const std::string& value, bool) {
    EvalScope scope(this);
    int64_t len = reg.Length();
    // Needed even though SetValue may have checked the length: that test depends on Verify, and
    // writes through a StringNode arrive here directly. The copy below would otherwise run past
    // the buffer.
    if (static_cast<int64_t>(value.size()) > len)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': text of %zu characters exceeds the register length %" PRId64, m_name.c_str(), value.size(), len);
    // Zero filling overwrites the tail of a longer previous text, which would otherwise show up
    // behind the new one.
    std::vector<uint8_t> bytes(static_cast<size_t>(len), 0);
    std::memcpy(bytes.data(), value.data(), value.size());
    reg.Write(bytes.data(), len);
}

// ---- Register ----

std::string RegisterNode::ToStringImpl(bool, bool ignoreCache) {
    // ToString already holds the scope, so none is opened here; FromStringImpl relies on
    // FromString in the same way.
    CheckReadable();
    int64_t len = reg.Length();
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    reg.Read(bytes.data(), len, ignoreCache);
    return BytesToText(bytes);
}

void RegisterNode::FromStringImpl(const std::string& text, bool) {
    CheckWritable();
    std::vector<uint8_t> bytes(static_cast<size_t>(reg.Length()), 0);
    if (!TextToBytes(text, bytes)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a hexadecimal byte string", m_name.c_str(), text.c_str());
    reg.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- Enumerations ----

gcstring EnumEntryNode::GetDisplayName() const {
    // Falls back to the symbolic name and not to the node name, unlike Node::GetDisplayName.
    pugi::xml_node dn = m_xml.child("DisplayName");
    return dn ? gcstring(dn.child_value()) : symbolic;
}

void EnumEntryNode::FromStringImpl(const std::string&, bool) {
    throw ACCESS_EXCEPTION("Enumeration entry '%s' is not writable", m_name.c_str());
}

EAccessMode EnumerationNode::OwnAccess() const { return value.node ? value.node->GetAccessMode() : RW; }

int64_t EnumerationNode::IntValue(bool ignoreCache) {
    EvalScope scope(this);
    return value.node ? value.node->IntValue(ignoreCache) : stored;
}

void EnumerationNode::WriteInt(int64_t v, bool verify) {
    EvalScope scope(this);
    if (value.node) {
        value.node->WriteInt(v, verify);
    } else {
        stored = v;
        ValueChanged();
    }
}

// Descriptions may give several entries one value and switch all but one
// off; the entry in use is the implemented one, and the available one among
// those. Access modes are asked only when the value is shared.
EnumEntryNode* EnumerationNode::FindByValue(int64_t v) const {
    auto matches = [v](const EnumEntryNode* e) { return e->value == v; };
    auto first = std::find_if(entries.begin(), entries.end(), matches);
    // None or exactly one match is settled here without evaluating access modes, which may involve
    // other nodes.
    if (first == entries.end() || std::find_if(first + 1, entries.end(), matches) == entries.end())
        return first == entries.end() ? nullptr : *first;
    auto rank = [](EAccessMode mode) { return mode == NI ? 0 : mode == NA ? 1 : 2; };
    EnumEntryNode* best = nullptr;
    int bestRank = -1;
    // Looks for the highest rank and stops at the first entry that is available. Modes of NI, NA
    // and RO pick the third entry. Only a higher rank replaces the choice, so the earlier of two
    // equals stays, and the start value -1 lets even an unimplemented entry win when there is
    // nothing better.
    for (auto it = first; it != entries.end() && bestRank < 2; ++it) {
        if (!matches(*it)) continue;
        int r = rank((*it)->GetAccessMode());
        if (r > bestRank) {
            best = *it;
            bestRank = r;
        }
    }
    return best;
}

// Availability of the entry is required whether or not verify is set. Access to the enumeration
// itself is not tested here; callers do that first.
void EnumerationNode::WriteEntry(EnumEntryNode* entry, bool verify) {
    EAccessMode mode = entry->GetAccessMode();
    if (!IsAvailable(mode))
        throw ACCESS_EXCEPTION("Entry '%s' of enumeration '%s' is not available", entry->symbolic.c_str(), m_name.c_str());
    WriteInt(entry->value, verify);
}

// Lists only entries that can be chosen at present, so the result may change with other features.
// GetEntries returns them all.
void EnumerationNode::GetSymbolics(StringList_t& Symbolics) {
    EvalScope scope(this);
    Symbolics.clear();
    for (EnumEntryNode* e : entries) if (IsAvailable(e->GetAccessMode())) Symbolics.push_back(e->symbolic);
}

void EnumerationNode::GetEntries(NodeList_t& Entries) {
    EvalScope scope(this);
    Entries.assign(entries.begin(), entries.end());
}

// A value without an entry is refused even when Verify is off; the flag only travels on to the
// target.
void EnumerationNode::SetIntValue(int64_t Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    EnumEntryNode* entry = FindByValue(Value);
    if (!entry) throw OUT_OF_RANGE_EXCEPTION("Enumeration '%s' has no entry of value %" PRId64, m_name.c_str(), Value);
    WriteEntry(entry, Verify);
}

int64_t EnumerationNode::GetIntValue(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    int64_t v = IntValue(IgnoreCache);
    if (Verify && !FindByValue(v)) throw OUT_OF_RANGE_EXCEPTION("Enumeration '%s' has no entry of value %" PRId64, m_name.c_str(), v);
    return v;
}

IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& Symbolic) {
    EvalScope scope(this);
    for (EnumEntryNode* e : entries) if (e->symbolic == Symbolic) return e;
    return nullptr;
}

IEnumEntry* EnumerationNode::GetEntry(int64_t IntValue) {
    EvalScope scope(this);
    return FindByValue(IntValue);
}

// Without Verify a value that matches no entry gives null instead of an exception, so callers have
// to test the result.
IEnumEntry* EnumerationNode::GetCurrentEntry(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    return FindByValue(GetIntValue(Verify, IgnoreCache));
}

// Text needs an entry to name, so an unknown value throws here even when verify is off.
std::string EnumerationNode::ToStringImpl(bool verify, bool ignoreCache) {
    int64_t v = GetIntValue(verify, ignoreCache);
    EnumEntryNode* entry = FindByValue(v);
    if (!entry) throw ACCESS_EXCEPTION("Enumeration '%s': value %" PRId64 " matches no entry", m_name.c_str(), v);
    return entry->symbolic;
}

// Only exact symbolic names are accepted, with no fallback to numbers or display names.
void EnumerationNode::FromStringImpl(const std::string& text, bool verify) {
    CheckWritable();
    for (EnumEntryNode* e : entries) {
        if (e->symbolic == text) {
            WriteEntry(e, verify);
            return;
        }
    }
    throw INVALID_ARGUMENT_EXCEPTION("Enumeration '%s' has no entry '%s'", m_name.c_str(), text.c_str());
}

// ---- Category ----

void CategoryNode::GetFeatures(FeatureList_t& Features) const {
    EvalScope scope(this);
    Features.clear();
    for (Node* f : features) if (auto* v = dynamic_cast<IValue*>(f)) Features.push_back(v);
}

void CategoryNode::FromStringImpl(const std::string&, bool) {
    throw ACCESS_EXCEPTION("Category '%s' has no value", m_name.c_str());
}

// ---- Port ----

EAccessMode PortNode::OwnAccess() const { return port ? port->GetAccessMode() : NA; }

namespace {
// A port that swaps endianess turns every 32-bit word around (shorter
// transfers as a whole), so that registers keep the byte order they declare.
void SwapWords(uint8_t* bytes, int64_t length) {
    // The bytes 01 02 03 04 become 04 03 02 01, and 8 bytes are turned as two separate words. Any
    // length that is not a multiple of 4, such as 2 or 6, is reversed in one piece.
    if (length % 4 != 0) {
        std::reverse(bytes, bytes + length);
        return;
    }
    for (int64_t i = 0; i < length; i += 4) std::reverse(bytes + i, bytes + i + 4);
}
}  // namespace

// Raw transfer for RegisterCore, which runs inside the scope of the calling node; no lock is taken
// and no access mode checked here. The bytes are swapped in place after the read, so caches hold
// them in declared order.
void PortNode::ReadRaw(void* buffer, int64_t address, int64_t length) {
    if (!port) throw ACCESS_EXCEPTION("Port '%s' is not connected", m_name.c_str());
    port->Read(buffer, address, length);
    if (swapEndianess) SwapWords(static_cast<uint8_t*>(buffer), length);
}

void PortNode::WriteRaw(const void* buffer, int64_t address, int64_t length) {
    if (!port) throw ACCESS_EXCEPTION("Port '%s' is not connected", m_name.c_str());
    if (!swapEndianess) {
        port->Write(buffer, address, length);
        return;
    }
    // Swapping happens in a copy, because the caller's buffer is const and RegisterCore::Write may
    // fill its cache from it afterwards, in unswapped order.
    std::vector<uint8_t> swapped(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    SwapWords(swapped.data(), length);
    port->Write(swapped.data(), address, length);
}

void PortNode::Read(void* pBuffer, int64_t Address, int64_t Length) {
    EvalScope scope(this);
    ReadRaw(pBuffer, Address, Length);
}

// A direct write bypasses the register nodes, so each cache that overlaps the range is dropped
// first, with no exemption. Doing it before the transfer leaves no stale copy if the port throws.
void PortNode::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    EvalScope scope(this);
    DropOverlapping(Address, Length, nullptr);
    WriteRaw(pBuffer, Address, Length);
}

void PortNode::DropOverlapping(int64_t address, int64_t length, const RegisterCore* except) {
    for (RegisterCore* r : registers) {
        if (r != except && r->Overlaps(address, length)) r->Drop();
    }
}

}  // namespace GenApi
