// The scheduler: task control blocks built from the task definitions, the
// call lists of the function kinds, the system check, and the start and stop
// of the whole task machinery (KwStartSystem, KwSystemTask, KwStopSystem).
//
// Configuration (ConfigureTasks, CheckSystem, CheckTaskPeriods) runs once in
// the start-up thread before any scheduler thread exists. KwStartSystem and
// KwStopSystem are called by the control task or the delayed restart; their
// status test is their only guard against each other.
#pragma once

#include <cstdint>

#include "sched/SchedTables.h"

// Connects the scheduler to the rest of the core: data blocks, registry,
// RETAIN services, TIME block, IDE heartbeat, the configuration's settings
// and task definitions, the runtime records, the host block, and the fault
// handler's lookup of the current task. Call it before ConfigureTasks, once
// the modules are loaded and the registry is merged. The restart request,
// the internal-error handler and the data-block area range are kept as set.
void KwSchedWireCore();

// Configuration.
int32_t ConfigureTasks();
uint32_t CheckSystem();
void FreeTaskEvents();
// Frees the lists and forgets the tasks, runtimes and hooks (KwXShutdown, tests).
void KwSchedReset();

// Life cycle. Both return 1 when the start or stop succeeded, else 0 (also
// when they did nothing because of the system status). `givenUp`, when set,
// is asked while the start waits for the scheduler and its tasks: once it
// holds (a stop is pending), the waits end; a scheduler that does not run
// yet is taken down again, one that runs is left to the stop.
uint32_t KwStartSystem(bool (*givenUp)() = nullptr);
uint32_t KwStopSystem();
// The longest that KwStopSystem waits in all: its wait for the tasks to stop
// and its bounded join of the system thread. A wait for a caller of
// KwStopSystem must not give up before it.
uint32_t KwStopSystemLimitMs();
// The real-time priority at which a stop runs: one above the highest
// priority of the configured tasks (at most SCHED_RR's highest), so that a
// task thread that keeps its CPU busy cannot hold the stop off; held to the
// limit of a process without CAP_SYS_NICE (RLIMIT_RTPRIO), logged once.
int32_t KwStopPriority();
// The same for tasks up to `highestTask` in a process whose real-time
// priorities may go up to `limit`.
int32_t KwStopPriorityWithin(int32_t highestTask, int32_t limit);

// Runs the functions of one init level (kind 100 + level) in list order;
// 0, with the stop flag set, when one of them returns 0.
uint32_t RunInitLevel(uint32_t level);
