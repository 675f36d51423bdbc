// The GPIO configuration: the plug-in's tables, the file's cases as a table
// (text -> code and pins), the CRC parameter and what loading does to the
// board state block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GpioTestSupport.h"
#include "KwModuleSupport.h"
#include "KwParameters.h"
#include "kw_crc32.h"
#include "support/FifoFile.h"

namespace {

using GpioConfigTest = gpiotest::GpioPluginTest;

// Feeds configuration texts to the plug-in's loader and compares the return code, the pin list,
// the stored CRC, the log and the board state with what each text should give. File() wraps pin
// elements in a document, the fixture's Conf() turns the text into a file, and GpioLoadFile() or
// RPIGPIO_LoadConf() reads it. Results are read back through Gpio(), which successive loads in a
// test share, so several tests first give a field another value to prove that the load changed it.
// RPIGPIO_LoadConf() takes no path, so Conf() has to run before it.
TEST_F(GpioConfigTest, ExportsFourFunctionsNoBlocksAndTheCrcParameter) {
  // Starts at a value that the table cannot have, so a call that leaves count unwritten fails the
  // check for 4.
  uint32_t count = 99;
  FunctionDef* functions = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &functions), 1u);
  ASSERT_EQ(count, 4u);
  // Compared index by index, so the order of the exported table is fixed here as well as the names
  // and kinds.
  const std::pair<const char*, uint32_t> expected[] = {{"RPIGPIO_LoadConf", KWFUNCT_INIT_LEVEL0},
                                                       {"RPIGPIO_initFunction", KWFUNCT_INIT_LEVEL1},
                                                       {"RPIGPIOInputFunc", KWFUNCT_IO},
                                                       {"RPIGPIOOutputFunc", KWFUNCT_POST_IO}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(functions[i].name, expected[i].first);
    EXPECT_EQ(functions[i].kind, expected[i].second);
    EXPECT_NE(functions[i].function, nullptr);
  }
  DataBlockDef* blocks = nullptr;
  ASSERT_EQ(GetDataBlockDefs(&count, &blocks), 1u);
  // count still held 4 from the function table, so 0 shows that this call wrote it.
  EXPECT_EQ(count, 0u);
  const ParEntry* p = GetPluginParDatabase();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0].first, 65214);
  EXPECT_EQ(p[0].type, KW_PAR_UDINT);
  EXPECT_EQ(p[0].count, 1);
  EXPECT_EQ(p[0].access, KW_PAR_READ);
  EXPECT_EQ(p[0].notify, nullptr);
  // The entry points at the live field and not at a copy, which is why the parameter follows each
  // new load with no notify function.
  EXPECT_EQ(p[0].data, &Gpio().crc);
  // The entry after the CRC has first 0, so parameter 65214 is the only one in the table.
  EXPECT_EQ(p[1].first, 0);
}

// A configuration with one pin element per entry of `pins`.
std::string File(const std::string& pins, const std::string& target = "id=\"pi\" model=\"BPlus\"") {
  // The target string replaces all attributes at once, so a case can leave one out: File(kIn,
  // "id=\"pi\"") gives a target without a model. The pins text goes in unchanged and may be
  // malformed on purpose.
  return "<?xml version=\"1.0\"?>\n<KwXPlugin_GPIO>\n  <target " + target + ">\n" + pins +
         "  </target>\n</KwXPlugin_GPIO>\n";
}

// One configuration text with the outcome of loading it. A code of 0 means success and goes with
// an empty message; the failures are negative, and the same number is returned, logged and kept in
// lastError.
struct ConfCase {
  const char* name;
  std::string text;
  int32_t code;
  const char* message;                // logged with the code in place of %d
  // Pins accepted before the failing element stay in the list: NoIoType fails with -711 on its
  // second pin and still leaves the entry of the first.
  std::vector<GpioPinEntry> entries;  // the list after loading
};

// GoogleTest finds this by argument lookup and prints the case name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const ConfCase& c, std::ostream* os) { *os << c.name; }

bool SameEntries(const std::vector<GpioPinEntry>& a, const std::vector<GpioPinEntry>& b) {
  // The sizes are compared first so that b[i] below stays in range. Order counts too: the same
  // pins in another sequence are not equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (memcmp(&a[i], &b[i], sizeof(GpioPinEntry)) != 0) return false;
  return true;
}

