/*
 * Turns a camera description in XML into a graph of linked nodes and keeps the nodes' caches
 * consistent while the graph is in use. Load parses the text and runs the Loader, which creates
 * the nodes, indexes them by name and only then configures them, so a reference may point forwards
 * in the document. Configuring records most links in both directions, as references of the user
 * and dependents of the target. After a change InvalidateDependents follows the dependents, and
 * CacheFilled follows the references back; both share one work list and one mark per node.
 */
#include "NodeMapImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <type_traits>
#include <cstring>

namespace GenApi {

namespace {

// Returns a view into the given text, not a copy, so the result is valid only as long as that
// text. Text made up of blanks alone, or a missing element's empty value, gives an empty view.
std::string_view Trimmed(const char* text) {
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <class T>
T ParseEnum(pugi::xml_node element, std::initializer_list<std::pair<const char*, T>> table, T fallback, const std::string& nodeName) {
    // The fallback stands in for an absent element only. An element that is present but empty, or
    // spelled in another case such as "rw", matches no table entry and throws.
    if (!element) return fallback;
    std::string_view text = Trimmed(element.child_value());
    for (const auto& [name, value] : table) if (text == name) return value;
    throw RUNTIME_EXCEPTION("Node '%s': '%.*s' is not a valid %s", nodeName.c_str(), static_cast<int>(text.size()), text.data(), element.name());
}

EAccessMode ParseAccess(pugi::xml_node e, EAccessMode fallback, const std::string& n) {
    return ParseEnum<EAccessMode>(e, {{"RO", RO}, {"RW", RW}, {"WO", WO}, {"NA", NA}, {"NI", NI}}, fallback, n);
}

// Property elements the loader reads. PropName resolves a name to its slot
// when the loader is compiled, so that a lookup costs one array access.
constexpr std::string_view kPropNames[] = {
    "Visibility", "ImposedAccessMode", "pIsImplemented", "pIsAvailable", "pIsLocked", "PollingTime", "IsDeprecated",
    "pInvalidator", "pSelected", "pValue", "Value", "pIndex", "ValueIndexed", "pValueIndexed", "ValueDefault",
    "pValueDefault", "Min", "pMin", "Max", "pMax", "Inc", "pInc", "Representation", "Unit", "pValueCopy", "Address",
    "pAddress", "IntSwissKnife", "Length", "pLength", "AccessMode", "Cachable", "pPort", "Endianess", "Sign", "Bit",
    "LSB", "MSB", "DisplayNotation", "DisplayPrecision", "Formula", "FormulaTo", "FormulaFrom", "pVariable", "Constant",
    "Expression", "Slope", "pFeature", "NumericValue", "IsSelfClearing", "OnValue", "OffValue", "CommandValue",
    "pCommandValue", "SwapEndianess", "Symbolic"};

// The constructor is implicit so that callers can write Own("Value") with a plain literal, which
// becomes a slot number: "Visibility" is 0, "PollingTime" is 5. Being consteval, it cannot take a
// name computed at run time, and a new property has to be added to kPropNames before the loader
// can ask for it.
struct PropName {
    consteval PropName(const char* name) : text(name), id(-1) {
        for (size_t i = 0; i < std::size(kPropNames); ++i)
            if (kPropNames[i] == name) id = static_cast<int>(i);
        if (id < 0) throw "not a property the loader knows";  // fails the build
    }
    // Kept for messages: RequiredFormula and RequiredRef use it to name the element that is
    // missing.
    const char* text;
    int id;
};

// The first child element of each property name, found in one pass: the
// loader asks every element for a dozen properties, and asking pugixml each
// time would scan the children again and again.
class Props {
public:
    void Build(pugi::xml_node element) {
        m_first.fill(pugi::xml_node());
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            int id = Id(child.name());
            // Unknown names are passed over, and a repeated element keeps its first occurrence.
            // Siblings reaches the later ones from there.
            if (id >= 0 && !m_first[static_cast<size_t>(id)]) m_first[static_cast<size_t>(id)] = child;
        }
    }
    // An absent property comes back as an empty handle, which tests false and whose text reads as
    // "". Callers rely on both.
    pugi::xml_node Get(PropName name) const { return m_first[static_cast<size_t>(name.id)]; }

private:
    static int Id(std::string_view name) {
        // The run-time counterpart of PropName, with the same numbering because both take the
        // index in kPropNames. It is built once, on first use, and its keys may be views because
        // they point at string literals.
        static const std::unordered_map<std::string_view, int> ids = [] {
            std::unordered_map<std::string_view, int> m;
            for (size_t i = 0; i < std::size(kPropNames); ++i) m.emplace(kPropNames[i], static_cast<int>(i));
            return m;
        }();
        auto it = ids.find(name);
        return it == ids.end() ? -1 : it->second;
    }

    std::array<pugi::xml_node, std::size(kPropNames)> m_first;
};

// Every element of one name, from the first one on.
struct Siblings {
    // May be an empty handle; begin() then equals end() and the loop body does not run, so callers
    // need not test for the property first.
    pugi::xml_node first;
    struct Iterator {
        pugi::xml_node node;
        pugi::xml_node operator*() const { return node; }
        Iterator& operator++() {
            // Skips elements of other names in between. After the last match it yields an empty
            // handle, which is what end() holds.
            node = node.next_sibling(node.name());
            return *this;
        }
        bool operator!=(const Iterator& other) const { return node != other.node; }
    };
    Iterator begin() const { return {first}; }
    Iterator end() const { return {pugi::xml_node()}; }
};

}  // namespace

// The loader: builds the nodes of a parsed description and links them.
class Loader {
public:
    explicit Loader(NodeMapImpl& map) : m_map(map) {}

