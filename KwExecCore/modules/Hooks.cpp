/*
 * Resolves optional functions by name into one table and gives callers a fixed answer for each
 * missing one. KwBindHooks fills the table through the lookup it is handed, after clearing what an
 * earlier bind left. The KwHook functions then test their slot on each call and either forward the
 * arguments or return the default. The watchdog calls differ: one flag, set while binding, sends
 * all five either to the registered functions or to the installed software watchdog. The table has
 * no lock, so binding and unbinding must not overlap with calls.
 */
#include "modules/Hooks.h"

#include "trace/KwLog.h"

namespace {

KwHookTable g_hooks{};
// True whenever g_hooks.watchdogStatus is null; KwHookWatchdogStatus relies on this and calls the
// slot without a test.
bool g_softwareWatchdog = true;
// Not owned and not cleared by KwUnbindHooks, so the software watchdog may be installed before or
// after binding. The structure must outlive its use.
const KwSoftwareWatchdog* g_software = nullptr;

// Stores null when the name is unknown. A null `missing` marks a hook whose absence is normal and
// goes unlogged.
template <typename Fn>
void Bind(KwFindFunctionFn find, const char* name, Fn* slot, const char* missing) {
  *slot = reinterpret_cast<Fn>(find(name));
  if (*slot == nullptr && missing != nullptr) KwLog(KW_LOG_SCHED, "%s", missing);
}

}  // namespace

void KwBindHooks(KwFindFunctionFn find) {
  KwUnbindHooks();
  if (find == nullptr) return;
  KwHookTable& h = g_hooks;
  KwLog(KW_LOG_SCHED, "** Loading Watchdog functions");

  Bind(find, "Watchdog_STATUS", &h.watchdogStatus, "** Watchdog status function not found");
  // Watchdog_STATUS alone decides for all five. If only Watchdog_FEED is registered, it is not
  // even looked up and the software watchdog is fed, so the two are never mixed.
  g_softwareWatchdog = h.watchdogStatus == nullptr;
  if (!g_softwareWatchdog) {
    Bind(find, "Watchdog_START", &h.watchdogStart, "** Watchdog start function not found");
    Bind(find, "Watchdog_FEED", &h.watchdogFeed, "** Watchdog feed function not found");
    Bind(find, "Watchdog_MANAGERESET", &h.watchdogManageReset, "** Watchdog manage function not found");
    Bind(find, "Watchdog_DISABLE", &h.watchdogDisable, "** Watchdog disable function not found");
  }
  KwLog(KW_LOG_SCHED, "** Loading Fault functions");
  Bind(find, "Fault_RESTART", &h.faultRestart, "** Fault restarted fault function not found");
  // An acknowledge function without a restart function is ignored: faultAck stays null and
  // KwHookFaultAck does nothing.
  if (h.faultRestart != nullptr) Bind(find, "Fault_ACK", &h.faultAck, "** Fault ack function not found");
  KwLog(KW_LOG_SCHED, "** Loading check pointers function");
  Bind(find, "CustomCheckPointers", &h.customCheckPointers, "** Check pointers function not found");
  KwLog(KW_LOG_SCHED, "** Loading force secondary plc function");
  Bind(find, "ForceSecondaryPLC", &h.forceSecondaryPlc, "** Force secondary plc function not found");
  // Reported when present rather than when absent, since waking the task is the ordinary case.
  Bind(find, "CyclicTask_SIGNAL", &h.cyclicTaskSignal, nullptr);
  if (h.cyclicTaskSignal != nullptr) KwLog(KW_LOG_SCHED, "** Cyclic task signal function found");

  Bind(find, "PLCRuntime_INITLOAD", &h.initLoad, nullptr);
  Bind(find, "PLCRuntime_ENDLOAD", &h.endLoad, nullptr);
  Bind(find, "PLCRuntime_DOWNLREQ_INIT", &h.downloadRequestInit, nullptr);
  Bind(find, "PLCRuntime_DOWNLREQ_RET_REALLOC", &h.downloadRequestRetRealloc, nullptr);
  Bind(find, "CustomErrorNotify", &h.customErrorNotify, nullptr);

  // These three have no call function here; they are reached through the table that KwHooks
  // returns.
  Bind(find, "Override_Comm_Getchar", &h.commGetchar, nullptr);
  Bind(find, "Override_Comm_Putchar", &h.commPutchar, nullptr);
  Bind(find, "Override_Comm_Flush", &h.commFlush, nullptr);
}

