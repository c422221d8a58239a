// Nodes that many paths reach are evaluated once per access of the node map,
// and nothing an access learns outlives it or a write within it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "node_map_impl.h"
#include "fixtures.h"
#include "shared_inputs.h"

using namespace GenApi;
using genapi_test::MemoryPort;

namespace {

constexpr int kLevels = 40;

struct Context {
    NodeMapImpl& map;
    MemoryPort& port;
    int round;
};

template <class T>
T* Top(NodeMapImpl& map, const char* name = "Top") {
    auto* node = dynamic_cast<T*>(map.GetNode(name));
    if (!node) throw std::runtime_error(std::string("no such node ") + name);
    return node;
}

std::string Whole(double v) { return std::to_string(static_cast<int64_t>(v)); }

// One access each.
std::string Read(Context c) { return std::to_string(Top<IInteger>(c.map)->GetValue()); }
std::string Min(Context c) { return Whole(Top<IFloat>(c.map)->GetMin()); }
std::string Max(Context c) { return Whole(Top<IFloat>(c.map)->GetMax()); }
std::string Listing(Context c) {
    StringList_t symbolics;
    Top<IEnumeration>(c.map, "Mode")->GetSymbolics(symbolics);
    std::string text;
    for (const auto& s : symbolics) text += (text.empty() ? "" : " ") + std::string(s);
    return text;
}
// Writes 7, then 9; answers with the distinct bytes of the W registers.
std::string Write(Context c) {
    Top<IInteger>(c.map)->SetValue(c.round == 0 ? 7 : 9);
    std::string bytes;
    for (int i = 0; i <= kLevels; ++i) {
        std::string b = std::to_string(c.port.Peek(shared_inputs::kWriteBase + i));
        if (bytes.find(b) == std::string::npos) bytes += (bytes.empty() ? "" : " ") + b;
    }
    return bytes;
}

}  // namespace

// Round 0 reads every R register as 1; round 1 has R_(levels-1) at 2 (which
// adds 2 to each level's top value) and writes 9 instead of 7. Each access
// reads (writes) every register once, and enters no more node operations
// than it would evaluating each node once: more would mean a node evaluated
// again, which at 40 levels would not finish at all.
TEST(SharedInputTest, EveryShapeAnswersAtFortyLevelsEvaluatingEachNodeOnce) {
    const int64_t top = (int64_t{1} << (kLevels + 1)) - 1;   // every level 2 K + 1
    const int64_t low = (int64_t{1} << kLevels) - 1;         // converters over R_0 at 0
    const int64_t high = low + 255 * (int64_t{1} << kLevels);  // and at 255
    const uint64_t L = kLevels;
    struct Access {
        std::string (*run)(Context);
        int reads, writes;
        uint64_t steps;  // node operations entered when each node is evaluated once
    };
    struct Case {
        const char* shape;
        std::vector<Access> accesses;
        std::string expected[2];
    } cases[] = {
        // GetValue, its access check and Top's value; then A, B and R of every level.
        {"IntSwissKnife read", {{Read, kLevels + 1, 0, 3 * L + 4}}, {std::to_string(top), std::to_string(top + 2)}},
        // The same, and one operation for each expression and each variable.
        {"Expressions read", {{Read, kLevels + 1, 0, 2 * L + 5}}, {std::to_string(top), std::to_string(top + 2)}},
        // Each end of a level's range asks the level below for both ends and
        // reads R for each: below Top every level answers both ends.
        {"Converter min and max", {{Min, kLevels, 0, 8 * L + 2}, {Max, kLevels, 0, 8 * L + 2}},
         {std::to_string(low) + " " + std::to_string(high), std::to_string(low + 2) + " " + std::to_string(high + 2)}},
        // Access and range checks of Top; then every level writes its W and its two copies.
        {"pValueCopy write", {{Write, 0, kLevels + 1, 3 * L + 12}}, {"7", "9"}},
        // The chain once for all eight entries, each asking its availability.
        {"EnumEntry pIsAvailable listing", {{Listing, kLevels + 1, 0, 3 * L + 26}},
         {"E0 E1 E2 E3 E4 E5 E6", "E0 E2 E3 E4 E5 E6 E7"}},
    };
    ASSERT_EQ(std::size(cases), std::size(shared_inputs::kShapes));
    for (size_t s = 0; s < std::size(cases); ++s) {
        const Case& c = cases[s];
        const shared_inputs::Shape& shape = shared_inputs::kShapes[s];
        ASSERT_STREQ(c.shape, shape.name);
        SCOPED_TRACE(c.shape);
        MemoryPort port;
        port.fill = [](int64_t a) { return uint8_t(a >= shared_inputs::kReadBase && a < shared_inputs::kWriteBase ? 1 : 0); };
        NodeMapImpl map("Device");
        map.Load(shared_inputs::Description(shape, kLevels));
        map.Connect(&port);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (round == 1) port.Poke(shared_inputs::kReadBase + kLevels - 1, {2});
            std::string answer;
            for (const Access& a : c.accesses) {
                int reads = port.reads, writes = port.writes;
                uint64_t steps = map.EvaluationSteps();
                answer += (answer.empty() ? "" : " ") + a.run({map, port, round});
                EXPECT_EQ(port.reads - reads, a.reads);
                EXPECT_EQ(port.writes - writes, a.writes);
                EXPECT_LE(map.EvaluationSteps() - steps, a.steps);
            }
            EXPECT_EQ(answer, c.expected[round]);
        }
    }
}

