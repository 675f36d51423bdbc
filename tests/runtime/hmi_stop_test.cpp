// The module's stop against the real HMI of this library: it holds the
// HMI's drawing, event and trend locks while it halts the tasks and unloads
// the HMI, so a trend that samples in another task is never halted or freed
// in the middle of a sample, and the unload frees the trends under the lock
// that the stop already holds.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "HmiCharts.h"
#include "HmiControl.h"
#include "HmiModule.h"
#include "KwLittleEndian.h"
#include "WaitFor.h"
#include "fake_core.h"
#include "hmi/HmiTestScreen.h"
#include "hmi/control/TrendRecord.h"

namespace {

using namespace trendtest;

constexpr uint8_t kTrendSample = 6;

// The trends' clock, which a sampling call reads while it holds the trend
// lock: armed, it holds the sampling call there until it is released.
std::atomic<bool> g_armed{false}, g_inSample{false}, g_released{false};
int32_t HoldingClock() {
  if (g_armed.load()) {
    g_inSample.store(true);
    kwtest::WaitFor([] { return g_released.load(); });
  }
  return 1000000;
}

std::atomic<int> g_halts{0};
std::atomic<bool> g_haltedMidSample{false};
uint32_t Halt(uint16_t) {
  if (g_inSample.load() && !g_released.load()) g_haltedMidSample.store(true);
  g_halts.fetch_add(1);
  return 1;
}

class HmiStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.ready);
    core_ = std::make_unique<FakeCore>(false);
    KwRtSetHmiHooks(nullptr);  // the HMI of this library, not the fake core's recorder
    core_->api.KwHaltPlcTasks = &Halt;
    ASSERT_EQ(InitializePlugin(&core_->api, nullptr), 1u);  // the module takes a copy of the table
    core_->rd->Init();
    g_armed = g_inSample = g_released = g_haltedMidSample = false;
    g_halts = 0;
    HmiTrendSetClock(HoldingClock);
  }
  void TearDown() override {
    HmiTrendSetClock(nullptr);
    HmiTrendsFree();
    core_.reset();
    KwModSetApi(nullptr);
  }
  void Fill() {
    FillTrendRecord(record_, &value_);
    LePut16(record_ + kInterval, kHmiTypeLiteral);  // 0: every call samples
  }
  void Run(uint8_t state) {
    record_[kState] = state;
    Trend(record_);
  }

  TestScreen screen_{64, 32};
  std::unique_ptr<FakeCore> core_;
  alignas(4) uint8_t record_[kHmiTrendRecordSize] = {};
  int16_t value_ = 3;
};

TEST_F(HmiStopTest, AStopWaitsForTheSampleInProgressAndFreesTheTrends) {
  Fill();
  Run(kHmiStateRegister);
  ASSERT_EQ(HmiTrendCount(), 1u);
  ASSERT_NE(LeGet32(record_ + kChartField), 0u);

  // A task samples; its sample is held in progress while the stop starts.
  g_armed = true;
  std::thread sampler([this] { Run(kTrendSample); });
  ASSERT_TRUE(kwtest::WaitFor([] { return g_inSample.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &stopped] {
    core_->Command(0xCC);
    stopped = true;
  });
  // Time for a stop that does not wait for the sample to halt the tasks
  // meanwhile; one that waits is held until the sample ends.
  kwtest::WaitFor([] { return g_halts.load() > 0; }, 1000);
  g_released = true;
  sampler.join();
  if (!kwtest::WaitFor([&] { return stopped.load(); })) {
    stopper.detach();
    FAIL() << "the stop did not end";
  }
  stopper.join();
  EXPECT_EQ(g_halts.load(), 1);
  EXPECT_FALSE(g_haltedMidSample.load()) << "the tasks were halted in the middle of a sample";
  EXPECT_EQ(HmiTrendCount(), 0u);
  EXPECT_EQ(LeGet32(record_ + kChartField), 0u);
}

}  // namespace
