// Task configuration: TCBs from the task definitions, the task and kind
// lists, the system check and the period check.
#include <sched.h>

#include "config/XMLConfig.h"
#include "sched/KwScheduler.h"
#include "sched_fixture.h"

namespace kwtest {
namespace {

using Config = SchedTest;

// Drives the scheduler's setup on hand-built task and function definitions and checks what comes
// out: TCB fields, task and kind lists, return codes, dividers and log lines. Definitions gathered
// with AddTask and AddFunction go through Configure, which runs ConfigureTasks and then
// CheckSystem; CheckTaskPeriods follows where dividers matter. This first test makes the setter
// calls itself, so that it can look at the TCBs between the two steps. The scheduler state, the
// captured log and the data blocks outlive a single test, so tests with several cases call SetUp
// and KwSchedReset around each one.
TEST_F(Config, FillsTheTcbsFromTheDefinitions) {
  AddTask(KW_TASK_IO, 3, 1000, 0, "io");
  const uint32_t cyc = AddTask(KW_TASK_CYCLIC, 4, 2000, 0, "cyclic", 33);
  defs[cyc].affinityMask = 0x6;
  defs[cyc].procImgType = 2;
  defs[cyc].asTimed = 1;
  const uint32_t ev = AddTask(KW_TASK_EVENT, 5, 0, 1, std::string(70, 'n').c_str());
  defs[ev].eventId = 77;
  AddTask(KW_TASK_BACKGROUND, 6, 100000);
  AddTask(KW_TASK_WORKER, 7, 1500);
  AddTask(KW_TASK_CALLBACK, 8, 0);
  // Configure isn't used here because it also runs CheckSystem, and the configured event id 77
  // would be gone before it could be checked.
  KwSchedSetSettings(settings);
  RuntimeData* rts[2] = {&runtimes[0], &runtimes[1]};
  KwSchedSetRuntimes(rts, 2);
  KwSchedSetTaskDefs(defs.data(), uint32_t(defs.size()));
  ASSERT_EQ(ConfigureTasks(), 0);
  EXPECT_TRUE(Logged("Found 6 TCBs, size 536 bytes each"));
  EXPECT_TRUE(Logged("Task ID 4, is cyclic, prio 33"));
  const TCB& c = Tcb(cyc);
  EXPECT_EQ(c.taskId, 4);
  EXPECT_EQ(c.taskType, KW_TASK_CYCLIC);
  EXPECT_EQ(c.cpuMask, 0x6u);
  EXPECT_EQ(c.routineOrder, 2);
  EXPECT_EQ(c.asTimed, 1);
  EXPECT_EQ(c.runtime, &runtimes[0]);
  EXPECT_EQ(c.mainRoutine, reinterpret_cast<void*>(&KwEmptyRoutine));
  EXPECT_EQ(c.initRoutine, reinterpret_cast<void*>(&KwEmptyRoutine));
  // The event task was added with runtime index 1, so its TCB must point to the second record; the
  // cyclic task used index 0 and got the first.
  EXPECT_EQ(Tcb(ev).runtime, &runtimes[1]);
  EXPECT_EQ(strlen(Tcb(ev).name), 63u);  // cut to 63 characters
  EXPECT_EQ(Tcb(ev).event, 77u);         // the configured event id until the system check
  // Real-time byte by type; callback tasks are in no list.
  const uint8_t realTime[] = {1, 1, 1, 0, 0, 0};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Tcb(i).realTime, realTime[i]) << i;
  uint32_t n = 0;
  // The count comes back through the pointer and the entries are TCB addresses, so the event list
  // must hold the very TCB at index ev, not a copy.
  EXPECT_EQ(KwSchedTaskList(KW_TASK_EVENT, &n)[0], &Tcb(ev));
  EXPECT_EQ(n, 1u);
  KwSchedTaskList(KW_TASK_WORKER, &n);
  EXPECT_EQ(n, 1u);
  // The system check replaces the event id by the task's event.
  CheckSystem();
  EXPECT_NE(Tcb(ev).event, 77u);
  EXPECT_NE(Tcb(cyc).event, 0u);
  // The I/O task gets no event: its field stays 0 while the cyclic and event tasks receive one.
  EXPECT_EQ(Tcb(0).event, 0u);
}

TEST_F(Config, RefusesBadTaskSetsAndMissingBlocks) {
  struct Case {
    std::vector<uint32_t> types;
    // Index into g_missingBlock, where GetBlock subtracts 60000 from the block number: 0 hides
    // PLC_STATUS, 1 the TCBs, 2 TIME.
    int missingBlock;  // -1: none
    const char* message;
  } cases[] = {
      {{KW_TASK_IO, KW_TASK_IO}, -1, "Multiple I/O task definitions"},
      {{KW_TASK_CYCLIC}, -1, "Cyclic task defined without I/O task defined"},
      {{KW_TASK_IO, KW_TASK_BACKGROUND, KW_TASK_BACKGROUND}, -1, "Multiple background task definitions"},
      {{KW_TASK_IO}, 0, "!! System error, can't get PLC_STATUS address"},
      {{KW_TASK_IO}, 1, "!! System error, can't get PLC_TCB address"},
      {{KW_TASK_IO}, 2, "!! System error, can't get TIME address"},
      {std::vector<uint32_t>(101, KW_TASK_EVENT), -1, "Too many task definitions: 101"},
  };
  for (const Case& c : cases) {
    SetUp();
    defs.clear();
    // The task id is the size of defs before the new entry goes in, so a case with three tasks
    // gets the ids 0, 1 and 2 and no id repeats.
    for (uint32_t type : c.types) AddTask(type, uint16_t(defs.size()), 1000);
    if (c.missingBlock >= 0) g_missingBlock[c.missingBlock] = true;
    // A failing ConfigureTasks makes Configure return at once, before it attaches status records
    // or runs CheckSystem, so the -1 comes from the task set or the missing block alone.
    EXPECT_EQ(Configure(), -1) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message;
    KwSchedReset();
  }
}

// A lone background task is accepted with just a log line, and the period check passes too.
// Compare the cyclic task without an I/O task in the test above, which is refused.
TEST_F(Config, NoIoTaskIsNoError) {
  AddTask(KW_TASK_BACKGROUND, 1, 10000);
  ASSERT_EQ(Configure(), 0);
  EXPECT_TRUE(Logged("No I/O task defined"));
  EXPECT_EQ(CheckTaskPeriods(), 1u);
}

TEST_F(Config, KindListsKeepRegistryOrderAndSkipEmptyDefinitions) {
  AddTask(KW_TASK_IO, 1, 1000);
  AddFunction(KWFUNCT_IO, reinterpret_cast<void*>(&kw_body_1), "first");
  // A definition with a null function takes no place in the list. The next one of its kind moves
  // up, so "second" is logged as number 1 and stands at io[1].
  AddFunction(KWFUNCT_IO, nullptr, "without");
  AddFunction(KWFUNCT_POST_IO, reinterpret_cast<void*>(&kw_body_3), "post");
  AddFunction(KWFUNCT_IO, reinterpret_cast<void*>(&kw_body_2), "second");
  AddFunction(KWFUNCT_SERVICE, reinterpret_cast<void*>(&kw_body_4), "service");
  ASSERT_EQ(Configure(), 0);
  uint32_t n = 0;
  void* const* io = KwSchedKindList(KWFUNCT_IO, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(io[0], reinterpret_cast<void*>(&kw_body_1));
  EXPECT_EQ(io[1], reinterpret_cast<void*>(&kw_body_2));
  EXPECT_TRUE(Logged("KWFUNCT_IO 0: first"));
  EXPECT_TRUE(Logged("KWFUNCT_IO 1: second"));
  EXPECT_TRUE(Logged("KWFUNCT_POST_IO 0: post"));
  EXPECT_EQ(KwSchedKindCount(KWFUNCT_SERVICE), 1u);
  // Service functions are counted but not listed: the count is 1, yet the list is null and n is
  // set to 0. A caller must not use KwSchedKindCount as the length of a list from KwSchedKindList.
  EXPECT_EQ(KwSchedKindList(KWFUNCT_SERVICE, &n), nullptr);
  EXPECT_EQ(n, 0u);
}

TEST_F(Config, PeriodCheck) {
  struct Case {
    // The cyclic period must be a whole multiple of the I/O period, and the divider is their
    // quotient: 1000 / 250 gives 4, while 900 / 250 leaves a remainder and is refused. With 260
    // and 1040 the quotient would be a clean 4, so that refusal concerns the I/O period itself. In
    // the last row the override 500 counts instead of 1000, which makes 3000 / 500 = 6.
    uint32_t io, cyclic, override;
    uint32_t result, divider;
    const char* message;
  } cases[] = {
      {250, 1000, 0, 1, 4, nullptr},
      {1000, 1000, 0, 1, 1, nullptr},
      {250, 900, 0, 0, 0, "Period of task 2 isn't multiple of I/O period: 900 us"},
      {1000, 500, 0, 0, 0, "Period of task 2 isn't greater or equal than I/O period: 500 us"},
      {249, 1000, 0, 0, 0, "Invalid I/O period: 249 us (must be > 250 and multiple of 250)"},
      {260, 1040, 0, 0, 0, "Invalid I/O period: 260 us"},
      {0, 1000, 0, 0, 0, "Invalid I/O period: 0 us"},
      {1000, 3000, 500, 1, 6, nullptr},  // the host block's override replaces the io task's period
  };
  for (const Case& c : cases) {
    SetUp();
    defs.clear();
    // Set after SetUp, which clears the host block, and before Configure, which hands its address
    // to the scheduler.
    host.ioPeriodOverride = c.override;
    AddTask(KW_TASK_IO, 1, c.io);
    AddTask(KW_TASK_CYCLIC, 2, c.cyclic);
    ASSERT_EQ(Configure(), 0);
    // A leftover count, so that the 0 expected below shows that the check itself restarts the
    // count.
    Tcb(1).dividerCount = 3;
    EXPECT_EQ(CheckTaskPeriods(), c.result) << c.io << " " << c.cyclic;
    if (c.result == 1) {
      EXPECT_EQ(Tcb(1).divider, c.divider);
      EXPECT_EQ(Tcb(1).dividerCount, 0u);
    }
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message)) << c.message;
    }
    KwSchedReset();
  }
}