void KwUnbindHooks() {
  g_hooks = KwHookTable{};
  g_softwareWatchdog = true;
}

void KwSetSoftwareWatchdog(const KwSoftwareWatchdog* watchdog) { g_software = watchdog; }

const KwHookTable& KwHooks() { return g_hooks; }
bool KwHooksUseSoftwareWatchdog() { return g_softwareWatchdog; }

uint32_t KwHookWatchdogStatus() {
  if (g_softwareWatchdog) return g_software != nullptr && g_software->status != nullptr ? g_software->status() : 0;
  return g_hooks.watchdogStatus();
}

uint32_t KwHookWatchdogStart(uint32_t ioPeriodUs) {
  // Both paths answer 1 when no start function exists, so a caller cannot tell a missing one from
  // a successful start.
  if (g_softwareWatchdog)
    return g_software != nullptr && g_software->start != nullptr ? g_software->start(ioPeriodUs) : 1;
  return g_hooks.watchdogStart != nullptr ? g_hooks.watchdogStart(ioPeriodUs) : 1;
}

namespace {
// Picks by the flag, not by which pointer is set: a registered watchdog without this function does
// nothing and does not fall back to the software one.
void CallVoid(KwHookVoidFn hook, KwHookVoidFn soft) {
  KwHookVoidFn fn = g_softwareWatchdog ? soft : hook;
  if (fn != nullptr) fn();
}
}  // namespace

void KwHookWatchdogFeed() { CallVoid(g_hooks.watchdogFeed, g_software != nullptr ? g_software->feed : nullptr); }
void KwHookWatchdogManageReset() {
  // The software version returns a value and so does not fit KwHookVoidFn; it is called directly
  // and its result dropped.
  if (!g_softwareWatchdog) {
    CallVoid(g_hooks.watchdogManageReset, nullptr);
  } else if (g_software != nullptr && g_software->manageReset != nullptr) {
    g_software->manageReset();
  }
}
void KwHookWatchdogDisable() {
  CallVoid(g_hooks.watchdogDisable, g_software != nullptr ? g_software->disable : nullptr);
}

bool KwHookFaultRestartRegistered() { return g_hooks.faultRestart != nullptr; }
uint32_t KwHookFaultRestart() { return g_hooks.faultRestart != nullptr ? g_hooks.faultRestart() : 0; }
void KwHookFaultAck() {
  if (g_hooks.faultAck != nullptr) g_hooks.faultAck();
}

uint32_t KwHookCustomCheckPointers(void* address) {
  return g_hooks.customCheckPointers != nullptr ? g_hooks.customCheckPointers(address) : 0;
}

uint32_t KwHookForceSecondaryPlc(uint32_t runtimeIndex) {
  return g_hooks.forceSecondaryPlc != nullptr ? g_hooks.forceSecondaryPlc(runtimeIndex) : 0;
}

uint32_t KwHookCyclicTaskSignal(uint16_t runtime, uint16_t taskId) {
  return g_hooks.cyclicTaskSignal != nullptr ? g_hooks.cyclicTaskSignal(runtime, taskId) : 1;
}

uint32_t KwHookInitLoad(uint16_t runtime, uint32_t startType, uint16_t* error) {
  return g_hooks.initLoad != nullptr ? g_hooks.initLoad(runtime, startType, error) : 1;
}

uint32_t KwHookEndLoad(uint16_t runtime, uint32_t ok, uint32_t loadMode, uint16_t* error) {
  return g_hooks.endLoad != nullptr ? g_hooks.endLoad(runtime, ok, loadMode, error) : 1;
}

uint32_t KwHookDownloadRequestInit(uint16_t runtime) {
  return g_hooks.downloadRequestInit != nullptr ? g_hooks.downloadRequestInit(runtime) : 0;
}

uint32_t KwHookDownloadRequestRetRealloc(uint16_t runtime) {
  // The log line belongs to the default answer; a registered hook decides without it.
  if (g_hooks.downloadRequestRetRealloc != nullptr) return g_hooks.downloadRequestRetRealloc(runtime);
  KwLog(KW_LOG_BASIC, "** Triggering COLD restart of PLC run-time %u, due to RETAIN data reallocation", runtime);
  return 7;
}

void KwHookCustomErrorNotify(uint32_t kind, uint16_t runtime, const char* text, void* detail) {
  if (g_hooks.customErrorNotify != nullptr) g_hooks.customErrorNotify(kind, runtime, text, detail);
}
