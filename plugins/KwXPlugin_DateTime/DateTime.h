// KwXPlugin_DateTime: the target's local date and time read and the system
// clock set through numbered parameters. The update thread refreshes the
// current time (65230 to 65235) twice a second; writing the apply parameter
// 65246 sets the clock from the time to set (65240 to 65245).
#pragma once

#include <stdint.h>
#include <time.h>

#include "KwParameters.h"

// A local date and time. Each field is one aligned word, written whole, so
// the parameter database reads it while the update thread writes it.
struct DateTime {
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;    // of the month, 1..31
  int32_t month;  // 1..12
  int32_t year;   // four digits
};

constexpr uint16_t kDtCurrentFirst = 65230;  // 65230..65235, read
constexpr uint16_t kDtToSetFirst = 65240;    // 65240..65245, read and write
constexpr uint16_t kDtApply = 65246;         // BOOL, read and write

// The two records (the current time, the time to set).
DateTime& DtCurrent();
DateTime& DtToSet();

// The parameter table handed to the core (13 rows and the end row).
ParEntry* DtParameterTable();

// Stores the local calendar fields of `now` into the current-time record.
void DtRefresh(time_t now);

// Sets the clock from the time to set, clears 65246 and runs the date
// command (the notify function of 65246 after a write).
void DtApply();
