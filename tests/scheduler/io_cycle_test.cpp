// The I/O cycle and the task cycle on a virtual clock: deadlines across the
// wrap of the 32-bit counters, late cycles, the cycle-time and jitter blocks,
// the overtime rule, cyclic wake-ups, breakpoint halts.
#include "sched_fixture.h"

namespace kwtest {
namespace {

// Steps the I/O cycle and the task body on the test's own thread, so that timing can be checked to
// the nanosecond. The fixture defines an I/O task of 1000 us and a cyclic task of 4000 us;
// StartClock configures them, installs the virtual clock and begins the cycle. After that, Step
// sets how long the body takes and runs one cycle, in which the sleep to the deadline comes first
// and the body second. Results are read from the status block, the jitter and cycle-time
// variables, the recorded sleeps and the captured hooks.
class IoCycle : public SchedTest {
 protected:
  KwIoCycle io;

  void SetUp() override {
    // The base SetUp comes first because it clears the settings and the task definitions that are
    // filled in here.
    SchedTest::SetUp();
    settings.overtimeCheck = 1;
    AddTask(KW_TASK_IO, 1, 1000, 0, "io");
    AddTask(KW_TASK_CYCLIC, 2, 4000, 0, "cyclic");
  }

  void StartClock(uint64_t startNs) {
    // The TCBs must be configured before the lines below: ConfigureTasks fills in the main
    // routines, so SetMain would be lost if it came earlier. Hooks and functions a test needs have
    // to be registered before StartClock for the same reason.
    Ready();
    SetMain(0, kw_body_io_advance);
    kw_virtual_now_ns = startNs;
    KwSchedSetClock(&kVirtualClock);
    UseHostStatus();
    PLC_STATUS& ps = B().status;
    ps.ioPeriodUs = 1000;
    ps.overtimeThresholdUs = 900;
    // The same start value as the virtual clock, fraction included, because msSinceIoStart is
    // counted from it.
    kw::sched::S().ioClockStartNs = startNs;
    for (uint32_t i = 0; i < 2; ++i) Tcb(i).disabled = 0;
    KwIoCycleBegin(&io, 1000);
  }

