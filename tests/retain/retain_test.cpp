// Binding areas to RETAIN memory services, with two recording services.
#include "retain/Retain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/KwLog.h"

namespace {

// Both services append to this one list, so it shows the order of calls across them as well as the
// calls themselves.
std::vector<std::string> g_calls;
std::vector<std::string> g_log;
// Puts the level in front of the text, so one comparison checks both, as in "64:Starting RETAIN
// memory service a".
void Sink(uint32_t level, const char* text) { g_log.push_back(std::to_string(level) + ":" + text); }

// Script of the answers of service "a".
uint32_t g_releaseResult = 1;
uint32_t g_flushResult = 1;
// NULL cannot mean "no script" here, because a service answering NULL is itself a tested case.
void* g_bindResult = reinterpret_cast<void*>(-1);  // -1: the given address

// A missing configuration text is recorded as "(null)", which keeps it apart from an empty one.
void* BindA(void* address, uint32_t size, const char* id, const char* cfg) {
  g_calls.push_back(std::string("a.bind ") + id + " " + std::to_string(size) + " " + (cfg ? cfg : "(null)"));
  return g_bindResult == reinterpret_cast<void*>(-1) ? address : g_bindResult;
}
uint32_t ReleaseA(const char* id) {
  g_calls.push_back(std::string("a.release ") + id);
  return g_releaseResult;
}
void StartA() { g_calls.push_back("a.start"); }
void StopA() { g_calls.push_back("a.stop"); }
uint32_t FlushA(const char* id) {
  g_calls.push_back(std::string("a.flush ") + id);
  return g_flushResult;
}
uint32_t ResetA(const char* id) {
  g_calls.push_back(std::string("a.reset ") + id);
  return 1;
}
// Records only the id, so expected entries for service b show neither size nor configuration.
void* BindB(void* address, uint32_t, const char* id, const char*) {
  g_calls.push_back(std::string("b.bind ") + id);
  return address;
}
void StartB() { g_calls.push_back("b.start"); }
void StopB() { g_calls.push_back("b.stop"); }

const RetainService kA = {"a", BindA, ReleaseA, StartA, StopA, FlushA, ResetA};
// Service b shares release, flush and reset with service a, so those calls are recorded with the
// prefix "a." even when b holds the area.
const RetainService kB = {"b", BindB, ReleaseA, StartB, StopB, FlushA, ResetA};

// The services, the bound areas and the scripted answers are shared by the whole process, so SetUp
// puts all of them back before each test.
class RetainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the registrations below: a service name still registered from an earlier
    // test would be refused.
    KwRetainShutdown();
    g_calls.clear();
    g_log.clear();
    g_releaseResult = 1;
    g_flushResult = 1;
    g_bindResult = reinterpret_cast<void*>(-1);
    KwLogSetSink(Sink);
    // The order of registration matters, since the services are started and stopped in this order.
    ASSERT_EQ(KwRetainRegisterService(&kA), 1u);
    ASSERT_EQ(KwRetainRegisterService(&kB), 1u);
    KwRetainSetDefault(nullptr);
  }
  void TearDown() override {
    KwRetainShutdown();
    KwLogSetSink(nullptr);
  }
  // Compares whole lines including the level prefix, so a message at another level or with extra
  // text does not count.
  bool Logged(const std::string& line) {
    for (const auto& l : g_log) {
      if (l == line) return true;
    }
    return false;
  }
  // The messages print addresses with %p, and the address of area_ can change from test to test,
  // so the expected text is built at run time.
  std::string At(const void* p) {
    char text[32];
    snprintf(text, sizeof(text), "%p", p);
    return text;
  }
  uint8_t area_[16] = {};
};

TEST_F(RetainTest, RegisteringANameTwiceIsRefused) {
  // The copy has the functions of b and differs from it only in its name, so the name alone must
  // cause the refusal.
  RetainService again = kB;
  again.name = "a";
  EXPECT_EQ(KwRetainRegisterService(&again), 0u);
  EXPECT_TRUE(Logged("1:!! Cannot register RETAIN memory service a: service name has already been used!"));
}

