// The I/O cycle: the thread IOTimerHandler that keeps the time base of the
// task set, drives the I/O functions and the io task, wakes the cyclic tasks
// and watches for overtime, and the external timing through which a module
// replaces its clock.
//
// The timing logic computes from the clock of KwSchedGetClock() and from the
// values it is handed; the real thread only sleeps and calls it.
#pragma once

#include <cstdint>

#include "KwTcb.h"

// Signed difference of two wrapping 32-bit microsecond times: > 0 when
// `deadline` lies ahead of `now`.
inline int32_t KwUsUntil(uint32_t deadline, uint32_t now) { return int32_t(deadline - now); }

// Blocks 60101 and 60102 from the low 32 bits of the cycle start in ns.
struct KwIoTimingBlocks {
  uint32_t reference = 0;  // place of this cycle in the ideal schedule
  uint32_t previous = 0;   // start of the previous cycle
  void Begin(uint32_t nowNs) { reference = previous = nowNs; }
  void Update(uint32_t tNs, uint32_t periodUs, uint32_t* cycleTime, uint32_t* jitter) {
    reference += periodUs * 1000u;
    *jitter = tNs - reference;
    *cycleTime = tNs - previous;
    previous = tNs;
  }
};

// The overtime rule: returns true when this duration faults the runtime.
// Logs every overtime cycle.
bool KwOvertimeRule(int32_t* counter, uint32_t durationUs, uint32_t thresholdUs, int32_t alarmCount);

// Cyclic task wake-up: offers the wake-up when the divider count is 0, then
// counts it on. Returns true when the task was signalled.
bool KwCyclicOffer(TCB* tcb);

// External tick time-out in µs from the I/O period and ext_clk_tmo_factor.
uint32_t KwExternalTickTimeoutUs(uint32_t periodUs, int32_t factor);

// The I/O cycle state (one I/O thread at a time).
struct KwIoCycle {
  uint32_t periodUs = 0;  // the I/O record's period
  uint32_t deadlineUs = 0;
  uint32_t cycleStartUs = 0;
  KwIoTimingBlocks blocks;
  uint64_t startNs = 0;  // start of the current cycle; cleared by a breakpoint release
  uint64_t prevStartNs = 0;
  uint64_t endNs = 0;
  int32_t overtime = 0;
};

// Starts the cycle at the clock's now (the deadline and the schedule
// reference of block 60102 start there).
void KwIoCycleBegin(KwIoCycle* io, uint32_t periodUs);
// Runs one cycle; false when the stop flag ends the thread.
bool KwIoCycleStep(KwIoCycle* io);
void* IOTimerHandler(void* unused);

// The I/O clock: started by KwSystemTask, stopped by its stop part.
bool KwIoClockStart(uint32_t periodUs);  // false when the I/O thread could not be created
bool KwIoClockStop(uint32_t limitMs);    // false when the I/O thread did not end in time
void KwIoClearCycleStart();              // breakpoint release

void KwSetExternalTiming(uint32_t enable);
uint32_t KwIsExternalTimingActive();
void KwExternalTimingSignal();
uint32_t KwExternalTimingState();  // 0 off, 1 enabled, 2 waiting, 3 running, 4 disabling

// The fixed variables behind data blocks 60101 and 60102: the last cycle
// time and jitter, written by the I/O cycle.
uint32_t* KwIoCycleTimeVariable();
uint32_t* KwIoCycleJitterVariable();
