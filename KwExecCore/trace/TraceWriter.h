// Internal steps of a trace write, shared by the trace functions and KwLog:
// a record is built (and time-stamped) outside the writers' lock, then
// committed with one copy under it.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "kw_trace_area.h"

// True when `level` is in the writer's mask and an area exists.
bool TraceWanted(uint32_t level);
// Fills the record's time, level, source 0, kind and length.
void TraceStamp(TraceRecord& record, uint32_t level, uint16_t kind, uint16_t length);
// A text record: stamped, the formatted text cut to 238 characters.
void TraceBuildText(TraceRecord& record, uint32_t level, const char* format, va_list args);
// Copies the record into the ring; 1 written, 0 without an area or when the
// writers' lock did not come free within a second (the record is dropped).
int TraceCommit(const TraceRecord& record);

namespace kw::detail {
// For tests: takes and gives back the writers' lock as a writer does.
void LockTraceWriters();
void UnlockTraceWriters();
}  // namespace kw::detail
