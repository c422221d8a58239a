// Node types and their rules, one table per type.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

using namespace GenApi;
using genapi_test::MakeMap;
using genapi_test::MemoryPort;

namespace {

// Builds small GenICam descriptions as XML text, loads them through MakeMap on top of a
// MemoryPort, and checks what the resulting nodes read, write and refuse. A test places raw bytes
// in the port, fetches nodes by name and, after a write, compares the port's bytes directly, so
// the node is not its own witness. The registers all refer to a port called Device, which the
// fragments leave to MakeMap. Tables with differing descriptions or memory use a fresh port and
// map per row, while other tests run steps in sequence on one map, where a later check depends on
// the values left by earlier ones.
std::string IntReg(const std::string& name, int address, int length, const char* endian, const char* sign,
                   const char* extra = "") {
    // The arguments are pasted in unescaped, and extra lands after the byte order, so it has to be
    // complete elements. Addresses come out in decimal: 0x100 is written as 256.
    return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) + "</Address><Length>" +
           std::to_string(length) + "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>" + sign +
           "</Sign><Endianess>" + endian + "</Endianess>" + extra + "</IntReg>";
}

// Formulas use the characters that XML reserves, as in A && B < 20, and would break the
// description if pasted in raw. Working on one source character at a time keeps the ampersand of
// an entity just added from being escaped again. Quotes pass through, so the result suits element
// text but not a quoted attribute.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

}  // namespace

