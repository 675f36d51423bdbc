// Trend on a 64 x 32 screen with an injected clock: (record fields, PLC
// variables, states, clock) -> the samples held, the redraws and the
// registry; the faults of the sampling clock and of repeated creation.
#include <vector>

#include "HmiChart.h"
#include "HmiCharts.h"
#include "hmi/control/ChartSamples.h"
#include "hmi/control/ControlTestScreen.h"
#include "hmi/control/TrendRecord.h"

namespace {

using namespace controltest;
using namespace trendtest;

int32_t g_now = 1000000;
int32_t FakeClock() { return g_now; }

class TrendTest : public ControlTest {
 protected:
  TrendTest() : ControlTest(64, 32) {}
  void SetUp() override {
    ControlTest::SetUp();
    g_now = 1000000;
    HmiTrendSetClock(FakeClock);
    Fill(&t);
  }
  void TearDown() override {
    HmiTrendsFree();
    HmiTrendSetClock(nullptr);
    ControlTest::TearDown();
  }
  void Fill(Record<kHmiTrendRecordSize>* rec) {
    FillTrendRecord(rec->data(), &value);
    rec->Put16(kInterval, kHmiTypeUdint);
    rec->Put32(kInterval + 4, Addr(&interval));
  }
  void Run(uint8_t state) { Run(&t, state); }
  static void Run(Record<kHmiTrendRecordSize>* rec, uint8_t state) {
    rec->Put8(kState, state);
    Trend(rec->data());
  }
  HmiChart* Chart() { return reinterpret_cast<HmiChart*>(static_cast<uintptr_t>(LeGet32(t.data() + kChartField))); }
  std::vector<float> Xs() { return Samples(Chart()->tracks[0], true); }

  Record<kHmiTrendRecordSize> t;
  uint32_t interval = 5;
  int16_t value = 3;
};

// Sampling calls at the clock's seconds: which samples are taken.
TEST_F(TrendTest, SamplingFollowsIntervalAndClock) {
  struct Case {
    const char* what;
    uint32_t interval;
    std::vector<int32_t> seconds;  // clock offsets of the sampling calls
    std::vector<float> xs;
  };
  const std::vector<Case> cases = {
      {"every second, interval 5", 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 5, 10}},
      {"interval 0 samples every call", 0, {0, 1, 1}, {0, 0, 1, 1}},
      {"clock set back keeps sampling", 5, {5, -100, -99, -95}, {0, 5, -100, -95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiTrendsFree();
    t = {};
    Fill(&t);
    interval = c.interval;
    g_now = 1000000;
    Run(kHmiStateRegister);
    ASSERT_NE(Chart(), nullptr);
    for (const int32_t s : c.seconds) {
      g_now = 1000000 + s;
      Run(6);
    }
    EXPECT_EQ(Xs(), c.xs);
  }
}

// Creation draws nothing; state 2 draws; state 8 frees the surfaces and the
// next state 2 shows the samples taken in between as one continuous trend.
TEST_F(TrendTest, ReleaseKeepsSamples) {
  Run(kHmiStateRegister);
  EXPECT_TRUE(MatchesReference(Picture(), std::string(KW_HMI_TEST_DATA) + "/empty_64x32.png"));
  Run(kHmiStateRefresh);
  EXPECT_EQ(t.bytes[kDrawnOnce], 1);
  Run(kHmiStateRelease);
  EXPECT_EQ(t.bytes[kDrawnOnce], 0);
  EXPECT_EQ(Chart()->plotImage, nullptr);
  for (int s = 1; s <= 10; ++s) {
    g_now = 1000000 + s;
    value = static_cast<int16_t>(s);
    Run(6);
  }
  EXPECT_EQ(Xs(), (std::vector<float>{0, 5, 10}));
  Run(kHmiStateRefresh);
  EXPECT_NE(Chart()->plotImage, nullptr);
  EXPECT_EQ(Xs(), (std::vector<float>{0, 5, 10}));
}

// A reset request restarts x at 0, empties the tracks and is set FALSE.
TEST_F(TrendTest, ResetRequestRestartsTime) {
  uint8_t request = 0;
  t.Put32(kResetRequest, Addr(&request));
  Run(kHmiStateRegister);
  g_now += 5;
  Run(6);
  g_now += 100;
  request = 1;
  Run(kHmiStateRefresh);
  EXPECT_EQ(request, 0);
  EXPECT_EQ(LeGet32(t.data() + kStart), static_cast<uint32_t>(g_now));
  EXPECT_EQ(Xs(), (std::vector<float>{0}));
  g_now += 5;
  Run(6);
  EXPECT_EQ(Xs(), (std::vector<float>{0, 5}));
}

// A second creation registers once and replaces the chart object; sampling
// a record without a chart object does nothing; 100 trends at most.
TEST_F(TrendTest, CreationAndRegistry) {
  Run(kHmiStateRegister);
  Run(kHmiStateRegister);
  EXPECT_EQ(HmiTrendCount(), 1u);
  HmiTrendsFree();
  EXPECT_EQ(LeGet32(t.data() + kChartField), 0u);
  Run(6);
  Run(kHmiStateRefresh);

  std::vector<Record<kHmiTrendRecordSize>> more(kHmiTrendCapacity + 1);
  for (auto& rec : more) {
    Fill(&rec);
    Run(&rec, kHmiStateRegister);
  }
  EXPECT_EQ(HmiTrendCount(), kHmiTrendCapacity);
  EXPECT_EQ(LeGet32(more.back().data() + kChartField), 0u);
  // The page layer's reset leaves the trends alone.
  HmiForgetControls();
  EXPECT_EQ(HmiTrendCount(), kHmiTrendCapacity);
  HmiTrendsFree();  // while the records live
  EXPECT_EQ(LeGet32(more.front().data() + kChartField), 0u);
}

}  // namespace
