// Register read and write of the base camera class: a table of the registers
// that map one to one onto a command or a field, and the registers that keep
// state across accesses (records, LUT points, table uploads, chip fields).
#include <algorithm>
#include <optional>
#include <cstring>

#include "cl_device_rz119.h"
#include "clock.h"
#include "conversions.h"
#include "result_codes.h"

namespace clp {

// Serves host reads and writes of numbered registers by finding the address in a sorted rule table
// and then sending a command, using a device field or running special code. ReadRegister and
// WriteRegister drive this: both call Find, form the command key with KeyFor, convert the value
// and switch on the access kind. Special rows go on to ReadSpecial and WriteSpecial, which pass
// records, LUT points, table entries and chip fields to their helpers. Selector and index
// registers set fields that later accesses use, so the host must write them first. LineRead and
// LineWrite work without the table.
int32_t PauseOnReadTimeout(int32_t result) {
    if (result == kErrTimeout) DriverClock().SleepMs(kReadTimeoutPauseMs);
    return result;
}

namespace {

// A rule holds one of these for reads and one for writes. Pending, PendingHex and Indexed2000
// appear only in the write column of the table; ReadRegister would treat them as ordinary hex or
// indexed reads.
enum class Access : uint8_t {
    None,         // nothing sent, 0
    Hex,          // "R"/"W" + name, hexadecimal value
    BareHex,      // the name alone
    PendingHex,   // write without waiting for the reply
    Pending,      // write of the command alone, without waiting
    Field,        // a value kept in the device
    Indexed,      // hexadecimal value at an index kept in the device
    Indexed2000,  // as Indexed, with a fixed 2000 ms time-out
    WriteOnly,    // read refused
    ReadOnly,     // write refused
    Special,      // served by ReadSpecial / WriteSpecial
};

// How the value travels between the host's buffer and the camera.
enum class Conversion : uint8_t { None, FloatFromInt, FloatToIntPlusOne, FloatToInt, Signed };

// The key address of the command name: the register itself, or offset by a selector.
enum class KeyOffset : uint8_t { None, LineSelector, OutputSelector, OutputSelectorOnWrite, ColourChannel };

using Field = uint32_t CCLDeviceRZ119::*;

}  // namespace

// A register that maps straight onto a command or field needs just a row in Build. One with its
// own logic needs a Special row and a case in ReadSpecial or WriteSpecial; without the row the
// case is not reached, because both entry points return early when Find gives null.
struct BaseRegisterTable {
    struct Rule {
        uint32_t address;
        Access read;
        Access write;
        // Has two uses: for Field access it is the member that holds the value itself, and for the
        // indexed kinds it is the member that supplies the index sent with the command. Those
        // kinds need it set, since the dispatch switches dereference it.
        Field field = nullptr;
        Conversion readConversion = Conversion::None;
        Conversion writeConversion = Conversion::None;
        // Width of the number on the wire, used together with Conversion::Signed. Other rows leave
        // it 0.
        uint8_t bits = 0;
        // Shifts the key under which the command name is looked up. The address matched by Find
        // stays the plain one.
        KeyOffset key = KeyOffset::None;
    };

