// The HMI's plug-in face and its window functions: the top of the HMI and
// of the shared library that it shares with the run-time module.
//
// The library exports, besides the run-time module's exports, the plug-in
// entry points InitializePlugin (the core API table and the HMI's parameter
// text), GetDataBlockDefs (blocks 60003 and 60007), GetFunctionDefs (the
// HMI's function table of 85 rows) and DestroyPlugin. The core calls them on
// its initialising thread during KwXInit.
//
// HMIOpenWindow runs at every system start (init level 0), HMICloseWindow at
// every system stop, both on the scheduler thread while no PLC task draws.
#pragma once

#include <stdint.h>

#include "KwDataBlockDef.h"
#include "KwFunctionDef.h"

constexpr uint32_t kHmiFunctionCount = 85;
constexpr uint32_t kHmiDataBlockCount = 2;

extern "C" {
// Sets up the window: rotation, the screen saver's cell and hooks, the input
// and the framebuffer. 1, also without a display; 0 only when data block
// 60003 cannot be found.
uint32_t HMIOpenWindow();
// Takes the window down (input threads first) and reloads the run-time
// module's code: the reload's result.
uint32_t HMICloseWindow();
// The framebuffer descriptor, 0 while none is open. Any thread.
int sysHMI_GetFramebufferHandle();

uint32_t InitializePlugin(const void* api, const char* params);
uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table);
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
void DestroyPlugin();
}

// What the window's opening and closing need of the parts of the HMI above
// the drawing layer and of the run-time module. Production wires the real
// functions; a member that is nullptr is skipped.
struct HmiWindowServices {
  uint32_t (*startInput)();     // input devices and threads
  void (*stopInput)();          // stops the input threads (flag and join)
  void (*freeResources)();      // unloads what the HMI loaded (fonts, bitmaps, texts, pages)
  uint32_t (*reloadRuntime)();  // the run-time module's Init and Load
};
// Copies the services; nullptr restores the production ones.
void HmiSetWindowServices(const HmiWindowServices* services);
