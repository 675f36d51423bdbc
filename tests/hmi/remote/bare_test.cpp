// Remote parameters in a process where no module ever registered a device
// function: the Modbus and CANopen kinds fail with 2, the local parameter
// database works.
#include <gtest/gtest.h>

#include "FakeExecApi.h"
#include "HmiRemote.h"
#include "KwModuleSupport.h"

namespace {

TEST(RemoteWithoutDevices, OnlyTheLocalDatabaseAnswers) {
  FakeExecApi core;
  KwModSetApi(&core.api);
  RemoteParInit();
  EXPECT_EQ(RemoteParAssignNode(1, kRemoteModbusRtu, 5), 0u);
  EXPECT_EQ(RemoteParAssignNode(2, kRemoteModbusTcp, 0x0A000001), 0u);
  EXPECT_EQ(RemoteParAssignNode(3, kRemoteCanopen, 9), 1u);
  EXPECT_EQ(RemoteParAssignNode(4, kRemoteLocal, 0), 1u);
  int32_t v = 7;
  EXPECT_EQ(Video_GetParam(1, 10, 0, &v, 9), 2u);
  EXPECT_EQ(Video_GetParam(3, 0x2000, 0, &v, 9), 2u);
  EXPECT_EQ(Video_SetParam(3, 0x2000, 0, &v, 9), 2u);
  EXPECT_EQ(Video_SetParam(4, 700, 0, &v, 9), 0u);
  int32_t back = 0;
  EXPECT_EQ(Video_GetParam(4, 700, 0, &back, 9), 0u);
  EXPECT_EQ(back, 7);
  RemoteParSetNotReady();
  KwModSetApi(nullptr);
}

}  // namespace