  bool Step(uint32_t bodyUs) {
    // kw_body_io_advance moves the virtual clock on by this many microseconds, which then shows up
    // as the measured duration.
    kw_io_body_us = bodyUs;
    return KwIoCycleStep(&io);
  }
};

// The deadlines lie on whole microseconds from the start: across the wrap of
// the microsecond counter, and when the clock shows a fraction of a
// microsecond at the start (a wake-up after the deadline is lateness).
TEST_F(IoCycle, DeadlinesAdvanceByOnePeriodOnAGridOfWholeMicroseconds) {
  const struct {
    const char* what;
    // In the first case the 32-bit microsecond counter has 2500 us left, so the wrap falls between
    // the second deadline at 2000 us and the third at 3000 us.
    uint64_t grid;
    uint64_t fraction;  // ns past the grid at the start
  } cases[] = {
      {"the microsecond counter wraps 2.5 ms after the start", ((uint64_t(1) << 32) - 2500) * 1000ull, 0},
      {"the clock starts 737 ns past a microsecond", 7000000000ull, 737},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    StartClock(c.grid + c.fraction);
    for (int k = 1; k <= 6; ++k) {
      ASSERT_TRUE(Step(100));
      ASSERT_EQ(Sleeps().size(), size_t(k));
      EXPECT_EQ(Sleeps()[k - 1], c.grid + uint64_t(k) * 1000000ull) << k;
      EXPECT_EQ(*KwIoCycleJitterVariable(), 0u) << k;
      // Also holds for the first cycle of the 737 ns case: the clock moves only 999263 ns to the
      // wake-up, but the cycle is measured from the whole microsecond.
      EXPECT_EQ(*KwIoCycleTimeVariable(), 1000000u) << k;
      EXPECT_EQ(B().status.durationUs, 100u);
      EXPECT_EQ(B().status.cycleDeltaUs, 1000u) << k;
      // Counted from the true start and rounded down, so with the 737 ns fraction the first cycle
      // reports 0 ms and the sixth 5 ms.
      EXPECT_EQ(B().status.msSinceIoStart, uint32_t((k * 1000000ull - c.fraction) / 1000000ull)) << k;
    }
    EXPECT_EQ(Count(0), 6u);
    EXPECT_EQ(Tcb(0).threadActive, 1);
    EXPECT_EQ(g_hostStatus.watchdogFed, 1);
    KwSchedReset();
  }
}

TEST_F(IoCycle, LateCycleRestartsTheScheduleWithoutCatchingUp) {
  const uint64_t start = 5000000000ull;
  StartClock(start);
  ASSERT_TRUE(Step(100));   // wakes at +1000 us
  ASSERT_TRUE(Step(2500));  // wakes at +2000 us, ends at +4500 us
  ASSERT_EQ(Sleeps().size(), 2u);
  ASSERT_TRUE(Step(100));  // deadline +3000 us has passed: no sleep, starts at once
  EXPECT_EQ(Sleeps().size(), 2u);
  // The late cycle starts at +4500 us, 2500 us after the previous wake-up at +2000 us. Less the
  // period of 1000 us, that leaves 1500 us of jitter.
  EXPECT_EQ(*KwIoCycleJitterVariable(), 1500000u);  // the lost time
  EXPECT_EQ(*KwIoCycleTimeVariable(), 2500000u);
  ASSERT_TRUE(Step(100));
  ASSERT_EQ(Sleeps().size(), 3u);
  EXPECT_EQ(Sleeps()[2], start + 5500000ull);  // one period after the late start
}

TEST_F(IoCycle, OvertimeRuleOfThree) {
  struct Case {
    // Body times in microseconds against the threshold of 900. A fault needs three overtimes in a
    // row, and one shorter cycle starts the count again: 800 in the second row and 899 in the
    // third do so, which moves the third row's fault to index 5.
    std::vector<uint32_t> durations;
    int faultAt;  // cycle index that faults, -1 none
  } cases[] = {
      {{950, 950, 950}, 2},
      {{950, 800, 950, 950}, -1},
      {{900, 900, 899, 900, 900, 900}, 5},  // at the threshold counts as overtime
  };
  for (const Case& c : cases) {
    SetUp();
    StartClock(1000000000ull);
    for (size_t i = 0; i < c.durations.size(); ++i) {
      ASSERT_TRUE(Step(c.durations[i]));
      const bool faulted = runtimes[0].fault != 0;
      // The fault stays set in the cycles after the one that raised it, hence the comparison with
      // >= rather than ==.
      EXPECT_EQ(faulted, c.faultAt >= 0 && int(i) >= c.faultAt) << i;
    }
    if (c.faultAt >= 0) {
      EXPECT_EQ(runtimes[0].loaded, 0);
      EXPECT_EQ(runtimes[0].error, 260);
      EXPECT_EQ(B().status.faultCode[0], 260);
      auto events = Events();
      EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(uint16_t(0), uint32_t(3))), events.end());
      ASSERT_EQ(Cap().errorHooks.size(), 1u);
      // Task id 1, error code 260, and the duration of the cycle that faulted as the info value.
      EXPECT_EQ(Cap().errorHooks[0], (std::vector<uint32_t>{1, 260, c.durations[c.faultAt], 0, 0, 0}));
    } else {
      EXPECT_EQ(runtimes[0].loaded, 1);
    }
    // Expected for the row without a fault as well: an overtime is logged when it happens, not
    // only when the third one faults the runtime.
    EXPECT_TRUE(Logged("!! I/O PLC overtime. Duration:950 - Threshold: 900") ||
                Logged("!! I/O PLC overtime. Duration:900 - Threshold: 900"));
    KwSchedReset();
  }
}

int g_vetoes = 0;
uint32_t VetoOnce(uint16_t runtime, uint16_t taskId) {
  Note("signal " + std::to_string(runtime) + "/" + std::to_string(taskId));
  // Returns 0, the veto, on the first call and 1 afterwards. The counter outlives a test, so it is
  // set to 0 before use.
  return g_vetoes++ == 0 ? 0 : 1;
}