TEST_F(Config, SystemCheckTakesRegisteredHooksOrTheSoftwareWatchdog) {
  AddTask(KW_TASK_IO, 1, 1000);
  ASSERT_EQ(Configure(), 0);
  EXPECT_TRUE(Logged("** Watchdog status function not found"));
  EXPECT_TRUE(Logged("** Fault restarted fault function not found"));
  EXPECT_FALSE(Logged("** Fault ack function not found"));  // only looked up with Fault_RESTART
  EXPECT_TRUE(Logged("** Check pointers function not found"));
  EXPECT_TRUE(Logged("** Force secondary plc function not found"));
  EXPECT_EQ(KwSchedWatchdog().start, &SoftWatchdogStart);
  EXPECT_EQ(KwSchedWatchdog().feed, &SoftWatchdogFeed);
  KwSchedReset();

  // SetUp also empties the captured log and the named functions. Without it, messages from the
  // first half could satisfy the expectations of the second.
  SetUp();
  AddTask(KW_TASK_IO, 1, 1000);
  // One registered watchdog function is enough to keep the software watchdog out. The functions
  // that weren't registered stay null and are reported, rather than being filled in from the
  // software one.
  Named() = {{"Watchdog_STATUS", reinterpret_cast<void*>(&SoftWatchdogStatus)},
             {"Fault_RESTART", reinterpret_cast<void*>(&SoftWatchdogManageReset)},
             {"CyclicTask_SIGNAL", reinterpret_cast<void*>(&kw_body_0)}};
  ASSERT_EQ(Configure(), 0);
  EXPECT_TRUE(Logged("** Watchdog feed function not found"));
  EXPECT_TRUE(Logged("** Watchdog start function not found"));
  EXPECT_TRUE(Logged("** Watchdog manage function not found"));
  EXPECT_TRUE(Logged("** Watchdog disable function not found"));
  EXPECT_TRUE(Logged("** Fault ack function not found"));
  EXPECT_TRUE(Logged("** Cyclic task signal function found"));
  EXPECT_EQ(KwSchedWatchdog().feed, nullptr);  // a registered watchdog without a feed function
  EXPECT_EQ(KwSchedWatchdog().start, nullptr);
}

