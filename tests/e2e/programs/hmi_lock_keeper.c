/* PLC program of the HMI lock test: its HMI task builds a page on its first
 * cycle and redraws a box of it through the refresh surface under
 * Video_Lock on every later one. On the test's word it waits in its body
 * instead, and then takes Video_Lock and ends its body holding it, or draws
 * under it until the test lets it go.
 *
 *   DATA word 0  cycles of the HMI task
 *   DATA word 1  1 once the page is built (0 at every start)
 *   DATA word 2  the test's word: HOLD_WAIT makes the body wait (without
 *                the lock) while it lasts; then HOLD_KEEP takes the lock
 *                and ends the body holding it, HOLD_DRAW takes the lock and
 *                draws with it for as long as the word stays HOLD_DRAW
 *   DATA word 3  1 from the body's first look at the test's word until
 *                it ends
 *   DATA word 4  boxes drawn on HOLD_DRAW */
#include "kw_image.h"

#define DATA ((volatile uint32_t*)KW_DATA)
#define CYCLES 0
#define BUILT 1
#define HOLD 2
#define IN_HOLD 3
#define DRAWN 4

#define HOLD_WAIT 1
#define HOLD_KEEP 2
#define HOLD_DRAW 3

#define SCREEN_W 800
#define SCREEN_H 480
#define BOX_X1 100
#define BOX_Y1 100
#define BOX_X2 300
#define BOX_Y2 200

KW_IMPORT_FUNCTION(uint32_t, initHmi, Video_InitHMI, (void));
KW_IMPORT_FUNCTION(uint32_t, setWndSysProps, Video_SetWndSysProps, (uint32_t, uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, setPageColors, Video_SetPageColors, (uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, initPage, Video_InitPage, (uint16_t, uint16_t, uint16_t, uint16_t, uint32_t, uint16_t));
KW_IMPORT_FUNCTION(uint32_t, clrRect, Video_ClrRect, (uint16_t, uint16_t, uint16_t, uint16_t));
KW_IMPORT_FUNCTION(uint32_t, drawStaticControls, Video_DrawStaticControls, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, initRefresh, Video_InitBmpTreeRefresh, (uint16_t, uint16_t, uint16_t, uint16_t));
KW_IMPORT_FUNCTION(uint32_t, endRefresh, Video_EndBmpTreeRefresh, (uint32_t, uint16_t, uint16_t, uint16_t, uint16_t));
KW_IMPORT_FUNCTION(uint32_t, lockHmi, Video_Lock, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, unlockHmi, Video_Unlock, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, sleepMs, Video_Sleep, (uint32_t));

static void buildPage(void) {
  initHmi();
  setWndSysProps(0, 0xFFFFFF, 0x004080);
  setPageColors(0xFFFFFF, 0x203040);
  initPage(0, 0, SCREEN_W - 1, SCREEN_H - 1, 0, 2);
  drawStaticControls(0);
}

static void drawBox(void) {
  const uint32_t refresh = initRefresh(BOX_X1, BOX_Y1, BOX_X2, BOX_Y2);
  clrRect(BOX_X1, BOX_Y1, BOX_X2, BOX_Y2);
  endRefresh(refresh, BOX_X1, BOX_Y1, BOX_X2, BOX_Y2);
}

void cold_init(void) {}

/* Every (re)start builds the page anew. */
uint32_t keeper_init(uint32_t x) {
  DATA[BUILT] = 0;
  return x;
}

uint32_t keeper_main(uint32_t x) {
  DATA[CYCLES] += 1;
  if (DATA[HOLD] == 0) {
    lockHmi(0);
    if (!DATA[BUILT]) {
      buildPage();
      DATA[BUILT] = 1;
    } else {
      drawBox();
    }
    unlockHmi(0);
    return x;
  }
  DATA[IN_HOLD] = 1;
  while (DATA[HOLD] == HOLD_WAIT) sleepMs(10);
  lockHmi(0);
  drawBox();
  while (DATA[HOLD] == HOLD_DRAW) {
    drawBox();
    DATA[DRAWN] += 1;
    sleepMs(10);
  }
  if (DATA[HOLD] != HOLD_KEEP) unlockHmi(0);
  DATA[IN_HOLD] = 0;
  return x;
}
