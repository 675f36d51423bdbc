// The built-in IEC 61131-3 function library of the run-time module.
//
// The library is one constant descriptor of five slots; slot 1 holds the
// conversions and the REAL/LREAL arithmetic and comparisons, slot 2 the
// STRING/WSTRING functions, slot 3 the mathematical functions, slots 0 and 4
// are empty. The loader links PLC code against these rows by name (after the
// core's function descriptors), the command register and the layout checksum
// read the rows, and the programming environment reads them from memory.
//
// Calling convention of every row: arguments and results are integers only
// (core registers on ARM, the stack on i386). A REAL travels as its 32-bit
// IEEE 754 bit pattern, an LREAL as its 64-bit bit pattern, texts and other
// pointers as 32-bit addresses, BOOL results as 1 and 0.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "the library rows carry 32-bit addresses");

// Function row (36 bytes): name NUL-terminated inside its 32 characters,
// then the function's address.
struct IecFunctionRow {
  char name[32];
  const void* address;
};
static_assert(sizeof(IecFunctionRow) == 36);
static_assert(offsetof(IecFunctionRow, address) == 32);

// Data-block row (16 bytes): the layout of a DataBlockDescriptor. The library
// declares none today; the type exists because every slot has such a table.
struct IecDataBlockRow {
  uint8_t bytes[16];
};
static_assert(sizeof(IecDataBlockRow) == 16);

// One slot of the descriptor (12 bytes). Empty slots have NULL row addresses
// and zero counts.
struct IecLibrarySlot {
  const IecFunctionRow* functions;
  const IecDataBlockRow* dataBlocks;
  uint16_t functionCount;
  uint16_t dataBlockCount;
};
static_assert(sizeof(IecLibrarySlot) == 12);
static_assert(offsetof(IecLibrarySlot, functions) == 0);
static_assert(offsetof(IecLibrarySlot, dataBlocks) == 4);
static_assert(offsetof(IecLibrarySlot, functionCount) == 8);
static_assert(offsetof(IecLibrarySlot, dataBlockCount) == 10);

constexpr int kIecLibrarySlotCount = 5;
constexpr uint16_t kIecNumericRowCount = 38;  // slot 1
constexpr uint16_t kIecStringRowCount = 55;   // slot 2
constexpr uint16_t kIecMathRowCount = 36;     // slot 3

// The five slots, constant for the life of the module.
const IecLibrarySlot* IecLibraryDescriptor();

// The first function row of slots 0 to 4 whose name matches by the linker's
// rule (KwLinkNamesMatch), or NULL.
const IecFunctionRow* IecFindFunction(const char* name);

// ---- String result buffers ----
//
// Functions that produce a text write it into a result buffer of the calling
// PLC task: three buffers, each owned by one task (0xFFFFFFFF = free), the
// first free one claimed atomically by a task's first text-producing call.
// Outside a PLC task there is no buffer (those functions return NULL).

constexpr uint32_t kIecNoTask = 0xFFFFFFFFu;

// Returns the id of the calling thread's PLC task (the task id of the TCB
// that KwGetCurrentTcb gives), or kIecNoTask when the thread is no PLC task.
// Called from PLC task threads at every text-producing call; must not block.
using IecTaskIdSource = uint32_t (*)();

// Wired by the module's start-up; NULL (the default) means no caller is a
// PLC task. May be called at any time from any thread.
void IecSetTaskIdSource(IecTaskIdSource source);

// Frees all three buffers (owner := 0xFFFFFFFF). Called by the loader after
// a successful load, while the PLC tasks are halted, before they restart.
void IecReleaseStringBuffers();
