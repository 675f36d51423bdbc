// The PiFace exchange against a model of the MCP23S17: the register sequence
// of the start, what the chip must answer to count as present, and the
// images in every I/O cycle.
#include <unistd.h>

#include <vector>

#include "BoardFixture.h"
#include "FakeMcp23s17.h"
#include "support/OpenDescriptors.h"

namespace {

using Seq = std::vector<std::string>;

// The start's sequence: hardware addressing on and read back, port A low
// and all outputs, port B all inputs with pull-ups, then each output of
// port A cleared by read-modify-write.
Seq StartSequence() {
  Seq s = {"W 0A 08", "R 0A", "W 12 00", "W 00 00", "W 01 FF", "W 0D FF"};
  for (int bit = 0; bit < 8; ++bit) {
    s.push_back("R 12");
    s.push_back("W 12 00");
  }
  return s;
}

using kwtest::OpenDescriptors;

class PiFaceTest : public BoardTest {
 protected:
  FakeMcp23s17 chip;
};

TEST_F(PiFaceTest, StartSetsUpTheExpander) {
  EXPECT_EQ(initFunction(), 1u);
  EXPECT_EQ(chip.log, StartSequence());
  EXPECT_EQ(chip.badSettings, 0);
  EXPECT_EQ(BoardState().pifacePresent, 1);
  EXPECT_TRUE(core.Logged("** PiFace initialized!"));
  EXPECT_EQ(chip.reg[0x00], 0x00);  // port A outputs
  EXPECT_EQ(chip.reg[0x01], 0xFF);  // port B inputs
  EXPECT_EQ(chip.reg[0x0D], 0xFF);  // with pull-ups
}

struct StartFailure {
  const char* name;
  void (*arrange)(FakeMcp23s17& chip, std::string& spidevPath);
  Seq transfers;           // what reached the bus
  const char* stderrText;  // "" for none
  const char* logLine;     // "" for none
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class PiFaceStartFailure : public PiFaceTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(PiFaceStartFailure, LeavesThePiFaceAbsent) {
  const StartFailure& c = GetParam();
  std::string path = spidevPath;
  c.arrange(chip, path);
  KwPathSet(KwPath::Spidev, path.c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(initFunction(), 1u);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(BoardState().pifacePresent, 0);
  EXPECT_EQ(chip.log, c.transfers);
  if (c.stderrText[0] == '\0') {
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_NE(errors.find(c.stderrText), std::string::npos) << errors;
  }
  if (c.logLine[0] != '\0') {
    EXPECT_TRUE(core.LoggedContaining(c.logLine));
  }
  EXPECT_FALSE(core.Logged("** PiFace initialized!"));
  EXPECT_EQ(OpenDescriptors(spidevPath), 0);
  // Absent: a cycle sends nothing.
  Outputs()[0] = 1;
  PLCsyncIO();
  EXPECT_EQ(chip.log, c.transfers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiFaceStartFailure,
    ::testing::Values(
        StartFailure{
            "NoDevice", [](FakeMcp23s17&, std::string& p) { p += ".missing"; }, {}, "ERROR: Can not open device", ""},
        StartFailure{"ModeRequestFails",
                     [](FakeMcp23s17& c, std::string&) { c.failModeRequest = true; },
                     {},
                     "ERROR: Can not get spi mode",
                     ""},
        StartFailure{"BitsRequestFails",
                     [](FakeMcp23s17& c, std::string&) { c.failBitsRequest = true; },
                     {},
                     "ERROR: Can not get bits per word",
                     ""},
        StartFailure{"SpeedRequestFails",
                     [](FakeMcp23s17& c, std::string&) { c.failSpeedRequest = true; },
                     {},
                     "ERROR: Can not get max speed hz",
                     ""},
        // Nothing on the bus, or another chip: only the probe reaches it.
        StartFailure{"NothingAnswers",
                     [](FakeMcp23s17& c, std::string&) { c.chip = FakeMcp23s17::Chip::None; },
                     {"? 40 0A 08", "? 41 0A FF"},
                     "",
                     "!! PiFace: no MCP23S17 answers on"},
        StartFailure{"AnotherChip",
                     [](FakeMcp23s17& c, std::string&) { c.chip = FakeMcp23s17::Chip::Other; },
                     {"? 40 0A 08", "? 41 0A FF"},
                     "",
                     "(IOCON reads 0x00)"},
        StartFailure{"FirstTransferFails",
                     [](FakeMcp23s17& c, std::string&) { c.failFromTransfer = 0; },
                     {},
                     "ERROR: Can not send SPI message",
                     "!! PiFace: SPI transfer failed on"},
        StartFailure{"TransferFailsDuringSetUp",
                     [](FakeMcp23s17& c, std::string&) { c.failFromTransfer = 4; },
                     {"W 0A 08", "R 0A", "W 12 00", "W 00 00"},
                     "ERROR: Can not send SPI message",
                     "!! PiFace: SPI transfer failed on"}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

TEST_F(PiFaceTest, EveryStartReopensWithoutKeepingTheOldDevice) {
  for (int start = 0; start < 4; ++start) {
    ASSERT_EQ(initFunction(), 1u);
    EXPECT_EQ(OpenDescriptors(spidevPath), 1) << "start " << start;
  }
  EXPECT_EQ(BoardState().pifacePresent, 1);
  // A board that went away is found absent at the next start.
  chip.chip = FakeMcp23s17::Chip::None;
  initFunction();
  EXPECT_EQ(BoardState().pifacePresent, 0);
  EXPECT_EQ(OpenDescriptors(spidevPath), 0);
}

// The library's unloading closes the device of the last start and frees the
// images; an I/O cycle after it touches neither, and a new load starts afresh.
TEST_F(PiFaceTest, ReleaseClosesTheDeviceAndFreesTheImages) {
  ASSERT_EQ(initFunction(), 1u);
  ASSERT_EQ(OpenDescriptors(spidevPath), 1);
  BoardRelease();
  EXPECT_EQ(OpenDescriptors(spidevPath), 0);
  EXPECT_EQ(BoardBuffer(), nullptr);
  EXPECT_EQ(BoardState().pifacePresent, 0);
  chip.log.clear();
  PLCsyncIO();
  EXPECT_TRUE(chip.log.empty());
  ASSERT_EQ(InitializePlugin(&core.api, nullptr), 1u);
  EXPECT_NE(BoardBuffer(), nullptr);
}

TEST_F(PiFaceTest, CycleReadsPortBAndDrivesPortA) {
  ASSERT_EQ(initFunction(), 1u);
  chip.log.clear();
  chip.portBPins = 0xFA;  // inputs 0 and 2 closed (pulled to ground)
  memset(Inputs() + 8, 0x77, 56);
  Outputs()[0] = 1;
  Outputs()[3] = 2;  // any value but 0 is on
  Outputs()[7] = 255;
  Outputs()[9] = 1;  // beyond the eight outputs: ignored
  PLCsyncIO();
  EXPECT_EQ(chip.log, (Seq{"R 13", "W 12 89"}));
  EXPECT_EQ(chip.PortA(), 0x89);
  const uint8_t expected[8] = {1, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(Inputs(), expected, 8));
  for (int i = 8; i < 64; ++i) EXPECT_EQ(Inputs()[i], 0x77) << i;
  EXPECT_EQ(BoardState().lastInput, 0x05);

  Outputs()[3] = 0;
  chip.portBPins = 0x7F;
  PLCsyncIO();
  EXPECT_EQ(chip.PortA(), 0x81);
  EXPECT_EQ(Inputs()[7], 1);
  EXPECT_EQ(Inputs()[0], 0);
  EXPECT_EQ(chip.badSettings, 0);
}

TEST_F(PiFaceTest, GpioActiveLeavesTheImagesAndTheBusAlone) {
  ASSERT_EQ(initFunction(), 1u);
  chip.log.clear();
  BoardState().gpioActive = 1;
  for (int i = 0; i < 128; ++i) BoardBuffer()[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> before(BoardBuffer(), BoardBuffer() + 128);
  chip.portBPins = 0x00;
  PLCsyncIO();
  EXPECT_TRUE(chip.log.empty());
  EXPECT_EQ(std::vector<uint8_t>(BoardBuffer(), BoardBuffer() + 128), before);
}

TEST_F(PiFaceTest, WithoutPiFaceInputsFollowTheLastInputByte) {
  KwPathSet(KwPath::Spidev, (spidevPath + ".missing").c_str());
  ::testing::internal::CaptureStderr();
  initFunction();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(BoardState().pifacePresent, 0);
  PLCsyncIO();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Inputs()[i], 0) << i;  // 0 after start
  BoardState().lastInput = 0xA5;
  Outputs()[1] = 1;
  PLCsyncIO();
  const uint8_t expected[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  EXPECT_EQ(0, memcmp(Inputs(), expected, 8));
  EXPECT_TRUE(chip.log.empty());
}

TEST_F(PiFaceTest, FailedTransferInACycleMakesItAbsentWithOneLogLine) {
  ASSERT_EQ(initFunction(), 1u);
  chip.portBPins = 0xFE;
  PLCsyncIO();
  ASSERT_EQ(Inputs()[0], 1);
  chip.log.clear();
  chip.failFromTransfer = chip.transfers;
  chip.portBPins = 0xFF;
  ::testing::internal::CaptureStderr();
  for (int cycle = 0; cycle < 5; ++cycle) PLCsyncIO();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(BoardState().pifacePresent, 0);
  EXPECT_EQ(chip.transfers - chip.failFromTransfer, 1) << "one failed transfer, then none";
  int lines = 0;
  for (const auto& l : core.Logs()) lines += l.find("SPI transfer failed") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_NE(errors.find("ERROR: Can not send SPI message"), std::string::npos);
  EXPECT_EQ(Inputs()[0], 1) << "inputs frozen at the last byte read";
}

}  // namespace