class ConfCases : public GpioConfigTest, public ::testing::WithParamInterface<ConfCase> {};

TEST_P(ConfCases, LoadGivesCodeAndPins) {
  const ConfCase& c = GetParam();
  // Kept in a named string because c_str() has to stay valid through the load.
  const std::string path = Conf(c.text);
  EXPECT_EQ(GpioLoadFile(path.c_str()), c.code);
  EXPECT_TRUE(SameEntries(Gpio().pins, c.entries)) << "pins: " << Gpio().pins.size();
  // Successful cases have no message to look for, so the log, lastError and the log level are
  // checked for failures only.
  if (c.code != 0) {
    char line[128];
    // The message is itself the format string and takes the code as its one argument: -702 turns
    // the text of the Empty case into "!! RPIGPIO -702: Failed to load cfg file".
    snprintf(line, sizeof(line), c.message, static_cast<int>(c.code));
    EXPECT_TRUE(core.Logged(line)) << line;
    EXPECT_EQ(Gpio().lastError, c.code);
    // back() is the level of the last message, so nothing may be logged at another level after the
    // error.
    EXPECT_EQ(core.LogLevels().back(), kKwLogModConfig);
  }
}

const char* kIn = "  <pin IOType=\"1\" gpio=\"17\" db=\"%IX0.3\" resistor=\"1\"/>\n";
// What kIn parses to: byte 3 from the digits after the dot in "%IX0.3", GPIO 17, input, and
// resistor 1 as pull-up. Failure cases put kIn in front of a bad pin to show that it is kept.
const GpioPinEntry kInEntry{3, 17, kGpioInput, kGpioPullUp};