    // Gives null for an address without a row. A returned pointer stays good for later use,
    // because the table is static and is not changed after it is built.
    static const Rule* Find(uint32_t address);
    static std::vector<Rule> Build();
};

namespace {

using R = BaseRegisterTable::Rule;
using D = CCLDeviceRZ119;

// Every address in the list gets the same rule, so registers may share a call only if they agree
// in all columns. The arguments are positional, which is why a row that needs a key first spells
// out nullptr, None, None and 0.
void Add(std::vector<R>& rules, std::initializer_list<uint32_t> addresses, Access read, Access write,
         Field field = nullptr, Conversion readConversion = Conversion::None,
         Conversion writeConversion = Conversion::None, uint8_t bits = 0, KeyOffset key = KeyOffset::None) {
    for (uint32_t address : addresses)
        rules.push_back({address, read, write, field, readConversion, writeConversion, bits, key});
}

}  // namespace

// Rows may be added in any order because they are sorted at the end. An address must appear once:
// std::sort does not keep the order of equal elements, so with two rows for one address either
// could be the one Find returns.
std::vector<BaseRegisterTable::Rule> BaseRegisterTable::Build() {
    using A = Access;
    using C = Conversion;
    std::vector<Rule> r;
    Add(r, {0x4}, A::None, A::Special);
    Add(r, {0x10, 0x40, 0x50}, A::Special, A::ReadOnly);
    Add(r, {0x70}, A::Hex, A::Hex);
    // A read answers from the stored value without port traffic. The write is Special because the
    // field may change only after the camera has accepted the new value.
    Add(r, {0x74}, A::Field, A::Special, &D::m_baudRateValue);
    Add(r, {0x78}, A::Special, A::Special);
    Add(r, {0x10018}, A::Field, A::Field, &D::m_roiIndex);
    Add(r, {0x1001c, 0x10020, 0x10024, 0x10028, 0x1002c}, A::Special, A::Special);
    Add(r, {0x1004c, 0x10064, 0x10100, 0x10104, 0x1010c, 0x10114, 0x10118}, A::Hex, A::Hex);
    Add(r, {0x10068}, A::Special, A::Special);
    Add(r, {0x10080, 0x10108, 0x10110, 0x1011c, 0x10124}, A::Hex, A::PendingHex);
    Add(r, {0x10120}, A::Hex, A::ReadOnly);
    Add(r, {0x10128}, A::Field, A::Field, &D::m_temperatureIndex);
    Add(r, {0x1012c}, A::Indexed, A::ReadOnly, &D::m_temperatureIndex);
    // The read sends the index stored at 0x10128 along with the command, while the write sends the
    // value alone.
    Add(r, {0x10130}, A::Indexed, A::Hex, &D::m_temperatureIndex);
    Add(r, {0x20004}, A::Special, A::Special);
    Add(r, {0x2000c, 0x20014, 0x20034, 0x20058, 0x20100, 0x20104, 0x2010c, 0x20110, 0x20114}, A::Hex, A::Hex);
    Add(r, {0x20010}, A::WriteOnly, A::Hex);
    Add(r, {0x20020, 0x40034, 0x40038}, A::Hex, A::Hex, nullptr, C::FloatFromInt, C::FloatToIntPlusOne);
    Add(r, {0x20038}, A::Hex, A::Hex, nullptr, C::FloatFromInt, C::FloatToInt);
    Add(r, {0x20108}, A::BareHex, A::ReadOnly);
    Add(r, {0x20118, 0x2011c}, A::Hex, A::ReadOnly);
    Add(r, {0x30000}, A::Field, A::Field, &D::m_lineSelector);
    Add(r, {0x30008}, A::Hex, A::Hex, nullptr, C::None, C::None, 0, KeyOffset::LineSelector);
    Add(r, {0x30010, 0x30018}, A::Special, A::Special);
    Add(r, {0x30020}, A::Field, A::Field, &D::m_outputSelector);
    Add(r, {0x30024, 0x40030}, A::Hex, A::Hex, nullptr, C::None, C::None, 0, KeyOffset::OutputSelector);
    Add(r, {0x4003c, 0x40040, 0x40044, 0x4004c, 0x40050}, A::Hex, A::Hex, nullptr, C::None, C::None, 0,
        KeyOffset::OutputSelectorOnWrite);
    Add(r, {0x40048}, A::BareHex, A::BareHex, nullptr, C::None, C::None, 0, KeyOffset::OutputSelectorOnWrite);
    Add(r, {0x40054}, A::WriteOnly, A::BareHex, nullptr, C::None, C::None, 0, KeyOffset::OutputSelectorOnWrite);
    Add(r, {0x40058, 0x4005c}, A::BareHex, A::ReadOnly);
    Add(r, {0x50004, 0x50008, 0x50014, 0x50018, 0x50030, 0x50034, 0x50038, 0x5003c, 0x50040, 0x50044, 0x50048,
            0x5004c, 0x50050, 0x5005c, 0x50060, 0x50108, 0x50110, 0x50114},
        A::Hex, A::Hex);
    Add(r, {0x50028}, A::Field, A::Field, &D::m_colourChannelSelector);
    Add(r, {0x5002c}, A::Hex, A::Hex, nullptr, C::None, C::None, 0, KeyOffset::ColourChannel);
    Add(r, {0x50100, 0x50104, 0x60004}, A::Hex, A::PendingHex);
    Add(r, {0x5010c}, A::Hex, A::ReadOnly);
    Add(r, {0x60008}, A::Field, A::Field, &D::m_lutPointIndex);
    Add(r, {0x6000c, 0x60010}, A::Special, A::Special);
    Add(r, {0x60014}, A::Indexed, A::Indexed, &D::m_lutPointIndex);
    Add(r, {0x60018}, A::Hex, A::Hex);
    // The write just stores the index, and the read asks the camera and refreshes the same field.
    // Writes to 0x70004 and 0x70008 then send that index.
    Add(r, {0x70000}, A::Special, A::Field, &D::m_eepromIndex);
    Add(r, {0x70004, 0x70008}, A::WriteOnly, A::Special);
    Add(r, {0x80014, 0x80018, 0x80034, 0x80038, 0xa0078, 0xa007c, 0xa00c0, 0xa00d0}, A::WriteOnly, A::Special);
    Add(r, {0x80020}, A::Field, A::Field, &D::m_awrFirst);
    Add(r, {0x80024}, A::Field, A::Field, &D::m_awrSecond);
    Add(r, {0x80028, 0x8002c}, A::Special, A::Special);
    // The index is the one the host stores at 0xa0064, which 0xa0068 uses too. Writes replace the
    // caller's time-out with 2000 ms; reads keep the caller's.
    Add(r, {0x80030}, A::Indexed, A::Indexed2000, &D::m_prnuIndex);
    Add(r, {0x8003c, 0x80040, 0x80044, 0x80048, 0x80050, 0x80054, 0x80058, 0x8005c, 0x80060, 0x80064, 0x8006c,
            0x80070, 0x8007c},
        A::Hex, A::Hex);
    Add(r, {0x8004c, 0x80068, 0xa0118}, A::WriteOnly, A::PendingHex);
    Add(r, {0x80074}, A::Field, A::Field, &D::m_userGainIndex);
    Add(r, {0x80078}, A::Indexed, A::Indexed, &D::m_userGainIndex);
    Add(r, {0xa0000}, A::WriteOnly, A::Special);
    Add(r, {0xa0004, 0xa0120}, A::WriteOnly, A::BareHex);
    Add(r, {0xa0008}, A::Field, A::Field, &D::m_memoryWindowIndex);
    Add(r, {0xa0010}, A::Field, A::Field, &D::m_vWindowIndex);
    Add(r, {0xa0018}, A::Field, A::Field, &D::m_cWindowIndex);
    Add(r, {0xa0020}, A::Field, A::Field, &D::m_fWindowIndex);
    Add(r, {0xa000c, 0xa0014, 0xa001c, 0xa0024}, A::Special, A::Special);
    Add(r, {0xa0028, 0xa002c, 0xa0030, 0xa0034, 0xa0074, 0xa0088, 0xa008c, 0xa0090, 0xa00a0, 0xa00a4, 0xa00a8,
            0xa00b4, 0xa0100, 0xa0104, 0xa0108, 0xa010c, 0xa0114, 0xa0134, 0xa0138},
        A::Hex, A::Hex);
    Add(r, {0xa005c}, A::Special, A::ReadOnly);
    Add(r, {0xa0064}, A::Field, A::Field, &D::m_prnuIndex);
    Add(r, {0xa006c}, A::Field, A::Field, &D::m_fpnIndex);
    Add(r, {0xa0068}, A::Indexed, A::Indexed2000, &D::m_prnuIndex);
    Add(r, {0xa0070}, A::Indexed, A::Indexed2000, &D::m_fpnIndex);
    Add(r, {0xa0080, 0xa0084, 0xa00bc, 0xa00cc}, A::Special, A::Special);
    Add(r, {0xa00b8}, A::Field, A::Field, &D::m_hfpnIndex);
    Add(r, {0xa00c8}, A::Field, A::Field, &D::m_hprnuIndex);
    Add(r, {0xa00c4}, A::Indexed, A::Indexed, &D::m_hfpnIndex);
    Add(r, {0xa00d4}, A::Indexed, A::Indexed, &D::m_hprnuIndex);
    Add(r, {kUserChannelRegister}, A::Field, A::Field, &D::m_userChannel);
    Add(r, {0xa00e4, 0xa00e8}, A::Indexed, A::Indexed, &D::m_userChannel);
    Add(r, {0xa00f0, 0xa00f4, 0xa00f8, 0xa00fc}, A::WriteOnly, A::Pending);
    Add(r, {0xa0110, 0xa011c}, A::WriteOnly, A::Hex);
    Add(r, {0xa0124}, A::Hex, A::ReadOnly);
    Add(r, {0xa0128}, A::Field, A::Field, &D::m_storedValueA);
    Add(r, {0xa0130}, A::Field, A::Field, &D::m_storedValueB);
    Add(r, {0xb0000}, A::Field, A::Field, &D::m_chipTarget);
    Add(r, {0xb018c}, A::Field, A::Field, &D::m_secondChipTarget);
    // The bounds of these two loops match the tables further down: 38 addresses for kChipFields
    // and 35 for kSecondChipRegisters. Extending the second range without extending its table
    // would index past the table's end.
    for (uint32_t a = 0xb0004; a <= 0xb0098; a += 4) Add(r, {a}, A::Special, A::Special);
    for (uint32_t a = 0xb0100; a <= 0xb0188; a += 4) Add(r, {a}, A::Special, A::Special);
    Add(r, {0xd0000}, A::Special, A::Special);
    Add(r, {0xd0004}, A::Special, A::ReadOnly);
    Add(r, {0xe0000, 0xe0004, 0xe0014, 0xe0018, 0xe001c, 0xe0020, 0xe0044}, A::Hex, A::Hex);
    // Signed values travel in a fixed number of low bits. Writing -3 with 11 bits masks 0xFFFFFFFD
    // to 0x7FD, and the read turns the 11-bit pattern back into a signed 32-bit value.
    Add(r, {0xe0008, 0xe000c, 0xe0010}, A::Hex, A::Hex, nullptr, C::Signed, C::Signed, 11);
    Add(r, {0xe0024}, A::Field, A::Field, &D::m_colourMatrixIndex);
    Add(r, {0xe0028}, A::Indexed, A::Indexed, &D::m_colourMatrixIndex, C::Signed, C::Signed, 14);
    Add(r, {0xe002c, 0xe0030, 0xe0034}, A::Hex, A::Hex, nullptr, C::Signed, C::Signed, 13);
    Add(r, {0xe0038, 0xe003c, 0xe0040}, A::Hex, A::Hex, nullptr, C::Signed, C::Signed, 14);
    // Find does a binary search, which needs the rows in ascending address order.
    std::sort(r.begin(), r.end(), [](const Rule& a, const Rule& b) { return a.address < b.address; });
    return r;
}

const BaseRegisterTable::Rule* BaseRegisterTable::Find(uint32_t address) {
    // Built on the first call and shared by all devices. C++ makes the initialisation of a local
    // static run once, even if several threads arrive together.
    static const std::vector<Rule> rules = Build();
    auto it = std::lower_bound(rules.begin(), rules.end(), address,
                               [](const Rule& rule, uint32_t a) { return rule.address < a; });
    // The search stops at the first row not below the address, which may belong to another
    // register: 0x11 lands on the row of 0x40. The equality test turns that into null.
    return it != rules.end() && it->address == address ? &*it : nullptr;
}

namespace {

// Turns a rule and the current selectors into the key for the command name. Register 0x30008 with
// line selector 2 gives key 0x3000a, so each line has its own name while the host uses one
// address.
uint32_t KeyFor(const BaseRegisterTable::Rule& rule, const CCLDeviceRZ119& device, uint32_t lineSelector,
                uint32_t outputSelector, uint32_t colourChannel, bool write) {
    switch (rule.key) {
    case KeyOffset::None: return rule.address;
    case KeyOffset::LineSelector: return rule.address + lineSelector;
    case KeyOffset::OutputSelector: return rule.address + outputSelector;
    // Reads share one command name for all outputs, while writes have one per output. For 0x4003c
    // with output selector 2 the read key is 0x4003c and the write key is 0x4003e.
    case KeyOffset::OutputSelectorOnWrite: return write ? rule.address + outputSelector : rule.address;
    case KeyOffset::ColourChannel: return rule.address + colourChannel;
    }
    (void)device;
    return rule.address;
}

// Chip bit fields: register number, first bit and width of each field address.
struct ChipField {
    uint32_t address;
    uint8_t chipRegister;
    // Counted from the least significant bit. Reads shift right by this and keep the low width
    // bits; writes mask first and then shift left.
    uint8_t firstBit;
    uint8_t width;
};
// The order of entries matters: the position of an entry is also its slot in m_chipFields, and the
// uncached entries must stay behind the cached ones.
constexpr ChipField kChipFields[] = {
    {0xb0004, 0x30, 0, 6},  {0xb0008, 0x30, 8, 6},  {0xb000c, 0x30, 14, 2}, {0xb0010, 0x30, 16, 1},
    {0xb0014, 0x31, 0, 6},  {0xb0018, 0x31, 8, 6},  {0xb001c, 0x31, 14, 2}, {0xb0020, 0x31, 16, 1},
    {0xb0024, 0x32, 0, 6},  {0xb0028, 0x32, 8, 6},  {0xb002c, 0x32, 14, 2}, {0xb0030, 0x32, 16, 1},
    {0xb0034, 0x33, 0, 6},  {0xb0038, 0x33, 8, 6},  {0xb003c, 0x33, 14, 2}, {0xb0040, 0x33, 16, 1},
    {0xb0044, 0x34, 0, 1},  {0xb0048, 0x34, 1, 1},  {0xb004c, 0x34, 2, 1},  {0xb0050, 0x34, 3, 1},
    {0xb0054, 0x34, 4, 4},  {0xb0058, 0x35, 0, 3},  {0xb005c, 0x35, 4, 3},  {0xb0060, 0x35, 8, 3},
    {0xb0064, 0x35, 12, 3}, {0xb0068, 0x35, 16, 3}, {0xb006c, 0x35, 20, 3}, {0xb0070, 0x36, 0, 6},
    {0xb0074, 0x36, 6, 6},  {0xb0078, 0x36, 12, 6}, {0xb007c, 0x37, 0, 6},  {0xb0080, 0x37, 6, 6},
    {0xb0084, 0x37, 12, 1}, {0xb0088, 0x37, 13, 2}, {0xb008c, 0x37, 15, 1},
    // Not cached: the whole value of these small registers is one field.
    {0xb0090, 0x04, 0, 2},  {0xb0094, 0x05, 0, 10}, {0xb0098, 0x06, 0, 10},
};
// Count of the leading entries that have a slot in m_chipFields, 0xb0004 to 0xb008c, which is 0x88
// / 4 + 1 = 35. It also decides how a write works: below this count the chip register is composed
// from several fields, from it onwards the value is sent alone.
constexpr size_t kCachedChipFields = 35;

// The position is the mapping: entry (address - 0xb0100) / 4 belongs to the address, so 0xb0104
// takes entry 1, 0xC042. Reordering the list would redirect host registers to other chip
// registers.
constexpr uint16_t kSecondChipRegisters[] = {
    0xC041, 0xC042, 0xC043, 0xC044, 0xC045, 0xC046, 0xC047, 0xC048, 0xC049, 0xC04A, 0xC04B, 0xC04D,
    0xC04E, 0xC001, 0xC002, 0xC003, 0xC006, 0xC007, 0xC00F, 0xC020, 0xC024, 0xC026, 0xC027, 0xC028,
    0xC02F, 0xC052, 0xC053, 0xC058, 0xC059, 0xC05A, 0xC05B, 0xC05C, 0xC05D, 0xC05E, 0xC05F,
};

// The pointer goes into kChipFields itself, not to a copy, because callers subtract the start of
// the array from it to get the cache slot.
const ChipField* FindChipField(uint32_t address) {
    for (const auto& field : kChipFields)
        if (field.address == address) return &field;
    return nullptr;
}

struct TableUpload {
    uint32_t startIndex;
    bool prnu;  // which table: FPN or PRNU (and their H forms below)
};

}  // namespace

// The buffer is written only on success, so after a failure the host still finds its old contents
// there.
int32_t CCLDeviceRZ119::ReadHex(ISerial* port, const std::string& word, char* buffer, uint32_t t) {
    uint32_t value = 0;
    const int32_t result = m_channel.CmdReadHex(port, word, &value, t);
    if (result == kOk) U32To(buffer, value);
    return result;
}

int32_t CCLDeviceRZ119::WriteHex(ISerial* port, const std::string& word, const char* buffer, uint32_t t) {
    return m_channel.CmdWriteHex(port, word, U32From(buffer), t);
}

int32_t CCLDeviceRZ119::ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                     uint32_t timeout) {
    const BaseRegisterTable::Rule* rule = BaseRegisterTable::Find(address);
    // Every model class hands down the addresses it does not serve; one without
    // a row is success with the buffer untouched (a host that zeroes its buffer
    // reads 0), so a feature a model lacks never fails a node map's read.
    if (!rule) return kOk;
    int32_t result = kOk;
    uint32_t value = 0;
    // The selectors are taken at the time of the access, so changing a selector redirects the next
    // read without any command of its own.
    const uint32_t key = KeyFor(*rule, *this, m_lineSelector, m_outputSelector, m_colourChannelSelector, false);
    switch (rule->read) {
    case Access::None: return kOk;
    case Access::ReadOnly: return kOk;
    case Access::WriteOnly: return kErrWriteOnly;
    // Answered from memory. It returns past the pause at the end, since no command was sent that
    // could time out.
    case Access::Field: U32To(buffer, this->*(rule->field)); return kOk;
    case Access::Special: result = ReadSpecial(port, address, buffer, bufferSize, timeout); break;
    case Access::Hex:
    case Access::BareHex:
    case Access::Indexed:
    case Access::Indexed2000:
    case Access::PendingHex:
    case Access::Pending: {
        const std::string word = rule->read == Access::BareHex ? m_map.Entry(key) : Command('R', key);
        result = (rule->read == Access::Indexed || rule->read == Access::Indexed2000)
                     ? m_channel.CmdReadIndexedHex(port, word, this->*(rule->field), &value, timeout)
                     : m_channel.CmdReadHex(port, word, &value, timeout);
        // The buffer stays untouched on failure. Leaving by break rather than return lets the
        // pause at the end see a time-out.
        if (result != kOk) break;
        switch (rule->readConversion) {
        // The cast through int32_t keeps the sign: 0xFFFFFFFF becomes -1.0 and not 4294967295.0.
        case Conversion::FloatFromInt: F32To(buffer, static_cast<float>(static_cast<int32_t>(value))); break;
        case Conversion::Signed: U32To(buffer, static_cast<uint32_t>(SignedDecode(value, rule->bits))); break;
        default: U32To(buffer, value); break;
        }
        break;
    }
    }
    // Plain commands and special reads both end here, so a helper such as ReadRoi need not pause
    // by itself after a time-out.
    return PauseOnReadTimeout(result);
}

