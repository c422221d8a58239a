// A node's element of the description, read while the node is configured:
// its properties indexed once, and the parsers every node type shares.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "formula.h"
#include "node.h"

namespace GenApi {

std::string_view Trimmed(const char* text);

// Property elements the loader reads. PropName resolves a name to its slot
// when the loader is compiled, so that a lookup costs one array access.
inline constexpr std::string_view kPropNames[] = {
    "Visibility", "ImposedAccessMode", "pIsImplemented", "pIsAvailable", "pIsLocked", "PollingTime", "IsDeprecated",
    "pInvalidator", "pSelected", "pValue", "Value", "pIndex", "ValueIndexed", "pValueIndexed", "ValueDefault",
    "pValueDefault", "Min", "pMin", "Max", "pMax", "Inc", "pInc", "Representation", "Unit", "pValueCopy", "Address",
    "pAddress", "IntSwissKnife", "Length", "pLength", "AccessMode", "Cachable", "pPort", "Endianess", "Sign", "Bit",
    "LSB", "MSB", "DisplayNotation", "DisplayPrecision", "Formula", "FormulaTo", "FormulaFrom", "pVariable", "Constant",
    "Expression", "Slope", "pFeature", "NumericValue", "IsSelfClearing", "OnValue", "OffValue", "CommandValue",
    "pCommandValue", "SwapEndianess", "Symbolic"};

struct PropName {
    consteval PropName(const char* name) : text(name), id(-1) {
        for (size_t i = 0; i < std::size(kPropNames); ++i)
            if (kPropNames[i] == name) id = static_cast<int>(i);
        if (id < 0) throw "not a property the loader knows";  // fails the build
    }
    const char* text;
    int id;
};

// The first child element of each property name, found in one pass: the
// loader asks every element for a dozen properties, and asking pugixml each
// time would scan the children again and again.
class Props {
public:
    void Build(pugi::xml_node element);
    pugi::xml_node Get(PropName name) const { return m_first[static_cast<size_t>(name.id)]; }

private:
    std::array<pugi::xml_node, std::size(kPropNames)> m_first;
};

// Every element of one name, from the first one on.
struct Siblings {
    pugi::xml_node first;
    struct Iterator {
        pugi::xml_node node;
        pugi::xml_node operator*() const { return node; }
        Iterator& operator++() {
            node = node.next_sibling(node.name());
            return *this;
        }
        bool operator!=(const Iterator& other) const { return node != other.node; }
    };
    Iterator begin() const { return {first}; }
    Iterator end() const { return {pugi::xml_node()}; }
};

class NodeDescription {
public:
    // shared: the StructReg around a StructEntry, whose properties the entry shares.
    NodeDescription(NodeMapImpl& map, Node* node, pugi::xml_node xml, pugi::xml_node shared);

    Node* node() const { return m_node; }
    pugi::xml_node Xml() const { return m_xml; }
    pugi::xml_node Own(PropName name) const { return m_own.Get(name); }
    Siblings OwnAll(PropName name) const { return {m_own.Get(name)}; }
    // A property of the node, or of its StructReg for the shared ones.
    pugi::xml_node Any(PropName name) const {
        pugi::xml_node found = m_own.Get(name);
        return found || !m_shared ? found : m_sharedProps.Get(name);
    }
    // Where a register's location is given: the StructReg for its entries.
    const Props& Location() const { return m_shared ? m_sharedProps : m_own; }
    const Props* Shared() const { return m_shared ? &m_sharedProps : nullptr; }

    int64_t Int(std::string_view text) const;
    int64_t Int(pugi::xml_node e) const { return Int(Trimmed(e.child_value())); }
    double Float(pugi::xml_node e) const;
    // An integer, or a float when the text has a point or an exponent.
    NumRef Constant(pugi::xml_node e) const;
    bool Yes(pugi::xml_node e) const { return Trimmed(e.child_value()) == "Yes"; }

    // The node an element names.
    Node* Named(pugi::xml_node e) const;
    // The node an element names; the described node depends on it.
    Node* Ref(pugi::xml_node e) const;
    Node* NumericRef(pugi::xml_node e) const;
    // Links a node found otherwise than by an element's text.
    void DependOn(Node* target) const;
    Node* Find(std::string_view name) const;
    Node* RequiredRef(PropName name, bool numeric) const;
    Formula RequiredFormula(PropName name, bool floatMode) const;
    // A property given either as <Name> (constant) or <pName> (reference).
    NumRef Number(const Props& from, PropName constName, PropName refName, bool floatConst) const;
    NumRef Number(PropName constName, PropName refName, bool floatConst) const {
        return Number(m_own, constName, refName, floatConst);
    }

    template <class T>
    T Enum(pugi::xml_node element, std::initializer_list<std::pair<const char*, T>> table, T fallback) const {
        if (!element) return fallback;
        std::string_view text = Trimmed(element.child_value());
        for (const auto& [name, value] : table)
            if (text == name) return value;
        throw BadEnum(element, text);
    }
    EAccessMode Access(pugi::xml_node e, EAccessMode fallback) const;
    ERepresentation Representation(pugi::xml_node e) const;
    bool LittleEndian() const;

private:
    GenICam::RuntimeException BadEnum(pugi::xml_node element, std::string_view text) const;

    NodeMapImpl& m_map;
    Node* m_node;
    pugi::xml_node m_xml;
    pugi::xml_node m_shared;
    Props m_own, m_sharedProps;
};

// Value, index choice and limits shared by Integer and Float.
template <class N>
void ConfigureNumber(const NodeDescription& d, N* n, bool isFloat) {
    if (auto v = d.Own("pValue")) {
        n->choice.value = NumRef::Ref(d.NumericRef(v));
    } else if (auto v = d.Own("Value")) {
        if constexpr (std::is_floating_point_v<decltype(n->stored)>) n->stored = d.Float(v);
        else n->stored = d.Int(v);
        n->hasStored = true;
    }
    n->choice.Configure(d, isFloat);
    if (!n->choice.value.Present() && !n->hasStored && !n->choice.index)
        throw RUNTIME_EXCEPTION("%s '%s' has no value", n->NodeType(), n->Name().c_str());
    n->min = d.Number("Min", "pMin", isFloat);
    n->max = d.Number("Max", "pMax", isFloat);
    n->inc = d.Number("Inc", "pInc", isFloat);
}

}  // namespace GenApi