    void Run(pugi::xml_node root) {
        // The order of the three passes matters: Ref finds its targets through m_byName, so the
        // index has to be complete before the first node is configured.
        CreateAll(root);
        m_map.m_byName.reserve(m_created.size() * 2);
        for (const Created& c : m_created) {
            // The key is a view, so the text Name() refers to has to stay alive and unchanged as
            // long as the entry. emplace refuses a second node of the same name, which ends the
            // load.
            if (!m_map.m_byName.emplace(std::string_view(c.node->Name()), c.node).second)
                throw RUNTIME_EXCEPTION("Node '%s' is defined twice", c.node->Name().c_str());
        }
        // The View is a temporary, so the property index of one node is released before that of
        // the next is built.
        for (const Created& c : m_created) Configure(View(c));
    }

private:
    enum class Kind { Category, Integer, IntReg, MaskedIntReg, StructEntry, Float, FloatReg, SwissKnife, IntSwissKnife,
                      Converter, IntConverter, Enumeration, EnumEntry, Boolean, Command, String, StringReg, Register, Port, Plain };
    struct Created {
        Node* node;
        Kind kind;
        pugi::xml_node xml;
        pugi::xml_node shared;  // the StructReg of a StructEntry
        EnumerationNode* owner = nullptr;
    };
    // A created node with its properties indexed, while it is configured.
    struct View : Created {
        explicit View(const Created& c) : Created(c) {
            own.Build(xml);
            if (shared) sharedProps.Build(shared);
        }
        Props own, sharedProps;

        // Looks at the node's own element alone, for properties that a StructEntry does not take
        // over from its StructReg, such as its bits.
        pugi::xml_node Own(PropName name) const { return own.Get(name); }
        // A property of the node, or of its StructReg for the shared ones.
        pugi::xml_node Any(PropName name) const {
            // The node's own element wins. If a StructReg says Unsigned and one of its entries
            // says Signed, that entry is signed while its neighbours stay unsigned.
            pugi::xml_node found = own.Get(name);
            return found || !shared ? found : sharedProps.Get(name);
        }
    };

    template <class T>
    T* Make(Kind kind, const std::string& name, const char* type, pugi::xml_node xml, pugi::xml_node shared = {}) {
        if (name.empty()) throw RUNTIME_EXCEPTION("A %s element has no name", xml.name());
        auto node = std::make_unique<T>(&m_map, name, type, xml);
        // Taken before the move, which empties the smart pointer but leaves the node where it is.
        // The map owns the node from here on; m_created and the links between nodes hold raw
        // pointers that stay valid as the lists grow.
        T* raw = node.get();
        m_map.m_nodes.push_back(std::move(node));
        m_created.push_back({raw, kind, xml, shared, nullptr});
        return raw;
    }

    static std::string NameOf(pugi::xml_node e) { return e.attribute("Name").value(); }

    // Runs while nodes are still being created, so that Register can later find an address formula
    // by its name and add it to the register's address parts.
    void CreateInlineKnives(pugi::xml_node e, const std::string& owner) {
        int n = 0;
        for (pugi::xml_node k : e.children("IntSwissKnife")) {
            std::string name = NameOf(k);
            if (name.empty()) name = owner + "_Address" + std::to_string(n++);
            Make<IntSwissKnifeNode>(Kind::IntSwissKnife, name, "IntSwissKnife", k);
        }
    }

    // Elements that become one node each, with the node type they report.
    struct ElementKind {
        std::string_view element;
        Kind kind;
        // A member function pointer, so that one table can choose the node class for an element at
        // run time.
        Node* (Loader::*make)(Kind, const std::string&, const char*, pugi::xml_node);
        bool addressFormulas;  // may hold IntSwissKnife elements that compute the address
    };
    // Gives the makers one common signature. Make itself returns a different pointer type for each
    // class and takes an extra parameter, so its instances would not fit the table.
    template <class T>
    Node* MakeNode(Kind kind, const std::string& name, const char* type, pugi::xml_node xml) {
        return Make<T>(kind, name, type, xml);
    }
    // Each row ties a Kind to a node class, and Configure casts by Kind without a check, so the
    // two have to stay in step. IntReg and MaskedIntReg share a class and differ only in Kind.
    // Group, Enumeration and StructReg are not listed because CreateAll treats them itself.
    static constexpr ElementKind kElementKinds[] = {
        {"Category", Kind::Category, &Loader::MakeNode<CategoryNode>, false},
        {"Integer", Kind::Integer, &Loader::MakeNode<IntegerNode>, false},
        {"IntReg", Kind::IntReg, &Loader::MakeNode<IntRegNode>, true},
        {"MaskedIntReg", Kind::MaskedIntReg, &Loader::MakeNode<IntRegNode>, true},
        {"Float", Kind::Float, &Loader::MakeNode<FloatNode>, false},
        {"FloatReg", Kind::FloatReg, &Loader::MakeNode<FloatRegNode>, true},
        {"SwissKnife", Kind::SwissKnife, &Loader::MakeNode<SwissKnifeNode>, false},
        {"IntSwissKnife", Kind::IntSwissKnife, &Loader::MakeNode<IntSwissKnifeNode>, false},
        {"Converter", Kind::Converter, &Loader::MakeNode<ConverterNode>, false},
        {"IntConverter", Kind::IntConverter, &Loader::MakeNode<IntConverterNode>, false},
        {"Boolean", Kind::Boolean, &Loader::MakeNode<BooleanNode>, false},
        {"Command", Kind::Command, &Loader::MakeNode<CommandNode>, false},
        {"String", Kind::String, &Loader::MakeNode<StringNode>, false},
        {"StringReg", Kind::StringReg, &Loader::MakeNode<StringRegNode>, true},
        {"Register", Kind::Register, &Loader::MakeNode<RegisterNode>, true},
        {"Port", Kind::Port, &Loader::MakeNode<PortNode>, false},
    };

