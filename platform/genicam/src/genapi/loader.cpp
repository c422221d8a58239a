/*
 * Builds the nodes of a node map from its XML description. A load runs in three passes: nodes are
 * created in document order, then indexed by name, then configured from their elements. m_created
 * carries the pairs of node and element from the first pass to the other two, while the map owns
 * the nodes. A missing or duplicate name ends the load with an exception, leaving the map partly
 * filled.
 */
#include "loader.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node_map_impl.h"
#include "boolean_command_nodes.h"
#include "category_node.h"
#include "enumeration_nodes.h"
#include "formula_nodes.h"
#include "node_description.h"
#include "string_nodes.h"

namespace GenApi {

// Creates a node for every element first, so that references may point
// forward, then has each node read its own element.
class Loader {
public:
    explicit Loader(NodeMapImpl& map) : m_map(map) {}

    void Run(pugi::xml_node root) {
        CreateAll(root);
        m_map.m_byName.reserve(m_created.size() * 2);
        for (const Created& c : m_created) {
            // The key only views the characters of the node's name, so that name must stay alive
            // and unchanged while the index holds it.
            if (!m_map.m_byName.emplace(std::string_view(c.node->Name()), c.node).second)
                throw RUNTIME_EXCEPTION("Node '%s' is defined twice", c.node->Name().c_str());
        }
        // Starts once the index is complete, since a name looked up here may belong to a node
        // created later. The description lasts for one iteration, so a node must take over what it
        // needs.
        for (const Created& c : m_created) {
            NodeDescription description(m_map, c.node, c.xml, c.shared);
            c.node->ConfigureCommon(description);
            c.node->Configure(description);
        }
    }

private:
    struct Created {
        // Does not own the node. The unique_ptr in m_nodes does, and the node's address stays the
        // same when that vector grows.
        Node* node;
        pugi::xml_node xml;
        pugi::xml_node shared;  // the StructReg of a StructEntry
    };

    template <class T>
    T* Make(const std::string& name, const char* type, pugi::xml_node xml, pugi::xml_node shared = {}) {
        if (name.empty()) throw RUNTIME_EXCEPTION("A %s element has no name", xml.name());
        auto node = std::make_unique<T>(&m_map, name, type, xml);
        T* raw = node.get();
        // The position is the index the node is about to get in m_nodes, so it has to be taken
        // before the push_back.
        raw->m_position = static_cast<uint32_t>(m_map.m_nodes.size());
        m_map.m_nodes.push_back(std::move(node));
        m_created.push_back({raw, xml, shared});
        return raw;
    }

    static std::string NameOf(pugi::xml_node e) { return e.attribute("Name").value(); }

    void CreateInlineKnives(pugi::xml_node e, const std::string& owner) {
        // Counts unnamed formulas only. For an owner Gain, an unnamed, a named and another unnamed
        // formula give Gain_Address0, the given name and Gain_Address1.
        int n = 0;
        for (pugi::xml_node k : e.children("IntSwissKnife")) {
            std::string name = NameOf(k);
            if (name.empty()) name = owner + "_Address" + std::to_string(n++);
            Make<IntSwissKnifeNode>(name, "IntSwissKnife", k);
        }
    }

