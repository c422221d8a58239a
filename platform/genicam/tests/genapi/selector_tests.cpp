// A selector's features read afresh once it is written, whichever node the
// write arrives at and however far below the features their registers lie:
// in the accesses after the write, and later in the access that wrote it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"

using namespace GenApi;
using genapi_test::MakeMap;
using genapi_test::MemoryPort;

namespace {

// A device whose selector register at 0 picks what its registers at fixed
// addresses show: 100 + s at 0x10, the double 0.5 + s at 0x20 and the text
// "Interface<s>" at 0x40.
void SelectingDevice(MemoryPort& port) {
    port.afterWrite = [](MemoryPort& p) {
        uint32_t s = p.PeekLE32(0);
        p.PokeLE32(0x10, 100 + s);
        double d = 0.5 + s;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        p.PokeLE32(0x20, static_cast<uint32_t>(bits));
        p.PokeLE32(0x24, static_cast<uint32_t>(bits >> 32));
        std::string text = "Interface" + std::to_string(s);
        text.resize(16, '\0');
        for (size_t i = 0; i < text.size(); ++i) p.Poke(0x40 + static_cast<int64_t>(i), {static_cast<uint8_t>(text[i])});
    };
    port.afterWrite(port);
}

std::string Reg(const std::string& type, const std::string& name, int address, int length, const std::string& extra = "") {
    return "<" + type + " Name=\"" + name + "\"><Address>" + std::to_string(address) + "</Address><Length>" + std::to_string(length) +
           "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + extra + "</" + type + ">";
}

// The selector register r_Sel, and Sel over it, each with its extra elements.
std::string IntegerSelector(const std::string& onRegister, const std::string& onInteger) {
    return Reg("IntReg", "r_Sel", 0, 4, onRegister) + "<Integer Name=\"Sel\"><pValue>r_Sel</pValue>" + onInteger + "</Integer>";
}

std::string EnumerationSelector(const std::string& onEnumeration) {
    return Reg("IntReg", "r_Sel", 0, 4, "<Cachable>NoCache</Cachable>") + "<Enumeration Name=\"Sel\">" + onEnumeration +
           "<EnumEntry Name=\"First\"><Value>0</Value></EnumEntry><EnumEntry Name=\"Second\"><Value>1</Value></EnumEntry>"
           "<pValue>r_Sel</pValue></Enumeration>";
}

const std::string kPickF = "<pSelected>F</pSelected>";

}  // namespace

