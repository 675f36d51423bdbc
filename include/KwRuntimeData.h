// Records shared between the core and a run-time module: RuntimeData (one per
// runtime, owned by the module, filled by the core) and the per-task,
// per-data-block and per-function descriptors that the core builds for it.
// They cross the boundary between two deliverables and are read by PLC code
// tools: fixed layouts (32-bit, little-endian).
//
// Ownership: RuntimeData belongs to the module and lives until the module is
// closed. The descriptor, link and status arrays belong to the core; they are
// built once at start-up and freed at shutdown.
#pragma once

// Hand-formatted: hand-aligned record and table layouts.
// clang-format off

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One per configured task, in configuration order, grouped by runtime.
typedef struct TaskDescriptor {
  uint16_t id;          // task id
  char name[30];        // first 30 characters of the TCB name; not terminated when full
  uint8_t flags;        // 0x38, | 0x04 time programmable, | 0x01 process image
  uint8_t one;          // always 1
  uint8_t reserved34[2];
  uint32_t periodUs;    // configured period in microseconds
  uint8_t reserved40[4];
} TaskDescriptor;

enum {
  KW_TASKDESC_FLAGS = 0x38,
  KW_TASKDESC_PROGRAMMABLE = 0x04,
  KW_TASKDESC_PROCIMAGE = 0x01,
};

// Fifteen 32-bit words per task; the module writes through these pointers to
// bind its code to the task.
typedef struct TaskLink {
  uint32_t taskId;
  void** mainBody;          // TCB main routine pointer
  void** initBody;          // TCB init routine pointer
  void** bodyA;             // TCB input-image routine pointer
  void** bodyB;             // TCB output-image routine pointer
  uint8_t* runInitOnce;     // TCB run-init-once byte
  uint32_t reserved6[2];
  uint32_t* period;         // TaskStatus.periodUs
  uint32_t* lastExecTime;   // TaskStatus.lastExecUs
  uint32_t* cycleCount;     // TaskStatus.cycleCount
  uint8_t* running;         // TaskStatus.running
  uint32_t reserved12[2];
  uint32_t* longestExecTime;  // TaskStatus.longestExecUs
} TaskLink;

// One per task; the TCB points at it and the scheduler updates it.
typedef struct TaskStatus {
  uint32_t periodUs;       // the configured one at start-up
  uint32_t lastExecUs;
  uint32_t cycleCount;
  uint32_t longestExecUs;
  uint8_t running;
  uint8_t reserved17[3];
} TaskStatus;

// One per entry of the merged data-block list. Multi-byte fields are written
// byte by byte: the records need no alignment, so the fields are byte arrays.
typedef struct DataBlockDescriptor {
  uint8_t img;          // process image flag
  uint8_t type;         // definition type & 3: 0 memory, 1 input, 2 output
  uint8_t number[2];    // block number, little-endian
  uint8_t address[4];   // little-endian
  uint8_t elems[4];     // element count, little-endian
  uint8_t elemSize[2];  // element size, little-endian
  uint8_t access;       // low byte of the definition's access
  uint8_t flags;        // definition flags | 1 resetOnRestart | 2 RETAIN | 4 code block
} DataBlockDescriptor;

enum {
  KW_DBDESC_RESET_ON_RESTART = 0x01,
  KW_DBDESC_RETAIN = 0x02,
  KW_DBDESC_CODE = 0x04,
};

// One per kind-0 entry of the merged function list.
typedef struct FunctionDescriptor {
  char name[32];        // at most 31 characters, NUL-terminated
  uint8_t address[4];   // function address, little-endian
} FunctionDescriptor;

// Entry points of a run-time module (set by the module in its record).
typedef uint32_t (*KwRuntimeEntryFn)(void);
typedef uint32_t (*KwRuntimeRestartFn)(uint32_t reason);
typedef uint32_t (*KwRuntimeDataRwFn)(uint32_t a, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint16_t g);
typedef void (*KwRuntimeErrorHookFn)(uint32_t taskId, uint32_t code, uint32_t info, uint32_t source, uint32_t x,
                                     uint32_t line);
typedef uint32_t (*KwRuntimeMessageFn)(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);

