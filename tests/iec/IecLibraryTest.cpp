// The library descriptor, the lookup by name, and every row called through
// its descriptor address with its integer-typed signature.
#include <array>
#include <cstring>
#include <set>

#include "IecTestSupport.h"

namespace {

// Slots 0 and 4 must be present but empty, while slots 1 to 3 carry 38 + 55 + 36 = 129 rows. The
// call test further down needs exactly that many table entries, so a row added to the library
// means a change here and a new case there.
TEST(IecLibraryDescriptor, HasFiveSlotsWithTheRowCountsOfTheLibrary) {
  const IecLibrarySlot* slots = IecLibraryDescriptor();
  const uint16_t expected[kIecLibrarySlotCount] = {0, 38, 55, 36, 0};
  for (int s = 0; s < kIecLibrarySlotCount; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(slots[s].functionCount, expected[s]);
    // The pointer must be null exactly when the count is zero. This catches an empty slot that
    // still points somewhere as well as a filled slot without a table, which the loops below would
    // dereference.
    EXPECT_EQ(slots[s].functions == nullptr, expected[s] == 0);
    EXPECT_EQ(slots[s].dataBlocks, nullptr);
    EXPECT_EQ(slots[s].dataBlockCount, 0);
  }
  // The programming environment reads the descriptor as 12-byte records.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&slots[3]) - reinterpret_cast<const uint8_t*>(&slots[0]), 36);
}

// A name sits in a fixed-size field and is used as a C string, so its terminator has to lie inside
// the field. The lookup takes nothing but a name, so a duplicate would leave one of the two rows
// out of reach.
TEST(IecLibraryDescriptor, NamesAreTerminatedInsideTheirFieldAndUnique) {
  const IecLibrarySlot* slots = IecLibraryDescriptor();
  // One set serves all slots, so a name in slot 1 that comes back in slot 3 is reported as well.
  std::set<std::string> seen;
  for (int s = 0; s < kIecLibrarySlotCount; ++s) {
    for (uint16_t i = 0; i < slots[s].functionCount; ++i) {
      const IecFunctionRow& row = slots[s].functions[i];
      // This has to be an ASSERT and come first: the lines after it read the name up to its
      // terminator and would run past the field if there were none.
      ASSERT_NE(std::memchr(row.name, 0, sizeof row.name), nullptr) << s << "/" << i;
      EXPECT_TRUE(seen.insert(row.name).second) << row.name;
      EXPECT_NE(row.address, nullptr) << row.name;
    }
  }
}

// The lookup hands out the descriptor's own row, so equal pointers prove that two spellings reach
// the same entry. Any mix of cases must match, but the whole name has to agree.
TEST(IecLibraryLookup, ComparesNamesByTheirUpperCaseForm) {
  const IecFunctionRow* row = IecFindFunction("ADD_REAL");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "ADD_REAL");
  EXPECT_EQ(IecFindFunction("add_real"), row);
  EXPECT_EQ(IecFindFunction("Add_Real"), row);
  EXPECT_EQ(IecFindFunction("wconcat")->address, IecFindFunction("WCONCAT")->address);
  // ADD_REA is one letter short of a real name and ADD_REALS one letter too long. A comparison
  // that stopped at the end of the shorter name would accept both.
  EXPECT_EQ(IecFindFunction("ADD_REA"), nullptr);
  EXPECT_EQ(IecFindFunction("ADD_REALS"), nullptr);
  EXPECT_EQ(IecFindFunction(""), nullptr);
  EXPECT_EQ(IecFindFunction(nullptr), nullptr);
  EXPECT_EQ(IecFindFunction("NO_SUCH_FUNCTION"), nullptr);
}

// One call per row, in descriptor order, through the row's address.
struct AbiCase {
  // Used twice: it must equal the name in the descriptor row at the same position, and it is the
  // key for the lookup before the call.
  const char* name;
  // Tells CallAddress the widths and number of the arguments and the width of the result. It has
  // to agree with the row's function, because the address itself carries no type.
  Sig sig;
  // Arguments are raw bits or addresses. Entries left out of the braces become zero, so a
  // two-argument case such as ADD_REAL fills the first two and leaves two zeros.
  std::array<uint64_t, 4> args;
  uint64_t value;  // the result, unless a text is expected
  // When set, the result is taken as the address of a STRING and its text is compared; the 0
  // written for value in such a case is not looked at.
  const char* text = nullptr;
  // Looked at when text is null, which is why the wide cases write nullptr before their u""
  // literal.
  const char16_t* wtext = nullptr;
};