// Each row is a byte pattern and the number it stands for, checked by reading it and then writing
// the number back.
TEST(IntRegTest, DecodesLengthEndianessAndSign) {
    struct Case {
        int length;
        const char* endian;
        const char* sign;
        // Bytes are listed from the lowest address up, so 0x1234 is 34 12 in little-endian and 12
        // 34 in big-endian. The list only refers to an array that lives as long as the table, so a
        // row must not be copied out to outlive it.
        std::initializer_list<uint8_t> bytes;
        // The 64-bit type keeps the unsigned row 0xFFFFFFFE at 4294967294, where the signed
        // four-byte row with the same bits is -2. For three bytes the sign sits in bit 23, so 80
        // 00 00 extends to -0x800000.
        int64_t expected;
    } cases[] = {
        {1, "LittleEndian", "Unsigned", {0xFF}, 255},
        {1, "LittleEndian", "Signed", {0xFF}, -1},
        {2, "LittleEndian", "Unsigned", {0x34, 0x12}, 0x1234},
        {2, "BigEndian", "Unsigned", {0x12, 0x34}, 0x1234},
        {4, "BigEndian", "Signed", {0xFF, 0xFF, 0xFF, 0xFE}, -2},
        {4, "LittleEndian", "Unsigned", {0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFE},
        {3, "BigEndian", "Signed", {0x80, 0x00, 0x00}, -0x800000},
        {8, "LittleEndian", "Signed", {1, 0, 0, 0, 0, 0, 0, 0x80}, INT64_MIN + 1},
    };
    for (const Case& c : cases) {
        MemoryPort port;
        port.Poke(0x100, c.bytes);
        auto map = MakeMap(IntReg("R", 0x100, c.length, c.endian, c.sign), port);
        CIntegerPtr r = map->_GetNode("R");
        EXPECT_EQ(r->GetValue(), c.expected) << c.length << " " << c.endian << " " << c.sign;
        // Writing the value back gives the same bytes.
        r->SetValue(c.expected, false);
        // Peek goes past the node, so a write that swapped the byte order would show even though
        // the read above was right.
        int i = 0;
        for (uint8_t b : c.bytes) EXPECT_EQ(port.Peek(0x100 + i++), b);
    }
}

TEST(IntRegTest, RangeFollowsWidthAndSign) {
    MemoryPort port;
    // The registers cover bytes 0 to 1, 4 to 5 and 8 to 15, so writing one cannot disturb another.
    auto map = MakeMap(IntReg("U", 0, 2, "LittleEndian", "Unsigned") + IntReg("S", 4, 2, "LittleEndian", "Signed") +
                           IntReg("W", 8, 8, "LittleEndian", "Unsigned"),
                       port);
    CIntegerPtr u = map->_GetNode("U"), s = map->_GetNode("S"), w = map->_GetNode("W");
    EXPECT_EQ(u->GetMin(), 0);
    EXPECT_EQ(u->GetMax(), 0xFFFF);
    EXPECT_EQ(s->GetMin(), -0x8000);
    EXPECT_EQ(s->GetMax(), 0x7FFF);
    // Eight unsigned bytes could hold up to 2^64 - 1, but the interface carries values as int64_t,
    // so the reported maximum stops at INT64_MAX.
    EXPECT_EQ(w->GetMax(), INT64_MAX);
    // 0x10000 is one more than the two-byte maximum 0xFFFF, the smallest value that must be
    // refused.
    EXPECT_THROW(u->SetValue(0x10000), OutOfRangeException);
    EXPECT_NO_THROW(u->SetValue(0x10000, false));  // without verification the low bits go out
    // The only set bit of 0x10000 is bit 16, just above the two bytes kept, so 0 remains.
    EXPECT_EQ(u->GetValue(), 0);
}

// A masked register is a bit field inside a longer word: reading shifts the field down to bit 0,
// and writing must merge it into the bits around it.
TEST(MaskedIntRegTest, ReadsAndWritesItsBitsOnly) {
    struct Case {
        // Either a single bit or an LSB and MSB pair. In little-endian rows bits 8 to 15 of
        // 0xA5C3F00F are 0xF0. In big-endian rows bit 0 is the top bit, so LSB 7 with MSB 0 covers
        // the top byte 0xA5, and the LSB number is the larger one.
        const char* bits;
        const char* endian;
        // The sign applies to the width of the field, not of the word: 0xA5 in eight signed bits
        // is 165 - 256 = -91, which is -0x5B.
        const char* sign;
        int64_t expected;   // from the word 0xA5C3F00F
        uint32_t afterWrite;  // the word after writing 1
    } cases[] = {
        {"<Bit>0</Bit>", "LittleEndian", "Unsigned", 1, 0xA5C3F00F},
        {"<Bit>4</Bit>", "LittleEndian", "Unsigned", 0, 0xA5C3F01F},
        {"<LSB>8</LSB><MSB>15</MSB>", "LittleEndian", "Unsigned", 0xF0, 0xA5C3010F},
        {"<LSB>24</LSB><MSB>31</MSB>", "LittleEndian", "Signed", -0x5B, 0x01C3F00F},
        // Big-endian registers number their bits from the most significant one.
        {"<Bit>31</Bit>", "BigEndian", "Unsigned", 1, 0xA5C3F00F},
        {"<Bit>0</Bit>", "BigEndian", "Unsigned", 1, 0xA5C3F00F},
        {"<LSB>7</LSB><MSB>0</MSB>", "BigEndian", "Unsigned", 0xA5, 0x01C3F00F},
    };
    for (const Case& c : cases) {
        MemoryPort port;
        // The register holds 0xA5C3F00F in its own byte order.
        bool big = std::string(c.endian) == "BigEndian";
        // The most significant byte goes to the lowest address, so both layouts stand for the same
        // word and the expected columns can be compared across byte orders.
        if (big) port.Poke(0, {0xA5, 0xC3, 0xF0, 0x0F});
        else port.PokeLE32(0, 0xA5C3F00F);
        auto map = MakeMap(std::string("<MaskedIntReg Name=\"M\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                                       "<pPort>Device</pPort>") + c.bits + "<Sign>" + c.sign + "</Sign><Endianess>" + c.endian +
                               "</Endianess></MaskedIntReg>",
                           port);
        CIntegerPtr m = map->_GetNode("M");
        EXPECT_EQ(m->GetValue(), c.expected) << c.bits << " " << c.endian;
        // Writing 1 sets the lowest bit of the field and clears the rest of it: 0xF0 in bits 8 to
        // 15 becomes 0x01, turning 0xA5C3F00F into 0xA5C3010F. Bits outside the field must come
        // through unchanged, so the write has to start from the word already there.
        m->SetValue(1, false);
        // The word is put together by hand for big-endian rows, as PeekLE32 reads the other order.
        // The casts keep the shifts unsigned, since 0xA5 shifted left by 24 does not fit a signed
        // int.
        uint32_t word = big ? (uint32_t(port.Peek(0)) << 24 | uint32_t(port.Peek(1)) << 16 | uint32_t(port.Peek(2)) << 8 | port.Peek(3))
                            : port.PeekLE32(0);
        EXPECT_EQ(word, c.afterWrite) << c.bits << " " << c.endian;
    }
}

TEST(StructRegTest, EntriesShareTheRegisterAndKeepTheirOwnBits) {
    MemoryPort port;
    // 0x305 has bits 0 and 2 set and 3 in bits 8 to 11, which gives Enable 1, Status 1 and Mode 3.
    port.PokeLE32(0x20, 0x00000305);
    // The register itself has no name; its entries become nodes of their own, found by their own
    // names. They take address, length, port and byte order from the enclosing element, and what
    // an entry states itself wins, as with the read-only Status.
    auto map = MakeMap(R"(<StructReg Comment="Control"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>
        <pPort>Device</pPort><Endianess>LittleEndian</Endianess>
        <StructEntry Name="Enable"><Bit>0</Bit></StructEntry>
        <StructEntry Name="Mode"><LSB>8</LSB><MSB>11</MSB><DisplayName>Operating mode</DisplayName></StructEntry>
        <StructEntry Name="Status"><Bit>2</Bit><AccessMode>RO</AccessMode></StructEntry></StructReg>)",
                       port);
    CIntegerPtr enable = map->_GetNode("Enable"), mode = map->_GetNode("Mode"), status = map->_GetNode("Status");
    EXPECT_EQ(enable->GetValue(), 1);
    EXPECT_EQ(mode->GetValue(), 3);
    EXPECT_EQ(status->GetValue(), 1);
    EXPECT_EQ(status->GetAccessMode(), RO);
    EXPECT_EQ(CNodePtr(map->_GetNode("Mode"))->GetDisplayName(), "Operating mode");
    // Only bits 8 to 11 change, from 3 to 9, so 0x305 becomes 0x905 with Enable and Status intact.
    mode->SetValue(9);
    EXPECT_EQ(port.PeekLE32(0x20), 0x905u);
    // Writing one entry refreshes its sibling's view of the shared register.
    EXPECT_EQ(enable->GetValue(), 1);
    // Clearing bit 0 must start from the current 0x905 and give 0x904. Merging into the word as it
    // stood before Mode was written would give 0x304 and undo that write.
    enable->SetValue(0);
    EXPECT_EQ(mode->GetValue(), 9);
    EXPECT_EQ(port.PeekLE32(0x20), 0x904u);
}

TEST(IntegerTest, VerifyChecksRangeIncrementAndAccess) {
    MemoryPort port;
    // Width draws on several places at once: its value from a register, its minimum and increment
    // from literals, and its maximum from another node that can change at run time.
    auto map = MakeMap(R"(
        <Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><pMax>WidthMax</pMax><Inc>8</Inc><Unit>px</Unit></Integer>
        <IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
        <Integer Name="WidthMax"><Value>1024</Value></Integer>
        <Integer Name="Fixed"><Value>7</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>)",
                       port);
    CIntegerPtr width = map->_GetNode("Width");
    // 8 is below the minimum and 1032 = 16 + 127 * 8 is on a step but above 1024. 20 lies within
    // the range, yet is 4 past the minimum and so off the steps of 8. All three refusals are the
    // same exception type.
    struct Case {
        int64_t value;
        bool accepted;
    } cases[] = {{16, true}, {1024, true}, {24, true}, {8, false}, {1032, false}, {20, false}};
    for (const Case& c : cases) {
        if (c.accepted) {
            // The rows share one map, so each accepted value replaces the one before it; the
            // default arguments leave verification on.
            width->SetValue(c.value);
            EXPECT_EQ(width->GetValue(), c.value);
        } else {
            EXPECT_THROW(width->SetValue(c.value), OutOfRangeException) << c.value;
        }
    }
    EXPECT_EQ(width->GetUnit(), "px");
    // The maximum follows its node.
    CIntegerPtr(map->_GetNode("WidthMax"))->SetValue(2048);
    EXPECT_EQ(width->GetMax(), 2048);
    CIntegerPtr fixed = map->_GetNode("Fixed");
    EXPECT_EQ(fixed->GetAccessMode(), RO);
    // The node holds a plain value that could be changed, so it is the imposed mode that refuses
    // the write. The 7 read below shows that the refused write left nothing behind.
    EXPECT_THROW(fixed->SetValue(8), AccessException);
    EXPECT_EQ(fixed->GetValue(), 7);
}

