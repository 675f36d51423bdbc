// Start and stop of the oscilloscope with the system: OscInit at init level 0
// of every system start, OscShutdown at every system stop.
#pragma once

#include <stdint.h>

namespace osc {
// Forgets that the IDE command table and the close callback were registered
// (a new core, tests): the next OscInit registers them again.
void ForgetIdeRegistration();
}  // namespace osc

// 1 started; 0 when the push event cannot be made (the start fails).
extern "C" uint32_t OscInit();
extern "C" void OscShutdown();
