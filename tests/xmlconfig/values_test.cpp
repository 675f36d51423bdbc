/*
 * Checks how numbers in the XML configuration are read, first through the four KwXmlRead functions
 * directly and then through whole documents. The direct tests run tables of text, expected value
 * and expected well-formed flag, because a malformed text still yields a value. The ConfigTest
 * cases restore the defaults, parse a document built from small helpers, and then compare the
 * stored setting or record and the captured log. That order matters: settings and records are
 * reached through global KwConfigGet functions, which show what the latest parse left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ConfigFixture.h"
#include "config/XMLConfigValues.h"

namespace {

// The prefix picks the base: 0x or 0X reads hexadecimal, a leading 0 octal, anything else decimal,
// so "010" is 8. A number above 32 bits stops at 4294967295, while a minus wraps, so "-5" gives
// 2^32 - 5 = 0xFFFFFFFB. Both count as malformed, but blanks around the number and a plus sign do
// not.
TEST(XmlValueForms, UnsignedNumbers) {
  struct Case {
    const char* text;
    // Expected for malformed texts too, since the caller still gets a number.
    uint32_t value;
    bool wellFormed;
  } cases[] = {
      {"0", 0, true},
      {"42", 42, true},
      {"0x20", 32, true},
      {"0X1f", 31, true},
      {"010", 8, true},
      {"  +7 ", 7, true},
      {"4294967295", 4294967295u, true},
      {"4294967296", 0xFFFFFFFFu, false},  // beyond 32 bits
      {"-1", 0xFFFFFFFFu, false},          // a minus wraps around
      {"-5", 0xFFFFFFFBu, false},
      {"12abc", 12, false},  // reading stops at the first character that does not fit
      {"1.5", 1, false},
      {"1 2", 1, false},
      {"0x1g", 1, false},
      {"08", 0, false},  // "0" octal, then a digit that does not fit
      {"0x", 0, false},
      {"abc", 0, false},  // no leading number
      {"", 0, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so a reader that leaves the flag unwritten
    // fails the row.
    bool wellFormed = !c.wellFormed;
    // The quotes in the failure text make an empty string or outer blanks visible.
    EXPECT_EQ(KwXmlReadUnsigned(c.text, &wellFormed), c.value) << '"' << c.text << '"';
    EXPECT_EQ(wellFormed, c.wellFormed) << '"' << c.text << '"';
  }
}

// Signed numbers know base ten only: "010" is 10 here and not 8, and "0x10" stops at the x and
// gives 0. Values out of range are held at INT32_MIN or INT32_MAX instead of wrapping, and are
// reported as malformed.
TEST(XmlValueForms, DecimalIntegers) {
  struct Case {
    const char* text;
    int32_t value;
    bool wellFormed;
  } cases[] = {
      {"10", 10, true},
      {"-1", -1, true},
      {"010", 10, true},
      {" +3 ", 3, true},
      {"2147483647", INT32_MAX, true},
      {"-2147483648", INT32_MIN, true},
      {"2147483648", INT32_MAX, false},
      {"-2147483649", INT32_MIN, false},
      {"0x10", 0, false},  // decimal only
      {"5s", 5, false},
      {"Continue", 0, false},
      {"-", 0, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    // Inverted first, as in the unsigned test, to prove that the flag is written for good and bad
    // texts alike.
    bool wellFormed = !c.wellFormed;
    EXPECT_EQ(KwXmlReadDecimal(c.text, &wellFormed), c.value) << '"' << c.text << '"';
    EXPECT_EQ(wellFormed, c.wellFormed) << '"' << c.text << '"';
  }
}

// Masks are hexadecimal with or without 0x, so "f0" is 240. This reader has one more outcome than
// the others: without a leading hexadecimal digit it returns false and leaves the caller's value
// alone.
TEST(XmlValueForms, HexadecimalMasks) {
  struct Case {
    const char* text;
    // Expected return value. It is true for "f0zz", which has usable digits but is still
    // malformed, so it must not be confused with wellFormed.
    bool read;
    uint64_t value;
    bool wellFormed;
  } cases[] = {
      {"f0", true, 0xF0, true},
      {"0x0C", true, 0xC, true},
      {"FFFFFFFFFFFFFFFF", true, ~0ull, true},
      {"000000000000000001", true, 1, true},  // leading zeros do not count
      {" 3 ", true, 3, true},
      {"10000000000000000", true, ~0ull, false},  // beyond 64 bits
      {"f0zz", true, 0xF0, false},
      {"none", false, 7, false},  // the previous value stays
      {"0x", false, 7, false},
      {"-1", false, 7, false},
      {"", false, 7, false},
  };
  for (const Case& c : cases) {
    // No row that reads a mask expects 7, so finding 7 afterwards means the reader did not touch
    // the variable.
    uint64_t v = 7;
    bool wellFormed = !c.wellFormed;
    EXPECT_EQ(KwXmlReadHexMask(c.text, &v, &wellFormed), c.read) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(wellFormed, c.wellFormed) << '"' << c.text << '"';
  }
}

// Real numbers follow the same pattern: the leading part counts and the rest makes the text
// malformed. An exponent too large for a double, as in "1e999", gives HUGE_VAL and clears the
// flag.
TEST(XmlValueForms, Reals) {
  struct Case {
    const char* text;
    double value;
    bool wellFormed;
  } cases[] = {
      {"0.75", 0.75, true}, {" 1e-1 ", 0.1, true}, {"0.9x", 0.9, false},
      {"x", 0.0, false},    {"", 0.0, false},      {"1e999", HUGE_VAL, false},
  };
  for (const Case& c : cases) {
    bool wellFormed = !c.wellFormed;
    EXPECT_DOUBLE_EQ(KwXmlReadReal(c.text, &wellFormed), c.value) << '"' << c.text << '"';
    EXPECT_EQ(wellFormed, c.wellFormed) << '"' << c.text << '"';
  }
  // NaN is unequal even to itself, so it cannot be a row of the table. The flag starts as true
  // because the call is expected to clear it.
  bool wellFormed = true;
  EXPECT_TRUE(std::isnan(KwXmlReadReal("nan", &wellFormed)));
  EXPECT_FALSE(wellFormed);
}

// Malformed numbers are never refused: each reads as its form reads it, with
// one warning that names the element, the attribute and the value taken.
TEST_F(ConfigTest, MalformedNumbersAreReadAsTheirFormReadsThemWithOneWarning) {
  // The file name is fixed and the area comes from the attributes, so a row can put a malformed
  // area into an otherwise valid runtime.
  auto runtime = [](const std::string& attributes, const std::string& memory, const std::string& task) {
    return "<runtimes><runtime filename='a.so' " + attributes + "><memory>" + memory + "</memory><tasks>" + task +
           "</tasks></runtime></runtimes>";
  };
  auto memory = [&](const std::string& inner) { return runtime("area='0'", inner, ""); };
  // The name is supplied here; id and type must come from the row, because a task without them is
  // refused.
  auto task = [&](const std::string& attributes) {
    return runtime("area='0'", "", "<task name='t' " + attributes + "/>");
  };
  // A valid runtime goes first, since a document without one is refused before a data block could
  // be judged.
  auto db = [](const std::string& attributes) {
    return std::string(kOneRuntime) + "<datablocks><db type='memo' " + attributes + "/></datablocks>";
  };
  // Bound once as a reference, so the checks below see the settings as the latest parse left them.
  const KwConfigSettings& s = KwConfigGetSettings();
  // These three take record 0 at the moment of the call and dereference it unchecked. They may run
  // only after a parse that succeeded.
  auto rt = [] { return *KwConfigGetRuntime(0); };
  auto tk = [] { return KwConfigGetRuntime(0)->tasks[0]; };
  auto block = [] { return *KwConfigGetDataBlocks(); };
  // Warning and check can differ: gdbWriteBufSize='-1' is reported as 4294967295 but stored as the
  // limit 2118. For fields narrower than 32 bits the warning gives the cut value, so id 70000 in
  // 16 bits is 70000 - 65536 = 4464.
  struct Case {
    std::string document;
    std::function<bool()> read;
    const char* warning;  // nullptr: a well-formed number, no warning
  } cases[] = {
      {Doc("max_num_gdb_tasks='0x20'"), [&] { return s.maxNumGdbTasks == 0; },
       "XML: warning: <config max_num_gdb_tasks=\"0x20\"> is not a well-formed decimal number, read as 0"},
      {Doc("max_num_gdb_tasks='-1'"), [&] { return s.maxNumGdbTasks == -1; }, nullptr},
      {Doc("PLCErrorPolicy='Continue'"), [&] { return s.plcErrorPolicy == 0; },
       "XML: warning: <config PLCErrorPolicy=\"Continue\"> is not a well-formed decimal number, read as 0"},
      {Doc("overtime_threshold='0.5x'"), [&] { return s.overtimeThreshold == 0.5; },
       "XML: warning: <config overtime_threshold=\"0.5x\"> is not a well-formed real number, read as 0.500000"},
      {Doc("overtime_alarmCount='two'"), [&] { return s.overtimeAlarmCount == 0; },
       "XML: warning: <config overtime_alarmCount=\"two\"> is not a well-formed decimal number, read as 0"},
      {Doc("waitRestartAfterWatchdogSec='10s'"), [&] { return s.waitRestartAfterWatchdogSec == 10; },
       "XML: warning: <config waitRestartAfterWatchdogSec=\"10s\"> is not a well-formed decimal number, read as 10"},
      {Doc("gdbBufLen='512abc'"), [&] { return s.gdbBufLen == 512; },
       "XML: warning: <config gdbBufLen=\"512abc\"> is not a well-formed number, read as 512"},
      {Doc("gdbWriteBufSize='-1'"), [&] { return s.gdbWriteBufSize == 2118; },
       "XML: warning: <config gdbWriteBufSize=\"-1\"> is not a well-formed number, read as 4294967295"},
      {Doc("realtime_affinity_mask='3g'"), [&] { return s.realtimeAffinityMask == 3; },
       "XML: warning: <config realtime_affinity_mask=\"3g\"> is not a well-formed hexadecimal mask, read as 3"},
      {Doc("realtime_affinity_mask='none'"), [&] { return s.realtimeAffinityMask == 1; },
       "XML: warning: <config realtime_affinity_mask=\"none\"> has no hexadecimal digits, keeping 1"},
      {Doc("", runtime("area='0x'", "", "")), [&] { return rt().runtimeNumber == 0; },
       "XML: warning: <runtime area=\"0x\"> is not a well-formed number, read as 0"},
      {Doc("", runtime("area='65536'", "", "")), [&] { return rt().runtimeNumber == 0; },
       "XML: warning: <runtime area=\"65536\"> does not fit 16 bits, read as 0"},
      {Doc("", memory("<data size='-1'/>")), [&] { return rt().dataSize == 0xFFFFFFFFu; },
       "XML: warning: <data size=\"-1\"> is not a well-formed number, read as 4294967295"},
      {Doc("", memory("<trace size='0x100000000'/>")), [&] { return rt().traceSize == 0xFFFFFFFFu; },
       "XML: warning: <trace size=\"0x100000000\"> is not a well-formed number, read as 4294967295"},
      {Doc("", memory("<debug addr='0x1_0000'/>")), [&] { return rt().debugAddress == 1; },
       "XML: warning: <debug addr=\"0x1_0000\"> is not a well-formed number, read as 1"},
      {Doc("", task("id='1a' type='io'")), [&] { return tk().taskId == 1; },
       "XML: warning: <task id=\"1a\"> is not a well-formed number, read as 1"},
      {Doc("", task("id='1' type='io' period='1ms'")), [&] { return tk().period == 1; },
       "XML: warning: <task period=\"1ms\"> is not a well-formed number, read as 1"},
      {Doc("", task("id='1' type='io' priority='high'")), [&] { return tk().priority == 0; },
       "XML: warning: <task priority=\"high\"> is not a well-formed decimal number, read as 0"},
      {Doc("", task("id='1' type='event' eventid='-2'")), [&] { return tk().eventId == 0xFFFFFFFEu; },
       "XML: warning: <task eventid=\"-2\"> is not a well-formed number, read as 4294967294"},
      {Doc("", task("id='1' type='io' affinity_mask='0xfz'")), [&] { return tk().affinityMask == 0xF; },
       "XML: warning: <task affinity_mask=\"0xfz\"> is not a well-formed hexadecimal mask, read as F"},
      {Doc("", db("id='70000' elems='1' datasize='1'")), [&] { return block().id == 70000 - 65536; },
       "XML: warning: <db id=\"70000\"> does not fit 16 bits, read as 4464"},
      {Doc("", db("id='1' elems='0x20' datasize='1'")), [&] { return block().elems == 32; }, nullptr},
      {Doc("", db("id='1' elems='010' datasize='1'")), [&] { return block().elems == 8; }, nullptr},
      {Doc("", db("id='1' elems='abc' datasize='1'")), [&] { return block().elems == 0; },
       "XML: warning: <db elems=\"abc\"> is not a well-formed number, read as 0"},
      {Doc("", db("id='1' elems='1' datasize='65536'")), [&] { return block().datasize == 0; },
       "XML: warning: <db datasize=\"65536\"> does not fit 16 bits, read as 0"},
      {Doc("", db("id='1' elems='1' datasize='1' flags='256'")), [&] { return block().flags == 0; },
       "XML: warning: <db flags=\"256\"> does not fit 8 bits, read as 0"},
      {Doc("", std::string(kOneRuntime) + "<datablocks addr='base'/>"),
       [&] { return KwConfigGetDataBlockAreaAddress() == 0; },
       "XML: warning: <datablocks addr=\"base\"> is not a well-formed number, read as 0"},
  };
  for (const Case& c : cases) {
    // Each row needs the defaults. The row with the mask "none" expects 1 to be kept, and could
    // otherwise find the 3 read by the row before it.
    KwConfigRestoreDefaults();
    // A malformed number must not fail the parse. The assertion also ends the test before a check
    // dereferences a record that does not exist.
    ASSERT_EQ(Parse(c.document), KW_CONFIG_OK) << c.document << "\n" << LogText();
    EXPECT_TRUE(c.read()) << c.document << "\n" << LogText();
    int warnings = 0;
    for (const LoggedLine& l : CapturedLog()) {
      // Searching backwards from position 0 can match only at the start, so this keeps the lines
      // that begin with the warning prefix.
      if (l.text.rfind("XML: warning: ", 0) != 0) continue;
      ++warnings;
      EXPECT_EQ(l.level, KW_LOG_XML) << l.text;
      if (c.warning != nullptr) {
        EXPECT_EQ(l.text, c.warning) << c.document;
      }
    }
    // Counting catches a warning given twice, and one given for a well-formed number such as
    // elems='010'. It needs a log that holds the lines of this row only.
    EXPECT_EQ(warnings, c.warning != nullptr ? 1 : 0) << c.document << "\n" << LogText();
  }
}

// Texts longer than their fields are refused.
TEST_F(ConfigTest, TextsLongerThanTheirFieldsAreRefused) {
  // With 128 characters the text is one over the limit. It is refused as a whole, not cut.
  for (const char* key : {"kwscan_vendorstr", "kwscan_ignoreinterface"}) {
    KwConfigRestoreDefaults();
    EXPECT_EQ(Parse(Doc(std::string(key) + "='" + std::string(128, 'v') + "'")), KW_CONFIG_BAD_SETTINGS) << key;
    EXPECT_TRUE(Logged(std::string("XML: ") + key + " is longer than 127 characters")) << LogText();
  }
  // The longest texts that fit are kept whole.
  KwConfigRestoreDefaults();
  // 127 characters is the exact limit, so this and the loop above pin both sides of it.
  ASSERT_EQ(Parse(Doc("kwscan_vendorstr='" + std::string(127, 'v') + "'")), KW_CONFIG_OK);
  EXPECT_EQ(strlen(KwConfigGetSettings().kwscanVendorStr), 127u);
}

}  // namespace
