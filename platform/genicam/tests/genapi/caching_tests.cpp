// Register cache, invalidation, port failures and the node map's lock.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "node_map_impl.h"
#include "fixtures.h"

using namespace GenApi;
using genapi_test::MakeMap;
using genapi_test::MemoryPort;

namespace {

// Builds one 4-byte unsigned little-endian register on the port Device. The text in extra lands
// between pPort and Sign, so it must be whole child elements, such as a Cachable or a
// pInvalidator. The address is printed in decimal: 0x100 becomes 256.
std::string Reg(const std::string& name, int address, const std::string& extra = "") {
    return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + extra +
           "<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>";
}

}  // namespace

TEST(CachingTest, ModesDecideWhichReadsReachThePort) {
    struct Case {
        const char* cachable;
        int readsAfterTwoGets;   // from a fresh map
        int readsAfterSetAndGet;  // more reads for a write followed by a read
    } cases[] = {
        {"", 1, 0},  // WriteThrough by default
        {"<Cachable>WriteThrough</Cachable>", 1, 0},
        {"<Cachable>WriteAround</Cachable>", 1, 1},
        {"<Cachable>NoCache</Cachable>", 2, 1},
        {"<PollingTime>1000</PollingTime>", 2, 1},  // changes by itself: read every time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cachable);
        MemoryPort port;
        // A new port and map for each case, so the read counter starts at zero and no cached value
        // carries over from the case before.
        auto map = MakeMap(Reg("R", 0, c.cachable), port);
        CIntegerPtr r = map->_GetNode("R");
        r->GetValue();
        // The second get tells the modes apart: a cached value leaves the count at 1, while
        // NoCache and the polled register go to the port again and make it 2.
        r->GetValue();
        EXPECT_EQ(port.reads, c.readsAfterTwoGets);
        // Counts from here, so the cost of the write and the get after it is kept apart from the
        // two gets above. WriteThrough leaves the written 5 in the cache and costs no read;
        // WriteAround does not, and costs one.
        int before = port.reads;
        r->SetValue(5);
        EXPECT_EQ(r->GetValue(), 5);
        EXPECT_EQ(port.reads - before, c.readsAfterSetAndGet);
        // IgnoreCache always reads.
        before = port.reads;
        // With WriteThrough the 5 is in the cache at this point, so a get that still honoured the
        // cache would add no read.
        r->GetValue(false, true);
        EXPECT_EQ(port.reads - before, 1);
    }
}

// PokeLE32 changes the bytes without telling the node map, so a get shows the new number only if
// the cached one was dropped. Each part first fills a cache, then changes the bytes, then checks
// what the get returns.
TEST(CachingTest, WritesInvalidateDependentsAndOverlappingRegisters) {
    MemoryPort port;
    // Value names Selector as its invalidator, not the register Sel below it, so the link has to
    // work from the node that is written. Low and Word share the four bytes at address 8 and have
    // no pInvalidator between them; only their addresses connect them.
    auto map = MakeMap(Reg("Sel", 0) + Reg("Value", 4, "<pInvalidator>Selector</pInvalidator>") +
                           "<Integer Name=\"Selector\"><pValue>Sel</pValue></Integer>" +
                           "<MaskedIntReg Name=\"Low\"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                           "<pPort>Device</pPort><LSB>0</LSB><MSB>7</MSB><Endianess>LittleEndian</Endianess></MaskedIntReg>" +
                           Reg("Word", 8),
                       port);
    CIntegerPtr selector = map->_GetNode("Selector"), value = map->_GetNode("Value");
    CIntegerPtr low = map->_GetNode("Low"), word = map->_GetNode("Word");
    port.PokeLE32(4, 10);
    EXPECT_EQ(value->GetValue(), 10);
    port.PokeLE32(4, 20);  // the camera shows another selected value
    EXPECT_EQ(value->GetValue(), 10);  // cached
    // Sel occupies bytes 0 to 3 and Value bytes 4 to 7, so no overlap can explain the drop; it has
    // to come through the pInvalidator link.
    selector->SetValue(1);
    EXPECT_EQ(value->GetValue(), 20);  // the selector write dropped the cache

    // This get also puts 0 into Word's cache. Without it the check after the write would pass on a
    // first read and prove nothing.
    EXPECT_EQ(word->GetValue(), 0);
    low->SetValue(0x7F);
    EXPECT_EQ(word->GetValue(), 0x7F);  // overlapping register dropped too

    port.PokeLE32(4, 30);
    // Drops this one node; _InvalidateNodes further down drops the whole map. The 20 cached above
    // would be returned if either did nothing.
    CNodePtr(map->_GetNode("Value"))->InvalidateNode();
    EXPECT_EQ(value->GetValue(), 30);
    port.PokeLE32(4, 40);
    map->_InvalidateNodes();
    EXPECT_EQ(value->GetValue(), 40);
}

