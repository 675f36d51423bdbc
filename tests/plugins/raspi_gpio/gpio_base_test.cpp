// Where the register block lies, from CPU information files of each board
// model: the revision code names the chip; without one the count of
// processors and the text "Raspberry Pi 4" decide.
#include <gtest/gtest.h>

#include <string>

#include "GpioBase.h"
#include "support/TempDir.h"

namespace {

// The default model name also holds the word "Processor", with a capital letter. A count that
// ignored case and position would find two processors in the text for one.
std::string Processors(int n, const char* model = "ARMv7 Processor rev 4 (v7l)") {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "processor\t: " + std::to_string(i) + "\nmodel name\t: " + model + "\nBogoMIPS\t: 38.40\n\n";
  return text;
}

// A null revision or model leaves out its whole line, which is how the cases reach the rules for a
// missing code or a missing model text.
std::string Board(int processors, const char* revision, const char* model) {
  std::string text = Processors(processors) + "Hardware\t: BCM2835\n";
  if (revision != nullptr) text += std::string("Revision\t: ") + revision + "\n";
  text += "Serial\t\t: 00000000a1b2c3d4\n";
  if (model != nullptr) text += std::string("Model\t\t: ") + model + "\n";
  return text;
}

// The text is a std::string because Board builds it at run time; a pointer into that temporary
// would dangle. A base of 0 means that no register block is known.
struct CpuInfoCase {
  const char* name;
  std::string text;
  uint64_t base;
};

void PrintTo(const CpuInfoCase& c, std::ostream* os) { *os << c.name; }

class GpioBaseTest : public ::testing::TestWithParam<CpuInfoCase> {};

// The function takes the path of the file, so each case reads its own text and the result does not
// depend on the machine running the test.
TEST_P(GpioBaseTest, BaseOfTheBoard) {
  kwtest::TempDir dir;
  const std::string path = dir.Write("cpuinfo", GetParam().text);
  EXPECT_EQ(GpioBaseFromCpuInfo(path.c_str()), GetParam().base);
}

// Several cases set the revision against the fallback rule. Pi3OneCpu would give 0x20200000 by its
// processor count, and Pi4WithoutModelText would give 0x3F200000 without the text. Pi5 must give 0
// and not fall back, since four processors would otherwise yield 0x3F200000. A code that is not
// hexadecimal counts as missing: with "zz" the single processor decides, giving 0x20200000.
INSTANTIATE_TEST_SUITE_P(
    Boards, GpioBaseTest,
    ::testing::Values(CpuInfoCase{"Pi1", Board(1, "000e", "Raspberry Pi Model B Rev 2"), 0x20200000},
                      CpuInfoCase{"Pi1Overvolted", Board(1, "1000002", nullptr), 0x20200000},
                      CpuInfoCase{"PiZeroW", Board(1, "9000c1", "Raspberry Pi Zero W Rev 1.1"), 0x20200000},
                      CpuInfoCase{"Pi2", Board(4, "a01041", "Raspberry Pi 2 Model B Rev 1.1"), 0x3F200000},
                      CpuInfoCase{"Pi3", Board(4, "a02082", "Raspberry Pi 3 Model B Rev 1.2"), 0x3F200000},
                      // Booted with one CPU: the revision still names the chip.
                      CpuInfoCase{"Pi3OneCpu", Board(1, "a02082", "Raspberry Pi 3 Model B Rev 1.2"), 0x3F200000},
                      CpuInfoCase{"Pi4", Board(4, "c03111", "Raspberry Pi 4 Model B Rev 1.1"), 0xFE200000},
                      CpuInfoCase{"Pi4WithoutModelText", Board(4, "b03112", nullptr), 0xFE200000},
                      CpuInfoCase{"Pi4OneCpu", Board(1, "c03111", nullptr), 0xFE200000},
                      CpuInfoCase{"Pi400", Board(4, "c03130", "Raspberry Pi 400 Rev 1.0"), 0xFE200000},
                      // A chip without this register block: nothing is mapped.
                      CpuInfoCase{"Pi5", Board(4, "c04170", "Raspberry Pi 5 Model B Rev 1.0"), 0},
                      // Without a revision code, the rule of processors and model text.
                      CpuInfoCase{"UnknownOneCpu", Board(1, nullptr, nullptr), 0x20200000},
                      CpuInfoCase{"UnknownFourCpus", Board(4, nullptr, nullptr), 0x3F200000},
                      CpuInfoCase{"UnknownFourCpusPi4Text", Board(4, nullptr, "Raspberry Pi 4 Model B Rev 1.4"),
                                  0xFE200000},
                      CpuInfoCase{"RevisionNotHex", Board(1, "zz", nullptr), 0x20200000},
                      CpuInfoCase{"NoProcessorLines", "Hardware\t: BCM2835\n", 0}, CpuInfoCase{"Empty", "", 0}),
    [](const ::testing::TestParamInfo<CpuInfoCase>& info) { return info.param.name; });

// A file that cannot be opened gives the same 0 as an empty one, so a caller has one value to test
// before mapping anything.
TEST(GpioBase, UnreadableFileGivesNoBase) { EXPECT_EQ(GpioBaseFromCpuInfo("/nonexistent/cpuinfo"), 0u); }

}  // namespace
