// Function definition: one row of a module's GetFunctionDefs table and of the
// core's built-in table. Crosses the module boundary: fixed layout (32-bit,
// little-endian, 40 bytes). The kind decides who calls the function.
#pragma once

// Hand-formatted: hand-aligned record and table layouts.
// clang-format off

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FunctionKind {
  KWFUNCT_PLC = 0,              // PLC code, linked by name by the run-time module
  KWFUNCT_IO = 1,               // I/O cycle, before the I/O task bodies: fn()
  KWFUNCT_BACKGROUND_PRE = 3,   // background task, before its bodies: fn()
  KWFUNCT_SHUTDOWN = 4,         // system stop, in reverse list order: fn()
  KWFUNCT_POST_IO = 5,          // I/O cycle, after the I/O task bodies: fn()
  KWFUNCT_CONTROL = 6,          // control task, last step of every pass: fn()
  KWFUNCT_SERVICE = 7,          // found by name only
  KWFUNCT_STATE_EVENT = 8,      // fn(uint16 runtime or 0xFFFF, uint32 event)
  KWFUNCT_PRE_TASK = 9,         // fn(uint16 runtime, uint16 task id)
  KWFUNCT_POST_TASK = 10,       // fn(uint16 runtime, uint16 task id)
  KWFUNCT_BACKGROUND_POST = 11, // background task, after its bodies: fn()
  KWFUNCT_INIT_LEVEL0 = 100,    // system start, init levels 0..5: fn() -> uint32, 0 fails
  KWFUNCT_INIT_LEVEL1 = 101,
  KWFUNCT_INIT_LEVEL2 = 102,
  KWFUNCT_INIT_LEVEL3 = 103,
  KWFUNCT_INIT_LEVEL4 = 104,
  KWFUNCT_INIT_LEVEL5 = 105,
} FunctionKind;

enum { KW_FUNCTION_NAME_SIZE = 32 };

typedef struct FunctionDef {
  uint32_t kind;                      // FunctionKind
  void* function;                     // signature follows from the kind
  char name[KW_FUNCTION_NAME_SIZE];   // NUL-terminated, at most 31 characters; case matters
} FunctionDef;

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "32-bit targets only");
static_assert(sizeof(FunctionKind) == 4);
static_assert(sizeof(FunctionDef) == 40);
static_assert(offsetof(FunctionDef, kind) == 0);
static_assert(offsetof(FunctionDef, function) == 4);
static_assert(offsetof(FunctionDef, name) == 8);
#endif

#ifdef __cplusplus
}
#endif
// clang-format on
