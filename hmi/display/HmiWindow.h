// The HMI's window on the hardware: the virtual console switched to
// graphics mode, the framebuffer device mapped into memory, and the screen
// surface over that mapping, whose size is the logical size of the display
// after rotation. Also the screen saver's timeout cell and lamp hook, which
// the window set-up finds.
//
// The devices are reached through the platform layer (kw_dev_console.h,
// kw_dev_framebuffer.h) at the paths KwPath::Console and
// KwPath::Framebuffer. While no framebuffer is mapped the screen surface has
// no pixels and a size of 0 x 0, so that drawing into it does nothing.
//
// Threads: the set-up and release run on the scheduler thread at a system
// start and stop while no PLC task draws and the input threads are stopped;
// the getters may be called from any thread.
#pragma once

#include <stdint.h>

#include "HmiSurface.h"

// Logs through the core: level 1 for the set-up's messages.
constexpr uint32_t kHmiLogBasic = 1;

// Framebuffer set-up (console, device, mode check, mapping) for the rotation
// in effect. Every failure is logged with its own message, closes the
// descriptors that the set-up had opened and gives false; the screen surface
// then stays empty. A window still set up from an earlier start (a start that
// failed after it, so that no stop released it) is released first.
bool HmiWindowSetUp();
// Unmaps the framebuffer and closes its descriptor, then releases the
// console (VT_RELDISP 1, the console stays in graphics mode) and closes it.
// The screen surface becomes empty. Does nothing for what is not open.
void HmiWindowRelease();

// The framebuffer descriptor: 0 while the device is not open.
int HmiFramebufferFd();
// The device's visible resolution: 128 x 64 until a set-up reads it.
uint16_t HmiFramebufferWidth();
uint16_t HmiFramebufferHeight();
// The logical screen size: the framebuffer's for rotations 0 and 180,
// exchanged for 90 and 270.
uint16_t HmiScreenWidth();
uint16_t HmiScreenHeight();
// The screen surface record (never nullptr; 0 x 0 without a mapping).
HmiSurface* HmiScreenSurface();

// The screen saver's timeout (element 1 of data block 60003, seconds).
void HmiSetScreenSaverCell(uint16_t* cell);
uint16_t* HmiScreenSaverCell();

// The display lamp: HmiSetLamp(1) on, (0) off, through the hook that the
// window set-up found (nothing without one).
using HmiLampFn = void (*)(uint32_t state);
void HmiSetLampHook(HmiLampFn hook);
void HmiSetLamp(uint32_t state);