int32_t CCLDeviceRZ119::WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                      uint32_t timeout) {
    const BaseRegisterTable::Rule* rule = BaseRegisterTable::Find(address);
    // An unknown address counts as a successful write with nothing sent, matching what
    // ReadRegister does for the same address.
    if (!rule) return kOk;
    const uint32_t key = KeyFor(*rule, *this, m_lineSelector, m_outputSelector, m_colourChannelSelector, true);
    uint32_t value = U32From(buffer);
    switch (rule->writeConversion) {
    // The float cases read the buffer again as a float, because the integer taken above is just
    // its bit pattern.
    case Conversion::FloatToInt: value = static_cast<uint32_t>(TruncToInt32(F32From(buffer))); break;
    case Conversion::FloatToIntPlusOne:
        // Adding one before truncation and taking it off afterwards rounds down for values above
        // -1: 2.7 becomes 3.7, 3, then 2, and -0.5 becomes 0.5, 0, then -1. The sum is done in
        // double so that the added one is not lost on large floats, and the subtraction in 64 bits
        // so that it cannot overflow at the smallest int32_t.
        value = static_cast<uint32_t>(static_cast<int64_t>(TruncToInt32(double{F32From(buffer)} + 1.0)) - 1);
        break;
    case Conversion::Signed: value = MaskBits(value, rule->bits); break;
    default: break;
    }
    switch (rule->write) {
    case Access::None: return kOk;
    case Access::ReadOnly: return kErrReadOnly;
    case Access::WriteOnly: return kOk;
    // Selectors and indexes are stored as given and nothing is sent. ReadRoi, WriteRoi,
    // ReadLutPoint, WriteLutPoint and WriteTableEntry check their index when they use it.
    case Access::Field: this->*(rule->field) = value; return kOk;
    case Access::Special: return WriteSpecial(port, address, buffer, bufferSize, timeout);
    case Access::Hex: return m_channel.CmdWriteHex(port, Command('W', key), value, timeout);
    case Access::BareHex: return m_channel.CmdWriteHex(port, m_map.Entry(key), value, timeout);
    case Access::PendingHex: return m_channel.CmdSendPendingHex(port, Command('W', key), value, timeout);
    case Access::Pending: return m_channel.CmdSendPending(port, Command('W', key), timeout);
    case Access::Indexed:
    case Access::Indexed2000:
        // Here the field supplies the index and stays as it is; the value goes to the camera alone
        // and is not cached.
        return m_channel.CmdWriteIndexedHex(port, Command('W', key), this->*(rule->field), value,
                                            rule->write == Access::Indexed2000 ? 2000 : timeout);
    }
    return kOk;
}

