#include "sched/IoCycle.h"

#include <cerrno>

#include "kw_clock.h"
#include "sched/KwEvent.h"
#include "sched/SchedState.h"
#include "sched/SchedTables.h"
#include "sched/TaskThreads.h"
#include "trace/KwLog.h"

using namespace kw::sched;

namespace {

using VoidFn = void (*)();

// External timing: the state word and the two events. The events are made
// once and kept for the life of the process, so that a module calling in
// while the I/O clock stops never meets a released event.
std::atomic<uint32_t> g_extState{0};
KwEvent* g_tickEvent = nullptr;
KwEvent* g_handshakeEvent = nullptr;
pthread_once_t g_extOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> g_ioClockRunning{false};

void CreateExtEvents() {
  g_tickEvent = KwEventCreate();
  g_handshakeEvent = KwEventCreate();
}

// The I/O record and the cycle state of the one I/O thread.
KwIoCycle g_io;
pthread_t g_ioThread{};
bool g_ioThreadValid = false;
std::atomic<bool> g_cycleStartCleared{false};

uint32_t NowUs() { return uint32_t(KwSchedGetClock().nowNs() / 1000); }

// Sleeps until the deadline when it lies ahead; a late cycle restarts the
// schedule from now. Records the cycle start. The wake-up is the deadline's
// own microsecond, not the deadline plus the fraction of a microsecond that
// the clock read happened to show.
void OwnClockWait(KwIoCycle* io) {
  const KwSchedClock& clock = KwSchedGetClock();
  const uint64_t nowUs = clock.nowNs() / 1000;
  const int32_t ahead = KwUsUntil(io->deadlineUs, uint32_t(nowUs));
  if (ahead > 0) {
    clock.sleepUntilNs((nowUs + uint64_t(ahead)) * 1000ull);
  } else {
    io->deadlineUs = uint32_t(nowUs);
  }
  io->cycleStartUs = NowUs();
}

// After an external clock: wait out the rest of the period from the recorded
// cycle start, which becomes the deadline.
void FinishPeriodFromCycleStart(KwIoCycle* io) {
  io->deadlineUs = io->cycleStartUs + io->periodUs;
  OwnClockWait(io);
}

// Waits for the next external tick (timeoutUs 0: without limit) and clears
// the tick event. A time-out logs `lost` and turns the external timing off;
// another failure is logged and turns it off when `offOnError`.
void WaitTick(uint32_t timeoutUs, const char* lost, bool offOnError) {
  const uint64_t deadline = timeoutUs == 0 ? 0 : KwMonotonicNs() + uint64_t(timeoutUs) * 1000ull;
  const int rc = KwEventWaitUntil(g_tickEvent, deadline);
  // The message comes first: whoever sees the timing off finds it logged.
  if (rc == ETIMEDOUT || rc == EPERM) {
    KwLog(KW_LOG_SCHED, "%s", lost);
    g_extState.store(0);
  } else if (rc != 0) {
    KwLog(KW_LOG_BASIC, "!! WARN: EVENT_WAIT_TMO wrong result = %d", rc);
    if (offOnError) g_extState.store(0);
  }
  KwEventClear(g_tickEvent);
}

void WaitForCycle(KwIoCycle* io, uint32_t tickTimeoutUs) {
  switch (g_extState.load()) {
    case 0:
    case 1:
    default: OwnClockWait(io); break;
    case 2:
      OwnClockWait(io);
      g_extState.store(3);
      KwEventSignal(g_handshakeEvent);
      break;
    case 3:
      // A lost tick or a failed wait hands the cycle back to the own clock.
      WaitTick(tickTimeoutUs, "** Lost external IO timer", true);
      if (g_extState.load() == 4) {
        FinishPeriodFromCycleStart(io);
        g_extState.store(0);
      } else {
        io->cycleStartUs = NowUs();
      }
      break;
    case 4:
      WaitTick(tickTimeoutUs, "!! WARN: Lost external IO timer", false);
      FinishPeriodFromCycleStart(io);
      g_extState.store(0);
      break;
  }
}

void* IOTimerHandlerBody(void*) {
  TCB* io = IoTask();
  if (io != nullptr && Load(io->lastRunner) == 0) Store(io->lastRunner, uint32_t(pthread_self()));
  KwIoCycleBegin(&g_io, g_io.periodUs);
  while (KwIoCycleStep(&g_io)) {
  }
  return nullptr;
}

}  // namespace

