/*
 * Checks how the KwHook calls behave when a function is absent from, or present in, the lookup
 * handed to KwBindHooks. A test fills a name-to-address map, binds through FindInRegistry, then
 * makes the hook calls and compares their results, the recorded calls and the captured log lines.
 * Map, call list and log are static, and the bound hooks and software watchdog live outside the
 * fixture, so SetUp and TearDown reset them around each test. Registration comes before binding,
 * since the lookup runs on the map as it stands then.
 */
#include "modules/Hooks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "trace/KwLog.h"

namespace {

// A function registry of the test: name -> address.
std::map<std::string, void*>& Registry() {
  static std::map<std::string, void*> registry;
  return registry;
}
// Uses find rather than operator[], so that asking for an unknown name yields null without adding
// an entry to the map.
void* FindInRegistry(const char* name) {
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

// The registered functions are captureless lambdas turned into plain function pointers, so they
// can record only through something with static storage, such as this list.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry().clear();
    Calls().clear();
    Log().clear();
    // Each entry is the level, a space and the text, for example "4 ** Loading Watchdog
    // functions"; expected lines must include that level prefix.
    KwLogSetSink([](uint32_t level, const char* text) { Log().push_back(std::to_string(level) + " " + text); });
  }
  // Without this, hooks bound here and the software watchdog would carry over into the next test,
  // and AbsentHooksGiveTheirDefaults counts on having neither. The sink goes first, so nothing
  // logged by the later calls is recorded.
  void TearDown() override {
    KwLogSetSink(nullptr);
    KwUnbindHooks();
    KwSetSoftwareWatchdog(nullptr);
  }
  // Compares whole lines, so an expectation that is merely part of a logged line does not match.
  static bool Logged(const std::string& line) {
    for (const std::string& l : Log())
      if (l == line) return true;
    return false;
  }
  // The address loses its type here, so the compiler cannot check a signature against the hook it
  // is bound to; parameters and return type must be matched by hand. Callers put a unary + before
  // a lambda because the cast needs a function pointer, not a closure object.
  template <typename Fn>
  static void Register(const char* name, Fn fn) {
    Registry()[name] = reinterpret_cast<void*>(fn);
  }
};

TEST_F(HooksTest, AbsentHooksGiveTheirDefaults) {
  KwBindHooks(FindInRegistry);
  EXPECT_TRUE(KwHooksUseSoftwareWatchdog());
  for (const char* line : {"4 ** Watchdog status function not found", "4 ** Fault restarted fault function not found",
                           "4 ** Check pointers function not found", "4 ** Force secondary plc function not found"})
    EXPECT_TRUE(Logged(line)) << line;
  // Compares the entire log, which also fixes the order of the four groups and rules out extra
  // lines.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "4 ** Loading Watchdog functions", "4 ** Watchdog status function not found",
                       "4 ** Loading Fault functions", "4 ** Fault restarted fault function not found",
                       "4 ** Loading check pointers function", "4 ** Check pointers function not found",
                       "4 ** Loading force secondary plc function", "4 ** Force secondary plc function not found"}));
  // Looked up only when Watchdog_STATUS or Fault_RESTART is registered.
  EXPECT_FALSE(Logged("4 ** Watchdog feed function not found"));
  EXPECT_FALSE(Logged("4 ** Fault ack function not found"));

  EXPECT_EQ(KwHookWatchdogStatus(), 0u);
  EXPECT_EQ(KwHookWatchdogStart(1000), 1u);
  KwHookWatchdogFeed();
  KwHookWatchdogManageReset();
  KwHookWatchdogDisable();
  EXPECT_FALSE(KwHookFaultRestartRegistered());
  EXPECT_EQ(KwHookFaultRestart(), 0u);
  KwHookFaultAck();
  int x = 0;
  EXPECT_EQ(KwHookCustomCheckPointers(&x), 0u);
  EXPECT_EQ(KwHookForceSecondaryPlc(0), 0u);
  EXPECT_EQ(KwHookCyclicTaskSignal(0, 1), 1u);
  // An arbitrary start value: finding 77 again after both load calls shows that their defaults
  // leave the error output alone.
  uint16_t error = 77;
  EXPECT_EQ(KwHookInitLoad(0, 2, &error), 1u);
  EXPECT_EQ(KwHookEndLoad(0, 1, 2, &error), 1u);
  EXPECT_EQ(error, 77);
  EXPECT_EQ(KwHookDownloadRequestInit(0), 0u);
  // Emptied so that the restart line checked below can come only from the next call.
  Log().clear();
  EXPECT_EQ(KwHookDownloadRequestRetRealloc(3), 7u);
  EXPECT_TRUE(Logged("1 ** Triggering COLD restart of PLC run-time 3, due to RETAIN data reallocation"));
  KwHookCustomErrorNotify(0, 0, "", nullptr);
  const KwHookTable& h = KwHooks();
  EXPECT_EQ(h.commGetchar, nullptr);
  EXPECT_EQ(h.commPutchar, nullptr);
  EXPECT_EQ(h.commFlush, nullptr);
  EXPECT_EQ(h.customErrorNotify, nullptr);
}