    // Groups only bundle nodes; a bound on their nesting keeps the walk off
    // the end of the stack.
    static constexpr int kMaxGroupNesting = 64;

    void CreateAll(pugi::xml_node parent, int groupDepth = 0) {
        for (pugi::xml_node e : parent.children()) {
            // Comments and stray text between elements are children as well and describe no node.
            if (e.type() != pugi::node_element) continue;
            std::string_view type = e.name();
            std::string name = NameOf(e);
            if (type == "Group") {
                // The root is depth 0, so 64 groups inside one another are accepted and the 65th
                // throws. Other elements do not deepen the walk.
                if (groupDepth >= kMaxGroupNesting)
                    throw RUNTIME_EXCEPTION("Groups nest deeper than %d levels", kMaxGroupNesting);
                CreateAll(e, groupDepth + 1);
            } else if (type == "Enumeration") {
                CreateEnumeration(e, name);
            } else if (type == "StructReg") {
                // The address formulas belong to the StructReg and are created once for it; its
                // entries share them.
                CreateInlineKnives(e, name);
                // The StructReg gets no node of its own. Each entry becomes a masked integer
                // register that keeps the StructReg's element as its shared source of address,
                // length and port.
                for (pugi::xml_node entry : e.children("StructEntry"))
                    Make<IntRegNode>(Kind::StructEntry, NameOf(entry), "MaskedIntReg", entry, e);
            } else {
                const ElementKind* known = nullptr;
                for (const ElementKind& k : kElementKinds)
                    if (k.element == type) known = &k;
                // The element name doubles as the node type and is passed on as a C string. That
                // works because the views in the table cover whole string literals, which end in a
                // zero.
                if (known) {
                    (this->*known->make)(known->kind, name, known->element.data(), e);
                    if (known->addressFormulas) CreateInlineKnives(e, name);
                } else if (!name.empty()) {
                    // An element of an unknown type still gets a node if it has a name, so that
                    // references to it can be resolved. Without a name nothing could refer to it,
                    // and it is skipped.
                    Make<Node>(Kind::Plain, name, "Node", e);
                }
            }
        }
    }

    // Entries become nodes of their own, named after their enumeration.
    void CreateEnumeration(pugi::xml_node e, const std::string& name) {
        auto* en = Make<EnumerationNode>(Kind::Enumeration, name, "Enumeration", e);
        for (pugi::xml_node entry : e.children("EnumEntry")) {
            std::string entryName = NameOf(entry);
            if (entryName.empty()) throw RUNTIME_EXCEPTION("Enumeration '%s' has an entry without a name", name.c_str());
            // An entry Mono8 of PixelFormat becomes "EnumEntry_PixelFormat_Mono8". The
            // enumeration's name keeps an entry such as Off, found in several enumerations, from
            // being rejected by Run as a duplicate. A name that already has the prefix is used
            // unchanged.
            std::string nodeName = entryName.rfind("EnumEntry_", 0) == 0 ? entryName : "EnumEntry_" + name + "_" + entryName;
            auto* node = Make<EnumEntryNode>(Kind::EnumEntry, nodeName, "EnumEntry", entry);
            pugi::xml_node symbolic = entry.child("Symbolic");
            // Without a Symbolic element the short name from the description is used, not the
            // prefixed node name.
            node->symbolic = symbolic ? std::string(Trimmed(symbolic.child_value())) : entryName;
            m_created.back().owner = en;
            en->entries.push_back(node);
        }
    }

    // ---- references and constants ----

    Node* Ref(Node* from, pugi::xml_node e) {
        std::string_view target = Trimmed(e.child_value());
        Node* t = m_map.Find(target);
        if (!t)
            throw RUNTIME_EXCEPTION("Node '%s' refers to the missing node '%.*s' in <%s>", from->Name().c_str(),
                                    static_cast<int>(target.size()), target.data(), e.name());
        // Both directions are needed. InvalidateDependents goes from the target to its users, and
        // CacheFilled goes back to clear the marks. With the dependent alone a mark would stay set
        // after a cache was filled, and the next change would stop at it and leave a stale value.
        from->AddReference(t);
        t->AddDependent(from);
        return t;
    }

    // Resolves and links like Ref, then insists on a numeric target, so that a wrong reference
    // ends the load instead of showing up when a value is read.
    Node* NumericRef(Node* from, pugi::xml_node e) {
        Node* t = Ref(from, e);
        if (!t->IsNumeric())
            throw RUNTIME_EXCEPTION("Node '%s': <%s> names '%s', a %s without a numeric value", from->Name().c_str(), e.name(),
                                    t->Name().c_str(), t->NodeType());
        return t;
    }

    static int64_t ParseInt(const Node* n, std::string_view text) {
        // The C conversion functions need text that ends in a zero, which a view does not promise.
        std::string s(text);
        errno = 0;
        char* end = nullptr;
        int64_t v;
        // Hexadecimal text is read as unsigned and then reinterpreted, so that full 64-bit
        // patterns fit: 0xFFFFFFFFFFFFFFFF gives -1. A bare "0x" is too short for this branch and
        // fails below at its x. Elsewhere the base is fixed at 10, so "010" is ten and not octal.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) v = static_cast<int64_t>(std::strtoull(s.c_str() + 2, &end, 16));
        else if (!s.empty() && s[0] == '-') v = std::strtoll(s.c_str(), &end, 10);
        else v = static_cast<int64_t>(std::strtoull(s.c_str(), &end, 10));
        // errno catches numbers beyond 64 bits, and *end catches trailing characters such as the x
        // in "12x". Empty text needs its own test because the conversion stops at the terminating
        // zero and would pass as 0.
        if (s.empty() || errno || *end)
            throw RUNTIME_EXCEPTION("Node '%s': '%s' is not an integer", n->Name().c_str(), s.c_str());
        return v;
    }

