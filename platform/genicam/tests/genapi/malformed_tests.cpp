// Malformed descriptions give GenICam exceptions, never a crash; a fixed
// run of mutated fixtures drives the loader's fuzz target.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fixtures.h"
#include "fuzz/loader_fuzz_target.h"
#include "node_map_impl.h"

using namespace GenApi;
using genapi_test::Describe;
using genapi_test::MemoryPort;

namespace {

// Cases that need a valid target put this in front of their own nodes and refer to R, so that the
// refusal comes from the node under test and not from a missing name.
const char* kReg = "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>";

std::string NestedGroups(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<Group Comment=\"G\">";
    // As many closing tags as opening ones: the text is well-formed XML, and only its depth can be
    // the reason to refuse it.
    for (int i = 0; i < depth; ++i) text += "</Group>";
    return text;
}

// N0 reads N1, which reads N2, and so on; the last one holds 7. When
// selecting, each node also names the next one as a selected feature, which
// is never read.
std::string IntegerChain(int length, bool selecting = false) {
    std::string nodes;
    for (int i = 0; i < length; ++i) {
        // For the last node this names one that does not exist, so both uses below are guarded by
        // i + 1 < length. A length of 3 gives N0 to N1 to N2, with the value 7 in N2.
        std::string next = "N" + std::to_string(i + 1);
        nodes += "<Integer Name=\"N" + std::to_string(i) + "\">";
        if (selecting && i + 1 < length) nodes += "<pSelected>" + next + "</pSelected>";
        nodes += i + 1 < length ? "<pValue>" + next + "</pValue>" : std::string("<Value>7</Value>");
        nodes += "</Integer>\n";
    }
    return nodes;
}

}  // namespace

TEST(MalformedTest, BadDescriptionsAreRefusedWhenLoading) {
    // These faults have to be found by the load itself, before any node is read. Cyclic references
    // and lengths known only at run time load without complaint and are covered by the next test.
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"empty", ""},
        {"not XML", "camera description"},
        {"truncated", Describe(kReg).substr(0, 300)},
        {"wrong root", "<Camera><Port Name=\"Device\"/></Camera>"},
        {"dangling reference", Describe("<Integer Name=\"A\"><pValue>Missing</pValue></Integer>")},
        {"dangling feature", Describe("<Category Name=\"Root\"><pFeature>Missing</pFeature></Category>")},
        {"duplicate name", Describe("<Integer Name=\"A\"><Value>1</Value></Integer><Integer Name=\"A\"><Value>2</Value></Integer>")},
        {"nameless node", Describe("<Integer><Value>1</Value></Integer>")},
        {"value from a category", Describe("<Category Name=\"C\"/><Integer Name=\"A\"><pValue>C</pValue></Integer>")},
        {"port that is no port", Describe("<Integer Name=\"P\"><Value>1</Value></Integer><IntReg Name=\"R\"><Address>0</Address>"
                                          "<Length>4</Length><AccessMode>RW</AccessMode><pPort>P</pPort></IntReg>")},
        {"text from a number", Describe("<Integer Name=\"A\"><Value>1</Value></Integer><String Name=\"S\"><pValue>A</pValue></String>")},
        {"availability from a text", Describe("<String Name=\"S\"><Value>x</Value></String><Integer Name=\"A\"><Value>1</Value>"
                                              "<pIsAvailable>S</pIsAvailable></Integer>")},
        {"integer register of 9 bytes", Describe("<IntReg Name=\"R\"><Address>0</Address><Length>9</Length><pPort>Device</pPort></IntReg>")},
        {"register of zero bytes", Describe("<Register Name=\"R\"><Address>0</Address><Length>0</Length><pPort>Device</pPort></Register>")},
        {"register of a terabyte", Describe("<Register Name=\"R\"><Address>0</Address><Length>0x10000000000</Length><pPort>Device</pPort></Register>")},
        {"negative length", Describe("<StringReg Name=\"R\"><Address>0</Address><Length>-4</Length><pPort>Device</pPort></StringReg>")},
        {"float register of 3 bytes", Describe("<FloatReg Name=\"R\"><Address>0</Address><Length>3</Length><pPort>Device</pPort></FloatReg>")},
        {"bit outside the register", Describe("<MaskedIntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>"
                                              "<Bit>32</Bit></MaskedIntReg>")},
        {"register without address", Describe("<IntReg Name=\"R\"><Length>4</Length><pPort>Device</pPort></IntReg>")},
        {"register without port", Describe("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length></IntReg>")},
        {"command without value", Describe(std::string(kReg) + "<Command Name=\"C\"><pValue>R</pValue></Command>")},
        {"entry without value", Describe("<Enumeration Name=\"E\"><EnumEntry Name=\"X\"/><Value>0</Value></Enumeration>")},
        {"not a number", Describe("<Integer Name=\"A\"><Value>twelve</Value></Integer>")},
        {"unknown visibility", Describe("<Integer Name=\"A\"><Value>1</Value><Visibility>Sometimes</Visibility></Integer>")},
        {"converter without formula", Describe(std::string(kReg) + "<Converter Name=\"C\"><pValue>R</pValue><FormulaTo>FROM</FormulaTo></Converter>")},
        {"groups nested beyond reason", Describe(NestedGroups(100000))},
    };
    for (const Case& c : cases) {
        // A new map for each case, so the lookup below sees only what this failed load left
        // behind.
        CNodeMapRef map;
        EXPECT_THROW(map._LoadXMLFromString(c.xml), GenericException) << c.what;
        // Several cases do define a node A, the duplicate name even twice, so the lookup would
        // succeed if the nodes built before the failure were kept.
        EXPECT_THROW(map._GetNode("A"), AccessException) << c.what;  // no half-built map is left
    }
}

