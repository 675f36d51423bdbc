// Task control blocks and the system status block of the scheduler. PLC
// code, the run-time module and the fault handler read them in data blocks
// 60001 (PLC_TCB, 100 places of 536 bytes) and 60000 (PLC_STATUS, 36
// bytes): fixed layouts, 32-bit, little-endian.
//
// Ownership: both blocks belong to the core's data-block area and live from
// start-up to shutdown. The scheduler fills the TCBs once at start-up; the
// run-time module writes the four routines and the run-init-once byte
// through the TaskLink. The bytes below are polled by several threads
// without locks.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include "KwRuntimeData.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TaskType {
  KW_TASK_IO = 0,
  KW_TASK_CYCLIC = 1,
  KW_TASK_ASYNC = 2,
  KW_TASK_BACKGROUND = 3,
  KW_TASK_EVENT = 4,
  KW_TASK_BOOT = 5,
  KW_TASK_INIT = 6,
  KW_TASK_WORKER = 7,
  KW_TASK_CALLBACK = 8,  // no thread: runs through KwRunTaskCycle
} TaskType;

enum {
  KW_PLC_TCB_PLACES = 100,
  KW_TCB_SIZE = 536,
  KW_TCB_JUMP_BUFFER_SIZE = 392,
};

// Routine order (TCB.routineOrder, configured procImgType).
enum {
  KW_ORDER_MAIN = 0,         // main
  KW_ORDER_IN_MAIN_OUT = 1,  // input, main, output
  KW_ORDER_OUT_IN_MAIN = 2,  // output, input, main
  KW_ORDER_MAIN_OUT_IN = 3,  // main, output, input
};

typedef struct TCB {
  uint16_t taskId;       // configured id
  uint16_t taskType;     // TaskType
  uint8_t runInitOnce;   // nonzero: the init routine runs before the next body, then cleared
  uint8_t threadActive;  // set while the thread or cycle that runs the task is alive
  uint8_t disabled;      // nonzero: bodies are skipped
  uint8_t reserved7;
  uint32_t dividerCount;  // cyclic tasks
  uint32_t divider;       // cyclic tasks: task period / I/O period
  TaskStatus* status;     // the task's TaskStatus
  void* initRoutine;      // the four routines: void fn(void)
  void* inputRoutine;
  void* mainRoutine;
  void* outputRoutine;
  uint8_t reserved36[8];
  uint32_t event;   // cyclic and event tasks: address of the task's KwEvent
  uint32_t thread;  // the task's own thread, 0 when none
  char name[64];
  int32_t priority;
  uint64_t cpuMask;      // 0: the default mask of the thread kind
  uint32_t lastRunner;   // thread that last ran the body
  RuntimeData* runtime;  // RuntimeData of the task's runtime
  uint8_t realTime;      // 1 for io, cyclic, async, event, boot and init tasks
  uint8_t routineOrder;  // KW_ORDER_*
  uint8_t asTimed;
  uint8_t reserved139[5];
  uint8_t jumpBuffer[KW_TCB_JUMP_BUFFER_SIZE];  // sigjmp_buf of the stopImmediately policy
} TCB;

// Data block 60000.
typedef struct PLC_STATUS {
  uint32_t msSinceIoStart;       // each I/O cycle
  uint32_t ioPeriodUs;           // scheduler start
  uint32_t durationUs;           // last I/O cycle; 0 while halted at a breakpoint
  uint32_t overtimeThresholdUs;  // scheduler start
  uint32_t cycleDeltaUs;         // between the starts of the last two I/O cycles
  uint16_t loadResult[3];        // runtimes 0..2
  uint8_t haltedAtBreakpoint;
  uint8_t reserved27;
  uint16_t faultCode[4];  // runtimes 0..3
} PLC_STATUS;

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "32-bit targets only");
static_assert(sizeof(TCB) == KW_TCB_SIZE);
static_assert(offsetof(TCB, taskType) == 2);
static_assert(offsetof(TCB, runInitOnce) == 4);
static_assert(offsetof(TCB, threadActive) == 5);
static_assert(offsetof(TCB, disabled) == 6);
static_assert(offsetof(TCB, dividerCount) == 8);
static_assert(offsetof(TCB, divider) == 12);
static_assert(offsetof(TCB, status) == 16);
static_assert(offsetof(TCB, initRoutine) == 20);
static_assert(offsetof(TCB, inputRoutine) == 24);
static_assert(offsetof(TCB, mainRoutine) == 28);
static_assert(offsetof(TCB, outputRoutine) == 32);
static_assert(offsetof(TCB, reserved36) == 36);
static_assert(offsetof(TCB, event) == 44);
static_assert(offsetof(TCB, thread) == 48);
static_assert(offsetof(TCB, name) == 52);
static_assert(offsetof(TCB, priority) == 116);
static_assert(offsetof(TCB, cpuMask) == 120);
static_assert(offsetof(TCB, lastRunner) == 128);
static_assert(offsetof(TCB, runtime) == 132);
static_assert(offsetof(TCB, realTime) == 136);
static_assert(offsetof(TCB, routineOrder) == 137);
static_assert(offsetof(TCB, asTimed) == 138);
static_assert(offsetof(TCB, jumpBuffer) == 144);
static_assert(sizeof(sigjmp_buf) <= KW_TCB_JUMP_BUFFER_SIZE);
static_assert(alignof(sigjmp_buf) <= 8 && offsetof(TCB, jumpBuffer) % 8 == 0);
static_assert(sizeof(PLC_STATUS) == 36);
static_assert(offsetof(PLC_STATUS, ioPeriodUs) == 4);
static_assert(offsetof(PLC_STATUS, durationUs) == 8);
static_assert(offsetof(PLC_STATUS, overtimeThresholdUs) == 12);
static_assert(offsetof(PLC_STATUS, cycleDeltaUs) == 16);
static_assert(offsetof(PLC_STATUS, loadResult) == 20);
static_assert(offsetof(PLC_STATUS, haltedAtBreakpoint) == 26);
static_assert(offsetof(PLC_STATUS, faultCode) == 28);
#endif

#ifdef __cplusplus
}
#endif
