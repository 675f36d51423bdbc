// Data-block definition: one row of a module's GetDataBlockDefs table and of
// the configuration's db records. It crosses the module boundary, so its
// layout is fixed (32-bit, little-endian, 28 bytes).
#pragma once

// Hand-formatted: hand-aligned record and table layouts.
// clang-format off

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bits of DataBlockDef.type.
enum {
  KW_DB_MEMORY = 0,
  KW_DB_INPUT = 1,
  KW_DB_OUTPUT = 2,
  KW_DB_TYPE_MASK = 3,
  KW_DB_HANDLE = 100,     // a handle block; answers to the memory type
  KW_DB_RETAIN = 0x84,    // set in addition on a RETAIN block
};

typedef struct DataBlockDef {
  uint8_t img;               // 1: part of a process image
  uint8_t type;              // KW_DB_MEMORY/INPUT/OUTPUT, KW_DB_HANDLE; | KW_DB_RETAIN
  uint16_t id;               // block number
  uint32_t address;          // fixed address; 0: placed in the data-block area
  uint32_t elems;            // number of elements
  uint16_t datasize;         // size of one element in bytes
  uint16_t access;           // 1 read, 2 write, 3 read and write
  char* retainService;       // RETAIN memory service name (RetainConfig, first field)
  char* retainConfig;        // the service's configuration text (RetainConfig, second field)
  uint8_t resetOnRestart;    // 1: a cold restart resets the block's RETAIN memory
  uint8_t codeBlock;         // 1: the block is a code block
  uint8_t flags;             // fixed flag bits handed on in the descriptor
  uint8_t reserved27;
} DataBlockDef;

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "32-bit targets only");
static_assert(sizeof(DataBlockDef) == 28);
static_assert(offsetof(DataBlockDef, img) == 0);
static_assert(offsetof(DataBlockDef, type) == 1);
static_assert(offsetof(DataBlockDef, id) == 2);
static_assert(offsetof(DataBlockDef, address) == 4);
static_assert(offsetof(DataBlockDef, elems) == 8);
static_assert(offsetof(DataBlockDef, datasize) == 12);
static_assert(offsetof(DataBlockDef, access) == 14);
static_assert(offsetof(DataBlockDef, retainService) == 16);
static_assert(offsetof(DataBlockDef, retainConfig) == 20);
static_assert(offsetof(DataBlockDef, resetOnRestart) == 24);
static_assert(offsetof(DataBlockDef, codeBlock) == 25);
static_assert(offsetof(DataBlockDef, flags) == 26);
#endif

#ifdef __cplusplus
}
#endif
// clang-format on
