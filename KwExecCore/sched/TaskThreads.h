// Task threads of the scheduler: the task cycle that runs one body, the
// bodies of the task threads, the rules by which the core creates its
// threads, the CPU latency request and the software watchdog.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "KwHostStatus.h"
#include "KwTcb.h"

// The task cycle: runs one body of the task in the calling thread.
void RunTaskBody(TCB* tcb);
// Boot and init tasks: hooks, thread active and enabled, one cycle.
void RunTaskOnce(TCB* tcb);
// Lowers the start hold-off of the io task's runtime once by the io task's
// period (the I/O cycle, and the scheduled or worker thread of task 0).
void LowerIoHoldOff();
void RunPreTaskHooks(TCB* tcb);
void RunPostTaskHooks(TCB* tcb);
// The jump point of the body running in this thread under stopImmediately
// (set by the task cycle); returns the one it replaces.
TCB* KwSwapJumpTcb(TCB* tcb);
TCB* KwJumpTcb();
// The default of the four routines of every TCB.
extern "C" void KwEmptyRoutine(void);

// Thread bodies (argument: the TCB, or nothing for the background task).
void* KwScheduledTask(void* tcb);
void* KwBackgroundTask(void* unused);
void* KwAsyncTask(void* tcb);
void* KwWorkerTask(void* tcb);
void* KwInitTask(void* tcb);

// Creates a core thread. realTime: SCHED_RR at `priority`, 1,064,960 bytes of
// stack; else SCHED_OTHER, 81,920 bytes. A mask of 0 takes the real-time or
// background mask. Where real-time scheduling is refused the thread runs
// under SCHED_OTHER (logged once). Returns false, logged, when no thread
// could be created.
bool KwCreateCoreThread(void* (*body)(void*), void* arg, const char* name, bool realTime, int32_t priority,
                        uint64_t mask, bool detached, pthread_t* thread);
// Joins a thread within `limitMs`; logs and returns false when it expires
// (the thread is then detached and left to end by itself).
bool KwJoinWithLimit(pthread_t thread, uint32_t limitMs, const char* what);

// Per-task stop flag of async and worker threads.
std::atomic<uint8_t>& KwTaskStopFlag(uint32_t tcbIndex);
// Per-task joinable thread of async, worker and scheduled tasks.
struct KwTaskThread {
  pthread_t thread{};
  bool joinable = false;
};
KwTaskThread& KwTaskThreadOf(uint32_t tcbIndex);

// CPU latency request: holds "/dev/cpu_dma_latency" at 0 us for the life of
// the process. The path can be redirected for tests.
void KwRequestCpuLatency();
void KwReleaseCpuLatency();  // closes the descriptor (tests)

// Software watchdog in the host status block.
uint32_t SoftWatchdogStart(uint32_t periodUs);
void SoftWatchdogFeed();
uint32_t SoftWatchdogStatus();
uint32_t SoftWatchdogManageReset();
void SoftWatchdogDisable();
// Where the host status block comes from: by default the block that the
// fatal-signal handler attached (KwFaultHostStatus); nullptr restores it.
// The source may return NULL: no block.
void KwSoftWatchdogSetBlockSource(HostStatusBlock* (*source)());
