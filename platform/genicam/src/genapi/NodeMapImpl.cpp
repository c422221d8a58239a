#include "NodeMapImpl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace GenApi {

namespace {

std::string_view Trimmed(const char* text) {
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <class T>
T ParseEnum(pugi::xml_node element, std::initializer_list<std::pair<const char*, T>> table, T fallback, const std::string& nodeName) {
    if (!element) return fallback;
    std::string_view text = Trimmed(element.child_value());
    for (const auto& [name, value] : table) if (text == name) return value;
    throw RUNTIME_EXCEPTION("Node '%s': '%.*s' is not a valid %s", nodeName.c_str(), static_cast<int>(text.size()), text.data(), element.name());
}

EAccessMode ParseAccess(pugi::xml_node e, EAccessMode fallback, const std::string& n) {
    return ParseEnum<EAccessMode>(e, {{"RO", RO}, {"RW", RW}, {"WO", WO}, {"NA", NA}, {"NI", NI}}, fallback, n);
}

}  // namespace

// The loader: builds the nodes of a parsed description and links them.
class Loader {
public:
    explicit Loader(NodeMapImpl& map) : m_map(map) {}

    void Run(pugi::xml_node root) {
        CreateAll(root);
        m_map.m_byName.reserve(m_created.size() * 2);
        for (const Created& c : m_created) {
            if (!m_map.m_byName.emplace(std::string_view(c.node->Name()), c.node).second)
                throw RUNTIME_EXCEPTION("Node '%s' is defined twice", c.node->Name().c_str());
        }
        for (const Created& c : m_created) Configure(c);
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

    template <class T>
    T* Make(Kind kind, const std::string& name, const char* type, pugi::xml_node xml, pugi::xml_node shared = {}) {
        if (name.empty()) throw RUNTIME_EXCEPTION("A %s element has no name", xml.name());
        auto node = std::make_unique<T>(&m_map, name, type, xml);
        T* raw = node.get();
        m_map.m_nodes.push_back(std::move(node));
        m_created.push_back({raw, kind, xml, shared});
        return raw;
    }

    static std::string NameOf(pugi::xml_node e) { return e.attribute("Name").value(); }

    void CreateInlineKnives(pugi::xml_node e, const std::string& owner) {
        int n = 0;
        for (pugi::xml_node k : e.children("IntSwissKnife")) {
            std::string name = NameOf(k);
            if (name.empty()) name = owner + "_Address" + std::to_string(n++);
            Make<IntSwissKnifeNode>(Kind::IntSwissKnife, name, "IntSwissKnife", k);
        }
    }

    void CreateAll(pugi::xml_node parent) {
        for (pugi::xml_node e : parent.children()) {
            if (e.type() != pugi::node_element) continue;
            const char* t = e.name();
            std::string name = NameOf(e);
            if (!std::strcmp(t, "Group")) { CreateAll(e); continue; }
            if (!std::strcmp(t, "Category")) Make<CategoryNode>(Kind::Category, name, "Category", e);
            else if (!std::strcmp(t, "Integer")) Make<IntegerNode>(Kind::Integer, name, "Integer", e);
            else if (!std::strcmp(t, "IntReg")) { Make<IntRegNode>(Kind::IntReg, name, "IntReg", e); CreateInlineKnives(e, name); }
            else if (!std::strcmp(t, "MaskedIntReg")) { Make<IntRegNode>(Kind::MaskedIntReg, name, "MaskedIntReg", e); CreateInlineKnives(e, name); }
            else if (!std::strcmp(t, "Float")) Make<FloatNode>(Kind::Float, name, "Float", e);
            else if (!std::strcmp(t, "FloatReg")) { Make<FloatRegNode>(Kind::FloatReg, name, "FloatReg", e); CreateInlineKnives(e, name); }
            else if (!std::strcmp(t, "SwissKnife")) Make<SwissKnifeNode>(Kind::SwissKnife, name, "SwissKnife", e);
            else if (!std::strcmp(t, "IntSwissKnife")) Make<IntSwissKnifeNode>(Kind::IntSwissKnife, name, "IntSwissKnife", e);
            else if (!std::strcmp(t, "Converter")) Make<ConverterNode>(Kind::Converter, name, "Converter", e);
            else if (!std::strcmp(t, "IntConverter")) Make<IntConverterNode>(Kind::IntConverter, name, "IntConverter", e);
            else if (!std::strcmp(t, "Boolean")) Make<BooleanNode>(Kind::Boolean, name, "Boolean", e);
            else if (!std::strcmp(t, "Command")) Make<CommandNode>(Kind::Command, name, "Command", e);
            else if (!std::strcmp(t, "String")) Make<StringNode>(Kind::String, name, "String", e);
            else if (!std::strcmp(t, "StringReg")) { Make<StringRegNode>(Kind::StringReg, name, "StringReg", e); CreateInlineKnives(e, name); }
            else if (!std::strcmp(t, "Register")) { Make<RegisterNode>(Kind::Register, name, "Register", e); CreateInlineKnives(e, name); }
            else if (!std::strcmp(t, "Port")) Make<PortNode>(Kind::Port, name, "Port", e);
            else if (!std::strcmp(t, "Enumeration")) {
                auto* en = Make<EnumerationNode>(Kind::Enumeration, name, "Enumeration", e);
                for (pugi::xml_node entry : e.children("EnumEntry")) {
                    std::string entryName = NameOf(entry);
                    if (entryName.empty()) throw RUNTIME_EXCEPTION("Enumeration '%s' has an entry without a name", name.c_str());
                    std::string nodeName = entryName.rfind("EnumEntry_", 0) == 0 ? entryName : "EnumEntry_" + name + "_" + entryName;
                    auto* node = Make<EnumEntryNode>(Kind::EnumEntry, nodeName, "EnumEntry", entry);
                    pugi::xml_node symbolic = entry.child("Symbolic");
                    node->symbolic = symbolic ? std::string(Trimmed(symbolic.child_value())) : entryName;
                    m_created.back().owner = en;
                    en->entries.push_back(node);
                }
            } else if (!std::strcmp(t, "StructReg")) {
                CreateInlineKnives(e, name);
                for (pugi::xml_node entry : e.children("StructEntry"))
                    Make<IntRegNode>(Kind::StructEntry, NameOf(entry), "MaskedIntReg", entry, e);
            } else if (!name.empty()) {
                Make<Node>(Kind::Plain, name, "Node", e);
            }
        }
    }

    // ---- references and constants ----

    Node* Ref(Node* from, pugi::xml_node e) {
        std::string_view target = Trimmed(e.child_value());
        Node* t = m_map.Find(target);
        if (!t)
            throw RUNTIME_EXCEPTION("Node '%s' refers to the missing node '%.*s' in <%s>", from->Name().c_str(),
                                    static_cast<int>(target.size()), target.data(), e.name());
        from->AddReference(t);
        t->AddDependent(from);
        return t;
    }

    Node* NumericRef(Node* from, pugi::xml_node e) {
        Node* t = Ref(from, e);
        if (!t->IsNumeric())
            throw RUNTIME_EXCEPTION("Node '%s': <%s> names '%s', a %s without a numeric value", from->Name().c_str(), e.name(),
                                    t->Name().c_str(), t->NodeType());
        return t;
    }

    static int64_t ParseInt(const Node* n, std::string_view text) {
        std::string s(text);
        errno = 0;
        char* end = nullptr;
        int64_t v;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) v = static_cast<int64_t>(std::strtoull(s.c_str() + 2, &end, 16));
        else if (!s.empty() && s[0] == '-') v = std::strtoll(s.c_str(), &end, 10);
        else v = static_cast<int64_t>(std::strtoull(s.c_str(), &end, 10));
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
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return false;
        return s.find_first_of(".eE") != std::string_view::npos || s == "inf" || s == "-inf";
    }

