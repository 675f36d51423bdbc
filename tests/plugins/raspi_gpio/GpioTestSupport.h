// The GPIO plug-in initialised against the fake core with the board
// plug-in's blocks and a working directory of its own, and CPU information
// files of the board models used by the register tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FakeExecApi.h"
#include "GpioConfig.h"
#include "GpioIo.h"
#include "KwModule.h"
#include "support/TempDir.h"

extern "C" {
uint32_t InitializePlugin(KwExecAPI* api, const char* params);
uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table);
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
ParEntry* GetPluginParDatabase();
}

namespace gpiotest {

inline std::string CpuInfo(int processors, const char* revision) {
  std::string text;
  for (int i = 0; i < processors; ++i) text += "processor\t: " + std::to_string(i) + "\n\n";
  return text + "Hardware\t: BCM2835\nRevision\t: " + revision + "\n";
}

inline const std::string kPi3 = CpuInfo(4, "a02082");  // BCM2837, base 0x3F200000
inline const std::string kPi4 = CpuInfo(4, "c03111");  // BCM2711, base 0xFE200000

constexpr uint64_t kPi3Base = 0x3F200000;
constexpr uint64_t kPi4Base = 0xFE200000;

// The plug-in's state is static: every test starts without configuration
// and without a PinControl.
class GpioPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitializePlugin(&core.api, nullptr), 1u);
    snprintf(core.host.workingDir, sizeof(core.host.workingDir), "%s/", dir.path().c_str());
    core.AddDataBlock(KW_DB_MEMORY, KW_BOARD_STATE_BLOCK, &state);
    core.AddDataBlock(KW_DB_INPUT, 0, inputs);
    core.AddDataBlock(KW_DB_OUTPUT, 0, outputs);
    Gpio() = GpioConfig{};
    GpioReleasePins();
  }
  void TearDown() override { GpioReleasePins(); }
  std::string Conf(const std::string& text) { return dir.Write(kGpioConfFile, text); }

  FakeExecApi core;
  kwtest::TempDir dir;
  KwBoardState state{};
  uint8_t inputs[64] = {};
  uint8_t outputs[64] = {};
};

}  // namespace gpiotest
