// The services table handed to each run-time module through InitRuntime:
// load notifications, code and PLC file services, task period changes.
// 23 function pointers, slot n at byte 4n; the order never changes. Filled
// once by the core before any module is loaded.
#pragma once

// Hand-formatted: hand-aligned record and table layouts.
// clang-format off

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives a run-time module its way back into the core: the module calls through these pointers
// instead of linking against core symbols. Many slots take the runtime number first, so one table
// can serve several runtimes, while the KwPlcFile group works on a FILE handle that the caller
// holds. A call is compiled to a fixed offset, so a moved slot would make an already built module
// call a different function with the wrong arguments.
typedef struct KwRuntimeServices {
  uint32_t (*KwPlcEndLoad)(uint16_t rt, uint32_t ok, uint32_t loadMode, uint16_t* error);  // 0
  uint32_t (*KwPlcInitLoad)(uint16_t rt, uint32_t loadMode, uint16_t* error);              // 1
  uint32_t (*KwPlcDownloadRequestInit)(uint16_t rt);                                       // 2
  uint32_t (*KwPlcDownloadRetainRealloc)(uint16_t rt);                                     // 3
  // Unlike slots 10 to 16, the code file slots give the caller no handle: the runtime number alone
  // selects the file.
  uint32_t (*KwCodeFileWrite)(uint16_t rt, const void* buffer, uint32_t offset, uint32_t length);  // 4
  uint32_t (*KwCodeFileRead)(uint16_t rt, void* buffer, uint32_t offset, uint32_t length);         // 5
  uint32_t (*KwCodeFileInitLoad)(uint16_t rt);                                                     // 6
  uint32_t (*KwCodeFileInitSave)(uint16_t rt);                                                     // 7
  void (*KwCodeFileClose)(uint16_t rt);                                                            // 8
  uint32_t (*KwCodeFileEndSave)(uint16_t rt);                                                      // 9
  // The handle is passed by address so that a service can change the caller's FILE pointer; pass
  // the same variable from init to end. Sharing a FILE also requires the module and the core to
  // use the same C library.
  uint32_t (*KwPlcFileInitSave)(FILE** handle, const char* name);                                  // 10
  uint32_t (*KwPlcFileSave)(FILE** handle, const char* name, const void* buffer, uint32_t offset,
                            uint32_t length);                                                      // 11
  uint32_t (*KwPlcFileEndSave)(FILE** handle, const char* name);                                   // 12
  uint32_t (*KwPlcFileInitLoad)(FILE** handle, const char* name);                                  // 13
  uint32_t (*KwPlcFileLoad)(FILE** handle, const char* name, void* buffer, uint32_t offset,
                            uint32_t length);                                                      // 14
  uint32_t (*KwPlcFileEndLoad)(FILE** handle, const char* name);                                   // 15
  uint32_t (*KwPlcFileGetSize)(FILE** handle, const char* name);                                   // 16
  uint32_t (*KwSetRuntimeBuffer)(uint16_t rt, uint32_t size);                                      // 17
  uint32_t (*KwClearTaskConfigChanged)(void);                                                      // 18
  // The period is in microseconds, so 10 ms is passed as 10000.
  uint32_t (*KwSetTaskPeriod)(uint16_t rt, uint16_t taskId, uint32_t periodUs);                    // 19
  uint32_t (*KwApplyTaskConfig)(uint16_t rt);                                                      // 20
  uint32_t (*KwBreakpointHit)(uint32_t breakpoint, uint32_t address);                              // 21
  uint32_t (*KwColdRestartReset)(uint16_t rt);                                                     // 22
} KwRuntimeServices;

// Must change together with the struct, or the size assertion below stops the build.
enum { KW_RUNTIME_SERVICES_SLOTS = 23 };

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "32-bit targets only");
// 23 slots of 4 bytes make 92; an added or removed slot fails here. Swapping two neighbours
// between the offsets checked below would still compile, since all pointers have the same size, so
// their order has to be kept by hand.
static_assert(sizeof(KwRuntimeServices) == KW_RUNTIME_SERVICES_SLOTS * 4);
static_assert(offsetof(KwRuntimeServices, KwCodeFileWrite) == 4 * 4);
static_assert(offsetof(KwRuntimeServices, KwPlcFileInitSave) == 10 * 4);
static_assert(offsetof(KwRuntimeServices, KwSetRuntimeBuffer) == 17 * 4);
static_assert(offsetof(KwRuntimeServices, KwColdRestartReset) == 22 * 4);
#endif

#ifdef __cplusplus
}
#endif
// clang-format on