    // A property given either as <Name> (constant) or <pName> (reference).
    NumRef Prop(Node* n, pugi::xml_node e, const char* constName, const char* refName, bool floatConst) {
        if (pugi::xml_node r = e.child(refName)) return NumRef::Ref(NumericRef(n, r));
        if (pugi::xml_node c = e.child(constName)) {
            if (floatConst) return NumRef::ConstF(ParseFloat(n, c));
            return NumRef::Const(ParseInt(n, c));
        }
        return {};
    }

    // ---- configuration ----

    // An element of the node, or of its StructReg for the shared properties.
    static pugi::xml_node Child(const Created& c, const char* name) {
        pugi::xml_node found = c.xml.child(name);
        if (!found && c.shared) found = c.shared.child(name);
        return found;
    }

    void Common(const Created& c) {
        Node* n = c.node;
        const std::string& name = n->Name();
        n->m_visibility = ParseEnum<EVisibility>(Child(c, "Visibility"), {{"Beginner", Beginner}, {"Expert", Expert}, {"Guru", Guru}, {"Invisible", Invisible}}, Beginner, name);
        n->m_imposed = ParseAccess(Child(c, "ImposedAccessMode"), RW, name);
        if (auto e = Child(c, "pIsImplemented")) n->m_isImplemented = NumericRef(n, e);
        if (auto e = Child(c, "pIsAvailable")) n->m_isAvailable = NumericRef(n, e);
        if (auto e = Child(c, "pIsLocked")) n->m_isLocked = NumericRef(n, e);
        if (auto e = Child(c, "PollingTime")) n->m_pollingTime = ParseInt(n, e);
        if (auto e = c.xml.child("IsDeprecated")) n->m_deprecated = Trimmed(e.child_value()) == "Yes";
        n->m_nameSpace = std::strcmp(c.xml.attribute("NameSpace").value(), "Standard") == 0 ? Standard : Custom;
        auto invalidators = [&](pugi::xml_node holder) {
            for (pugi::xml_node inv : holder.children("pInvalidator")) Ref(n, inv);
        };
        invalidators(c.xml);
        if (c.shared) invalidators(c.shared);
        for (pugi::xml_node sel : c.xml.children("pSelected")) {
            Node* t = Ref(n, sel);
            n->AddSelected(t);
            t->AddSelecting(n);
        }
    }