TEST(IntegerTest, AvailabilityImplementationAndLockGiveTheAccessMode) {
    MemoryPort port;
    // One flag drives three nodes through three different links, so a single write shows how each
    // link is read.
    auto map = MakeMap(R"(
        <Integer Name="Flag"><Value>1</Value></Integer>
        <Integer Name="A"><Value>1</Value><pIsAvailable>Flag</pIsAvailable></Integer>
        <Integer Name="I"><Value>1</Value><pIsImplemented>Flag</pIsImplemented></Integer>
        <Integer Name="L"><Value>1</Value><pIsLocked>Flag</pIsLocked></Integer>)",
                       port);
    CIntegerPtr flag = map->_GetNode("Flag");
    CNodePtr a = map->_GetNode("A"), i = map->_GetNode("I"), l = map->_GetNode("L");
    EXPECT_EQ(a->GetAccessMode(), RW);
    EXPECT_EQ(i->GetAccessMode(), RW);
    // The lock works the other way round from the other two links: a nonzero flag takes write
    // access away, and zero gives it back.
    EXPECT_EQ(l->GetAccessMode(), RO);
    // The modes have just been read, so this write must also refresh whatever the three nodes
    // remember about their access.
    flag->SetValue(0);
    EXPECT_EQ(a->GetAccessMode(), NA);
    EXPECT_EQ(i->GetAccessMode(), NI);
    EXPECT_EQ(l->GetAccessMode(), RW);
    // A is still defined with the value 1, but an unavailable node raises instead of handing it
    // out.
    EXPECT_THROW(CIntegerPtr(a)->GetValue(), AccessException);
    gcstring value, attribute;
    // The property is the text of the link, so it is the name Flag and not the 0 that the flag now
    // holds.
    EXPECT_TRUE(a->GetProperty("pIsAvailable", value, attribute));
    EXPECT_EQ(value, "Flag");
    // The return value tells whether the node has such a property; A has no lock link, so the
    // answer is false rather than an exception.
    EXPECT_FALSE(a->GetProperty("pIsLocked", value, attribute));
    EXPECT_TRUE(a->GetProperty("NodeType", value, attribute));
    EXPECT_EQ(value, "Integer");
}

TEST(IntegerTest, SelectorsPickRegistersAndIndexedValues) {
    MemoryPort port;
    // The three words sit where the indexed registers below will look: 0x10 for index 0, 0x14 for
    // index 1 with step 4, and 0x30 for index 1 with step 0x20.
    port.PokeLE32(0x10, 111);
    port.PokeLE32(0x14, 222);
    port.PokeLE32(0x30, 333);
    // An indexed register adds index times offset to its base address. The offset is a literal 4
    // for Gain and the value of the node Stride for Strided, so both read 0x10 while Sel is 0 and
    // part ways once it is 1.
    auto map = MakeMap(R"(
        <Integer Name="Sel"><Value>0</Value><pSelected>Gain</pSelected><pSelected>Picked</pSelected></Integer>
        <Integer Name="Stride"><Value>0x20</Value></Integer>
        <IntReg Name="Gain"><Address>0x10</Address><pIndex Offset="4">Sel</pIndex><Length>4</Length><AccessMode>RW</AccessMode>
          <pPort>Device</pPort><pInvalidator>Sel</pInvalidator><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
        <IntReg Name="Strided"><Address>0x10</Address><pIndex pOffset="Stride">Sel</pIndex><Length>4</Length><AccessMode>RW</AccessMode>
          <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
        <Integer Name="Picked"><pIndex>Sel</pIndex><ValueIndexed Index="0">5</ValueIndexed><pValueIndexed Index="1">Gain</pValueIndexed>
          <ValueDefault>-1</ValueDefault></Integer>
        <Integer Name="Unpicked"><pIndex>Sel</pIndex><ValueIndexed Index="0">5</ValueIndexed></Integer>
        <Integer Name="Both"><pValue>Gain</pValue><pValueCopy>Strided</pValueCopy></Integer>)",
                       port);
    CIntegerPtr sel = map->_GetNode("Sel"), gain = map->_GetNode("Gain"), picked = map->_GetNode("Picked");
    CIntegerPtr strided = map->_GetNode("Strided");
    EXPECT_EQ(gain->GetValue(), 111);
    EXPECT_EQ(picked->GetValue(), 5);
    sel->SetValue(1);
    EXPECT_EQ(gain->GetValue(), 222);
    // Picked takes index 1 from Gain, and Gain itself has moved to 0x14, so the change of Sel must
    // reach Picked both directly and through the register.
    EXPECT_EQ(picked->GetValue(), 222);
    EXPECT_EQ(strided->GetValue(), 333);
    EXPECT_EQ(CRegisterPtr(gain)->GetAddress(), 0x14);
    EXPECT_EQ(CRegisterPtr(strided)->GetAddress(), 0x30);
    // The copy takes every value written to the original.
    CIntegerPtr(map->_GetNode("Both"))->SetValue(444);
    // Sel is still 1, so the original goes to Gain at 0x14 and the copy to Strided at 0x30.
    EXPECT_EQ(port.PeekLE32(0x14), 444u);
    EXPECT_EQ(port.PeekLE32(0x30), 444u);
    // Picked lists indexes 0 and 1 only, so 7 falls back to its default of -1, while Unpicked has
    // no default to fall back on.
    sel->SetValue(7);
    EXPECT_EQ(picked->GetValue(), -1);
    // An index that selects nothing leaves the node unavailable.
    EXPECT_EQ(CNodePtr(map->_GetNode("Unpicked"))->GetAccessMode(), NA);

    CSelectorPtr selector = map->_GetNode("Sel");
    EXPECT_TRUE(selector->IsSelector());
    FeatureList_t features;
    selector->GetSelectedFeatures(features);
    // The assertion ends the test on a wrong count, so the indexing below cannot run past the
    // list.
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Gain");
    // The list still holds the two selected features from above; the count of 1 expected next
    // means that the call replaces the contents instead of appending.
    CSelectorPtr(map->_GetNode("Gain"))->GetSelectingFeatures(features);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Sel");
    // Being selected by Sel does not make Gain a selector; it would need selected features of its
    // own.
    EXPECT_FALSE(CSelectorPtr(map->_GetNode("Gain"))->IsSelector());
}

TEST(IntegerTest, TextFormsFollowTheRepresentation) {
    MemoryPort port;
    // The address row is one number seen byte by byte: 3232235777 is 0xC0A80101, and C0, A8, 01,
    // 01 read as 192.168.1.1.
    auto map = MakeMap(R"(
        <Integer Name="Ip"><Value>3232235777</Value><Representation>IPV4Address</Representation></Integer>
        <Integer Name="Mac"><Value>1</Value><Representation>MACAddress</Representation></Integer>
        <Integer Name="Hex"><Value>255</Value><Representation>HexNumber</Representation></Integer>
        <Integer Name="Dec"><Value>-5</Value></Integer>
        <Integer Name="Big"><Value>0x7FFFFFFFFFFFFFFF</Value><Representation>HexNumber</Representation></Integer>)",
                       port);
    struct Case {
        const char* node;
        const char* text;
        const char* input;
        // A double has 53 bits of precision, so INT64_MAX - 1 would round to 2^63 on the way
        // through one; the last row therefore needs integer parsing throughout.
        int64_t parsed;
    } cases[] = {
        {"Ip", "192.168.1.1", "10.0.0.2", 0x0A000002},
        {"Mac", "00:00:00:00:00:01", "00:11:22:33:44:55", 0x001122334455},
        {"Hex", "0xFF", "0x1000", 0x1000},
        {"Dec", "-5", " 42 ", 42},
        {"Big", "0x7FFFFFFFFFFFFFFF", "0x7FFFFFFFFFFFFFFE", INT64_MAX - 1},  // no detour through double
    };
    for (const Case& c : cases) {
        CIntegerPtr n = map->_GetNode(c.node);
        EXPECT_EQ(n->ToString(), c.text);
        n->FromString(c.input);
        EXPECT_EQ(n->GetValue(), c.parsed) << c.node;
    }
    // Text with anything left over after the number is refused as a whole, not read as 12.
    EXPECT_THROW(CIntegerPtr(map->_GetNode("Dec"))->FromString("12abc"), InvalidArgumentException);
}

