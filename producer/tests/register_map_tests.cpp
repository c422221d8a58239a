/*
 * Checks CRegisterMap on its own, without the GenTL exports. Each test builds a fresh map of
 * 32-bit registers at byte addresses, then compares the words it reads back. Failures are compared
 * by exception type and exact message, through ThrowText. Integers of 64 bits and strings are
 * checked word by word, which fixes how they are laid out over neighbouring registers.
 */
#include "exceptions.h"
#include "register_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace GenICam::Client;

namespace {

// An exception of a type other than E passes through and fails the test, so one comparison covers
// both type and message.
template <typename E, typename F>
std::string ThrowText(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(RegisterMap, BlockReadDeliversWordsBeforeTheMissingOne) {
    CRegisterMap map;
    map.AddIntReg(0x4, kReadOnly, 11);
    map.AddIntReg(0x8, kReadOnly, 22);
    uint32_t words[2] = {};
    map.Read(0x4, words, 8);
    EXPECT_EQ(words[0], 11u);
    EXPECT_EQ(words[1], 22u);

    CRegisterMap holey;
    holey.AddIntReg(0x4, kReadOnly, 11);
    uint32_t partial[2] = {0, 0};
    EXPECT_EQ(ThrowText<unspecified_error>([&] { holey.Read(0x4, partial, 8); }), "Register 8 is not available.");
    EXPECT_EQ(partial[0], 11u);
}

TEST(RegisterMap, AddressAndSizeChecks) {
    CRegisterMap map;
    map.AddIntReg(0x4, kWriteOnly, 0);
    uint32_t word = 0;
    const std::string multiples = "Address and/or uiSize have to be multiples of four.";
    EXPECT_EQ(ThrowText<unspecified_error>([&] { map.Read(6, &word, 4); }), multiples);
    EXPECT_EQ(ThrowText<unspecified_error>([&] { map.Read(4, &word, 6); }), multiples);
    // This address is not a multiple of four either, so its own message shows which check comes
    // first.
    EXPECT_EQ(ThrowText<unspecified_error>([&] { map.Read(~0ULL, &word, 4); }), "Address is invalid.");
    EXPECT_EQ(ThrowText<unspecified_error>([&] { map.Read(0x199999999999999CULL, &word, 4); }),
              "Address too large: 0 <= 1844674407370955164 <= 461168601842738790");
    EXPECT_EQ(ThrowText<unspecified_error>([&] { map.Read(4, nullptr, 4); }), "pBuffer is not valid.");
    EXPECT_EQ(ThrowText<access_error>([&] { map.Read(4, &word, 4); }), "Register 4 is not readable.");
    EXPECT_EQ(ThrowText<unspecified_error>([&] { map.AddIntReg(0x10, 4, 0); }),
              "iAccess is an unknown ACCESS value.");
    // GetAccess does not throw: an absent register and an unaligned address both answer 0.
    EXPECT_EQ(map.GetAccess(0x40), 0u);
    EXPECT_EQ(map.GetAccess(6), 0u);
    EXPECT_EQ(map.GetAccess(4), 2u);
}

TEST(RegisterMap, CallbacksSeeAndChangeValues) {
    CRegisterMap map;
    // Lambdas without captures can reach this variable only because it is static.
    static uint32_t seen;
    map.AddIntReg(0x10, kReadWrite, 0, 0, [](uint64_t, uint32_t* v, void*) { seen = *v; }, nullptr,
                  [](uint64_t, uint32_t* v, void*) { *v = 7; });
    map.WriteU32(0x10, 42);
    EXPECT_EQ(seen, 42u);
    EXPECT_EQ(map.ReadU32(0x10), 7u);
    EXPECT_EQ(map.GetValue(0x10), 7u);

    // Replacing a register drops its callbacks.
    map.AddIntReg(0x10, kReadWrite, 1);
    // Still 42 from the first write; cleared so that 0 afterwards proves no callback ran.
    seen = 0;
    map.WriteU32(0x10, 5);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(map.ReadU32(0x10), 5u);
}

TEST(RegisterMap, Int64WordOrder) {
    CRegisterMap map;
    const uint64_t value = (uint64_t{2} << 32) + 1;
    // With true the low word comes first: 1 at 0xD8 and 2 at 0xDC. With false the two swap places.
    map.AddInt64Reg(0xD8, kReadOnly, value, 0, true);
    EXPECT_EQ(map.GetValue(0xD8), 1u);
    EXPECT_EQ(map.GetValue(0xDC), 2u);
    EXPECT_EQ(map.GetValue64(0xD8, true), value);
    map.AddInt64Reg(0xD8, kReadOnly, value, 0, false);
    EXPECT_EQ(map.GetValue(0xD8), 2u);
    EXPECT_EQ(map.GetValue(0xDC), 1u);
    EXPECT_EQ(map.GetValue64(0xD8, false), value);
}

TEST(RegisterMap, StringPacking) {
    CRegisterMap map;
    map.AddStringReg(0x100, kReadOnly, "abc", 64);
    // The first character takes the lowest byte: 'a' is 0x61, 'b' 0x62, 'c' 0x63, and the
    // terminator fills the top byte.
    EXPECT_EQ(map.GetValue(0x100), 0x00636261u);
    for (uint64_t a = 0x104; a < 0x140; a += 4) EXPECT_EQ(map.GetValue(a), 0u);

    // Of 70 characters 63 are kept, as the last of the 64 bytes is the terminator.
    map.AddStringReg(0x100, kReadOnly, std::string(70, 'x'), 64);
    char text[64];
    map.ReadRaw(0x100, reinterpret_cast<uint32_t*>(text), 64);
    EXPECT_EQ(std::string(text), std::string(63, 'x'));

    // SetString runs out of registers part-way: the ones before are written.
    map.AddIntReg(0x200, kReadOnly, 0);
    EXPECT_THROW(map.SetString(0x200, "abcdefgh"), unspecified_error);
    EXPECT_EQ(map.GetValue(0x200), 0x64636261u);
}

}  // namespace
