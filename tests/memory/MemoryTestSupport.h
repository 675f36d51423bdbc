// A start-up up to the memory areas, run inside a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <sstream>

#include "CoreApi.h"
#include "fixtures/FixtureSupport.h"
#include "modules/ModuleLoader.h"
#include "modules/RuntimeRecords.h"
#include "registry/MemoryAreas.h"
#include "registry/Registry.h"
#include "sched/IoCycle.h"

// Under ASan the fixed address range is ASan's shadow memory.
#ifdef KW_SANITIZE
#define KW_SKIP_WITHOUT_FIXED_AREAS() GTEST_SKIP() << "the fixed PLC areas lie in ASan's shadow memory"
#else
#define KW_SKIP_WITHOUT_FIXED_AREAS() (void)0
#endif

namespace kwtest {

inline void* BindAsIs(void* address, uint32_t, const char*, const struct RetainConfig*) { return address; }

// Loads the fixture run-time module once per runtime (each position gets a
// record of its own) and prepares the API tables.
inline bool LoadRuntimes(size_t count) {
  KwFillApiTables();
  KwCoreApi()->KwRetainBind = BindAsIs;
  std::vector<KwModuleEntry> runtimes(count);
  for (auto& r : runtimes) r.file = FixturePath("kw_fixture_runtime");
  return KwLoadModules(runtimes, {}, KwCoreApi(), KwCoreServices()) == 0;
}

// A runtime definition with small areas and one task.
inline KwRuntimeSetup SmallRuntime() {
  KwRuntimeSetup rt;
  rt.dataSize = 0x10000;
  rt.codeSize = 0x10000;
  rt.debugSize = 0x1000;
  rt.tasks.resize(1);
  return rt;
}

inline uint32_t A(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

inline std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << std::hex << "0x" << v;
  return s.str();
}

// Whether the page at this address is free (a hint mapping lands there).
inline bool PageIsFree(uint32_t address) {
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  void* p = mmap(want, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, 4096);
  return p == want;
}

}  // namespace kwtest