// Line input/output registers, picked by the digital line and user-output selectors.

std::optional<int32_t> CCLDeviceRZ119::LineRead(const ReadCall& c) {
    uint32_t value = 0;
    uint32_t index = 0;
    switch (c.address) {
    case 0xc0000: U32To(c.buffer, m_digitalLineSelector); return kOk;
    case 0xc0010: U32To(c.buffer, m_userOutputSelector); return kOk;
    // These four registers follow the digital line selector, while 0xc0014 follows the user-output
    // selector. The selector goes along as a command index, not as an offset to the key as in
    // KeyFor.
    case 0xc0004: case 0xc0008: case 0xc000c: case 0xc0018: index = m_digitalLineSelector; break;
    case 0xc0014: index = m_userOutputSelector; break;
    default: return std::nullopt;
    }
    const int32_t result = m_channel.CmdReadIndexedHex(c.port, Command('R', c.address), index, &value, c.timeout);
    if (result == kOk) U32To(c.buffer, value);
    return result;
}

// Writing a selector only changes which line or output later accesses address. The other registers
// send the index and the value in one command.
std::optional<int32_t> CCLDeviceRZ119::LineWrite(const WriteCall& c) {
    const uint32_t value = U32From(c.buffer);
    uint32_t index = 0;
    switch (c.address) {
    case 0xc0000: m_digitalLineSelector = value; return kOk;
    case 0xc0010: m_userOutputSelector = value; return kOk;
    case 0xc0004: case 0xc0008: case 0xc000c: case 0xc0018: index = m_digitalLineSelector; break;
    case 0xc0014: index = m_userOutputSelector; break;
    default: return std::nullopt;
    }
    return m_channel.CmdWriteIndexedHex(c.port, Command('W', c.address), index, value, c.timeout);
}

