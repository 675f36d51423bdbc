/*
 * Reserves the memory areas of the PLC runtimes at fixed 32-bit addresses, and places and looks up
 * data blocks. KwMapMemoryAreas comes first: it sums up the data blocks, maps one area for them,
 * then maps the areas of each runtime and enters them in its RuntimeData. KwPlaceDataBlocks then
 * gives the blocks their addresses in that area and binds the retentive ones; the lookups and the
 * cold-restart reset work on the registry's rows after that. Mappings go through KwMapArea into
 * one list, which KwCoreAreaCopy checks against and KwReleaseMemoryAreas empties at the end.
 */
#include "registry/MemoryAreas.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "CoreApi.h"
#include "modules/ModuleLoader.h"
#include "modules/RuntimeSetup.h"
#include "registry/Registry.h"
#include "sched/IoCycle.h"
#include "trace/KwLog.h"

namespace {

// The 64-bit length makes address + length a 64-bit sum, so an area that ends exactly at 4 GiB has
// the end 0x100000000 and not 0.
struct Mapping {
  uint32_t address;
  uint64_t length;  // whole pages
};

// Every area that the core reserved. Changed at start-up and shutdown under
// the lock; the IDE server's copies read it (and copy) under the shared lock.
std::vector<Mapping> g_mappings;
std::shared_mutex g_mappingsLock;
// Written by KwMapMemoryAreas and relied on by KwPlaceDataBlocks, which must arrive at the same
// size. The size is the sum of the blocks, not rounded up to whole pages.
uint32_t g_blockAreaBase = 0;
uint64_t g_blockAreaSize = 0;
DataBlockDef g_coreBlocks[6];

uint64_t RoundPage(uint64_t size) { return (size + KW_AREA_PAGE - 1) / KW_AREA_PAGE * KW_AREA_PAGE; }
uint64_t Round4(uint64_t size) { return (size + 3) / 4 * 4; }
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
void* Ptr(uint32_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }
// Widened before the multiplication: 0x20000 elements of 0x8000 bytes are 0x100000000 bytes, which
// would be 0 in 32 bits.
uint64_t BlockBytes(const DataBlockDef& b) { return static_cast<uint64_t>(b.elems) * b.datasize; }

// Address 0 leaves the choice of the place to KwPlaceDataBlocks; any other address is kept as it
// is.
DataBlockDef CoreBlock(uint16_t id, uint32_t elems, uint16_t size, uint32_t address) {
  DataBlockDef b{};
  b.type = KW_DB_MEMORY;
  b.id = id;
  b.address = address;
  b.elems = elems;
  b.datasize = size;
  b.access = 1;
  return b;
}

// Both ranges exclude their end, so an area that ends at 0x2000 and one that starts there do not
// overlap. This lets the chains put areas back to back.
bool Overlaps(uint64_t address, uint64_t length) {
  for (const Mapping& m : g_mappings)
    if (address < m.address + m.length && m.address < address + length) return true;
  return false;
}

// One area of a runtime: where it goes and how it is reported.
struct AreaPlan {
  const char* label;  // "DATA: ", ...
  const char* name;   // "DATA", "DATABIT", ...
  uint32_t address;
  uint32_t size;
  bool executable;
  uint64_t chainLimit;  // end of the chain the area was taken from; 0: address given
};

// The checks come before the mapping so that the log can name the cause. An area taken from a
// chain must end at or before the chain's limit; one with a given address, marked by chainLimit 0,
// is held against the end of the address space and the areas mapped so far. Returns null on
// failure, after logging.
void* ReserveRuntimeArea(const AreaPlan& a, size_t rt) {
  KwLog(KW_LOG_CONFIG, "%s%8Xh bytes at %p", a.label, a.size, Ptr(a.address));
  uint64_t length = RoundPage(a.size);
  const char* problem = nullptr;
  if (a.chainLimit != 0 && a.address + length > a.chainLimit)
    problem = "runs into the next memory chain";
  else if (a.address + length > 0x100000000ull)
    problem = "runs past the end of the address space";
  else if (Overlaps(a.address, length))
    problem = "overlaps another memory area";
  if (problem != nullptr) {
    KwLog(KW_LOG_CONFIG, "%s section of runtime %d at %08X (%Xh bytes) %s", a.name, static_cast<int>(rt), a.address,
          a.size, problem);
    KwLog(KW_LOG_CONFIG, "Can't reserve %s section for runtime %d, errcode=%08X", a.name, static_cast<int>(rt),
          static_cast<unsigned>(EADDRINUSE));
    return nullptr;
  }
  void* p = KwMapArea(a.address, a.size, a.executable);
  if (p == nullptr)
    KwLog(KW_LOG_CONFIG, "Can't reserve %s section for runtime %d, errcode=%08X", a.name, static_cast<int>(rt),
          static_cast<unsigned>(errno));
  return p;
}

// The common exit of KwMapMemoryAreas for failures. It undoes nothing: areas mapped before the
// failure stay in g_mappings until KwReleaseMemoryAreas runs.
int MemoryFailure() {
  KwLog(KW_LOG_BASIC, "!! Memory allocation error");
  return 15;
}

}  // namespace

