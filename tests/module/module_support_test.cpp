// Module support: the module's copy of the API table, logging before and
// after the table arrives, and the rows that modules hand to the core.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "KwModuleSupport.h"

namespace {

std::string g_lines;
// Stands in for the core's KwLog and turns a call into one "level:text" line, so a test can
// compare the whole log at once. vsnprintf cuts text beyond 511 characters.
void FakeLog(uint32_t level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  g_lines += std::to_string(level) + ":" + text + "\n";
}

int g_hook = 0;
// Matches the name exactly, including case. On a miss it returns 0 and leaves *function as it was,
// so the null result has to come from KwModFindFunction itself.
uint32_t FakeFind(const char* name, void** function) {
  if (strcmp(name, "Hook") != 0) return 0;
  *function = &g_hook;
  return 1;
}

TEST(ModuleSupport, LogsAndFindsOnlyOnceTheTableArrives) {
  KwModSetApi(nullptr);
  g_lines.clear();
  // With no table this must return quietly. The comparison of g_lines at the end also shows that
  // the early line is not kept and sent later.
  KwModLog(1, "early %d", 1);
  EXPECT_EQ(KwModFindFunction("Hook"), nullptr);
  EXPECT_STREQ(KwModWorkingDir(), "");

  KwExecAPI api{};
  api.KwLog = FakeLog;
  api.KwFindFunction = FakeFind;
  KwModSetApi(&api);
  api.KwLog = nullptr;  // the module keeps its own copy
  // The argument itself holds "%d" and must arrive unexpanded. Passing already formatted text on
  // as a format would expand it a second time.
  KwModLog(0x10000, "!! value %s", "x%d");
  EXPECT_EQ(KwModFindFunction("Hook"), &g_hook);
  EXPECT_EQ(KwModFindFunction("hook"), nullptr);
  EXPECT_EQ(g_lines, "65536:!! value x%d\n");
  KwModSetApi(nullptr);
}

void Dummy() {}

TEST(ModuleSupport, RowsCarryKindNameAndLayout) {
  static FunctionDef rows[] = {
      KW_FN(KWFUNCT_PLC, Dummy, "Short"),
      KW_FN(KWFUNCT_IO, Dummy, "A_name_that_is_longer_than_thirty_one_characters"),
  };
  uint32_t count = 0;
  FunctionDef* table = nullptr;
  ASSERT_EQ(KwModHandOver(rows, &count, &table), 1u);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(table[0].name, "Short");
  EXPECT_EQ(table[0].function, reinterpret_cast<void*>(Dummy));
  EXPECT_EQ(table[1].kind, static_cast<uint32_t>(KWFUNCT_IO));
  // The name field takes 31 characters and a terminator; a longer name is cut, not refused.
  EXPECT_EQ(strlen(table[1].name), 31u);
  EXPECT_EQ(KwModHandOver(rows, nullptr, &table), 0u);

  uint32_t value = 0;
  static ParEntry pars[] = {KwParRow(65100, KW_PAR_UDINT, &value, 3, KW_PAR_READ), KwParEnd()};
  EXPECT_EQ(pars[0].count, 3);
  EXPECT_EQ(pars[1].first, 0);
  const DataBlockDef block = KwDataBlockRow(KW_DB_MEMORY, 60061, 1, 4);
  EXPECT_EQ(block.id, 60061);
  EXPECT_EQ(block.address, 0u);
}

}  // namespace