    template <class RegNode>
    void Register(const Created& c, RegNode* n) {
        RegisterCore& reg = n->reg;
        pugi::xml_node holder = c.shared ? c.shared : c.xml;
        for (pugi::xml_node part : holder.children()) {
            const char* t = part.name();
            if (!std::strcmp(t, "Address")) reg.addresses.push_back(NumRef::Const(ParseInt(n, part)));
            else if (!std::strcmp(t, "pAddress")) reg.addresses.push_back(NumRef::Ref(NumericRef(n, part)));
            else if (!std::strcmp(t, "IntSwissKnife")) {
                std::string knife = NameOf(part);
                Node* k = knife.empty() ? nullptr : m_map.Find(knife);
                if (!k) throw RUNTIME_EXCEPTION("Node '%s': unnamed address formula", n->Name().c_str());
                n->AddReference(k);
                k->AddDependent(n);
                reg.addresses.push_back(NumRef::Ref(k));
            } else if (!std::strcmp(t, "pIndex")) {
                RegisterCore::IndexPart index{NumericRef(n, part), {}};
                if (auto offset = part.attribute("Offset")) index.offset = NumRef::Const(ParseInt(n, Trimmed(offset.value())));
                else if (auto pOffset = part.attribute("pOffset")) {
                    Node* t = m_map.Find(Trimmed(pOffset.value()));
                    if (!t || !t->IsNumeric()) throw RUNTIME_EXCEPTION("Node '%s': bad pOffset '%s'", n->Name().c_str(), pOffset.value());
                    n->AddReference(t);
                    t->AddDependent(n);
                    index.offset = NumRef::Ref(t);
                }
                reg.indexes.push_back(index);
            }
        }
        if (reg.addresses.empty() && reg.indexes.empty()) throw RUNTIME_EXCEPTION("Register node '%s' has no address", n->Name().c_str());
        reg.length = Prop(n, holder, "Length", "pLength", false);
        if (!reg.length.Present()) throw RUNTIME_EXCEPTION("Register node '%s' has no length", n->Name().c_str());
        if (!reg.length.node) (void)reg.Length();  // rejects absurd constant lengths now
        reg.access = ParseAccess(Child(c, "AccessMode"), RW, n->Name());
        reg.caching = ParseEnum<ECachingMode>(Child(c, "Cachable"), {{"NoCache", NoCache}, {"WriteThrough", WriteThrough}, {"WriteAround", WriteAround}}, WriteThrough, n->Name());
        reg.polled = static_cast<bool>(Child(c, "PollingTime"));
        pugi::xml_node portRef = holder.child("pPort");
        if (!portRef) throw RUNTIME_EXCEPTION("Register node '%s' has no port", n->Name().c_str());
        auto* port = dynamic_cast<PortNode*>(Ref(n, portRef));
        if (!port) throw RUNTIME_EXCEPTION("Register node '%s': <pPort> names a node that is no port", n->Name().c_str());
        reg.port = port;
        port->registers.push_back(&reg);
    }

