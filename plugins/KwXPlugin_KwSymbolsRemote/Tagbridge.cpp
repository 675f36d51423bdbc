// The Tagbridge service's start and stop: the init-level function that loads
// the configuration and starts the exchange threads, and the system-stop
// function that ends them.
#include "Tagbridge.h"

#include <cstdio>

#include "KwDataBlockDef.h"
#include "KwModuleSupport.h"

TbState& Tb() {
  static TbState state;
  return state;
}

namespace {
bool ThreadsRunning() {
  for (const auto& e : Tb().endpoints)
    if (e->threadStarted) return true;
  return false;
}

// Ends the threads of an earlier start and frees the records.
void StopAndFree() {
  TbState& tb = Tb();
  if (ThreadsRunning() && !TbStopThreads())
    KwModLog(1, "!! Tagbridge: an exchange thread did not end, its records are kept");
  tb.loaded = false;
  TbFreeEndpoints();
}
}  // namespace

uint32_t SYMREM_init() {
  TbState& tb = Tb();
  StopAndFree();
  char path[300];
  snprintf(path, sizeof(path), "%s%s", KwModWorkingDir(), kTbConfigName);
  tb.reportCount = 0;
  tb.statusBlock = static_cast<uint8_t*>(KwModDataBlock(KW_DB_MEMORY, kTbStatusBlock));
  tb.endpointBlock = static_cast<uint8_t*>(KwModDataBlock(KW_DB_MEMORY, kTbEndpointBlock));
  tb.loaded = TbLoad(path) == 0;
  TbWriteLoadError();
  if (tb.loaded && !tb.endpoints.empty()) TbStartThreads();
  TbRefreshStatus();
  KwModLog(kKwLogModLife, "Tagbridge initFunction finished!");
  return 1;
}

void SYMREM_shutdown() {
  StopAndFree();
  TbRefreshStatus();
  KwModLog(kKwLogModLife, "** Tagbridge shutdownFunction finished!");
}
