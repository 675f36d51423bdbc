/*
 * Turns the descriptor and address words chosen by the IDE into memory addresses, and copies
 * values from and to them. BaseAddress finds the start by kind, ResolveAddress adds the element
 * offset and checks range and access, and SampleSource wraps this for the sampler with a fallback
 * to zeros. The value register uses the same path, except that parameters go through the database
 * functions. Functions and runtime data found once are cached in atomics until ForgetHooks clears
 * them.
 */
#include "OscChannels.h"

#include <atomic>
#include <cstring>

#include "KwDataBlockDef.h"
#include "KwModuleSupport.h"
#include "KwRuntimeData.h"
#include "OscState.h"
#include "kw_memory_map.h"

namespace osc {

// Eight bytes, enough for the widest sample. Its address also serves as the mark of an unresolved
// channel, which ResolveChannels compares against.
const uint8_t kZeroSource[8] = {};

namespace {

// Runtime areas of kind 6 (low 4 bits of the address word).
enum : uint32_t { kAreaData = 0, kAreaRet = 1, kAreaBit = 2 };

std::atomic<void*> g_getDescr{nullptr};
std::atomic<void*> g_getParPtr{nullptr};
std::atomic<void*> g_writePar{nullptr};
std::atomic<void*> g_readPar{nullptr};
std::atomic<RuntimeData*> g_runtime0{nullptr};

// A hook by name, kept once found; looked up again while it is missing.
void* Hook(std::atomic<void*>& cell, const char* name) {
  // Two threads may both miss the cache and look the name up; each then stores what it found, so
  // no lock is needed.
  void* fn = cell.load();
  if (fn == nullptr) {
    fn = KwModFindFunction(name);
    if (fn != nullptr) cell.store(fn);
  }
  return fn;
}

// A null result is not kept as final: the next call asks again.
RuntimeData* Runtime0() {
  RuntimeData* rd = g_runtime0.load();
  if (rd == nullptr) {
    const KwExecAPI* api = KwModApi();
    if (api != nullptr && api->KwGetRuntimeData != nullptr) {
      rd = api->KwGetRuntimeData(0);
      g_runtime0.store(rd);
    }
  }
  return rd;
}

uint8_t* Ptr(uintptr_t address) { return reinterpret_cast<uint8_t*>(address); }

// The base address of a kind; 0 when the kind is unknown or a lookup fails.
// *limit is the bytes known to follow the base (0: not known).
uintptr_t BaseAddress(uint8_t kind, uint32_t word, uint64_t* limit) {
  *limit = 0;
  switch (kind) {
    case kKindAbsolute: return word;
    case kKindParameter: {
      DatabaseGetParPtrFn getPtr = HookGetParPtr();
      return getPtr != nullptr ? reinterpret_cast<uintptr_t>(getPtr(ParNumber(word), ParIndex(word))) : 0;
    }
    case kKindInput:
    case kKindOutput:
    case kKindMemory: {
      // Indexed by kind - kKindInput, so the input, output and memory kinds must stay consecutive
      // and in this order.
      static const uint32_t kBlockType[] = {KW_DB_INPUT, KW_DB_OUTPUT, KW_DB_MEMORY};
      // The low half is the block and the high half the element: 0x00050002 is block 2, element 5.
      const uint16_t block = static_cast<uint16_t>(word);
      const uint16_t element = static_cast<uint16_t>(word >> 16);
      return reinterpret_cast<uintptr_t>(KwModDataBlock(kBlockType[kind - kKindInput], block, element));
    }
    case kKindRuntimeArea: {
      RuntimeData* rd = Runtime0();
      if (rd == nullptr) return 0;
      // The low 4 bits choose the area and the rest is a byte offset: 0x641 is the ret area at
      // offset 100.
      const uint32_t offset = word >> 4;
      void* area = nullptr;
      uint32_t size = 0;
      switch (word & 0xF) {
        case kAreaData: area = rd->data, size = rd->dataSize; break;
        case kAreaRet: area = rd->ret, size = rd->retSize; break;
        case kAreaBit: area = rd->bit, size = rd->bitSize; break;
        default: return 0;
      }
      if (area == nullptr) return 0;
      // An offset beyond a known area size finds nothing.
      if (size != 0 && offset >= size) return 0;
      if (size != 0) *limit = size - offset;
      return reinterpret_cast<uintptr_t>(area) + offset;
    }
    default: return 0;
  }
}

}  // namespace

// The ranges rely on the numeric order of the type constants. An unknown type gives 0, which
// callers must expect.
uint32_t TypeSize(uint8_t type) {
  if (type >= kIecBool && type <= kIecByte) return 1;
  if (type >= kIecInt && type <= kIecWord) return 2;
  if ((type >= kIecDint && type <= kIecDword) || type == kIecReal) return 4;
  if ((type >= kIecLint && type <= kIecLword) || type == kIecLreal) return 8;
  return 0;
}

// kNothing means that no base was found, kUnmapped that the range is too long or not accessible.
// *address stays nullptr in both cases.
Resolve ResolveAddress(uint32_t descr, uint32_t addressWord, uint32_t bytes, bool write, void** address) {
  *address = nullptr;
  uint64_t limit = 0;
  uintptr_t base = BaseAddress(DescrKind(descr), addressWord, &limit);
  if (base == 0) return Resolve::kNothing;
  // Element 3 of a 4-byte type starts at 12. With 16 bytes known to follow the base, 4 bytes just
  // fit and 8 are refused.
  const uint64_t offset = uint64_t{DescrElement(descr)} * TypeSize(DescrType(descr));
  if (limit != 0 && offset + bytes > limit) return Resolve::kUnmapped;
  const uint64_t at = base + offset;
  // Added in 64 bits, so that on a 32-bit target a sum beyond the address range is caught instead
  // of wrapping.
  if (at > UINTPTR_MAX) return Resolve::kUnmapped;
  if (!MemoryMapped(Ptr(static_cast<uintptr_t>(at)), bytes, write)) return Resolve::kUnmapped;
  *address = Ptr(static_cast<uintptr_t>(at));
  return Resolve::kAddress;
}

// Does not return nullptr, so the sampler can read the result without a test in every cycle.
const uint8_t* SampleSource(uint32_t descr, uint32_t addressWord) {
  void* address = nullptr;
  if (ResolveAddress(descr, addressWord, SampleBytes(DescrType(descr)), false, &address) != Resolve::kAddress) {
    return kZeroSource;
  }
  return static_cast<const uint8_t*>(address);
}

DatabaseGetDescrFn HookGetDescr() {
  return reinterpret_cast<DatabaseGetDescrFn>(Hook(g_getDescr, "Database_GetDescr"));
}
DatabaseGetParPtrFn HookGetParPtr() {
  return reinterpret_cast<DatabaseGetParPtrFn>(Hook(g_getParPtr, "Database_GetParPtr"));
}
DatabaseAccessFn HookWriteParameter() {
  return reinterpret_cast<DatabaseAccessFn>(Hook(g_writePar, "Database_WriteParameter"));
}
DatabaseAccessFn HookReadParameter() {
  return reinterpret_cast<DatabaseAccessFn>(Hook(g_readPar, "Database_ReadParameter"));
}

// Afterwards the next use of each hook looks it up again, instead of calling through an old
// pointer.
void ForgetHooks() {
  g_getDescr.store(nullptr);
  g_getParPtr.store(nullptr);
  g_writePar.store(nullptr);
  g_readPar.store(nullptr);
  g_runtime0.store(nullptr);
}

// An aligned value of 2, 4 or 8 bytes is copied as a whole, so that a 2- or 4-byte value is not
// mixed from two writes by another thread. Other cases go byte by byte without that protection: 4
// bytes at 0x1002 are unaligned, as 0x1002 % 4 is 2. The size test also avoids a modulo by 0.
void CopyValue(void* destination, const void* source, uint32_t size) {
  const auto d = reinterpret_cast<uintptr_t>(destination);
  const auto s = reinterpret_cast<uintptr_t>(source);
  const bool aligned = size != 0 && (d % size) == 0 && (s % size) == 0;
  if (aligned && size == 2) {
    *static_cast<volatile uint16_t*>(destination) = *static_cast<const volatile uint16_t*>(source);
  } else if (aligned && size == 4) {
    *static_cast<volatile uint32_t*>(destination) = *static_cast<const volatile uint32_t*>(source);
  } else if (aligned && size == 8) {
    *static_cast<volatile uint64_t*>(destination) = *static_cast<const volatile uint64_t*>(source);
  } else {
    auto* to = static_cast<volatile uint8_t*>(destination);
    const auto* from = static_cast<const volatile uint8_t*>(source);
    for (uint32_t i = 0; i < size; ++i) to[i] = from[i];
  }
}

namespace {

// The value register as parameter access or as memory copy.
bool AccessValue(bool write) {
  // Reads descriptor, address and value from g_cfg, so these must be set before the call. A read
  // puts its result into g_cfg.value.
  const uint32_t descr = g_cfg.valueDescr;
  const uint32_t size = TypeSize(DescrType(descr));
  if (DescrKind(descr) == kKindParameter) {
    DatabaseAccessFn fn = write ? HookWriteParameter() : HookReadParameter();
    if (fn == nullptr) return false;
    // The database functions report success as 0, which becomes true here.
    return fn(ParNumber(g_cfg.valueAddr), ParIndex(g_cfg.valueAddr), g_cfg.value, size) == 0;
  }
  void* address = nullptr;
  // Asks for write access only when writing, so a read-only location can still be read.
  if (ResolveAddress(descr, g_cfg.valueAddr, size, write, &address) != Resolve::kAddress) return false;
  if (write) {
    CopyValue(address, g_cfg.value, size);
  } else {
    CopyValue(g_cfg.value, address, size);
  }
  return true;
}

}  // namespace

bool WriteValue() { return AccessValue(true); }
bool ReadValue() { return AccessValue(false); }

bool MemoryMapped(const void* address, uint32_t length, bool write) {
  return KwMemoryHasAccess(reinterpret_cast<uintptr_t>(address), length, write ? 'w' : 'r');
}

}  // namespace osc
