// The oscilloscope plug-in on a fake core: its parameters reached through
// its own parameter table, its functions called the way the core calls them,
// a PLC_STATUS block with the I/O period, and a fresh working directory for
// the last-acquisition files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakeExecApi.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "KwParameters.h"
#include "KwTcb.h"
#include "OscAcquire.h"
#include "OscChannels.h"
#include "OscCommands.h"
#include "OscLifecycle.h"
#include "OscPush.h"
#include "OscState.h"

extern "C" uint32_t InitializePlugin(KwExecAPI* api, const char* params);
extern "C" uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
extern "C" ParEntry* GetPluginParDatabase();

namespace osctest {

// A descriptor word: type, kind, element index.
constexpr uint32_t Descr(uint8_t type, uint8_t kind, uint16_t element = 0) {
  return type | (uint32_t{kind} << 8) | (uint32_t{element} << 16);
}
inline uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct Answer {
  uint32_t status;  // 65100 after the pass
  uint32_t result;  // 65101 after the pass
};

class OscFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The plug-in's parameter cells.
  const ParEntry* Entry(uint16_t number) const;
  uint32_t Par(uint16_t number) const;
  void SetPar(uint16_t number, uint32_t value);

  // One control-task pass with a command in 65100 and its argument.
  Answer Command(uint32_t code, uint32_t arg = 0);
  // The state request of one pass; Start writes 1 first (two passes).
  void Request(uint16_t request);
  void Start(uint16_t request);
  // I/O cycles.
  void Cycles(uint32_t n);

  // Channel or trigger of a type at an absolute address (both halves set).
  void Channel(uint32_t channel, uint8_t type, const void* address, uint16_t element = 0);
  void Trigger(uint8_t type, const void* address, uint16_t edge, uint64_t level, uint16_t mode = 0);

  // Starts OscInit with the push thread left out (tests push by hand) or
  // with the system's thread start.
  uint32_t Init(bool pushThread = false);

  FakeExecApi fake_;
  PLC_STATUS status_{};
  std::string dir_;
  std::string oldDir_;
  uint32_t now_ = 1700000000;
};

// The configuration and the parameters but the command and its argument:
// what a refused command must leave as it was.
std::vector<uint8_t> Snapshot();

}  // namespace osctest