// "core": written by the core during start-up; "module": written by the module.
typedef struct RuntimeData {
  uint16_t runtimeNumber;               // core
  uint8_t reserved2[2];
  char* targetId;                       // core
  uint32_t taskCount;                   // core
  uint32_t dataBlockCount;              // core, same for every runtime
  uint32_t functionCount;               // core, same for every runtime
  void* data;                           // core, or module when moduleAreas
  void* bit;                            // core; NULL when not asked for
  void* ret;                            // core; NULL when none
  void* code1;                          // core, or module when moduleAreas
  void* code2;                          // core, or module; NULL when not asked for
  void* trace;                          // core; NULL when none
  void* debug;                          // core
  void* runtimeBuffer;                  // core (KwSetRuntimeBuffer), NULL until then
  uint32_t dataSize;                    // core; 0 when moduleAreas
  uint32_t retSize;                     // core
  uint32_t bitSize;                     // core; 0 when not asked for
  uint32_t codeSize;                    // core, size of CODE1 and of CODE2; 0 when moduleAreas
  uint8_t wantsCode2;                   // module
  uint8_t reserved69[3];
  uint32_t debugSize;                   // core
  uint32_t traceSize;                   // core
  uint32_t runtimeBufferSize;           // core
  TaskDescriptor* tasks;                // core: this runtime's first task descriptor
  TaskLink* taskLinks;                  // core: this runtime's first task link
  TaskStatus* taskStatus;               // core: this runtime's first task status
  DataBlockDescriptor* dataBlocks;      // core, shared by all runtimes
  FunctionDescriptor* functions;        // core, shared by all runtimes
  KwRuntimeEntryFn Init;                // module, required
  KwRuntimeEntryFn Load;                // module, required
  KwRuntimeEntryFn Manage;              // module, required; every 50 ms from the control task
  uint8_t reserved116[4];
  KwRuntimeRestartFn BeforeRestart;     // module, optional: called with 2 before a restart after a stop
  KwRuntimeDataRwFn RuntimeRead;        // module, optional: IDE runtime data-block reads
  KwRuntimeDataRwFn RuntimeWrite;       // module, optional: IDE runtime data-block writes
  uint32_t imageId;                     // module
  uint8_t reserved136[4];
  uint8_t loaded;                       // module sets, core clears at start-up and on a fault
  uint8_t fault;                        // core
  uint16_t error;                       // core fault code or module load error
  uint32_t breakpointRequestMask;       // core
  char appName[10];                     // module
  uint16_t releaseMajor;                // module
  uint16_t releaseMinor;                // module
  uint8_t reserved162[2];
  uint32_t releaseValue;                // module
  uint8_t breakpointSupport;            // module; at most one runtime
  uint8_t reserved169[3];
  uint32_t breakpointReleaseMask;       // module
  uint8_t sourceDownload;               // core
  uint8_t debugDownload;                // core
  uint8_t reserved178[2];
  char* codeFile;                       // core
  char* faultFile;                      // core
  char* sourceFile;                     // core, allocated, freed at shutdown
  char* debugFile;                      // core, allocated, freed at shutdown
  char* retainImage;                    // core
  char* secondaryCodeFile;              // core
  uint8_t reserved204[8];
  char* compilerCommandLine;            // core; NULL when none
  char* targetComm;                     // core
  KwRuntimeErrorHookFn ErrorHook;       // module, optional
  KwRuntimeMessageFn ErrorMessage;      // module, optional: behind KwRuntimeErrorMessage
  uint8_t wantsBitArea;                 // module
  uint8_t moduleAreas;                  // module: supplies DATA and CODE itself (C allocator)
  uint8_t downloadInProgress;           // core
  uint8_t reserved231;
  // core: the I/O cycle lowers it while the loader may set it, so every side
  // reads and writes it whole with one atomic access (__atomic builtins).
  // Aligned to 8 so that a 32-bit x86 compiler makes that access without a
  // library call and lock; offset and record size stay as they are.
  uint64_t startHoldOffUs __attribute__((aligned(8)));
} RuntimeData;

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "32-bit targets only");
static_assert(sizeof(TaskDescriptor) == 44);
static_assert(offsetof(TaskDescriptor, name) == 2);
static_assert(offsetof(TaskDescriptor, flags) == 32);
static_assert(offsetof(TaskDescriptor, one) == 33);
static_assert(offsetof(TaskDescriptor, periodUs) == 36);
static_assert(sizeof(TaskLink) == 60);
static_assert(offsetof(TaskLink, mainBody) == 4);
static_assert(offsetof(TaskLink, runInitOnce) == 20);
static_assert(offsetof(TaskLink, period) == 32);
static_assert(offsetof(TaskLink, running) == 44);
static_assert(offsetof(TaskLink, longestExecTime) == 56);
static_assert(sizeof(TaskStatus) == 20);
static_assert(offsetof(TaskStatus, longestExecUs) == 12);
static_assert(offsetof(TaskStatus, running) == 16);
static_assert(sizeof(DataBlockDescriptor) == 16);
static_assert(offsetof(DataBlockDescriptor, number) == 2);
static_assert(offsetof(DataBlockDescriptor, address) == 4);
static_assert(offsetof(DataBlockDescriptor, elems) == 8);
static_assert(offsetof(DataBlockDescriptor, elemSize) == 12);
static_assert(offsetof(DataBlockDescriptor, access) == 14);
static_assert(offsetof(DataBlockDescriptor, flags) == 15);
static_assert(sizeof(FunctionDescriptor) == 36);
static_assert(offsetof(FunctionDescriptor, address) == 32);
static_assert(sizeof(RuntimeData) == 240);
static_assert(offsetof(RuntimeData, targetId) == 4);
static_assert(offsetof(RuntimeData, taskCount) == 8);
static_assert(offsetof(RuntimeData, dataBlockCount) == 12);
static_assert(offsetof(RuntimeData, functionCount) == 16);
static_assert(offsetof(RuntimeData, data) == 20);
static_assert(offsetof(RuntimeData, bit) == 24);
static_assert(offsetof(RuntimeData, ret) == 28);
static_assert(offsetof(RuntimeData, code1) == 32);
static_assert(offsetof(RuntimeData, code2) == 36);
static_assert(offsetof(RuntimeData, trace) == 40);
static_assert(offsetof(RuntimeData, debug) == 44);
static_assert(offsetof(RuntimeData, runtimeBuffer) == 48);
static_assert(offsetof(RuntimeData, dataSize) == 52);
static_assert(offsetof(RuntimeData, retSize) == 56);
static_assert(offsetof(RuntimeData, bitSize) == 60);
static_assert(offsetof(RuntimeData, codeSize) == 64);
static_assert(offsetof(RuntimeData, wantsCode2) == 68);
static_assert(offsetof(RuntimeData, debugSize) == 72);
static_assert(offsetof(RuntimeData, traceSize) == 76);
static_assert(offsetof(RuntimeData, runtimeBufferSize) == 80);
static_assert(offsetof(RuntimeData, tasks) == 84);
static_assert(offsetof(RuntimeData, taskLinks) == 88);
static_assert(offsetof(RuntimeData, taskStatus) == 92);
static_assert(offsetof(RuntimeData, dataBlocks) == 96);
static_assert(offsetof(RuntimeData, functions) == 100);
static_assert(offsetof(RuntimeData, Init) == 104);
static_assert(offsetof(RuntimeData, Load) == 108);
static_assert(offsetof(RuntimeData, Manage) == 112);
static_assert(offsetof(RuntimeData, BeforeRestart) == 120);
static_assert(offsetof(RuntimeData, RuntimeRead) == 124);
static_assert(offsetof(RuntimeData, RuntimeWrite) == 128);
static_assert(offsetof(RuntimeData, imageId) == 132);
static_assert(offsetof(RuntimeData, loaded) == 140);
static_assert(offsetof(RuntimeData, fault) == 141);
static_assert(offsetof(RuntimeData, error) == 142);
static_assert(offsetof(RuntimeData, breakpointRequestMask) == 144);
static_assert(offsetof(RuntimeData, appName) == 148);
static_assert(offsetof(RuntimeData, releaseMajor) == 158);
static_assert(offsetof(RuntimeData, releaseMinor) == 160);
static_assert(offsetof(RuntimeData, releaseValue) == 164);
static_assert(offsetof(RuntimeData, breakpointSupport) == 168);
static_assert(offsetof(RuntimeData, breakpointReleaseMask) == 172);
static_assert(offsetof(RuntimeData, sourceDownload) == 176);
static_assert(offsetof(RuntimeData, debugDownload) == 177);
static_assert(offsetof(RuntimeData, codeFile) == 180);
static_assert(offsetof(RuntimeData, faultFile) == 184);
static_assert(offsetof(RuntimeData, sourceFile) == 188);
static_assert(offsetof(RuntimeData, debugFile) == 192);
static_assert(offsetof(RuntimeData, retainImage) == 196);
static_assert(offsetof(RuntimeData, secondaryCodeFile) == 200);
static_assert(offsetof(RuntimeData, compilerCommandLine) == 212);
static_assert(offsetof(RuntimeData, targetComm) == 216);
static_assert(offsetof(RuntimeData, ErrorHook) == 220);
static_assert(offsetof(RuntimeData, ErrorMessage) == 224);
static_assert(offsetof(RuntimeData, wantsBitArea) == 228);
static_assert(offsetof(RuntimeData, moduleAreas) == 229);
static_assert(offsetof(RuntimeData, downloadInProgress) == 230);
static_assert(offsetof(RuntimeData, startHoldOffUs) == 232);
static_assert(alignof(RuntimeData) == 8);
#endif

#ifdef __cplusplus
}
#endif
// clang-format on
