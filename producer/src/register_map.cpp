/*
 * Keeps 32-bit registers as separately allocated records in a table with one slot per four bytes
 * of address, where an empty slot means no register. The Add methods must create a register before
 * anything else can use it. Multi-word calls check their arguments once and then go word by word
 * through Lookup, so a range that runs into a gap throws there, with the words before it already
 * transferred. No lock is taken, so threads that share a map must be serialised by its owner.
 */
#include "register_map.h"

#include "error_reporting.h"
#include "exceptions.h"

#include <cinttypes>
#include <cstring>
#include <stdexcept>

namespace GenICam::Client {
namespace {

constexpr uint64_t kHighestIndex = 0x666666666666666ULL;  // highest address is four times this
// One step past the highest address: 4 * 0x666666666666666 is 0x1999999999999998, and the next
// multiple of four is this value.
constexpr uint64_t kAddressLimit = 0x199999999999999CULL;

}  // namespace

void CRegisterMap::CheckAddress(uint64_t address, uint64_t size) {
    // Tested first, because UINT64_MAX is no multiple of four either and would otherwise get the
    // message below.
    if (address == UINT64_MAX) throw unspecified_error("Address is invalid.");
    if (address % 4 || size % 4) throw unspecified_error("Address and/or uiSize have to be multiples of four.");
    if (address >= kAddressLimit)
        throw unspecified_error(FormatText("Address too large: 0 <= %" PRIu64 " <= %" PRIu64, address,
                                               kHighestIndex));
}

void CRegisterMap::CheckAccess(uint32_t access) {
    if (access < kReadOnly || access > kReadWrite) throw unspecified_error("iAccess is an unknown ACCESS value.");
}

void CRegisterMap::CheckBuffer(const void* buffer, uint64_t size) {
    if (!buffer || size == 0) throw unspecified_error("pBuffer is not valid.");
}

// Const, yet the record it returns can be changed, since the table holds pointers. The reference
// survives growth of the table, but not a Store to the same address.
RegisterRecord& CRegisterMap::Lookup(uint64_t address) const {
    CheckAddress(address, 4);
    const uint64_t index = address / 4;
    // A record whose access is 0 counts as absent, just like an empty slot or an index past the
    // table.
    if (index >= m_table.size() || !m_table[index] || !m_table[index]->access)
        throw unspecified_error(FormatText("Register %" PRIX64 " is not available.", address));
    return *m_table[index];
}

void CRegisterMap::Store(uint64_t address, std::unique_ptr<RegisterRecord> record) {
    const uint64_t index = address / 4;
    // The table reaches up to the highest register created: one at 0x93C has index 591 and needs
    // 592 slots.
    if (index >= m_table.size()) m_table.resize(index + 1);
    m_table[index] = std::move(record);
}

void CRegisterMap::Read(uint64_t address, uint32_t* buffer, uint64_t size) {
    CheckAddress(address, size);
    CheckBuffer(buffer, size);
    // Port buffers are the consumer's bytes, aligned or not.
    for (uint64_t i = 0; i < size / 4; ++i) {
        const uint32_t value = ReadU32(address + 4 * i);
        std::memcpy(reinterpret_cast<char*>(buffer) + 4 * i, &value, 4);
    }
}

uint32_t CRegisterMap::ReadU32(uint64_t address) {
    RegisterRecord& record = Lookup(address);
    // The access values are bits: kReadWrite (3) passes this test as well as the kWriteOnly test
    // in WriteU32.
    if (!(record.access & kReadOnly))
        throw access_error(FormatText("Register %" PRIX64 " is not readable.", address));
    // Runs before the value is taken, so a callback can refresh it. It must not re-create this
    // same register, which would destroy the record still in use here.
    if (record.onRead) record.onRead(address, &record.value, record.context);
    return record.value;
}

void CRegisterMap::Write(uint64_t address, const uint32_t* buffer, uint64_t size) {
    CheckAddress(address, size);
    CheckBuffer(buffer, size);
    for (uint64_t i = 0; i < size / 4; ++i) {
        uint32_t value;
        std::memcpy(&value, reinterpret_cast<const char*>(buffer) + 4 * i, 4);
        WriteU32(address + 4 * i, value);
    }
}

void CRegisterMap::WriteU32(uint64_t address, uint32_t value) {
    RegisterRecord& record = Lookup(address);
    if (!(record.access & kWriteOnly))
        throw access_error(FormatText("Register %" PRIX64 " is not writable.", address));
    // Stored before the callback runs, so the callback and whatever it calls see the new value,
    // and it stays stored if the callback throws.
    record.value = value;
    if (record.onWrite) record.onWrite(address, &record.value, record.context);
}

void CRegisterMap::AddIntReg(uint64_t address, uint32_t access, uint32_t value, uint8_t flag,
                             RegisterCallback onWrite, void* context, RegisterCallback onRead) {
    CheckAddress(address, 4);
    CheckAccess(access);
    // The initialiser follows the member order of RegisterRecord, with onRead before context,
    // unlike the parameter list.
    Store(address, std::make_unique<RegisterRecord>(RegisterRecord{access, value, onWrite, onRead, context, flag}));
}

// Makes two independent registers, each with both callbacks, so an access to the whole value calls
// back once per half. Value 0x0000000100000002 puts 2 at `address` and 1 at `address + 4` when
// littleEndian is set, and the reverse otherwise.
void CRegisterMap::AddInt64Reg(uint64_t address, uint32_t access, uint64_t value, uint8_t flag, bool littleEndian,
                               RegisterCallback onWrite, void* context, RegisterCallback onRead) {
    const auto low = static_cast<uint32_t>(value), high = static_cast<uint32_t>(value >> 32);
    AddIntReg(address, access, littleEndian ? low : high, flag, onWrite, context, onRead);
    AddIntReg(address + 4, access, littleEndian ? high : low, flag, onWrite, context, onRead);
}

void CRegisterMap::AddStringReg(uint64_t address, uint32_t access, const std::string& text, uint64_t size,
                                uint8_t flag, RegisterCallback onWrite, void* context, RegisterCallback onRead) {
    CheckAddress(address, size);
    if (size == 0) throw unspecified_error("pBuffer is not valid.");
    // Working down from the last word lets Store grow the table at most once. The words start as
    // zero, which pads the text.
    for (uint64_t offset = size; offset >= 4; offset -= 4)
        AddIntReg(address + offset - 4, access, 0, flag, onWrite, context, onRead);
    // Cut to leave room for the terminating zero: 70 characters in a 64-byte region keep the first
    // 63.
    SetString(address, text.size() + 1 > size ? text.substr(0, size - 1) : text);
}

void CRegisterMap::AddBlock(uint64_t address, uint32_t access, const uint32_t* words, uint64_t size, uint8_t flag,
                            RegisterCallback onWrite, void* context, RegisterCallback onRead) {
    CheckAddress(address, size);
    if (size == 0) throw unspecified_error("pBuffer is not valid.");
    // The index drops before the body runs, so 8 bytes visit words 1 and 0. Null `words` gives a
    // block of zeros.
    for (uint64_t i = size / 4; i-- > 0;)
        AddIntReg(address + 4 * i, access, words ? words[i] : 0, flag, onWrite, context, onRead);
}

uint32_t CRegisterMap::GetAccess(uint64_t address) const {
    try {
        return Lookup(address).access;
    } catch (const std::exception&) {
        // Whatever Lookup refuses, be it misaligned, too high or absent, reads as 0, which no
        // created register has as its access.
        return 0;
    }
}

uint8_t CRegisterMap::GetFlag(uint64_t address) const {
    try {
        return Lookup(address).flag;
    } catch (const std::exception&) {
        // Also a valid flag, so the result alone does not tell an absent register from one with
        // flag 0.
        return 0;
    }
}

void CRegisterMap::ReadRaw(uint64_t address, uint32_t* words, uint64_t size) const {
    CheckAddress(address, size);
    CheckBuffer(words, size);
    for (uint64_t i = 0; i < size / 4; ++i) words[i] = GetValue(address + 4 * i);
}

void CRegisterMap::WriteRaw(uint64_t address, const uint32_t* words, uint64_t size) {
    CheckAddress(address, size);
    CheckBuffer(words, size);
    for (uint64_t i = 0; i < size / 4; ++i) SetValue(address + 4 * i, words[i]);
}

uint32_t CRegisterMap::GetValue(uint64_t address) const { return Lookup(address).value; }

void CRegisterMap::SetValue(uint64_t address, uint32_t value) { Lookup(address).value = value; }

uint64_t CRegisterMap::GetValue64(uint64_t address, bool littleEndian) const {
    // Widened to 64 bits before the shift, as shifting a 32-bit value by 32 is undefined. The word
    // order must be the one the register was created with.
    const uint64_t first = GetValue(address), second = GetValue(address + 4);
    return littleEndian ? (second << 32 | first) : (first << 32 | second);
}

void CRegisterMap::SetValue64(uint64_t address, uint64_t value, bool littleEndian) {
    const auto low = static_cast<uint32_t>(value), high = static_cast<uint32_t>(value >> 32);
    SetValue(address, littleEndian ? low : high);
    SetValue(address + 4, littleEndian ? high : low);
}

void CRegisterMap::SetAccess(uint64_t address, uint32_t access) {
    // Refusing 0 matters here: Lookup would no longer find the register, not even to set its
    // access again.
    CheckAccess(access);
    Lookup(address).access = access;
}

void CRegisterMap::SetCallbacks(uint64_t address, RegisterCallback onWrite, void* context, RegisterCallback onRead) {
    RegisterRecord& record = Lookup(address);
    record.onWrite = onWrite;
    record.context = context;
    record.onRead = onRead;
}

void CRegisterMap::SetFlag(uint64_t address, uint8_t flag) { Lookup(address).flag = flag; }

// Writes only the words that the text and its terminator touch: 8 characters take 9 bytes, so
// three words, and an empty text clears one. Older bytes beyond them stay. The region's size is
// unknown here, so callers must keep the text within it.
void CRegisterMap::SetString(uint64_t address, const std::string& text) {
    CheckAddress(address, 4);
    const size_t bytes = text.size() + 1;  // with the terminating zero
    for (size_t offset = 0; offset < bytes; offset += 4) {
        uint8_t group[4] = {0, 0, 0, 0};
        std::memcpy(group, text.c_str() + offset, std::min<size_t>(4, bytes - offset));
        // The first character goes into the low byte: "Ombr" becomes 0x72626D4F, which a
        // little-endian host copies out in reading order.
        SetValue(address + offset, uint32_t{group[0]} | uint32_t{group[1]} << 8 | uint32_t{group[2]} << 16 |
                                       uint32_t{group[3]} << 24);
    }
}

}  // namespace GenICam::Client