    static bool LittleEndian(const Created& c, const Node* n) {
        return ParseEnum<EEndianess>(Child(c, "Endianess"), {{"LittleEndian", GenApi::LittleEndian}, {"BigEndian", BigEndian}}, GenApi::LittleEndian, n->Name()) == GenApi::LittleEndian;
    }

    static ERepresentation Representation(pugi::xml_node e, const std::string& n) {
        return ParseEnum<ERepresentation>(e, {{"Linear", Linear}, {"Logarithmic", Logarithmic}, {"Boolean", Boolean}, {"PureNumber", PureNumber},
                                              {"HexNumber", HexNumber}, {"IPV4Address", IPV4Address}, {"MACAddress", MACAddress}},
                                          _UndefinedRepresentation, n);
    }

    void IntRegister(const Created& c, IntRegNode* n, bool masked) {
        Register(c, n);
        n->littleEndian = LittleEndian(c, n);
        n->isSigned = ParseEnum<ESign>(Child(c, "Sign"), {{"Signed", Signed}, {"Unsigned", Unsigned}}, Unsigned, n->Name()) == Signed;
        n->m_representation = Representation(Child(c, "Representation"), n->Name());
        n->m_unit = Trimmed(Child(c, "Unit").child_value());
        int64_t len = n->reg.length.node ? 8 : n->reg.Length();
        if (len < 1 || len > 8) throw RUNTIME_EXCEPTION("Integer register '%s' has a length of %lld bytes", n->Name().c_str(), static_cast<long long>(len));
        if (!masked) return;
        n->masked = true;
        int64_t a, b;
        if (auto bit = c.xml.child("Bit")) a = b = ParseInt(n, bit);
        else {
            pugi::xml_node lsb = c.xml.child("LSB"), msb = c.xml.child("MSB");
            if (!lsb || !msb) throw RUNTIME_EXCEPTION("Masked register '%s' names no bits", n->Name().c_str());
            a = ParseInt(n, lsb);
            b = ParseInt(n, msb);
        }
        int64_t bits = len * 8;
        if (a < 0 || b < 0 || a >= bits || b >= bits) throw RUNTIME_EXCEPTION("Masked register '%s': bit outside its %lld-byte register", n->Name().c_str(), static_cast<long long>(len));
        if (!n->littleEndian) {
            a = bits - 1 - a;
            b = bits - 1 - b;
        }
        n->lsb = static_cast<int>(std::min(a, b));
        n->msb = static_cast<int>(std::max(a, b));
    }