TEST_F(HooksTest, NoRegistryBindsNothing) {
  KwBindHooks(nullptr);
  EXPECT_EQ(KwHookCyclicTaskSignal(0, 1), 1u);
  // The null error pointer is acceptable here because the default result is given without writing
  // through it.
  EXPECT_EQ(KwHookInitLoad(0, 0, nullptr), 1u);
  EXPECT_TRUE(Log().empty());
}

TEST_F(HooksTest, SoftwareWatchdogStandsInWithoutWatchdogStatus) {
  // push_back returns void, so the comma expression records the call and then yields the number as
  // the result. The table is static because TearDown, which unsets it, runs after the test body's
  // locals are gone.
  static const KwSoftwareWatchdog soft = {
      [] { return Calls().push_back("status"), 5u; },
      [](uint32_t period) { return Calls().push_back("start " + std::to_string(period)), 0u; },
      [] { Calls().push_back("feed"); },
      [] { return Calls().push_back("manage"), 1u; },
      [] { Calls().push_back("disable"); },
  };
  KwSetSoftwareWatchdog(&soft);
  // A registered feed function alone does not count: Watchdog_STATUS decides.
  Register(
      "Watchdog_FEED", +[] { Calls().push_back("hook feed"); });
  KwBindHooks(FindInRegistry);
  EXPECT_EQ(KwHooks().watchdogFeed, nullptr);
  // The results 5 and 0 differ from the 0 and 1 given with no watchdog at all, so they prove that
  // the software table was reached.
  EXPECT_EQ(KwHookWatchdogStatus(), 5u);
  EXPECT_EQ(KwHookWatchdogStart(250), 0u);
  KwHookWatchdogFeed();
  KwHookWatchdogManageReset();
  KwHookWatchdogDisable();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"status", "start 250", "feed", "manage", "disable"}));
}

TEST_F(HooksTest, RegisteredWatchdogReplacesTheSoftwareOne) {
  // The null entries and the "soft feed" record would expose any fallback to this table: once
  // Watchdog_STATUS is registered, a missing start, manage or disable function is not taken from
  // here.
  static const KwSoftwareWatchdog soft = {[] { return Calls().push_back("soft status"), 0u; }, nullptr,
                                          [] { Calls().push_back("soft feed"); }, nullptr, nullptr};
  KwSetSoftwareWatchdog(&soft);
  Register(
      "Watchdog_STATUS", +[]() -> uint32_t { return Calls().push_back("status"), 1u; });
  Register(
      "Watchdog_FEED", +[] { Calls().push_back("feed"); });
  KwBindHooks(FindInRegistry);
  EXPECT_FALSE(KwHooksUseSoftwareWatchdog());
  for (const char* line : {"4 ** Watchdog start function not found", "4 ** Watchdog manage function not found",
                           "4 ** Watchdog disable function not found"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_FALSE(Logged("4 ** Watchdog status function not found"));
  EXPECT_FALSE(Logged("4 ** Watchdog feed function not found"));
  EXPECT_EQ(KwHookWatchdogStatus(), 1u);
  EXPECT_EQ(KwHookWatchdogStart(1000), 1u);  // no start function: feeding still happens
  KwHookWatchdogFeed();
  KwHookWatchdogManageReset();
  KwHookWatchdogDisable();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"status", "feed"}));

  Register(
      "Watchdog_START", +[](uint32_t period) -> uint32_t {
        Calls().push_back("start " + std::to_string(period));
        return 0;
      });
  // Binding again over existing hooks picks up the newly registered start function, whose 0
  // replaces the default 1.
  KwBindHooks(FindInRegistry);
  EXPECT_EQ(KwHookWatchdogStart(500), 0u);
  EXPECT_EQ(Calls().back(), "start 500");
}