// The camera answers with the whole record at m_roiIndex, and the address picks the part to
// return. Just that part is cached, so reading the width does not refresh the offset that WriteRoi
// would send.
int32_t CCLDeviceRZ119::ReadRoi(ISerial* port, uint32_t address, char* buffer, uint32_t t) {
    // The caches hold 32 records; an index beyond them names none.
    if (m_roiIndex >= kRoiCount) return kErrValueOutOfRange;
    uint32_t v[6] = {};
    if (const int32_t result = m_channel.CmdReadRoiConfig(port, Command('R', address), m_roiIndex, v, t))
        return result;
    const uint32_t i = m_roiIndex;
    switch (address) {
    case 0x1001c: m_roiOn[i] = v[1]; U32To(buffer, v[1]); break;
    // The record holds the first and last column, both inclusive. Columns 100 to 739 are cached as
    // the difference 639 and returned to the host as a width of 640. Height works the same way.
    case 0x10020: m_roiWidth[i] = v[3] - v[2]; U32To(buffer, v[3] - v[2] + 1); break;
    case 0x10024: m_roiHeight[i] = v[5] - v[4]; U32To(buffer, v[5] - v[4] + 1); break;
    case 0x10028: m_roiOffsetX[i] = v[2]; U32To(buffer, v[2]); break;
    case 0x1002c: m_roiOffsetY[i] = v[4]; U32To(buffer, v[4]); break;
    }
    return kOk;
}

