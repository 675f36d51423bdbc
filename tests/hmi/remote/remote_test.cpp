// Remote parameters through the recording register model: requests and
// their results for every kind of device, the cache, and its service thread.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "FakeExecApi.h"
#include "HmiEvents.h"
#include "HmiInput.h"
#include "HmiPageStack.h"
#include "HmiParams.h"
#include "HmiRemote.h"
#include "HmiRemoteCache.h"
#include "KwModuleSupport.h"
#include "KwTcb.h"
#include "RegisterModel.h"
#include "kw_clock.h"
#include "support/WaitFor.h"

namespace {

using Calls = std::vector<std::string>;

// Device slots of the fixture.
constexpr uint32_t kRtu = 1, kTcp = 2, kCan = 3, kLocal = 4, kUnassigned = 9;
constexpr uint8_t kRtuSlave = 5, kCanNode = 9;
constexpr uint32_t kTcpAddress = 192u << 24 | 168u << 16 | 1u << 8 | 20u;

// IEC type codes.
constexpr uint8_t kBool = 1, kSint = 2, kUsint = 3, kInt = 5, kUint = 6, kDint = 9, kUdint = 10, kLreal = 16,
                  kReal = 15, kString = 17;

using kwtest::WaitFor;

class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    KwModSetApi(&core.api);
    model.RegisterAll(core);
    RemoteParInit();
    ASSERT_EQ(RemoteParAssignNode(kRtu, kRemoteModbusRtu, kRtuSlave), 1u);
    ASSERT_EQ(RemoteParAssignNode(kTcp, kRemoteModbusTcp, kTcpAddress), 1u);
    ASSERT_EQ(RemoteParAssignNode(kCan, kRemoteCanopen, kCanNode), 1u);
    ASSERT_EQ(RemoteParAssignNode(kLocal, kRemoteLocal, 0), 1u);
    model.ClearCalls();
    HmiResetEvents();
  }
  void TearDown() override {
    RemoteServiceStop();
    RemoteParSetNotReady();
    RemoteCacheClear();
    HmiResetParams();
    KwModSetApi(nullptr);
  }

  FakeExecApi core;
  RegisterModel model;
};