bool KwOvertimeRule(int32_t* counter, uint32_t durationUs, uint32_t thresholdUs, int32_t alarmCount) {
  if (durationUs < thresholdUs) {
    *counter = 0;
    return false;
  }
  ++*counter;
  KwLog(KW_LOG_BASIC, "!! I/O PLC overtime. Duration:%d - Threshold: %d", int(durationUs), int(thresholdUs));
  if (*counter > alarmCount) {
    *counter = 0;
    return true;
  }
  return false;
}

bool KwCyclicOffer(TCB* tcb) {
  bool signalled = false;
  if (Load(tcb->dividerCount) == 0) {
    bool wake = true;
    if (S().cyclicTaskSignal != nullptr) {
      const uint16_t runtime = tcb->runtime != nullptr ? tcb->runtime->runtimeNumber : 0;
      wake = S().cyclicTaskSignal(runtime, tcb->taskId) != 0;
    }
    if (wake && TaskEvent(tcb) != nullptr) {
      KwEventSignal(TaskEvent(tcb));
      signalled = true;
    }
  }
  uint32_t count = Load(tcb->dividerCount) + 1;
  if (count >= Load(tcb->divider)) count = 0;
  Store(tcb->dividerCount, count);
  return signalled;
}

uint32_t KwExternalTickTimeoutUs(uint32_t periodUs, int32_t factor) {
  if (factor == 1) return periodUs + periodUs / 2;
  if (factor <= 0) return 0;
  return periodUs * uint32_t(factor);
}

void KwIoCycleBegin(KwIoCycle* io, uint32_t periodUs) {
  const uint64_t now = KwSchedGetClock().nowNs();
  const uint64_t grid = now - now % 1000;  // the schedule lies on whole microseconds
  io->periodUs = periodUs;
  io->deadlineUs = uint32_t(now / 1000);
  io->cycleStartUs = io->deadlineUs;
  io->blocks.Begin(uint32_t(grid));
  // The first cycle refers to the clock start: its cycle time is one period.
  io->prevStartNs = grid;
  io->startNs = 0;
  io->endNs = 0;
  io->overtime = 0;
}

bool KwIoCycleStep(KwIoCycle* io) {
  State& s = S();
  const KwSchedSettings& settings = KwSchedGetSettings();
  const KwSchedClock& clock = KwSchedGetClock();
  PLC_STATUS* ps = KwSchedPlcStatus();
  TCB* ioTask = IoTask();
  const uint32_t period = ps != nullptr ? Load(ps->ioPeriodUs) : io->periodUs;

  io->deadlineUs += io->periodUs;
  WaitForCycle(io, KwExternalTickTimeoutUs(period, settings.extClkTmoFactor));

  io->blocks.Update(uint32_t(clock.nowNs()), io->periodUs, KwIoCycleTimeVariable(), KwIoCycleJitterVariable());
  if (s.watchdog.feed != nullptr) s.watchdog.feed();
  LowerIoHoldOff();
  if (ps != nullptr && Load(ps->haltedAtBreakpoint) != 0) {
    Store(ps->durationUs, 0);
    return true;
  }
  uint32_t ioCount = 0;
  TCB* const* ioList = KwSchedTaskList(KW_TASK_IO, &ioCount);
  if (s.stopFlag.load() != 0) {
    for (uint32_t i = 0; i < ioCount; ++i) Store(ioList[i]->threadActive, 0);
    return false;
  }
  for (uint32_t i = 0; i < ioCount; ++i) Store(ioList[i]->threadActive, 1);

  g_cycleStartCleared.store(false);
  io->startNs = clock.nowNs();
  if (ps != nullptr) {
    Store(ps->msSinceIoStart, uint32_t((io->startNs - s.ioClockStartNs) / 1000000ull));
    Store(ps->cycleDeltaUs, uint32_t((io->startNs - io->prevStartNs) / 1000ull));
  }
  io->prevStartNs = io->startNs;

  uint32_t n = 0;
  void* const* pre = KwSchedKindList(KWFUNCT_IO, &n);
  for (uint32_t i = 0; i < n; ++i) reinterpret_cast<VoidFn>(pre[i])();
  for (uint32_t i = 0; i < ioCount; ++i) RunTaskBody(ioList[i]);
  void* const* post = KwSchedKindList(KWFUNCT_POST_IO, &n);
  for (uint32_t i = 0; i < n; ++i) reinterpret_cast<VoidFn>(post[i])();
  uint32_t cyclicCount = 0;
  TCB* const* cyclic = KwSchedTaskList(KW_TASK_CYCLIC, &cyclicCount);
  for (uint32_t i = 0; i < cyclicCount; ++i) KwCyclicOffer(cyclic[i]);

  io->endNs = clock.nowNs();
  if (g_cycleStartCleared.load()) io->startNs = 0;
  if (io->startNs != 0 && ps != nullptr) {
    const uint32_t duration = uint32_t((io->endNs - io->startNs) / 1000ull);
    Store(ps->durationUs, duration);
    if (settings.overtimeCheck != 0 &&
        KwOvertimeRule(&io->overtime, duration, Load(ps->overtimeThresholdUs), settings.overtimeAlarmCount)) {
      RuntimeData* rt = ioTask != nullptr ? ioTask->runtime : nullptr;
      if (rt != nullptr) {
        KwFaultRuntime(3, rt->runtimeNumber, 260);
        if (rt->ErrorHook != nullptr) rt->ErrorHook(ioTask->taskId, 260, duration, 0, 0, 0);
      }
    }
  }
  return true;
}

