// The deliverable as the core loads it: the exports bind by name, the rows
// hand over callable functions, and a command and a short acquisition run
// through them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "FakeExecApi.h"
#include "KwModule.h"
#include "KwParameters.h"
#include "KwTcb.h"
#include "support/HeapInUse.h"

namespace {

// The library loaded and initialised as the core does it: its rows by name
// and its parameter cells by number.
struct LoadedOscilla {
  void* handle = nullptr;
  std::map<std::string, void*> fn;
  std::map<uint16_t, void*> cell;
};

void Load(FakeExecApi& fake, LoadedOscilla* osc) {
  osc->handle = dlopen(KW_OSCILLA_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(osc->handle, nullptr) << dlerror();
  auto init = reinterpret_cast<KwInitializePluginFn>(dlsym(osc->handle, "InitializePlugin"));
  auto defs = reinterpret_cast<KwGetFunctionDefsFn>(dlsym(osc->handle, "GetFunctionDefs"));
  auto pars = reinterpret_cast<KwGetPluginParDatabaseFn>(dlsym(osc->handle, "GetPluginParDatabase"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(defs, nullptr);
  ASSERT_NE(pars, nullptr);
  ASSERT_EQ(init(&fake.api, ""), 1u);
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(defs(&count, &rows), 1u);
  for (uint32_t i = 0; i < count; ++i) osc->fn[rows[i].name] = rows[i].function;
  for (const ParEntry* e = pars(); e->first != 0; ++e) osc->cell[e->first] = e->data;
}

TEST(OscillaSo, ExportsBindAndTheRowsWork) {
  FakeExecApi fake;
  PLC_STATUS status{};
  status.ioPeriodUs = 2000;
  fake.AddDataBlock(0, 60000, &status);
  LoadedOscilla osc;
  ASSERT_NO_FATAL_FAILURE(Load(fake, &osc));
  void* handle = osc.handle;
  for (const char* absent : {"GetDataBlockDefs", "LinkKwExecAPI", "DestroyPlugin", "OscManage", "KwModLog"}) {
    EXPECT_EQ(dlsym(handle, absent), nullptr) << absent;
  }
  std::map<std::string, void*>& fn = osc.fn;
  ASSERT_EQ(fn.size(), 5u);
  std::map<uint16_t, void*>& cell = osc.cell;
  ASSERT_EQ(cell.size(), 10u);

  ASSERT_EQ(reinterpret_cast<uint32_t (*)()>(fn["OscInit"])(), 1u);
  EXPECT_EQ(fake.commandTables.size(), 1u);
  EXPECT_EQ(fake.closeCallbacks.size(), 1u);
  auto manage = reinterpret_cast<void (*)()>(fn["OscManage"]);
  auto& command = *static_cast<uint32_t*>(cell[65100]);
  auto& argument = *static_cast<uint32_t*>(cell[65101]);
  command = 29;
  manage();
  EXPECT_EQ(command, 170u);
  EXPECT_EQ(argument, 2000000u);

  static uint32_t variable = 0x12345678;
  argument = 10 | (1 << 8);  // UDINT at an absolute address
  command = 1;
  manage();
  argument = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&variable));
  command = 11;
  manage();
  ASSERT_EQ(command, 170u);
  auto& request = *static_cast<uint16_t*>(cell[65102]);
  request = 1;
  manage();
  request = 2;
  manage();
  EXPECT_EQ(*static_cast<uint16_t*>(cell[65104]), 2);
  auto acquire = reinterpret_cast<void (*)()>(fn["OscAcquire"]);
  for (int i = 0; i < 3; ++i) acquire();
  EXPECT_EQ(*static_cast<uint32_t*>(cell[65105]), 3u);
  command = 30;
  manage();
  const auto* samples = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(argument));
  EXPECT_EQ(samples[2], 0x12345678u);
  reinterpret_cast<void (*)()>(fn["OscShutdown"])();
  dlclose(handle);
}

// Every system stop closes the library and every start loads it again: the
// description buffer that the IDE had it allocate goes with it.
TEST(OscillaSo, ClosingTheLibraryFreesTheDescription) {
  static constexpr uint32_t kDescriptionBytes = 64 * 1024;
  auto loadAllocateAndClose = [] {
    FakeExecApi fake;
    LoadedOscilla osc;
    ASSERT_NO_FATAL_FAILURE(Load(fake, &osc));
    auto manage = reinterpret_cast<void (*)()>(osc.fn["OscManage"]);
    auto& command = *static_cast<uint32_t*>(osc.cell[65100]);
    auto& argument = *static_cast<uint32_t*>(osc.cell[65101]);
    ASSERT_EQ(reinterpret_cast<uint32_t (*)()>(osc.fn["OscInit"])(), 1u);
    argument = kDescriptionBytes;
    command = 124;  // allocate the description
    manage();
    command = 128;  // its length
    manage();
    EXPECT_EQ(argument, kDescriptionBytes);
    reinterpret_cast<void (*)()>(osc.fn["OscShutdown"])();
    dlclose(osc.handle);
  };
  // The first cycles take what stays for the process and fill the C
  // library's cache of freed blocks (its counters count them as in use).
  for (int cycle = 0; cycle < 3; ++cycle) loadAllocateAndClose();
  const size_t heap = HeapInUse();
  for (int cycle = 0; cycle < 10; ++cycle) loadAllocateAndClose();
  EXPECT_LT(HeapInUse(), heap + kDescriptionBytes);
}

}  // namespace