TEST(FormulaTest, OperatorsFunctionsAndLiterals) {
    struct Case {
        // Several rows settle how operators group. 2 ** 3 ** 2 is 2 ** 9 = 512, from right to
        // left, while 1 << 4 >> 2 is 16 >> 2 = 4, from left to right. In the nested choice A is
        // not 7, so the second condition B = 20 decides and gives 30.
        const char* formula;
        // Chooses the arithmetic as well as the node type: 20 / 6 is 3 in an integer formula and
        // 3.33 in a float one.
        bool floatMode;
        // Comparisons yield 1 or 0. In the rounding row the parts are 2, -3, 3 and 3, which add up
        // to 5: TRUNC cuts toward zero, FLOOR goes down, and ROUND takes 2.5 to 3.
        double expected;
    } cases[] = {
        {"A + B * 2", false, 46},                 // A = 6, B = 20
        {"(A + B) * 2", false, 52},
        {"B / A", false, 3},                      // integer division
        {"B / A", true, 20.0 / 6},
        {"B % A", false, 2},
        {"2 ** 10", false, 1024},
        {"2 ** 3 ** 2", false, 512},
        {"0xFF & ~0x0F", false, 0xF0},
        {"0x10 | 0x01 ^ 0x03", false, 0x12},
        {"1 << 4 >> 2", false, 4},
        {"A = 6", false, 1},
        {"A <> 6", false, 0},
        {"A >= 6 && B < 20", false, 0},
        {"A > 6 || B <= 20", false, 1},
        {"A = 6 ? 10 : 20", false, 10},
        {"A = 7 ? 10 : B = 20 ? 30 : 40", false, 30},
        {"-A + +B", false, 14},
        {"1.5e1 + 0.5", true, 15.5},
        {"SQRT(16) + ABS(-3) + SGN(-9)", true, 6},
        {"TRUNC(2.7) + FLOOR(-2.5) + CEIL(2.1) + ROUND(2.5)", true, 5},
        {"ROUND(3.14159, 2)", true, 3.14},
        {"LN(EXP(2)) + LG(1000)", true, 5},
        {"SIN(0) + COS(0) + TAN(0) + ATAN(0) + ASIN(0) + ACOS(1)", true, 1},
        {"NEG(A)", false, -6},
        {"PI > 3.14 && PI < 3.15", true, 1},
        {"K * 2", false, 14},                     // K: constant 7
        {"X + 1", false, 19},                     // X: expression A * 3
        {"(B - A) % 4 ? 1 : 0", false, 1},
        {"A - 10 < 0", false, 1},
        {"1 ? 2 : 1 / 0", false, 2},              // the branch not taken is not evaluated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        MemoryPort port;
        // The name is used for both the opening and the closing tag, so they cannot disagree.
        std::string type = c.floatMode ? "SwissKnife" : "IntSwissKnife";
        // Names in a formula are those declared inside the node, so A and B have to be bound to
        // the nodes of the same names. X is worked out as a unit: 6 * 3 = 18, and X + 1 is 19.
        auto map = MakeMap(R"(<Integer Name="A"><Value>6</Value></Integer><Integer Name="B"><Value>20</Value></Integer>
            <)" + type + R"( Name="F"><pVariable Name="A">A</pVariable><pVariable Name="B">B</pVariable>
            <Constant Name="K">7</Constant><Expression Name="X">A * 3</Expression><Formula>)" +
                               Escape(c.formula) + "</Formula></" + type + ">",
                           port);
        // Each node type is read through its own interface; the integer results here are small
        // enough to be exact as doubles.
        double value = c.floatMode ? CFloatPtr(map->_GetNode("F"))->GetValue() : double(CIntegerPtr(map->_GetNode("F"))->GetValue());
        // The tolerance is for the float rows, where logarithms, powers and thirds do not come out
        // exact.
        EXPECT_NEAR(value, c.expected, 1e-9) << c.formula;
    }
}

TEST(FormulaTest, BadFormulasRaiseGenICamErrorsWhenRead) {
    // A is 6, so the two divisions are well formed and fail only when evaluated; the one with 1.5
    // must raise too rather than give infinity. The rest are cut short, misplace an operand, or
    // use names that nothing declares.
    const char* formulas[] = {"A +", "(A", "A B", "UNKNOWN", "FOO(1)", "1 / (A - 6)", "1.5 / (A - 6)", "0x", "A ? 1", "((((A"};
    for (const char* formula : formulas) {
        MemoryPort port;
        // Loading stands outside the check, so a bad formula must not stop the map from being
        // built; only reading its node may fail.
        auto map = MakeMap(std::string(R"(<Integer Name="A"><Value>6</Value></Integer>
            <IntSwissKnife Name="F"><pVariable Name="A">A</pVariable><Formula>)") + Escape(formula) + "</Formula></IntSwissKnife>",
                           port);
        EXPECT_THROW(CIntegerPtr(map->_GetNode("F"))->GetValue(), GenericException) << formula;
    }
}