// Good has six pin elements but five entries, as IOType 0 adds none. Numbers follow C notation:
// "0x1B" is 27 and "010" is octal 8. An input and an output may share byte 3, while two inputs may
// not. A resistor that is missing, empty or -1 is stored as 0, so an output with -1 passes and one
// with pull-up fails with -720. GpioHuge is 2^32 + 17: cut to 32 bits it would pass as the valid
// GPIO 17. Which GPIO numbers are accepted depends on the model: 0 passes on BRev1 and fails on
// BPlus.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfCases,
    ::testing::Values(
        ConfCase{"Good",
                 File(std::string(kIn) + "  <pin IOType=\"2\" gpio=\"18\" db=\"%QX0.3\"/>\n"
                                         "  <pin IOType=\"0\"/>\n"
                                         "  <pin IOType=\"1\" gpio=\"0x1B\" db=\"%IX0.63\" resistor=\"-1\"/>\n"
                                         "  <pin IOType=\"1\" gpio=\"010\" db=\"a.0\" resistor=\"2\"/>\n"
                                         "  <pin IOType=\"2\" gpio=\"2\" db=\"x.12\" resistor=\"\"/>\n"),
                 0,
                 "",
                 {kInEntry,
                  {3, 18, kGpioOutput, 0},
                  {63, 27, kGpioInput, 0},
                  {0, 8, kGpioInput, kGpioPullDown},
                  {12, 2, kGpioOutput, 0}}},
        ConfCase{"Empty", "", -702, "!! RPIGPIO %d: Failed to load cfg file", {}},
        ConfCase{"NotWellFormed",
                 "<KwXPlugin_GPIO><target id=\"a\" model=\"2\">",
                 -704,
                 "!! RPIGPIO %d: Failed to parse cfg file",
                 {}},
        ConfCase{"TwoTargets",
                 "<KwXPlugin_GPIO><target id=\"a\" model=\"2\"/><target id=\"b\" model=\"2\"/></KwXPlugin_GPIO>",
                 -705,
                 "!! RPIGPIO %d: no target node defined.",
                 {}},
        ConfCase{"NoTarget", "<KwXPlugin_GPIO/>", -705, "!! RPIGPIO %d: no target node defined.", {}},
        ConfCase{"OtherRoot",
                 "<Other><target id=\"a\" model=\"2\"/></Other>",
                 -705,
                 "!! RPIGPIO %d: no target node defined.",
                 {}},
        ConfCase{"NoId", File(kIn, "model=\"BPlus\""), -707, "!! RPIGPIO %d: no id defined.", {}},
        ConfCase{"EmptyId", File(kIn, "id=\"\" model=\"BPlus\""), -707, "!! RPIGPIO %d: no id defined.", {}},
        ConfCase{"NoModel", File(kIn, "id=\"pi\""), -709, "!! RPIGPIO %d: no model defined.", {}},
        ConfCase{"EmptyModel", File(kIn, "id=\"pi\" model=\"\""), -709, "!! RPIGPIO %d: no model defined.", {}},
        ConfCase{"UnknownModel", File(kIn, "id=\"pi\" model=\"4\""), -710, "!! RPIGPIO %d: wrong model defined.", {}},
        ConfCase{"ModelCase", File(kIn, "id=\"pi\" model=\"bplus\""), -710, "!! RPIGPIO %d: wrong model defined.", {}},
        ConfCase{"NoIoType",
                 File(std::string(kIn) + "  <pin gpio=\"18\" db=\"%QX0.1\"/>\n"),
                 -711,
                 "!! RPIGPIO %d: param with no IOType defined.",
                 {kInEntry}},
        ConfCase{"IoType3",
                 File("  <pin IOType=\"3\" gpio=\"18\" db=\"%QX0.1\"/>\n"),
                 -712,
                 "!! RPIGPIO %d: param with wrong IOType defined.",
                 {}},
        ConfCase{"IoTypeNegative",
                 File("  <pin IOType=\"-1\" gpio=\"18\" db=\"%QX0.1\"/>\n"),
                 -712,
                 "!! RPIGPIO %d: param with wrong IOType defined.",
                 {}},
        ConfCase{"IoTypeTrailingText",
                 File("  <pin IOType=\"1x\" gpio=\"18\" db=\"%QX0.1\"/>\n"),
                 -712,
                 "!! RPIGPIO %d: param with wrong IOType defined.",
                 {}},
        ConfCase{"NoGpio",
                 File("  <pin IOType=\"1\" db=\"%IX0.1\"/>\n"),
                 -715,
                 "!! RPIGPIO %d: param with no gpio defined.",
                 {}},
        ConfCase{"BPlusHasNoGpio0",
                 File("  <pin IOType=\"1\" gpio=\"0\" db=\"%IX0.1\"/>\n"),
                 -716,
                 "!! RPIGPIO %d: param with wrong gpio defined.",
                 {}},
        ConfCase{"BRev1HasGpio0",
                 File("  <pin IOType=\"1\" gpio=\"0\" db=\"%IX0.1\"/>\n", "id=\"a\" model=\"BRev1\""),
                 0,
                 "",
                 {{1, 0, kGpioInput, 0}}},
        ConfCase{"BRev1HasNoGpio2",
                 File("  <pin IOType=\"1\" gpio=\"2\" db=\"%IX0.1\"/>\n", "id=\"a\" model=\"BRev1\""),
                 -716,
                 "!! RPIGPIO %d: param with wrong gpio defined.",
                 {}},
        ConfCase{"Model2HasNoGpio14",
                 File("  <pin IOType=\"2\" gpio=\"14\" db=\"%QX0.1\"/>\n", "id=\"a\" model=\"2\""),
                 -716,
                 "!! RPIGPIO %d: param with wrong gpio defined.",
                 {}},
        // "08" is no octal number: refused, not read as GPIO 0.
        ConfCase{"GpioLeadingZeroNotOctal",
                 File("  <pin IOType=\"1\" gpio=\"08\" db=\"%IX0.1\"/>\n", "id=\"a\" model=\"BRev1\""),
                 -716,
                 "!! RPIGPIO %d: param with wrong gpio defined.",
                 {}},
        ConfCase{"GpioNotANumber",
                 File("  <pin IOType=\"1\" gpio=\"GPIO17\" db=\"%IX0.1\"/>\n"),
                 -716,
                 "!! RPIGPIO %d: param with wrong gpio defined.",
                 {}},
        ConfCase{"GpioHuge",
                 File("  <pin IOType=\"1\" gpio=\"4294967313\" db=\"%IX0.1\"/>\n"),
                 -716,
                 "!! RPIGPIO %d: param with wrong gpio defined.",
                 {}},
        ConfCase{
            "NoDb", File("  <pin IOType=\"1\" gpio=\"17\"/>\n"), -713, "!! RPIGPIO %d: param with no db defined.", {}},
        ConfCase{"DbWithoutDot",
                 File("  <pin IOType=\"1\" gpio=\"17\" db=\"3\"/>\n"),
                 -714,
                 "!! RPIGPIO %d: param with wrong db defined.",
                 {}},
        ConfCase{"Db64",
                 File("  <pin IOType=\"1\" gpio=\"17\" db=\"%IX0.64\"/>\n"),
                 -714,
                 "!! RPIGPIO %d: param with wrong db defined.",
                 {}},
        ConfCase{"DbNegative",
                 File("  <pin IOType=\"1\" gpio=\"17\" db=\"%IX0.-1\"/>\n"),
                 -714,
                 "!! RPIGPIO %d: param with wrong db defined.",
                 {}},
        ConfCase{"DbNothingAfterDot",
                 File("  <pin IOType=\"1\" gpio=\"17\" db=\"%IX0.\"/>\n"),
                 -714,
                 "!! RPIGPIO %d: param with wrong db defined.",
                 {}},
        ConfCase{"ResistorOutOfRange",
                 File("  <pin IOType=\"1\" gpio=\"17\" db=\"%IX0.1\" resistor=\"3\"/>\n"),
                 -717,
                 "!! RPIGPIO %d: param with wrong resistor defined.",
                 {}},
        ConfCase{"ResistorMinus2",
                 File("  <pin IOType=\"1\" gpio=\"17\" db=\"%IX0.1\" resistor=\"-2\"/>\n"),
                 -717,
                 "!! RPIGPIO %d: param with wrong resistor defined.",
                 {}},
        ConfCase{"SameGpioTwice",
                 File(std::string(kIn) + "  <pin IOType=\"2\" gpio=\"17\" db=\"%QX0.5\"/>\n"),
                 -720,
                 "!! RPIGPIO %d: config not consistent.",
                 {kInEntry}},
        ConfCase{"TwoInputsOnOneByte",
                 File(std::string(kIn) + "  <pin IOType=\"1\" gpio=\"18\" db=\"%IX0.3\"/>\n"),
                 -720,
                 "!! RPIGPIO %d: config not consistent.",
                 {kInEntry}},
        ConfCase{"OutputWithPullUp",
                 File("  <pin IOType=\"2\" gpio=\"18\" db=\"%QX0.1\" resistor=\"1\"/>\n"),
                 -720,
                 "!! RPIGPIO %d: config not consistent.",
                 {}},
        ConfCase{"OutputWithResistorMinus1",
                 File("  <pin IOType=\"2\" gpio=\"18\" db=\"%QX0.1\" resistor=\"-1\"/>\n"),
                 0,
                 "",
                 {{1, 18, kGpioOutput, 0}}}),
    [](const ::testing::TestParamInfo<ConfCase>& info) { return info.param.name; });

