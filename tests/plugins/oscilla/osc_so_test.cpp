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

namespace {

TEST(OscillaSo, ExportsBindAndTheRowsWork) {
  void* handle = dlopen(KW_OSCILLA_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto init = reinterpret_cast<KwInitializePluginFn>(dlsym(handle, "InitializePlugin"));
  auto defs = reinterpret_cast<KwGetFunctionDefsFn>(dlsym(handle, "GetFunctionDefs"));
  auto pars = reinterpret_cast<KwGetPluginParDatabaseFn>(dlsym(handle, "GetPluginParDatabase"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(defs, nullptr);
  ASSERT_NE(pars, nullptr);
  for (const char* absent : {"GetDataBlockDefs", "LinkKwExecAPI", "DestroyPlugin", "OscManage", "KwModLog"}) {
    EXPECT_EQ(dlsym(handle, absent), nullptr) << absent;
  }

  FakeExecApi fake;
  PLC_STATUS status{};
  status.ioPeriodUs = 2000;
  fake.AddDataBlock(0, 60000, &status);
  ASSERT_EQ(init(&fake.api, ""), 1u);
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(defs(&count, &rows), 1u);
  std::map<std::string, void*> fn;
  for (uint32_t i = 0; i < count; ++i) fn[rows[i].name] = rows[i].function;
  ASSERT_EQ(fn.size(), 5u);
  std::map<uint16_t, void*> cell;
  for (const ParEntry* e = pars(); e->first != 0; ++e) cell[e->first] = e->data;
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

}  // namespace