// The two cycle-time rows point at variables that exist already, so they take no room in the
// data-block area. The rows with address 0 do: the TCB table, for example, needs 100 * 536 = 53600
// bytes.
const DataBlockDef* KwCoreDataBlockTable(uint32_t* count) {
  g_coreBlocks[0] = CoreBlock(KW_DB_PLC_STATUS, 36, 1, 0);
  g_coreBlocks[1] = CoreBlock(KW_DB_PLC_TCB, 100, 536, 0);
  g_coreBlocks[2] = CoreBlock(KW_DB_TIME, 12, 1, 0);
  g_coreBlocks[3] = CoreBlock(KW_DB_IO_CYCLE_TIME, 1, 4, Addr(KwIoCycleTimeVariable()));
  g_coreBlocks[4] = CoreBlock(KW_DB_IO_CYCLE_JITTER, 1, 4, Addr(KwIoCycleJitterVariable()));
  g_coreBlocks[5] = CoreBlock(KW_DB_RESERVED, 1, 1, 0);
  *count = sizeof(g_coreBlocks) / sizeof(g_coreBlocks[0]);
  return g_coreBlocks;
}

void KwGetDataBlockArea(uintptr_t* base, uint32_t* size) {
  *base = g_blockAreaBase;
  *size = static_cast<uint32_t>(g_blockAreaSize);
}

// Looks at the core's six rows and not at the whole registry, so a library's block with the same
// id is not picked up. The 6 has to match the size of g_coreBlocks. A row that still waits for its
// place has address 0 and gives null.
void* KwCoreBlockAddress(uint16_t number) {
  const auto& blocks = KwRegistryDataBlocks();
  uint32_t first = KwRegistryCoreBlockIndex();
  for (uint32_t i = first; i < blocks.size() && i < first + 6; ++i)
    if (blocks[i].id == number) return Ptr(blocks[i].address);
  return nullptr;
}

void* KwMapArea(uint32_t address, uint32_t size, bool executable) {
  uint64_t length = RoundPage(size);
  if (size == 0 || address % KW_AREA_PAGE != 0 || address + length > 0x100000000ull) {
    errno = EINVAL;
    return nullptr;
  }
  // The address is a hint only: the mapping never replaces another one. When
  // the system puts it elsewhere the area is useless to PLC code compiled for
  // the address, so it is given back.
  void* want = Ptr(address);
  // Mapped without access at first; the pages become usable only after the address has proved to
  // be the requested one.
  void* p = mmap(want, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != want) {
    KwLog(KW_LOG_BASIC, "!!! WARNING: mmap returned %p, requested was %p", p, want);
    munmap(p, length);
    // Set after the log call and munmap, since either may change errno, and ReserveRuntimeArea
    // reports the value.
    errno = EADDRINUSE;
    return nullptr;
  }
  int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
  if (mprotect(p, length, prot) != 0) {
    // munmap may overwrite errno, so the cause of the mprotect failure is carried across it.
    int e = errno;
    munmap(p, length);
    errno = e;
    return nullptr;
  }
  std::lock_guard<std::shared_mutex> lock(g_mappingsLock);
  g_mappings.push_back({address, length});
  return p;
}