TEST_F(GpioConfigTest, MissingFileFailsWithoutCrc) {
  // A value left over from an earlier load; without it the 0 expected below would prove nothing.
  Gpio().crc = 0x1234;
  EXPECT_EQ(GpioLoadFile((dir.path() + "/none.conf").c_str()), -702);
  EXPECT_EQ(Gpio().crc, 0u);
  // A FIFO is not waited for: it cannot be opened as a file.
  const std::string fifo = dir.path() + "/fifo.conf";
  ASSERT_TRUE(kwtest::MakeFifo(fifo));
  // Set again because the failed load above has just cleared it.
  Gpio().crc = 0x1234;
  int32_t result = 0;
  // The load's code leaves the lambda through result, which starts at 0 and so cannot pass for
  // -702 if the load never ran.
  EXPECT_TRUE(kwtest::ReturnsDespiteFifo(fifo, [&] { result = GpioLoadFile(fifo.c_str()); }));
  EXPECT_EQ(result, -702);
  EXPECT_EQ(Gpio().crc, 0u);
}

TEST_F(GpioConfigTest, CrcIsTheStandardCrc32OfTheFile) {
  EXPECT_EQ(GpioLoadFile(Conf("123456789").c_str()), -704);  // not XML, but read whole
  // 0xCBF43926 is the well-known check value of CRC-32 for the nine digits "123456789". It is
  // stored although parsing failed with -704, so the CRC does not depend on the content being
  // valid.
  EXPECT_EQ(Gpio().crc, 0xCBF43926u);
}