// A quotient past 64 bits is an error of the node, as a division by zero is;
// the remainder of the same pair is 0 and stands.
TEST(FormulaTest, DivisionPastSixtyFourBitsIsAnErrorOfTheNode) {
    // M is -2^63 and A is 6, so the divisors are -1, 1, -1, -1 and 0. The first quotient would be
    // 2^63, one more than INT64_MAX, while (M + 1) / -1 is exactly INT64_MAX and fits. C++ leaves
    // both / and % undefined for M and -1, so the evaluator has to settle that pair without
    // dividing.
    const struct {
        const char* formula;
        const char* error;  // null: reads as `value`
        int64_t value;
    } cases[] = {
        {"M / (A - 7)", "overflows", 0},
        {"M / (A - 5)", nullptr, INT64_MIN},
        {"(M + 1) / (A - 7)", nullptr, INT64_MAX},
        {"M % (A - 7)", nullptr, 0},
        {"M / (A - 6)", "division by zero", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        MemoryPort port;
        auto map = MakeMap(std::string(R"(<Integer Name="A"><Value>6</Value></Integer>
            <Integer Name="M"><Value>-9223372036854775808</Value></Integer>
            <IntSwissKnife Name="F"><pVariable Name="A">A</pVariable><pVariable Name="M">M</pVariable><Formula>)") +
                               Escape(c.formula) + "</Formula></IntSwissKnife>",
                           port);
        CIntegerPtr node = map->_GetNode("F");
        if (!c.error) {
            EXPECT_EQ(node->GetValue(), c.value);
            continue;
        }
        // Caught by hand because overflow and division by zero share the exception type checked
        // here; only the message tells them apart.
        try {
            node->GetValue();
            // Records the failure and goes on, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const GenericException& e) {
            EXPECT_NE(std::string(e.GetDescription()).find(c.error), std::string::npos) << e.GetDescription();
        }
    }
}

// Where the standard leaves the reading open, the one chosen: a float
// variable keeps its fraction in an integer formula, shifts by 64 or more
// move every bit out, a float set through a converter is rounded on its way
// to an integer register, and a register running past the end of the address
// space never reaches the port.
TEST(FormulaTest, ReadingsTheStandardLeavesOpen) {
    // The shift inside Shifted is already escaped, as this text does not pass through Escape.
    // EndsAtTop has its last byte at 0x7FFFFFFFFFFFFFFC + 3 = INT64_MAX and is allowed.
    // PastSignedTop begins two bytes later and runs past that limit, and PastUnsignedTop would
    // wrap round to address 0.
    const std::string fixture = R"(
        <Float Name="Half"><Value>0.5</Value></Float>
        <Float Name="Frac"><Value>1.7</Value></Float>
        <Integer Name="Depth"><Value>64</Value></Integer>
        <IntReg Name="Raw"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>
        <Converter Name="Tenths"><FormulaTo>FROM * 10</FormulaTo><FormulaFrom>TO / 10</FormulaFrom><pValue>Raw</pValue></Converter>
        <IntReg Name="Shifted"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
          <IntSwissKnife Name="Bank"><pVariable Name="D">Depth</pVariable><Formula>1 &lt;&lt; D</Formula></IntSwissKnife>
          <Endianess>LittleEndian</Endianess></IntReg>
        <IntReg Name="EndsAtTop"><Address>0x7FFFFFFFFFFFFFFC</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
        <IntReg Name="PastSignedTop"><Address>0x7FFFFFFFFFFFFFFE</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
        <IntReg Name="PastUnsignedTop"><Address>0xFFFFFFFFFFFFFFFE</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)";
    // Cutting too early would show in the numbers: 0.5 * 4 would be 0 instead of 2, and 1.7 + 1.7
    // would be 2 instead of 3.4 cut to 3. The converter rows multiply by ten: 0.26 becomes 2.6 and
    // is stored as 3, 0.24 becomes 2.4 and is stored as 2, and 0.25 becomes 2.5 and goes up to 3.
    struct Case {
        const char* what;
        const char* formula;  // of an IntSwissKnife K with H = 0.5, F = 1.7 and D = 64, read in place of node
        // A row fills in either this or the formula, never both; the formula wins when the node is
        // looked up.
        const char* node;
        const char* write;    // text set (then the result is Raw's value), or null for a read
        const char* expected; // value, or "error: " and a part of the message
    } cases[] = {
        {"float variable kept whole: 0.5 * 4", "H * 4", nullptr, nullptr, "2"},
        {"float variables kept whole: 1.7 + 1.7", "F + F", nullptr, nullptr, "3"},
        {"result cut toward zero: -5.1", "0 - F * 3", nullptr, nullptr, "-5"},
        {"<< 64", "1 << D", nullptr, nullptr, "0"},
        {"<< 63 keeps the top bit", "1 << 63", nullptr, nullptr, "-9223372036854775808"},
        {"<< a negative count", "1 << (0 - 1)", nullptr, nullptr, "0"},
        {">> 64 of a negative value", "(0 - 8) >> D", nullptr, nullptr, "-1"},
        {">> 64 of a positive value", "8 >> D", nullptr, nullptr, "0"},
        {"address 0x100 + (1 << 64)", nullptr, "Shifted", nullptr, "42"},
        {"converter rounds up", nullptr, "Tenths", "0.26", "3"},
        {"converter rounds down", nullptr, "Tenths", "0.24", "2"},
        {"converter rounds halves away from zero", nullptr, "Tenths", "0.25", "3"},
        {"converter rounds negative values", nullptr, "Tenths", "-0.26", "-3"},
        {"register ending at INT64_MAX", nullptr, "EndsAtTop", nullptr, "0"},
        {"register past INT64_MAX, read", nullptr, "PastSignedTop", nullptr, "error: run past the end of the address space"},
        {"register past INT64_MAX, written", nullptr, "PastSignedTop", "1", "error: run past the end of the address space"},
        {"register past the unsigned top", nullptr, "PastUnsignedTop", nullptr, "error: run past the end of the address space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPort port;
        // Shifted adds 1 << 64 to 0x100. With every bit moved out that is 0, and the 42 is found
        // here; a shift count taken modulo 64 would add 1 and look at 0x101.
        port.Poke(0x100, {42, 0, 0, 0});
        // The extra node is declared only for rows with a formula; the others run on the fixture
        // alone.
        std::string knife = c.formula ? R"(<IntSwissKnife Name="K"><pVariable Name="H">Half</pVariable><pVariable Name="F">Frac</pVariable>
            <pVariable Name="D">Depth</pVariable><Formula>)" + Escape(c.formula) + "</Formula></IntSwissKnife>"
                                      : std::string();
        auto map = MakeMap(fixture + knife, port);
        // The general value interface lets one loop read and write integers, converters and
        // formulas as text.
        CValuePtr node = map->_GetNode(c.formula ? "K" : c.node);
        std::string result;
        try {
            if (c.write) {
                node->FromString(c.write);
                // The cast to a signed type turns the stored bits 0xFFFFFFFD back into -3;
                // unsigned, they would print as 4294967293.
                result = std::to_string(static_cast<int32_t>(port.PeekLE32(0)));
            } else {
                result = node->ToString();
            }
        } catch (const GenericException& e) {
            // Errors become text as well, so a row that expected a value but raised fails below
            // with the message in view.
            result = std::string("error: ") + e.GetDescription();
        }
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (std::string(c.expected).rfind("error: ", 0) == 0) {
            // The prefix is seven characters long, so adding 7 leaves the part to look for in the
            // message.
            EXPECT_NE(result.find(c.expected + 7), std::string::npos) << result;
            // Both counters must be 0, so the address has to be checked before any transfer
            // begins. Filling memory with Poke above does not count as one.
            EXPECT_EQ(port.reads + port.writes, 0);  // nothing reached the port
        } else {
            EXPECT_EQ(result, c.expected);
        }
    }
}

