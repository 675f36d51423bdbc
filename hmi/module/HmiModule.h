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
// every system stop, both on the scheduler thread after the PLC tasks have
// been halted. A halted task whose body runs on may still hold the drawing
// lock (HmiDrawLock.h): the close then leaves what it draws with alone.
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
// module's code: the reload's result. Unloading the HMI and unmapping the
// framebuffer wait for the drawing lock at most a second; while a halted
// task still has it, the HMI stays loaded and the window set up (logged),
// for a later close to free.
uint32_t HMICloseWindow();
// The framebuffer descriptor, 0 while none is open. Any thread.
int sysHMI_GetFramebufferHandle();

uint32_t InitializePlugin(const void* api, const char* params);
uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table);
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
void DestroyPlugin();
}

// The run-time module of the same library hands the HMI the functions that
// the HMI's table and window close name: its reload requests for PLC code,
// its control-task function and its reload at a system stop. It does so in
// InitRuntime, which the core calls before it asks for the table. Rows whose
// function is missing log that they are and give 0.
struct HmiRuntimeFunctions {
  uint32_t (*restart)();                         // HMIRestart
  uint32_t (*reloadFromFile)(const char* name);  // ReloadHMIFromFile
  void (*controlFunc)();                         // HMIControlFunc
  uint32_t (*reloadRuntime)();                   // Init and Load, the result of Load
};
// Copies the functions; nullptr forgets them.
void HmiSetRuntimeFunctions(const HmiRuntimeFunctions* functions);
const HmiRuntimeFunctions& HmiRuntime();

// What the window's opening and closing need of the parts of the HMI above
// the drawing layer. Production wires the real functions; a member that is
// nullptr is skipped.
struct HmiWindowServices {
  uint32_t (*startInput)();  // input devices and threads
  void (*stopInput)();       // stops the input threads (flag and join)
  void (*freeResources)();   // unloads what the HMI loaded (fonts, bitmaps, texts, pages)
};
// Copies the services; nullptr restores the production ones.
void HmiSetWindowServices(const HmiWindowServices* services);
