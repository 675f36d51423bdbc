// The core API table handed to every module (InitializePlugin, LinkKwExecAPI)
// and to the host (KwXGetAPI). 73 function pointers, slot n at byte 4n. The
// slot order is part of the module interface and never changes. The core
// fills the table once, before any module is loaded; modules keep the
// pointer or copy the table and may call it from any of their threads.
#pragma once

// Hand-formatted: hand-aligned record and table layouts.
// clang-format off

#include <stddef.h>
#include <stdint.h>

#include "KwHost.h"
#include "KwRuntimeData.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records owned by other units of the contract; the API passes them by pointer.
struct TCB;
// Only the tags are declared here, so the table can pass pointers to these records without their
// headers. Code that reads a field of GdbConnection or GdbCommand has to include KwGdb.h itself.
// The struct keyword is repeated in the signatures below because in C a bare tag is not a type
// name.
struct GdbConnection;
struct GdbCommand;
struct RetainConfig;

// Being a function pointer, a reserved slot has the same 4-byte size as a used one, which keeps
// the slots behind it at their offsets.
typedef void (*KwReservedFn)(void);

// A compiled module calls by byte offset, not by name: KwLog is whatever pointer lies at byte 52.
// Inserting, removing or swapping a member therefore makes modules built earlier call the wrong
// function with the wrong arguments. The table carries no size or version field from which a
// module could notice.
typedef struct KwExecAPI {
  void* (*KwGetDataBlockAddress)(uint32_t type, uint32_t number, uint32_t index);  // 0
  // The function comes back through an untyped pointer, so the caller must cast it to its exact
  // signature; the compiler cannot check that cast.
  uint32_t (*KwFindFunction)(const char* name, void** function);                   // 1
  HostInitBlock* (*KwGetHostInitBlock)(void);                                      // 2
  uint32_t (*KwGetExecutablePath)(char* buffer, uint32_t size);                    // 3
  uint32_t (*KwGetPlcErrorPolicy)(void);                                           // 4
  const char* (*KwGetVersion)(void);                                               // 5
  // Seven slots fill bytes 24 to 51. Giving one of them a real signature means splitting the array
  // so that the total stays seven.
  KwReservedFn reserved6[7];                                                       // 6..12
  // The pointer type carries no format attribute, so mismatched arguments go undiagnosed. A 64-bit
  // value such as the result of GetTime_ns needs a 64-bit conversion.
  void (*KwLog)(uint32_t level, const char* format, ...);                          // 13
  // The length is 16 bits wide: a count of 65536 converts to 0 without an error.
  uint32_t (*KwTraceRecord)(uint32_t level, uint16_t kind, const void* data, uint16_t length);  // 14
  uint32_t (*KwDumpTraceToFile)(const char* path, uint32_t mask);                              // 15
  uint32_t (*KwRuntimeErrorMessage)(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                    uint32_t f);  // 16
  // An array parameter is a plain pointer in C and C++, so the 256 is not enforced: the caller has
  // to supply that much room, and sizeof(text) would give 4.
  uint32_t (*KwReadTraceLine)(uint32_t mask, char text[256], uint32_t* time, uint32_t* level,
                              uint32_t* source);  // 17
  int64_t (*KwGetTraceStartTime)(void);           // 18
  uint64_t (*GetTime_ns)(void);                   // 19
  // A 32-bit count of microseconds spans about 71.6 minutes, one of milliseconds about 49.7 days.
  // Take intervals by unsigned subtraction, which survives one wrap: 0x10 - 0xFFFFFFF0 gives 0x20,
  // that is 32.
  uint32_t (*GetTime_us)(void);                   // 20
  uint32_t (*GetTime_ms)(void);                   // 21
  void (*KwSetEpochTime)(uint32_t useNow, uint32_t seconds);           // 22
  uint32_t (*KwGetEpochTime)(void);                                    // 23
  uint32_t (*KwRunPlcTasks)(uint16_t rt, uint32_t cold);               // 24
  uint32_t (*KwHaltPlcTasks)(uint16_t rt);                             // 25
  uint32_t (*KwXStartSystemRequest)(void);                             // 26
  uint32_t (*KwXStopSystemRequest)(void);                              // 27
  uint32_t (*KwXRestartSystemRequest)(void);                           // 28
  uint8_t (*KwXIsControlTaskActive)(void);                             // 29
  uint32_t (*KwXGetSystemStatus)(void);                                // 30
  uint32_t (*KwXGetFaultStatus)(uint16_t rt);                          // 31
  uint8_t (*KwIsSchedulerRunning)(void);                               // 32
  void (*KwRequestShutdown)(void);                                     // 33
  uint8_t (*KwIsShutdownRequested)(void);                              // 34
  void (*KwStartAsyncTasks)(uint16_t rt, uint16_t taskId);             // 35
  void (*KwStopAsyncTasks)(uint16_t rt, uint16_t taskId);              // 36
  // The runtime number is 32 bits wide here but 16 bits in slots such as KwRunPlcTasks, where
  // 0x10000 would be cut to 0.
  RuntimeData* (*KwGetRuntimeData)(uint32_t rt);                       // 37
  uint32_t (*KwGetRuntimeCount)(void);                                 // 38
  uint8_t (*KwIsHaltedAtBreakpoint)(void);                             // 39
  void (*KwSetExternalTiming)(uint32_t enable);                        // 40
  uint32_t (*KwIsExternalTimingActive)(void);                          // 41
  void (*KwExternalTimingSignal)(void);                                // 42
  uint32_t (*KwNoOperation)(uint32_t x);                               // 43
  uint8_t (*KwGetIdeHeartbeat)(void);                                  // 44
  uint32_t (*KwCheckPointer)(uint16_t rt, const void* address);        // 45
  // Slots 46 to 48 spell out the signatures that KwGdb.h names GdbPutCharFn, GdbGetCharFn and
  // GdbFlushFn; a change to one side must be made on the other.
  void (*GdbPutChar)(struct GdbConnection* connection, uint32_t byte);                        // 46
  uint32_t (*GdbGetChar)(struct GdbConnection* connection, uint8_t* out, uint32_t timeoutMs);  // 47
  void (*GdbFlush)(struct GdbConnection* connection);                                         // 48
  // Takes a TCB index, not a task id. Both are plain integers, so the compiler accepts a mix-up; a
  // caller with runtime and task id can get the TCB from KwGetTcb and use slot 50.
  uint32_t (*SignalTask)(uint32_t tcbIndex);                           // 49
  uint32_t (*KwSignalTaskByTcb)(struct TCB* tcb);                      // 50
  uint32_t (*KwEnableTask)(uint32_t tcbIndex, uint32_t enable);        // 51
  uint32_t (*KwEnableTaskByThread)(uint32_t thread, uint32_t enable);  // 52
  uint32_t (*KwIsTaskRunning)(uint16_t rt, uint16_t taskId);           // 53
  struct TCB* (*KwGetCurrentTcb)(void);                                // 54
  struct TCB* (*KwGetTcbByThread)(uint32_t thread);                    // 55
  struct TCB* (*KwGetTcb)(uint16_t rt, uint16_t taskId);               // 56
  struct TCB* (*KwGetTcbByName)(const char* name);                     // 57
  void (*KwRunTaskCycle)(struct TCB* tcb);                             // 58
  uint64_t (*KwGetRealtimeAffinity)(void);                             // 59
  uint64_t (*KwGetBackgroundAffinity)(void);                           // 60
  uint32_t (*KwGetParameter)(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, void* out,
                             uint32_t outSize, uint32_t* length);  // 61
  // As in KwGetParameter, type and length are pointers to non-const data, so pass variables of the
  // caller's own, never constants.
  uint32_t (*KwSetParameter)(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, const void* value,
                             uint32_t size, uint32_t* length, uint32_t origin);  // 62
  uint32_t (*GdbRegisterCommandTable)(const struct GdbCommand* table);           // 63
  uint32_t (*GdbReplyData)(const void* data, uint32_t length, struct GdbConnection* connection);  // 64
  uint32_t (*GdbReplyStatus)(uint8_t status, struct GdbConnection* connection);                   // 65
  // The callback gets only the socket number, so state kept per connection must be filed under
  // that number while the connection is open; GdbConnection::socket is -1 after the close. The
  // table has no slot that removes a callback.
  uint32_t (*GdbAddCloseCallback)(void (*onClose)(uint32_t socket));                              // 66
  // Flush, reset and release find the area by areaId, not by the address returned here, so the
  // caller needs the same text again later.
  void* (*KwRetainBind)(void* address, uint32_t size, const char* areaId,
                        const struct RetainConfig* config);  // 67
  uint32_t (*KwRetainFlush)(const char* areaId);             // 68
  uint32_t (*KwRetainReset)(const char* areaId);             // 69
  uint32_t (*KwRetainRelease)(const char* areaId);           // 70
  void (*KwGetTraceArea)(void** header, void** records);     // 71
  uint16_t (*KwXGetCommunicationTCPPort)(void);              // 72
} KwExecAPI;