TEST_F(Remote, ReadsFromEveryKindOfDevice) {
  model.SetRegister(kRtuSlave, 10, 0xFFFE);
  model.SetRegister(kRtuSlave, 20, 0x5678);
  model.SetRegister(kRtuSlave, 21, 0x1234);
  model.SetRegister(3, 30, 0x00AB);  // TCP handle 3
  model.SetObject(kCanNode, 0x2000, 2, 0xCAFEF00D);
  const float real = 2.5f;
  uint32_t realBits;
  memcpy(&realBits, &real, 4);
  model.SetRegister(kRtuSlave, 40, static_cast<uint16_t>(realBits));
  model.SetRegister(kRtuSlave, 41, static_cast<uint16_t>(realBits >> 16));
  struct Case {
    const char* what;
    uint32_t device, number, subindex;
    uint8_t type;
    uint32_t result;
    std::vector<uint8_t> stored;  // the bytes written to the variable
    Calls calls;
  } cases[] = {
      {"RTU INT", kRtu, 10, 0, kInt, 0, {0xFE, 0xFF}, {"rtu get h=5 r=10 t=3 to=500"}},
      {"RTU BOOL", kRtu, 30, 0, kBool, 0, {0x00}, {"rtu get h=5 r=30 t=10 to=500"}},
      {"RTU USINT", kRtu, 10, 0, kUsint, 0, {0xFE}, {"rtu get h=5 r=10 t=1 to=500"}},
      {"RTU SINT travels as INT", kRtu, 10, 0, kSint, 0, {0xFE}, {"rtu get h=5 r=10 t=3 to=500"}},
      {"RTU UINT", kRtu, 10, 0, kUint, 0, {0xFE, 0xFF}, {"rtu get h=5 r=10 t=4 to=500"}},
      {"RTU DINT", kRtu, 20, 0, kDint, 0, {0x78, 0x56, 0x34, 0x12}, {"rtu get h=5 r=20 t=6 to=500"}},
      {"RTU UDINT", kRtu, 20, 0, kUdint, 0, {0x78, 0x56, 0x34, 0x12}, {"rtu get h=5 r=20 t=7 to=500"}},
      {"RTU REAL",
       kRtu,
       40,
       0,
       kReal,
       0,
       {static_cast<uint8_t>(realBits), static_cast<uint8_t>(realBits >> 8), static_cast<uint8_t>(realBits >> 16),
        static_cast<uint8_t>(realBits >> 24)},
       {"rtu get h=5 r=40 t=9 to=500"}},
      {"TCP through the slave's handle", kTcp, 30, 0, kUint, 0, {0xAB, 0x00}, {"tcp get h=3 r=30 t=4 to=500"}},
      {"SDO", kCan, 0x2000, 2, kUdint, 0, {0x0D, 0xF0, 0xFE, 0xCA}, {"sdo upload n=9 i=0x2000 s=2 size=4 to=500"}},
      {"SDO of one byte", kCan, 0x2000, 2, kUsint, 0, {0x0D}, {"sdo upload n=9 i=0x2000 s=2 size=1 to=500"}},
      {"Modbus with a subindex", kRtu, 10, 1, kInt, 1, {}, {}},
      {"a STRING over Modbus", kRtu, 10, 0, kString, 2, {}, {"rtu get h=5 r=10 t=255 to=500"}},
      {"a slot never assigned", kUnassigned, 10, 0, kInt, 2, {}, {}},
      {"the slot is the device's low byte",
       0x100 + kRtu,
       10,
       0,
       kInt,
       0,
       {0xFE, 0xFF},
       {"rtu get h=5 r=10 t=3 to=500"}},
      {"LREAL is not accepted", kRtu, 10, 0, kLreal, 3, {}, {}},
      {"nor type 0", kRtu, 10, 0, 0, 3, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    model.ClearCalls();
    uint8_t out[8];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Video_GetParam(k.device, k.number, k.subindex, out, k.type), k.result);
    EXPECT_EQ(model.Calls(), k.calls);
    std::vector<uint8_t> stored(out, out + k.stored.size());
    EXPECT_EQ(stored, k.stored);
    EXPECT_EQ(out[k.stored.size()], 0xEE) << "stored beyond the variable";
  }
}

TEST_F(Remote, DeviceFailuresBecomeResults) {
  struct Case {
    uint32_t device;
    int modbus;
    uint32_t abort;
    uint32_t result;
  } cases[] = {
      {kRtu, -323, 0, 1},       {kRtu, -324, 0, 9},       {kRtu, -7, 0, 2},         {kTcp, -323, 0, 1},
      {kCan, 0, 0x06070010, 3}, {kCan, 0, 0x06010002, 4}, {kCan, 0, 0x06020000, 1}, {kCan, 0, 0x06090011, 1},
      {kCan, 0, 0x06070012, 9}, {kCan, 0, 0x06090031, 7}, {kCan, 0, 0x06090032, 6}, {kCan, 0, 0x05040000, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.device << " " << k.modbus << " " << std::hex << k.abort);
    model.modbusResult = k.modbus;
    model.sdoAbort = k.abort;
    int32_t v = 0;
    EXPECT_EQ(Video_GetParam(k.device, 1, 0, &v, kDint), k.result);
    EXPECT_EQ(Video_SetParam(k.device, 1, 0, &v, kInt), k.result);
  }
}

