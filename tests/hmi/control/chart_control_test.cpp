// Chart02 on a 64 x 32 screen: (record fields, PLC arrays and variables,
// states) -> the chart object's tracks, scales and write-backs; the
// registry's limit; and the creation and release of the chart object.
#include <vector>

#include "HmiChart.h"
#include "HmiCharts.h"
#include "hmi/control/ChartSamples.h"
#include "hmi/control/ControlTestScreen.h"

namespace {

using namespace controltest;

enum : uint32_t {
  kChartField = 12,
  kTaken = 16,
  kRect = 22,
  kCount = 48,
  kXOffset = 56,
  kXDivisions = 90,
  kYDivisions = 92,
  kState = 94,
  kXUnits = 98,
  kResetRequest = 104,
  kVisibility = 108,
  kResetWord = 112,
  kXArray = 120,
  kXArrayType = 124,
  kMarkerType = 152,
  kYArray = 180,
  kYArrayType = 212,
  kYUnits = 252,
  kYUnitsType = 284,
  kYOffset = 300,
  kYOffsetType = 332,
  kTrackVisible = 348,
  kLineType = 492,
  kXMode = 782,
  kYMode = 783,
  kMaxCount = 792,
};

class ChartControlTest : public ControlTest {
 protected:
  ChartControlTest() : ControlTest(64, 32) {}
  void SetUp() override {
    ControlTest::SetUp();
    for (int k = 0; k < 20; ++k) {
      ys[k] = static_cast<int16_t>(k * 3);
      xs[k] = static_cast<uint16_t>(10 * k);
    }
    Fill(&c);
  }
  void TearDown() override {
    HmiChartControlsReset();
    ControlTest::TearDown();
  }
  void Fill(Record<kHmiChart02RecordSize>* rec) {
    rec->Put16(kRect, 2);
    rec->Put16(kRect + 2, 2);
    rec->Put16(kRect + 4, 61);
    rec->Put16(kRect + 6, 29);
    rec->Put16(kXDivisions, 4);
    rec->Put16(kYDivisions, 2);
    rec->Put32(kVisibility, 1);
    rec->Put16(kCount, kHmiTypeUdint);
    rec->Put32(kCount + 4, Addr(&count));
    rec->Put32(kXArray, Addr(xs));
    rec->Put16(kXArrayType, kHmiTypeUint);
    for (uint32_t m = 0; m < 3; ++m) rec->Put16(kMarkerType + 2 * m, 19);
    for (uint32_t i = 0; i < 24; ++i) rec->Put16(kLineType + 2 * i, 17);
    rec->Put32(kYArray, Addr(ys));
    rec->Put8(kYArrayType, kHmiTypeInt);
    rec->Put32(kTrackVisible, 1);
    rec->Put16(kXUnits, kHmiTypeLiteral);
    rec->Put32(kXUnits + 2, 25);
    rec->Put16(kXOffset, kHmiTypeLiteral);
    rec->Put16(kYUnitsType, kHmiTypeLiteral);
    rec->Put32(kYUnits, 10);
    rec->Put16(kYOffsetType, kHmiTypeLiteral);
  }
  void Run(uint8_t state) { Run(&c, state); }
  static void Run(Record<kHmiChart02RecordSize>* rec, uint8_t state) {
    rec->Put8(kState, state);
    Chart02(rec->data());
  }
  HmiChart* Chart() { return reinterpret_cast<HmiChart*>(static_cast<uintptr_t>(LeGet32(c.data() + kChartField))); }
  std::vector<float> Xs() { return Samples(Chart()->tracks[0], true); }
  std::vector<float> Ys() { return Samples(Chart()->tracks[0], false); }
  static std::vector<float> Range(int from, int to, int step) {
    std::vector<float> v;
    for (int k = from; k < to; ++k) v.push_back(static_cast<float>(k * step));
    return v;
  }