// Text results are put in a buffer that belongs to the current task, so the calls need the task
// fixture. The descriptor and lookup tests above call no row and do without it.
class IecLibraryCalls : public IecTaskTest {};

TEST_F(IecLibraryCalls, EveryRowAnswersThroughItsDescriptorAddress) {
  // Target of both ST_STRING and ST_STRING_SAFE. It starts uninitialised; with size 8 the copy of
  // "abc" is followed by five zeros, which end the string for the check after the loop.
  char dst[8];
  // The size passed for this array is 4, a count of units; sizeof would give 8 and let the padding
  // run past the end.
  char16_t wdst[4];
  // Held in a variable because the assignment rows return the address of their source: the same
  // pointer is the first argument and the expected result.
  const char* src = "abc";
  const char16_t* wsrc = u"ab";
  // Values are compared as 64-bit numbers, so negative 32-bit ones are cast to uint32_t first.
  // REAL_TO_DINT of -3.9 is expected as 0xFFFFFFFD with a zero upper half; a sign-extended -3
  // would not match.
  const AbiCase cases[] = {
      // Slot 1
      {"UDINT_TO_REAL", Sig::W_W, {3000000000u}, Fb(3e9f)},
      {"DINT_TO_REAL", Sig::W_W, {static_cast<uint32_t>(-7)}, Fb(-7.0f)},
      {"REAL_TO_UDINT", Sig::W_W, {Fb(4e9f)}, 4000000000u},
      {"REAL_TO_DINT", Sig::W_W, {Fb(-3.9f)}, static_cast<uint32_t>(-3)},
      {"ULINT_TO_REAL", Sig::W_L, {0x0100000100000001ull}, 0x5B800001u},
      {"LINT_TO_REAL", Sig::W_L, {static_cast<uint64_t>(-5)}, Fb(-5.0f)},
      {"REAL_TO_ULINT", Sig::L_W, {Fb(9223372036854775808.0f)}, 0x8000000000000000ull},
      {"REAL_TO_LINT", Sig::L_W, {Fb(-2.5f)}, static_cast<uint64_t>(-2)},
      {"ADD_REAL", Sig::W_WW, {Fb(1.5f), Fb(2.25f)}, Fb(3.75f)},
      {"SUB_REAL", Sig::W_WW, {Fb(5.0f), Fb(3.0f)}, Fb(2.0f)},
      {"MUL_REAL", Sig::W_WW, {Fb(1.5f), Fb(-4.0f)}, Fb(-6.0f)},
      {"DIV_REAL", Sig::W_WW, {Fb(1.0f), Fb(4.0f)}, Fb(0.25f)},
      {"GT_REAL", Sig::W_WW, {Fb(2.0f), Fb(1.0f)}, 1},
      {"GE_REAL", Sig::W_WW, {Fb(1.0f), Fb(2.0f)}, 0},
      {"EQ_REAL", Sig::W_WW, {Fb(2.0f), Fb(2.0f)}, 1},
      {"LT_REAL", Sig::W_WW, {Fb(2.0f), Fb(1.0f)}, 0},
      {"LE_REAL", Sig::W_WW, {Fb(1.0f), Fb(2.0f)}, 1},
      {"NE_REAL", Sig::W_WW, {Fb(1.0f), Fb(1.0f)}, 0},
      {"UDINT_TO_LREAL", Sig::L_W, {4294967295u}, Db(4294967295.0)},
      {"DINT_TO_LREAL", Sig::L_W, {0x80000000u}, Db(-2147483648.0)},
      {"LREAL_TO_UDINT", Sig::W_L, {Db(4294967295.5)}, 4294967295u},
      {"LREAL_TO_DINT", Sig::W_L, {Db(-2147483648.5)}, 0x80000000u},
      {"ULINT_TO_LREAL", Sig::L_L, {~0ull}, Db(18446744073709551616.0)},
      {"LINT_TO_LREAL", Sig::L_L, {static_cast<uint64_t>(-3)}, Db(-3.0)},
      {"LREAL_TO_ULINT", Sig::L_L, {Db(1e19)}, 10000000000000000000ull},
      {"LREAL_TO_LINT", Sig::L_L, {Db(-1e18)}, static_cast<uint64_t>(-1000000000000000000ll)},
      {"LREAL_TO_REAL", Sig::W_L, {Db(0.1)}, 0x3DCCCCCDu},
      {"REAL_TO_LREAL", Sig::L_W, {0x3DCCCCCDu}, 0x3FB99999A0000000ull},
      {"ADD_LREAL", Sig::L_LL, {Db(1.5), Db(2.25)}, Db(3.75)},
      {"SUB_LREAL", Sig::L_LL, {Db(5.0), Db(3.0)}, Db(2.0)},
      {"MUL_LREAL", Sig::L_LL, {Db(1.5), Db(-4.0)}, Db(-6.0)},
      {"DIV_LREAL", Sig::L_LL, {Db(1.0), Db(4.0)}, Db(0.25)},
      {"GT_LREAL", Sig::W_LL, {Db(2.0), Db(1.0)}, 1},
      {"GE_LREAL", Sig::W_LL, {Db(1.0), Db(2.0)}, 0},
      {"EQ_LREAL", Sig::W_LL, {Db(2.0), Db(2.0)}, 1},
      {"LT_LREAL", Sig::W_LL, {Db(2.0), Db(1.0)}, 0},
      {"LE_LREAL", Sig::W_LL, {Db(1.0), Db(2.0)}, 1},
      {"NE_LREAL", Sig::W_LL, {Db(1.0), Db(1.0)}, 0},
      // Slot 2
      {"ST_STRING", Sig::W_WWW, {Addr(src), Addr(dst), sizeof dst}, Addr(src)},
      {"EQ_STRING", Sig::W_WW, {Addr("abc"), Addr("abc")}, 1},
      {"NE_STRING", Sig::W_WW, {Addr("abc"), Addr("abd")}, 1},
      {"LE_STRING", Sig::W_WW, {Addr("abd"), Addr("abc")}, 0},
      {"LT_STRING", Sig::W_WW, {Addr("abc"), Addr("abd")}, 1},
      {"GE_STRING", Sig::W_WW, {Addr("abc"), Addr("abd")}, 0},
      {"GT_STRING", Sig::W_WW, {Addr("abd"), Addr("abc")}, 1},
      {"LEN", Sig::W_W, {Addr("abcd")}, 4},
      {"LEFT", Sig::W_WW, {Addr("ABCDE"), 2}, 0, "AB"},
      {"RIGHT", Sig::W_WW, {Addr("ABCDE"), 2}, 0, "DE"},
      {"MID", Sig::W_WWW, {Addr("ABCDE"), 2, 3}, 0, "CD"},
      {"CONCAT", Sig::W_WW, {Addr("ab"), Addr("cd")}, 0, "abcd"},
      {"INSERT", Sig::W_WWW, {Addr("ABC"), Addr("xy"), 1}, 0, "AxyBC"},
      {"DELETE", Sig::W_WWW, {Addr("ABCDE"), 1, 2}, 0, "ACDE"},
      {"REPLACE", Sig::W_WWWW, {Addr("ABCDE"), Addr("xy"), 1, 3}, 0, "ABxyDE"},
      {"FIND", Sig::W_WW, {Addr("ABCBC"), Addr("BC")}, 2},
      {"INT_TO_STRING", Sig::W_WWW, {255, 7, 0}, 0, "FF"},
      {"REAL_TO_STRING", Sig::W_WWW, {Fb(1.5f), 15, 0}, 0, "1.5"},
      {"LREAL_TO_STRING", Sig::W_L, {Db(0.25)}, 0, "0.25"},
      {"STRING_TO_INT", Sig::W_WW, {Addr("-128"), 2}, static_cast<uint32_t>(-128)},
      {"STRING_TO_UINT", Sig::W_WW, {Addr("16#FF"), 4}, 255},
      {"STRING_TO_REAL", Sig::W_WW, {Addr("1.5"), 15}, Fb(1.5f)},
      {"STRING_TO_LREAL", Sig::L_W, {Addr("0.1")}, Db(0.1)},
      {"ST_STRING_SAFE", Sig::W_WWW, {Addr(src), Addr(dst), sizeof dst}, Addr(src)},
      {"INT64_TO_STRING", Sig::W_LWW, {0x100000005ull, 12, 0}, 0, "4294967301"},
      {"STRING_TO_LINT", Sig::L_W, {Addr("-9000000000")}, static_cast<uint64_t>(-9000000000ll)},
      {"STRING_TO_ULINT", Sig::L_W, {Addr("16#123456789")}, 0x123456789ull},
      {"ST_WSTRING_SAFE", Sig::W_WWW, {Addr(wsrc), Addr(wdst), 4}, Addr(wsrc)},
      {"WLEN", Sig::W_W, {Addr(u"abc")}, 3},
      {"WCONCAT", Sig::W_WW, {Addr(u"ab"), Addr(u"cd")}, 0, nullptr, u"abcd"},
      {"WLEFT", Sig::W_WW, {Addr(u"ABCDE"), 2}, 0, nullptr, u"AB"},
      {"WRIGHT", Sig::W_WW, {Addr(u"ABCDE"), 2}, 0, nullptr, u"DE"},
      {"WMID", Sig::W_WWW, {Addr(u"ABCDE"), 2, 3}, 0, nullptr, u"CD"},
      {"WINSERT", Sig::W_WWW, {Addr(u"ABC"), Addr(u"xy"), 1}, 0, nullptr, u"AxyBC"},
      {"WDELETE", Sig::W_WWW, {Addr(u"ABCDE"), 1, 2}, 0, nullptr, u"ACDE"},
      {"WREPLACE", Sig::W_WWWW, {Addr(u"ABCDE"), Addr(u"xy"), 1, 3}, 0, nullptr, u"ABxyDE"},
      {"WFIND", Sig::W_WW, {Addr(u"ABCBC"), Addr(u"BC")}, 2},
      {"INT_TO_WSTRING", Sig::W_WWW, {255, 7, 0}, 0, nullptr, u"FF"},
      {"WSTRING_TO_INT", Sig::W_WW, {Addr(u"-128"), 2}, static_cast<uint32_t>(-128)},
      {"WSTRING_TO_UINT", Sig::W_WW, {Addr(u"16#FF"), 4}, 255},
      {"WSTRING_TO_REAL", Sig::W_WW, {Addr(u"1.5"), 15}, Fb(1.5f)},
      {"WSTRING_TO_LREAL", Sig::L_WW, {Addr(u"0.1"), 16}, Db(0.1)},
      {"REAL_TO_WSTRING", Sig::W_WWW, {Fb(1.5f), 15, 0}, 0, nullptr, u"1.5"},
      {"LREAL_TO_WSTRING", Sig::W_L, {Db(0.25)}, 0, nullptr, u"0.25"},
      {"STRING_TO_WSTRING", Sig::W_W, {Addr("ab")}, 0, nullptr, u"ab"},
      {"WSTRING_TO_STRING", Sig::W_W, {Addr(u"ab")}, 0, "ab"},
      {"EQ_WSTRING", Sig::W_WW, {Addr(u"abc"), Addr(u"abc")}, 1},
      {"NE_WSTRING", Sig::W_WW, {Addr(u"abc"), Addr(u"abd")}, 1},
      {"LE_WSTRING", Sig::W_WW, {Addr(u"abd"), Addr(u"abc")}, 0},
      {"LT_WSTRING", Sig::W_WW, {Addr(u"abc"), Addr(u"abd")}, 1},
      {"GE_WSTRING", Sig::W_WW, {Addr(u"abc"), Addr(u"abd")}, 0},
      {"GT_WSTRING", Sig::W_WW, {Addr(u"abd"), Addr(u"abc")}, 1},
      {"INT64_TO_WSTRING", Sig::W_LWW, {0x100000005ull, 12, 0}, 0, nullptr, u"4294967301"},
      {"WSTRING_TO_LINT", Sig::L_W, {Addr(u"-9000000000")}, static_cast<uint64_t>(-9000000000ll)},
      {"WSTRING_TO_ULINT", Sig::L_W, {Addr(u"16#123456789")}, 0x123456789ull},
      // Slot 3
      {"ABS_REAL", Sig::W_W, {Fb(-2.5f)}, Fb(2.5f)},
      {"SQRT", Sig::W_W, {Fb(4.0f)}, Fb(2.0f)},
      {"LN", Sig::W_W, {Fb(1.0f)}, Fb(0.0f)},
      {"LOG", Sig::W_W, {Fb(1.0f)}, Fb(0.0f)},
      {"EXP", Sig::W_W, {Fb(0.0f)}, Fb(1.0f)},
      {"POW", Sig::W_WW, {Fb(2.0f), Fb(10.0f)}, Fb(1024.0f)},
      {"SIN", Sig::W_W, {Fb(-0.0f)}, Fb(-0.0f)},
      {"COS", Sig::W_W, {Fb(0.0f)}, Fb(1.0f)},
      {"TAN", Sig::W_W, {Fb(-0.0f)}, Fb(-0.0f)},
      {"ASIN", Sig::W_W, {Fb(-0.0f)}, Fb(-0.0f)},
      {"ACOS", Sig::W_W, {Fb(1.0f)}, Fb(0.0f)},
      {"ATAN", Sig::W_W, {Fb(-0.0f)}, Fb(-0.0f)},
      {"ATAN2", Sig::W_WW, {Fb(1.0f), Fb(0.0f)}, 0x3FC90FDBu},
      {"SINH", Sig::W_W, {Fb(-0.0f)}, Fb(-0.0f)},
      {"COSH", Sig::W_W, {Fb(0.0f)}, Fb(1.0f)},
      {"TANH", Sig::W_W, {Fb(-0.0f)}, Fb(-0.0f)},
      {"CEIL", Sig::W_W, {Fb(-1.5f)}, Fb(-1.0f)},
      {"FLOOR", Sig::W_W, {Fb(-1.5f)}, Fb(-2.0f)},
      {"ABS_LREAL", Sig::L_L, {Db(-2.5)}, Db(2.5)},
      {"SQRT_LREAL", Sig::L_L, {Db(4.0)}, Db(2.0)},
      {"LN_LREAL", Sig::L_L, {Db(1.0)}, Db(0.0)},
      {"LOG_LREAL", Sig::L_L, {Db(1.0)}, Db(0.0)},
      {"EXP_LREAL", Sig::L_L, {Db(0.0)}, Db(1.0)},
      {"POW_LREAL", Sig::L_LL, {Db(2.0), Db(10.0)}, Db(1024.0)},
      {"SIN_LREAL", Sig::L_L, {Db(-0.0)}, Db(-0.0)},
      {"COS_LREAL", Sig::L_L, {Db(0.0)}, Db(1.0)},
      {"TAN_LREAL", Sig::L_L, {Db(-0.0)}, Db(-0.0)},
      {"ASIN_LREAL", Sig::L_L, {Db(-0.0)}, Db(-0.0)},
      {"ACOS_LREAL", Sig::L_L, {Db(1.0)}, Db(0.0)},
      {"ATAN_LREAL", Sig::L_L, {Db(-0.0)}, Db(-0.0)},
      {"ATAN2_LREAL", Sig::L_LL, {Db(1.0), Db(0.0)}, 0x3FF921FB54442D18ull},
      {"SINH_LREAL", Sig::L_L, {Db(-0.0)}, Db(-0.0)},
      {"COSH_LREAL", Sig::L_L, {Db(0.0)}, Db(1.0)},
      {"TANH_LREAL", Sig::L_L, {Db(-0.0)}, Db(-0.0)},
      {"CEIL_LREAL", Sig::L_L, {Db(-1.5)}, Db(-1.0)},
      {"FLOOR_LREAL", Sig::L_L, {Db(-1.5)}, Db(-2.0)},
  };

  // The table holds every row of the descriptor, in the descriptor's order.
  const IecLibrarySlot* slots = IecLibraryDescriptor();
  // Runs on across the slots without a reset: slot 1 covers cases 0 to 37, slot 2 covers 38 to 92
  // and slot 3 covers 93 to 128.
  size_t next = 0;
  for (int s : {1, 2, 3}) {
    for (uint16_t i = 0; i < slots[s].functionCount; ++i, ++next) {
      // Checked before cases[next] is read, so a descriptor with more rows than the table ends the
      // test here and not in a read past the array.
      ASSERT_LT(next, std::size(cases));
      // Stops at the first difference. One inserted or missing row shifts those behind it, and
      // further messages would hide the place where the order broke.
      ASSERT_STREQ(slots[s].functions[i].name, cases[next].name) << "slot " << s << " row " << i;
    }
  }
  // Catches the opposite case, table entries left over after the last descriptor row.
  ASSERT_EQ(next, std::size(cases));

  for (const AbiCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The address comes from the lookup by name and not from the loop position, so lookup,
    // descriptor and function are tested together. The names were matched above, so there is a row
    // to find.
    const uint64_t r = CallAddress(IecFindFunction(c.name)->address, c.sig, c.args.data());
    // The text is compared before the next call, since the next text result of this task
    // overwrites the same buffer.
    if (c.text != nullptr) {
      EXPECT_EQ(Str(r), c.text);
    } else if (c.wtext != nullptr) {
      EXPECT_EQ(Narrow(WStr(r)), Narrow(c.wtext));
    } else {
      EXPECT_EQ(r, c.value);
    }
  }
  // Both assignment rows have written here by now, so this sees what the later one,
  // ST_STRING_SAFE, left behind.
  EXPECT_STREQ(dst, "abc");
  // The u16string constructor reads up to a zero unit; the two units of padding after "ab" supply
  // it.
  EXPECT_EQ(std::u16string(wdst), u"ab");
}

}  // namespace
