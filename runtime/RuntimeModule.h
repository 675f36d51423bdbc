// The PLC run-time module: its private state and the functions that its parts
// (life cycle and command register, code image loader) share, plus the wiring
// points through which the start-up code connects it with the HMI and the
// built-in IEC library of the same shared library.
//
// Threads: Init, Load and Manage run on the core's control task,
// ReloadRuntime on the scheduler thread during a system stop; they never
// overlap. The IDE writes the parameter cells from its connection threads.
#pragma once

#include <cstdint>

#include "KwRuntimeData.h"
#include "KwRuntimeServices.h"

// ---------------------------------------------------------------------------
// Wiring points (set once during start-up, before the core calls Init).

// HMI services used by the stop of the module and by the reload requests:
// the HMI of this library unless a test installs others (nullptr restores
// the HMI's). Every member may be NULL: the step is then skipped.
struct KwRtHmiHooks {
  void (*lockDrawing)();
  void (*unlockDrawing)();
  void (*lockEvents)();
  void (*unlockEvents)();
  void (*lockTrend)();
  void (*unlockTrend)();
  void (*freeResources)();  // unload the HMI (bitmaps, fonts, language texts)
  void (*clearReady)();     // clear the HMI ready flag before a reload from a file
  // Forget the registered controls: their records were in the DATA area
  // that a reset zeroed, and the next program puts other data there.
  void (*forgetControls)();
};
void KwRtSetHmiHooks(const KwRtHmiHooks* hooks);

// The built-in IEC library: its descriptor of five 12-byte slots (32-bit
// function rows address, 32-bit data-block rows address, 16-bit function row
// count, 16-bit data-block row count, little-endian). NULL = empty library.
void KwRtSetIecLibrary(const void* descriptor);
// Lookup of a library function by name, regardless of letter case. NULL (the
// default) scans the function rows of the descriptor.
void KwRtSetIecLookup(void* (*lookup)(const char* name));
// Frees the IEC library's string result buffers before the tasks start.
void KwRtSetIecStringRelease(void (*release)());
// The core API table is the library's copy in kw_module (KwModSetApi): the
// plug-in face of the library keeps it, LinkKwExecAPI when it has not.

// ---------------------------------------------------------------------------
// Functions for PLC code and the core's function lists (rows of the HMI's
// function table).
extern "C" {
uint32_t HMIRestart();
uint32_t ReloadHMIFromFile(const char* fileName);
void HMIControlFunc();
uint32_t ReloadRuntime();
}

// ---------------------------------------------------------------------------
// Private state shared by the module's parts.

enum : uint16_t {
  kRtLoadNone = 255,
  kRtLoadStartup = 254,
  kRtLoadCold = 2,
  kRtLoadColdRetain = 7,
  kRtLoadWarm = 8,
};

struct RtState {
  RuntimeData* data;
  const KwRuntimeServices* services;
  volatile uint16_t loadRequest;     // parameter 65034
  volatile uint16_t runtimeCommand;  // parameter 65037
  volatile uint32_t runtimeResult;   // parameter 65040
  uint32_t handshake;                // bit 0: handshake form of replies
  uint16_t targetCrc;
  uint16_t layoutCrc;
  uint8_t* imageAddress;  // image of the last Load, saved by command 0x55
  bool reloading;         // set while ReloadRuntime runs
};
RtState& Rt();

// The core's basic log level (the module logs through KwModLog).
constexpr uint32_t kRtLogBasic = 1;

// Reset of the module: stop (unless reloading), loaded flag cleared, DATA
// zeroed, tasks bound to the empty body, release information cleared.
void RtReset();
// The task body that does nothing: returns its argument.
uint32_t RtEmptyTaskBody(uint32_t x);
// Binds every task of the runtime to the empty body.
void RtEmptyTaskBodies();
// Whether a stop written into the command register waits for the next
// Manage while a load runs outside a command (the control task's start-up
// load): that load then leaves the program's bodies empty, so that a body
// that runs past its period cannot keep the control task from that Manage.
bool RtStopWaiting();
// Recomputes LayoutCrc from TargetCrc and the module's tables.
void RtComputeLayoutCrc();
// Releases the IEC string result buffers (when wired).
void RtReleaseIecStrings();
// The Load entry point.
uint32_t RtLoad();

// Library descriptor access (slot 0..4); counts 0 and NULL rows when no
// library is wired.
struct RtLibrarySlot {
  const uint8_t* functionRows;   // 36 bytes each
  const uint8_t* dataBlockRows;  // 16 bytes each
  uint16_t functionCount;
  uint16_t dataBlockCount;
};
enum { kRtLibrarySlots = 5 };
RtLibrarySlot RtLibrary(uint32_t slot);
void* RtLibraryLookup(const char* name);