    template <class N>
    void Indexed(const Created& c, N* n, bool floatConst) {
        if (auto idx = c.xml.child("pIndex")) n->index = NumericRef(n, idx);
        for (pugi::xml_node e : c.xml.children()) {
            const char* t = e.name();
            bool constant = !std::strcmp(t, "ValueIndexed"), reference = !std::strcmp(t, "pValueIndexed");
            if (constant || reference) {
                int64_t key = ParseInt(n, Trimmed(e.attribute("Index").value()));
                NumRef ref = reference ? NumRef::Ref(NumericRef(n, e)) : floatConst ? NumRef::ConstF(ParseFloat(n, e)) : NumRef::Const(ParseInt(n, e));
                n->indexed.emplace_back(key, ref);
            }
        }
        if (auto d = c.xml.child("pValueDefault")) n->indexedDefault = NumRef::Ref(NumericRef(n, d));
        else if (auto d = c.xml.child("ValueDefault")) n->indexedDefault = floatConst ? NumRef::ConstF(ParseFloat(n, d)) : NumRef::Const(ParseInt(n, d));
        if (n->index && n->indexed.empty() && !n->indexedDefault.Present()) throw RUNTIME_EXCEPTION("Node '%s' has an index but no indexed values", n->Name().c_str());
    }

    void Variables(const Created& c, Node* n, FormulaVariables& vars, bool floatMode) {
        for (pugi::xml_node e : c.xml.children()) {
            const char* t = e.name();
            if (!std::strcmp(t, "pVariable")) vars.variables.emplace_back(NameOf(e), NumericRef(n, e));
            else if (!std::strcmp(t, "Constant")) {
                std::string_view text = Trimmed(e.child_value());
                vars.constants.emplace_back(NameOf(e), LooksFloat(text) ? NumRef::ConstF(ParseFloat(n, e)) : NumRef::Const(ParseInt(n, text)));
            } else if (!std::strcmp(t, "Expression")) {
                vars.expressions.emplace_back(NameOf(e), Formula(std::string(Trimmed(e.child_value())), floatMode));
            }
        }
    }

    static Formula RequiredFormula(const Created& c, const char* name, bool floatMode) {
        pugi::xml_node f = c.xml.child(name);
        if (!f) throw RUNTIME_EXCEPTION("Node '%s' has no <%s>", c.node->Name().c_str(), name);
        return Formula(std::string(Trimmed(f.child_value())), floatMode);
    }

    Node* RequiredRef(const Created& c, const char* name, bool numeric) {
        pugi::xml_node r = c.xml.child(name);
        if (!r) throw RUNTIME_EXCEPTION("Node '%s' has no <%s>", c.node->Name().c_str(), name);
        return numeric ? NumericRef(c.node, r) : Ref(c.node, r);
    }

    static ESlope Slope(const Created& c) {
        return ParseEnum<ESlope>(c.xml.child("Slope"), {{"Increasing", Increasing}, {"Decreasing", Decreasing}, {"Varying", Varying}, {"Automatic", Automatic}}, Automatic, c.node->Name());
    }

    void FloatDisplay(const Created& c, FloatBase* n) {
        n->m_representation = Representation(c.xml.child("Representation"), n->Name());
        n->m_unit = Trimmed(c.xml.child("Unit").child_value());
        n->m_notation = ParseEnum<EDisplayNotation>(c.xml.child("DisplayNotation"), {{"Automatic", fnAutomatic}, {"Fixed", fnFixed}, {"Scientific", fnScientific}}, fnAutomatic, n->Name());
        if (auto p = c.xml.child("DisplayPrecision")) n->m_precision = ParseInt(n, p);
    }