    static int64_t ParseInt(const Node* n, pugi::xml_node e) { return ParseInt(n, Trimmed(e.child_value())); }

    static double ParseFloat(const Node* n, pugi::xml_node e) {
        std::string s(Trimmed(e.child_value()));
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        if (s.empty() || *end) throw RUNTIME_EXCEPTION("Node '%s': '%s' is not a number", n->Name().c_str(), s.c_str());
        return v;
    }

    static bool LooksFloat(std::string_view s) {
        // Has to come first: 0x1E contains an E and would otherwise be taken for a floating-point
        // number.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return false;
        return s.find_first_of(".eE") != std::string_view::npos || s == "inf" || s == "-inf";
    }

    // A property given either as <Name> (constant) or <pName> (reference).
    NumRef Prop(Node* n, const Props& props, PropName constName, PropName refName, bool floatConst) {
        // The reference is looked up first, so it wins when both forms are given. With neither,
        // the result is an empty NumRef whose Present() is false, and the caller decides whether
        // that is an error.
        if (pugi::xml_node r = props.Get(refName)) return NumRef::Ref(NumericRef(n, r));
        if (pugi::xml_node c = props.Get(constName)) {
            if (floatConst) return NumRef::ConstF(ParseFloat(n, c));
            return NumRef::Const(ParseInt(n, c));
        }
        return {};
    }

    // ---- configuration ----

    void Common(const View& c) {
        Node* n = c.node;
        const std::string& name = n->Name();
        n->m_visibility = ParseEnum<EVisibility>(c.Any("Visibility"), {{"Beginner", Beginner}, {"Expert", Expert}, {"Guru", Guru}, {"Invisible", Invisible}}, Beginner, name);
        n->m_imposed = ParseAccess(c.Any("ImposedAccessMode"), RW, name);
        if (auto e = c.Any("pIsImplemented")) n->m_isImplemented = NumericRef(n, e);
        if (auto e = c.Any("pIsAvailable")) n->m_isAvailable = NumericRef(n, e);
        if (auto e = c.Any("pIsLocked")) n->m_isLocked = NumericRef(n, e);
        if (auto e = c.Any("PollingTime")) n->m_pollingTime = ParseInt(n, e);
        // Read from the node's own element, so a StructReg marked as deprecated does not pass this
        // on to its entries.
        if (auto e = c.Own("IsDeprecated")) n->m_deprecated = Trimmed(e.child_value()) == "Yes";
        // Anything other than the exact text "Standard" counts as Custom, a missing attribute
        // included.
        n->m_nameSpace = std::strcmp(c.xml.attribute("NameSpace").value(), "Standard") == 0 ? Standard : Custom;
        // Ref makes this node a dependent of the invalidator, so a change there drops this node's
        // cache. Unlike the properties read through Any, the lists add up: a StructEntry follows
        // its own invalidators and those of its StructReg.
        for (pugi::xml_node inv : Siblings{c.own.Get("pInvalidator")}) Ref(n, inv);
        if (c.shared)
            for (pugi::xml_node inv : Siblings{c.sharedProps.Get("pInvalidator")}) Ref(n, inv);
        for (pugi::xml_node sel : Siblings{c.Own("pSelected")}) {
            // Selector and selected node are told of each other, so that the relation can be
            // followed from either side.
            Node* t = Ref(n, sel);
            n->AddSelected(t);
            t->AddSelecting(n);
        }
    }