TEST(CachingTest, PortFailuresPassThroughAndLeaveNoStaleCache) {
    MemoryPort port;
    port.PokeLE32(0, 7);
    auto map = MakeMap(Reg("R", 0) + "<Integer Name=\"Outer\"><pValue>R</pValue></Integer>", port);
    CIntegerPtr r = map->_GetNode("R"), outer = map->_GetNode("Outer");
    // Reading Outer fetches 7 through R and leaves it in R's cache, which the failed write below
    // must not leave in place.
    EXPECT_EQ(outer->GetValue(), 7);
    // Address 2 lies inside R's bytes 0 to 3, so both reads and writes of R now throw, although
    // they start at address 0.
    port.failAddress = 2;
    port.failStatus = -1011;
    try {
        r->SetValue(9);
        FAIL() << "no exception";
    } catch (int status) {
        // The port's plain int has to arrive as it was thrown, not wrapped in a GenICam exception.
        EXPECT_EQ(status, -1011);
    }
    try {
        // Only a real port read can throw here. A cached 7, or a 9 kept from the failed write,
        // would come back quietly and reach FAIL.
        outer->GetValue();
        FAIL() << "the failed write left a cached value";
    } catch (int status) {
        EXPECT_EQ(status, -1011);
    }
    port.failAddress = -1;
    // MemoryPort::Write throws before it stores a byte, so the image still holds 7 and not 9.
    EXPECT_EQ(outer->GetValue(), 7);
    // An exception of any type passes unchanged.
    port.fill = [](int64_t) -> uint8_t { throw std::string("unplugged"); };
    // The fill function runs only for bytes that were not written, so the register has to lie away
    // from address 0, where 7 was poked.
    auto fresh = MakeMap(Reg("R", 0x100), port);
    EXPECT_THROW(CIntegerPtr(fresh->_GetNode("R"))->GetValue(), std::string);
}

TEST(CachingTest, UnconnectedPortMakesRegistersUnavailable) {
    CNodeMapRef map;
    // Loaded but not connected: R declares RW, yet without a port behind it the access mode is NA.
    map._LoadXMLFromString(genapi_test::Describe(Reg("R", 0)));
    CIntegerPtr r = map._GetNode("R");
    EXPECT_EQ(r->GetAccessMode(), NA);
    EXPECT_THROW(r->GetValue(), AccessException);
    // Describe supplies only the port Device, so this name matches nothing and the call reports
    // false instead of throwing.
    EXPECT_FALSE(map._Connect(nullptr, "NoSuchPort"));
    MemoryPort port;
    // The register says RW and the port RO; the stricter of the two wins, so the write below is
    // refused.
    port.access = RO;
    EXPECT_TRUE(map._Connect(&port));
    EXPECT_EQ(r->GetAccessMode(), RO);
    EXPECT_THROW(r->SetValue(1), AccessException);
}