TEST_F(GpioConfigTest, CrcParameterFollowsEveryByteOfTheFile) {
  std::string text = File(kIn);
  EXPECT_EQ(GpioLoadFile(Conf(text).c_str()), 0);
  const uint32_t first = Gpio().crc;
  EXPECT_EQ(first, KwCrc32(text.data(), text.size()));
  // The text ends in ">" and a newline, so size() - 2 is the ">" of the closing root tag. 0x3E ^
  // 0x20 gives 0x1E, which leaves the tag unclosed.
  text[text.size() - 2] ^= 0x20;  // one byte of the closing tag's line
  // The code is not looked at here; only the CRC of the changed bytes matters.
  GpioLoadFile(Conf(text).c_str());
  EXPECT_NE(Gpio().crc, first);
  EXPECT_EQ(Gpio().crc, KwCrc32(text.data(), text.size())) << "a file that does not parse still has its CRC";
  // Through the core's parameter read, as the IDE reads it.
  uint32_t value = 0;
  const ParEntry* p = GetPluginParDatabase();
  // Copies the four bytes behind the entry's pointer, the width of the 32-bit value declared as
  // KW_PAR_UDINT.
  memcpy(&value, p[0].data, sizeof(value));
  EXPECT_EQ(value, Gpio().crc);
}

TEST_F(GpioConfigTest, LoadConfBuildsTheTablesAndMarksGpioActive) {
  // The input and the output both use byte 3, which shows below that the two tables are filled
  // separately.
  Conf(File(std::string(kIn) + "  <pin IOType=\"2\" gpio=\"18\" db=\"%QX0.3\"/>\n"));
  EXPECT_EQ(RPIGPIO_LoadConf(), 1u);
  EXPECT_EQ(state.gpioActive, 1u);
  EXPECT_TRUE(Gpio().configured);
  // The loader also stores where the process images lie; they must be the fixture's own arrays.
  EXPECT_EQ(Gpio().inputImage, inputs);
  EXPECT_EQ(Gpio().outputImage, outputs);
  // Rows are indexed by image byte, 0 to 63, the range that db accepts. Row 3 must be the only one
  // in use in either table.
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    const GpioPinRow in = Gpio().inputs[i], out = Gpio().outputs[i];
    EXPECT_EQ(in.used, i == 3 ? 1 : 0);
    EXPECT_EQ(out.used, i == 3 ? 1 : 0);
  }
  EXPECT_EQ(Gpio().inputs[3].gpio, 17);
  EXPECT_EQ(Gpio().inputs[3].resistor, kGpioPullUp);
  EXPECT_EQ(Gpio().outputs[3].gpio, 18);
  EXPECT_EQ(Gpio().outputs[3].resistor, 0);
}

TEST_F(GpioConfigTest, BadFileLeavesGpioInactiveAndTheStartGoingOn) {
  Conf(File(kIn));
  // A good load comes first so that gpioActive is 1 and configured is true; only then do the
  // values below show that the bad file resets them.
  ASSERT_EQ(RPIGPIO_LoadConf(), 1u);
  ASSERT_EQ(state.gpioActive, 1u);
  Conf(File(kIn, "id=\"pi\" model=\"Zero\""));
  // Still 1: a bad file switches the GPIO off but does not fail the start, unlike the missing data
  // blocks in the next test.
  EXPECT_EQ(RPIGPIO_LoadConf(), 1u);
  EXPECT_EQ(state.gpioActive, 0u);
  EXPECT_FALSE(Gpio().configured);
  EXPECT_EQ(Gpio().lastError, -710);
  EXPECT_TRUE(core.Logged("!! RPIGPIO - XML configuration loading error -710"));
  EXPECT_TRUE(core.Logged("** RPIGPIO: Loading configuration file"));
}

TEST_F(GpioConfigTest, WithoutTheBoardPlugInTheStartFails) {
  Conf(File(kIn));
  // Removes the board state and both images. Adding the state block back alone is not enough, so
  // the second call must fail too.
  core.blocks.clear();
  EXPECT_EQ(RPIGPIO_LoadConf(), 0u);
  core.AddDataBlock(KW_DB_MEMORY, KW_BOARD_STATE_BLOCK, &state);
  EXPECT_EQ(RPIGPIO_LoadConf(), 0u) << "images missing";
}

}  // namespace