// K's range check reads a value V; K's copies then write V's source and a
// converter whose formula reads V again in the same access, which must see
// the write: through the same register, through another register over the
// same bytes, or through a stored value.
TEST(SharedInputTest, AWriteWithinAnAccessIsSeenByTheReadsAfterIt) {
    const std::string registers =
        "<IntReg Name=\"R\"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
        "<Cachable>NoCache</Cachable></IntReg>"
        "<IntReg Name=\"Alias\"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
        "<IntReg Name=\"T\"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
        "<Integer Name=\"S\"><Value>100</Value></Integer>";
    struct Case {
        const char* read;     // V
        const char* written;  // what K's first copy writes
    } cases[] = {{"R", "R"}, {"Alias", "R"}, {"S", "S"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        MemoryPort port;
        port.PokeLE32(0x10, 100);
        std::string v = c.read, w = c.written;
        auto map = genapi_test::MakeMap(
            registers + "<IntConverter Name=\"Conv\"><pVariable Name=\"V\">" + v +
                "</pVariable><FormulaTo>FROM + V * 1000</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>T</pValue></IntConverter>"
                "<Integer Name=\"K\"><Value>0</Value><pMax>" + v + "</pMax><pValueCopy>" + w + "</pValueCopy><pValueCopy>Conv</pValueCopy></Integer>",
            port);
        CIntegerPtr(map->_GetNode("K"))->SetValue(5);
        EXPECT_EQ(port.PeekLE32(0x20), 5005u);
        EXPECT_EQ(CIntegerPtr(map->_GetNode(c.read))->GetValue(), 5);
    }
}

TEST(SharedInputTest, TheSameWriteAgainIsMadeAgainOnceSomethingOverwroteIt) {
    // K copies into W, then into a byte register inside W, then into W again:
    // the second write to W is not the same as the first any more.
    MemoryPort port;
    auto map = genapi_test::MakeMap(
        "<IntReg Name=\"W\"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
        "<IntReg Name=\"Inside\"><Address>0x11</Address><Length>1</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
        "<Integer Name=\"K\"><Value>0</Value><pValueCopy>W</pValueCopy><pValueCopy>Inside</pValueCopy><pValueCopy>W</pValueCopy></Integer>",
        port);
    CIntegerPtr(map->_GetNode("K"))->SetValue(5);
    EXPECT_EQ(port.PeekLE32(0x10), 5u);
    EXPECT_EQ(port.writes, 3);
}

// K writes 1 to Conv twice in one access. Conv's formula reads V, which its
// own write changes: the second write is made too, as a second access would
// make it, and leaves V at 2. Only where nothing the write read has changed
// is the repeat left out.
TEST(SharedInputTest, TheSameWriteAgainIsMadeAgainOnceItChangedWhatItRead) {
    auto reg = [](const char* name, int address, const char* extra = "") {
        return "<IntReg Name=\"" + std::string(name) + "\"><Address>" + std::to_string(address) +
               "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + extra + "</IntReg>";
    };
    auto conv = [](const char* type, const char* read) {
        return "<" + std::string(type) + " Name=\"Conv\"><pVariable Name=\"V\">" + read +
               "</pVariable><FormulaTo>FROM + V</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>V</pValue></" + type + ">";
    };
    auto fan = [](const char* target) {
        return "<Integer Name=\"K\"><Value>0</Value><pValueCopy>" + std::string(target) + "</pValueCopy><pValueCopy>" + target +
               "</pValueCopy></Integer>";
    };
    struct Case {
        const char* what;
        std::string nodes;
        uint32_t v;  // what V holds after the access
        int writes;
    } cases[] = {
        {"IntConverter reading its cached target", reg("V", 0x10) + conv("IntConverter", "V") + fan("Conv"), 2, 2},
        {"IntConverter reading its uncached target", reg("V", 0x10, "<Cachable>NoCache</Cachable>") + conv("IntConverter", "V") + fan("Conv"), 2, 2},
        {"Converter reading its target", reg("V", 0x10) + conv("Converter", "V") + fan("Conv"), 2, 2},
        {"target read through an Integer", reg("V", 0x10) + "<Integer Name=\"I\"><pValue>V</pValue></Integer>" + conv("IntConverter", "I") +
         fan("Conv"), 2, 2},
        {"target read through another register over its bytes", reg("V", 0x10) + reg("Alias", 0x10, "<Cachable>NoCache</Cachable>") +
         conv("IntConverter", "Alias") + fan("Conv"), 2, 2},
        {"the repeat through an Integer over Conv", reg("V", 0x10) + conv("IntConverter", "V") +
         "<Integer Name=\"A\"><pValue>Conv</pValue></Integer>" + fan("A"), 2, 2},
        {"formula reading a register the write leaves alone", reg("V", 0x10) + reg("W", 0x20) + conv("IntConverter", "W") + fan("Conv"), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPort port;
        auto map = genapi_test::MakeMap(c.nodes, port);
        CIntegerPtr(map->_GetNode("K"))->SetValue(1);
        EXPECT_EQ(port.PeekLE32(0x10), c.v);
        EXPECT_EQ(port.writes, c.writes);
    }
}

// K_i writes W_i through a converter whose formula reads R, then copies into
// K_(i-1) twice; K_0 writes the selector of R. Each level below the top read
// R before the selector's write changed it, so its second write is made
// again, with R's new value, and every later one is left out: the work stays
// linear in the levels.
TEST(SharedInputTest, WritesMadeAgainForAChangedInputStayLinearInTheLevels) {
    std::string nodes =
        "<IntReg Name=\"Sel\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
        "<pSelected>R</pSelected></IntReg><IntReg Name=\"R\"><Address>4</Address><Length>4</Length><AccessMode>RO</AccessMode>"
        "<pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>";
    for (int i = 0; i <= kLevels; ++i) {
        std::string n = std::to_string(i), below = "K" + std::to_string(i - 1);
        nodes += shared_inputs::ByteRegister('W', i) + "<IntConverter Name=\"C" + n + "\"><pVariable Name=\"V\">R</pVariable>"
                 "<FormulaTo>FROM + V</FormulaTo><FormulaFrom>TO - V</FormulaFrom><pValue>W" + n + "</pValue></IntConverter>"
                 "<Integer Name=\"K" + n + "\"><pValue>C" + n + "</pValue>" +
                 (i > 0 ? "<pValueCopy>" + below + "</pValueCopy><pValueCopy>" + below + "</pValueCopy>" : "<pValueCopy>Sel</pValueCopy>") +
                 "</Integer>";
    }
    MemoryPort port;
    port.afterWrite = [](MemoryPort& p) { p.Poke(4, {static_cast<uint8_t>(100 + p.Peek(0))}); };
    port.afterWrite(port);
    auto map = genapi_test::MakeMap(nodes, port);
    CIntegerPtr(map->_GetNode(("K" + std::to_string(kLevels)).c_str()))->SetValue(1);
    EXPECT_EQ(port.reads, 2);
    EXPECT_EQ(port.writes, 2 * kLevels + 2);
    for (int i = 0; i <= kLevels; ++i) EXPECT_EQ(port.Peek(shared_inputs::kWriteBase + i), i == kLevels ? 101 : 102) << "W" << i;
}

TEST(SharedInputTest, IgnoringTheCacheReadsPastWhatTheAccessCheckRead) {
    // K's access check reads R from its cache; K's value, read past the
    // cache, reads R from the port although the access knows R already.
    MemoryPort port;
    port.PokeLE32(0x10, 1);
    auto map = genapi_test::MakeMap(
        "<IntReg Name=\"R\"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
        "<IntSwissKnife Name=\"K\"><pVariable Name=\"A\">R</pVariable><Formula>A</Formula><pIsAvailable>R</pIsAvailable></IntSwissKnife>",
        port);
    CIntegerPtr k = map->_GetNode("K");
    EXPECT_EQ(k->GetValue(), 1);
    port.PokeLE32(0x10, 2);
    EXPECT_EQ(k->GetValue(), 1);  // cached
    EXPECT_EQ(k->GetValue(false, true), 2);
}