    template <class RegNode>
    void Register(const View& c, RegNode* n) {
        RegisterCore& reg = n->reg;
        // Address, length and port come from the StructReg alone for a struct entry. Access mode,
        // caching and polling go through Any further down, so an entry may override those.
        const Props& holder = c.shared ? c.sharedProps : c.own;
        // The parts of an address end up in one list whatever their form: constants first, then
        // references, then formulas.
        for (pugi::xml_node part : Siblings{holder.Get("Address")}) reg.addresses.push_back(NumRef::Const(ParseInt(n, part)));
        for (pugi::xml_node part : Siblings{holder.Get("pAddress")}) reg.addresses.push_back(NumRef::Ref(NumericRef(n, part)));
        for (pugi::xml_node part : Siblings{holder.Get("IntSwissKnife")}) {
            std::string knife = NameOf(part);
            Node* k = knife.empty() ? nullptr : m_map.Find(knife);
            if (!k) throw RUNTIME_EXCEPTION("Node '%s': unnamed address formula", n->Name().c_str());
            // Linked by hand because the formula is named by its Name attribute, while Ref reads
            // the name from an element's text. The effect is the same: when the formula is
            // invalidated, the register is too.
            n->AddReference(k);
            k->AddDependent(n);
            reg.addresses.push_back(NumRef::Ref(k));
        }
        for (pugi::xml_node part : Siblings{holder.Get("pIndex")}) {
            RegisterCore::IndexPart index{NumericRef(n, part), {}};
            // A constant Offset takes precedence over pOffset. With neither attribute the offset
            // stays an empty NumRef.
            if (auto offset = part.attribute("Offset")) index.offset = NumRef::Const(ParseInt(n, Trimmed(offset.value())));
            else if (auto pOffset = part.attribute("pOffset")) {
                // The name stands in an attribute, so the lookup, the numeric check and both links
                // that NumericRef would provide are repeated here.
                Node* t = m_map.Find(Trimmed(pOffset.value()));
                if (!t || !t->IsNumeric()) throw RUNTIME_EXCEPTION("Node '%s': bad pOffset '%s'", n->Name().c_str(), pOffset.value());
                n->AddReference(t);
                t->AddDependent(n);
                index.offset = NumRef::Ref(t);
            }
            reg.indexes.push_back(index);
        }
        // An index part is enough by itself; a register without Address, pAddress or formula is
        // accepted if it has a pIndex.
        if (reg.addresses.empty() && reg.indexes.empty()) throw RUNTIME_EXCEPTION("Register node '%s' has no address", n->Name().c_str());
        reg.length = Prop(n, holder, "Length", "pLength", false);
        if (!reg.length.Present()) throw RUNTIME_EXCEPTION("Register node '%s' has no length", n->Name().c_str());
        if (!reg.length.node) (void)reg.Length();  // rejects absurd constant lengths now
        reg.access = ParseAccess(c.Any("AccessMode"), RW, n->Name());
        reg.caching = ParseEnum<ECachingMode>(c.Any("Cachable"), {{"NoCache", NoCache}, {"WriteThrough", WriteThrough}, {"WriteAround", WriteAround}}, WriteThrough, n->Name());
        // The presence of the element decides, not its value.
        reg.polled = static_cast<bool>(c.Any("PollingTime"));
        pugi::xml_node portRef = holder.Get("pPort");
        if (!portRef) throw RUNTIME_EXCEPTION("Register node '%s' has no port", n->Name().c_str());
        auto* port = dynamic_cast<PortNode*>(m_map.Find(Trimmed(portRef.child_value())));
        if (!port) throw RUNTIME_EXCEPTION("Register node '%s': <pPort> names no port", n->Name().c_str());
        n->AddReference(port);  // a port's value changes nothing, so no dependent
        reg.port = port;
        // The port collects the registers reached through it, so that Connect can drop their
        // contents when another port is attached. The pointer leads into the node, which stays at
        // its place on the heap.
        port->registers.push_back(&reg);
    }

    static bool LittleEndian(const View& c, const Node* n) {
        // Little endian applies when the element is absent. The GenApi qualifier is needed because
        // this function's own name hides the enumerator.
        return ParseEnum<EEndianess>(c.Any("Endianess"), {{"LittleEndian", GenApi::LittleEndian}, {"BigEndian", BigEndian}}, GenApi::LittleEndian, n->Name()) == GenApi::LittleEndian;
    }

    static ERepresentation Representation(pugi::xml_node e, const std::string& n) {
        return ParseEnum<ERepresentation>(e, {{"Linear", Linear}, {"Logarithmic", Logarithmic}, {"Boolean", Boolean}, {"PureNumber", PureNumber},
                                              {"HexNumber", HexNumber}, {"IPV4Address", IPV4Address}, {"MACAddress", MACAddress}},
                                          _UndefinedRepresentation, n);
    }

    void IntRegister(const View& c, IntRegNode* n, bool masked) {
        Register(c, n);
        n->littleEndian = LittleEndian(c, n);
        n->isSigned = ParseEnum<ESign>(c.Any("Sign"), {{"Signed", Signed}, {"Unsigned", Unsigned}}, Unsigned, n->Name()) == Signed;
        n->m_representation = Representation(c.Any("Representation"), n->Name());
        n->m_unit = Trimmed(c.Any("Unit").child_value());
        // A length given by reference is known only once the target can be read, so just a
        // constant one can be checked while loading. More than 8 bytes would not fit the 64-bit
        // value.
        if (!n->reg.length.node) {
            int64_t len = n->reg.Length();
            if (len > 8) throw RUNTIME_EXCEPTION("Integer register '%s' has a length of %lld bytes", n->Name().c_str(), static_cast<long long>(len));
        }
        if (!masked) return;
        n->masked = true;
        if (auto bit = c.Own("Bit")) {
            // A single bit is a field whose two ends coincide. Clamping before the cast keeps a
            // wrong number wrong: 4294967296 would turn into bit 0 as an int, but as 64 it still
            // lies outside an 8-byte register, and so does -1.
            n->bitA = n->bitB = static_cast<int>(std::clamp<int64_t>(ParseInt(n, bit), -1, 64));
        } else {
            pugi::xml_node lsb = c.Own("LSB"), msb = c.Own("MSB");
            if (!lsb || !msb) throw RUNTIME_EXCEPTION("Masked register '%s' names no bits", n->Name().c_str());
            n->bitA = static_cast<int>(std::clamp<int64_t>(ParseInt(n, lsb), -1, 64));
            n->bitB = static_cast<int>(std::clamp<int64_t>(ParseInt(n, msb), -1, 64));
        }
        // With a constant length the bits are checked now.
        if (!n->reg.length.node) {
            try {
                // Called for its check, not its result: it throws when the bits do not fit the
                // register's length. The handler replaces that exception with one that names the
                // register.
                n->IntMax();
            } catch (const GenericException&) {
                throw RUNTIME_EXCEPTION("Masked register '%s': bits outside its register", n->Name().c_str());
            }
        }
    }