TEST(ConverterTest, ConvertsBothWaysAndMapsTheRange) {
    MemoryPort port;
    // FormulaTo turns the value being set into the one stored, and FormulaFrom does the reverse on
    // reading. With S = 4, setting 25.0 stores 100 and reads back as 25.0.
    auto map = MakeMap(R"(
        <IntReg Name="RawReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
        <Integer Name="Raw"><pValue>RawReg</pValue><Min>10</Min><Max>1000</Max></Integer>
        <Integer Name="Scale"><Value>4</Value></Integer>
        <Converter Name="Exposure"><pVariable Name="S">Scale</pVariable><FormulaTo>FROM * S</FormulaTo>
          <FormulaFrom>TO / S</FormulaFrom><pValue>Raw</pValue><Slope>Increasing</Slope></Converter>
        <IntConverter Name="Negated"><FormulaTo>0 - FROM</FormulaTo><FormulaFrom>0 - TO</FormulaFrom><pValue>Raw</pValue>
          <Slope>Decreasing</Slope></IntConverter>
        <IntConverter Name="Mixed"><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom><pValue>Raw</pValue></IntConverter>)",
                       port);
    CFloatPtr exposure = map->_GetNode("Exposure");
    exposure->SetValue(25.0);
    EXPECT_EQ(port.PeekLE32(0), 100u);
    EXPECT_DOUBLE_EQ(exposure->GetValue(), 25.0);
    // The limits are those of Raw taken through FormulaFrom: 10 / 4 is 2.5 and 1000 / 4 is 250.
    EXPECT_DOUBLE_EQ(exposure->GetMin(), 2.5);
    EXPECT_DOUBLE_EQ(exposure->GetMax(), 250.0);
    // Rounded, not truncated, on the way to the integer register.
    exposure->SetValue(7.74, false);
    // 7.74 * 4 is 30.96, which is stored as 31; cutting it off would leave 30.
    EXPECT_EQ(port.PeekLE32(0), 31u);
    CIntegerPtr negated = map->_GetNode("Negated");
    EXPECT_EQ(negated->GetValue(), -31);
    // A decreasing slope swaps the ends: the largest raw value, 1000, gives the smallest result,
    // -1000, and 10 gives -10. Without the swap the minimum would lie above the maximum.
    EXPECT_EQ(negated->GetMin(), -1000);
    EXPECT_EQ(negated->GetMax(), -10);
    negated->SetValue(-500);
    EXPECT_EQ(port.PeekLE32(0), 500u);
    // 1000.0 would store 4000, past the raw maximum of 1000, and is beyond the converted maximum
    // of 250.
    EXPECT_THROW(exposure->SetValue(1000.0), OutOfRangeException);
    // FROM names the value being set, TO the target's value; not the other way round.
    CIntegerPtr mixed = map->_GetNode("Mixed");
    EXPECT_THROW(mixed->GetValue(), RuntimeException);
    // Verification is off, so the error has to come from the formula and not from a range check
    // made before it.
    EXPECT_THROW(mixed->SetValue(1, false), RuntimeException);
}

TEST(FloatTest, RegistersConstantsAndDisplay) {
    MemoryPort port;
    port.Poke(0, {0x00, 0x00, 0x20, 0x41});  // 10.0f little endian
    port.Poke(8, {0x40, 0x24, 0, 0, 0, 0, 0, 0});  // 10.0 big endian
    // Time gathers its parts from elsewhere: the value from F8, the minimum from F4, and only the
    // maximum and the increment from literals.
    auto map = MakeMap(R"(
        <FloatReg Name="F4"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Endianess>LittleEndian</Endianess></FloatReg>
        <FloatReg Name="F8"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Endianess>BigEndian</Endianess><Unit>ms</Unit></FloatReg>
        <Float Name="Gain"><Value>1.5</Value><Min>0</Min><Max>12</Max><Unit>dB</Unit>
          <DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>2</DisplayPrecision></Float>
        <Float Name="Time"><pValue>F8</pValue><pMin>F4</pMin><Max>100</Max><Inc>0.5</Inc></Float>)",
                       port);
    CFloatPtr f4 = map->_GetNode("F4"), f8 = map->_GetNode("F8"), gain = map->_GetNode("Gain"), time = map->_GetNode("Time");
    EXPECT_DOUBLE_EQ(f4->GetValue(), 10.0);
    EXPECT_DOUBLE_EQ(f8->GetValue(), 10.0);
    f8->SetValue(-2.25);
    // -2.25 as a double is 0xC002000000000000, so in big-endian order the byte with the sign comes
    // first, at address 8.
    EXPECT_EQ(port.Peek(8), 0xC0);
    // The value was set through F8, which knows nothing of the limits of Time. It is below the
    // minimum of 10.0 checked next, and reading it still does not raise.
    EXPECT_DOUBLE_EQ(time->GetValue(), -2.25);
    EXPECT_DOUBLE_EQ(time->GetMin(), 10.0);
    EXPECT_TRUE(time->HasInc());
    EXPECT_DOUBLE_EQ(time->GetInc(), 0.5);
    EXPECT_FALSE(gain->HasInc());
    // Time states no unit of its own and takes the one of the node behind its value.
    EXPECT_EQ(time->GetUnit(), "ms");
    // Fixed notation with a precision of 2 pads 1.5 to two decimals.
    EXPECT_EQ(gain->ToString(), "1.50");
    gain->FromString("3.25");
    EXPECT_DOUBLE_EQ(gain->GetValue(), 3.25);
    EXPECT_THROW(gain->SetValue(12.5), OutOfRangeException);
    // Text that is no number is reported as a bad argument, unlike a number outside the limits,
    // which is a range error.
    EXPECT_THROW(gain->FromString("loud"), InvalidArgumentException);
    EXPECT_EQ(gain->GetDisplayNotation(), fnFixed);
    EXPECT_EQ(gain->GetDisplayPrecision(), 2);
}

