/*
 * Formats printf-style messages and passes them to one replaceable sink, cut to 255 characters;
 * while no sink is set, messages are dropped before formatting.
 */
#include "KwLog.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<KwLogSink> g_sink{nullptr};
}

void KwLogSetSink(KwLogSink sink) { g_sink.store(sink); }

void KwLogV(uint32_t level, const char* format, va_list args) {
  KwLogSink sink = g_sink.load();
  if (sink == nullptr) return;
  char text[256];
  vsnprintf(text, sizeof(text), format, args);
  sink(level, text);
}

void KwLog(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KwLogV(level, format, args);
  va_end(args);
}