void* IOTimerHandler(void* unused) { return IOTimerHandlerBody(unused); }

bool KwIoClockStart(uint32_t periodUs) {
  State& s = S();
  pthread_once(&g_extOnce, CreateExtEvents);
  s.ioClockStartNs = KwSchedGetClock().nowNs();
  g_io.overtime = 0;
  KwLog(KW_LOG_SCHED, "Starting I/O clock at %.3f ms", double(periodUs) / 1000.0);
  if (s.watchdog.start != nullptr && s.watchdog.start(periodUs) == 0) {
    KwLog(KW_LOG_BASIC, "! Watchdog hardware not enabled");
    s.watchdog.feed = nullptr;
  }
  TCB* io = IoTask();
  if (io != nullptr) Store(io->lastRunner, 0);
  KwEventClear(g_tickEvent);
  KwEventClear(g_handshakeEvent);
  g_extState.store(0);
  g_io.periodUs = periodUs;
  g_ioClockRunning.store(true);
  pthread_t thread{};
  g_ioThreadValid = KwCreateCoreThread(IOTimerHandler, nullptr, "IOTimerHandler", true, io ? io->priority : 1,
                                       io ? io->cpuMask : 0, false, &thread);
  g_ioThread = thread;
  if (!g_ioThreadValid) g_ioClockRunning.store(false);
  return g_ioThreadValid;
}

bool KwIoClockStop(uint32_t limitMs) {
  bool ended = true;
  if (g_ioThreadValid) {
    // A cycle waiting for an external tick must see the stop flag.
    KwEventSignal(g_tickEvent);
    ended = KwJoinWithLimit(g_ioThread, limitMs, "IOTimerHandler");
    g_ioThreadValid = false;
  }
  g_ioClockRunning.store(false);
  KwEventSignal(g_handshakeEvent);  // releases a module waiting for the hand-over
  g_extState.store(0);
  return ended;
}

void KwIoClearCycleStart() { g_cycleStartCleared.store(true); }

void KwSetExternalTiming(uint32_t enable) {
  const uint32_t state = g_extState.load();
  if (enable != 0) {
    if (state == 0) g_extState.store(1);
    if (state == 4) KwLog(KW_LOG_SCHED, "!! KwSetExternalTiming ERROR enabling while DISABLING");
    return;
  }
  switch (state) {
    case 1: g_extState.store(0); break;
    case 2:
      if (!g_ioClockRunning.load()) return;
      g_extState.store(0);
      KwEventSignal(g_handshakeEvent);
      break;
    case 3:
      if (!g_ioClockRunning.load()) return;
      g_extState.store(4);
      KwEventSignal(g_tickEvent);
      break;
    default: break;
  }
}

uint32_t KwIsExternalTimingActive() {
  const uint32_t state = g_extState.load();
  return state >= 1 && state <= 3 ? 1 : 0;
}

uint32_t KwExternalTimingState() { return g_extState.load(); }

void KwExternalTimingSignal() {
  switch (g_extState.load()) {
    case 1: {
      if (!g_ioClockRunning.load()) return;
      g_extState.store(2);
      // Until the I/O thread has finished its next own-clock period. The
      // hand-over has no time limit of its own; it ends with the I/O clock.
      while (KwEventWaitUs(g_handshakeEvent, 100000) != 0 && g_ioClockRunning.load()) {
      }
      break;
    }
    case 2: KwLog(KW_LOG_SCHED, "!! WARN: KwExternalTimingSignal while WAITING state"); break;
    case 3:
      if (g_ioClockRunning.load()) KwEventSignal(g_tickEvent);
      break;
    default: break;
  }
}

namespace {
uint32_t g_ioCycleTime = 0;
uint32_t g_ioCycleJitter = 0;
}  // namespace

uint32_t* KwIoCycleTimeVariable() { return &g_ioCycleTime; }
uint32_t* KwIoCycleJitterVariable() { return &g_ioCycleJitter; }