// toArea tells which side is checked: the destination when true, the source when false. The other
// side is the caller's responsibility. False means that nothing was copied.
bool KwCoreAreaCopy(void* destination, const void* source, size_t length, bool toArea) {
  const uint64_t start = reinterpret_cast<uintptr_t>(toArea ? destination : source);
  const uint64_t end = start + length;
  // Held until the copy is done: KwReleaseMemoryAreas needs the lock exclusively, so it cannot
  // unmap the area under the memmove.
  std::shared_lock<std::shared_mutex> lock(g_mappingsLock);
  for (const Mapping& m : g_mappings) {
    // The range must lie within a single mapping. One that runs from an area into its direct
    // neighbour is refused, although both are mapped.
    if (start >= m.address && end <= m.address + m.length) {
      memmove(destination, source, length);
      return true;
    }
  }
  return false;
}

int KwMapMemoryAreas(const std::vector<KwRuntimeSetup>& runtimes, uint32_t blockAreaAddr) {
  KwLog(KW_LOG_BASIC, "** Allocating memory");
  uint64_t total = 0;
  // Must follow the same rule as KwPlaceDataBlocks: rows without an address, in order, each end
  // rounded up to 4. The core's own four such rows (36, 53600, 12 and 1 bytes) bring the sum to
  // 36, 53636, 53648 and 53652.
  for (const DataBlockDef& b : KwCollectDataBlocks())
    if (b.address == 0) total = Round4(total + BlockBytes(b));
  g_blockAreaBase = blockAreaAddr != 0 ? blockAreaAddr : KW_DBLK_AREA_BASE;
  g_blockAreaSize = total;
  if (total == 0) {
    KwLog(KW_LOG_CONFIG, "No DBLKs declared");
  } else {
    KwLog(KW_LOG_CONFIG, "DBLK: %8Xh bytes at %p", static_cast<unsigned>(total), Ptr(g_blockAreaBase));
    void* p = nullptr;
    // The size is tested before the cast to 32 bits could cut it down. When a test fails the
    // pointer stays null, so the failure path below serves this case and a failed mapping alike.
    if (total <= 0xFFFFFFFFull && !Overlaps(g_blockAreaBase, RoundPage(total)))
      p = KwMapArea(g_blockAreaBase, static_cast<uint32_t>(total), false);
    if (p == nullptr) {
      if (total > 0xFFFFFFFFull) KwLog(KW_LOG_CONFIG, "DBLK section size exceeds the address space");
      KwLog(KW_LOG_CONFIG, "Can't reserve DBLK section");
      return MemoryFailure();
    }
    memset(p, 0, static_cast<size_t>(total));
  }

  // Both chains run on through all runtimes, so the place of an area depends on the runtimes
  // before it. The data chain has to end before the code chain's base, and the code chain before
  // KW_DBLK_AREA_BASE, even when the data-block area was configured elsewhere.
  uint64_t dataChain = KW_DATA_CHAIN_BASE;
  uint64_t codeChain = KW_CODE_CHAIN_BASE;
  for (size_t i = 0; i < runtimes.size(); ++i) {
    const KwRuntimeSetup& rt = runtimes[i];
    // Stands in for a runtime that has no RuntimeData. Its areas are still mapped and still move
    // the chains, so the addresses of later runtimes stay the same; the pointers are dropped, but
    // the mappings remain listed for the release.
    RuntimeData scratch{};
    RuntimeData* rd = KwModuleRuntimeData(static_cast<uint32_t>(i));
    if (rd == nullptr) rd = &scratch;
    const int n = static_cast<int>(i);
    const bool moduleAreas = rd->moduleAreas != 0;

    // Takes the area's place from its chain unless an address is given; the
    // chain continues behind the area either way.
    auto onDataChain = [&](const char* label, const char* name, uint32_t given, uint32_t size) {
      // A given address carries no chain limit. It does move the chain: the next DATA, BIT or RET
      // area without an address follows directly behind this one.
      AreaPlan a{label, name,  given != 0 ? given : static_cast<uint32_t>(dataChain),
                 size,  false, given != 0 ? 0 : KW_CODE_CHAIN_BASE};
      dataChain = static_cast<uint64_t>(a.address) + RoundPage(size);
      return ReserveRuntimeArea(a, i);
    };

    // A module that brings its own areas keeps the data pointer it has set; KwReleaseMemoryAreas
    // frees that buffer later.
    if (rt.dataSize > 0 && !moduleAreas) {
      rd->data = onDataChain("DATA: ", "DATA", rt.dataAddr, rt.dataSize);
      if (rd->data == nullptr) return MemoryFailure();
      rd->dataSize = rt.dataSize;
    } else {
      KwLog(KW_LOG_CONFIG, "No DATA section allocated for runtime %d", n);
      if (moduleAreas) rd->dataSize = 0;
    }

    // The module has to ask for a bit area; a configured size alone gives none. There is no
    // configured address for it, so it comes from the chain.
    if (rd->wantsBitArea && rt.bitSize > 0) {
      rd->bit = onDataChain("BIT:  ", "DATABIT", 0, rt.bitSize);
      if (rd->bit == nullptr) return MemoryFailure();
      rd->bitSize = rt.bitSize;
    } else {
      KwLog(KW_LOG_CONFIG, "No DATABIT section allocated for runtime %d", n);
      rd->bit = nullptr;
      rd->bitSize = 0;
    }

    if (rt.retSize > 0) {
      void* ret = onDataChain("RET:  ", "DATARET", 0, rt.retSize);
      if (ret == nullptr) return MemoryFailure();
      // The mapped memory is offered to the retain service, and the address the service returns,
      // not the mapped one, becomes the runtime's retain area. A service without KwRetainBind
      // counts as a failure, because a configured retain area must not go unbound.
      auto bind = KwCoreApi()->KwRetainBind;
      void* bound = bind != nullptr ? bind(ret, rt.retSize, rt.retainImage,
                                           static_cast<const struct RetainConfig*>(rt.retainConfig))
                                    : nullptr;
      if (bound == nullptr) {
        KwLog(KW_LOG_CONFIG, "Can't reserve DATARET section for runtime %d", n);
        return MemoryFailure();
      }
      rd->ret = bound;
      rd->retSize = rt.retSize;
    } else {
      KwLog(KW_LOG_CONFIG, "No DATARET section allocated for runtime %d", n);
      rd->ret = nullptr;
      rd->retSize = 0;
    }

    if (rt.codeSize > 0 && !moduleAreas) {
      // Unlike the data chain, the code chain does not move when the code has a given address: the
      // DEBUG and TRACE areas then continue where the chain stood before.
      bool fromChain = rt.codeAddr == 0;
      AreaPlan c1{"COD1: ",    "CODE1", fromChain ? static_cast<uint32_t>(codeChain) : rt.codeAddr,
                  rt.codeSize, true,    fromChain ? static_cast<uint64_t>(KW_DBLK_AREA_BASE) : 0};
      uint64_t behind = static_cast<uint64_t>(c1.address) + RoundPage(rt.codeSize);
      if (fromChain) codeChain = behind;
      rd->code1 = ReserveRuntimeArea(c1, i);
      if (rd->code1 == nullptr) return MemoryFailure();
      rd->code2 = nullptr;
      // The second code area lies directly behind the first and has the same size, whether the
      // first came from the chain or from the configuration.
      if (rd->wantsCode2) {
        AreaPlan c2{"COD2: ", "CODE2", static_cast<uint32_t>(behind), rt.codeSize, true, c1.chainLimit};
        if (behind > 0xFFFFFFFFull) c2.chainLimit = 1;  // cannot be placed: refused with the limit check
        if (fromChain) codeChain = behind + RoundPage(rt.codeSize);
        rd->code2 = ReserveRuntimeArea(c2, i);
        if (rd->code2 == nullptr) return MemoryFailure();
      }
      rd->codeSize = rt.codeSize;
    } else {
      KwLog(KW_LOG_CONFIG, "No CODE section allocated for runtime %d", n);
      if (moduleAreas) rd->codeSize = 0;
    }

    // DEBUG and TRACE share the code chain and are mapped executable like the code. A given
    // address does move the chain here.
    auto onCodeChain = [&](const char* label, const char* name, uint32_t given, uint32_t size) {
      AreaPlan a{label, name, given != 0 ? given : static_cast<uint32_t>(codeChain),
                 size,  true, given != 0 ? 0 : static_cast<uint64_t>(KW_DBLK_AREA_BASE)};
      codeChain = static_cast<uint64_t>(a.address) + RoundPage(size);
      return ReserveRuntimeArea(a, i);
    };

    // The debug area is mandatory: size 0 ends the mapping with 15, while a missing trace area is
    // just logged.
    if (rt.debugSize == 0) {
      KwLog(KW_LOG_CONFIG, "No DEBUG section allocated for runtime %d", n);
      KwLog(KW_LOG_CONFIG, "On ARM we must define debug area!!");
      return MemoryFailure();
    }
    rd->debug = onCodeChain("DEB:  ", "DEBUG", rt.debugAddr, rt.debugSize);
    if (rd->debug == nullptr) return MemoryFailure();
    rd->debugSize = rt.debugSize;

    if (rt.traceSize > 0) {
      rd->trace = onCodeChain("TRAC: ", "TRACE", rt.traceAddr, rt.traceSize);
      if (rd->trace == nullptr) return MemoryFailure();
      rd->traceSize = rt.traceSize;
    } else {
      KwLog(KW_LOG_CONFIG, "No TRACE section allocated for runtime %d", n);
      rd->trace = nullptr;
      rd->traceSize = 0;
    }
  }

  // The sizes in this report are the configured ones, not the reserved ones. An area that was not
  // reserved shows up with its configured size and the address 0, such as code area 1 when the
  // module wants no second code area.
  for (size_t i = 0; i < runtimes.size(); ++i) {
    const KwRuntimeSetup& rt = runtimes[i];
    RuntimeData* rd = KwModuleRuntimeData(static_cast<uint32_t>(i));
    if (rd == nullptr) continue;
    KwLog(KW_LOG_CONFIG, "Runtime %d memory configuration:", static_cast<int>(i));
    KwLog(KW_LOG_CONFIG, " - Code area 0: %08X bytes at %08X", rt.codeSize, Addr(rd->code1));
    KwLog(KW_LOG_CONFIG, " - Code area 1: %08X bytes at %08X", rt.codeSize, Addr(rd->code2));
    KwLog(KW_LOG_CONFIG, " - Data:        %08X bytes at %08X", rt.dataSize, Addr(rd->data));
    KwLog(KW_LOG_CONFIG, " - Bit data:    %08X bytes at %08X", rt.bitSize, Addr(rd->bit));
    KwLog(KW_LOG_CONFIG, " - Retain data: %08X bytes at %08X", rt.retSize, Addr(rd->ret));
  }
  return 0;
}

