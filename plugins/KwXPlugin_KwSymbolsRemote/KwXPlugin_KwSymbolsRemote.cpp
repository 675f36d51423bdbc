// Plug-in KwXPlugin_KwSymbolsRemote: the Tagbridge service, which exchanges
// PLC variables cyclically with remote targets through the symbol library
// (Tagbridge.h). Its exports of the module contract and its tables.
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "KwParameters.h"
#include "Tagbridge.h"

namespace {

FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_INIT_LEVEL0, SYMREM_init, "SYMREM_init"),
    KW_FN(KWFUNCT_SHUTDOWN, SYMREM_shutdown, "SYMREM_shutdown"),
};

DataBlockDef g_blocks[] = {
    KwDataBlockRow(KW_DB_MEMORY, kTbStatusBlock, 1, kTbStatusSize, 1),
    KwDataBlockRow(KW_DB_MEMORY, kTbEndpointBlock, kTbMaxEndpoints, kTbStatusSize, 1),
};

ParEntry g_parameters[] = {
    KwParRow(kTbCrcParameter, KW_PAR_UDINT, &g_tbConfigCrc, 1, KW_PAR_READ),
    KwParEnd(),
};

}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  KwModSetApi(api);
  KwModLog(kKwLogModLife, "Tagbridge plugin initialized");
  return 1;
}

KW_EXPORT void DestroyPlugin(void) {
  // A system that ends without its stop function leaves no thread running
  // in a library about to be closed.
  if (!Tb().endpoints.empty()) SYMREM_shutdown();
  KwModLog(kKwLogModLife, "Tagbridge plugin destroyed");
}

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table) {
  return KwModHandOver(g_blocks, count, table);
}

KW_EXPORT ParEntry* GetPluginParDatabase(void) { return g_parameters; }