    void Indexed(const View& c, ValueChoice& choice, bool floatConst) {
        Node* n = c.node;
        if (auto idx = c.Own("pIndex")) choice.index = NumericRef(n, idx);
        // Constants are gathered before references, so the order in choice.indexed is not the
        // order of the document when an element mixes both.
        for (bool reference : {false, true}) {
            for (pugi::xml_node e : Siblings{reference ? c.Own("pValueIndexed") : c.Own("ValueIndexed")}) {
                // The key is required: a missing Index attribute reads as empty text, which
                // ParseInt rejects.
                int64_t key = ParseInt(n, Trimmed(e.attribute("Index").value()));
                NumRef ref = reference ? NumRef::Ref(NumericRef(n, e)) : floatConst ? NumRef::ConstF(ParseFloat(n, e)) : NumRef::Const(ParseInt(n, e));
                choice.indexed.emplace_back(key, ref);
            }
        }
        // The reference wins over a constant default. The default may also stand alone, since the
        // check below accepts an index with no indexed values as long as there is a default.
        if (auto d = c.Own("pValueDefault")) choice.indexedDefault = NumRef::Ref(NumericRef(n, d));
        else if (auto d = c.Own("ValueDefault")) choice.indexedDefault = floatConst ? NumRef::ConstF(ParseFloat(n, d)) : NumRef::Const(ParseInt(n, d));
        if (choice.index && choice.indexed.empty() && !choice.indexedDefault.Present()) throw RUNTIME_EXCEPTION("Node '%s' has an index but no indexed values", n->Name().c_str());
    }

    void Variables(const View& c, Node* n, FormulaVariables& vars, bool floatMode) {
        // The Name attribute is what the formula calls the variable, while the text names the
        // node. The link made by NumericRef lets a change of that node invalidate this one.
        for (pugi::xml_node e : Siblings{c.Own("pVariable")}) vars.variables.emplace_back(NameOf(e), NumericRef(n, e));
        for (pugi::xml_node e : Siblings{c.Own("Constant")}) {
            std::string_view text = Trimmed(e.child_value());
            // The spelling decides the type, not the formula's mode: "10" and "0x1E" are kept as
            // integers, "1.5" and "1e3" as floating-point numbers.
            vars.constants.emplace_back(NameOf(e), LooksFloat(text) ? NumRef::ConstF(ParseFloat(n, e)) : NumRef::Const(ParseInt(n, text)));
        }
        for (pugi::xml_node e : Siblings{c.Own("Expression")})
            vars.expressions.emplace_back(NameOf(e), Formula(std::string(Trimmed(e.child_value())), floatMode));
    }

    static Formula RequiredFormula(const View& c, PropName name, bool floatMode) {
        pugi::xml_node f = c.Own(name);
        if (!f) throw RUNTIME_EXCEPTION("Node '%s' has no <%s>", c.node->Name().c_str(), name.text);
        return Formula(std::string(Trimmed(f.child_value())), floatMode);
    }

    Node* RequiredRef(const View& c, PropName name, bool numeric) {
        pugi::xml_node r = c.Own(name);
        if (!r) throw RUNTIME_EXCEPTION("Node '%s' has no <%s>", c.node->Name().c_str(), name.text);
        return numeric ? NumericRef(c.node, r) : Ref(c.node, r);
    }

    static ESlope Slope(const View& c) {
        return ParseEnum<ESlope>(c.Own("Slope"), {{"Increasing", Increasing}, {"Decreasing", Decreasing}, {"Varying", Varying}, {"Automatic", Automatic}}, Automatic, c.node->Name());
    }

    void FloatDisplay(const View& c, FloatBase* n) {
        n->m_representation = Representation(c.Own("Representation"), n->Name());
        n->m_unit = Trimmed(c.Own("Unit").child_value());
        n->m_notation = ParseEnum<EDisplayNotation>(c.Own("DisplayNotation"), {{"Automatic", fnAutomatic}, {"Fixed", fnFixed}, {"Scientific", fnScientific}}, fnAutomatic, n->Name());
        // Without the element m_precision is not touched and keeps the value the node was built
        // with.
        if (auto p = c.Own("DisplayPrecision")) n->m_precision = ParseInt(n, p);
    }

    // Value, index choice and limits shared by Integer and Float.
    template <class N>
    void NumberValue(const View& c, N* n, bool isFloat) {
        // pValue is tried first, so a Value beside it is ignored and hasStored is not set by this
        // function.
        if (auto v = c.Own("pValue")) {
            n->choice.value = NumRef::Ref(NumericRef(n, v));
        } else if (auto v = c.Own("Value")) {
            // The type of the stored member picks the parser at compile time, which lets one
            // template serve both Integer and Float.
            if constexpr (std::is_floating_point_v<decltype(n->stored)>) n->stored = ParseFloat(n, v);
            else n->stored = ParseInt(n, v);
            n->hasStored = true;
        }
        // Has to run before the check below, because an index counts as a source for the value.
        Indexed(c, n->choice, isFloat);
        if (!n->choice.value.Present() && !n->hasStored && !n->choice.index)
            throw RUNTIME_EXCEPTION("%s '%s' has no value", n->NodeType(), n->Name().c_str());
        n->min = Prop(n, c.own, "Min", "pMin", isFloat);
        n->max = Prop(n, c.own, "Max", "pMax", isFloat);
        n->inc = Prop(n, c.own, "Inc", "pInc", isFloat);
    }