// The camera takes a record as a whole, so a write changes one cached part and sends it with the
// other parts as they were last read or written for this index. To keep the camera's settings for
// those, the host reads them first.
int32_t CCLDeviceRZ119::WriteRoi(ISerial* port, uint32_t address, const char* buffer, uint32_t t) {
    if (m_roiIndex >= kRoiCount) return kErrValueOutOfRange;
    const uint32_t i = m_roiIndex;
    const uint32_t value = U32From(buffer);
    switch (address) {
    case 0x1001c: m_roiOn[i] = value; break;
    // Cached as last minus first, in the same form ReadRoi uses, so that the offset plus this
    // value is the last column.
    case 0x10020: m_roiWidth[i] = value - 1; break;
    case 0x10024: m_roiHeight[i] = value - 1; break;
    case 0x10028: m_roiOffsetX[i] = value; break;
    case 0x1002c: m_roiOffsetY[i] = value; break;
    }
    // The order is index, on, first and last column, first and last row. With offset 100 and width
    // 640 the columns are 100 and 100 + 639 = 739. Since the last column is derived here, a new
    // offset moves the region and keeps its width.
    const uint32_t record[6] = {i, m_roiOn[i], m_roiOffsetX[i], m_roiOffsetX[i] + m_roiWidth[i],
                                m_roiOffsetY[i], m_roiOffsetY[i] + m_roiHeight[i]};
    return m_channel.CmdWriteRoiConfig(port, Command('W', address), record, t);
}

// One reply carries both halves of the point, so both caches are refreshed whichever half the host
// asked for. The bounds check looks at m_lutFirst alone and relies on m_lutSecond having the same
// size.
int32_t CCLDeviceRZ119::ReadLutPoint(ISerial* port, uint32_t address, char* buffer) {
    if (m_lutPointIndex >= m_lutFirst.size()) return kErrValueOutOfRange;
    uint32_t pair[2] = {};
    if (const int32_t result = m_channel.CmdReadIndexedPair(port, Command('R', address), m_lutPointIndex, pair))
        return result;
    m_lutFirst[m_lutPointIndex] = pair[0];
    m_lutSecond[m_lutPointIndex] = pair[1];
    U32To(buffer, address == 0x6000c ? pair[0] : pair[1]);
    return kOk;
}

// The command takes a pair, so the half not being written is sent from the cache. Writing a new
// point through both registers therefore sends two commands, the first with the old value of the
// other half.
int32_t CCLDeviceRZ119::WriteLutPoint(ISerial* port, uint32_t address, const char* buffer) {
    if (m_lutPointIndex >= m_lutFirst.size()) return kErrValueOutOfRange;
    (address == 0x6000c ? m_lutFirst : m_lutSecond)[m_lutPointIndex] = U32From(buffer);
    const uint32_t pair[2] = {m_lutFirst[m_lutPointIndex], m_lutSecond[m_lutPointIndex]};
    return m_channel.CmdWriteIndexedPair(port, Command('W', address), m_lutPointIndex, pair);
}

// Collects entries in memory and sends the table once its last entry arrives. The host announces
// the length first, then for each entry sets the index register and writes the value. The index
// does not advance by itself.
int32_t CCLDeviceRZ119::WriteTableEntry(ISerial* port, uint32_t address, const char* buffer, uint32_t t) {
    UploadTable* table = nullptr;
    uint32_t index = 0;
    uint32_t start = 0;
    switch (address) {
    case 0xa0078: table = &m_fpnTable; index = m_fpnIndex; break;
    // Shares its buffer with 0xa0078 but uploads to positions from 8192 on. The address of the
    // write that completes the table decides both the command name and the start position.
    case 0x80014: table = &m_fpnTable; index = m_fpnIndex; start = 8192; break;
    case 0xa007c: case 0x80034: table = &m_prnuTable; index = m_prnuIndex; break;
    case 0x80018: case 0x80038: table = &m_prnuTable; index = m_prnuIndex; start = 8192; break;
    case 0xa00c0: table = &m_hfpnTable; index = m_hfpnIndex; break;
    case 0xa00d0: table = &m_hprnuTable; index = m_hprnuIndex; break;
    default: return kOk;
    }
    // Entries land only inside a table the host announced by its length.
    if (!table->held || index >= table->entries.size()) return kErrValueOutOfRange;
    table->entries[index] = U32From(buffer);
    // Reaching the last index triggers the upload, not a count of entries. With length 40, indexes
    // 0 to 38 are just stored and index 39 sends everything, so it must be written last; entries
    // not written by then go out as 0.
    if (static_cast<int32_t>(index) < static_cast<int32_t>(table->length) - 1) return kOk;
    const std::string word = Command('W', address);
    int32_t result = kOk;
    // Sends blocks of at most 16 entries and stops at the first failure. A length of 40 gives
    // blocks of 16, 16 and 8 at positions 0, 16 and 32, or 8192, 8208 and 8224 with the higher
    // start.
    for (uint32_t position = 0; position < table->length && result == kOk; position += 16) {
        const uint32_t count = std::min<uint32_t>(16, table->length - position);
        result = m_channel.CmdWriteBlock(port, word, start + position, count, table->entries.data() + position, t);
    }
    // The entries are dropped whether or not the upload succeeded, so the host must announce the
    // length again before another upload or a retry. The length itself stays readable.
    table->entries.clear();
    table->held = false;
    return result;
}

// Addresses from 0xb0100 up are whole registers of the second target. Those below are bit fields,
// for which the whole chip register is read and one part cut out.
int32_t CCLDeviceRZ119::ReadChipRegister(ISerial* port, uint32_t address, char* buffer, uint32_t t) {
    if (address >= 0xb0100) {
        const uint16_t number = kSecondChipRegisters[(address - 0xb0100) / 4];
        uint32_t value = 0;
        const int32_t result = m_channel.CmdArdReadWide(port, "ARD", m_secondChipTarget, number, &value, t);
        if (result == kOk) U32To(buffer, value);
        return result;
    }
    const ChipField* field = FindChipField(address);
    if (!field) return kOk;
    uint32_t value = 0;
    const int32_t result = m_channel.CmdArdRead(port, "ARD", m_chipTarget, field->chipRegister, &value, t);
    if (result != kOk) return result;
    // For 0xb0008, first bit 8 and width 6, a register value of 0x4305 gives 0x43 after the shift
    // and 3 after the mask.
    const uint32_t part = MaskBits(value >> field->firstBit, field->width);
    const size_t slot = static_cast<size_t>(field - kChipFields);
    // Keeps the field for WriteChipRegister, which needs the neighbours of a field to compose the
    // register. The other fields in the value just read are not cached, so each needs its own
    // read.
    if (slot < kCachedChipFields) m_chipFields[slot] = part;
    U32To(buffer, part);
    return kOk;
}

