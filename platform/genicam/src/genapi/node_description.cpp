/*
 * Turns the XML of one node into constants, references and formulas, and raises a runtime
 * exception naming the node when text does not parse or a target is missing. The constructor
 * indexes the children of the node's element, and of a shared element if there is one. Named, Ref
 * and NumericRef build on each other: the first finds the target, the second links it, the third
 * checks that it is numeric. Targets are looked up in the map, so they must be there before a
 * reference is read.
 */
#include "node_description.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "node_map_impl.h"

namespace GenApi {

// The result is a view into the caller's text and lives no longer than that. The casts are needed
// because isspace is undefined for negative char values; text of only spaces gives an empty view.
std::string_view Trimmed(const char* text) {
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

namespace {

// The id is the position in kPropNames, which is also the slot in Props::m_first. Unknown names
// give -1, and Build passes over them.
int PropId(std::string_view name) {
    static const std::unordered_map<std::string_view, int> ids = [] {
        std::unordered_map<std::string_view, int> m;
        for (size_t i = 0; i < std::size(kPropNames); ++i) m.emplace(kPropNames[i], static_cast<int>(i));
        return m;
    }();
    auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
}

bool LooksFloat(std::string_view s) {
    // Hex has to be ruled out first, since its digits may include E: 0x1E is the integer 30, while
    // 1e3 is a float.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return false;
    return s.find_first_of(".eE") != std::string_view::npos || s == "inf" || s == "-inf";
}

}  // namespace

void Props::Build(pugi::xml_node element) {
    m_first.fill(pugi::xml_node());
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        int id = PropId(child.name());
        // Only the first child of a name is kept, so a later duplicate does not replace it.
        if (id >= 0 && !m_first[static_cast<size_t>(id)]) m_first[static_cast<size_t>(id)] = child;
    }
}

NodeDescription::NodeDescription(NodeMapImpl& map, Node* node, pugi::xml_node xml, pugi::xml_node shared)
    : m_map(map), m_node(node), m_xml(xml), m_shared(shared) {
    m_own.Build(xml);
    if (shared) m_sharedProps.Build(shared);
}

int64_t NodeDescription::Int(std::string_view text) const {
    std::string s(text);
    errno = 0;
    char* end = nullptr;
    int64_t v;
    // Parsed as unsigned so that all 64 bits can be given: 0xFFFFFFFFFFFFFFFF becomes -1. The
    // decimal branches fix base 10, so 010 is ten and not octal.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) v = static_cast<int64_t>(std::strtoull(s.c_str() + 2, &end, 16));
    else if (!s.empty() && s[0] == '-') v = std::strtoll(s.c_str(), &end, 10);
    else v = static_cast<int64_t>(std::strtoull(s.c_str(), &end, 10));
    // Empty text needs its own test, because end then points at the terminator as after a full
    // parse. errno catches overflow, which is why it is cleared above, and *end catches a tail as
    // in 12abc.
    if (s.empty() || errno || *end)
        throw RUNTIME_EXCEPTION("Node '%s': '%s' is not an integer", m_node->Name().c_str(), s.c_str());
    return v;
}

double NodeDescription::Float(pugi::xml_node e) const {
    std::string s(Trimmed(e.child_value()));
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end) throw RUNTIME_EXCEPTION("Node '%s': '%s' is not a number", m_node->Name().c_str(), s.c_str());
    return v;
}

NumRef NodeDescription::Constant(pugi::xml_node e) const {
    std::string_view text = Trimmed(e.child_value());
    return LooksFloat(text) ? NumRef::ConstF(Float(e)) : NumRef::Const(Int(text));
}

Node* NodeDescription::Find(std::string_view name) const { return m_map.Find(name); }

// Links both directions: the reference makes the target a child of this node, and the dependent
// entry lets a change of the target invalidate this node.
void NodeDescription::DependOn(Node* target) const {
    m_node->AddReference(target);
    target->AddDependent(m_node);
}

Node* NodeDescription::Named(pugi::xml_node e) const {
    std::string_view target = Trimmed(e.child_value());
    Node* t = m_map.Find(target);
    if (!t)
        throw RUNTIME_EXCEPTION("Node '%s' refers to the missing node '%.*s' in <%s>", m_node->Name().c_str(),
                                static_cast<int>(target.size()), target.data(), e.name());
    return t;
}

Node* NodeDescription::Ref(pugi::xml_node e) const {
    Node* t = Named(e);
    DependOn(t);
    return t;
}

Node* NodeDescription::NumericRef(pugi::xml_node e) const {
    Node* t = Ref(e);
    if (!t->IsNumeric())
        throw RUNTIME_EXCEPTION("Node '%s': <%s> names '%s', a %s without a numeric value", m_node->Name().c_str(), e.name(),
                                t->Name().c_str(), t->NodeType());
    return t;
}

Node* NodeDescription::RequiredRef(PropName name, bool numeric) const {
    pugi::xml_node r = Own(name);
    if (!r) throw RUNTIME_EXCEPTION("Node '%s' has no <%s>", m_node->Name().c_str(), name.text);
    return numeric ? NumericRef(r) : Ref(r);
}

Formula NodeDescription::RequiredFormula(PropName name, bool floatMode) const {
    pugi::xml_node f = Own(name);
    if (!f) throw RUNTIME_EXCEPTION("Node '%s' has no <%s>", m_node->Name().c_str(), name.text);
    return Formula(std::string(Trimmed(f.child_value())), floatMode);
}

NumRef NodeDescription::Number(const Props& from, PropName constName, PropName refName, bool floatConst) const {
    // A reference wins when both elements are present. With neither, the result is unset and
    // Present() returns false.
    if (pugi::xml_node r = from.Get(refName)) return NumRef::Ref(NumericRef(r));
    if (pugi::xml_node c = from.Get(constName)) return floatConst ? NumRef::ConstF(Float(c)) : NumRef::Const(Int(c));
    return {};
}

// Returns the exception instead of throwing it, so the throw is left to the caller.
GenICam::RuntimeException NodeDescription::BadEnum(pugi::xml_node element, std::string_view text) const {
    return RUNTIME_EXCEPTION("Node '%s': '%.*s' is not a valid %s", m_node->Name().c_str(), static_cast<int>(text.size()), text.data(),
                             element.name());
}

EAccessMode NodeDescription::Access(pugi::xml_node e, EAccessMode fallback) const {
    return Enum<EAccessMode>(e, {{"RO", RO}, {"RW", RW}, {"WO", WO}, {"NA", NA}, {"NI", NI}}, fallback);
}

ERepresentation NodeDescription::Representation(pugi::xml_node e) const {
    return Enum<ERepresentation>(e, {{"Linear", Linear}, {"Logarithmic", Logarithmic}, {"Boolean", Boolean}, {"PureNumber", PureNumber},
                                     {"HexNumber", HexNumber}, {"IPV4Address", IPV4Address}, {"MACAddress", MACAddress}},
                                 _UndefinedRepresentation);
}

bool NodeDescription::LittleEndian() const {
    // The GenApi qualifier is needed because inside this class the plain name LittleEndian means
    // this method.
    return Enum<EEndianess>(Any("Endianess"), {{"LittleEndian", GenApi::LittleEndian}, {"BigEndian", BigEndian}}, GenApi::LittleEndian) ==
           GenApi::LittleEndian;
}

}  // namespace GenApi
