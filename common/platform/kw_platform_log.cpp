/*
 * One atomic pointer holds the sink, so threads may read it while another sets it.
 */
#include "kw_platform_log.h"

#include <atomic>

namespace {
std::atomic<KwPlatformLogFn> g_log{nullptr};
}

void KwPlatformSetLog(KwPlatformLogFn log) { g_log.store(log); }
KwPlatformLogFn KwPlatformLog() { return g_log.load(); }
