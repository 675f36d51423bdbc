// Fixture of the serial plug-in's tests: the plug-in's functions linked in,
// a fake core, and ptys as the devices (ttyS0 and ttyS1, more on demand).
// Every slot is closed again after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FakeExecApi.h"
#include "KwModuleSupport.h"
#include "KwTcb.h"
#include "SerialCommConfig.h"
#include "SerialPorts.h"
#include "SerialPtyDouble.h"

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dev.Dir().empty());
    ttyS0 = dev.AddPty("ttyS0");
    ttyS1 = dev.AddPty("ttyS1");
    ASSERT_GE(ttyS0, 0);
    ASSERT_GE(ttyS1, 0);
    UseApi();
    Serial_Init();
  }
  void TearDown() override {
    fake.currentTcb = nullptr;
    fake.functions.clear();
    Serial_Init();
    Serial_Shutdown();
    KwModSetApi(nullptr);
  }
  // Hands the plug-in the fake's table again (it keeps a copy).
  void UseApi() { KwModSetApi(&fake.api); }

  // Runs the calls that follow as the given PLC task (nullptr: no task).
  void RunAs(uint16_t taskType, uint8_t asTimed = 0) {
    tcb = TCB{};
    tcb.taskType = taskType;
    tcb.asTimed = asTimed;
    fake.currentTcb = &tcb;
  }

  // COM 1 (ttyS0), 9600 8N1, open: the slot.
  int32_t OpenCom1() { return Serial_ConfigPort(1, 9600, 0, 8, 0, 1); }

  FakeExecApi fake;
  SerialPtyDouble dev;
  TCB tcb{};
  int ttyS0 = -1;
  int ttyS1 = -1;
};