int32_t CCLDeviceRZ119::WriteChipRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t t) {
    if (address >= 0xb0100) {
        const uint16_t number = kSecondChipRegisters[(address - 0xb0100) / 4];
        return m_channel.CmdAwrWrite(port, "AWR", m_secondChipTarget, number, U32From(buffer), t);
    }
    const ChipField* field = FindChipField(address);
    if (!field) return kOk;
    const size_t slot = static_cast<size_t>(field - kChipFields);
    // Registers with a single field have no neighbours to preserve, so the masked value is sent as
    // it is and nothing is cached.
    if (slot >= kCachedChipFields)
        return m_channel.CmdAwrWrite(port, "AWR", m_chipTarget, field->chipRegister,
                                     MaskBits(U32From(buffer), field->width), t);
    // Stored before the send and unmasked, because the loop below masks every field anyway. The
    // new value stays in the cache even if the write fails.
    m_chipFields[slot] = U32From(buffer);
    // Each field keeps to its own bits, so one value cannot spill into its neighbours.
    uint32_t composed = 0;
    // Gathers the cached fields of the same chip register. For register 0x30 with fields 5, 3, 1
    // and 0 the result is 5 + (3 << 8) + (1 << 14) = 0x4305. Neighbours go out as last cached, so
    // read them before changing one field.
    for (size_t i = 0; i < kCachedChipFields; ++i)
        if (kChipFields[i].chipRegister == field->chipRegister)
            composed |= MaskBits(m_chipFields[i], kChipFields[i].width) << kChipFields[i].firstBit;
    return m_channel.CmdAwrWrite(port, "AWR", m_chipTarget, field->chipRegister, composed, t);
}

// Reached through Special rows alone, and the caller adds the pause after a time-out. The cases
// that keep a copy of the value in the device do so after a successful reply, so a failed read
// leaves the old copy in place.
int32_t CCLDeviceRZ119::ReadSpecial(ISerial* port, uint32_t address, char* buffer, uint32_t size, uint32_t t) {
    uint32_t value = 0;
    switch (address) {
    case 0x10: return m_channel.CmdReadModelText(port, m_map.Entry(address), buffer, size, t);
    case kVersionRegister:
        return m_channel.CmdReadVersionText(port, m_map.Entry(address), buffer, size, t, &m_versionText);
    case 0x50:
    case 0x78: return m_channel.CmdReadTextToken(port, Command('R', address), buffer, size, t);
    case 0x1001c: case 0x10020: case 0x10024: case 0x10028: case 0x1002c: return ReadRoi(port, address, buffer, t);
    case 0x10068: {
        const int32_t result = m_channel.CmdReadHex(port, Command('R', address), &value, t);
        if (result == kOk) {
            m_tapConfig = value;
            U32To(buffer, value);
        }
        return result;
    }
    case 0x20004: {
        const int32_t result = m_channel.CmdReadHex(port, Command('R', address), &value, t);
        // The camera holds a period and the host sees a rate, a million divided by the period:
        // 10000 reads as 100.0. WriteSpecial does the reverse.
        if (result == kOk) F32To(buffer, ToF32(Divide(1000000.0, static_cast<int32_t>(value))));
        return result;
    }
    case 0x30010:
        if (m_lineSelector <= 2) return ReadHex(port, Command('R', 0x30010 + m_lineSelector), buffer, t);
        return m_lineSelector <= 4 ? kErrWrongLineKind : kOk;
    case 0x30018:
        if (m_lineSelector == 3 || m_lineSelector == 4)
            return ReadHex(port, Command('R', 0x30015 + m_lineSelector), buffer, t);
        return m_lineSelector <= 2 ? kErrWrongLineKind : kOk;
    case 0x6000c: case 0x60010: return ReadLutPoint(port, address, buffer);
    case 0x70000: {
        const int32_t result = m_channel.CmdReadHex(port, m_map.Entry(address), &value, t);
        if (result == kOk) {
            m_eepromIndex = value;
            U32To(buffer, value);
        }
        return result;
    }
    case 0x80028:
    case 0x8002c: {
        // The two registers share the first number and differ in the second: 0x80028 takes it from
        // the device field, 0x8002c has it fixed at 1. WriteSpecial makes the same choice.
        const uint32_t second = address == 0x80028 ? m_awrSecond : 1;
        // The read command has its own name, stored under the address plus one; the write uses the
        // name at the address itself. The window registers at 0xa000c and after follow the same
        // scheme.
        const int32_t result = m_channel.CmdArdReadLong(port, m_map.Entry(address + 1), m_awrFirst, second, &value, t);
        if (result == kOk) U32To(buffer, value);
        return result;
    }
    case 0xa000c: case 0xa0014: case 0xa001c: case 0xa0024: {
        const uint32_t index = address == 0xa000c   ? m_memoryWindowIndex
                               : address == 0xa0014 ? m_vWindowIndex
                               : address == 0xa001c ? m_cWindowIndex
                                                    : m_fWindowIndex;
        const int32_t result = m_channel.CmdReadIndexedHex(port, m_map.Entry(address + 1), index, &value, t);
        if (result == kOk) U32To(buffer, value);
        return result;
    }
    case kPixelClockRegister: {
        const int32_t result = m_channel.CmdReadHex(port, Command('R', address), &value, t);
        if (result == kOk) {
            U32To(buffer, value);
            // The host gets the raw value, and the device keeps it divided by a million: 40000000
            // is stored as 40.0.
            m_pixelClock = value / 1000000.0;
        }
        return result;
    }
    // The table lengths are answered from memory with the last value the host wrote, also after an
    // upload has dropped the entries.
    case 0xa0080: U32To(buffer, m_fpnTable.length); return kOk;
    case 0xa0084: U32To(buffer, m_prnuTable.length); return kOk;
    case 0xa00bc: U32To(buffer, m_hfpnTable.length); return kOk;
    case 0xa00cc: U32To(buffer, m_hprnuTable.length); return kOk;
    case 0xd0000:
    case 0xd0004: {
        const std::string& text = address == 0xd0000 ? m_consoleCommand : m_consoleReply;
        // The copy includes the terminating zero, so a text of 10 characters needs 11 bytes. A
        // buffer that is too small gets an error and no partial text.
        if (text.size() + 1 > size) return kErrBufferTooSmall;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return kOk;
    }
    default:
        if (address >= 0xb0004 && address <= 0xb0188) return ReadChipRegister(port, address, buffer, t);
        return kOk;
    }
}

