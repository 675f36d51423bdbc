// Plug-in KwXPlugin_RASPPI_GPIO: module exports and the tables handed to the
// core. The pins feed and follow the board plug-in's process images.
#include "GpioConfig.h"
#include "GpioIo.h"
#include "KwExport.h"
#include "KwModuleSupport.h"

namespace {

FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_INIT_LEVEL0, RPIGPIO_LoadConf, "RPIGPIO_LoadConf"),
    KW_FN(KWFUNCT_INIT_LEVEL1, RPIGPIO_initFunction, "RPIGPIO_initFunction"),
    KW_FN(KWFUNCT_IO, RPIGPIOInputFunc, "RPIGPIOInputFunc"),
    KW_FN(KWFUNCT_POST_IO, RPIGPIOOutputFunc, "RPIGPIOOutputFunc"),
};

ParEntry g_parameters[] = {
    KwParRow(kGpioCrcParameter, KW_PAR_UDINT, &Gpio().crc, 1, KW_PAR_READ),
    KwParEnd(),
};

// The register block's mapping and descriptor go back when the library is
// unloaded.
const KwReleaseAtUnload g_releaseAtUnload{GpioReleasePins};

}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  KwModSetApi(api);
  return 1;
}

KW_EXPORT uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table) { return KwModHandOverNone(count, table); }

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT ParEntry* GetPluginParDatabase() { return g_parameters; }
