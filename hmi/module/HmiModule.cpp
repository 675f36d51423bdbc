// The plug-in face of the HMI: exports, parameter text, data blocks and the
// function table.
#include "HmiModule.h"

#include <atomic>

#include "HmiBorders.h"
#include "HmiButtons.h"
#include "HmiCaret.h"
#include "HmiCharts.h"
#include "HmiComboBox.h"
#include "HmiControl.h"
#include "HmiControls.h"
#include "HmiDispatch.h"
#include "HmiDisplayControls.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEditBox.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiInput.h"
#include "HmiKeyboard.h"
#include "HmiPage.h"
#include "HmiPageServices.h"
#include "HmiPageStack.h"
#include "HmiParams.h"
#include "HmiPrint.h"
#include "HmiRemote.h"
#include "HmiRemoteCache.h"
#include "HmiResources.h"
#include "HmiSaveStack.h"
#include "HmiScreenSaver.h"
#include "HmiTouchBlock.h"
#include "KwExport.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {
FunctionDef g_functions[kHmiFunctionCount];

// The rows of the run-time module's functions while no run-time module has
// handed them over (HmiSetRuntimeFunctions): they log once that they are
// missing and give 0 (PLC functions) or 1 (init-level functions, so that a
// system start goes on without them).
template <uint32_t Row, uint32_t Result>
uint32_t Missing() {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) KwModLog(kKwLogModError, "!! HMI: %s is not available", g_functions[Row].name);
  return Result;
}

template <uint32_t Row>
constexpr FunctionDef MissingRow(uint32_t kind, const char* name) {
  return KwFunctionRow(kind, reinterpret_cast<void*>(kind == KWFUNCT_INIT_LEVEL0 ? &Missing<Row, 1> : &Missing<Row, 0>),
                       name);
}

// A row of the run-time module's function, or the missing row without it.
template <uint32_t Row, typename Fn>
FunctionDef RuntimeRow(uint32_t kind, Fn function, const char* name) {
  return function != nullptr ? KwFunctionRow(kind, reinterpret_cast<void*>(function), name)
                             : MissingRow<Row>(kind, name);
}