namespace {
// The host's command text within its buffer; text after an embedded zero byte
// would be a second command, so it is refused.
bool HostText(const char* buffer, uint32_t size, std::string& text) {
    // The search is bounded by the buffer size, so text that fills the buffer without a terminator
    // is accepted at full length.
    const size_t length = strnlen(buffer, size);
    text.assign(buffer, length);
    // Zero padding after the text is fine, other bytes are not: "ab" followed by zeros passes,
    // "ab", a zero and "cd" fails. The text up to the first zero is assigned in either case.
    for (size_t i = length; i < size; ++i)
        if (buffer[i] != '\0') return false;
    return true;
}
}  // namespace

int32_t CCLDeviceRZ119::WriteSpecial(ISerial* port, uint32_t address, const char* buffer, uint32_t size, uint32_t t) {
    const uint32_t value = U32From(buffer);
    switch (address) {
    case 0x4: {
        std::string text;
        if (!HostText(buffer, size, text)) return kErrValueOutOfRange;
        return m_channel.CmdSendRawPending(port, text, t);
    }
    case kBaudRateValueRegister: {
        const int32_t result = m_channel.CmdWriteHex(port, m_map.Entry(address), value, t);
        // Updated only once the camera has accepted the value, because reads of this register are
        // answered from the field.
        if (result == kOk) m_baudRateValue = value;
        return result;
    }
    case 0x78: {
        std::string text;
        HostText(buffer, size, text);
        return m_channel.CmdWriteText(port, Command('W', address), text, t);
    }
    case 0x1001c: case 0x10020: case 0x10024: case 0x10028: case 0x1002c: return WriteRoi(port, address, buffer, t);
    case 0x10068:
        // Set before the send, since the command does not wait for a reply that could confirm it.
        // A later read of this register replaces it with the camera's own value.
        m_tapConfig = value;
        return m_channel.CmdSendPendingHex(port, Command('W', address), value, t);
    case 0x20004:
        // Turns the host's rate into the camera's period and drops the fraction: 30.0 gives
        // 33333.33 and sends 33333.
        return m_channel.CmdWriteHex(port, Command('W', address),
                                     static_cast<uint32_t>(TruncToInt32(Divide(1000000.0, F32From(buffer)))), t);
    case 0x30010: return kErrWrongLineKind;
    case 0x30018:
        if (m_lineSelector == 3 || m_lineSelector == 4)
            return m_channel.CmdWriteHex(port, Command('W', 0x30015 + m_lineSelector), value, t);
        return m_lineSelector <= 2 ? kErrWrongLineKind : kOk;
    case 0x6000c: case 0x60010: return WriteLutPoint(port, address, buffer);
    // The value sent is the stored EEPROM index, not what the host wrote, so the index must be set
    // at 0x70000 beforehand. The write itself acts as a trigger.
    case 0x70004: case 0x70008: return m_channel.CmdSendPendingHex(port, m_map.Entry(address), m_eepromIndex, t);
    case 0x80028:
    case 0x8002c: {
        const uint32_t second = address == 0x80028 ? m_awrSecond : 1;
        return m_channel.CmdAwrWrite(port, m_map.Entry(address), m_awrFirst, second, value, t);
    }
    // Sends the command alone; the value the host writes has no effect.
    case 0xa0000: return m_channel.CmdExpectOk(port, m_map.Entry(address), t);
    case 0xa000c: case 0xa0014: case 0xa001c: case 0xa0024: {
        const uint32_t index = address == 0xa000c   ? m_memoryWindowIndex
                               : address == 0xa0014 ? m_vWindowIndex
                               : address == 0xa001c ? m_cWindowIndex
                                                    : m_fWindowIndex;
        return m_channel.CmdWriteIndexedHex(port, m_map.Entry(address), index, value, t);
    }
    case 0xa0080: case 0xa0084: case 0xa00bc: case 0xa00cc: {
        UploadTable& table = address == 0xa0080   ? m_fpnTable
                             : address == 0xa0084 ? m_prnuTable
                             : address == 0xa00bc ? m_hfpnTable
                                                  : m_hprnuTable;
        // A new length discards entries collected so far, so an upload left half done can be
        // started afresh by writing the length again.
        table.entries.clear();
        table.held = false;
        table.length = value;
        if (value > kMaxTableLength) return kErrValueOutOfRange;
        // All entries start at 0, and the vector's size becomes the limit WriteTableEntry checks
        // the index against. A length of 0 therefore accepts no entries.
        table.entries.assign(value, 0);
        table.held = true;
        return kOk;
    }
    case 0xd0000: {
        std::string text;
        if (!HostText(buffer, size, text)) return kErrValueOutOfRange;
        // Kept before the query runs, so reading 0xd0000 shows the last command even if it failed.
        m_consoleCommand = text;
        // The reply goes to a buffer of our own, never into the caller's write buffer.
        char reply[kProtocolBufferSize] = {};
        const int32_t result = m_channel.CmdQueryReplyText(port, text, reply, sizeof reply, t);
        // A failed query leaves the previous reply readable at 0xd0004, so the host must check the
        // result of the write before reading the reply.
        if (result == kOk) m_consoleReply = reply;
        return result;
    }
    default:
        if (address == 0x80014 || address == 0x80018 || address == 0x80034 || address == 0x80038 ||
            address == 0xa0078 || address == 0xa007c || address == 0xa00c0 || address == 0xa00d0)
            return WriteTableEntry(port, address, buffer, t);
        if (address >= 0xb0004 && address <= 0xb0188) return WriteChipRegister(port, address, buffer, t);
        return kOk;
    }
}

}  // namespace clp