TEST_F(RetainTest, BindRefusals) {
  RetainConfig a{"a", nullptr};
  std::string at = At(area_);
  EXPECT_EQ(KwRetainBind(area_, 16, nullptr, &a), nullptr);
  EXPECT_EQ(KwRetainBind(area_, 16, "", &a), nullptr);
  EXPECT_TRUE(Logged("1:!! Cannot back-up memory area at " + at + ": RETAIN memory area ID not provided!"));
  EXPECT_EQ(KwRetainBind(area_, 0, "X", &a), nullptr);
  // Only the result is checked here; the message below names the address of area_ and so belongs
  // to the call with size 0.
  EXPECT_EQ(KwRetainBind(nullptr, 16, "X", &a), nullptr);
  EXPECT_TRUE(Logged("1:!! Cannot bind RETAIN memory area X to address " + at +
                     ": RETAIN memory area is invalid! Please, check memory area address and size"));
  // No name and no default.
  RetainConfig none{"", "cfg"};
  EXPECT_EQ(KwRetainBind(area_, 16, "X", &none), nullptr);
  EXPECT_EQ(KwRetainBind(area_, 16, "X", nullptr), nullptr);
  EXPECT_TRUE(
      Logged("1:!! Cannot bind RETAIN memory area X to address " + at + ": RETAIN memory service not provided!"));
  RetainConfig missing{"c", nullptr};
  EXPECT_EQ(KwRetainBind(area_, 16, "X", &missing), nullptr);
  EXPECT_TRUE(
      Logged("1:!! Cannot bind RETAIN memory area X to address " + at + ": RETAIN memory service c not found!"));
  // Each refusal above is decided before any service is called.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(RetainTest, DefaultServiceAndBindOnce) {
  KwRetainSetDefault("b");
  RetainConfig empty{"", "text"};
  EXPECT_EQ(KwRetainBind(area_, 16, "DataBlockM5", &empty), area_);
  EXPECT_TRUE(Logged("64:RETAIN memory service not provided: defaulting to b"));
  EXPECT_TRUE(
      Logged("1:** Binding RETAIN memory area DataBlockM5 to address " + At(area_) + " using RETAIN memory service b"));
  // The same id again fails; after a release it binds again.
  RetainConfig a{"a", "dir"};
  // Ids are unique across services: b holds the area, and so a cannot take the same id.
  EXPECT_EQ(KwRetainBind(area_, 16, "DataBlockM5", &a), nullptr);
  EXPECT_TRUE(Logged("1:!! Cannot bind RETAIN memory area DataBlockM5 to address " + At(area_) +
                     ": RETAIN memory area ID has already been used!"));
  EXPECT_EQ(KwRetainRelease("DataBlockM5"), 1u);
  EXPECT_EQ(KwRetainBind(area_, 16, "DataBlockM5", &a), area_);
  // The refused bind leaves no entry. The release went to service b, but appears as "a.release"
  // because b uses ReleaseA.
  std::vector<std::string> expected = {"b.bind DataBlockM5", "a.release DataBlockM5", "a.bind DataBlockM5 16 dir"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(RetainTest, ExternAreasCallNothing) {
  // No service is registered as "extern"; the name is handled by the binding code itself, and
  // flush, reset and release then succeed without a call to a or b.
  RetainConfig ext{"extern", nullptr};
  EXPECT_EQ(KwRetainBind(area_, 16, "RetainMemoryImage0.bin", &ext), area_);
  EXPECT_TRUE(Logged("1:** Binding RETAIN memory area RetainMemoryImage0.bin to address " + At(area_) +
                     " using external RETAIN memory service"));
  EXPECT_EQ(KwRetainFlush("RetainMemoryImage0.bin"), 1u);
  EXPECT_EQ(KwRetainReset("RetainMemoryImage0.bin"), 1u);
  EXPECT_TRUE(Logged("1:** Skipping RETAIN memory area RetainMemoryImage0.bin flush (external RETAIN memory service)"));
  EXPECT_TRUE(Logged("1:** Skipping reset memory area RetainMemoryImage0.bin flush (external RETAIN memory service)"));
  EXPECT_EQ(KwRetainRelease("RetainMemoryImage0.bin"), 1u);
  EXPECT_TRUE(Logged("1:** Releasing RETAIN memory area RetainMemoryImage0.bin (external RETAIN memory service)"));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(RetainTest, StartAndStopGateBinding) {
  RetainConfig a{"a", nullptr};
  ASSERT_EQ(KwRetainBind(area_, 16, "A1", &a), area_);
  KwRetainStart();
  EXPECT_EQ(KwRetainBind(area_ + 8, 8, "A2", &a), nullptr);
  EXPECT_TRUE(Logged("1:!! Cannot bind RETAIN memory area A2 to address " + At(area_ + 8) +
                     ": RETAIN memory services have already been started!"));
  EXPECT_EQ(KwRetainRelease("A1"), 0u);
  EXPECT_TRUE(Logged("1:!! Cannot release RETAIN memory area A1: RETAIN memory services have already been started!"));
  // Flush and reset are allowed while the services run.
  EXPECT_EQ(KwRetainFlush("A1"), 1u);
  EXPECT_EQ(KwRetainReset("A1"), 1u);
  KwRetainStop();
  EXPECT_EQ(KwRetainBind(area_ + 8, 8, "A2", &a), area_ + 8);
  // Service b is started and stopped although it holds no area, and stopping follows the same
  // order as starting, not the reverse. The refused bind and release between them leave no entry.
  std::vector<std::string> expected = {"a.bind A1 16 (null)", "a.start", "b.start", "a.flush A1",
                                       "a.reset A1",          "a.stop",  "b.stop",  "a.bind A2 8 (null)"};
  EXPECT_EQ(g_calls, expected);
  EXPECT_TRUE(Logged("64:Starting RETAIN memory service a"));
  EXPECT_TRUE(Logged("1:** RETAIN memory services started"));
  EXPECT_TRUE(Logged("64:Stopping RETAIN memory service b"));
  EXPECT_TRUE(Logged("1:** RETAIN memory services stopped"));
  // A new default name clears "started" as well.
  KwRetainStart();
  KwRetainSetDefault("a");
  // With no configuration at all the new default a is used. The bind could not succeed if the
  // services still counted as started.
  EXPECT_EQ(KwRetainBind(area_ + 12, 4, "A3", nullptr), area_ + 12);
}

TEST_F(RetainTest, ServiceResultsDecide) {
  RetainConfig a{"a", nullptr};
  // A NULL from the service is passed on; the id stays taken.
  g_bindResult = nullptr;
  EXPECT_EQ(KwRetainBind(area_, 16, "A1", &a), nullptr);
  g_bindResult = reinterpret_cast<void*>(-1);
  // The service would now return the address, so this NULL comes from the id being taken by the
  // failed bind.
  EXPECT_EQ(KwRetainBind(area_, 16, "A1", &a), nullptr);

  g_flushResult = 2;  // only 1 is success
  // The flush still reaches the service although the bind gave NULL, and its answer 2 is turned
  // into 0.
  EXPECT_EQ(KwRetainFlush("A1"), 0u);
  g_releaseResult = 0;
  // A release the service refuses keeps the area registered, which is why the second attempt below
  // can succeed.
  EXPECT_EQ(KwRetainRelease("A1"), 0u);
  EXPECT_TRUE(Logged("1:!! Cannot release RETAIN memory area A1"));
  g_releaseResult = 1;
  EXPECT_EQ(KwRetainRelease("A1"), 1u);
  EXPECT_TRUE(Logged("1:** RETAIN memory area A1 released"));

  EXPECT_EQ(KwRetainFlush("A1"), 0u);
  EXPECT_TRUE(Logged("1:!! Cannot flush RETAIN memory area A1: RETAIN memory area not found!"));
  EXPECT_EQ(KwRetainReset(nullptr), 0u);
  EXPECT_TRUE(Logged("1:!! Cannot reset RETAIN memory area: RETAIN memory area ID not provided!"));
  EXPECT_EQ(KwRetainRelease("nope"), 0u);
  EXPECT_TRUE(Logged("1:!! Cannot release RETAIN memory area nope: RETAIN memory area not found!"));
}

TEST_F(RetainTest, ShutdownForgetsEverythingWithoutCalls) {
  RetainConfig a{"a", nullptr};
  ASSERT_EQ(KwRetainBind(area_, 16, "A1", &a), area_);
  KwRetainSetDefault("a");
  // Drops the entry of the bind, so the check after the shutdown sees only calls made by the
  // shutdown.
  g_calls.clear();
  KwRetainShutdown();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(KwRetainFlush("A1"), 0u);
  EXPECT_EQ(KwRetainBind(area_, 16, "A1", nullptr), nullptr);  // no default any more
  EXPECT_EQ(KwRetainBind(area_, 16, "A1", &a), nullptr);       // no service any more
  // Returns 1 only because the name is free again; a service a that was still registered would
  // make this a refused duplicate.
  EXPECT_EQ(KwRetainRegisterService(&kA), 1u);
}

}  // namespace
