// Pages: the screens that a PLC program builds. A page is a rectangle of the
// screen with an optional frame, title bar and close box. The program opens
// it with Video_InitPage, clears it, draws into it and publishes it with
// Video_DrawStaticControls (0). While a page is being built every drawing
// primitive draws into the page image, an off-screen surface of the
// screen's size, so that nobody sees a half-drawn page; publishing copies
// the page rectangle (the first Video_ClrRect after Video_InitPage) to the
// target that was current when the page was opened. Later drawing goes
// straight to the screen, and clearing with the transparent background
// restores the published page from the page image.
//
// Also here: the HMI's initialisation by the PLC program (Video_InitHMI),
// the page colours and the current colour set, the title properties, and
// the partial off-screen refresh (Video_InitBmpTreeRefresh and
// Video_EndBmpTreeRefresh).
//
// The frame and the title bar are drawn by Video_InitPage into the target
// current at that call (the screen, for the first page), before the page
// image becomes the target: the program clears and draws the client area.
//
// Threads: the PLC task that draws the HMI, under the drawing lock when the
// program holds it; nothing here takes a lock. HmiFreePages runs when the
// HMI unloads, while nothing draws.
#pragma once

#include <stdint.h>

#include "HmiSurface.h"

// The 3D colours.
constexpr uint32_t kHmiWhite = 0xFFFFFF;
constexpr uint32_t kHmiLightGrey = 0xC0C0C0;  // the face colour
constexpr uint32_t kHmiDarkGrey = 0x606060;
constexpr uint32_t kHmiBlack = 0x000000;

// Flags of Video_InitPage: the low byte is the frame style (0 to 3).
constexpr uint16_t kHmiPageStyleMask = 0x00FF;
constexpr uint16_t kHmiPageTitleBar = 0x0100;
constexpr uint16_t kHmiPageTitleIsResource = 0x0200;
constexpr uint16_t kHmiPageCloseBox = 0x0400;  // only with a title bar
constexpr uint16_t kHmiPageKeepBitmaps = 0x1000;

// The title bar's height without a title font.
constexpr int32_t kHmiDefaultTitleBar = 32;

// The close box is a push button of this identifier, whose record (the
// button record of the controls, 104 bytes) the page layer keeps.
constexpr uint16_t kHmiCloseBoxId = 32767;
constexpr uint32_t kHmiButtonRecordSize = 104;

extern "C" {
// The PLC program's initialisation of its HMI: forgets the fonts (freeing
// what they hold) and the language tables, removes the caret, starts the
// remote-parameter service and lets input events through, resets the drop
// list; 1.
uint32_t Video_InitHMI();
// No effect; 1 (the arguments, if any, are not read).
uint32_t Video_InitHMI_ScreenSize();
uint32_t Video_LCDContrast();
uint32_t Video_EvNotify();

// Stores the title font and colours, makes (fg, bg) the drawing colours and
// creates the page image and the refresh surface when they do not exist; 1.
uint32_t Video_SetWndSysProps(uint32_t font, uint32_t fg, uint32_t bg);
// Stores the page colours and makes them the drawing colours; 1.
uint32_t Video_SetPageColors(uint32_t fg, uint32_t bg);
// Stores the current colour set and makes (fg, bg) the drawing colours; 1.
uint32_t Video_SetColors(uint32_t fg, uint32_t bg, uint32_t selectedFg, uint32_t selectedBg);
// Writes the colour set's foreground and background to colors[0..1].
void Video_GetPageColors(uint32_t* colors);

// Draws the frame and title bar by the flags and starts building the page;
// 1.
uint32_t Video_InitPage(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint32_t title, uint16_t flags);
// Clears with the page background (restores the page image while the
// drawing background is the transparent colour): 1, or 0 for an inverted
// rectangle or one that starts beyond the screen.
uint32_t Video_ClrRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
uint32_t Video_ClrScreen();
// 0 publishes the page being built (0 when none is); nonzero draws the
// close box (1).
uint32_t Video_DrawStaticControls(uint32_t which);

// Makes the refresh surface the drawing target, holding a copy of the
// rectangle of the target it replaces: its handle, 0 when there is none.
uint32_t Video_InitBmpTreeRefresh(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
// Puts the replaced target back and copies the rectangle of the refresh
// surface into it: 1, or 0 without a refresh in progress or for a handle
// that Video_InitBmpTreeRefresh did not give.
uint32_t Video_EndBmpTreeRefresh(uint32_t handle, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
}

// The page colours.
uint32_t HmiPageForeground();
uint32_t HmiPageBackground();

// The title properties (Video_SetWndSysProps).
struct HmiTitleProps {
  uint32_t font;  // 0: none
  uint32_t foreground;
  uint32_t background;
};
HmiTitleProps HmiGetTitleProps();
// The title bar's height: the title font's height plus 10 when the font is
// registered, else kHmiDefaultTitleBar.
int32_t HmiTitleBarHeight();
// The title of a page or frame: the text at address `title`, or the
// language string that it names when `isResource`; nullptr when none.
const char* HmiTitleText(uint32_t title, bool isResource);
// Prints the title in the title bar (x1, y1, x2, y2): top left, 5 pixels
// inside, in the title font and colours; with a close box the text ends
// th - 3 pixels further left.
void HmiPrintTitle(const char* text, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool closeBox);

// Whether a page is being built (the page image is the target to publish
// from).
bool HmiPageBeingBuilt();
// The close box record while the page has a close box, else nullptr.
uint8_t* HmiCloseBoxRecord();
// The refresh surface (nullptr until Video_SetWndSysProps).
HmiSurface* HmiRefreshSurface();
// The unloading of the HMI: frees the close box record; frees the page
// image and the refresh surface, giving the drawing target back to the
// screen when it was one of them.
void HmiFreeCloseBox();
void HmiFreePageSurfaces();
