// The three functions that the core calls, on a register block in a sparse
// file: the set-up from the pin tables (functions, pulls, outputs low), the
// inputs into the input image and the output image onto the pins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeGpioRegisters.h"
#include "GpioTestSupport.h"
#include "PinControl.h"

namespace {

using Seq = std::vector<std::string>;

// Input 17 with pull-up on byte 3, input 22 without pull on byte 63,
// outputs 18 on byte 3 and 27 on byte 10.
const char* kConf =
    "<KwXPlugin_GPIO><target id=\"t\" model=\"BPlus\">\n"
    "  <pin IOType=\"1\" gpio=\"17\" db=\"%IX0.3\" resistor=\"1\"/>\n"
    "  <pin IOType=\"1\" gpio=\"22\" db=\"%IX0.63\" resistor=\"0\"/>\n"
    "  <pin IOType=\"2\" gpio=\"18\" db=\"%QX0.3\"/>\n"
    "  <pin IOType=\"2\" gpio=\"27\" db=\"%QX0.10\"/>\n"
    "</target></KwXPlugin_GPIO>\n";

class GpioIoTest : public gpiotest::GpioPluginTest {
 protected:
  void Load(const char* text) {
    Conf(text);
    ASSERT_EQ(RPIGPIO_LoadConf(), 1u);
  }
};

// The pull sequence of one pin on the older chips.
Seq Pull(uint32_t mode, int pin) {
  char clock[16], set[16];
  snprintf(clock, sizeof(clock), "%02X %08X", pin < 32 ? 0x98 : 0x9C, 1u << (pin % 32));
  snprintf(set, sizeof(set), "94 %08X", mode);
  const std::string idle = std::string(pin < 32 ? "98" : "9C") + " 00000000";
  return {"98 00000000", "9C 00000000", set, clock, idle};
}

TEST_F(GpioIoTest, SetUpPullsFunctionsAndOutputsLow) {
  FakeGpioRegisters regs(gpiotest::kPi3Base, gpiotest::kPi3);
  Load(kConf);
  regs.ClearAccesses();
  ASSERT_EQ(RPIGPIO_initFunction(), 1u);
  Seq expected;
  // Inputs in byte order (22 on byte 63 after 17 on byte 3): pull-up is mode
  // 2, none is mode 0.
  for (const std::string& s : Pull(2, 17)) expected.push_back(s);
  for (const std::string& s : Pull(0, 22)) expected.push_back(s);
  // Then the functions in the same order, outputs cleared.
  for (const char* s : {"04 00000000", "08 00000000", "04 01000000", "28 00040000", "08 00200000", "28 08000000"})
    expected.push_back(s);
  EXPECT_EQ(regs.Accesses(), expected);
  ASSERT_NE(GpioPins(), nullptr);
  EXPECT_EQ(GpioPins()->state(), PinControl::kApplied);
}

TEST_F(GpioIoTest, PullDownResistorGivesMode1) {
  FakeGpioRegisters regs(gpiotest::kPi3Base, gpiotest::kPi3);
  Load(
      "<KwXPlugin_GPIO><target id=\"t\" model=\"BPlus\">"
      "<pin IOType=\"1\" gpio=\"5\" db=\"x.0\" resistor=\"2\"/></target></KwXPlugin_GPIO>");
  regs.ClearAccesses();
  RPIGPIO_initFunction();
  const Seq writes = regs.Accesses();
  const Seq pull = Pull(1, 5);
  ASSERT_GE(writes.size(), pull.size());
  EXPECT_EQ(Seq(writes.begin(), writes.begin() + 5), pull);
}

TEST_F(GpioIoTest, InputsAndOutputsFollowTheImagesEveryCycle) {
  FakeGpioRegisters regs(gpiotest::kPi3Base, gpiotest::kPi3);
  Load(kConf);
  RPIGPIO_initFunction();
  inputs[1] = 0x55;  // no pin: left alone
  inputs[63] = 1;
  regs.SetWord(PinControl::kGplev0, (1u << 17) | (1u << 18));
  RPIGPIOInputFunc();
  EXPECT_EQ(inputs[3], 1);
  EXPECT_EQ(inputs[63], 0);
  EXPECT_EQ(inputs[1], 0x55);

  regs.ClearAccesses();
  outputs[3] = 5;  // any value but 0 drives high
  outputs[10] = 0;
  RPIGPIOOutputFunc();
  RPIGPIOOutputFunc();  // every used output in every cycle
  const Seq expected = {"1C 00040000", "28 08000000", "1C 00040000", "28 08000000"};
  EXPECT_EQ(regs.Accesses(), expected);
}

TEST_F(GpioIoTest, WithoutConfigurationNoFunctionTouchesARegister) {
  FakeGpioRegisters regs(gpiotest::kPi3Base, gpiotest::kPi3);
  Conf("<KwXPlugin_GPIO/>");
  ASSERT_EQ(RPIGPIO_LoadConf(), 1u);
  ASSERT_FALSE(Gpio().configured);
  outputs[3] = 1;
  inputs[3] = 7;
  EXPECT_EQ(RPIGPIO_initFunction(), 1u);
  RPIGPIOInputFunc();
  RPIGPIOOutputFunc();
  EXPECT_EQ(GpioPins(), nullptr) << "the block is not even mapped";
  EXPECT_TRUE(regs.Accesses(true).empty());
  EXPECT_EQ(inputs[3], 7);
}

TEST_F(GpioIoTest, FailedMappingLeavesInputsAtZeroAndOutputsUndriven) {
  FakeGpioRegisters regs(gpiotest::kPi3Base, gpiotest::CpuInfo(4, "c04170"));  // no such register block
  Load(kConf);
  EXPECT_EQ(RPIGPIO_initFunction(), 1u);
  EXPECT_TRUE(core.LoggedContaining("PinControl: Error mmapping DEV_MEM"));
  inputs[3] = 1;
  outputs[3] = 1;
  RPIGPIOInputFunc();
  RPIGPIOOutputFunc();
  EXPECT_EQ(inputs[3], 0);
  EXPECT_TRUE(regs.Accesses(true).empty());
}

TEST_F(GpioIoTest, EveryStartAppliesTheNewConfiguration) {
  FakeGpioRegisters regs(gpiotest::kPi3Base, gpiotest::kPi3);
  Load(kConf);
  RPIGPIO_initFunction();
  PinControl* first = GpioPins();
  Load(
      "<KwXPlugin_GPIO><target id=\"t\" model=\"BPlus\">"
      "<pin IOType=\"2\" gpio=\"5\" db=\"x.0\"/></target></KwXPlugin_GPIO>");
  RPIGPIO_initFunction();
  EXPECT_EQ(GpioPins(), first) << "mapped once, kept across starts";
  regs.ClearAccesses();
  outputs[0] = 1;
  outputs[3] = 1;  // pin 18 is no longer an output
  RPIGPIOOutputFunc();
  EXPECT_EQ(regs.Accesses(), Seq{"1C 00000020"});
}

}  // namespace