TEST(PortTest, SwappingPortTurnsEveryWordAround) {
    CNodeMapRef map;
    map._LoadXMLFromString(genapi_test::Describe(
        "<Port Name=\"OptionPort\"><SwapEndianess>Yes</SwapEndianess></Port>"
        "<IntReg Name=\"R\"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>OptionPort</pPort>"
        "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>"));
    MemoryPort port;
    // Stores 78 56 34 12 at 0x10 to 0x13. Turning the word around gives 12 34 56 78, which the
    // big-endian register reads as 0x12345678.
    port.PokeLE32(0x10, 0x12345678);
    // Describe adds a port Device as well, so OptionPort has to be named here.
    ASSERT_TRUE(map._Connect(&port, "OptionPort"));
    CIntegerPtr r = map._GetNode("R");
    EXPECT_EQ(r->GetValue(), 0x12345678);  // a big-endian register over a little-endian port
    // The write goes the other way: the big-endian bytes 0A 0B 0C 0D are turned into 0D 0C 0B 0A,
    // which PeekLE32 reads as the same number.
    r->SetValue(0x0A0B0C0D);
    EXPECT_EQ(port.PeekLE32(0x10), 0x0A0B0C0Du);
}

TEST(LockTest, ConcurrentReadersAndWritersKeepValuesWhole) {
    MemoryPort port;
    auto map = MakeMap(Reg("A", 0, "<Cachable>NoCache</Cachable>") + Reg("B", 4) +
                           "<IntSwissKnife Name=\"Sum\"><pVariable Name=\"A\">A</pVariable><pVariable Name=\"B\">B</pVariable>"
                           "<Formula>A + B</Formula></IntSwissKnife>",
                       port);
    CIntegerPtr a = map->_GetNode("A"), b = map->_GetNode("B"), sum = map->_GetNode("Sum");
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            a->SetValue(i);
            b->SetValue(i);
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            // A and B are written in two separate calls, so a sum may catch A already at 6 and B
            // still at 5. No exact value can be expected, only that no sum is negative.
            int64_t s = sum->GetValue();
            EXPECT_GE(s, 0);
        }
    });
    // A view asks whether the cached value is current while the others work.
    std::thread watcher([&] {
        for (int i = 0; i < 2000; ++i) b->IsValueCacheValid();
    });
    // All threads have to end before the last check; by then both registers hold 1999.
    writer.join();
    reader.join();
    watcher.join();
    EXPECT_EQ(sum->GetValue(), 2 * 1999);
}

namespace {

// Nodes 0..count-1, each invalidated by the one before it.
std::string InvalidatorChain(int count, bool registers) {
    std::string nodes;
    for (int i = 0; i < count; ++i) {
        std::string name = "N" + std::to_string(i);
        std::string invalidator = i > 0 ? "<pInvalidator>N" + std::to_string(i - 1) + "</pInvalidator>" : "";
        // The registers lie side by side, 4 bytes each, without overlapping, so only the
        // pInvalidator links carry a drop along the chain.
        if (registers)
            nodes += "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(4 * i) +
                     "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + invalidator + "</IntReg>\n";
        else
            nodes += "<Integer Name=\"" + name + "\"><Value>0</Value>" + invalidator + "</Integer>\n";
    }
    return nodes;
}

}  // namespace