    void Configure(const View& c) {
        Common(c);
        Node* node = c.node;
        // The static casts are sound because Kind was chosen together with the node class when the
        // node was created. A new kind needs its row in kElementKinds, or its own Make call, and a
        // case here that casts to the same class.
        switch (c.kind) {
            case Kind::Category: {
                auto* n = static_cast<CategoryNode*>(node);
                for (pugi::xml_node f : Siblings{c.Own("pFeature")}) {
                    Node* t = Ref(n, f);
                    // The target learns that it is offered as a feature; the category lists it in
                    // document order.
                    t->MarkFeature();
                    n->features.push_back(t);
                }
                break;
            }
            case Kind::Integer: {
                auto* n = static_cast<IntegerNode*>(node);
                NumberValue(c, n, false);
                n->m_representation = Representation(c.Own("Representation"), n->Name());
                n->m_unit = Trimmed(c.Own("Unit").child_value());
                for (pugi::xml_node copy : Siblings{c.Own("pValueCopy")}) n->copies.push_back(NumericRef(n, copy));
                break;
            }
            // IntRegister serves three kinds. The flag says whether the description has to name
            // bits: a plain IntReg uses its whole length, while masked registers and struct
            // entries need Bit or both LSB and MSB.
            case Kind::IntReg: IntRegister(c, static_cast<IntRegNode*>(node), false); break;
            case Kind::MaskedIntReg:
            case Kind::StructEntry: IntRegister(c, static_cast<IntRegNode*>(node), true); break;
            case Kind::Float: {
                auto* n = static_cast<FloatNode*>(node);
                NumberValue(c, n, true);
                FloatDisplay(c, n);
                break;
            }
            case Kind::FloatReg: {
                auto* n = static_cast<FloatRegNode*>(node);
                Register(c, n);
                n->littleEndian = LittleEndian(c, n);
                if (!n->reg.length.node) {
                    int64_t len = n->reg.Length();
                    // Only the sizes of a single or double precision number make sense. As with
                    // integer registers, a length given by reference is not checked here.
                    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Float register '%s' has a length of %lld bytes", n->Name().c_str(), static_cast<long long>(len));
                }
                FloatDisplay(c, n);
                break;
            }
            case Kind::SwissKnife: {
                auto* n = static_cast<SwissKnifeNode*>(node);
                // The last argument selects floating-point evaluation. It has to be the same for
                // the expressions and the main formula, and the IntSwissKnife case passes false
                // for both.
                Variables(c, n, n->vars, true);
                n->formula = RequiredFormula(c, "Formula", true);
                FloatDisplay(c, n);
                break;
            }
            case Kind::IntSwissKnife: {
                auto* n = static_cast<IntSwissKnifeNode*>(node);
                Variables(c, n, n->vars, false);
                n->formula = RequiredFormula(c, "Formula", false);
                n->m_representation = Representation(c.Own("Representation"), n->Name());
                n->m_unit = Trimmed(c.Own("Unit").child_value());
                break;
            }
            case Kind::Converter: {
                auto* n = static_cast<ConverterNode*>(node);
                // A converter needs both formulas and a numeric target; any of them missing ends
                // the load. One set of variables, constants and expressions is kept for the two
                // formulas.
                Variables(c, n, n->vars, true);
                n->to = RequiredFormula(c, "FormulaTo", true);
                n->from = RequiredFormula(c, "FormulaFrom", true);
                n->target = RequiredRef(c, "pValue", true);
                n->slope = Slope(c);
                FloatDisplay(c, n);
                break;
            }
            case Kind::IntConverter: {
                auto* n = static_cast<IntConverterNode*>(node);
                Variables(c, n, n->vars, false);
                n->to = RequiredFormula(c, "FormulaTo", false);
                n->from = RequiredFormula(c, "FormulaFrom", false);
                n->target = RequiredRef(c, "pValue", true);
                n->slope = Slope(c);
                n->m_representation = Representation(c.Own("Representation"), n->Name());
                n->m_unit = Trimmed(c.Own("Unit").child_value());
                break;
            }
            case Kind::Enumeration: {
                auto* n = static_cast<EnumerationNode*>(node);
                if (auto v = c.Own("pValue")) n->value = NumRef::Ref(NumericRef(n, v));
                else if (auto v = c.Own("Value")) { n->stored = ParseInt(n, v); n->hasStored = true; }
                else throw RUNTIME_EXCEPTION("Enumeration '%s' has no value", n->Name().c_str());
                // Linked in one direction only. The entries become reachable from the enumeration,
                // but it is not added to their dependents, so this link does not carry a change of
                // an entry to the enumeration.
                for (EnumEntryNode* e : n->entries) n->AddReference(e);
                break;
            }
            case Kind::EnumEntry: {
                auto* n = static_cast<EnumEntryNode*>(node);
                pugi::xml_node v = c.Own("Value");
                if (!v) throw RUNTIME_EXCEPTION("Enumeration entry '%s' has no value", n->Name().c_str());
                n->value = ParseInt(n, v);
                // The flag tells an entry that states a number of its own from one that does not,
                // which the number alone could not show.
                if (auto nv = c.Own("NumericValue")) { n->numericValue = ParseFloat(n, nv); n->hasNumericValue = true; }
                n->selfClearing = Trimmed(c.Own("IsSelfClearing").child_value()) == "Yes";
                break;
            }
            case Kind::Boolean: {
                auto* n = static_cast<BooleanNode*>(node);
                if (auto v = c.Own("pValue")) n->value = NumRef::Ref(NumericRef(n, v));
                else if (auto v = c.Own("Value")) { n->stored = ParseInt(n, v); n->hasStored = true; }
                else throw RUNTIME_EXCEPTION("Boolean '%s' has no value", n->Name().c_str());
                // Without these elements the values the node was built with stay in force.
                if (auto on = c.Own("OnValue")) n->onValue = ParseInt(n, on);
                if (auto off = c.Own("OffValue")) n->offValue = ParseInt(n, off);
                break;
            }
            case Kind::Command: {
                auto* n = static_cast<CommandNode*>(node);
                n->target = RequiredRef(c, "pValue", true);
                // May be a constant or a reference, but one of them has to be there, because the
                // command has nothing to write otherwise.
                n->commandValue = Prop(n, c.own, "CommandValue", "pCommandValue", false);
                if (!n->commandValue.Present()) throw RUNTIME_EXCEPTION("Command '%s' has no command value", n->Name().c_str());
                break;
            }
            case Kind::String: {
                auto* n = static_cast<StringNode*>(node);
                if (auto v = c.Own("pValue")) {
                    // Uses Ref instead of NumericRef because the target holds text; the check that
                    // it does follows at once.
                    n->target = Ref(n, v);
                    if (!n->target->IsStringValued()) throw RUNTIME_EXCEPTION("String '%s': <pValue> names no text node", n->Name().c_str());
                } else if (auto v = c.Own("Value")) {
                    // Stored untrimmed, unlike the other values, because blanks at either end may
                    // belong to the text.
                    n->stored = v.child_value();
                } else {
                    throw RUNTIME_EXCEPTION("String '%s' has no value", n->Name().c_str());
                }
                break;
            }
            case Kind::StringReg: Register(c, static_cast<StringRegNode*>(node)); break;
            case Kind::Register: Register(c, static_cast<RegisterNode*>(node)); break;
            case Kind::Port:
                static_cast<PortNode*>(node)->swapEndianess = Trimmed(c.Own("SwapEndianess").child_value()) == "Yes";
                break;
            case Kind::Plain: break;
        }
    }

