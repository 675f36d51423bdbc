// Task control services: error policies, lookups and flags, period changes,
// pointer checks and breakpoints.
#include "KwExecAPI.h"
#include "KwRuntimeServices.h"
#include "sched_fixture.h"

namespace kwtest {
namespace {

using TaskControl = SchedTest;

// Exercises the task control services mostly without starting the scheduler: a test adds tasks,
// calls Ready, then runs cycles by hand with KwRunTaskCycle or calls a service directly. Results
// are read back from the shared tables (task statuses, runtimes, status block) and from captured
// logs, hooks and events. Extra threads appear only where the caller's identity matters or where a
// call has to block. The error test loops over the policies, and each round sets the fixture up
// anew and ends with KwSchedReset, so no fault carries over.
TEST_F(TaskControl, ErrorPoliciesAsConfigured) {
  struct Case {
    int32_t policy;
    // True when _plcerror returns into kw_body_error, which then counts kw_body_after_error; false
    // when the body is abandoned at the call.
    bool bodyGoesOn;
    bool faults;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}, {7, true, true}};
  for (const Case& c : cases) {
    SetUp();
    settings.plcErrorPolicy = c.policy;
    const uint32_t t = AddTask(KW_TASK_CALLBACK, 9, 0);
    Ready();
    SetMain(t, kw_body_error);
    KwRunTaskCycle(&Tcb(t));
    EXPECT_EQ(kw_body_after_error, c.bodyGoesOn ? 1u : 0u) << c.policy;
    EXPECT_EQ(statuses[t].running, 0) << c.policy;
    EXPECT_EQ(runtimes[0].loaded, c.faults ? 0 : 1) << c.policy;
    // The fault code is 0x100 plus the error id, so id 5 gives 0x105. Policy 2 abandons the body
    // but leaves the runtime loaded and the code at 0.
    EXPECT_EQ(B().status.faultCode[0], c.faults ? 0x105 : 0) << c.policy;
    EXPECT_EQ(runtimes[1].loaded, 1);  // only the calling task's runtime
    ASSERT_EQ(Cap().errorHooks.size(), 1u) << c.policy;
    const auto& hook = Cap().errorHooks[0];
    // Slot 0 is the task id and slot 1 the composed fault code, not the raw id 5. Slots 2 to 5
    // repeat the info, source, extra and line that kw_body_error passed, with the source pointer
    // carried as an integer.
    EXPECT_EQ(hook[0], 9u);
    EXPECT_EQ(hook[1], 0x105u);
    EXPECT_EQ(hook[2], 7u);
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t(hook[3])), "main.st");
    EXPECT_EQ(hook[4], 9u);
    EXPECT_EQ(hook[5], 42u);
    EXPECT_TRUE(Logged("!! PLC code error id=5, info=7, source=main.st, line=42"));
    auto events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(uint16_t(0), uint32_t(5))), c.faults ? 1 : 0);
    // The next cycle of the faulted runtime runs nothing.
    kw_body_after_error = 0;
    KwRunTaskCycle(&Tcb(t));
    // Under policy 2 the runtime is still loaded, so the body runs again and gets past the error
    // once more: 1. After a fault the counter stays at the 0 set above.
    EXPECT_EQ(kw_body_after_error, c.faults ? 0u : 1u);
    KwSchedReset();
  }
}

TEST_F(TaskControl, ErrorOutsideAnyTaskFaultsEveryRuntimeAndReturns) {
  settings.plcErrorPolicy = 1;
  AddTask(KW_TASK_CALLBACK, 9, 0);
  Ready(2);
  // A fresh thread runs no task, so no single runtime can be blamed: both are unloaded, and id 3
  // shows up as 0x103 in the second one too. The error hook stays silent.
  std::thread([] { _plcerror(3, 0, nullptr, 0, 0); }).join();
  EXPECT_EQ(runtimes[0].loaded, 0);
  EXPECT_EQ(runtimes[1].loaded, 0);
  EXPECT_EQ(B().status.faultCode[1], 0x103);
  EXPECT_TRUE(Cap().errorHooks.empty());
}