TEST(CachingTest, WritingEveryNodeOfAnInvalidatorChainCostsLinearWork) {
    struct Case {
        const char* what;
        int count;
        bool registers;
    } cases[] = {
        {"stored values", 50000, false},
        {"registers with write-through caches", 20000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPort port;
        NodeMapImpl map("Device");
        map.Load(genapi_test::Describe(InvalidatorChain(c.count, c.registers)));
        map.Connect(&port);
        std::vector<IInteger*> chain;
        for (int i = 0; i < c.count; ++i) chain.push_back(dynamic_cast<IInteger*>(map.GetNode(("N" + std::to_string(i)).c_str())));
        // Front to back, then back to front: each write finds the rest already dropped.
        for (int i = 0; i < 2 * c.count; ++i) {
            // With 50000 nodes, i = 49999 and i = 50000 both pick the last node, and i = 99999
            // picks N0.
            chain[static_cast<size_t>(i < c.count ? i : 2 * c.count - 1 - i)]->SetValue(i);
            // The allowance is 4 steps per node and per write: 600000 at the end for 50000 nodes.
            // Walking the rest of the chain again on each write would take over a billion.
            ASSERT_LE(map.InvalidationSteps(), 4u * static_cast<uint64_t>(c.count + i + 1)) << "after write " << i;
        }
    }
}

TEST(CachingTest, WritesDropExactlyTheCachesTheyOverlap) {
    // Block covers 0x100 to 0x10F, with A and B inside it. Before ends at 0xFF and After starts at
    // 0x110, so both touch Block without sharing a byte.
    const std::string registers =
        "<Register Name=\"Block\"><Address>0x100</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>" +
        Reg("A", 0x100) + Reg("B", 0x108) + Reg("After", 0x110) + Reg("Before", 0xFC);
    const char* names[] = {"Block", "A", "B", "After", "Before"};
    struct Case {
        const char* write;  // a node, or "port" for 4 bytes written at 0x10E through the port node
        // The written node is not listed, because its write-through cache keeps the new value. The
        // port write covers 0x10E to 0x111: the last two bytes of Block and the first two of
        // After.
        std::set<std::string> dropped;
    } cases[] = {
        {"B", {"Block"}},
        {"A", {"Block"}},
        {"After", {}},
        {"Before", {}},
        {"Block", {"A", "B"}},
        {"port", {"Block", "After"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        MemoryPort port;
        auto map = MakeMap(registers, port);
        // Fills every cache. ToString is used because Block is a plain Register without an integer
        // interface.
        for (const char* name : names) CValuePtr(map->_GetNode(name))->ToString();
        if (std::string(c.write) == "port") {
            uint8_t bytes[4] = {1, 2, 3, 4};
            CPortPtr(map->_GetNode("Device"))->Write(bytes, 0x10E, 4);
        } else if (std::string(c.write) == "Block") {
            // The text gives only two bytes, yet B at offset 8 is expected to be dropped along
            // with A.
            CValuePtr(map->_GetNode("Block"))->FromString("0x0102");
        } else {
            CIntegerPtr(map->_GetNode(c.write))->SetValue(7);
        }
        std::set<std::string> dropped;
        for (const char* name : names) {
            // A count that rises during the get means that the cache was gone. Getting one node
            // does not disturb the answer for the next.
            int before = port.reads;
            CValuePtr(map->_GetNode(name))->ToString();
            if (port.reads != before) dropped.insert(name);
        }
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(CachingTest, AValueReadAgainIsDroppedByTheNextUpstreamWrite) {
    // Every write that reaches a node drops its cache, even when an earlier
    // write dropped the nodes around it and only that node was read since.
    MemoryPort port;
    NodeMapImpl map("Device");
    map.Load(genapi_test::Describe(InvalidatorChain(6, true) +
                                   Reg("Side", 0x100, "<pInvalidator>N2</pInvalidator><pInvalidator>N4</pInvalidator>")));
    map.Connect(&port);
    auto node = [&](const char* name) { return dynamic_cast<IInteger*>(map.GetNode(name)); };
    // The steps share one map, so each starts from what the last one left. After the first, N1 to
    // N4 are dropped and only N5 is read again; the write to N1 must still reach N5 through them.
    struct Step {
        const char* write;
        const char* read;
    } steps[] = {{"N0", "N5"}, {"N1", "N5"}, {"N0", "N3"}, {"N2", "Side"}, {"N1", "Side"}, {"N4", "Side"}, {"N0", "N1"}};
    int64_t fresh = 100;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.write) + " then " + s.read);
        IInteger* read = node(s.read);
        read->GetValue();  // cached
        node(s.write)->SetValue(1);
        // Poked after the write and behind the map's back, so only a new port read can return it.
        // The number rises with each step, from 101 to 107, and cannot match an older one.
        port.PokeLE32(dynamic_cast<IRegister*>(read)->GetAddress(), static_cast<uint32_t>(++fresh));
        EXPECT_EQ(read->GetValue(), fresh);
    }
}
