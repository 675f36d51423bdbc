/*
 * Keeps this module's copy of the core's function table and wraps the calls made through it.
 * KwModSetApi fills the copy, publishes it through an atomic pointer and installs the platform log
 * sink. Each wrapper loads that pointer once and gives an empty answer when the table or the entry
 * it needs is absent.
 */
#include "KwModuleSupport.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "KwHost.h"
#include "KwRuntimeData.h"
#include "kw_platform_log.h"

namespace {
KwExecAPI g_api;
std::atomic<const KwExecAPI*> g_current{nullptr};

// The platform layer's sink: forwards to the core's KwLog.
void PlatformLog(uint32_t level, const char* format, ...) {
  const KwExecAPI* api = g_current.load();
  if (api == nullptr || api->KwLog == nullptr) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s" so that percent signs in it are not read as a format
  // again. Longer lines are cut to 255 characters.
  api->KwLog(level, "%s", text);
}
}  // namespace

// The copy is overwritten in place, so no other thread may be using the table during the call.
// Null clears only the pointer; the sink stays installed and drops its lines.
void KwModSetApi(const KwExecAPI* api) {
  if (api == nullptr) {
    g_current.store(nullptr);
    return;
  }
  // Filled before the pointer is stored, so whoever sees the pointer sees a complete table. The
  // test skips copying the table onto itself when KwModApi's result is passed in.
  if (api != &g_api) g_api = *api;
  g_current.store(&g_api);
  KwPlatformSetLog(PlatformLog);
}

const KwExecAPI* KwModApi() { return g_current.load(); }

void KwModLog(uint32_t level, const char* format, ...) {
  const KwExecAPI* api = g_current.load();
  if (api == nullptr || api->KwLog == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  api->KwLog(level, "%s", text);
}

void* KwModFindFunction(const char* name) {
  const KwExecAPI* api = g_current.load();
  if (api == nullptr || api->KwFindFunction == nullptr || name == nullptr) return nullptr;
  void* function = nullptr;
  if (api->KwFindFunction(name, &function) == 0) return nullptr;
  return function;
}

void* KwModDataBlock(uint32_t type, uint32_t number, uint32_t index) {
  const KwExecAPI* api = g_current.load();
  if (api == nullptr || api->KwGetDataBlockAddress == nullptr) return nullptr;
  return api->KwGetDataBlockAddress(type, number, index);
}

const char* KwModWorkingDir() {
  const KwExecAPI* api = g_current.load();
  if (api == nullptr || api->KwGetHostInitBlock == nullptr) return "";
  const HostInitBlock* host = api->KwGetHostInitBlock();
  return host != nullptr ? host->workingDir : "";
}

uint32_t KwModPlcAreaRoom(const void* address) {
  const KwExecAPI* api = g_current.load();
  if (api == nullptr || api->KwGetRuntimeData == nullptr || api->KwGetRuntimeCount == nullptr) return 0;
  const auto at = reinterpret_cast<uintptr_t>(address);
  const uint32_t runtimes = api->KwGetRuntimeCount();
  for (uint32_t rt = 0; rt < runtimes; ++rt) {
    const RuntimeData* rd = api->KwGetRuntimeData(rt);
    if (rd == nullptr) continue;
    const struct {
      const void* start;
      uint32_t size;
    } areas[] = {{rd->data, rd->dataSize},
                 {rd->ret, rd->retSize},
                 {rd->bit, rd->bitSize},
                 {rd->code1, rd->codeSize},
                 {rd->code2, rd->codeSize}};
    for (const auto& area : areas) {
      const auto start = reinterpret_cast<uintptr_t>(area.start);
      // Subtracting first avoids an overflow of start + size. For an area at 0x1000 of 0x100
      // bytes, address 0x10F0 gives 0x10 and the end address 0x1100 is outside.
      if (area.start != nullptr && at >= start && at - start < area.size) return area.size - (at - start);
    }
  }
  return 0;
}