    // Elements that become one node each, with the node type they report.
    struct ElementKind {
        std::string_view element;
        Node* (Loader::*make)(const std::string&, const char*, pugi::xml_node);
        bool addressFormulas;  // may hold IntSwissKnife elements that compute the address
    };
    // Gives the table one signature for all node classes. Make returns T* and has a fourth
    // parameter, and a member pointer can use neither its default argument nor the conversion of
    // the result to Node*.
    template <class T>
    Node* MakeNode(const std::string& name, const char* type, pugi::xml_node xml) {
        return Make<T>(name, type, xml);
    }
    // IntReg and MaskedIntReg share a class; IntRegNode::Configure tells them apart by the type
    // string handed over here.
    static constexpr ElementKind kElementKinds[] = {
        {"Category", &Loader::MakeNode<CategoryNode>, false},
        {"Integer", &Loader::MakeNode<IntegerNode>, false},
        {"IntReg", &Loader::MakeNode<IntRegNode>, true},
        {"MaskedIntReg", &Loader::MakeNode<IntRegNode>, true},
        {"Float", &Loader::MakeNode<FloatNode>, false},
        {"FloatReg", &Loader::MakeNode<FloatRegNode>, true},
        {"SwissKnife", &Loader::MakeNode<SwissKnifeNode>, false},
        {"IntSwissKnife", &Loader::MakeNode<IntSwissKnifeNode>, false},
        {"Converter", &Loader::MakeNode<ConverterNode>, false},
        {"IntConverter", &Loader::MakeNode<IntConverterNode>, false},
        {"Boolean", &Loader::MakeNode<BooleanNode>, false},
        {"Command", &Loader::MakeNode<CommandNode>, false},
        {"String", &Loader::MakeNode<StringNode>, false},
        {"StringReg", &Loader::MakeNode<StringRegNode>, true},
        {"Register", &Loader::MakeNode<RegisterNode>, true},
        {"Port", &Loader::MakeNode<PortNode>, false},
    };

    // Groups only bundle nodes; a bound on their nesting keeps the walk off
    // the end of the stack.
    static constexpr int kMaxGroupNesting = 64;

    void CreateAll(pugi::xml_node parent, int groupDepth = 0) {
        for (pugi::xml_node e : parent.children()) {
            // Comments and text are children in the XML tree too, but yield no nodes.
            if (e.type() != pugi::node_element) continue;
            std::string_view type = e.name();
            std::string name = NameOf(e);
            if (type == "Group") {
                // The root counts as depth 0, so 64 groups inside one another are accepted and the
                // 65th throws.
                if (groupDepth >= kMaxGroupNesting)
                    throw RUNTIME_EXCEPTION("Groups nest deeper than %d levels", kMaxGroupNesting);
                CreateAll(e, groupDepth + 1);
            } else if (type == "Enumeration") {
                CreateEnumeration(e, name);
            } else if (type == "StructReg") {
                // The StructReg gets no node itself. Its address formulas are created once under
                // its name, and its entries become masked registers that receive the StructReg as
                // their shared element.
                CreateInlineKnives(e, name);
                for (pugi::xml_node entry : e.children("StructEntry")) Make<IntRegNode>(NameOf(entry), "MaskedIntReg", entry, e);
            } else {
                const ElementKind* known = nullptr;
                for (const ElementKind& k : kElementKinds)
                    if (k.element == type) known = &k;
                // The element name can be passed as a C string because the table's views cover
                // whole string literals, which end in a null character.
                if (known) {
                    (this->*known->make)(name, known->element.data(), e);
                    if (known->addressFormulas) CreateInlineKnives(e, name);
                } else if (!name.empty()) {
                    // An unknown element with a name still gets a plain node, so its name can be
                    // found in the index; one without a name is skipped.
                    Make<Node>(name, "Node", e);
                }
            }
        }
    }

    // Entries become nodes of their own, named after their enumeration.
    void CreateEnumeration(pugi::xml_node e, const std::string& name) {
        auto* en = Make<EnumerationNode>(name, "Enumeration", e);
        for (pugi::xml_node entry : e.children("EnumEntry")) {
            std::string entryName = NameOf(entry);
            // Tested here because the prefix added below would hide an empty name from the check
            // in Make.
            if (entryName.empty()) throw RUNTIME_EXCEPTION("Enumeration '%s' has an entry without a name", name.c_str());
            // The enumeration's name keeps equal entries apart: Off in Mode becomes
            // EnumEntry_Mode_Off. A name that already starts with the prefix is used as it stands.
            std::string nodeName = entryName.rfind("EnumEntry_", 0) == 0 ? entryName : "EnumEntry_" + name + "_" + entryName;
            en->entries.push_back(Make<EnumEntryNode>(nodeName, "EnumEntry", entry));
        }
    }

    NodeMapImpl& m_map;
    std::vector<Created> m_created;
};

// The Loader is a temporary, so its list of created nodes goes away after the run while the nodes
// remain in the map.
void LoadNodes(NodeMapImpl& map, pugi::xml_node root) { Loader(map).Run(root); }

}  // namespace GenApi