TEST_F(Remote, WritesToEveryKindOfDevice) {
  struct Case {
    const char* what;
    uint32_t device, number;
    uint8_t type;
    uint32_t value;
    int modbus;
    uint32_t result;
    Calls calls;
  } cases[] = {
      {"INT: one register", kRtu, 10, kInt, 0x1234, 0, 0, {"rtu set h=5 r=10 t=5 v=0x1234 to=500 f=1"}},
      {"BOOL", kTcp, 11, kBool, 1, 0, 0, {"tcp set h=3 r=11 t=5 v=0x1 to=500 f=1"}},
      {"SINT -3 as INT", kRtu, 12, kSint, 0xFD, 0, 0, {"rtu set h=5 r=12 t=5 v=0xfffd to=500 f=1"}},
      {"DINT: low half, then the high half in the next register",
       kRtu,
       20,
       kDint,
       0x12345678,
       0,
       0,
       {"rtu set h=5 r=20 t=5 v=0x5678 to=500 f=1", "rtu set h=5 r=21 t=5 v=0x1234 to=500 f=1"}},
      {"a failed first half ends the write",
       kTcp,
       20,
       kUdint,
       0x12345678,
       -323,
       1,
       {"tcp set h=3 r=20 t=5 v=0x5678 to=500 f=1"}},
      {"SDO", kCan, 0x2001, kUdint, 0xA1B2C3D4, 0, 0, {"sdo download n=9 i=0x2001 s=0 size=4 v=0xa1b2c3d4 to=500"}},
      {"SDO of two bytes", kCan, 0x2001, kUint, 0x0102, 0, 0, {"sdo download n=9 i=0x2001 s=0 size=2 v=0x102 to=500"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    model.ClearCalls();
    model.modbusResult = k.modbus;
    EXPECT_EQ(Video_SetParam(k.device, k.number, 0, &k.value, k.type), k.result);
    EXPECT_EQ(model.Calls(), k.calls);
  }
  // The DINT is read back whole from its two registers.
  model.modbusResult = 0;
  int32_t back = 0;
  EXPECT_EQ(Video_GetParam(kRtu, 20, 0, &back, kDint), 0u);
  EXPECT_EQ(back, 0x12345678);
}

// A BOOL variable is one byte: the write takes that byte alone.
TEST_F(Remote, WriteReadsOnlyTheVariablesBytes) {
  uint8_t block[4] = {1, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(Video_SetParam(kRtu, 7, 0, block, kBool), 0u);
  EXPECT_EQ(model.Calls(), Calls{"rtu set h=5 r=7 t=5 v=0x1 to=500 f=1"});
}

TEST_F(Remote, LocalParameterDatabase) {
  core.parameters[500] = {0x34, 0x12};
  int16_t v = 0;
  EXPECT_EQ(Video_GetParam(kLocal, 500, 0, &v, kInt), 0u);
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(Video_GetParam(kLocal, 501, 0, &v, kInt), 1u);  // unknown number
  EXPECT_EQ(Video_GetParam(kLocal, 500, 1, &v, kInt), 1u);  // a subindex
  const int32_t w = 0x0A0B0C0D;
  EXPECT_EQ(Video_SetParam(kLocal, 502, 0, &w, kDint), 0u);
  EXPECT_EQ(core.parameters[502], (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
  // Texts: the 32 characters of the request, the NUL after them.
  EXPECT_EQ(Video_SetParam(kLocal, 503, 0, "pump 1", kString), 0u);
  EXPECT_EQ(core.parameters[503], (std::vector<uint8_t>{'p', 'u', 'm', 'p', ' ', '1'}));
  const std::string long40(40, 'x');
  core.parameters[504].assign(long40.begin(), long40.begin() + 32);
  char text[33];
  memset(text, 'y', sizeof(text));
  EXPECT_EQ(Video_GetParam(kLocal, 504, 0, text, kString), 0u);
  EXPECT_EQ(std::string(text), std::string(32, 'x'));
  EXPECT_EQ(Video_SetParam(kLocal, 505, 0, long40.c_str(), kString), 0u);
  EXPECT_EQ(core.parameters[505].size(), 32u);
  EXPECT_TRUE(model.Calls().empty());
}

// I/O and cyclic tasks and tasks marked asTimed may not wait for a device:
// 2 without a call, even for the local database.
TEST_F(Remote, TasksThatMayNotWaitAreRefused) {
  core.parameters[500] = {1, 0};
  struct Case {
    uint16_t taskType;
    uint8_t asTimed;
    uint32_t result;
  } cases[] = {{KW_TASK_IO, 0, 2},    {KW_TASK_CYCLIC, 0, 2},     {KW_TASK_BACKGROUND, 1, 2},
               {KW_TASK_EVENT, 0, 0}, {KW_TASK_BACKGROUND, 0, 0}, {KW_TASK_WORKER, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.taskType);
    TCB tcb{};
    tcb.taskType = k.taskType;
    tcb.asTimed = k.asTimed;
    core.currentTcb = &tcb;
    int16_t v = 0;
    EXPECT_EQ(Video_GetParam(kLocal, 500, 0, &v, kInt), k.result);
    EXPECT_EQ(Video_SetParam(kRtu, 1, 0, &v, kInt), k.result);
    core.currentTcb = nullptr;
  }
  EXPECT_EQ(model.Calls().size(), 3u);  // the three tasks that may wait
}

TEST_F(Remote, NotReadyAfterTheStop) {
  RemoteParSetNotReady();
  int16_t v = 0;
  EXPECT_EQ(Video_GetParam(kRtu, 1, 0, &v, kInt), 11u);
  EXPECT_EQ(Video_SetParam(kLocal, 1, 0, &v, kInt), 11u);
  RemoteParInit();  // the start clears the slots
  EXPECT_EQ(Video_GetParam(kRtu, 1, 0, &v, kInt), 2u);
  EXPECT_TRUE(model.Calls().empty());
}

TEST_F(Remote, AssigningSlots) {
  struct Case {
    const char* what;
    uint32_t slot;
    uint8_t kind;
    uint32_t address;
    int32_t tcpHandle;
    uint32_t result;
    Calls calls;
  } cases[] = {
      {"RTU slave 247", 20, kRemoteModbusRtu, 247, 0, 1, {"rtu assign 247 247"}},
      {"RTU slave 0", 21, kRemoteModbusRtu, 0, 0, 0, {}},
      {"RTU slave 248", 21, kRemoteModbusRtu, 0x1F8, 0, 0, {}},
      {"a slot taken", kRtu, kRemoteCanopen, 1, 0, 0, {}},
      {"TCP known", 22, kRemoteModbusTcp, 0x0A000001, 7, 1, {"tcp assigned 10.0.0.1 255"}},
      {"TCP unknown", 23, kRemoteModbusTcp, 0x0A000002, 0, 0, {"tcp assigned 10.0.0.2 255"}},
      {"kind 5", 24, 5, 0, 0, 0, {}},
      {"slot 256", 256, kRemoteLocal, 0, 0, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    model.ClearCalls();
    model.tcpHandle = k.tcpHandle;
    EXPECT_EQ(RemoteParAssignNode(k.slot, k.kind, k.address), k.result);
    EXPECT_EQ(model.Calls(), k.calls);
  }
}

// --- the cache ----------------------------------------------------------------

TEST_F(Remote, CacheEntriesPerPageAndOwner) {
  ASSERT_EQ(Video_ResetMaps(5), 5u);  // the page on top of the page stack
  const uint32_t a = RemoteCacheAddress(kRtu, 10, 0), b = RemoteCacheAddress(kRtu, 11, 0);
  void* value = nullptr;
  RemoteCacheEntry* e1 = nullptr;
  ASSERT_EQ(RemoteCacheRegister(100, a, kInt, &value, &e1), 1u);
  ASSERT_NE(value, nullptr);
  // The same owner on the same page finds its entry again.
  RemoteCacheEntry* again = nullptr;
  EXPECT_EQ(RemoteCacheRegister(100, a, kInt, nullptr, &again), 1u);
  EXPECT_EQ(again, e1);
  // Owner 0 entries are told apart by their address.
  RemoteCacheEntry *z1 = nullptr, *z2 = nullptr;
  EXPECT_EQ(RemoteCacheRegister(0, a, kInt, nullptr, &z1), 1u);
  EXPECT_EQ(RemoteCacheRegister(0, b, kInt, nullptr, &z2), 1u);
  EXPECT_NE(z1, z2);
  // Another page makes its own entry.
  ASSERT_EQ(Video_ResetMaps(6), 6u);
  RemoteCacheEntry* other = nullptr;
  EXPECT_EQ(RemoteCacheRegister(100, a, kInt, nullptr, &other), 1u);
  EXPECT_NE(other, e1);
  EXPECT_EQ(RemoteCacheCount(), 4u);

  // Status: the entry's own address gives its status; another address marks
  // it 3 until it is re-targeted.
  EXPECT_EQ(RemoteCacheStatus(e1, a), kCacheNew);
  EXPECT_EQ(RemoteCacheRetarget(100, b, kInt, e1), 0u);  // not status 3
  EXPECT_EQ(RemoteCacheStatus(e1, b), kCacheOtherAddress);
  EXPECT_EQ(RemoteCacheRetarget(200, b, kInt, e1), 0u);  // another owner
  EXPECT_EQ(RemoteCacheRetarget(100, b, kInt, e1), 1u);
  EXPECT_EQ(RemoteCacheStatus(e1, b), kCacheNew);

  // Leaving page 6 frees its entries; a freed entry has status 2.
  RemoteCacheFreePage(6);
  EXPECT_EQ(RemoteCacheCount(), 3u);
  EXPECT_EQ(RemoteCacheStatus(other, a), kCacheFailed);
  EXPECT_FALSE(RemoteCacheRead(other, &value, 4));
  RemoteCacheClear();
  EXPECT_EQ(RemoteCacheCount(), 0u);
  EXPECT_EQ(HmiPageStackTop(), 0u);
}

TEST_F(Remote, CacheHoldsOneHundredEntries) {
  for (uint32_t i = 0; i < kCacheEntries; ++i) {
    RemoteCacheEntry* e = nullptr;
    ASSERT_EQ(RemoteCacheRegister(i + 1, RemoteCacheAddress(kRtu, i, 0), kInt, nullptr, &e), 1u) << i;
  }
  void* value = &value;
  RemoteCacheEntry* e = reinterpret_cast<RemoteCacheEntry*>(&value);
  EXPECT_EQ(RemoteCacheRegister(1000, RemoteCacheAddress(kRtu, 1, 0), kInt, &value, &e), 0u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(e, nullptr);
}

// --- the service thread -------------------------------------------------------

class RemoteService : public Remote {
 protected:
  void SetUp() override {
    Remote::SetUp();
    ASSERT_TRUE(RemoteServiceStart());
  }
  // Waits for `n` more passes of the thread.
  bool Passes(uint32_t n) {
    const uint32_t target = RemoteServicePasses() + n;
    return WaitFor([&] { return RemoteServicePasses() >= target; });
  }
};

TEST_F(RemoteService, ReadsWritesAndStringsThroughTheCache) {
  model.SetRegister(kRtuSlave, 10, 0x00FE);
  model.SetRegister(kRtuSlave, 20, 0x5678);
  model.SetRegister(kRtuSlave, 21, 0x1234);
  core.parameters[600].assign({'o', 'p', 'e', 'n'});
  struct Entry {
    uint32_t address;
    uint8_t type;
    RemoteCacheEntry* entry;
  } entries[] = {{RemoteCacheAddress(kRtu, 10, 0), kUsint, nullptr},
                 {RemoteCacheAddress(kRtu, 10, 0), kInt, nullptr},
                 {RemoteCacheAddress(kRtu, 20, 0), kDint, nullptr},
                 {RemoteCacheAddress(kLocal, 600, 0), kString, nullptr}};
  uint32_t owner = 1;
  for (Entry& e : entries) ASSERT_EQ(RemoteCacheRegister(owner++, e.address, e.type, nullptr, &e.entry), 1u);
  ASSERT_TRUE(WaitFor([&] { return RemoteCacheStatus(entries[3].entry, entries[3].address) == kCacheValid; }));
  ASSERT_TRUE(Passes(1));
  uint8_t u8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  char text[kCacheValueSize];
  ASSERT_TRUE(RemoteCacheRead(entries[0].entry, &u8, 1));
  ASSERT_TRUE(RemoteCacheRead(entries[1].entry, &i16, 2));
  ASSERT_TRUE(RemoteCacheRead(entries[2].entry, &i32, 4));
  ASSERT_TRUE(RemoteCacheRead(entries[3].entry, text, sizeof(text)));
  EXPECT_EQ(u8, 0xFE);
  EXPECT_EQ(i16, 0x00FE);
  EXPECT_EQ(i32, 0x12345678);
  EXPECT_STREQ(text, "open");

  // Writes go out on the next pass, 32 bits into two registers.
  const int32_t w = 0x0BADCAFE;
  ASSERT_TRUE(RemoteCacheWrite(entries[2].entry, &w, 4));
  ASSERT_TRUE(RemoteCacheWrite(entries[3].entry, "closed", 7));
  ASSERT_TRUE(Passes(2));  // a whole pass began after the writes
  EXPECT_EQ(RemoteCacheStatus(entries[2].entry, entries[2].address), kCacheValid);
  EXPECT_EQ(RemoteCacheStatus(entries[3].entry, entries[3].address), kCacheValid);
  RemoteServiceStop();  // the fake core's parameters are the thread's until it ended
  EXPECT_EQ(model.Register(kRtuSlave, 20), 0xCAFE);
  EXPECT_EQ(model.Register(kRtuSlave, 21), 0x0BAD);
  EXPECT_EQ(std::string(core.parameters[600].begin(), core.parameters[600].end()), "closed");
}

// A failed write from the cache marks the entry failed and posts event
// (2, code) into the event ring.
TEST_F(RemoteService, FailedWritePostsAnEvent) {
  const uint32_t address = RemoteCacheAddress(kCan, 0x3000, 1);
  RemoteCacheEntry* e = nullptr;
  ASSERT_EQ(RemoteCacheRegister(1, address, kUdint, nullptr, &e), 1u);
  model.sdoAbort = 0x06090031;  // value too high
  const uint32_t v = 99;
  ASSERT_TRUE(RemoteCacheWrite(e, &v, 4));
  uint32_t event = 0;
  ASSERT_TRUE(WaitFor([&] { return (event = Video_GetEvent()) != 0; }));
  EXPECT_EQ(event, 2u | 102u << 16);
  EXPECT_EQ(RemoteCacheStatus(e, address), kCacheFailed);
}

// The control writes while the thread waits for the device's answer to a
// read: the device's old value must not overwrite the new one, which goes
// out on the next pass.
TEST_F(RemoteService, WriteRacingARead) {
  const uint32_t address = RemoteCacheAddress(kRtu, 50, 0);
  model.SetRegister(kRtuSlave, 50, 111);
  RemoteCacheEntry* e = nullptr;
  ASSERT_EQ(RemoteCacheRegister(1, address, kInt, nullptr, &e), 1u);
  ASSERT_TRUE(WaitFor([&] { return RemoteCacheStatus(e, address) == kCacheValid; }));
  model.hold = true;
  ASSERT_TRUE(WaitFor([&] { return model.held.load() > 0; }));  // a read waits for the device
  const int ended = model.callsEnded.load();                    // (the service makes one call at a time)
  const int16_t mine = 222;
  ASSERT_TRUE(RemoteCacheWrite(e, &mine, 2));
  model.hold = false;
  ASSERT_TRUE(WaitFor([&] { return model.callsEnded.load() > ended; }));  // the read came back
  int16_t shown = 0;
  ASSERT_TRUE(RemoteCacheRead(e, &shown, 2));
  EXPECT_EQ(shown, 222);
  ASSERT_TRUE(WaitFor([&] { return model.Register(kRtuSlave, 50) == 222; }));
  ASSERT_TRUE(Passes(2));
  ASSERT_TRUE(RemoteCacheRead(e, &shown, 2));
  EXPECT_EQ(shown, 222);
}

// A stop while the thread waits for a slow device ends when the call ends,
// through the flag and the join, and frees the cache.
TEST_F(RemoteService, StopDuringASlowDeviceCall) {
  RemoteCacheEntry* e = nullptr;
  ASSERT_EQ(RemoteCacheRegister(1, RemoteCacheAddress(kRtu, 1, 0), kInt, nullptr, &e), 1u);
  model.delayMs = 400;
  ASSERT_TRUE(WaitFor([&] { return model.inCall.load() > 0; }));
  RemoteServiceStop();
  EXPECT_FALSE(RemoteServiceRunning());
  EXPECT_EQ(model.inCall.load(), 0);  // the call was not cut off
  EXPECT_EQ(RemoteCacheCount(), 0u);
  EXPECT_FALSE(core.LoggedContaining("did not end"));
  EXPECT_TRUE(core.Logged("HMIRemoteServiceTask START"));
  // It starts again.
  model.delayMs = 0;
  ASSERT_TRUE(RemoteServiceStart());
  EXPECT_TRUE(RemoteServiceRunning());
}

// The HMI start and stop: with "remote_params" the service thread runs, the
// input is ready; after the stop every request gives 11.
TEST_F(Remote, HmiStartAndStop) {
  ASSERT_TRUE(HmiParseParams("<params><param name=\"remote_params\" value=\"yes\"/></params>"));
  HmiStart();
  EXPECT_TRUE(RemoteServiceRunning());
  EXPECT_TRUE(HmiIsReady());
  int16_t v = 0;
  EXPECT_EQ(Video_GetParam(kRtu, 1, 0, &v, kInt), 2u);  // the start cleared the slots
  HmiStop();
  EXPECT_FALSE(RemoteServiceRunning());
  EXPECT_FALSE(HmiIsReady());
  EXPECT_EQ(Video_GetParam(kLocal, 1, 0, &v, kInt), 11u);
  // Without "remote_params" no thread runs, but requests work.
  HmiResetParams();
  HmiStart();
  EXPECT_FALSE(RemoteServiceRunning());
  ASSERT_EQ(RemoteParAssignNode(kLocal, kRemoteLocal, 0), 1u);
  core.parameters[1] = {5, 0};
  EXPECT_EQ(Video_GetParam(kLocal, 1, 0, &v, kInt), 0u);
  EXPECT_EQ(v, 5);
  HmiStop();
}

}  // namespace

namespace {

// The "remote_device" plug-in parameter: what reads and what is refused.
TEST(RemoteDeviceParameter, ReadsSlotKindAndAddress) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t slot = 0;
    uint8_t kind = 0;
    uint32_t address = 0;
  } cases[] = {
      {"0 local", true, 0, kRemoteLocal, 0},
      {" 4  local  ", true, 4, kRemoteLocal, 0},
      {"1 modbus_rtu 5", true, 1, kRemoteModbusRtu, 5},
      {"1 modbus_rtu 247", true, 1, kRemoteModbusRtu, 247},
      {"2 modbus_tcp 192.168.1.20", true, 2, kRemoteModbusTcp, kTcpAddress},
      {"255 canopen 127", true, 255, kRemoteCanopen, 127},
      {"256 local", false},
      {"-1 local", false},
      {"3 local 7", false},
      {"1 modbus_rtu 0", false},
      {"1 modbus_rtu 248", false},
      {"1 modbus_rtu 5x", false},
      {"1 modbus_rtu -5", false},
      {"1 modbus_rtu", false},
      {"2 modbus_tcp 192.168.1", false},
      {"2 modbus_tcp 192.168.1.256", false},
      {"2 modbus_tcp 192.168.1.2000", false},
      {"2 modbus_tcp 192.168.1.20 x", false},
      {"3 canopen 128", false},
      {"3 profibus 5", false},
      {"local", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t slot = 999, address = 999;
    uint8_t kind = 99;
    ASSERT_EQ(RemoteDeviceParse(c.text, &slot, &kind, &address), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(address, c.address);
  }
  EXPECT_FALSE(RemoteDeviceParse(nullptr, nullptr, nullptr, nullptr));
}

// The HMI start assigns the slots of the plug-in parameters and says which
// it could not; a text too long for its field is refused, not read cut.
TEST_F(Remote, TheStartAssignsTheConfiguredDevices) {
  ASSERT_TRUE(
      HmiParseParams("<params><param name=\"remote_device\" value=\"7 local\"/>"
                     "<param name=\"remote_device\" value=\"8 modbus_rtu 12\"/>"
                     "<param name=\"remote_device\" value=\"7 canopen 3\"/>"
                     "<param name=\"remote_device\" value=\"9 modbus_rtu 300\"/>"
                     "<param name=\"remote_device\" value=\"10 local                                             x\"/>"
                     "</params>"));
  HmiStart();
  core.parameters[1] = {42, 0};
  int16_t v = 0;
  EXPECT_EQ(Video_GetParam(7, 1, 0, &v, kInt), 0u);
  EXPECT_EQ(v, 42);
  model.SetRegister(12, 10, 17);
  EXPECT_EQ(Video_GetParam(8, 10, 0, &v, kInt), 0u);
  EXPECT_EQ(v, 17);
  EXPECT_TRUE(core.LoggedContaining("remote_device \"7 canopen 3\" not assigned"));  // slot 7 is taken
  EXPECT_TRUE(core.LoggedContaining("remote_device \"9 modbus_rtu 300\" not assigned"));
  EXPECT_TRUE(core.LoggedContaining("remote_device \"10 local "));
  EXPECT_EQ(Video_GetParam(10, 1, 0, &v, kInt), 2u);
  // The slots of the fixture were cleared by the start.
  EXPECT_EQ(Video_GetParam(kLocal, 1, 0, &v, kInt), 2u);
  HmiStop();
}

}  // namespace