// Gives each row without an address the next place in the data-block area. The rows must need
// exactly the bytes that KwMapMemoryAreas counted; a row added or dropped in between changes the
// total and is refused here, before anyone uses the addresses.
bool KwPlaceDataBlocks(std::vector<DataBlockDef>& blocks) {
  uint64_t offset = 0;
  for (DataBlockDef& b : blocks) {
    if (b.address != 0) continue;
    b.address = static_cast<uint32_t>(g_blockAreaBase + offset);
    offset = Round4(offset + BlockBytes(b));
  }
  if (offset != g_blockAreaSize) {
    KwLog(KW_LOG_BASIC, "!! Data blocks need %llXh bytes, %llXh were reserved", static_cast<unsigned long long>(offset),
          static_cast<unsigned long long>(g_blockAreaSize));
    return false;
  }

  // Every block must lie inside the address space and apart from the others.
  std::vector<const DataBlockDef*> spans;
  for (const DataBlockDef& b : blocks) {
    uint64_t bytes = BlockBytes(b);
    // A block without bytes occupies nothing, and the next block gets the same address. It is left
    // out so that the overlap check does not see the two as a conflict.
    if (bytes == 0) continue;
    if (b.address + bytes > 0x100000000ull) {
      KwLog(KW_LOG_BASIC, "!! Data block %u (%u x %u bytes at %08X) exceeds the address space", b.id, b.elems,
            b.datasize, b.address);
      return false;
    }
    spans.push_back(&b);
  }
  // A library that serves in two roles hands the same rows over twice: rows
  // that describe exactly the same memory are one block, not an overlap.
  std::stable_sort(spans.begin(), spans.end(), [](const DataBlockDef* a, const DataBlockDef* b) {
    // At equal addresses the larger block comes first, so the smaller one is found to start inside
    // it. Blocks of 16 and 8 bytes at 0x1000 are reported, since 0x1000 + 16 lies above 0x1000.
    return a->address != b->address ? a->address < b->address : BlockBytes(*a) > BlockBytes(*b);
  });
  // Comparing neighbours is enough: if a block reaches into a later one, it also reaches into
  // every block sorted between them, so the first conflict shows up in a neighbouring pair.
  for (size_t i = 1; i < spans.size(); ++i) {
    const DataBlockDef* prev = spans[i - 1];
    bool same = prev->address == spans[i]->address && BlockBytes(*prev) == BlockBytes(*spans[i]);
    if (!same && prev->address + BlockBytes(*prev) > spans[i]->address) {
      KwLog(KW_LOG_BASIC, "!! Data block %u at %08X overlaps data block %u at %08X", spans[i]->id, spans[i]->address,
            prev->id, prev->address);
      return false;
    }
  }

  // Binding waits until every address is final and checked, because the retain service is given
  // the block's address and size. One block that cannot be bound fails the whole placement.
  for (const DataBlockDef& b : blocks) {
    if ((b.type & 0xFC) != KW_DB_RETAIN) continue;
    char name[300];
    auto bind = KwCoreApi()->KwRetainBind;
    bool ok = GetRetainIdByDatablock(&b, name, sizeof(name)) != 0;
    // This text just fills the log message below; a block without a proper retain name is not
    // bound.
    if (!ok) snprintf(name, sizeof(name), "%u", b.id);
    if (ok && bind != nullptr) {
      // The RetainConfig of a row is its two texts at offset 16.
      const auto* config = reinterpret_cast<const struct RetainConfig*>(&b.retainService);
      ok = bind(Ptr(b.address), static_cast<uint32_t>(BlockBytes(b)), name, config) != nullptr;
    } else {
      ok = false;
    }
    if (!ok) {
      KwLog(KW_LOG_CONFIG, "Cannot configure data block %s as RETAIN", name);
      return false;
    }
  }
  return true;
}

