// What every module (the run-time module, the HMI and the plug-ins) needs of
// the core, in one place: its own copy of the core API table, a log wrapper
// that is safe before the table arrives, look-ups of functions and data
// blocks, and constructors for the rows that a module hands to the core.
//
// Each deliverable compiles its own copy of this library, so "the" API table
// below is the module's own. KwModSetApi is called from the module's
// InitializePlugin / LinkKwExecAPI on the host's thread during KwXInit,
// before any of the module's threads run; everything else may be called from
// any thread afterwards.
#pragma once

#include <stdint.h>

#include "KwDataBlockDef.h"
#include "KwExecAPI.h"
#include "KwFunctionDef.h"
#include "KwParameters.h"

// Keeps a copy of the core API table (the core's table stays valid too, but
// a copy lets tests hand in a table on the stack). Also points the platform
// layer's log sink at the core's KwLog. nullptr forgets the table.
void KwModSetApi(const KwExecAPI* api);
// The module's copy, or nullptr before KwModSetApi.
const KwExecAPI* KwModApi();

// Logs through the core's KwLog; does nothing before the table arrives.
void KwModLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Log levels that modules use (besides the core's 1, 2, 4, 8, 16, 32, 64).
constexpr uint32_t kKwLogModError = 0x10000;
constexpr uint32_t kKwLogModWarn = 0x20000;
constexpr uint32_t kKwLogModConfig = 0x80000;
constexpr uint32_t kKwLogModLife = 0x200000;

// A function of the registry by exact name, or nullptr (also before the
// table arrives). For the optional hooks of outside modules.
void* KwModFindFunction(const char* name);
template <typename Fn>
Fn KwModFindFunctionAs(const char* name) {
  return reinterpret_cast<Fn>(KwModFindFunction(name));
}

// The address of a data block by type and number, or nullptr.
void* KwModDataBlock(uint32_t type, uint32_t number, uint32_t index = 0);

// The host block's working directory ("" when unknown), with its slash.
const char* KwModWorkingDir();

// The number of bytes from `address` to the end of the PLC memory area
// (DATA, RETAIN, bit, CODE1 or CODE2 of any runtime) that holds it; 0 when
// no area holds it. Data that PLC code hands over by pointer is checked
// against it.
uint32_t KwModPlcAreaRoom(const void* address);

// One function row: kind, entry point and name (cut to 31 characters).
constexpr FunctionDef KwFunctionRow(uint32_t kind, void* function, const char* name) {
  FunctionDef row{kind, function, {}};
  for (int i = 0; i < KW_FUNCTION_NAME_SIZE - 1 && name[i] != '\0'; ++i) row.name[i] = name[i];
  return row;
}
#define KW_FN(kind, fn, name) KwFunctionRow((kind), reinterpret_cast<void*>(fn), (name))

// One data-block row with no fixed address and no RETAIN service.
constexpr DataBlockDef KwDataBlockRow(uint8_t type, uint16_t id, uint32_t elems, uint16_t datasize, uint16_t access = 3,
                                      uint8_t img = 0) {
  DataBlockDef row{};
  row.img = img;
  row.type = type;
  row.id = id;
  row.elems = elems;
  row.datasize = datasize;
  row.access = access;
  return row;
}

// One parameter row; KwParEnd() closes a table.
constexpr ParEntry KwParRow(uint16_t first, uint8_t type, void* data, uint16_t count = 1,
                            uint8_t access = KW_PAR_READ | KW_PAR_WRITE, KwParNotifyFn notify = nullptr,
                            uint8_t bit = 0) {
  return ParEntry{first, 0, type, data, count, bit, access, notify};
}
constexpr ParEntry KwParEnd() { return ParEntry{0, 0, 0, nullptr, 0, 0, 0, nullptr}; }

// Hands a module's rows to the core the way GetFunctionDefs and
// GetDataBlockDefs answer: count and pointer, 1 for success.
template <typename Row, uint32_t N>
uint32_t KwModHandOver(Row (&rows)[N], uint32_t* count, Row** table) {
  if (count == nullptr || table == nullptr) return 0;
  *count = N;
  *table = rows;
  return 1;
}
// The same answer for a module that declares no rows of this kind.
template <typename Row>
uint32_t KwModHandOverNone(uint32_t* count, Row** table) {
  if (count == nullptr || table == nullptr) return 0;
  *count = 0;
  *table = nullptr;
  return 1;
}

// Gives back what a module took (buffers, mappings, descriptors) when its
// library is unloaded: a static object whose destructor calls `release`. The
// core closes its modules only after the threads that use them ended; the
// host leaves with _exit, which runs no destructor.
//   const KwReleaseAtUnload g_releaseAtUnload{BoardRelease};
struct KwReleaseAtUnload {
  void (*release)();
  ~KwReleaseAtUnload() { release(); }
};