TEST_F(TaskControl, LookupsAndFlags) {
  AddTask(KW_TASK_IO, 1, 1000, 0, "same");
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 1000, 0, "same");
  const uint32_t ev = AddTask(KW_TASK_EVENT, 2, 0, 1, "event");
  Ready(2);
  // Two tasks carry this name; the first in table order wins. The next lookup shows that a prefix
  // does not match.
  EXPECT_EQ(KwGetTcbByName("same"), &Tcb(0));
  EXPECT_EQ(KwGetTcbByName("sam"), nullptr);
  EXPECT_EQ(KwGetTcbByName(nullptr), nullptr);
  // Task id 2 exists in both runtimes, so only the pair of runtime and id picks a task.
  EXPECT_EQ(KwGetTcb(0, 2), &Tcb(cyc));
  EXPECT_EQ(KwGetTcb(1, 2), &Tcb(ev));
  EXPECT_EQ(KwGetTcb(2, 2), nullptr);
  // Only event tasks can be signalled: a cyclic one returns 0 and its event stays unset. Index 3,
  // tried below, is one past the three tasks added.
  EXPECT_EQ(SignalTask(cyc), 0u);
  EXPECT_FALSE(KwEventIsSignalled(kw::sched::TaskEvent(&Tcb(cyc))));
  EXPECT_EQ(SignalTask(ev), 1u);
  EXPECT_TRUE(KwEventIsSignalled(kw::sched::TaskEvent(&Tcb(ev))));
  EXPECT_EQ(SignalTask(3), 0u);
  EXPECT_EQ(KwSignalTaskByTcb(&Tcb(ev)), 1u);
  EXPECT_EQ(KwSignalTaskByTcb(nullptr), 0u);
  // A non-null pointer that is no TCB has to be refused as well, not just null.
  EXPECT_EQ(KwSignalTaskByTcb(reinterpret_cast<TCB*>(&runtimes[0])), 0u);
  EXPECT_EQ(KwEnableTask(3, 1), 0u);
  EXPECT_EQ(KwEnableTask(ev, 0), 1u);
  EXPECT_EQ(Tcb(ev).disabled, 1);
  EXPECT_EQ(KwEnableTask(ev, 1), 1u);
  EXPECT_EQ(Tcb(ev).disabled, 0);
  EXPECT_EQ(KwGetCurrentTcb(), nullptr);
  // The current task is found by matching the calling thread's id, cut to 32 bits, with
  // lastRunner. Writing it here makes the test thread pass for the cyclic task's runner, which the
  // enable by thread below relies on too.
  Tcb(cyc).lastRunner = uint32_t(pthread_self());
  EXPECT_EQ(KwGetCurrentTcb(), &Tcb(cyc));
  EXPECT_EQ(KwEnableTaskByThread(uint32_t(pthread_self()), 0), 1u);
  EXPECT_EQ(Tcb(cyc).disabled, 1);
  EXPECT_EQ(KwEnableTaskByThread(12345, 0), 0u);
  EXPECT_EQ(KwIsTaskRunning(0, 2), 0u);                  // no thread
  KwRunTaskCycle(reinterpret_cast<TCB*>(&runtimes[0]));  // not a TCB: ignored
  EXPECT_EQ(KwRunPlcTasks(0, 1), 0u);                    // scheduler not running
  EXPECT_EQ(KwHaltPlcTasks(0), 0u);
}

TEST_F(TaskControl, PeriodChanges) {
  AddTask(KW_TASK_IO, 1, 1000, 0, "io");
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 2, 4000, 0, "cyclic");
  Ready();
  EXPECT_EQ(KwSetTaskPeriod(0, 99, 1000), 0u);
  EXPECT_TRUE(
      Logged("Request to set the execution period of an invalid PLC task recevied (run-time ID: 0 - task ID: 99)"));
  EXPECT_EQ(KwApplyTaskConfig(0), 1u);  // nothing changed
  EXPECT_FALSE(Logged("** Checking new PLC task configuration..."));
  EXPECT_EQ(KwSetTaskPeriod(0, 2, 4000), 1u);  // same value: no change
  EXPECT_EQ(kw::sched::S().taskConfigChanged.load(), 0);
  EXPECT_EQ(KwSetTaskPeriod(0, 2, 3500), 1u);
  EXPECT_TRUE(Logged("** PLC task cyclic's execution period set to 3500 [us]"));
  // The new period shows in the status at once, before KwApplyTaskConfig has judged it.
  EXPECT_EQ(statuses[cyc].periodUs, 3500u);
  // Not a multiple of the I/O period: refused, the runtime's periods restored.
  EXPECT_EQ(KwApplyTaskConfig(0), 0u);
  EXPECT_TRUE(Logged("!! Invalid PLC task configuration"));
  EXPECT_TRUE(Logged("PLC task cyclic's execution period reset to its default value (4000 [us])"));
  EXPECT_EQ(statuses[cyc].periodUs, 4000u);
  // The divider is the task period over the I/O period: 4000 / 1000 = 4, and 8 once 8000 is
  // applied below.
  EXPECT_EQ(Tcb(cyc).divider, 4u);
  EXPECT_EQ(kw::sched::S().taskConfigChanged.load(), 1);  // stays set
  EXPECT_EQ(KwClearTaskConfigChanged(), 1u);
  EXPECT_EQ(KwSetTaskPeriod(0, 2, 8000), 1u);
  EXPECT_EQ(KwApplyTaskConfig(0), 1u);  // valid, not running: applies at the next start
  EXPECT_EQ(Tcb(cyc).divider, 8u);
  EXPECT_EQ(g_restartRequests, 0);
  // Zero asks for the configured default, so 8000 goes back to 4000.
  EXPECT_EQ(KwSetTaskPeriod(0, 2, 0), 1u);
  EXPECT_TRUE(Logged("Request to set PLC task cyclic's execution period to its default value (4000 [us]) received"));
  EXPECT_EQ(statuses[cyc].periodUs, 4000u);
  host.ioPeriodOverride = 500;
  EXPECT_EQ(KwSetTaskPeriod(0, 1, 2000), 1u);
  // With an I/O period override in place the request still returns 1, but the I/O task's period
  // stays at 1000 and does not become 2000.
  EXPECT_EQ(statuses[0].periodUs, 1000u);
}