void FillFunctions() {
  FunctionDef rows[kHmiFunctionCount] = {
      KW_FN(KWFUNCT_SERVICE, sysHMI_GetFramebufferHandle, "sysHMI_GetFramebufferHandle"),
      KW_FN(KWFUNCT_PLC, Video_LCDContrast, "Video_LCDContrast"),
      KW_FN(KWFUNCT_PLC, Video_Switch, "Video_Switch"),
      KW_FN(KWFUNCT_PLC, Video_InitHMI, "Video_InitHMI"),
      KW_FN(KWFUNCT_PLC, Video_InitHMI_ScreenSize, "Video_InitHMI_ScreenSize"),
      KW_FN(KWFUNCT_PLC, Video_DrawFrames, "Video_DrawFrames"),
      KW_FN(KWFUNCT_PLC, Video_InitPage, "Video_InitPage"),
      KW_FN(KWFUNCT_PLC, Video_ClrScreen, "Video_ClrScreen"),
      KW_FN(KWFUNCT_PLC, Video_ClrRect, "Video_ClrRect"),
      KW_FN(KWFUNCT_PLC, Video_SaveRect, "Video_SaveRect"),
      KW_FN(KWFUNCT_PLC, Video_WriteFromBuff, "Video_WriteFromBuff"),
      KW_FN(KWFUNCT_PLC, Video_SetPageColors, "Video_SetPageColors"),
      KW_FN(KWFUNCT_PLC, Video_SetWndSysProps, "Video_SetWndSysProps"),
      KW_FN(KWFUNCT_PLC, Video_SetEditKey, "Video_SetEditKey"),
      KW_FN(KWFUNCT_PLC, Video_AddFont, "Video_AddFont"),
      KW_FN(KWFUNCT_PLC, Video_AddFontUnicode, "Video_AddFontUnicode"),
      KW_FN(KWFUNCT_PLC, Video_SetFont, "Video_SetFont"),
      KW_FN(KWFUNCT_PLC, Video_SetColors, "Video_SetColors"),
      KW_FN(KWFUNCT_PLC, Video_Line, "Video_Line"),
      KW_FN(KWFUNCT_PLC, Video_Rectangle, "Video_Rectangle"),
      KW_FN(KWFUNCT_PLC, Video_PrintStr, "Video_PrintStr"),
      KW_FN(KWFUNCT_PLC, Video_PrintResStr, "Video_PrintResStr"),
      KW_FN(KWFUNCT_PLC, Video_CalcStringWidthWithFont, "Video_CalcStringWidthWithFont"),
      KW_FN(KWFUNCT_PLC, Video_PrintResStrByName, "Video_PrintResStrByName"),
      KW_FN(KWFUNCT_PLC, Video_PrintNChar, "Video_PrintNChar"),
      KW_FN(KWFUNCT_PLC, Video_PrintBitmap, "Video_PrintBitmap"),
      KW_FN(KWFUNCT_PLC, Video_DelBitmap, "Video_DelBitmap"),
      KW_FN(KWFUNCT_PLC, Video_DrawBorder, "Video_DrawBorder"),
      KW_FN(KWFUNCT_PLC, Video_DelBorder, "Video_DelBorder"),
      KW_FN(KWFUNCT_PLC, Video_SendEvent, "Video_SendEvent"),
      KW_FN(KWFUNCT_PLC, Video_GetEvent, "Video_GetEvent"),
      KW_FN(KWFUNCT_PLC, Video_EnterEdit, "Video_EnterEdit"),
      KW_FN(KWFUNCT_PLC, Video_EnterEditSel, "Video_EnterEditSel"),
      KW_FN(KWFUNCT_PLC, Video_NextEdit, "Video_NextEdit"),
      KW_FN(KWFUNCT_PLC, Video_FirstLastEdit, "Video_FirstLastEdit"),
      KW_FN(KWFUNCT_PLC, Video_PrevEdit, "Video_PrevEdit"),
      KW_FN(KWFUNCT_PLC, Video_PushButton, "Video_PushButton"),
      KW_FN(KWFUNCT_PLC, Video_Lock, "Video_Lock"),
      KW_FN(KWFUNCT_PLC, Video_Unlock, "Video_Unlock"),
      KW_FN(KWFUNCT_PLC, Video_Sleep, "Video_Sleep"),
      KW_FN(KWFUNCT_PLC, Video_ResetMaps, "Video_ResetMaps"),
      KW_FN(KWFUNCT_PLC, Video_LoadLanguage, "Video_LoadLanguage"),
      KW_FN(KWFUNCT_PLC, Video_InitBmpTreeRefresh, "Video_InitBmpTreeRefresh"),
      KW_FN(KWFUNCT_PLC, Video_EndBmpTreeRefresh, "Video_EndBmpTreeRefresh"),
      KW_FN(KWFUNCT_PLC, Video_DrawStaticControls, "Video_DrawStaticControls"),
      KW_FN(KWFUNCT_PLC, Video_EvNotify, "Video_EvNotify"),
      KW_FN(KWFUNCT_PLC, Video_GetParam, "Video_GetParam"),
      KW_FN(KWFUNCT_PLC, Video_SetParam, "Video_SetParam"),
      KW_FN(KWFUNCT_PLC, Video_GetPageColors, "Video_GetPageColors"),
      KW_FN(KWFUNCT_PLC, Static02, "Static02"),
      KW_FN(KWFUNCT_PLC, Image02, "Image02"),
      KW_FN(KWFUNCT_PLC, Animation02, "Animation02"),
      KW_FN(KWFUNCT_PLC, Button05, "Button05"),
      KW_FN(KWFUNCT_PLC, CheckBox01, "CheckBox01"),
      KW_FN(KWFUNCT_PLC, EditBox03, "EditBox03"),
      KW_FN(KWFUNCT_PLC, Video_IsInEdit, "Video_IsInEdit"),
      KW_FN(KWFUNCT_PLC, ComboBox03, "ComboBox03"),
      KW_FN(KWFUNCT_PLC, Progress, "Progress"),
      KW_FN(KWFUNCT_PLC, Chart02, "Chart02"),
      KW_FN(KWFUNCT_PLC, Trend, "Trend"),
      KW_FN(KWFUNCT_PLC, Video_SSaver_IsActive, "Video_SSaver_IsActive"),
      KW_FN(KWFUNCT_PLC, Video_SSaver_SetTimeout, "Video_SSaver_SetTimeout"),
      KW_FN(KWFUNCT_PLC, Video_SSaver_GetTimeout, "Video_SSaver_GetTimeout"),
      KW_FN(KWFUNCT_PLC, Video_SSaver_GetRemTime, "Video_SSaver_GetRemTime"),
      KW_FN(KWFUNCT_PLC, Video_ForceRefresh, "Video_ForceRefresh"),
      KW_FN(KWFUNCT_INIT_LEVEL0, HMIOpenWindow, "HMIOpenWindow"),
      KW_FN(KWFUNCT_INIT_LEVEL0, HMIInitCustomKeyboard, "HMIInitCustomKeyboard"),
      KW_FN(KWFUNCT_INIT_LEVEL0, HMIInitTouch, "HMIInitTouch"),
      KW_FN(KWFUNCT_SHUTDOWN, HMICloseWindow, "HMICloseWindow"),
      RuntimeRow<69>(KWFUNCT_PLC, HmiRuntime().restart, "HMIRestart"),
      RuntimeRow<70>(KWFUNCT_PLC, HmiRuntime().reloadFromFile, "ReloadHMIFromFile"),
      RuntimeRow<71>(KWFUNCT_CONTROL, HmiRuntime().controlFunc, "HMIControlFunc"),
      KW_FN(KWFUNCT_PLC, GetResourceString, "GetResourceString"),
      KW_FN(KWFUNCT_PLC, GetEditValue, "GetEditValue"),
      KW_FN(KWFUNCT_PLC, GetResourceStringByName, "GetResourceStringByName"),
      KW_FN(KWFUNCT_PLC, Video_SetStrAndEnumsOnTgt, "Video_SetStrAndEnumsOnTgt"),
      KW_FN(KWFUNCT_PLC, SetTgtLangFile, "SetTgtLangFile"),
      KW_FN(KWFUNCT_PLC, Video_SetBitmapsOnTgt, "Video_SetBitmapsOnTgt"),
      KW_FN(KWFUNCT_PLC, Video_AddExternalBmp, "Video_AddExternalBmp"),
      KW_FN(KWFUNCT_INIT_LEVEL0, LoadBitmapPath, "LoadBitmapPath"),
      KW_FN(KWFUNCT_PLC, Video_LoadExternalFont, "Video_LoadExternalFont"),
      KW_FN(KWFUNCT_INIT_LEVEL0, LoadFontsPath, "LoadFontsPath"),
      KW_FN(KWFUNCT_PLC, HMIClickOnScreen, "HMIClickOnScreen"),
      KW_FN(KWFUNCT_PLC, Video_IsTouchpadOn, "Video_IsTouchpadOn"),
      KW_FN(KWFUNCT_PLC, Video_SetUseBitmapsColorDepth, "Video_SetUseBitmapsColorDepth"),
  };
  for (uint32_t i = 0; i < kHmiFunctionCount; ++i) g_functions[i] = rows[i];
}