TEST(MalformedTest, CyclesAndRuntimeAbsurditiesRaiseOnAccess) {
    MemoryPort port;
    // The map has to load: each node is valid by itself and the fault shows only on evaluation. A
    // and B, and K and L, refer to each other; X has an expression that uses its own name; Self
    // takes its address from its own value. Huge is 2 to the power of 40, and Blob and Text learn
    // their length from it only when they are read.
    auto map = genapi_test::MakeMap(R"(
        <Integer Name="A"><pValue>B</pValue></Integer>
        <Integer Name="B"><pValue>A</pValue></Integer>
        <IntSwissKnife Name="K"><pVariable Name="L">L</pVariable><Formula>L + 1</Formula></IntSwissKnife>
        <IntSwissKnife Name="L"><pVariable Name="K">K</pVariable><Formula>K + 1</Formula></IntSwissKnife>
        <IntSwissKnife Name="X"><Expression Name="E">E + 1</Expression><Formula>E</Formula></IntSwissKnife>
        <IntReg Name="Self"><pAddress>Self</pAddress><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
        <Integer Name="Avail"><Value>1</Value><pIsAvailable>Avail2</pIsAvailable></Integer>
        <Integer Name="Avail2"><pValue>Avail</pValue><pIsAvailable>Avail</pIsAvailable></Integer>
        <Integer Name="Huge"><Value>1099511627776</Value></Integer>
        <Register Name="Blob"><Address>0</Address><pLength>Huge</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
        <StringReg Name="Text"><Address>0</Address><pLength>Huge</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>)",
                                    port);
    // Huge is left out because its value is a valid integer; it is absurd only as a length. Avail
    // has a check of its own below.
    for (const char* name : {"A", "B", "K", "L", "X", "Self", "Blob", "Text"}) {
        CValuePtr value = map->_GetNode(name);
        // Either call may be the one that throws. Access is asked first, and the exception has to
        // be a GenICam one, not a crash or an exception from the standard library.
        EXPECT_THROW({ value->GetNode()->GetAccessMode(); value->ToString(); }, GenericException) << name;
    }
    // Avail and Avail2 each name the other as pIsAvailable. Unlike a cycle of values, this one has
    // to end with an answer and no exception.
    EXPECT_NO_THROW(CNodePtr(map->_GetNode("Avail"))->GetAccessMode());
    EXPECT_EQ(port.reads, 0);  // nothing absurd reached the port
}

