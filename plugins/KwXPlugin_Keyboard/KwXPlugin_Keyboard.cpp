// Plug-in KwXPlugin_Keyboard: provides the HMI's on-screen keyboards through
// the hook HMIGetCustomKeyboard (KeyboardDefinition.h). No data blocks.
#include "KeyboardDefinition.h"
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"

namespace {
HmiKeyboardDef* GetCustomKeyboard() { return KbdDefinition(); }

FunctionDef g_functions[1];
}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  KwModSetApi(api);
  return 1;
}

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  g_functions[0] = KW_FN(KWFUNCT_SERVICE, GetCustomKeyboard, kKwKeyboardHookName);
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT void DestroyPlugin() {}
