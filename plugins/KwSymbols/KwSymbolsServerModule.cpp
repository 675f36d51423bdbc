// The module face of libKwSymbolsServer.so: the core loads it as a plug-in;
// it adds the look-up command to the IDE server and registers the hook
// KwSymServerGetApi.
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "KwSymbolsServer.h"

namespace {
FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_SERVICE, KwSymServerGetApi, "KwSymServerGetApi"),
};
}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  KwModSetApi(api);
  if (api == nullptr || api->GdbRegisterCommandTable == nullptr ||
      api->GdbRegisterCommandTable(kKwSymServerCommands) == 0)
    KwModLog(kKwLogModError, "!! KwSymbolsServer: no IDE command table, other targets cannot look tags up");
  KwModLog(kKwLogModLife, "KwSymbolsServer initialized");
  return 1;
}

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT void DestroyPlugin(void) {
  KwSymServerForget();
  KwModLog(kKwLogModLife, "KwSymbolsServer destroyed");
}