TEST(EnumerationTest, EntriesValuesAndAvailability) {
    MemoryPort port;
    port.PokeLE32(0, 1);
    // An entry ties a symbolic name to the value stored in the register; RGB8 depends in addition
    // on a node that is 0 here, so it is defined but cannot be used.
    auto map = MakeMap(R"(
        <Integer Name="ColorAvailable"><Value>0</Value></Integer>
        <Enumeration Name="PixelFormat"><DisplayName>Pixel Format</DisplayName>
          <EnumEntry Name="Mono8"><Value>1</Value><NumericValue>8</NumericValue></EnumEntry>
          <EnumEntry Name="Mono16"><DisplayName>Mono 16</DisplayName><Value>2</Value></EnumEntry>
          <EnumEntry Name="RGB8"><Value>3</Value><pIsAvailable>ColorAvailable</pIsAvailable></EnumEntry>
          <pValue>PixelFormatReg</pValue></Enumeration>
        <IntReg Name="PixelFormatReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>)",
                       port);
    CEnumerationPtr format = map->_GetNode("PixelFormat");
    EXPECT_EQ(format->ToString(), "Mono8");
    EXPECT_EQ(format->GetIntValue(), 1);
    CEnumEntryPtr current = format->GetCurrentEntry();
    EXPECT_EQ(current->GetSymbolic(), "Mono8");
    // The numeric value is separate from the stored one: Mono8 is 1 in the register and 8 as a
    // number.
    EXPECT_DOUBLE_EQ(current->GetNumericValue(), 8.0);
    NodeList_t entries;
    format->GetEntries(entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1]->GetDisplayName(), "Mono 16");
    // An entry without a display name shows its symbolic name instead.
    EXPECT_EQ(entries[0]->GetDisplayName(), "Mono8");
    EXPECT_EQ(entries[2]->GetAccessMode(), NA);
    // An entry's node name is made of a fixed prefix, the enumeration and the symbolic name, so
    // equal symbolic names in two enumerations do not collide.
    EXPECT_EQ(entries[2]->GetName(), "EnumEntry_PixelFormat_RGB8");
    StringList_t symbolics;
    // Only usable entries are listed here, while the entry list above also contains the
    // unavailable RGB8.
    format->GetSymbolics(symbolics);
    EXPECT_EQ(symbolics, (StringList_t{"Mono8", "Mono16"}));

    format->FromString("Mono16");
    EXPECT_EQ(port.PeekLE32(0), 2u);
    // Three kinds of refusal are told apart: a name that does not exist, an entry that exists but
    // is unavailable, and a number that belongs to no entry.
    EXPECT_THROW(format->FromString("Bayer"), InvalidArgumentException);
    EXPECT_THROW(format->FromString("RGB8"), AccessException);
    EXPECT_THROW(format->SetIntValue(9), OutOfRangeException);
    format->SetIntValue(1);
    EXPECT_EQ(CEnumEntryPtr(format->GetEntryByName("Mono16"))->GetValue(), 2);
    // The argument is the value of the entry, not its position: RGB8 has value 3 but stands at
    // index 2.
    EXPECT_EQ(CNodePtr(format->GetEntry(3)), CNodePtr(map->_GetNode("EnumEntry_PixelFormat_RGB8")));

    // A value that matches no entry: no current entry, no text.
    port.PokeLE32(0, 77);
    // The register was changed behind the map, so values remembered from earlier reads must be
    // dropped before the 77 can be seen.
    map->_InvalidateNodes();
    EXPECT_EQ(format->GetCurrentEntry(), nullptr);
    EXPECT_THROW(format->ToString(), GenericException);
}

TEST(EnumerationTest, EntriesSharingAValueResolveToTheUsableOne) {
    // Two entries of value 1; one of them is switched off in either order.
    struct Case {
        const char* what;
        const char* first;
        const char* second;
        // The symbolic name to which value 1 must resolve, whatever the order in which the two
        // entries are declared.
        const char* current;
        // Whether value 1 can be written. In the last row the better of the two entries is still
        // unavailable, so it can be shown as current but not set.
        bool settable;
    } cases[] = {
        {"first not implemented", "<pIsImplemented>Zero</pIsImplemented>", "", "Global", true},
        {"second not implemented", "", "<pIsImplemented>Zero</pIsImplemented>", "Rolling", true},
        {"first not available", "<pIsAvailable>Zero</pIsAvailable>", "", "Global", true},
        {"second not available", "", "<pIsAvailable>Zero</pIsAvailable>", "Rolling", true},
        {"implemented but not available beats not implemented", "<pIsImplemented>Zero</pIsImplemented>",
         "<pIsAvailable>Zero</pIsAvailable>", "Global", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPort port;
        port.PokeLE32(0, 1);
        // Zero is 0, so any link to it switches an entry off. The entry Off has a value of its own
        // and gives the test somewhere else to go.
        auto map = MakeMap(std::string(R"(
            <Integer Name="Zero"><Value>0</Value></Integer>
            <Enumeration Name="ShutterMode">
              <EnumEntry Name="Rolling"><Value>1</Value>)") + c.first + R"(</EnumEntry>
              <EnumEntry Name="Global"><Value>1</Value>)" + c.second + R"(</EnumEntry>
              <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
              <pValue>ModeReg</pValue></Enumeration>
            <IntReg Name="ModeReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
              <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>)",
                           port);
        CEnumerationPtr mode = map->_GetNode("ShutterMode");
        EXPECT_EQ(CEnumEntryPtr(mode->GetCurrentEntry())->GetSymbolic(), c.current);
        EXPECT_EQ(mode->ToString(), c.current);
        // Lookup by value must make the same choice as the current entry and the text form.
        EXPECT_EQ(CEnumEntryPtr(mode->GetEntry(1))->GetSymbolic(), c.current);
        // Moves the register away from 1 first; otherwise finding 1 there afterwards would not
        // prove that the next write took place.
        mode->SetIntValue(0);
        if (c.settable) {
            EXPECT_NO_THROW(mode->SetIntValue(1));
            EXPECT_EQ(port.PeekLE32(0), 1u);
        } else {
            EXPECT_THROW(mode->SetIntValue(1), AccessException);
        }
    }
}

TEST(BooleanTest, OnAndOffValues) {
    MemoryPort port;
    // B stores 5 for true and 2 for false; Plain names no such values and works with 1 and 0.
    auto map = MakeMap(R"(
        <IntReg Name="Reg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
        <Boolean Name="B"><pValue>Reg</pValue><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>
        <Boolean Name="Plain"><Value>0</Value></Boolean>)",
                       port);
    CBooleanPtr b = map->_GetNode("B"), plain = map->_GetNode("Plain");
    b->SetValue(true);
    EXPECT_EQ(port.PeekLE32(0), 5u);
    EXPECT_TRUE(b->GetValue());
    b->SetValue(false);
    EXPECT_EQ(port.PeekLE32(0), 2u);
    EXPECT_FALSE(b->GetValue());
    // The text form gives the truth value, not the 2 that stands for false in the register.
    EXPECT_EQ(b->ToString(), "0");
    port.PokeLE32(0, 3);
    // 3 is neither the on nor the off value, so it has no truth value. The second argument asks to
    // ignore the cache, which matters because the register was changed behind the node.
    EXPECT_THROW(b->GetValue(false, true), OutOfRangeException);
    EXPECT_FALSE(plain->GetValue());
    plain->FromString("true");
    EXPECT_TRUE(plain->GetValue());
    EXPECT_THROW(plain->FromString("maybe"), InvalidArgumentException);
}