TEST_F(IoCycle, CyclicTaskIsOfferedEveryDividerCyclesAndAVetoSkipsOneOffer) {
  g_vetoes = 0;
  // Registered before StartClock, since the system check looks hooks up by name during
  // configuration.
  Named() = {{"CyclicTask_SIGNAL", reinterpret_cast<void*>(&VetoOnce)}};
  StartClock(1000000000ull);
  ASSERT_EQ(Tcb(1).divider, 4u);
  KwEvent* event = kw::sched::TaskEvent(&Tcb(1));
  ASSERT_NE(event, nullptr);
  std::vector<int> woken;
  for (int cycle = 0; cycle < 12; ++cycle) {
    ASSERT_TRUE(Step(10));
    if (KwEventIsSignalled(event)) woken.push_back(cycle);
    // Cleared after each cycle so that a signal counts only for the cycle that raised it.
    KwEventClear(event);
  }
  // The divider 4000 / 1000 = 4 places the offers at cycles 0, 4 and 8. The veto at 0 isn't made
  // up for in cycle 1; the task waits for its next turn at 4.
  EXPECT_EQ(woken, (std::vector<int>{4, 8}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"signal 0/2", "signal 0/2", "signal 0/2"}));
}

void CountIo() { Note("io"); }

TEST_F(IoCycle, HaltedAtBreakpointOnlyWaitsFeedsAndCountsTheHoldOffDown) {
  AddFunction(KWFUNCT_IO, reinterpret_cast<void*>(&CountIo), "io");
  StartClock(1000000000ull);
  B().status.haltedAtBreakpoint = 1;
  B().status.durationUs = 77;
  // Each halted cycle takes off one period: 2500, 1500, 500, and then 0. The last step has to stop
  // at zero, because an unsigned subtraction would wrap to a huge hold-off.
  runtimes[0].startHoldOffUs = 2500;
  kw::sched::S().stopFlag.store(1);  // not looked at while halted
  for (int i = 0; i < 3; ++i) {
    // Reset in every round so that each halted cycle has to feed the watchdog itself.
    g_hostStatus.watchdogFed = 0;
    ASSERT_TRUE(Step(10));
    EXPECT_EQ(g_hostStatus.watchdogFed, 1);
  }
  EXPECT_EQ(B().status.durationUs, 0u);
  EXPECT_EQ(runtimes[0].startHoldOffUs, 0u);
  EXPECT_EQ(Count(0), 0u);
  EXPECT_TRUE(Calls().empty());
  B().status.haltedAtBreakpoint = 0;
  EXPECT_FALSE(Step(10));  // now the stop flag ends the thread
  EXPECT_EQ(Tcb(0).threadActive, 0);
}

void ReleasedDuringTheBody() {
  KwIoClearCycleStart();  // as a breakpoint released while the io body ran
  kw_body_io_advance();
}

TEST_F(IoCycle, ClearedCycleStartReportsNoDurationAndNoOvertime) {
  StartClock(1000000000ull);
  SetMain(0, ReleasedDuringTheBody);
  B().status.durationUs = 12345;
  // Five cycles of 990 us are above the threshold of 900 and would fault at the third. With the
  // cycle start cleared there is no duration to judge, so the old 12345 stays in the status block.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Step(990));
  EXPECT_EQ(B().status.durationUs, 12345u);
  EXPECT_FALSE(Logged("overtime"));
  EXPECT_EQ(runtimes[0].fault, 0);
  SetMain(0, kw_body_io_advance);
  ASSERT_TRUE(Step(990));
  EXPECT_EQ(B().status.durationUs, 990u);
}

