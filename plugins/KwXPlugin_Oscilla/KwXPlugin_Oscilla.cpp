// Plug-in KwXPlugin_Oscilla: a software oscilloscope. The IDE chooses up to
// eight PLC variables, a trigger and a depth through numbered parameters; the
// plug-in samples them in the I/O cycle and streams full blocks to a
// subscribed IDE connection.
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "OscAcquire.h"
#include "OscCommands.h"
#include "OscFiles.h"
#include "OscLifecycle.h"
#include "OscState.h"

namespace {

using namespace osc;

// Notify function of the spare parameter: nothing to do.
void OscParamNotify(uint32_t, uint16_t, uint32_t) {}

constexpr uint8_t kRW = KW_PAR_READ | KW_PAR_WRITE;

ParEntry g_parameters[] = {
    KwParRow(kParSpare, KW_PAR_UDINT, &g_par.spare, 1, kRW, OscParamNotify),
    KwParRow(kParCommand, KW_PAR_UDINT, &g_par.command),
    KwParRow(kParArgument, KW_PAR_UDINT, &g_par.argument),
    KwParRow(kParRequest, KW_PAR_UINT, &g_par.request, 1, KW_PAR_WRITE),
    KwParRow(kParAcqId, KW_PAR_UDINT, &g_par.acqId),
    KwParRow(kParState, KW_PAR_UINT, &g_par.state, 1, KW_PAR_READ),
    KwParRow(kParSamplesTaken, KW_PAR_UDINT, &g_par.samplesTaken, 1, KW_PAR_READ),
    KwParRow(kParTriggerPos, KW_PAR_UDINT, &g_par.triggerPos, 1, KW_PAR_READ),
    KwParRow(kParLastDoneId, KW_PAR_UDINT, &g_par.lastDoneId),
    KwParRow(kParStartTime, KW_PAR_UDINT, &g_par.startTime),
    KwParEnd(),
};

// The description buffer (allocated by the IDE's command or read by a start)
// goes back when the library is unloaded, after the system stop ended the
// push thread.
const KwReleaseAtUnload g_releaseAtUnload{FreeDescription};

FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_IO, OscAcquire, "OscAcquire"),    KW_FN(KWFUNCT_CONTROL, OscManage, "OscManage"),
    KW_FN(KWFUNCT_INIT_LEVEL0, OscInit, "OscInit"), KW_FN(KWFUNCT_SHUTDOWN, OscShutdown, "OscShutdown"),
    KW_FN(KWFUNCT_INIT_LEVEL2, OscLoad, "OscLoad"),
};

}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  KwModSetApi(api);
  return 1;
}

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT ParEntry* GetPluginParDatabase() { return g_parameters; }
