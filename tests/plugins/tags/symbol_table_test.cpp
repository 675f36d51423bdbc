// The symbol table of a stored program: what is taken and what refuses the
// whole table.
#include <gtest/gtest.h>

#include <string>

#include "KwSymbolTable.h"

namespace {

// A small area makes the limits easy to hit: an LREAL at 56 ends exactly at 64 and is taken, while
// one at 60 would end at 68 and is refused.
constexpr uint32_t kData = 64;

struct Case {
  // Shown by SCOPED_TRACE when a case fails.
  const char* name;
  std::string text;
  const char* error;  // nullptr: valid
};

TEST(TagSymbolTable, Refusals) {
  const std::string head = "KWSYMBOLS 1 7\n";
  // The valid table combines a comment, an empty line, a CRLF end, the ro flag and a last line
  // without a newline. In the wrapping case 8 + 0xFFFFFFFC is 4 in 32 bits, so a plain sum would
  // look as if it fitted.
  const Case cases[] = {
      {"valid", head + "# note\n\nA DINT 0 4\r\nb.c STRING[10] 4 11 ro\nLast LREAL 56 8", nullptr},
      {"empty", "", "line 0: no header"},
      {"no header", "A DINT 0 4\n", "line 1: not a symbol table of format 1"},
      {"format 2", "KWSYMBOLS 2 7\n", "line 1: not a symbol table of format 1"},
      {"image id not a number", "KWSYMBOLS 1 x7\n", "line 1: not a symbol table of format 1"},
      {"name with a digit first", head + "1A DINT 0 4\n", "line 2: bad name"},
      {"name with a dash", head + "A-B DINT 0 4\n", "line 2: bad name"},
      {"name of 256", head + std::string(256, 'n') + " DINT 0 4\n", "line 2: bad name"},
      {"type of 256", head + "A " + std::string(256, 't') + " 0 4\n", "line 2: bad type"},
      {"size 0", head + "A DINT 0 0\n", "line 2: bad offset or size"},
      {"negative offset", head + "A DINT -4 4\n", "line 2: bad offset or size"},
      {"offset past 32 bits", head + "A DINT 0x100000000 4\n", "line 2: bad offset or size"},
      {"past the end", head + "A LREAL 60 8\n", "line 2: outside the DATA area"},
      {"wrapping", head + "A DINT 8 0xFFFFFFFC\n", "line 2: outside the DATA area"},
      {"offset past the end", head + "A BYTE 65 1\n", "line 2: outside the DATA area"},
      {"unknown flag", head + "A DINT 0 4 rw\n", "line 2: unknown flag"},
      {"too few words", head + "A DINT 0\n", "line 2: expected name, type, offset, size"},
      {"twice, other case", head + "Abc DINT 0 4\nABC DINT 4 4\n", "line 0: a name appears twice"},
      {"NUL byte", head + std::string("A DINT 0 4\0", 11) + "\n", "line 2: NUL byte"},
      {"line too long", head + "A DINT 0 4 " + std::string(1100, ' ') + "\n", "line 2: line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KwSymbolTable table;
    std::string error;
    // The length is passed along with the text, so a NUL byte reaches the parser instead of ending
    // the input.
    const bool ok = KwParseSymbolTable(c.text.data(), c.text.size(), kData, &table, &error);
    EXPECT_EQ(ok, c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(TagSymbolTable, LookUpIgnoresLetterCase) {
  // The names are deliberately not in alphabetical order, and the look-up must find both all the
  // same.
  const std::string text = "KWSYMBOLS 1 0xA001\nZeta DINT 0 4\nalpha.Beta STRING[10] 4 11 ro\n";
  KwSymbolTable table;
  std::string error;
  ASSERT_TRUE(KwParseSymbolTable(text.data(), text.size(), kData, &table, &error)) << error;
  EXPECT_EQ(table.imageId, 0xA001u);
  const KwSymbolEntry* e = KwFindSymbol(table, "ALPHA.beta");
  ASSERT_NE(e, nullptr);
  // Only the comparison ignores case; the entry keeps the spelling of the file.
  EXPECT_EQ(e->name, "alpha.Beta");
  EXPECT_EQ(e->type, "STRING[10]");
  EXPECT_EQ(e->offset, 4u);
  EXPECT_EQ(e->size, 11u);
  EXPECT_TRUE(e->readOnly);
  EXPECT_NE(KwFindSymbol(table, "zeta"), nullptr);
  // The beginning of a name is no match.
  EXPECT_EQ(KwFindSymbol(table, "alpha"), nullptr);
  EXPECT_EQ(KwFindSymbol(table, nullptr), nullptr);
  const std::string large(kKwSymbolFileMax + 1, '#');
  EXPECT_FALSE(KwParseSymbolTable(large.data(), large.size(), kData, &table, &error));
}

}  // namespace