// Slots 0 to 72, 292 bytes in all. An enumerator is a constant expression in C as well as in C++.
enum { KW_EXEC_API_SLOTS = 73 };

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "32-bit targets only");
// Catches an added or dropped slot, but not two swapped ones, since the size stays the same.
static_assert(sizeof(KwExecAPI) == KW_EXEC_API_SLOTS * 4);
// The offsets are checked at selected slots. Exchanging two neighbours between them, such as
// GetTime_us and GetTime_ms, still compiles, so compare the order by hand after an edit.
static_assert(offsetof(KwExecAPI, KwFindFunction) == 1 * 4);
static_assert(offsetof(KwExecAPI, KwGetVersion) == 5 * 4);
static_assert(offsetof(KwExecAPI, reserved6) == 6 * 4);
// Together with the check on reserved6 this fixes the reserved array at 13 - 6 = 7 entries.
static_assert(offsetof(KwExecAPI, KwLog) == 13 * 4);
static_assert(offsetof(KwExecAPI, KwRuntimeErrorMessage) == 16 * 4);
static_assert(offsetof(KwExecAPI, GetTime_ns) == 19 * 4);
static_assert(offsetof(KwExecAPI, KwRunPlcTasks) == 24 * 4);
static_assert(offsetof(KwExecAPI, KwXGetFaultStatus) == 31 * 4);
static_assert(offsetof(KwExecAPI, KwGetRuntimeData) == 37 * 4);
static_assert(offsetof(KwExecAPI, KwNoOperation) == 43 * 4);
static_assert(offsetof(KwExecAPI, GdbPutChar) == 46 * 4);
static_assert(offsetof(KwExecAPI, SignalTask) == 49 * 4);
static_assert(offsetof(KwExecAPI, KwGetCurrentTcb) == 54 * 4);
static_assert(offsetof(KwExecAPI, KwGetRealtimeAffinity) == 59 * 4);
static_assert(offsetof(KwExecAPI, KwGetParameter) == 61 * 4);
static_assert(offsetof(KwExecAPI, GdbRegisterCommandTable) == 63 * 4);
static_assert(offsetof(KwExecAPI, KwRetainBind) == 67 * 4);
static_assert(offsetof(KwExecAPI, KwGetTraceArea) == 71 * 4);
static_assert(offsetof(KwExecAPI, KwXGetCommunicationTCPPort) == 72 * 4);
#endif

#ifdef __cplusplus
}
#endif
// clang-format on