TEST_F(Config, CpuLatencyRequestHoldsTheDescriptor) {
  // A writable array, not a pointer to a literal, because mkdtemp replaces the six X characters in
  // place.
  char dir[] = "/tmp/kwsched_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/cpu_dma_latency";
  KwPathSet(KwPath::CpuDmaLatency, path.c_str());
  // The directory is still empty, so this first request fails and only warns. The messages name
  // /dev/cpu_dma_latency even though KwPathSet has redirected the path.
  KwRequestCpuLatency();
  EXPECT_TRUE(Logged("!! WARN stat /dev/cpu_dma_latency failed"));
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  KwRequestCpuLatency();
  EXPECT_TRUE(Logged("** /dev/cpu_dma_latency set to 0us"));
  f = fopen(path.c_str(), "rb");
  // Starts at -1 so that a 0 afterwards must have come from the file. The request is written as a
  // four-byte binary integer, not as text.
  int32_t value = -1;
  ASSERT_EQ(fread(&value, 1, 4, f), 4u);
  fclose(f);
  EXPECT_EQ(value, 0);
  // Gives the request up before the file and then its directory are removed; rmdir works only on
  // an empty directory.
  KwReleaseCpuLatency();
  unlink(path.c_str());
  rmdir(dir);
}

TEST_F(Config, SoftwareWatchdogKeepsItsFlagsInTheHostStatusBlock) {
  EXPECT_EQ(SoftWatchdogStart(1000), 1u);  // also without the block
  EXPECT_EQ(SoftWatchdogStatus(), 0u);
  HostStatusBlock& block = UseHostStatus();
  const uint8_t status[4] = {0x01, 0x02, 0x00, 0x80};
  // Offset 334 isn't a multiple of four, so the bytes are copied in rather than stored through a
  // uint32_t pointer. Read in little-endian order, 01 02 00 80 gives the 0x80000201 expected
  // below.
  memcpy(reinterpret_cast<uint8_t*>(&block) + 334, status, 4);
  // The timeout limit is exclusive: 500000 is refused and leaves the enabled flag at 0, 499999 is
  // accepted and sets it.
  EXPECT_EQ(SoftWatchdogStart(500000), 0u);
  EXPECT_EQ(block.watchdogEnabled, 0);
  EXPECT_EQ(SoftWatchdogStart(499999), 1u);
  EXPECT_EQ(block.watchdogEnabled, 1);
  SoftWatchdogFeed();
  EXPECT_EQ(block.watchdogFed, 1);
  EXPECT_EQ(SoftWatchdogStatus(), 0x80000201u);
  EXPECT_EQ(SoftWatchdogManageReset(), 1u);
  SoftWatchdogDisable();
  EXPECT_EQ(block.watchdogEnabled, 0);
}

