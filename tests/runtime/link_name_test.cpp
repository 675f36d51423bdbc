// The linker's one rule for matching a name of the code image with a name of
// the registry or of the IEC library.
#include <gtest/gtest.h>

#include <string>

#include "LinkName.h"

namespace {

// Rows of name pairs go through KwLinkNamesMatch, and the answer must equal the row's expected one
// in both argument orders. The rows cover letter case, the end of a name, the length limit and
// null pointers. A null pointer is not an empty name: two empty names match, two nulls do not.
struct NameCase {
  const char* what;
  const char* a;
  const char* b;
  bool match;
};

// '_' (0x5F) and DEL (0x7F) differ only in bit 0x20, as 'A' and 'a' do, so folding that bit
// without checking for a letter would fail here.
TEST(LinkName, MatchesByUpperCaseAsciiUpToTheNulAndAtMostOneRow) {
  static const std::string row32(32, 'x');
  // The tails first differ at index 32 ('t' against 'o'), so comparing even one character more
  // would break the expected match.
  static const std::string tailA = row32 + "tail";
  static const std::string tailB = row32 + "other";
  // Differs from row32 at index 31, the last character compared; a limit of 31 would wrongly
  // match.
  static const std::string differsLast = std::string(31, 'x') + "y";
  // clang-format off
  const NameCase cases[] = {
      {"same text",                        "Test_Add",      "Test_Add",      true},
      {"letter case",                      "test_add",      "TEST_ADD",      true},
      {"mixed letter case",                "Add_Real",      "aDD_rEAL",      true},
      {"both empty",                       "",              "",              true},
      {"other letter",                     "abc",           "abd",           false},
      {"a prefix of the other",            "abc",           "abcd",          false},
      {"the other a prefix",               "abcd",          "abc",           false},
      {"empty against a name",             "",              "a",             false},
      {"'_' is not DEL in upper case",     "a_b",           "a\x7F" "b",     false},
      {"'@' is not '`' in upper case",     "@",             "`",             false},
      {"'[' is not '{' in upper case",     "[",             "{",             false},
      {"no case outside ASCII",            "\xE4",          "\xC4",          false},
      {"digits compare as they are",       "F1",            "f1",            true},
      {"equal in 32, differing beyond",    tailA.c_str(),   tailB.c_str(),   true},
      {"differing in the 32nd character",  differsLast.c_str(), row32.c_str(), false},
      {"no name",                          nullptr,         "a",             false},
      {"no other name",                    "a",             nullptr,         false},
      {"neither",                          nullptr,         nullptr,         false},
  };
  // clang-format on
  for (const NameCase& c : cases) {
    EXPECT_EQ(KwLinkNamesMatch(c.a, c.b), c.match) << c.what;
    EXPECT_EQ(KwLinkNamesMatch(c.b, c.a), c.match) << c.what << " (swapped)";
  }
}

}  // namespace