    void Configure(const Created& c) {
        Common(c);
        Node* node = c.node;
        switch (c.kind) {
            case Kind::Category: {
                auto* n = static_cast<CategoryNode*>(node);
                for (pugi::xml_node f : c.xml.children("pFeature")) {
                    Node* t = Ref(n, f);
                    t->MarkFeature();
                    n->features.push_back(t);
                }
                break;
            }
            case Kind::Integer: {
                auto* n = static_cast<IntegerNode*>(node);
                if (auto v = c.xml.child("pValue")) n->value = NumRef::Ref(NumericRef(n, v));
                else if (auto v = c.xml.child("Value")) { n->stored = ParseInt(n, v); n->hasStored = true; }
                Indexed(c, n, false);
                if (!n->value.Present() && !n->hasStored && !n->index) throw RUNTIME_EXCEPTION("Integer '%s' has no value", n->Name().c_str());
                n->min = Prop(n, c.xml, "Min", "pMin", false);
                n->max = Prop(n, c.xml, "Max", "pMax", false);
                n->inc = Prop(n, c.xml, "Inc", "pInc", false);
                n->m_representation = Representation(c.xml.child("Representation"), n->Name());
                n->m_unit = Trimmed(c.xml.child("Unit").child_value());
                for (pugi::xml_node copy : c.xml.children("pValueCopy")) n->copies.push_back(NumericRef(n, copy));
                break;
            }
            case Kind::IntReg: IntRegister(c, static_cast<IntRegNode*>(node), false); break;
            case Kind::MaskedIntReg:
            case Kind::StructEntry: IntRegister(c, static_cast<IntRegNode*>(node), true); break;
            case Kind::Float: {
                auto* n = static_cast<FloatNode*>(node);
                if (auto v = c.xml.child("pValue")) n->value = NumRef::Ref(NumericRef(n, v));
                else if (auto v = c.xml.child("Value")) { n->stored = ParseFloat(n, v); n->hasStored = true; }
                Indexed(c, n, true);
                if (!n->value.Present() && !n->hasStored && !n->index) throw RUNTIME_EXCEPTION("Float '%s' has no value", n->Name().c_str());
                n->min = Prop(n, c.xml, "Min", "pMin", true);
                n->max = Prop(n, c.xml, "Max", "pMax", true);
                n->inc = Prop(n, c.xml, "Inc", "pInc", true);
                FloatDisplay(c, n);
                break;
            }
            case Kind::FloatReg: {
                auto* n = static_cast<FloatRegNode*>(node);
                Register(c, n);
                n->littleEndian = LittleEndian(c, n);
                if (!n->reg.length.node) {
                    int64_t len = n->reg.Length();
                    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Float register '%s' has a length of %lld bytes", n->Name().c_str(), static_cast<long long>(len));
                }
                FloatDisplay(c, n);
                break;
            }
            case Kind::SwissKnife: {
                auto* n = static_cast<SwissKnifeNode*>(node);
                Variables(c, n, n->vars, true);
                n->formula = RequiredFormula(c, "Formula", true);
                FloatDisplay(c, n);
                break;
            }
            case Kind::IntSwissKnife: {
                auto* n = static_cast<IntSwissKnifeNode*>(node);
                Variables(c, n, n->vars, false);
                n->formula = RequiredFormula(c, "Formula", false);
                n->m_representation = Representation(c.xml.child("Representation"), n->Name());
                n->m_unit = Trimmed(c.xml.child("Unit").child_value());
                break;
            }
            case Kind::Converter: {
                auto* n = static_cast<ConverterNode*>(node);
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
                n->m_representation = Representation(c.xml.child("Representation"), n->Name());
                n->m_unit = Trimmed(c.xml.child("Unit").child_value());
                break;
            }
            case Kind::Enumeration: {
                auto* n = static_cast<EnumerationNode*>(node);
                if (auto v = c.xml.child("pValue")) n->value = NumRef::Ref(NumericRef(n, v));
                else if (auto v = c.xml.child("Value")) { n->stored = ParseInt(n, v); n->hasStored = true; }
                else throw RUNTIME_EXCEPTION("Enumeration '%s' has no value", n->Name().c_str());
                for (EnumEntryNode* e : n->entries) n->AddReference(e);
                break;
            }
            case Kind::EnumEntry: {
                auto* n = static_cast<EnumEntryNode*>(node);
                pugi::xml_node v = c.xml.child("Value");
                if (!v) throw RUNTIME_EXCEPTION("Enumeration entry '%s' has no value", n->Name().c_str());
                n->value = ParseInt(n, v);
                if (auto nv = c.xml.child("NumericValue")) { n->numericValue = ParseFloat(n, nv); n->hasNumericValue = true; }
                n->selfClearing = Trimmed(c.xml.child("IsSelfClearing").child_value()) == "Yes";
                break;
            }
            case Kind::Boolean: {
                auto* n = static_cast<BooleanNode*>(node);
                if (auto v = c.xml.child("pValue")) n->value = NumRef::Ref(NumericRef(n, v));
                else if (auto v = c.xml.child("Value")) { n->stored = ParseInt(n, v); n->hasStored = true; }
                else throw RUNTIME_EXCEPTION("Boolean '%s' has no value", n->Name().c_str());
                if (auto on = c.xml.child("OnValue")) n->onValue = ParseInt(n, on);
                if (auto off = c.xml.child("OffValue")) n->offValue = ParseInt(n, off);
                break;
            }
            case Kind::Command: {
                auto* n = static_cast<CommandNode*>(node);
                n->target = RequiredRef(c, "pValue", true);
                n->commandValue = Prop(n, c.xml, "CommandValue", "pCommandValue", false);
                if (!n->commandValue.Present()) throw RUNTIME_EXCEPTION("Command '%s' has no command value", n->Name().c_str());
                break;
            }
            case Kind::String: {
                auto* n = static_cast<StringNode*>(node);
                if (auto v = c.xml.child("pValue")) {
                    n->target = Ref(n, v);
                    if (!n->target->IsStringValued()) throw RUNTIME_EXCEPTION("String '%s': <pValue> names no text node", n->Name().c_str());
                } else if (auto v = c.xml.child("Value")) {
                    n->stored = v.child_value();
                } else {
                    throw RUNTIME_EXCEPTION("String '%s' has no value", n->Name().c_str());
                }
                break;
            }
            case Kind::StringReg: Register(c, static_cast<StringRegNode*>(node)); break;
            case Kind::Register: Register(c, static_cast<RegisterNode*>(node)); break;
            case Kind::Port:
            case Kind::Plain: break;
        }
    }

    NodeMapImpl& m_map;
    std::vector<Created> m_created;
};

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
    Loader(*this).Run(root);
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
}

bool NodeMapImpl::Connect(IPort* pPort, const gcstring& PortName) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto* port = dynamic_cast<PortNode*>(Find(PortName));
    if (!port) return false;
    port->port = pPort;
    for (RegisterCore* r : port->registers) r->Drop();
    return true;
}

bool NodeMapImpl::Connect(IPort* pPort) const { return Connect(pPort, "Device"); }

void NodeMapImpl::InvalidateDependents(Node* changed) {
    if (++m_mark == 0) {
        for (auto& n : m_nodes) n->m_visitMark = 0;
        m_mark = 1;
    }
    m_work.clear();
    changed->m_visitMark = m_mark;
    m_work.push_back(changed);
    while (!m_work.empty()) {
        Node* n = m_work.back();
        m_work.pop_back();
        for (Node* d : n->m_dependents) {
            if (d->m_visitMark == m_mark) continue;
            d->m_visitMark = m_mark;
            d->DropCache();
            m_work.push_back(d);
        }
    }
}

}  // namespace GenApi