  Record<kHmiChart02RecordSize> c;
  int16_t ys[20];
  uint16_t xs[20];
  uint32_t count = 10;
};

// Point counts across refreshes: only the new elements are added, a smaller
// count starts the tracks again, the maximum point count limits.
TEST_F(ChartControlTest, PointCountsAcrossRefreshes) {
  struct Case {
    const char* what;
    uint32_t maxCount;
    std::vector<uint32_t> counts;  // the first for state 1, then state 2 each
    uint32_t xStep;                // nonzero: x array of type 19 with this step
    std::vector<float> xsAfter, ysAfter;
  };
  const std::vector<Case> cases = {
      {"grows 10 to 15", 0, {10, 15}, 0, Range(0, 15, 10), Range(0, 15, 3)},
      {"falls 10 to 5", 0, {10, 5}, 0, Range(0, 5, 10), Range(0, 5, 3)},
      {"same count twice", 0, {10, 10, 10}, 0, Range(0, 10, 10), Range(0, 10, 3)},
      {"constant x step 2", 0, {3, 6}, 2, Range(0, 6, 2), Range(0, 6, 3)},
      {"maximum point count", 4, {10, 12}, 0, Range(0, 4, 10), Range(0, 4, 3)},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    HmiChartControlsReset();
    c = {};
    Fill(&c);
    c.Put32(kMaxCount, t.maxCount);
    if (t.xStep != 0) {
      c.Put16(kXArrayType, kHmiTypeLiteral);
      c.Put32(kXArray, t.xStep);
    }
    count = t.counts[0];
    Run(kHmiStateRegister);
    ASSERT_NE(Chart(), nullptr);
    for (size_t k = 1; k < t.counts.size(); ++k) {
      count = t.counts[k];
      Run(kHmiStateRefresh);
    }
    EXPECT_EQ(Xs(), t.xsAfter);
    EXPECT_EQ(Ys(), t.ysAfter);
    EXPECT_EQ(LeGet32(c.data() + kTaken), t.xsAfter.size());
  }
}

// A reset request empties the tracks, takes the points again from element
// 0 and is set FALSE, as is the reset word after the refresh.
TEST_F(ChartControlTest, ResetRequestAndResetWord) {
  uint8_t request = 0, resetWord = 1;
  c.Put32(kResetRequest, Addr(&request));
  c.Put32(kResetWord, Addr(&resetWord));
  Run(kHmiStateRegister);
  ys[0] = 99;
  request = 1;
  Run(kHmiStateRefresh);
  EXPECT_EQ(request, 0);
  EXPECT_EQ(resetWord, 0);
  ASSERT_EQ(Ys().size(), 10u);
  EXPECT_EQ(Ys()[0], 99.0f);
}

// Scales from minimum and maximum, and what is written back.
TEST_F(ChartControlTest, MinimumAndMaximumScales) {
  int32_t xMin = 0, xMax = 100;
  c.Put8(kXMode, 1);
  c.Put16(kXUnits, kHmiTypeDint);
  c.Put32(kXUnits + 2, Addr(&xMin));
  c.Put16(kXOffset, kHmiTypeDint);
  c.Put32(kXOffset + 4, Addr(&xMax));
  // y from a negative constant minimum to 40 over 2 divisions.
  c.Put8(kYMode, 1);
  c.Put32(kYUnits, static_cast<uint32_t>(-20));
  c.Put32(kYOffset, 40);
  Run(kHmiStateRegister);
  HmiChart* chart = Chart();
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(HmiChartGetUnitsPerDivision(chart), 25.0f);
  EXPECT_EQ(HmiChartGetOffset(chart), 0.0f);
  EXPECT_EQ(chart->tracks[0].yUnits, 30.0f);
  EXPECT_EQ(chart->tracks[0].yOffset, 20.0f);
  xMin = 7;
  xMax = 3;  // minimum above maximum: the scale stays
  Run(kHmiStateRefresh);
  EXPECT_EQ(HmiChartGetUnitsPerDivision(chart), 25.0f);
  EXPECT_EQ(xMin, 0);
  EXPECT_EQ(xMax, 100);
}

// State 8 destroys the chart object; a second state 1 registers once and
// does not leak the first object; 16 charts at most.
TEST_F(ChartControlTest, LifecycleAndRegistryLimit) {
  Run(kHmiStateRegister);
  Run(kHmiStateRegister);
  EXPECT_EQ(HmiChartControlCount(), 1u);
  Run(kHmiStateRelease);
  EXPECT_EQ(LeGet32(c.data() + kChartField), 0u);
  Run(kHmiStateRefresh);  // no chart object: nothing happens

  std::vector<Record<kHmiChart02RecordSize>> more(kHmiChart02Capacity);
  for (auto& rec : more) {
    Fill(&rec);
    Run(&rec, kHmiStateRegister);
  }
  EXPECT_EQ(HmiChartControlCount(), kHmiChart02Capacity);
  EXPECT_EQ(LeGet32(more.back().data() + kChartField), 0u);
  EXPECT_NE(LeGet32(more.front().data() + kChartField), 0u);
  HmiForgetControls();
  EXPECT_EQ(HmiChartControlCount(), 0u);
  EXPECT_EQ(LeGet32(more.front().data() + kChartField), 0u);
}

// A visible chart draws on the screen; hidden, it leaves the page as it was.
TEST_F(ChartControlTest, HiddenChartDrawsNothing) {
  uint8_t visible = 0;
  c.Put32(kVisibility, Addr(&visible));
  Run(kHmiStateRegister);
  Run(kHmiStateRefresh);
  EXPECT_TRUE(MatchesReference(Picture(), std::string(KW_HMI_TEST_DATA) + "/empty_64x32.png"));
  visible = 1;
  Run(kHmiStateRefresh);
  EXPECT_EQ(Pixel(30, 15), 0u);  // the chart background
}

}  // namespace

namespace {
// A chart with a green track over a grid, drawn by its creation.
TEST_F(ChartControlTest, DrawsTrackOverGrid) {
  c.Put8(88, 1);             // grid on
  c.Put16(132, 2);           // grid dot step
  c.Put32(172, 0x808080);    // grid colour
  c.Put32(176, 0xFFFFFF);    // frame colour
  c.Put32(220, 0x00FF00);    // track colour
  c.Put8(764, 1);            // line width
  c.Put32(kXUnits + 2, 25);  // 4 x 25 units: x 0 to 100
  c.Put32(kYUnits, 15);      // 2 x 15 units: y 0 to 30
  Run(kHmiStateRegister);
  EXPECT_TRUE(MatchesReference(Picture(), std::string(KW_HMI_TEST_DATA) + "/chart02_track.png"));
}
}  // namespace