// Clears the pointers in RuntimeData before the memory behind them is unmapped. Buffers that a
// module handed over are released with free, so the module must have taken them from the matching
// allocator; mapped areas go through the list instead.
void KwReleaseMemoryAreas() {
  for (uint32_t i = 0; i < KwModuleRuntimeCount(); ++i) {
    RuntimeData* rd = KwModuleRuntimeData(i);
    if (rd == nullptr) continue;
    if (rd->moduleAreas) {
      // The module handed these buffers over; each is freed once, also when
      // two fields share one buffer.
      void* owned[3] = {rd->code1, rd->code2, rd->data};
      for (int k = 0; k < 3; ++k) {
        bool seen = false;
        for (int j = 0; j < k; ++j) seen = seen || owned[j] == owned[k];
        if (owned[k] != nullptr && !seen) free(owned[k]);
      }
    }
    rd->data = rd->code1 = rd->code2 = nullptr;
    rd->bit = rd->ret = rd->debug = rd->trace = nullptr;
  }
  {
    // Waits for copies that are still running in KwCoreAreaCopy; later ones find an empty list and
    // return false.
    std::lock_guard<std::shared_mutex> lock(g_mappingsLock);
    for (const Mapping& m : g_mappings) munmap(Ptr(m.address), static_cast<size_t>(m.length));
    g_mappings.clear();
  }
  // The rows placed in the data-block area are gone with it.
  KwRegistryDataBlocks().clear();
  g_blockAreaBase = 0;
  g_blockAreaSize = 0;
}