DataBlockDef g_dataBlocks[kHmiDataBlockCount];

void FillDataBlocks() {
  // 60003 KWDBLK_HMI: two 16-bit elements in RETAIN memory, placed by the
  // core; element 1 is the screen saver's timeout in seconds.
  g_dataBlocks[0] = KwDataBlockRow(KW_DB_RETAIN, 60003, 2, 2);
  // 60007: the touch record, at the HMI's own address.
  g_dataBlocks[1] = KwDataBlockRow(KW_DB_MEMORY, 60007, sizeof(HmiTouchBlock), 1);
  g_dataBlocks[1].address = AddressOf(HmiTouchRecord());
}

// The HMI start and stop with the keyboard's steps: its font at the start,
// closing the keyboard of the current type at the stop.
void StartHmi() {
  HmiStart();
  HmiKeyboardFontInit();
}

void StopHmi() {
  HmiStop();
  HmiTrendsFree();
  HmiDrawingLock hold;
  HmiKeyboardClose(HmiGetKeyboardType());
}

bool KeyboardShown() { return Video_IsTouchpadOn() != 0; }

bool KeyboardKey(int32_t x, int32_t y, uint16_t* code) { return HmiKeyboardHit(HmiGetKeyboardType(), code, x, y) != 0; }
}  // namespace