TEST(MalformedTest, ReferenceCyclesRaiseFromEveryAccessor) {
    MemoryPort port;
    // Five pairs, one for each kind of node that takes its value from another: integers, floats,
    // both converters and strings. In each pair the two nodes point at each other.
    auto map = genapi_test::MakeMap(R"(
        <Integer Name="A"><pValue>B</pValue></Integer>
        <Integer Name="B"><pValue>A</pValue></Integer>
        <Float Name="F"><pValue>G</pValue></Float>
        <Float Name="G"><pValue>F</pValue></Float>
        <IntConverter Name="IC"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>ID</pValue></IntConverter>
        <IntConverter Name="ID"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>IC</pValue></IntConverter>
        <Converter Name="C"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>D</pValue></Converter>
        <Converter Name="D"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>C</pValue></Converter>
        <String Name="S"><pValue>T</pValue></String>
        <String Name="T"><pValue>S</pValue></String>)",
                                    port);
    struct Case {
        const char* name;
        const char* what;
        // Limits, increment, unit and representation can come from the node behind pValue, so each
        // of these accessors may follow the cycle by a path of its own. A bound on GetValue alone
        // would not protect them.
        std::function<void(INode*)> access;
    } cases[] = {
        {"A", "GetMin", [](INode* n) { CIntegerPtr(n)->GetMin(); }},
        {"A", "GetMax", [](INode* n) { CIntegerPtr(n)->GetMax(); }},
        {"A", "GetInc", [](INode* n) { CIntegerPtr(n)->GetInc(); }},
        {"A", "GetRepresentation", [](INode* n) { CIntegerPtr(n)->GetRepresentation(); }},
        {"A", "GetUnit", [](INode* n) { CIntegerPtr(n)->GetUnit(); }},
        {"F", "GetMin", [](INode* n) { CFloatPtr(n)->GetMin(); }},
        {"F", "GetMax", [](INode* n) { CFloatPtr(n)->GetMax(); }},
        {"F", "GetRepresentation", [](INode* n) { CFloatPtr(n)->GetRepresentation(); }},
        {"F", "GetUnit", [](INode* n) { CFloatPtr(n)->GetUnit(); }},
        {"IC", "GetMin", [](INode* n) { CIntegerPtr(n)->GetMin(); }},
        {"IC", "GetMax", [](INode* n) { CIntegerPtr(n)->GetMax(); }},
        {"C", "GetMin", [](INode* n) { CFloatPtr(n)->GetMin(); }},
        {"C", "GetMax", [](INode* n) { CFloatPtr(n)->GetMax(); }},
        {"S", "GetMaxLength", [](INode* n) { CStringPtr(n)->GetMaxLength(); }},
    };
    // The cases share one map, so an exception from one accessor must leave the map fit for the
    // next; A alone is asked five times. An accessor that followed the cycle without a bound would
    // run out of stack instead of failing this check.
    for (const Case& c : cases)
        EXPECT_THROW(c.access(map->_GetNode(c.name)), GenericException) << c.name << " " << c.what;
}

TEST(MalformedTest, DeepFormulaChainsRaiseInsteadOfExhaustingTheStack) {
    // 150 formulas of 900 terms each, every one reading the next.
    std::string nodes, terms;
    for (int t = 0; t < 900; ++t) terms += " + 1";
    for (int i = 0; i < 150; ++i) {
        nodes += "<IntSwissKnife Name=\"K" + std::to_string(i) + "\">";
        // The variable N stands for the next formula's value, so K0 can be computed only with the
        // other 149 evaluations nested inside it. The last formula starts from 0 and needs no
        // other node.
        if (i + 1 < 150) nodes += "<pVariable Name=\"N\">K" + std::to_string(i + 1) + "</pVariable><Formula>N" + terms + "</Formula>";
        else nodes += "<Formula>0" + terms + "</Formula>";
        nodes += "</IntSwissKnife>";
    }
    MemoryPort port;
    auto map = genapi_test::MakeMap(nodes, port);
    // One formula of this length has to work: 0 plus 900 ones is 900. The refusal of K0 is
    // therefore due to the nesting and not to the number of terms.
    EXPECT_EQ(CIntegerPtr(map->_GetNode("K149"))->GetValue(), 900);
    // The chain has 150 nodes, fewer than the 199 that the next test reads, yet it is refused:
    // long formulas are held to a tighter limit than plain references.
    EXPECT_THROW(CIntegerPtr(map->_GetNode("K0"))->GetValue(), GenericException);
}