TEST_F(HooksTest, PresentHooksAreCalledWithTheirArguments) {
  Register(
      "Fault_RESTART", +[]() -> uint32_t { return 1; });
  Register(
      "Fault_ACK", +[] { Calls().push_back("ack"); });
  Register(
      "CustomCheckPointers", +[](void* p) -> uint32_t { return p == reinterpret_cast<void*>(0x1234) ? 1 : 0; });
  Register(
      "ForceSecondaryPLC", +[](uint32_t rt) -> uint32_t { return rt == 2 ? 1 : 0; });
  Register(
      "CyclicTask_SIGNAL", +[](uint16_t rt, uint16_t id) -> uint32_t { return rt == 1 && id == 9 ? 0 : 1; });
  // The arguments are packed into the error value so that a mix-up shows: runtime 3 and type 7
  // give 307, while swapped they would give 703.
  Register(
      "PLCRuntime_INITLOAD", +[](uint16_t rt, uint32_t type, uint16_t* error) -> uint32_t {
        *error = static_cast<uint16_t>(rt * 100 + type);
        return 0;
      });
  // Runtime 1, ok 1 and mode 2 give 112; swapping ok and mode would give 121. The return value 5
  // shows that the result is passed on as it is, not reduced to 0 or 1.
  Register(
      "PLCRuntime_ENDLOAD", +[](uint16_t rt, uint32_t ok, uint32_t mode, uint16_t* error) -> uint32_t {
        *error = static_cast<uint16_t>(rt * 100 + ok * 10 + mode);
        return 5;
      });
  Register(
      "PLCRuntime_DOWNLREQ_INIT", +[](uint16_t rt) -> uint32_t { return rt + 40u; });
  Register(
      "PLCRuntime_DOWNLREQ_RET_REALLOC", +[](uint16_t rt) -> uint32_t { return rt + 2u; });
  Register(
      "CustomErrorNotify", +[](uint32_t kind, uint16_t rt, const char* text, void* detail) {
        Calls().push_back("notify " + std::to_string(kind) + " " + std::to_string(rt) + " " + text +
                          (detail == nullptr ? " null" : " detail"));
      });
  Register(
      "Override_Comm_Getchar", +[](GdbConnection*, uint8_t* byte, uint32_t) -> uint32_t { return *byte = 'x', 1u; });
  Register(
      "Override_Comm_Putchar", +[](GdbConnection*, uint32_t) {});
  Register(
      "Override_Comm_Flush", +[](GdbConnection*) {});
  KwBindHooks(FindInRegistry);

  EXPECT_FALSE(Logged("4 ** Fault ack function not found"));
  EXPECT_TRUE(Logged("4 ** Cyclic task signal function found"));
  EXPECT_TRUE(KwHookFaultRestartRegistered());
  EXPECT_EQ(KwHookFaultRestart(), 1u);
  KwHookFaultAck();
  // The address 0x1234 is only compared by the registered function, never dereferenced.
  EXPECT_EQ(KwHookCustomCheckPointers(reinterpret_cast<void*>(0x1234)), 1u);
  EXPECT_EQ(KwHookCustomCheckPointers(nullptr), 0u);
  EXPECT_EQ(KwHookForceSecondaryPlc(2), 1u);
  EXPECT_EQ(KwHookForceSecondaryPlc(1), 0u);
  EXPECT_EQ(KwHookCyclicTaskSignal(1, 9), 0u);
  EXPECT_EQ(KwHookCyclicTaskSignal(1, 8), 1u);
  uint16_t error = 0;
  EXPECT_EQ(KwHookInitLoad(3, 7, &error), 0u);
  EXPECT_EQ(error, 307);
  EXPECT_EQ(KwHookEndLoad(1, 1, 2, &error), 5u);
  EXPECT_EQ(error, 112);
  EXPECT_EQ(KwHookDownloadRequestInit(2), 42u);
  // With the hook registered, its own result 1 + 2 = 3 is returned and the COLD restart line of
  // the default does not appear.
  Log().clear();
  EXPECT_EQ(KwHookDownloadRequestRetRealloc(1), 3u);
  EXPECT_TRUE(Log().empty());
  int detail = 0;
  KwHookCustomErrorNotify(1, 0xFFFF, "SIGSEGV", &detail);
  KwHookCustomErrorNotify(0, 2, "", nullptr);
  // 0xFFFF arrives unchanged as 65535. The two spaces in the last entry surround the empty text.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ack", "notify 1 65535 SIGSEGV detail", "notify 0 2  null"}));
  uint8_t byte = 0;
  // An ASSERT, because the next line calls through this pointer. The null connection is harmless,
  // as the registered lambda ignores it.
  ASSERT_NE(KwHooks().commGetchar, nullptr);
  EXPECT_EQ(KwHooks().commGetchar(nullptr, &byte, 0), 1u);
  EXPECT_EQ(byte, 'x');
  EXPECT_NE(KwHooks().commPutchar, nullptr);
  EXPECT_NE(KwHooks().commFlush, nullptr);
}

TEST_F(HooksTest, NamesAreExactAndCaseSensitive) {
  Register(
      "cyclictask_signal", +[](uint16_t, uint16_t) -> uint32_t { return 0; });
  Register(
      "Fault_ACK", +[] { Calls().push_back("ack"); });
  KwBindHooks(FindInRegistry);
  // The lower-case function would return 0, so the 1 shows that the default answered.
  EXPECT_EQ(KwHookCyclicTaskSignal(0, 0), 1u);
  KwHookFaultAck();  // Fault_ACK counts only with Fault_RESTART
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
