// PinControl on a register block in a sparse file: the block is mapped at the
// board's base, pin functions and levels land in the right registers and
// bits for pins of both banks, pulls follow each chip's scheme, and nothing
// happens in the wrong state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeExecApi.h"
#include "FakeGpioRegisters.h"
#include "GpioTestSupport.h"
#include "KwModuleSupport.h"
#include "PinControl.h"
#include "kw_paths.h"

namespace {

using Seq = std::vector<std::string>;
using gpiotest::kPi3;
using gpiotest::kPi3Base;
using gpiotest::kPi4;
using gpiotest::kPi4Base;

// Checks PinControl by the register words it leaves and by the exact order of its stores, which
// FakeGpioRegisters lists as "offset value" in hex. The fake has to exist before the PinControl,
// because the constructor looks up the board's base and maps the block. AddPin() then only records
// a set-up, Apply() writes functions and start levels, and after that Read(), SetHigh() and
// SetLow() take effect. SetPull() stands apart: it writes at once and needs only a mapped block.
class PinControlTest : public ::testing::Test {
 protected:
  // Set before a test builds its PinControl, since the constructor already logs when mapping
  // fails.
  void SetUp() override { KwModSetApi(&core.api); }
  // Detaches the module support from core, which is destroyed together with the fixture.
  void TearDown() override { KwModSetApi(nullptr); }
  FakeExecApi core;
};

TEST_F(PinControlTest, MapsTheBlockAtTheBoardsBase) {
  for (const auto& [cpuinfo, base] : {std::pair{kPi3, kPi3Base}, std::pair{kPi4, kPi4Base}}) {
    FakeGpioRegisters regs(base, cpuinfo);
    ASSERT_TRUE(regs.ok());
    // Pin 5 is bit 5 of the first level register. Reading 1 through PinControl therefore shows
    // that the mapping starts at the right base.
    regs.SetWord(PinControl::kGplev0, 1u << 5);
    PinControl pins;
    ASSERT_EQ(pins.state(), PinControl::kMapped);
    EXPECT_EQ(pins.base(), base);
    ASSERT_EQ(pins.AddPin(5, PinControl::kIn, 0, 0), 1u);
    pins.Apply();
    EXPECT_EQ(pins.Read(5), 1u) << "the level register at base + 0x34 is read";
  }
}

// One way for the mapping to fail, with the exact log line expected for it.
struct MapFailure {
  const char* name;
  std::string cpuinfo;
  const char* memPath;  // in place of the register file; nullptr keeps it
  const char* log;
};

void PrintTo(const MapFailure& c, std::ostream* os) { *os << c.name; }

class PinControlMapFailure : public PinControlTest, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(PinControlMapFailure, StaysUnmappedAndIdle) {
  const MapFailure& c = GetParam();
  FakeGpioRegisters regs(kPi3Base, c.cpuinfo);
  // Has to come after regs, to replace the register file's path, and before pins, whose
  // constructor opens the device.
  if (c.memPath != nullptr) KwPathSet(KwPath::Mem, c.memPath);
  PinControl pins;
  EXPECT_EQ(pins.state(), PinControl::kUnmapped);
  EXPECT_TRUE(core.Logged(c.log)) << (core.Logs().empty() ? "" : core.Logs().back());
  // Pin 17 as an output is accepted once the block is mapped, so the 0 comes from the unmapped
  // state alone. The calls that follow must return without touching a register.
  EXPECT_EQ(pins.AddPin(17, PinControl::kOut, 0, 0), 0u);
  pins.SetPull(17, PinControl::kPullUp);
  pins.Apply();
  pins.SetHigh(17);
  EXPECT_EQ(pins.Read(17), 0u);
  EXPECT_TRUE(regs.Accesses(true).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinControlMapFailure,
    ::testing::Values(MapFailure{"NoDevice", kPi3, "/nonexistent/mem", "PinControl: Error opening DEV_MEM -1\n"},
                      MapFailure{"NoBase", "Hardware\t: BCM2835\n", nullptr, "PinControl: Error mmapping DEV_MEM 19\n"},
                      // A device that opens but cannot be mapped (ENODEV).
                      MapFailure{"DeviceWithoutMapping", kPi3, "/dev/null", "PinControl: Error mmapping DEV_MEM 19\n"}),
    [](const ::testing::TestParamInfo<MapFailure>& info) { return info.param.name; });

TEST_F(PinControlTest, ApplyProgramsFunctionsAndStartLevelsInBothBanks) {
  FakeGpioRegisters regs(kPi3Base, kPi3);
  // Other pins' fields must survive the read-modify-write.
  for (uint32_t reg = 0; reg <= 0x14; reg += 4) regs.SetWord(reg, 0x3FFFFFFF);
  PinControl pins;
  ASSERT_EQ(pins.AddPin(4, PinControl::kIn, 0, 0), 1u);    // GPFSEL0, bank 0
  ASSERT_EQ(pins.AddPin(17, PinControl::kOut, 0, 0), 1u);  // GPFSEL1, low
  ASSERT_EQ(pins.AddPin(27, PinControl::kIn, 0, 0), 1u);   // GPFSEL2
  ASSERT_EQ(pins.AddPin(40, PinControl::kOut, 1, 0), 1u);  // GPFSEL4, bank 1, high
  ASSERT_EQ(pins.AddPin(53, PinControl::kIn, 0, 4), 1u);   // GPFSEL5, alternate function 0
  // Drops what has been recorded so far, so that the list below holds the stores of Apply() alone.
  regs.ClearAccesses();
  pins.Apply();
  EXPECT_EQ(pins.state(), PinControl::kApplied);
  EXPECT_EQ(regs.Word(0x00), 0x3FFFFFFFu & ~(7u << 12));
  // Each function register holds ten pins of three bits. Pin 17 is field 7 of the second register,
  // so it starts at bit 21, and an output has the value 1.
  EXPECT_EQ(regs.Word(0x04), (0x3FFFFFFFu & ~(7u << 21)) | (1u << 21));
  EXPECT_EQ(regs.Word(0x08), 0x3FFFFFFFu & ~(7u << 21));
  EXPECT_EQ(regs.Word(0x10), (0x3FFFFFFFu & ~7u) | 1u);
  EXPECT_EQ(regs.Word(0x14), (0x3FFFFFFFu & ~(7u << 9)) | (4u << 9));
  const Seq writes = regs.Accesses();
  // Pins are handled in the order they were added, and an output's start level follows directly
  // after its function. Low for pin 17 goes to the clear register 28 as bit 17; high for pin 40
  // goes to the set register 20 as bit 40 - 32 = 8.
  const Seq expected = {"00 3FFF8FFF", "04 3F3FFFFF", "28 00020000", "08 3F1FFFFF",
                        "10 3FFFFFF9", "20 00000100", "14 3FFFF9FF"};
  EXPECT_EQ(writes, expected);
}

TEST_F(PinControlTest, ReadSetAndClearPinsOfBothBanks) {
  FakeGpioRegisters regs(kPi3Base, kPi3);
  PinControl pins;
  pins.AddPin(4, PinControl::kIn, 0, 0);
  pins.AddPin(35, PinControl::kIn, 0, 0);
  pins.AddPin(17, PinControl::kOut, 0, 0);
  pins.AddPin(40, PinControl::kOut, 0, 0);
  pins.AddPin(53, PinControl::kIn, 0, 4);
  pins.Apply();
  regs.SetWord(0x34, (1u << 4) | (1u << 22));  // GPLEV0: pins 4 and 22 high
  regs.SetWord(0x38, (1u << 3) | (1u << 21));  // GPLEV1: pins 35 and 53 high
  struct Level {
    int pin;
    uint32_t value;
  };
  // Pins 22 and 53 have their level bits set above and must still read 0, since Read() answers
  // only for pins set up as plain inputs or outputs. 64 and -1 check that numbers out of range
  // also give 0.
  for (const Level& l : {Level{4, 1}, Level{35, 1}, Level{22, 0} /* never set up */, Level{53, 0} /* alternate */,
                         Level{17, 0}, Level{40, 0}, Level{64, 0}, Level{-1, 0}})
    EXPECT_EQ(pins.Read(l.pin), l.value) << "pin " << l.pin;

  regs.ClearAccesses();
  pins.SetHigh(17);
  pins.SetHigh(40);
  pins.SetLow(17);
  pins.SetHigh(4);  // an input: no store
  pins.SetLow(22);  // never set up: no store
  const Seq expected = {"1C 00020000", "20 00000100", "28 00020000"};
  EXPECT_EQ(regs.Accesses(), expected);
  // The fake's level registers do not follow the set and clear stores: bit 8 of GPLEV1 is still 0
  // while pin 40 reads 1. The value comes from what PinControl last wrote.
  EXPECT_EQ(pins.Read(17), 0u);
  EXPECT_EQ(pins.Read(40), 1u) << "an output reads its last level";
}

TEST_F(PinControlTest, NothingMovesBeforeApply) {
  FakeGpioRegisters regs(kPi3Base, kPi3);
  PinControl pins;
  pins.AddPin(17, PinControl::kOut, 0, 0);
  // All levels are high, so the 0 read below can only come from the missing Apply().
  regs.SetWord(0x34, ~0u);
  pins.SetHigh(17);
  EXPECT_EQ(pins.Read(17), 0u);
  EXPECT_TRUE(regs.Accesses(true).empty());
  pins.Apply();
  // Goes back from kApplied to kMapped: the block stays mapped, but pins have to be added and
  // applied again.
  pins.ResetConfiguration();
  EXPECT_EQ(pins.state(), PinControl::kMapped);
  regs.ClearAccesses();
  pins.SetHigh(17);
  EXPECT_TRUE(regs.Accesses().empty()) << "a reset forgets the outputs";
}

// Arguments of one AddPin() call and its result, 1 for accepted and 0 for refused.
struct AddCase {
  int pin;
  PinControl::Direction direction;
  uint8_t level;
  uint32_t function;
  uint32_t result;
};

TEST_F(PinControlTest, AddPinRefusesWhatTheChipCannotDo) {
  FakeGpioRegisters regs(kPi3Base, kPi3);
  PinControl pins;
  // The limits are pin 53, start level 1 for outputs only, function codes up to 7 for inputs, and
  // no function code on an output. The last two rows are refused and must not disturb the set-up
  // of pin 5 accepted before them.
  const AddCase cases[] = {
      {53, PinControl::kIn, 0, 0, 1}, {54, PinControl::kIn, 0, 0, 0}, {-1, PinControl::kIn, 0, 0, 0},
      {5, PinControl::kIn, 1, 0, 0},  {5, PinControl::kOut, 1, 0, 1}, {5, PinControl::kIn, 0, 7, 1},
      {5, PinControl::kIn, 0, 8, 0},  {5, PinControl::kOut, 0, 1, 0},
  };
  for (const AddCase& c : cases)
    EXPECT_EQ(pins.AddPin(c.pin, c.direction, c.level, c.function), c.result)
        << "pin " << c.pin << " direction " << int(c.direction) << " level " << int(c.level) << " function "
        << c.function;
  // Pin 5 was listed three times: the last set-up (alternate function 3) holds.
  regs.ClearAccesses();
  pins.Apply();
  // The field of pin 5 starts at bit 3 * 5 = 15. The shift binds tighter than the mask, so this
  // reads (word >> 15) & 7.
  EXPECT_EQ(regs.Word(0x00) >> 15 & 7u, 7u);
  EXPECT_EQ(regs.Accesses().size(), 2u) << "one entry each for pins 53 and 5";
}

TEST_F(PinControlTest, PullSequenceOnTheOlderChips) {
  FakeGpioRegisters regs(kPi3Base, kPi3);
  PinControl pins;
  pins.SetPull(17, PinControl::kPullUp);
  pins.SetPull(40, PinControl::kPullDown);
  pins.SetPull(3, PinControl::kPullOff);
  // Each pull takes five stores: both clock registers to zero, the mode into 94, the pin's clock
  // bit on, then off again. Pin 40 uses the second clock register with bit 8, hence "9C 00000100".
  const Seq expected = {
      "98 00000000", "9C 00000000", "94 00000002", "98 00020000", "98 00000000",  // pin 17 up
      "98 00000000", "9C 00000000", "94 00000001", "9C 00000100", "9C 00000000",  // pin 40 down
      "98 00000000", "9C 00000000", "94 00000000", "98 00000008", "98 00000000",  // pin 3 off
  };
  EXPECT_EQ(regs.Accesses(), expected);
}

TEST_F(PinControlTest, PullRegistersOnTheBcm2711) {
  FakeGpioRegisters regs(kPi4Base, kPi4);
  // All ones at the start make cleared bits visible and show that the neighbours' fields survive.
  for (uint32_t reg = 0xE4; reg <= 0xF0; reg += 4) regs.SetWord(reg, 0xFFFFFFFF);
  PinControl pins;
  pins.SetPull(17, PinControl::kPullUp);    // REG1, bits 2-3 := 01
  pins.SetPull(40, PinControl::kPullDown);  // REG2, bits 16-17 := 10
  pins.SetPull(3, PinControl::kPullOff);    // REG0, bits 6-7 := 00
  pins.SetPull(53, PinControl::kPullUp);    // REG3, bits 10-11 := 01
  // Sixteen pins share a register, two bits each. Pin 17 is field 1 of the second one: bits 2-3 go
  // from 11 to 01, so only bit 3 drops and F becomes 7. Pull-up is 01 here but mode 2 on the older
  // chips.
  EXPECT_EQ(regs.Word(0xE8), 0xFFFFFFF7u);
  EXPECT_EQ(regs.Word(0xEC), 0xFFFEFFFFu);
  EXPECT_EQ(regs.Word(0xE4), 0xFFFFFF3Fu);
  EXPECT_EQ(regs.Word(0xF0), 0xFFFFF7FFu);
  for (const std::string& w : regs.Accesses())
    EXPECT_TRUE(w.rfind("E", 0) == 0 || w.rfind("F0", 0) == 0) << "no GPPUD or GPPUDCLK store: " << w;
}

TEST_F(PinControlTest, WrongPullModeIsLoggedAndIgnored) {
  FakeGpioRegisters regs(kPi3Base, kPi3);
  PinControl pins;
  // One above the highest valid mode, as pull-up is 2.
  pins.SetPull(17, 3);
  EXPECT_TRUE(core.Logged("Wrong pull config 3\n"));
  EXPECT_TRUE(regs.Accesses().empty());
}

}  // namespace