TEST_F(Config, WiringTakesTheConfiguredSettingsAndTasks) {
  // The parsed configuration is global, so the test begins from the defaults and puts them back at
  // the end; otherwise these settings would reach later tests.
  KwConfigRestoreDefaults();
  const char* doc =
      "<config PLCErrorPolicy=\"stopImmediately\" waitStartAndStopTasks=\"yes\" overtime_threshold=\"0.5\" "
      "ext_clk_tmo_factor=\"3\"><runtimes><runtime area=\"0\" filename=\"rt.so\"><memory><debug size=\"0x1000\"/>"
      "</memory><tasks><task name=\"io\" id=\"1\" type=\"io\" period=\"1000\"/>"
      "<task name=\"cyc\" id=\"2\" type=\"cyclic\" period=\"2000\" priority=\"20\"/></tasks></runtime></runtimes>"
      "</config>";
  ASSERT_EQ(KwConfigParse(doc, nullptr), 0);
  KwSchedWireCore();
  const KwSchedSettings& s = KwSchedGetSettings();
  EXPECT_EQ(s.plcErrorPolicy, 1);
  EXPECT_EQ(s.waitStartAndStopTasks, 1);
  EXPECT_DOUBLE_EQ(s.overtimeThreshold, 0.5);
  EXPECT_EQ(s.extClkTmoFactor, 3);
  EXPECT_EQ(KwGetPlcErrorPolicy(), 1u);
  // The task definitions, on the fixture's blocks and runtime record in place
  // of the loaded modules.
  KwSchedWiring wiring;
  // A fresh wiring with only the block lookup, set after KwSchedWireCore so that it takes the
  // place of the core's own. The settings and task definitions taken from the document stay in
  // force.
  wiring.getDataBlockAddress = GetBlock;
  KwSchedSetWiring(wiring);
  RuntimeData* rts[1] = {&runtimes[0]};
  KwSchedSetRuntimes(rts, 1);
  ASSERT_EQ(ConfigureTasks(), 0);
  EXPECT_EQ(KwSchedTcbCount(), 2u);
  EXPECT_STREQ(Tcb(1).name, "cyc");
  EXPECT_EQ(Tcb(1).taskType, KW_TASK_CYCLIC);
  EXPECT_EQ(Tcb(1).priority, 20);
  EXPECT_EQ(KwSchedConfiguredPeriod(1), 2000u);
  KwConfigFree();
  KwConfigRestoreDefaults();
}

// The stop goes one above the highest task priority where the process may;
// a user's real-time limit at the highest task priority keeps it there
// (SCHED_RR shares the CPU among equals), where the kernel would refuse more.
TEST(StopPriority, OneAboveTheTasksWithinTheRealTimeLimit) {
  struct Row {
    int32_t highestTask, limit, stop;
  };
  const int32_t max = sched_get_priority_max(SCHED_RR);
  // The result is the smaller of highestTask + 1 and the limit: 60 with limit 61 gives 61, with
  // limit 60 it stays at 60, and with limit 30 it falls to 30, below the tasks. A task already at
  // max can't be topped.
  for (const Row& r : {Row{60, max, 61}, Row{60, 61, 61}, Row{60, 60, 60}, Row{max, max, max}, Row{60, 30, 30}}) {
    EXPECT_EQ(KwStopPriorityWithin(r.highestTask, r.limit), r.stop) << r.highestTask << " " << r.limit;
  }
}

}  // namespace
}  // namespace kwtest