// Read F, select 1, read F, select 0 again, read F: each read shows the
// selection of the write before it, wherever the write arrives.
TEST(SelectorTest, SelectedFeaturesReadAfreshAfterTheSelectorIsWritten) {
    struct Case {
        const char* what;
        std::string nodes;
        const char* written;     // the node the selections are written to
        const char* select[2];   // the texts written to select 0 and 1
        const char* shows[2];    // F's text under selection 0 and 1
    } cases[] = {
        {"integer register through its Integer selector", IntegerSelector("", kPickF) + Reg("IntReg", "F", 0x10, 4), "Sel",
         {"0", "1"}, {"100", "101"}},
        {"integer register, the selector's register written", IntegerSelector("", kPickF) + Reg("IntReg", "F", 0x10, 4), "r_Sel",
         {"0", "1"}, {"100", "101"}},
        {"text register selected by the selector's register", IntegerSelector("<Cachable>NoCache</Cachable>" + kPickF, "") +
         Reg("StringReg", "F", 0x40, 16), "Sel", {"0", "1"}, {"Interface0", "Interface1"}},
        {"uncached float register through an Enumeration", EnumerationSelector(kPickF) +
         Reg("FloatReg", "F", 0x20, 8, "<Cachable>NoCache</Cachable>"), "Sel", {"First", "Second"}, {"0.5", "1.5"}},
        {"Float over a Converter over a register", IntegerSelector("", kPickF) + Reg("IntReg", "Raw", 0x10, 4) +
         "<Converter Name=\"Conv\"><FormulaTo>FROM - 1000</FormulaTo><FormulaFrom>TO + 1000</FormulaFrom><pValue>Raw</pValue></Converter>"
         "<Float Name=\"F\"><pValue>Conv</pValue></Float>", "r_Sel", {"0", "1"}, {"1100", "1101"}},
        {"IntSwissKnife over a register through an Enumeration", EnumerationSelector(kPickF) + Reg("IntReg", "Raw", 0x10, 4) +
         "<IntSwissKnife Name=\"F\"><pVariable Name=\"R\">Raw</pVariable><Formula>R * 2</Formula></IntSwissKnife>", "r_Sel",
         {"0", "1"}, {"200", "202"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPort port;
        SelectingDevice(port);
        auto map = MakeMap(c.nodes, port);
        CValuePtr written = map->_GetNode(c.written), feature = map->_GetNode("F");
        ASSERT_TRUE(written.IsValid() && feature.IsValid());
        EXPECT_EQ(feature->ToString(), c.shows[0]);
        for (int s : {1, 0}) {
            written->FromString(c.select[s]);
            EXPECT_FALSE(feature->IsValueCacheValid()) << "after selecting " << s;
            EXPECT_EQ(feature->ToString(), c.shows[s]) << "after selecting " << s;
        }
    }
}

// One access: K's copies write the selector, then Out, whose formula reads
// the uncached register R the selector selects, through a Converter. Before
// the selector's write the same access read R under the old selection (in
// K's range check, or in an earlier write of Out), and Out must now read R
// anew: T ends at 1 plus R's new value 101, 102.
TEST(SelectorTest, AReadAfterTheSelectorsWriteInTheSameAccessSeesTheNewSelection) {
    const std::string below = Reg("IntReg", "R", 0x10, 4, "<Cachable>NoCache</Cachable>") + Reg("IntReg", "T", 0x30, 4) +
                              "<Converter Name=\"C\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>R</pValue></Converter>"
                              "<IntConverter Name=\"Out\"><pVariable Name=\"V\">C</pVariable><FormulaTo>FROM + V</FormulaTo>"
                              "<FormulaFrom>TO - V</FormulaFrom><pValue>T</pValue></IntConverter>";
    const std::string pickR = "<pSelected>R</pSelected>";
    auto fan = [](const std::string& range, std::initializer_list<const char*> copies) {
        std::string k = "<Integer Name=\"K\"><Value>0</Value>" + range;
        for (const char* copy : copies) k += "<pValueCopy>" + std::string(copy) + "</pValueCopy>";
        return k + "</Integer>";
    };
    struct Case {
        const char* what;
        std::string nodes;
    } cases[] = {
        {"range check reads R first", IntegerSelector("", pickR) + fan("<pMax>C</pMax>", {"Sel", "Out"})},
        {"Out written before and after", IntegerSelector("", pickR) + fan("", {"Out", "Sel", "Out"})},
        {"selector's register written, pSelected on its Integer", IntegerSelector("", pickR) + fan("<pMax>C</pMax>", {"r_Sel", "Out"})},
        {"Enumeration selector", EnumerationSelector(pickR) + fan("<pMax>C</pMax>", {"Sel", "Out"})},
        {"an Integer over R selected", IntegerSelector("", "<pSelected>F</pSelected>") + "<Integer Name=\"F\"><pValue>R</pValue></Integer>" +
         fan("", {"Out", "Sel", "Out"})},
        {"Out written again through an Integer whose copy writes the selector, C read just before",
         IntegerSelector("", pickR) + Reg("IntReg", "P", 0x38, 4) +
         "<IntConverter Name=\"Pre\"><pVariable Name=\"V\">C</pVariable><FormulaTo>FROM + V</FormulaTo><FormulaFrom>TO - V</FormulaFrom>"
         "<pValue>P</pValue></IntConverter><Integer Name=\"A\"><pValue>Out</pValue><pValueCopy>Sel</pValueCopy></Integer>" +
         fan("<pMax>C</pMax>", {"Pre", "A", "A"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPort port;
        SelectingDevice(port);
        auto map = MakeMap(below + c.nodes, port);
        CIntegerPtr(map->_GetNode("K"))->SetValue(1);
        EXPECT_EQ(port.PeekLE32(0), 1u);
        EXPECT_EQ(port.PeekLE32(0x30), 102u);
    }
}
