// Data-block definition: one row of a module's GetDataBlockDefs table, of the
// core's built-in blocks and of the configuration's <db> elements. The rows
// cross the module boundary as (count, pointer) pairs, so the layout is fixed
// (32-bit, little-endian, 28 bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// RETAIN memory service of a RETAIN area: the service's name (NULL or empty:
// the configuration's default service; "extern": kept by an external service)
// and its configuration text (NULL when none). For the configuration's records
// both texts are owned by the configuration reader.
typedef struct RetainConfig {
  char* service;
  char* config;
} RetainConfig;

// Values of DataBlockDef.type (bits 0 and 1), of the RETAIN marker bits and of
// DataBlockDef.access.
enum {
  KW_DB_TYPE_MEMORY = 0,
  KW_DB_TYPE_INPUT = 1,
  KW_DB_TYPE_OUTPUT = 2,
  KW_DB_TYPE_HANDLE = 100,
  KW_DB_TYPE_RETAIN = 0x84,
  KW_DB_ACCESS_READ = 1,
  KW_DB_ACCESS_WRITE = 2,
  KW_DB_ACCESS_RW = 3,
};

typedef struct DataBlockDef {
  uint8_t img;             // 1: the block is part of a process image
  uint8_t type;            // KW_DB_TYPE_*; RETAIN blocks have the bits 0x84 set in addition
  uint16_t id;             // block number
  uint32_t address;        // fixed address; 0: placed in the data-block area
  uint32_t elems;          // number of elements
  uint16_t datasize;       // size of one element in bytes
  uint16_t access;         // KW_DB_ACCESS_*
  RetainConfig retain;     // RETAIN memory service of a RETAIN block
  uint8_t resetOnRestart;  // 1: a cold restart resets the block's RETAIN memory
  uint8_t codeBlock;       // 1: the block is a code block
  uint8_t flags;           // fixed flag bits, handed on in the data-block descriptor
  uint8_t reserved;        // 0
} DataBlockDef;

#ifdef __cplusplus
static_assert(sizeof(RetainConfig) == 8);
static_assert(sizeof(DataBlockDef) == 28);
static_assert(offsetof(DataBlockDef, img) == 0);
static_assert(offsetof(DataBlockDef, type) == 1);
static_assert(offsetof(DataBlockDef, id) == 2);
static_assert(offsetof(DataBlockDef, address) == 4);
static_assert(offsetof(DataBlockDef, elems) == 8);
static_assert(offsetof(DataBlockDef, datasize) == 12);
static_assert(offsetof(DataBlockDef, access) == 14);
static_assert(offsetof(DataBlockDef, retain) + offsetof(RetainConfig, service) == 16);
static_assert(offsetof(DataBlockDef, retain) + offsetof(RetainConfig, config) == 20);
static_assert(offsetof(DataBlockDef, resetOnRestart) == 24);
static_assert(offsetof(DataBlockDef, codeBlock) == 25);
static_assert(offsetof(DataBlockDef, flags) == 26);
static_assert(offsetof(DataBlockDef, reserved) == 27);
#endif

#ifdef __cplusplus
}
#endif
