// What the page layer needs of the parts of the HMI built on it: the
// controls and their registries, the on-screen keyboard and its caret, the
// drop list and the cache of remote parameters. Those parts install the
// operations; a member that is nullptr (or no table at all) is skipped, so
// that without them a page simply has no controls.
//
// Threads: every operation is called from the PLC task that draws the HMI,
// under the drawing lock when the program holds it; freeCachedParams and
// freeAllCachedParams are called under the cache lock (HmiPageStack.h).
#pragma once

#include <stdint.h>

struct HmiPageServices {
  // Video_InitHMI: removes the caret of the on-screen keyboard; starts the
  // remote-parameter service and loads the keyboard font (the page layer
  // sets the input ready flag itself); resets the drop list.
  void (*removeCaret)();
  void (*start)();
  void (*resetDropList)();
  // Video_ResetMaps: empties the instance registries of all controls and
  // destroys the chart objects of the registered chart controls.
  void (*forgetControls)();
  // The page stack's moves: frees the cached remote parameters of one page,
  // or all of them.
  void (*freeCachedParams)(uint32_t page);
  void (*freeAllCachedParams)();
  // Video_DrawStaticControls: runs the push-button control on a button
  // record (the close box, 104 bytes).
  void (*runButton)(uint8_t* record);
};

// Copies the operations; nullptr forgets them.
void HmiSetPageServices(const HmiPageServices* services);
const HmiPageServices& HmiGetPageServices();
