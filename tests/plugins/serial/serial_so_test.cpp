// The deliverable as the core loads it: the exports bind by name, the rows
// hand over callable functions, and a port opened through them carries
// bytes both ways over a pty.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "FakeExecApi.h"
#include "KwModule.h"
#include "SerialPtyDouble.h"

namespace {
class SerialSo : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(KW_SERIAL_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle != nullptr) dlclose(handle);
  }
  template <typename Fn>
  Fn Export(const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
  }
  void* handle = nullptr;
};
}  // namespace

TEST_F(SerialSo, ExportsOnlyInitializePluginAndGetFunctionDefs) {
  EXPECT_NE(Export<void*>("InitializePlugin"), nullptr);
  EXPECT_NE(Export<void*>("GetFunctionDefs"), nullptr);
  for (const char* absent : {"GetDataBlockDefs", "GetPluginParDatabase", "GetRetainMemoryServices", "LinkKwExecAPI",
                             "DestroyPlugin", "Serial_ConfigPort", "SERIAL_Comm_Open", "KwPathSet"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(Export<void*>(absent), nullptr);
  }
}

TEST_F(SerialSo, PortThroughTheRows) {
  auto init = Export<KwInitializePluginFn>("InitializePlugin");
  auto defs = Export<KwGetFunctionDefsFn>("GetFunctionDefs");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(defs, nullptr);
  FakeExecApi fake;
  ASSERT_EQ(init(&fake.api, ""), 1u);
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(defs(&count, &rows), 1u);
  ASSERT_EQ(count, 22u);
  std::map<std::string, void*> fn;
  for (uint32_t i = 0; i < count; ++i) fn[rows[i].name] = rows[i].function;

  // The deliverable opens devices below the standard directory: the pty's
  // own name there.
  int master = -1;
  int slave = -1;
  char path[128];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  close(slave);
  ASSERT_EQ(strncmp(path, "/dev/", 5), 0) << path;

  using InitFn = uint32_t (*)();
  using ConfigByNameFn = int32_t (*)(const char*, int32_t, uint8_t, uint8_t, uint8_t, uint8_t);
  using PutStringFn = int32_t (*)(uint32_t, const char*);
  using GetBuffTmoFn = int32_t (*)(uint32_t, uint8_t*, int32_t, int32_t);
  using EventFn = void (*)(uint16_t, uint32_t);
  ASSERT_EQ(reinterpret_cast<InitFn>(fn["Serial_Init"])(), 1u);
  const int32_t slot = reinterpret_cast<ConfigByNameFn>(fn["Serial_ConfigPortByName"])(path, 38400, 0, 8, 0, 1);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(reinterpret_cast<PutStringFn>(fn["Serial_PutString"])(slot, "out"), 3);
  EXPECT_EQ(SerialPtyDouble::ReadMaster(master, 3), "out");
  ASSERT_TRUE(SerialPtyDouble::WriteMaster(master, "in!"));
  uint8_t in[8] = {};
  EXPECT_EQ(reinterpret_cast<GetBuffTmoFn>(fn["Serial_GetBuff_tmo"])(slot, in, 3, 1000), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 3), "in!");
  // The I/O thread's overtime fault closes the port although that thread may
  // not call the PLC functions.
  TCB io{};
  io.taskType = KW_TASK_IO;
  fake.currentTcb = &io;
  reinterpret_cast<EventFn>(fn["Serial_RTEvent"])(0, 3);
  EXPECT_TRUE(SerialPtyDouble::SlaveClosed(master));
  fake.currentTcb = nullptr;
  close(master);
}
