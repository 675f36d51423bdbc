// How the date/time plug-in reaches the system clock: setting it to epoch
// seconds and running the date command. Production calls settimeofday and
// runs "date" with an argument vector; tests install operations that only
// record what was asked, so no test ever changes this machine's clock.
// Install operations only while no parameter write is in progress.
#pragma once

#include <stdint.h>
#include <time.h>

struct DtSystemClockOps {
  // Sets the system clock to these epoch seconds (microseconds 0); 0 on
  // success.
  int32_t (*setClock)(time_t seconds);
  // Runs argv[0] with the NULL-ended argument vector and waits; no shell sees
  // any argument. The wait status, or -1 when it could not be run.
  int32_t (*run)(const char* const argv[]);
};

// The operations in force.
const DtSystemClockOps& DtSystemClock();
// Copies the operations; nullptr restores the production ones.
void DtSetSystemClockOps(const DtSystemClockOps* ops);