// Accepts one address that lies in none of the test's areas, so the 0x1234 case passes only if
// this function is consulted.
uint32_t CustomCheck(const void* address) { return reinterpret_cast<uintptr_t>(address) == 0x1234 ? 1 : 0; }
uint8_t g_coreArea[64];
void CoreArea(uintptr_t* base, uint32_t* size) {
  *base = reinterpret_cast<uintptr_t>(g_coreArea);
  *size = sizeof(g_coreArea);
}

TEST_F(TaskControl, PointerChecks) {
  // One buffer with gaps between the areas, so that no area borders another.
  alignas(8) static uint8_t mem[256];
  uint8_t* data = mem;         // 32 bytes
  uint8_t* ret = mem + 64;     // 16
  uint8_t* bit = mem + 96;     // 8
  uint8_t* block = mem + 128;  // 40
  runtimes[0].data = data;
  runtimes[0].dataSize = 32;
  runtimes[0].ret = ret;
  runtimes[0].retSize = 16;
  runtimes[0].bit = bit;
  runtimes[0].bitSize = 8;
  DataBlockDescriptor desc{};
  const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(block));
  memcpy(desc.address, &address, 4);
  // Ten elements of 4 bytes make a block of 40 bytes: offset 39 is the last one inside, 40 the
  // first outside.
  desc.elems[0] = 10;
  desc.elemSize[0] = 4;
  runtimes[0].dataBlocks = &desc;
  runtimes[0].dataBlockCount = 1;
  Named() = {{"CustomCheckPointers", reinterpret_cast<void*>(&CustomCheck)}};
  KwSchedWiring wiring;
  wiring.getDataBlockAddress = GetBlock;
  wiring.findFunction = FindNamed;
  wiring.getCoreDataBlockArea = CoreArea;
  KwSchedSetWiring(wiring);
  settings.fullRuntimeCheckOfPointers = 1;
  AddTask(KW_TASK_CALLBACK, 1, 0);
  Ready();
  // The cases probe the edges, where an off-by-one would show: the last byte of an area passes and
  // the first byte after it fails. The rest are a gap address, null and a runtime index that does
  // not exist.
  struct Case {
    uint16_t rt;
    const void* address;
    uint32_t result;
  } cases[] = {
      {0, data, 1},       {0, data + 31, 1},
      {0, data + 32, 0},  {0, ret + 15, 1},
      {0, ret + 16, 0},   {0, bit, 1},
      {0, bit + 8, 0},    {0, g_coreArea + 63, 1},
      {0, block + 39, 1}, {0, block + 40, 0},
      {0, mem + 250, 0},  {0, nullptr, 0},
      {5, data, 0},       {0, reinterpret_cast<void*>(0x1234), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(KwCheckPointer(c.rt, c.address), c.result) << c.address;
  EXPECT_TRUE(Logged("!!! KwCheckPointer FAILED for address"));
  // With one runtime, _checkptr checks against runtime 0 from any thread.
  uint32_t fromThread = 0;
  std::thread([&] { fromThread = _checkptr(data + 1); }).join();
  EXPECT_EQ(fromThread, 1u);
}

// Blocks inside KwBreakpointHit until released, so a count still at 0 means the breakpoint holds
// its thread.
void HitBreakpoint(uint32_t bp, std::atomic<int>* done) {
  KwBreakpointHit(bp, 0x1000 + bp);
  done->fetch_add(1);
}

TEST_F(TaskControl, BreakpointsHoldUntilEveryOneIsReleased) {
  AddTask(KW_TASK_CALLBACK, 1, 0);
  Ready();
  EXPECT_EQ(KwBreakpointHit(1, 0), 0u);
  EXPECT_TRUE(Logged("BRKPT: no breakpoint support configured"));
  runtimes[0].breakpointSupport = 1;
  // Each breakpoint owns one bit of a 32-bit mask, so 31 is the highest usable number.
  EXPECT_EQ(KwBreakpointHit(32, 0), 0u);
  uint8_t& fed = UseHostStatus().watchdogFed;
  KwSchedSetSettings(settings);
  std::atomic<int> first{0}, second{0};
  std::thread a(HitBreakpoint, 1, &first);
  std::thread b(HitBreakpoint, 2, &second);
  // Breakpoints 1 and 2 set bits 1 and 2: 2 + 4 = 6. Waiting for both makes sure that both threads
  // are held before the first release.
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&runtimes[0].breakpointRequestMask, __ATOMIC_SEQ_CST) == 6u; }));
  EXPECT_EQ(B().status.haltedAtBreakpoint, 1);
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&fed, __ATOMIC_SEQ_CST) == 1; }));  // fed while halted
  // Mask 2 is bit 1 alone, so only breakpoint 1 goes on.
  __atomic_store_n(&runtimes[0].breakpointReleaseMask, 2u, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(WaitFor([&] { return first.load() == 1; }));
  a.join();
  EXPECT_EQ(B().status.haltedAtBreakpoint, 1);  // breakpoint 2 still holds
  EXPECT_EQ(second.load(), 0);
  __atomic_store_n(&runtimes[0].breakpointReleaseMask, 4u, __ATOMIC_SEQ_CST);
  b.join();
  EXPECT_EQ(B().status.haltedAtBreakpoint, 0);
  // Each thread that leaves clears its request and release bits, so a stale release cannot let the
  // next hit slip through.
  EXPECT_EQ(runtimes[0].breakpointRequestMask, 0u);
  EXPECT_EQ(runtimes[0].breakpointReleaseMask, 0u);
  // These threads run no task, hence the task number 65535 (0xFFFF); the address is 0x1000 + 1.
  EXPECT_TRUE(Logged("BRKPT: breakpoint 1 hit at 00001001, task 65535 (period 100 ms, realtime 0)"));
  EXPECT_TRUE(Logged("BRKPT: breakpoint 2 leaved"));
}