// The first row with the id and type decides: when index is too large for it, no further row is
// tried. The index counts elements, not bytes, so element 3 of the 536-byte TCB rows lies 1608
// bytes behind the start.
extern "C" void* KwGetDataBlockAddress(uint32_t type, uint32_t number, uint32_t index) {
  for (const DataBlockDef& b : KwRegistryDataBlocks()) {
    if (b.id != number || static_cast<uint32_t>(b.type & KW_DB_TYPE_MASK) != type) continue;
    if (index >= b.elems) {
      KwLog(KW_LOG_ADVANCED, "KwGetDataBlockAddress( %d,%d,%d ) failed, exceeding offset (max=%d)",
            static_cast<int>(type), static_cast<int>(number), static_cast<int>(index), static_cast<int>(b.elems));
      return nullptr;
    }
    return Ptr(b.address + index * static_cast<uint32_t>(b.datasize));
  }
  KwLog(KW_LOG_ADVANCED, "FindDataBlock_KwExec( %d,%d ) failed, datablock not found", static_cast<int>(type),
        static_cast<int>(number));
  return nullptr;
}

// Builds the name under which a block's contents are retained. KwPlaceDataBlocks binds with it and
// KwColdRestartReset resets with it, so both must get the same text for the same block. Type 1 and
// id 7 give DataBlockI7, and with the prefix A the name is A_DataBlockI7.
extern "C" uint32_t GetRetainIdByDatablock(const DataBlockDef* block, char* name, uint32_t size) {
  if (block == nullptr || name == nullptr || size == 0) return 0;
  static const char kLetters[] = {'M', 'I', 'Q'};
  unsigned type = block->type & KW_DB_TYPE_MASK;
  // kLetters has three entries, so type 3 would read behind its end.
  if (type == 3) {
    KwLog(KW_LOG_CONFIG, "Invalid type for data block %u", block->id);
    return 0;
  }
  const HostInitBlock* host = KwGetHostInitBlock();
  const char* prefix = host != nullptr ? host->filePrefix : "";
  // The prefix may fill its field without a terminator, so its length is bounded by the field and
  // passed to snprintf. The sizeof is not evaluated at run time and therefore holds without a host
  // block too.
  size_t prefixLen = strnlen(prefix, sizeof(host->filePrefix));
  int n = prefixLen > 0 ? snprintf(name, size, "%.*s_DataBlock%c%u", static_cast<int>(prefixLen), prefix,
                                   kLetters[type], block->id)
                        : snprintf(name, size, "DataBlock%c%u", kLetters[type], block->id);
  // A name that was cut off counts as a failure, because two blocks could otherwise end up with
  // the same shortened name.
  return n > 0 && static_cast<uint32_t>(n) < size ? 1 : 0;
}

