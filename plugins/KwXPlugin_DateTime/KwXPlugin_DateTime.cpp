// Plug-in KwXPlugin_DateTime: exports InitializePlugin, DestroyPlugin and
// GetPluginParDatabase; no functions, no data blocks.
#include "DateTime.h"
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "UpdateTask.h"

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  KwModSetApi(api);
  const KwExecAPI* own = KwModApi();
  const uint64_t mask = own != nullptr && own->KwGetBackgroundAffinity != nullptr ? own->KwGetBackgroundAffinity() : 0;
  // A thread that cannot be created is logged; the plug-in still loads.
  DtStartUpdateTask(mask);
  return 1;
}

KW_EXPORT void DestroyPlugin() {
  DtStopUpdateTask();
  KwModLog(kKwLogModError, "DT plugin destroyed.");
}

KW_EXPORT ParEntry* GetPluginParDatabase() { return DtParameterTable(); }