TEST(IoTiming, PureRules) {
  // The difference is taken modulo 2^32 and read as signed: 10 - 0xFFFFFFF0 is 10 + 16 = 26.
  EXPECT_EQ(KwUsUntil(10, 0xFFFFFFF0u), 26);  // deadline after the wrap lies ahead
  EXPECT_EQ(KwUsUntil(0xFFFFFFF0u, 10), -26);
  struct {
    uint32_t period;
    // The timeout is period times factor, but factor 1 gives one and a half periods, 1500 instead
    // of 1000. Zero and negative factors give 0.
    int32_t factor;
    uint32_t timeout;
  } cases[] = {{1000, 4, 4000}, {1000, 1, 1500}, {1000, 0, 0}, {250, 2, 500}, {1000, -3, 0}};
  for (auto& c : cases) EXPECT_EQ(KwExternalTickTimeoutUs(c.period, c.factor), c.timeout) << c.factor;
  int32_t counter = 0;
  EXPECT_FALSE(KwOvertimeRule(&counter, 950, 900, 0x7FFFFFFF));
  EXPECT_EQ(counter, 1);
  EXPECT_FALSE(KwOvertimeRule(&counter, 10, 900, 2));
  EXPECT_EQ(counter, 0);
  EXPECT_TRUE(KwOvertimeRule(&counter, 900, 900, 0));  // alarm count 0: the first overtime faults
  KwIoTimingBlocks blocks;
  blocks.Begin(0xFFFFFF00u);
  uint32_t cycle = 0, jitter = 0;
  // The start lies 256 ns before the 32-bit counter wraps. The elapsed 1000007 ns still come out
  // right, and the jitter is what exceeds the period of 1000000 ns.
  blocks.Update(0xFFFFFF00u + 1000000u + 7u, 1000, &cycle, &jitter);  // wraps
  EXPECT_EQ(cycle, 1000007u);
  EXPECT_EQ(jitter, 7u);
}

using TaskCycle = SchedTest;

TEST_F(TaskCycle, RoutineOrderInitOnceStatusAndSkips) {
  const uint32_t t = AddTask(KW_TASK_CALLBACK, 9, 0);
  Ready();
  TCB& tcb = Tcb(t);
  tcb.initRoutine = reinterpret_cast<void*>(&kw_routine_init);
  tcb.inputRoutine = reinterpret_cast<void*>(&kw_routine_input);
  tcb.mainRoutine = reinterpret_cast<void*>(&kw_routine_main);
  tcb.outputRoutine = reinterpret_cast<void*>(&kw_routine_output);
  struct {
    // The log codes are 1 for input, 2 for main, 3 for output and 9 for init. Order 0 runs the
    // main routine alone, and the unknown order 7 runs nothing but still counts as a cycle, which
    // makes five below.
    uint8_t order;
    std::vector<uint32_t> calls;
  } orders[] = {{0, {2}}, {1, {1, 2, 3}}, {2, {3, 1, 2}}, {3, {2, 3, 1}}, {7, {}}};
  for (auto& o : orders) {
    kw_order_len = 0;
    tcb.routineOrder = o.order;
    RunTaskBody(&tcb);
    EXPECT_EQ(std::vector<uint32_t>(kw_order_log, kw_order_log + kw_order_len), o.calls) << int(o.order);
  }
  EXPECT_EQ(statuses[t].cycleCount, 5u);
  EXPECT_EQ(statuses[t].running, 0);
  EXPECT_EQ(tcb.lastRunner, uint32_t(pthread_self()));
  kw_order_len = 0;
  tcb.routineOrder = 0;
  tcb.runInitOnce = 1;
  RunTaskBody(&tcb);
  RunTaskBody(&tcb);
  // Init runs before the first main routine only, and the body clears the flag itself.
  EXPECT_EQ(std::vector<uint32_t>(kw_order_log, kw_order_log + kw_order_len), (std::vector<uint32_t>{9, 2, 2}));
  EXPECT_EQ(tcb.runInitOnce, 0);
  // Nothing runs while disabled, halted, not loaded or held off.
  struct {
    void (*set)(SchedTest*, TCB&, bool);
  } skips[] = {
      {[](SchedTest*, TCB& c, bool on) { c.disabled = on; }},
      {[](SchedTest*, TCB&, bool on) { B().status.haltedAtBreakpoint = on; }},
      {[](SchedTest*, TCB& c, bool on) { c.runtime->loaded = !on; }},
      {[](SchedTest*, TCB& c, bool on) { c.runtime->startHoldOffUs = on ? 1 : 0; }},
  };
  for (auto& s : skips) {
    kw_order_len = 0;
    s.set(this, tcb, true);
    RunTaskBody(&tcb);
    s.set(this, tcb, false);
    EXPECT_EQ(kw_order_len, 0u);
  }
  // Five runs from the order table and two with init; the four skipped runs add nothing.
  EXPECT_EQ(statuses[t].cycleCount, 7u);
}

}  // namespace
}  // namespace kwtest