// GetValue nests one level per node of the chain below it, one for itself
// and one for the access check: 199 nodes fit in the bound of 200 levels,
// 200 do not.
TEST(MalformedTest, ReferenceChainsReadUpToTheDepthBoundAndAreRefusedBeyond) {
    // Three lengths lie around the bound. The two chains of 5000 check the amount of work, once
    // with pSelected links that run beside the pValue links and must not add to it.
    struct Case {
        int length;
        bool selecting;
    } cases[] = {{199, false}, {200, false}, {201, false}, {5000, false}, {5000, true}};
    for (const auto& [length, selecting] : cases) {
        SCOPED_TRACE(testing::Message() << length << (selecting ? " selecting" : ""));
        MemoryPort port;
        // The implementation class is used directly because the check at the end needs its
        // EvaluationSteps counter.
        NodeMapImpl map("Device");
        map.Load(Describe(IntegerChain(length, selecting)));
        map.Connect(&port);
        // Every node of the chain, head first, as a viewer reads it: its
        // access, then its value, which is 7 where the chain below it fits.
        for (int i = 0; i < length; ++i) {
            auto* node = dynamic_cast<IInteger*>(map.GetNode(("N" + std::to_string(i)).c_str()));
            ASSERT_NE(node, nullptr);
            try {
                // Far from the end of the chain the access check may be refused as well, so both
                // outcomes are accepted here. Another type of exception would still fail the test.
                node->GetNode()->GetAccessMode();
            } catch (const RuntimeException&) {
            }
            // length - i is the number of nodes from this one to the end. In the chain of 201, N1
            // has 200 and is refused, while N2 has 199 and reads 7.
            if (length - i < 200) {
                ASSERT_EQ(node->GetValue(), 7) << "N" << i;
                continue;
            }
            try {
                node->GetValue();
                FAIL() << "N" << i << " was read";
            } catch (const RuntimeException& e) {
                // The text is checked too, so that a RuntimeException raised for another reason
                // does not pass as the depth bound.
                ASSERT_NE(std::string(e.GetDescription()).find("references nest too deep"), std::string::npos) << e.GetDescription();
            }
        }
        // Linear in the chain: a refused node costs a few steps, a readable
        // one the depth of its own chain.
        EXPECT_LE(map.EvaluationSteps(), 4u * static_cast<uint64_t>(length) + 2u * 200u * 200u);
    }
}

