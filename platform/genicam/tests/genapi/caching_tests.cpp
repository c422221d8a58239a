// Register cache, invalidation, port failures and the node map's lock.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"

using namespace GenApi;
using genapi_test::MakeMap;
using genapi_test::MemoryPort;

namespace {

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
        auto map = MakeMap(Reg("R", 0, c.cachable), port);
        CIntegerPtr r = map->_GetNode("R");
        r->GetValue();
        r->GetValue();
        EXPECT_EQ(port.reads, c.readsAfterTwoGets);
        int before = port.reads;
        r->SetValue(5);
        EXPECT_EQ(r->GetValue(), 5);
        EXPECT_EQ(port.reads - before, c.readsAfterSetAndGet);
        // IgnoreCache always reads.
        before = port.reads;
        r->GetValue(false, true);
        EXPECT_EQ(port.reads - before, 1);
    }
}

TEST(CachingTest, WritesInvalidateDependentsAndOverlappingRegisters) {
    MemoryPort port;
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
    selector->SetValue(1);
    EXPECT_EQ(value->GetValue(), 20);  // the selector write dropped the cache

    EXPECT_EQ(word->GetValue(), 0);
    low->SetValue(0x7F);
    EXPECT_EQ(word->GetValue(), 0x7F);  // overlapping register dropped too

    port.PokeLE32(4, 30);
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
    EXPECT_EQ(outer->GetValue(), 7);
    port.failAddress = 2;
    port.failStatus = -1011;
    try {
        r->SetValue(9);
        FAIL() << "no exception";
    } catch (int status) {
        EXPECT_EQ(status, -1011);
    }
    try {
        outer->GetValue();
        FAIL() << "the failed write left a cached value";
    } catch (int status) {
        EXPECT_EQ(status, -1011);
    }
    port.failAddress = -1;
    EXPECT_EQ(outer->GetValue(), 7);
    // An exception of any type passes unchanged.
    port.fill = [](int64_t) -> uint8_t { throw std::string("unplugged"); };
    auto fresh = MakeMap(Reg("R", 0x100), port);
    EXPECT_THROW(CIntegerPtr(fresh->_GetNode("R"))->GetValue(), std::string);
}

TEST(CachingTest, UnconnectedPortMakesRegistersUnavailable) {
    CNodeMapRef map;
    map._LoadXMLFromString(genapi_test::Describe(Reg("R", 0)));
    CIntegerPtr r = map._GetNode("R");
    EXPECT_EQ(r->GetAccessMode(), NA);
    EXPECT_THROW(r->GetValue(), AccessException);
    EXPECT_FALSE(map._Connect(nullptr, "NoSuchPort"));
    MemoryPort port;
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
    port.PokeLE32(0x10, 0x12345678);
    ASSERT_TRUE(map._Connect(&port, "OptionPort"));
    CIntegerPtr r = map._GetNode("R");
    EXPECT_EQ(r->GetValue(), 0x12345678);  // a big-endian register over a little-endian port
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
            int64_t s = sum->GetValue();
            EXPECT_GE(s, 0);
        }
    });
    // A view asks whether the cached value is current while the others work.
    std::thread watcher([&] {
        for (int i = 0; i < 2000; ++i) b->IsValueCacheValid();
    });
    writer.join();
    reader.join();
    watcher.join();
    EXPECT_EQ(sum->GetValue(), 2 * 1999);
}