TEST(CommandTest, ExecuteWritesTheCommandValueAndIsDoneReadsBack) {
    MemoryPort port;
    // Start writes a literal value, and Reset takes its value from the node Code when it is
    // executed.
    auto map = MakeMap(R"(
        <IntReg Name="Reg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
        <Integer Name="Code"><Value>6</Value></Integer>
        <Command Name="Start"><pValue>Reg</pValue><CommandValue>1</CommandValue></Command>
        <Command Name="Reset"><pValue>Reg</pValue><pCommandValue>Code</pCommandValue><ImposedAccessMode>WO</ImposedAccessMode></Command>)",
                       port);
    CCommandPtr start = map->_GetNode("Start"), reset = map->_GetNode("Reset");
    start->Execute();
    EXPECT_EQ(port.PeekLE32(0), 1u);
    // The register still holds the command value 1, which counts as not finished yet.
    EXPECT_FALSE(start->IsDone());
    port.PokeLE32(0, 0);  // the device clears it
    // Nothing invalidates the node after the change in memory, so IsDone has to look at the
    // register afresh to notice it.
    EXPECT_TRUE(start->IsDone());
    reset->Execute();
    EXPECT_EQ(port.PeekLE32(0), 6u);
    // The register allows both reading and writing; the imposed mode narrows that to writing only.
    EXPECT_EQ(reset->GetAccessMode(), WO);
}

TEST(StringTest, StringRegistersStopAtTheFirstZero) {
    MemoryPort port;
    // The letters after the zero are leftovers that must not show up in the text, and they give
    // the padding check below something to overwrite.
    port.Poke(0x40, {'C', 'a', 'm', 0, 'x', 'y'});
    auto map = MakeMap(R"(
        <StringReg Name="Model"><Address>0x40</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
        <String Name="Alias"><pValue>Model</pValue></String>
        <String Name="Vendor"><Value>Ombrix</Value></String>)",
                       port);
    CStringPtr model = map->_GetNode("Model"), alias = map->_GetNode("Alias"), vendor = map->_GetNode("Vendor");
    EXPECT_EQ(model->GetValue(), "Cam");
    // The limit is the length of the register in bytes, whatever text it holds at the moment.
    EXPECT_EQ(model->GetMaxLength(), 8);
    EXPECT_EQ(alias->GetValue(), "Cam");
    // Writing through Alias goes to the register of Model. Lens fills 0x40 to 0x43, so the old x
    // and y at 0x44 and 0x45 must be cleared, or the text would read as Lensxy.
    alias->SetValue("Lens");
    EXPECT_EQ(port.Peek(0x44), 0);  // padded with zeros
    EXPECT_EQ(port.Peek(0x45), 0);
    EXPECT_EQ(model->GetValue(), "Lens");
    // The text has 12 characters for 8 bytes and is refused rather than cut short.
    EXPECT_THROW(model->SetValue("far too long"), OutOfRangeException);
    EXPECT_EQ(vendor->GetValue(), "Ombrix");
}

TEST(RegisterTest, GetSetAndLengthChecks) {
    MemoryPort port;
    port.Poke(0x80, {1, 2, 3, 4});
    auto map = MakeMap(R"(<Register Name="Blob"><Address>0x80</Address><Length>4</Length><AccessMode>RW</AccessMode>
        <pPort>Device</pPort></Register>)",
                       port);
    CRegisterPtr blob = map->_GetNode("Blob");
    uint8_t bytes[4] = {};
    blob->Get(bytes, 4);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(blob->GetLength(), 4);
    EXPECT_EQ(blob->GetAddress(), 0x80);
    // The text lists the bytes in address order as one hexadecimal number, with no byte order
    // applied.
    EXPECT_EQ(blob->ToString(), "0x01020304");
    const uint8_t next[4] = {9, 8, 7, 6};
    blob->Set(next, 4);
    EXPECT_EQ(port.Peek(0x80), 9);
    // The length has to match the register exactly; 3 would fit the buffer but is still refused.
    EXPECT_THROW(blob->Get(bytes, 3), OutOfRangeException);
    EXPECT_EQ(CNodePtr(map->_GetNode("Blob"))->GetPrincipalInterfaceType(), intfIRegister);
}

TEST(CategoryTest, FeaturesAndFeatureMarks) {
    MemoryPort port;
    // Gain is listed under both Root and Sub, which a feature may be, while Hidden is listed
    // nowhere.
    auto map = MakeMap(R"(
        <Category Name="Root"><pFeature>Sub</pFeature><pFeature>Gain</pFeature></Category>
        <Category Name="Sub"><Visibility>Expert</Visibility><pFeature>Gain</pFeature></Category>
        <Integer Name="Gain"><Value>3</Value><Visibility>Guru</Visibility><ToolTip>Amplification</ToolTip></Integer>
        <Integer Name="Hidden"><Value>3</Value></Integer>)",
                       port);
    CCategoryPtr root = map->_GetNode("Root");
    FeatureList_t features;
    // Gives the direct members in the order they are written: Sub stands as one entry, and its own
    // members are not unfolded into the list.
    root->GetFeatures(features);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Sub");
    EXPECT_EQ(features[1]->GetNode()->GetVisibility(), Guru);
    EXPECT_EQ(features[1]->GetNode()->GetToolTip(), "Amplification");
    EXPECT_TRUE(CNodePtr(map->_GetNode("Gain"))->IsFeature());
    // What makes a node a feature is being listed in a category, and no category names this one.
    EXPECT_FALSE(CNodePtr(map->_GetNode("Hidden"))->IsFeature());
    EXPECT_EQ(CNodePtr(map->_GetNode("Root"))->GetAccessMode(), RO);
    EXPECT_EQ(CNodePtr(map->_GetNode("Sub"))->GetVisibility(), Expert);
}

TEST(PointerTest, EmptyAndMismatchedPointersThrowNullPointer) {
    MemoryPort port;
    auto map = MakeMap(R"(<Float Name="Gain"><Value>1</Value></Float>)", port);
    // Looking up an unknown name does not raise; it leaves the pointer empty, and the error comes
    // only on use.
    CIntegerPtr missing = map->_GetNode("Nothing");
    // The node exists but is a float, so a pointer to the integer interface ends up just as empty
    // as for a missing node.
    CIntegerPtr wrongType = map->_GetNode("Gain");
    CFloatPtr right = map->_GetNode("Gain");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_FALSE(wrongType.IsValid());
    EXPECT_TRUE(right.IsValid());
    EXPECT_TRUE(missing == nullptr);
    // Caught by hand to compare the exact message, which a plain check for the exception type
    // would not show.
    try {
        missing->GetValue();
        FAIL() << "no exception";
    } catch (const LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    // Converting an empty smart pointer to a raw one already raises, so no null pointer can slip
    // through unnoticed.
    EXPECT_THROW(static_cast<IInteger*>(wrongType), LogicalErrorException);
    // One node can be held through different interfaces: the general one gives its text, and going
    // back to the float interface below reaches the same value.
    CValuePtr asValue = right;
    EXPECT_EQ(asValue->ToString(), "1");
    CFloatPtr back = asValue;
    EXPECT_DOUBLE_EQ(back->GetValue(), 1.0);
}