TEST(MalformedTest, MutatedFixturesNeverCrashTheLoader) {
    // The seeds are complete descriptions that cover different kinds of nodes, so an edit may
    // break the XML, a reference, a formula or an address. Some mutated texts can still load, and
    // the target then reads and writes their nodes.
    const std::string seeds[] = {
        Describe(std::string(kReg) + R"(<Integer Name="W"><pValue>R</pValue><Min>1</Min><pMax>M</pMax><Inc>2</Inc></Integer>
            <Integer Name="M"><Value>100</Value></Integer>
            <Category Name="Root"><pFeature>W</pFeature><pFeature>E</pFeature></Category>
            <Enumeration Name="E"><EnumEntry Name="On"><Value>1</Value></EnumEntry><EnumEntry Name="Off"><Value>0</Value>
              <pIsAvailable>M</pIsAvailable></EnumEntry><pValue>R</pValue></Enumeration>)"),
        Describe(R"(<StructReg><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
            <Endianess>BigEndian</Endianess><StructEntry Name="S1"><Bit>3</Bit></StructEntry><StructEntry Name="S2"><LSB>15</LSB>
            <MSB>8</MSB></StructEntry></StructReg><Boolean Name="B"><pValue>S1</pValue></Boolean>
            <Command Name="C"><pValue>S2</pValue><CommandValue>5</CommandValue></Command>)"),
        Describe(R"(<FloatReg Name="F"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
            <Converter Name="Conv"><pVariable Name="F">F</pVariable><FormulaTo>FROM * 2</FormulaTo><FormulaFrom>TO / 2 + F</FormulaFrom>
            <pValue>F</pValue><Slope>Varying</Slope></Converter>
            <SwissKnife Name="K"><pVariable Name="A">F</pVariable><Formula>A &gt; 1 ? SQRT(A) : ROUND(A, 2)</Formula></SwissKnife>
            <IntConverter Name="IC"><FormulaTo>FROM &lt;&lt; 2</FormulaTo><FormulaFrom>TO &gt;&gt; 2</FormulaFrom><pValue>I</pValue></IntConverter>
            <Integer Name="I"><Value>3</Value></Integer>)"),
        Describe(R"(<StringReg Name="S"><Address>0x40</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
            <String Name="T"><pValue>S</pValue></String><Register Name="Reg"><Address>0x40</Address><Length>8</Length>
            <AccessMode>RW</AccessMode><pPort>Device</pPort><pIndex Offset="8">I</pIndex></Register><Integer Name="I"><Value>1</Value></Integer>
            <Integer Name="Ix"><pIndex>I</pIndex><ValueIndexed Index="1">4</ValueIndexed><pValueIndexed Index="2">I</pValueIndexed></Integer>)"),
    };
    // Fragments that single random bytes would hardly ever form: tags, references to names used in
    // the seeds, unbalanced brackets and a number beyond 32 bits.
    const char* tokens[] = {"<", ">", "/", "\"", "pValue", "Name=\"R\"", "<Length>", "99999999999", "-1", "</Integer>",
                            "<pValue>W</pValue>", "((((", "0x", "&amp;", "<Group>", "Device"};
    // The C++ standard fixes the output of mt19937 for a given seed. The code takes remainders
    // instead of using a distribution, whose results may differ between libraries, so a failing
    // iteration can be repeated.
    std::mt19937 random(20261217u);
    const int iterations = 20000;
    for (int i = 0; i < iterations; ++i) {
        std::string text = seeds[random() % std::size(seeds)];
        int edits = 1 + static_cast<int>(random() % 4);
        // An erase or a resize to 0 can empty the text. The loop has to stop then, because the
        // next position is a remainder by the text's size and would divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            switch (random() % 5) {
                case 0: text[at] = static_cast<char>(random() % 256); break;
                // at lies inside the text, and erase cuts the count at the end, so taking up to 16
                // characters near the end is valid.
                case 1: text.erase(at, 1 + random() % 16); break;
                case 2: text.insert(at, tokens[random() % std::size(tokens)]); break;
                case 3: text.resize(at); break;
                default: {
                    size_t from = random() % text.size();
                    // Copies up to 64 characters of the text to another place, which can repeat a
                    // tag or a whole attribute. substr returns a separate string, so inserting
                    // into its source is well defined.
                    text.insert(at, text.substr(from, 1 + random() % 64));
                    break;
                }
            }
        }
        // The target catches GenICam exceptions itself. Any other exception leaves it and fails
        // the test, and a crash ends the run, so the returned value needs no check.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    SUCCEED() << iterations << " mutated descriptions";
}

TEST(MalformedTest, FuzzTargetReadsRegistersAtTheEndsOfTheAddressSpace) {
    // Whatever the description's addresses, the harness itself stays defined,
    // so that a sanitizer report from it names the library.
    for (const char* address : {"0x7FFFFFFFFFFFFFFE", "0xFFFFFFFFFFFFFFFE", "0x8000000000000000"}) {
        std::string xml = Describe(std::string("<IntReg Name=\"R\"><Address>") + address +
                                   "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
                                   "<StringReg Name=\"S\"><Address>" + address +
                                   "</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>");
        // The target returns 0 whether the description loads or is refused, so the check proves
        // little by itself. What counts is that no exception escapes and that a sanitizer, when
        // built in, stays silent.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), 0) << address;
    }
}