// The services fit their slots of the two tables and work through them.
TEST_F(TaskControl, ServicesFitTheirTableSlots) {
  // An assignment compiles only while the service's signature matches the slot's type, so a
  // changed signature breaks the build here.
  KwExecAPI api{};
  api.KwGetPlcErrorPolicy = KwGetPlcErrorPolicy;
  api.KwRunPlcTasks = KwRunPlcTasks;
  api.KwHaltPlcTasks = KwHaltPlcTasks;
  api.KwIsSchedulerRunning = KwIsSchedulerRunning;
  api.KwStartAsyncTasks = KwStartAsyncTasks;
  api.KwStopAsyncTasks = KwStopAsyncTasks;
  api.KwSetExternalTiming = KwSetExternalTiming;
  api.KwIsExternalTimingActive = KwIsExternalTimingActive;
  api.KwExternalTimingSignal = KwExternalTimingSignal;
  api.KwCheckPointer = KwCheckPointer;
  api.SignalTask = SignalTask;
  api.KwSignalTaskByTcb = KwSignalTaskByTcb;
  api.KwEnableTask = KwEnableTask;
  api.KwEnableTaskByThread = KwEnableTaskByThread;
  api.KwIsTaskRunning = KwIsTaskRunning;
  api.KwGetCurrentTcb = KwGetCurrentTcb;
  api.KwGetTcbByThread = KwGetTcbByThread;
  api.KwGetTcb = KwGetTcb;
  api.KwGetTcbByName = KwGetTcbByName;
  api.KwRunTaskCycle = KwRunTaskCycle;
  KwRuntimeServices services{};
  services.KwClearTaskConfigChanged = KwClearTaskConfigChanged;
  services.KwSetTaskPeriod = KwSetTaskPeriod;
  services.KwApplyTaskConfig = KwApplyTaskConfig;
  services.KwBreakpointHit = KwBreakpointHit;
  const uint32_t t = AddTask(KW_TASK_CALLBACK, 4, 0, 0, "callback");
  Ready();
  SetMain(t, kw_body_0);
  TCB* tcb = api.KwGetTcbByName("callback");
  ASSERT_EQ(tcb, &Tcb(t));
  api.KwRunTaskCycle(tcb);
  EXPECT_EQ(Count(0), 1u);
  // The cycle above ran on this thread and recorded it as the task's last runner, so the lookup
  // succeeds without setting lastRunner by hand.
  EXPECT_EQ(api.KwGetCurrentTcb(), tcb);
  EXPECT_EQ(services.KwSetTaskPeriod(0, 4, 5000), 1u);
  EXPECT_EQ(services.KwClearTaskConfigChanged(), 1u);
}

}  // namespace
}  // namespace kwtest
