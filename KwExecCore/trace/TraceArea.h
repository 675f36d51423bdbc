// The writer side of the trace area and the core's trace functions built on
// it. The core's threads write records into the area (System V shared memory,
// or a private buffer when the segment cannot be made); the layout and the
// reader side are in common/kw_trace_area.h.
//
// Every writer function may be called from any thread, also from real-time
// task threads: a record is built before the writers' lock is taken, one copy
// of at most 256 bytes is made under it, and writing never allocates. A full
// ring overwrites its oldest record.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "KwExport.h"
#include "KwHost.h"
#include "kw_trace_area.h"

// Writer side of the trace library.

// Creates the area "name" with `records` records (perProcess: the key gets
// "_" and the process id). 1 shared area; 0 when the writer works in a
// private buffer, when an area was already created, or when the record count
// is 0 or too large for a block of at most 0x20000000 bytes (then there is no
// area at all).
int TraceAreaCreate(const char* name, uint32_t records, uint32_t perProcess);
// Marks the writer as started (pid, start time, clock base, sequence 0) and
// stopped again. Each waits 100 ms first. Millisecond stamps count from the
// start; the header keeps the start's clock time to the nanosecond.
void TraceAreaStart();
void TraceAreaStop();
// Removes the area: detaches and deletes the segment, or frees the private
// buffer. For tests and for a second start-up in the same process; no thread
// may be writing at the time.
void TraceAreaDestroy();
// 1 when an area exists, and whether it is shared.
int TraceAreaExists();
int TraceAreaIsShared();

uint32_t TraceSetMask(uint32_t mask);      // previous mask
uint32_t TraceSetTimeStamps(uint32_t on);  // previous mode; sets the header's stamp flags
uint32_t TraceGetMask();

// Each returns 1 when the record was written, else 0 (level not in the mask,
// no area). Texts are cut: formatted 238 characters, plain 239.
int TraceVPrintf(uint32_t level, const char* format, va_list args);
int TracePrintf(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int TraceText(uint32_t level, const char* text);
// Data record; kind 0 is refused, a length above 240 is cut to 240.
int TraceRaw(uint32_t level, uint16_t kind, const void* data, uint16_t length);
// `text`, then one line per 16 bytes: offset as 8 hex digits, then the bytes.
int TraceHexDump(uint32_t level, const char* text, const uint8_t* data, uint32_t length);
// The text of the last text record written (a slot of the ring: a later
// write may reuse it), or "" without one.
const char* TraceLastText();

// The core's trace functions (API slots 14, 15, 17, 18, 71).
uint32_t KwTraceRecord(uint32_t level, uint16_t kind, const void* data, uint16_t length);
// All records into a text file: "%10u - %08X - %08X - %s\n" per record whose
// level is in `mask` (0: all). An empty or NULL path writes
// workingDir/"Trace_%02d%02d%02d_%02d%02d%02d.log". 1 written, 0 no area,
// no memory for the snapshot, or the file cannot be made.
uint32_t KwDumpTraceToFile(const char* path, uint32_t mask);
// Next unread record whose level is in `mask`; 1 taken, 0 none. Every output
// pointer must be valid.
uint32_t KwReadTraceLine(uint32_t mask, char text[256], uint32_t* time, uint32_t* level, uint32_t* source);
int64_t KwGetTraceStartTime();
// Addresses of the header and of the first record; nothing when either
// pointer is NULL.
void KwGetTraceArea(void** header, void** records);

// PLC-callable: logs `format` with the two 32-bit arguments through KwLog and
// returns 1. The format comes from PLC code: it is used only when each of its
// conversions is an integer or character conversion of a passed argument (at
// most two, no '*'); any other format is logged as its literal text.
extern "C" uint32_t sysTraceLog(uint32_t level, const char* format, uint32_t a, uint32_t b);
// Formats like sysTraceLog into text (NUL-terminated, cut to size - 1).
void TraceFormatPlc(char* text, uint32_t size, const char* format, uint32_t a, uint32_t b);

// Host export: as KwReadTraceLine, each output pointer may be NULL.
KW_EXPORT uint32_t KwXGetTraceLine(uint32_t mask, char text[256], uint32_t* time, uint32_t* level, uint32_t* source);

// Start-up. KwXInit's trace step: when traceEnabled, traceMask and
// traceRecords are all nonzero, creates the area under traceAreaName
// ("KWEXEC" when empty) and prints "WARNING: can not create shared memory
// area for trace" on standard output when no shared area could be made; then
// sets the mask and the time-stamp mode and starts the writer. Keeps `block`
// for the console mask and the dump's working directory (call it also when
// tracing is off). An area of an earlier start-up in this process is removed
// first.
void KwTraceStartup(HostInitBlock* block);
// KwXInit's "Tracing:" lines (only when traceEnabled): written straight into
// the area, each when its level is in the trace mask; none reaches the console.
void KwTraceWriteLevelLines(const HostInitBlock* block);
// The host block kept by KwTraceStartup (nullptr before).
HostInitBlock* KwTraceHostBlock();
