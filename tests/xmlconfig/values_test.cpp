#include <gtest/gtest.h>

#include "ConfigFixture.h"
#include "config/XMLConfigValues.h"

namespace {

TEST(XmlValueForms, UnsignedNumbers) {
  struct Case {
    const char* text;
    uint32_t max;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", UINT32_MAX, true, 0},
      {"42", UINT32_MAX, true, 42},
      {"0x20", UINT32_MAX, true, 32},
      {"0X1f", UINT32_MAX, true, 31},
      {"010", UINT32_MAX, true, 8},
      {"  +7 ", UINT32_MAX, true, 7},
      {"4294967295", UINT32_MAX, true, 4294967295u},
      {"0xFFFF", 0xFFFF, true, 0xFFFF},
      {"4294967296", UINT32_MAX, false, 0},
      {"65536", 0xFFFF, false, 0},
      {"-1", UINT32_MAX, false, 0},
      {"12abc", UINT32_MAX, false, 0},
      {"abc", UINT32_MAX, false, 0},
      {"", UINT32_MAX, false, 0},
      {"0x", UINT32_MAX, false, 0},
      {"08", UINT32_MAX, false, 0},
      {"1 2", UINT32_MAX, false, 0},
      {"1.5", UINT32_MAX, false, 0},
      {"0x1g", UINT32_MAX, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t v = 12345;
    const char* reason = nullptr;
    EXPECT_EQ(KwXmlReadUnsigned(c.text, c.max, &v, &reason), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    if (!c.ok) {
      EXPECT_NE(reason, nullptr) << c.text;
    }
  }
}

TEST(XmlValueForms, DecimalIntegers) {
  struct Case {
    const char* text;
    int32_t min;
    bool ok;
    int32_t value;
  } cases[] = {
      {"10", INT32_MIN, true, 10},
      {"-1", INT32_MIN, true, -1},
      {"010", INT32_MIN, true, 10},
      {" +3 ", 0, true, 3},
      {"2147483647", 0, true, INT32_MAX},
      {"-2147483648", INT32_MIN, true, INT32_MIN},
      {"2147483648", 0, false, 0},
      {"-2147483649", INT32_MIN, false, 0},
      {"0x10", INT32_MIN, false, 0},
      {"-1", 0, false, 0},
      {"5s", 0, false, 0},
      {"", 0, false, 0},
      {"-", INT32_MIN, false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 12345;
    const char* reason = nullptr;
    EXPECT_EQ(KwXmlReadDecimal(c.text, c.min, INT32_MAX, &v, &reason), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(XmlValueForms, HexadecimalMasks) {
  struct Case {
    const char* text;
    KwXmlMask result;
    uint64_t value;
  } cases[] = {
      {"f0", KwXmlMask::Read, 0xF0},
      {"0x0C", KwXmlMask::Read, 0xC},
      {"FFFFFFFFFFFFFFFF", KwXmlMask::Read, ~0ull},
      {"000000000000000001", KwXmlMask::Read, 1},  // leading zeros do not count
      {" 3 ", KwXmlMask::Read, 3},
      {"none", KwXmlMask::NoDigits, 7},  // the previous value stays
      {"0x", KwXmlMask::NoDigits, 7},
      {"", KwXmlMask::NoDigits, 7},
      {"10000000000000000", KwXmlMask::Invalid, 7},
      {"f0zz", KwXmlMask::Invalid, 7},
  };
  for (const Case& c : cases) {
    uint64_t v = 7;
    const char* reason = nullptr;
    EXPECT_EQ(KwXmlReadHexMask(c.text, &v, &reason), c.result) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(XmlValueForms, Reals) {
  double v = 0;
  const char* reason = nullptr;
  EXPECT_TRUE(KwXmlReadReal("0.75", &v, &reason));
  EXPECT_DOUBLE_EQ(v, 0.75);
  EXPECT_TRUE(KwXmlReadReal(" 1e-1 ", &v, &reason));
  EXPECT_DOUBLE_EQ(v, 0.1);
  for (const char* bad : {"", "x", "0.9x", "nan", "inf", "1e999"}) EXPECT_FALSE(KwXmlReadReal(bad, &v, &reason)) << bad;
}

// Malformed numbers are refused with the element's code instead of being read
// as something else.
TEST_F(ConfigTest, MalformedNumbersAreRefused) {
  auto memory = [](const std::string& inner) {
    return "<runtimes><runtime area='0' filename='a.so'><memory>" + inner + "</memory><tasks/></runtime></runtimes>";
  };
  auto task = [](const std::string& attributes) {
    return "<runtimes><runtime area='0' filename='a.so'><tasks><task name='t' " + attributes +
           "/></tasks></runtime></runtimes>";
  };
  auto db = [](const std::string& attributes) {
    return std::string(kOneRuntime) + "<datablocks><db type='memo' " + attributes + "/></datablocks>";
  };
  struct Case {
    std::string document;
    int32_t code;
    const char* message;
  } cases[] = {
      {Doc("max_num_gdb_tasks='0x20'"), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid number in <config max_num_gdb_tasks=\"0x20\">: not a number"},
      {Doc("max_num_gdb_tasks='-1'"), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid number in <config max_num_gdb_tasks=\"-1\">: negative value"},
      {Doc("overtime_threshold='0.9x'"), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("overtime_alarmCount='two'"), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("gdbBufLen='12abc'"), KW_CONFIG_BAD_SETTINGS,
       "XML: invalid number in <config gdbBufLen=\"12abc\">: not a number"},
      {Doc("gdbWriteBufSize='-1'"), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("realtime_affinity_mask='3g'"), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("PLCErrorPolicy='Continue'"), KW_CONFIG_BAD_SETTINGS,
       "XML: PLCErrorPolicy is stopAtTaskEnd, stopImmediately, continue or a number"},
      {Doc("waitRestartAfterWatchdogSec='ten'"), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("", "<runtimes><runtime area='0x' filename='a.so'><tasks/></runtime></runtimes>"), KW_CONFIG_BAD_RUNTIME,
       nullptr},
      {Doc("", memory("<data size='-1'/>")), KW_CONFIG_BAD_RUNTIME,
       "XML: invalid number in <data size=\"-1\">: negative value"},
      {Doc("", memory("<code size='12abc'/>")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("", memory("<debug addr='0x1_0000'/>")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("", memory("<trace size='0x100000000'/>")), KW_CONFIG_BAD_RUNTIME,
       "XML: invalid number in <trace size=\"0x100000000\">: out of range"},
      {Doc("", task("id='1a' type='io'")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("", task("id='1' type='io' period='1ms'")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("", task("id='1' type='io' priority='high'")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("", task("id='1' type='event' eventid='-2'")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("", task("id='1' type='io' affinity_mask='0xfz'")), KW_CONFIG_BAD_RUNTIME, nullptr},
      {Doc("", db("id='70000' elems='1' datasize='1'")), KW_CONFIG_BAD_SETTINGS, "XML: id is at most 65535"},
      {Doc("", db("id='1' elems='abc' datasize='1'")), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("", db("id='1' elems='1' datasize='65536'")), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("", db("id='1' elems='1' datasize='1' flags='256'")), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc("", std::string(kOneRuntime) + "<datablocks addr='base'/>"), KW_CONFIG_BAD_SETTINGS, nullptr},
      {Doc(std::string("kwscan_vendorstr='") + std::string(128, 'v') + "'"), KW_CONFIG_BAD_SETTINGS,
       "XML: kwscan_vendorstr is longer than 127 characters"},
      {Doc(std::string("kwscan_ignoreinterface='") + std::string(128, 'i') + "'"), KW_CONFIG_BAD_SETTINGS, nullptr},
  };
  for (const Case& c : cases) {
    KwConfigRestoreDefaults();
    EXPECT_EQ(Parse(c.document), c.code) << c.document << "\n" << LogText();
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message)) << c.document << "\nwanted: " << c.message << "\n" << LogText();
    }
    EXPECT_TRUE(LoggedStart("XML: ")) << c.document;
  }
  // The longest texts that fit are kept whole.
  KwConfigRestoreDefaults();
  ASSERT_EQ(Parse(Doc("kwscan_vendorstr='" + std::string(127, 'v') + "'")), KW_CONFIG_OK);
  EXPECT_EQ(strlen(KwConfigGetSettings().kwscanVendorStr), 127u);
}

TEST_F(ConfigTest, MaskWithoutDigitsKeepsThePreviousValueAndSaysSo) {
  ASSERT_EQ(Parse(Doc("realtime_affinity_mask='none'")), KW_CONFIG_OK);
  EXPECT_EQ(KwConfigGetSettings().realtimeAffinityMask, 1u);
  EXPECT_TRUE(Logged("XML: realtime_affinity_mask \"none\" has no hexadecimal digits, keeping 1")) << LogText();
}

}  // namespace