    NodeMapImpl& m_map;
    // Needed during the load only: the nodes belong to the map, and these entries pair each one
    // with its kind and XML element until it is configured.
    std::vector<Created> m_created;
};

void NodeMapImpl::Load(std::string xmlText) {
    size_t start = xmlText.find('<');
    if (start == std::string::npos) throw RUNTIME_EXCEPTION("The camera description is not XML");
    // Collections of descriptions put an identification line before the XML.
    m_text = xmlText.substr(start);
    // Parsing in place makes the document point into m_text and rewrite it, so m_text has to stay
    // alive and untouched for as long as m_doc is used.
    pugi::xml_parse_result result = m_doc.load_buffer_inplace(m_text.data(), m_text.size(), pugi::parse_default, pugi::encoding_utf8);
    // The parser counts from the first '<', so the skipped prefix is added back: an error at 5
    // after a 20-byte line is reported at offset 25 of the text passed in.
    if (!result)
        throw RUNTIME_EXCEPTION("The camera description is not well-formed XML: %s at offset %lld", result.description(),
                                static_cast<long long>(result.offset + static_cast<ptrdiff_t>(start)));
    pugi::xml_node root = m_doc.document_element();
    // Text without a root element ends here too, since an empty handle has the name "".
    if (std::strcmp(root.name(), "RegisterDescription") != 0)
        throw RUNTIME_EXCEPTION("The camera description's root element is <%s>, not <RegisterDescription>", root.name());
    Loader(*this).Run(root);
    // The walks push each node once at most; reserved now, they never allocate.
    m_work.reserve(m_nodes.size() + 1);
}

// Needs the exact name, case included, and returns null when there is none. The callers in the
// loader turn that into an exception with the referring node's name.
Node* NodeMapImpl::Find(std::string_view name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

void NodeMapImpl::GetNodes(NodeList_t& Nodes) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The caller's list is replaced, not extended. It follows the order of creation and includes
    // the nodes made for enumeration entries and address formulas. The pointers remain the map's
    // property.
    Nodes.clear();
    Nodes.reserve(m_nodes.size());
    for (const auto& n : m_nodes) Nodes.push_back(n.get());
}

INode* NodeMapImpl::GetNode(const gcstring& Name) const {
    return Find(Name);
}

void NodeMapImpl::InvalidateNodes() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The marks may be left as they are: a set one is still true once the caches are empty, and a
    // clear one merely costs the next walk some extra steps.
    for (const auto& n : m_nodes) n->DropCache();
}

bool NodeMapImpl::Connect(IPort* pPort, const gcstring& PortName) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto* port = dynamic_cast<PortNode*>(Find(PortName));
    // An unknown name and a node that is not a port are treated alike: the call reports false and
    // changes nothing.
    if (!port) return false;
    port->port = pPort;
    // Contents read through the previous port say nothing about the new one, so they must not be
    // served from the cache.
    for (RegisterCore* r : port->registers) r->Drop();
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
    // In a chain where B depends on A and C on B, a change of A drops B and C and marks all three.
    // A change of B right after that returns here at once.
    if (changed->m_dependentsDropped) return;
    changed->m_dependentsDropped = true;
    // The list is shared with CacheFilled, so neither walk may start while another is under way;
    // clearing it would lose the nodes still waiting. Using a list instead of recursion keeps long
    // chains off the stack.
    m_work.clear();
    m_work.push_back(changed);
    while (!m_work.empty()) {
        Node* n = m_work.back();
        m_work.pop_back();
        ++m_steps;
        for (Node* d : n->m_dependents) {
            // Comes before the test of the mark, because the mark speaks of the nodes below d and
            // not of d itself, which may still hold a value.
            d->DropCache();
            if (d->m_dependentsDropped) continue;
            // Set before d is visited, so a node reached along several paths, or through a cycle,
            // is pushed once.
            d->m_dependentsDropped = true;
            m_work.push_back(d);
        }
    }
}

// References include every node whose changes reach this one (and a few
// more, such as the port, whose marks are cleared harmlessly).
void NodeMapImpl::CacheFilled(Node* filled) {
    m_work.clear();
    m_work.push_back(filled);
    while (!m_work.empty()) {
        Node* n = m_work.back();
        m_work.pop_back();
        // The mark of the filled node itself is left alone, since it describes that node's
        // dependents. If C depends on B and B on A, filling C clears B and A, and the next change
        // of A walks down to C again.
        for (Node* source : n->m_references) {
            if (!source->m_dependentsDropped) continue;
            source->m_dependentsDropped = false;
            ++m_steps;
            m_work.push_back(source);
        }
    }
}

}  // namespace GenApi
