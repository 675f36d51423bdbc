// The screen saver: after a time without touches it switches the display
// lamp off (HmiSetLamp, through the hook HMIChangeLamp); the next touch then
// only wakes the screen. The time is counted down by the idle polls of
// Video_GetEvent (50 ms each), so it runs only while the program polls and
// no event is pending. The timeout in seconds is element 1 of data block
// 60003 (kept over restarts); 0 switches the saver off, at most 600.
//
// Threads: the PLC task that runs the HMI (the functions and the idle
// tick) and the input threads (re-arming at every touch release). The
// remaining time is guarded by the screen saver's own lock.
#pragma once

#include <stdint.h>

constexpr uint16_t kHmiScreenSaverMaxSeconds = 600;

extern "C" {
// Sets the timeout and re-arms the saver: the lamp on, not active, and the
// count down from the new timeout (none for 0); 1.
uint32_t Video_SSaver_SetTimeout(uint16_t seconds);
// Re-arms with the stored timeout (the lamp on); 1.
uint32_t Video_Switch();
uint16_t Video_SSaver_GetTimeout();
// The remaining time in whole seconds.
uint32_t Video_SSaver_GetRemTime();
// 1 while the lamp is off and the next touch only wakes the screen.
uint8_t Video_SSaver_IsActive();
}

// One idle tick of `ms`: counts down while counting; at 0 the lamp goes
// off and the saver becomes active.
void HmiScreenSaverTick(uint32_t ms);
bool HmiScreenSaverActive();
// Not counting, not active: the state after load.
void HmiResetScreenSaver();
