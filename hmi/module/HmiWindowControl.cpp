// HMIOpenWindow, HMICloseWindow and the framebuffer handle for other modules.
#include <errno.h>
#include <string.h>

#include "HmiCursor.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiInput.h"
#include "HmiModule.h"
#include "HmiPage.h"
#include "HmiParams.h"
#include "HmiResources.h"
#include "HmiWindow.h"
#include "KwModuleSupport.h"
#include "KwRuntimeData.h"

namespace {
constexpr uint32_t kHmiBlock = 60003;  // KWDBLK_HMI
constexpr uint32_t kScreenSaverElement = 1;
constexpr uint32_t kCheckedRuntime = 1;  // the runtime whose loaded code keeps the screen black
constexpr uint32_t kStartForegroundPixel = 0x0000FFFF;
constexpr uint32_t kStartBackgroundPixel = 0;
constexpr uint32_t kBlack = 0x000000;

void FreeResources() { HMIFreeResources(); }
constexpr HmiWindowServices kProduction = {HmiStartInput, HmiStopInput, FreeResources};
HmiWindowServices g_services = kProduction;
HmiRuntimeFunctions g_runtime{};

uint32_t WindowRotation() {
  using RotationFn = uint32_t (*)();
  if (auto hook = KwModFindFunctionAs<RotationFn>("HMIGetFBRotation")) return HmiNormalRotation(hook());
  return HmiGetParams().displayRotation;
}

// The screen saver's timeout cell, its default and the lamp hook.
void FindScreenSaver(uint16_t* cell) {
  HmiSetScreenSaverCell(cell);
  using TimeoutFn = uint16_t (*)();
  if (auto timeout = KwModFindFunctionAs<TimeoutFn>("HMIDefSSaverTimeout")) {
    const uint16_t seconds = timeout();
    memcpy(cell, &seconds, sizeof(seconds));
  } else {
    KwModLog(kKwLogModError, " ** Screensaver enabled but not exists functions for get default timeout.");
  }
  auto lamp = KwModFindFunctionAs<HmiLampFn>("HMIChangeLamp");
  HmiSetLampHook(lamp);
  if (lamp == nullptr) {
    KwModLog(kKwLogModError, " ** Screensaver enabled but not exists functions for change lamp status.");
  }
}

// The screen starts black when runtime 1 has its code loaded and no error
// notification hook takes over the screen. A configuration without runtime 1
// has no record to ask for (the core would log the number as invalid).
void ClearScreenForLoadedCode() {
  const KwExecAPI* api = KwModApi();
  if (api == nullptr || api->KwGetRuntimeData == nullptr || api->KwGetRuntimeCount == nullptr) return;
  if (api->KwGetRuntimeCount() <= kCheckedRuntime) return;
  const RuntimeData* rd = api->KwGetRuntimeData(kCheckedRuntime);
  if (KwModFindFunction("CustomErrorNotify") != nullptr || rd == nullptr || rd->loaded == 0) return;
  HmiSetBackground(kBlack);
  HmiFillRect(0, 0, HmiScreenWidth() - 1, HmiScreenHeight() - 1);
}
}  // namespace

void HmiSetWindowServices(const HmiWindowServices* services) {
  g_services = services != nullptr ? *services : kProduction;
}

void HmiSetRuntimeFunctions(const HmiRuntimeFunctions* functions) {
  g_runtime = functions != nullptr ? *functions : HmiRuntimeFunctions{};
}

const HmiRuntimeFunctions& HmiRuntime() { return g_runtime; }

uint32_t HMIOpenWindow() {
  HmiSetRotation(WindowRotation());
  auto* cell = static_cast<uint16_t*>(KwModDataBlock(0, kHmiBlock, kScreenSaverElement));
  if (cell == nullptr) {
    KwModLog(kKwLogModError, "Impossible to find KWDBLK_HMI datablock !!");
    return 0;
  }
  FindScreenSaver(cell);
  if (g_services.startInput != nullptr) g_services.startInput();

  // Without a display the drawing target is the empty screen surface, so
  // that drawing does nothing.
  const bool ready = HmiWindowSetUp();
  HmiSetTarget(HmiScreenSurface());
  if (!ready) {
    KwModLog(kHmiLogBasic, "Error in initializing framebuffer");
    return 1;
  }
  HmiSetDrawPixels(kStartForegroundPixel, kStartBackgroundPixel);
  ClearScreenForLoadedCode();
  return 1;
}

uint32_t HMICloseWindow() {
  // The input threads draw the cursor: they end before what they draw into
  // goes away.
  if (g_services.stopInput != nullptr) g_services.stopInput();
  HmiCursorHide();
  // A PLC task that this stop halted, or an earlier stop of the module, may
  // run on in its body with the drawing lock, drawing into the page and the
  // screen: they stay as they are until it lets go, and a later close frees
  // them. The unload's own take of the lock finds it held here and leaves
  // it; it is released before the reload, whose reset takes it again.
  const int lock = HmiDrawLockTimed(kHmiStopLockWaitMs);
  if (lock == ETIMEDOUT) {
    KwModLog(kHmiLogBasic, "!! HMI left loaded: a halted task still draws with it");
  } else {
    if (g_services.freeResources != nullptr) g_services.freeResources();
    HmiWindowRelease();
    if (lock == 0) HmiDrawUnlock();
  }
  return g_runtime.reloadRuntime != nullptr ? g_runtime.reloadRuntime() : 0;
}

int sysHMI_GetFramebufferHandle() { return HmiFramebufferFd(); }
