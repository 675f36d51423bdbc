// The control-task side of the oscilloscope: commands, state requests, the
// start of an acquisition and the reload of the last one.
#pragma once

#include <stdint.h>

namespace osc {

// The clock of the start time (65109), seconds since 1970; nullptr restores
// the system clock.
void SetEpochClock(uint32_t (*seconds)());

// Reloads the last acquisition from its files: only in state 1 or 4 (else 0);
// 1 also when a file is missing or rejected.
uint32_t Reload();

}  // namespace osc

// Control-task function (kind 6): one pass of commands and state requests.
extern "C" void OscManage();
// Init level 2 (kind 102): the reload at every system start.
extern "C" uint32_t OscLoad();