// Resets the retain area of one runtime, then every retentive data block marked resetOnRestart,
// whichever runtime uses it. The first failure ends the run with 0, and what was reset before it
// stays reset. With nothing to reset the result is 1.
extern "C" uint32_t KwColdRestartReset(uint16_t rt) {
  auto reset = KwCoreApi()->KwRetainReset;
  RuntimeData* rd = KwModuleRuntimeData(rt);
  if (rd != nullptr && rd->ret != nullptr) {
    const char* image = rd->retainImage != nullptr ? rd->retainImage : "";
    // A service without KwRetainReset is a failure only when there is something to reset, which is
    // why it is tested here and not at the start.
    if (reset == nullptr || reset(image) == 0) {
      KwLog(KW_LOG_BASIC, "!! %s Cannot RetentiveMemory_Reset %s ", "", image);
      return 0;
    }
    KwLog(KW_LOG_ADVANCED, "** %s RetentiveMemory_Reset ok. %s ", "", image);
  }
  for (const DataBlockDef& b : KwRegistryDataBlocks()) {
    if ((b.type & KW_DB_RETAIN) != KW_DB_RETAIN || !b.resetOnRestart) continue;
    KwLog(KW_LOG_BASIC, "** %s Datablock %d reset on cold restart.", "", b.id);
    char name[300];
    if (GetRetainIdByDatablock(&b, name, sizeof(name)) == 0) {
      KwLog(KW_LOG_BASIC, "!! %s Failed to GetRetainIdByDatablock on cold restart.(DB: %d)", "", b.id);
      return 0;
    }
    if (reset == nullptr || reset(name) == 0) {
      KwLog(KW_LOG_BASIC, "!! %s Failed to reset DB %d on cold restart.", "", b.id);
      return 0;
    }
    KwLog(KW_LOG_ADVANCED, "** %s Retain memory of DB %d reset on cold restart.", "", b.id);
  }
  return 1;
}
