// Task control services: start and halt the PLC tasks of a runtime, async
// and worker task threads, task lookups and flags, one task cycle for a task
// without a thread, task period changes, PLC code errors by the configured
// error policy, pointer checks and breakpoints.
//
// Callable from any thread (control task, run-time module, plug-ins, PLC
// code in task threads). They change the plain bytes of the TCBs and
// TaskStatus records, which the task cycle polls. KwHaltPlcTasks must not be
// called from a body of the runtime it halts (it does not wait for the
// caller's own body).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "KwTcb.h"

uint32_t KwRunPlcTasks(uint16_t runtime, uint32_t cold);
uint32_t KwHaltPlcTasks(uint16_t runtime);
void KwStartAsyncTasks(uint16_t runtime, uint16_t taskId);
void KwStopAsyncTasks(uint16_t runtime, uint16_t taskId);
void KwStartWorkerTasks(uint16_t runtime);
void KwStopWorkerTasks(uint16_t runtime);

uint32_t KwIsTaskRunning(uint16_t runtime, uint16_t taskId);
uint32_t KwEnableTask(uint32_t tcbIndex, uint32_t enable);
uint32_t KwEnableTaskByThread(uint32_t thread, uint32_t enable);
TCB* KwGetCurrentTcb();
TCB* KwGetTcbByThread(uint32_t thread);
TCB* KwGetTcb(uint16_t runtime, uint16_t taskId);
TCB* KwGetTcbByName(const char* name);
uint32_t SignalTask(uint32_t tcbIndex);
uint32_t KwSignalTaskByTcb(TCB* tcb);
void KwRunTaskCycle(TCB* tcb);

// Checks the period of every cyclic task against the I/O period (a multiple
// of it, and at least as long) and sets the dividers; 0 when one does not fit
// or the I/O period is not a multiple of 250 µs.
uint32_t CheckTaskPeriods();
uint32_t KwSetTaskPeriod(uint16_t runtime, uint16_t taskId, uint32_t periodUs);
uint32_t KwApplyTaskConfig(uint16_t runtime);
uint32_t KwClearTaskConfigChanged();

// Kind-0 functions of the core, linked by name by PLC code.
extern "C" void _plcerror(int32_t id, uint32_t info, const char* source, uint32_t extra, uint32_t line);
extern "C" uint32_t _checkptr(const void* address);
uint32_t KwCheckPointer(uint16_t runtime, const void* address);

uint32_t KwBreakpointHit(uint32_t breakpoint, uint32_t address);
