#include "trace/KwLog.h"

#include <atomic>
#include <cstring>

#include "trace/TraceArea.h"
#include "trace/TraceWriter.h"

// The host's console printer; NULL means no console. Set by the host at any
// time, also before KwXInit.
KwPrintLogFn KwXFcnPrintLog = nullptr;

namespace {
std::atomic<KwLogSink> g_sink{nullptr};
}

void KwLogSetSink(KwLogSink sink) { g_sink.store(sink); }

void KwLogV(uint32_t level, const char* format, va_list args) {
  KwLogSink sink = g_sink.load(std::memory_order_relaxed);
  bool wanted = TraceWanted(level);
  if (!wanted && sink == nullptr) return;
  TraceRecord record;
  TraceBuildText(record, level, format, args);
  const char* text = reinterpret_cast<const char*>(record.payload);
  if (sink != nullptr) sink(level, text);
  if (!wanted || !TraceCommit(record)) return;
  // Only a line written into the area reaches the console. The record is
  // this thread's own copy: another writer may already reuse the ring slot.
  const HostInitBlock* block = KwTraceHostBlock();
  if (block == nullptr || (level & __atomic_load_n(&block->consoleMask, __ATOMIC_RELAXED)) == 0) return;
  KwPrintLogFn print = __atomic_load_n(&KwXFcnPrintLog, __ATOMIC_ACQUIRE);
  if (print != nullptr) print(text);
}

void KwLog(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KwLogV(level, format, args);
  va_end(args);
}

void KwLogPlatformLine(uint32_t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KwLogV(KW_LOG_BASIC, format, args);
  va_end(args);
}
