// The PLC memory areas at their fixed addresses (per runtime DATA, BIT, RET,
// CODE1, CODE2, DEBUG, TRACE, and the data-block area), the placement of the
// data blocks, the core's built-in data blocks, the lookup of a data block by
// type and number and the cold-restart reset of RETAIN memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KwDataBlockDef.h"

struct KwRuntimeSetup;

// Default addresses of the two chains and of the data-block area.
constexpr uint32_t KW_DATA_CHAIN_BASE = 0x31000000u;
constexpr uint32_t KW_CODE_CHAIN_BASE = 0x35000000u;
constexpr uint32_t KW_DBLK_AREA_BASE = 0x39000000u;
// Areas are reserved in whole pages of this size; the chains advance by it.
constexpr uint32_t KW_AREA_PAGE = 4096u;

// Numbers of the core's built-in data blocks.
enum : uint16_t {
  KW_DB_PLC_STATUS = 60000,
  KW_DB_PLC_TCB = 60001,
  KW_DB_TIME = 60002,
  KW_DB_RESERVED = 60008,
  KW_DB_IO_CYCLE_TIME = 60101,
  KW_DB_IO_CYCLE_JITTER = 60102,
};

// The core's built-in data-block table (merged behind the modules' tables).
const DataBlockDef* KwCoreDataBlockTable(uint32_t* count);

// Address of one of the core's own built-in blocks (not of a module's block
// of the same number), NULL before the blocks are placed.
void* KwCoreBlockAddress(uint16_t number);

// The data-block area: its base and size (0 before it is reserved).
void KwGetDataBlockArea(uintptr_t* base, uint32_t* size);

// Reserves one area of `size` bytes (rounded up to whole pages) at exactly
// `address`: read and write, and execute when `executable`. NULL, with a
// message, when it cannot be placed there.
void* KwMapArea(uint32_t address, uint32_t size, bool executable);

// Copies `length` bytes when the area side of the copy (the destination when
// `toArea`, else the source) lies wholly inside one area that the core
// reserved; the areas cannot be released while it copies. false, with nothing
// copied, when that side is not inside such an area: the caller then has to
// ask the kernel. The other side is the caller's own memory.
bool KwCoreAreaCopy(void* destination, const void* source, size_t length, bool toArea);

// Start-up: reserves the data-block area (at blockAreaAddr, or its default
// address when 0) and every runtime's areas, binds the RET areas and stores
// the areas in every runtime's RuntimeData. Returns 0 or 15; failures log
// their messages and "!! Memory allocation error".
int KwMapMemoryAreas(const std::vector<KwRuntimeSetup>& runtimes, uint32_t blockAreaAddr);

// Start-up (inside ProcessConfiguration): gives every row of the merged list
// without an address its place in the data-block area, refuses rows that
// overflow or overlap each other, and binds the RETAIN rows. true on success.
bool KwPlaceDataBlocks(std::vector<DataBlockDef>& blocks);

// Shutdown: unmaps the data-block area and every area that the core
// reserved, frees the DATA and CODE areas that modules supplied (each buffer
// once) and clears the area fields of the records. Call it after the modules'
// threads have stopped and before the modules are closed.
void KwReleaseMemoryAreas();

extern "C" {
// Address of element `index` of the first data block of this type (0 memory,
// 1 input, 2 output) and number; NULL when unknown or out of range.
void* KwGetDataBlockAddress(uint32_t type, uint32_t number, uint32_t index);
// The name under which a RETAIN block is bound; 0 for an invalid type.
uint32_t GetRetainIdByDatablock(const DataBlockDef* block, char* name, uint32_t size);
// Resets the RETAIN memory of runtime rt and of every RETAIN block marked
// resetOnRestart; 1 or 0.
uint32_t KwColdRestartReset(uint16_t rt);
}