KW_EXPORT uint32_t InitializePlugin(const void* api, const char* params) {
  KwModSetApi(static_cast<const KwExecAPI*>(api));
  // The input compares key codes with the text layer's edit keys; an event
  // of type 8 marks every edit box for redraw.
  const HmiEventServices events{[] { Video_ForceRefresh(0); },
                                [] { return static_cast<const uint8_t*>(HmiGetEditKeys()); }};
  HmiSetEventServices(&events);
  // The keypad shows the focused edit box's value, limits and hint.
  HmiSetKeyboardEditBox(HmiEditBoxKeyboardServices());
  // Text output finds the language strings in the language resources.
  HmiSetStringSource(HmiLanguageStringSource());
  // Unloading frees the pages' close box and surfaces, stops the
  // remote-parameter service and the input until the next Video_InitHMI.
  const HmiResourceHooks hooks{HmiFreeCloseBox, HmiFreePageSurfaces, StopHmi};
  HmiSetResourceHooks(&hooks);
  // Video_InitHMI starts the remote-parameter service; the page stack's
  // moves free the cached parameters of the pages left.
  HmiPageServices pages{};
  pages.removeCaret = HmiCaretRemove;
  pages.start = StartHmi;
  pages.resetDropList = HmiDropListReset;
  // Video_ResetMaps empties the controls' registries; the close box is a
  // push button.
  pages.forgetControls = HmiForgetControls;
  pages.runButton = [](uint8_t* record) { Button05(record); };
  pages.freeCachedParams = RemoteCacheFreePage;
  pages.freeAllCachedParams = RemoteCacheFreeAll;
  HmiSetPageServices(&pages);
  // The touch dispatch and Video_PushButton reach the page's buttons, check
  // boxes and combo boxes; the on-screen keyboard and the drop list take the
  // releases while they are open, and the page layer keeps the controls
  // under them from drawing.
  HmiPageControls controls{};
  HmiFillPageControls(&controls);
  controls.keyboardOpen = KeyboardShown;
  controls.keyboardKey = KeyboardKey;
  HmiSetPageControls(&controls);
  HmiSetPopupRects(HmiKeyboardOpenRect, HmiDropListOpenRect);
  HmiResetParams();
  if (params == nullptr || params[0] == '\0') return 1;
  if (!HmiParseParams(params)) {
    KwModLog(kKwLogModWarn,
             "Invalid plug-in configuration received from KwExec! Either fix the configuration or disable this "
             "plug-in (if not needed)");
    return 0;
  }
  return 1;
}

KW_EXPORT uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table) {
  FillDataBlocks();
  return KwModHandOver(g_dataBlocks, count, table);
}

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  FillFunctions();
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT void DestroyPlugin() {
  HmiCaretRemove();
  HmiKeyboardReset();
}
