/*
 * Keeps two date and time records behind a parameter table whose rows point straight at their
 * fields, so a parameter access needs no copying code here. DtRefresh fills the current record
 * from an epoch time. A write to the apply row reaches DtApply through ApplyNotify; it takes a
 * snapshot of the requested record, checks it against the calendar and sets the clock through
 * DtSystemClock. The requested fields must therefore be written before the apply row.
 */
#include "DateTime.h"

#include <stdio.h>
#include <string.h>

#include "KwModuleSupport.h"
#include "SystemClock.h"

namespace {

DateTime g_current;
DateTime g_toSet;
uint16_t g_apply;  // bit 0

// Relaxed order keeps each word whole but promises nothing about the order in which another thread
// sees the fields.
void Store(int32_t* field, int32_t value) { __atomic_store_n(field, value, __ATOMIC_RELAXED); }
int32_t Load(const int32_t* field) { return __atomic_load_n(field, __ATOMIC_RELAXED); }

// Acts in phase 1 alone, so one write of the apply parameter does not set the clock once per
// phase.
void ApplyNotify(uint32_t phase, uint16_t, uint32_t) {
  if (phase == 1) DtApply();
}

constexpr uint8_t kRead = KW_PAR_READ;
constexpr uint8_t kReadWrite = KW_PAR_READ | KW_PAR_WRITE;

ParEntry g_table[] = {
    KwParRow(kDtCurrentFirst + 0, KW_PAR_UDINT, &g_current.second, 1, kRead),
    KwParRow(kDtCurrentFirst + 1, KW_PAR_UDINT, &g_current.minute, 1, kRead),
    KwParRow(kDtCurrentFirst + 2, KW_PAR_UDINT, &g_current.hour, 1, kRead),
    KwParRow(kDtCurrentFirst + 3, KW_PAR_UDINT, &g_current.day, 1, kRead),
    KwParRow(kDtCurrentFirst + 4, KW_PAR_UDINT, &g_current.month, 1, kRead),
    KwParRow(kDtCurrentFirst + 5, KW_PAR_UDINT, &g_current.year, 1, kRead),
    KwParRow(kDtToSetFirst + 0, KW_PAR_UDINT, &g_toSet.second, 1, kReadWrite),
    KwParRow(kDtToSetFirst + 1, KW_PAR_UDINT, &g_toSet.minute, 1, kReadWrite),
    KwParRow(kDtToSetFirst + 2, KW_PAR_UDINT, &g_toSet.hour, 1, kReadWrite),
    KwParRow(kDtToSetFirst + 3, KW_PAR_UDINT, &g_toSet.day, 1, kReadWrite),
    KwParRow(kDtToSetFirst + 4, KW_PAR_UDINT, &g_toSet.month, 1, kReadWrite),
    KwParRow(kDtToSetFirst + 5, KW_PAR_UDINT, &g_toSet.year, 1, kReadWrite),
    KwParRow(kDtApply, KW_PAR_BOOL, &g_apply, 1, kReadWrite, ApplyNotify),
    KwParEnd(),
};

// Century years count only when 400 divides them: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DaysInMonth(int32_t month, int32_t year) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The fields name a real calendar time (the year is not limited here). The
// C library would quietly carry 31 February into March; such a time is not
// converted at all.
bool IsCalendarTime(const DateTime& t) {
  // The month must be checked first, because DaysInMonth uses month - 1 as an index into a table
  // of 12.
  if (t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > DaysInMonth(t.month, t.year)) return false;
  // The lower bounds matter too: the rows are unsigned but the fields signed, so a huge written
  // value shows up here as a negative one.
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

}  // namespace

DateTime& DtCurrent() { return g_current; }
DateTime& DtToSet() { return g_toSet; }
ParEntry* DtParameterTable() { return g_table; }

void DtRefresh(time_t now) {
  struct tm local;
  // If the conversion fails, the record keeps the time of the last refresh.
  if (localtime_r(&now, &local) == nullptr) return;
  Store(&g_current.second, local.tm_sec);
  Store(&g_current.minute, local.tm_min);
  Store(&g_current.hour, local.tm_hour);
  Store(&g_current.day, local.tm_mday);
  // The C library counts months from 0 and years from 1900, so March 2024 arrives as 2 and 124 and
  // is stored as 3 and 2024.
  Store(&g_current.month, local.tm_mon + 1);
  Store(&g_current.year, local.tm_year + 1900);
}

void DtApply() {
  DateTime t;
  t.second = Load(&g_toSet.second);
  t.minute = Load(&g_toSet.minute);
  t.hour = Load(&g_toSet.hour);
  t.day = Load(&g_toSet.day);
  t.month = Load(&g_toSet.month);
  t.year = Load(&g_toSet.year);

  if (IsCalendarTime(t)) {
    struct tm local;
    memset(&local, 0, sizeof(local));
    local.tm_year = t.year - 1900 < 0 ? 0 : t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    // A negative value lets mktime work out whether daylight saving time applies; the 0 left by
    // memset would claim standard time.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds != static_cast<time_t>(-1)) DtSystemClock().setClock(seconds);
  } else {
    KwModLog(kKwLogModError, "!! DT: %02d/%02d/%04d %02d:%02d:%02d is no calendar time, the clock is left alone",
             t.month, t.day, t.year, t.hour, t.minute, t.second);
  }
  // Cleared on both paths, so the parameter reads 0 again after a refused time as well.
  __atomic_store_n(&g_apply, 0, __ATOMIC_RELAXED);

  // The date command gets the text as one argument; no shell sees it.
  char when[64];
  snprintf(when, sizeof(when), "%02d/%02d/%04d %02d:%02d:%02d", t.month, t.day, t.year, t.hour, t.minute, t.second);
  const char* argv[] = {"date", "-s", when, nullptr};
  DtSystemClock().run(argv);
}
