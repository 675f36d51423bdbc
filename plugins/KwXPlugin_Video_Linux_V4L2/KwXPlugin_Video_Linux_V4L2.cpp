// Plug-in KwXPlugin_Video_Linux_V4L2: module exports and the function table.
// No data blocks and no parameters.
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "VideoOverlay.h"

namespace {

// Tells the host which video functions exist and whether each runs at init level 1, at shutdown or
// from PLC code. Loading only keeps the API pointer and the output window; the framebuffer is
// looked up later, in Video_init.
FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_INIT_LEVEL1, Video_init, "Video_init"),
    KW_FN(KWFUNCT_SHUTDOWN, Video_shutdown, "Video_shutdown"),
    KW_FN(KWFUNCT_PLC, sysVideoOverlay_Open, "sysVideoOverlay_Open"),
    KW_FN(KWFUNCT_PLC, sysVideoOverlay_Close, "sysVideoOverlay_Close"),
    KW_FN(KWFUNCT_PLC, sysVideoOverlay_Set, "sysVideoOverlay_Set"),
};

ParEntry g_parameters[] = {KwParEnd()};

}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char* params) {
  KwModSetApi(api);
  // "800,600,10,20" gives an 800 by 600 window at 10,20. "800,600" gives four zeros, which leave
  // an external overlay unscaled and unmoved; loading succeeds either way.
  const VideoOutputWindow window = VideoParseOutputWindow(params);
  VideoSetOutputWindow(window);
  KwModLog(kKwLogModError, "Video_Linux_V4L2 plugin initialized %d,%d,%d,%d", window.width, window.height, window.x0,
           window.y0);
  return 1;
}

KW_EXPORT void DestroyPlugin() { KwModLog(kKwLogModError, "Video_Linux_V4L2 plugin destroyed"); }

KW_EXPORT uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table) { return KwModHandOverNone(count, table); }

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT ParEntry* GetPluginParDatabase() { return g_parameters; }
