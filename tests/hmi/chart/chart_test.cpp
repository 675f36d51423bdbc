// The chart object: sample rings, ranges and autoscale, the x-axis fit, the
// geometry and the labels as tables; the drawing as pictures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "HmiChart.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiPixels.h"
#include "HmiPrint.h"
#include "hmi/FontBuilder.h"
#include "hmi/HmiTestScreen.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kRed = 0xFF0000, kGreen = 0x00C000, kYellow = 0xFFFF00;
constexpr float kGap = kHmiChartEmpty;

// A chart record freed at the end of the test.
struct Chart {
  Chart() { HmiChartCreate(&c); }
  ~Chart() { HmiChartDestroy(&c); }
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;
  HmiChart* operator->() { return &c; }
  HmiChart c{};
};

void Add(HmiChartTrack* t, const std::vector<float>& ys, const std::vector<float>& xs) {
  ASSERT_EQ(ys.size(), xs.size());
  HmiChartTrackAdd(t, static_cast<uint32_t>(ys.size()), ys.data(), xs.data());
}

// Samples 1..n at x = 1..n with y = f(x).
template <typename F>
void AddSeries(HmiChartTrack* t, int first, int last, F f) {
  for (int x = first; x <= last; ++x) {
    const float fx = static_cast<float>(x), fy = f(fx);
    HmiChartTrackAdd(t, 1, &fy, &fx);
  }
}

// --- sample rings -------------------------------------------------------------

TEST(ChartRing, KeepsTheLastSamplesAndTheirExtent) {
  struct Case {
    uint32_t capacity, samples;
    uint32_t count, writeIndex;
    float extent;
  } cases[] = {
      {5, 3, 3, 3, 20},  // not full: oldest in slot 0 (x 10 .. 30)
      {5, 5, 5, 0, 40},  // just full
      {5, 7, 5, 2, 40},  // wrapped: x 30 .. 70 held
      {1, 4, 1, 0, 0},   // one slot: only the newest
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << k.capacity << ", " << k.samples << " samples");
    Chart chart;
    ASSERT_EQ(HmiChartSetCapacity(&chart.c, k.capacity), 1u);
    HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
    ASSERT_NE(t, nullptr);
    // x is 10 x the sample number
    for (uint32_t i = 1; i <= k.samples; ++i) {
      const float x = 10.0f * static_cast<float>(i), y = static_cast<float>(i);
      HmiChartTrackAdd(t, 1, &y, &x);
    }
    EXPECT_EQ(t->count, k.count);
    EXPECT_EQ(t->writeIndex, k.writeIndex);
    EXPECT_FLOAT_EQ(t->newestX, 10.0f * static_cast<float>(k.samples));
    EXPECT_FLOAT_EQ(t->extent, k.extent);
  }
}

TEST(ChartRing, MoreSamplesThanSlotsInOneCallKeepTheLast) {
  Chart chart;
  ASSERT_EQ(HmiChartSetCapacity(&chart.c, 3), 1u);
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
  Add(t, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5});
  EXPECT_EQ(t->count, 3u);
  EXPECT_FLOAT_EQ(t->newestX, 5);
  EXPECT_FLOAT_EQ(t->extent, 2);  // 3 .. 5
  EXPECT_FLOAT_EQ(t->minY, 3);
  EXPECT_FLOAT_EQ(t->maxY, 5);
}

// A capacity of 0 holds nothing and divides by nothing; drawing such a chart
// shows the empty plot.
TEST(ChartRing, CapacityZeroHoldsNothing) {
  TestScreen screen(80, 60);
  Chart chart;
  ASSERT_EQ(HmiChartSetCapacity(&chart.c, 0), 1u);
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
  ASSERT_NE(t, nullptr);
  Add(t, {1, 2}, {1, 2});
  EXPECT_EQ(t->count, 0u);
  HmiChartSetSize(&chart.c, 80, 60);
  HmiChartSetUnitsPerDivision(&chart.c, 0);
  t->automatic = 1;
  HmiChartRedraw(&chart.c);
  HmiChartClampOffset(&chart.c);
  EXPECT_FLOAT_EQ(HmiChartFitX(&chart.c), 1.0f);
  // A capacity change gives existing tracks new empty rings.
  ASSERT_EQ(HmiChartSetCapacity(&chart.c, 4), 1u);
  Add(t, {7}, {1});
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(t->capacity, 4u);
}

TEST(ChartRing, CapacityBeyondTheLimitIsRefusedAndLogged) {
  FakeExecApi core;
  KwModSetApi(&core.api);
  Chart chart;
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
  Add(t, {1}, {1});
  EXPECT_EQ(HmiChartSetCapacity(&chart.c, 0x40000000u), 0u);
  EXPECT_EQ(chart->capacity, kHmiChartDefaultCapacity);
  EXPECT_EQ(t->count, 1u);  // unchanged
  EXPECT_TRUE(core.LoggedContaining("capacity of 1073741824 samples is refused"));
  KwModSetApi(nullptr);
}

TEST(ChartRing, ClearEmptiesEverySlot) {
  Chart chart;
  ASSERT_EQ(HmiChartSetCapacity(&chart.c, 4), 1u);
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
  Add(t, {1, 2, 3}, {1, 2, 3});
  HmiChartTrackClear(t);
  EXPECT_EQ(t->count, 0u);
  EXPECT_EQ(t->writeIndex, 0u);
  EXPECT_EQ(t->minY, kHmiChartEmpty);
  EXPECT_EQ(t->maxY, -kHmiChartEmpty);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t->xs[i], kHmiChartEmpty);
}

TEST(ChartObjects, TracksMarkersAndLinesRunOut) {
  Chart chart;
  for (int i = 0; i < 8; ++i) {
    HmiChartTrack* t = HmiChartAddTrack(&chart.c, ("Track" + std::to_string(i)).c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->index, i);
    EXPECT_STREQ(t->name, ("Track" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(HmiChartAddTrack(&chart.c, "Track8"), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HmiChartAddMarker(&chart.c, static_cast<float>(i)), &chart->markers[i]);
  EXPECT_EQ(HmiChartAddMarker(&chart.c, 9), nullptr);
  HmiChartTrack* t = &HmiChartTracks(&chart.c)[2];
  EXPECT_EQ(HmiChartTrackLine(t, 0), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_NE(HmiChartTrackAddLine(t, 1.0f), nullptr);
  EXPECT_EQ(HmiChartTrackAddLine(t, 1.0f), nullptr);
  EXPECT_NE(HmiChartTrackLine(t, 2), nullptr);
  EXPECT_EQ(HmiChartTrackLine(t, 3), nullptr);
  EXPECT_EQ(HmiChartMarker(&chart.c, 3), nullptr);
}

// --- scales -------------------------------------------------------------------

TEST(ChartScale, AutoscaleFillsEightyPercentCentredAndSkipsGaps) {
  struct Case {
    const char* what;
    std::vector<float> ys;
    float minUnits;
    float units, offset;
  } cases[] = {
      {"10 to 20", {10, 15, 20}, 0, 1.25f, -8.75f},
      {"gaps do not count", {10, kGap, 20, kGap}, 0, 1.25f, -8.75f},
      {"the minimum units are a floor", {10, 20}, 2, 2, -(10 - (20 - 10) / 2.0f)},
      {"one value: the minimum units", {5, 5}, 4, 4, -(5 - 40 / 2.0f)},
      {"one value, no minimum: 1.0", {5}, 0, 1, -(5 - 10 / 2.0f)},
      {"only gaps: no samples", {kGap, kGap}, 0, 1, 0},
      {"nothing", {}, 0, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Chart chart;
    HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
    HmiChartTrackSetMinUnits(t, k.minUnits);
    std::vector<float> xs;
    for (size_t i = 0; i < k.ys.size(); ++i) xs.push_back(static_cast<float>(i + 1));
    Add(t, k.ys, xs);
    HmiChartAutoscale(t, 10);
    EXPECT_FLOAT_EQ(t->yUnits, k.units);
    EXPECT_FLOAT_EQ(t->yOffset, k.offset);
  }
}

// Once the large samples have left the ring, the scale shrinks to the ones
// held.
TEST(ChartScale, AutoscaleShrinksWhenSamplesLeaveTheRing) {
  Chart chart;
  ASSERT_EQ(HmiChartSetCapacity(&chart.c, 3), 1u);
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
  Add(t, {0, 1000}, {1, 2});
  HmiChartAutoscale(t, 10);
  EXPECT_FLOAT_EQ(t->yUnits, 125);
  Add(t, {10, 15, 20}, {3, 4, 5});
  HmiChartAutoscale(t, 10);
  EXPECT_FLOAT_EQ(t->yUnits, 1.25f);
  EXPECT_FLOAT_EQ(t->yOffset, -8.75f);
}

TEST(ChartScale, UnitsSettersTurnAutomaticOnForZeroAndNegative) {
  struct Case {
    float u;
    uint8_t automatic;
    float units;
  } cases[] = {{0, 1, 1}, {-3, 1, 1}, {2.5f, 0, 2.5f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.u);
    Chart chart;
    HmiChartSetUnitsPerDivision(&chart.c, k.u);
    EXPECT_EQ(chart->autoX, k.automatic);
    EXPECT_FLOAT_EQ(HmiChartGetUnitsPerDivision(&chart.c), k.units);
    EXPECT_FLOAT_EQ(chart->span, k.units * 10);
    HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
    HmiChartTrackSetUnits(t, k.u);
    EXPECT_EQ(t->automatic, k.automatic);
    EXPECT_FLOAT_EQ(t->yUnits, k.units);
  }
}

TEST(ChartScale, FitXCoversAllSamples) {
  struct Case {
    uint8_t fixed;
    float units, offset;
  } cases[] = {
      {1, (40.0f - 2) / 10, -2},  // X-Y: from the oldest x (2) to the newest (40)
      {0, 30.0f / 10, 0},         // trend: the largest extent (10 .. 40)
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.fixed));
    Chart chart;
    HmiChartSetFixed(&chart.c, k.fixed);
    HmiChartSetUnitsPerDivision(&chart.c, 0);
    Add(HmiChartAddTrack(&chart.c, "Track0"), {1, 2}, {2, 30});
    Add(HmiChartAddTrack(&chart.c, "Track1"), {1, 2}, {10, 40});
    EXPECT_FLOAT_EQ(HmiChartFitX(&chart.c), k.units);
    EXPECT_FLOAT_EQ(HmiChartGetOffset(&chart.c), k.offset);
    EXPECT_FLOAT_EQ(chart->span, k.units * 10);
  }
}

TEST(ChartScale, ClampOffsetKeepsATrendInsideItsData) {
  struct Case {
    float offset, span, extent, expected;
  } cases[] = {
      {-5, 10, 100, 0},   // negative: 0
      {20, 10, 100, 20},  // inside
      {95, 10, 100, 90},  // beyond the oldest sample: limited
      {5, 200, 100, 0},   // the whole data fits the view
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    Chart chart;
    HmiChartSetUnitsPerDivision(&chart.c, k.span / 10);
    Add(HmiChartAddTrack(&chart.c, "Track0"), {1, 2}, {0, k.extent});
    HmiChartSetOffset(&chart.c, k.offset);
    HmiChartClampOffset(&chart.c);
    EXPECT_FLOAT_EQ(HmiChartGetOffset(&chart.c), k.expected);
    HmiChartSetFixed(&chart.c, 1);  // an X-Y chart keeps its offset
    HmiChartSetOffset(&chart.c, k.offset);
    HmiChartClampOffset(&chart.c);
    EXPECT_FLOAT_EQ(HmiChartGetOffset(&chart.c), k.offset);
  }
}

TEST(ChartScale, ViewBounds) {
  struct Case {
    uint8_t fixed;
    float offset, units;
    float left, right;
  } cases[] = {
      {1, 0, 10, 0, 100},     // X-Y: absolute
      {1, -20, 10, 20, 120},  // X-Y shifted
      {0, 0, 10, 50, 150},    // trend: newest (150) at the right edge, a span of 100 back
      {0, 30, 10, 20, 120},   // scrolled back by 30
      {0, 0, 100, 0, 150},    // a span beyond the data: from the oldest sample
  };
  for (const Case& k : cases) {
    Chart chart;
    HmiChartSetFixed(&chart.c, k.fixed);
    HmiChartSetUnitsPerDivision(&chart.c, k.units);
    HmiChartSetOffset(&chart.c, k.offset);
    Add(HmiChartAddTrack(&chart.c, "Track0"), {1, 2}, {0, 150});
    HmiChartViewBounds(&chart.c);
    EXPECT_FLOAT_EQ(chart->leftX, k.left);
    EXPECT_FLOAT_EQ(chart->rightX, k.right);
  }
}

// --- geometry -----------------------------------------------------------------

class ChartFont : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
    ASSERT_EQ(Video_SetFont(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(font.data()))), 1u);
  }
  void TearDown() override { HmiFreeFonts(); }

  static std::vector<uint8_t> MakeFont();
  TestScreen screen{160, 100};
  std::vector<uint8_t> font = MakeFont();
};

// Digits and a few signs, 3 x 5 pixels in cells of 4 x 7: readable pictures,
// and each glyph's pattern is unique so the tests can read the text back.
const std::vector<std::pair<char, std::vector<std::string>>>& Shapes() {
  static const std::vector<std::pair<char, std::vector<std::string>>> shapes = {
      {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
      {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", ".##", "..#", "###"}},
      {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
      {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
      {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
      {'-', {"...", "...", "###", "...", "..."}}, {'.', {"...", "...", "...", "...", ".#."}},
      {':', {"...", ".#.", "...", ".#.", "..."}}, {'#', {"#.#", "###", "#.#", "###", "#.#"}},
      {'L', {"#..", "#..", "#..", "#..", "###"}}, {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
  };
  return shapes;
}

std::vector<uint8_t> ChartFont::MakeFont() {
  std::vector<TestGlyph> glyphs;
  for (const auto& [c, rows] : Shapes()) {
    TestGlyph g{static_cast<uint16_t>(c), {"...."}};
    for (const std::string& r : rows) g.rows.push_back(r + ".");
    g.rows.push_back("....");
    glyphs.push_back(g);
  }
  return UnicodeFont(0, 4, 7, 1, glyphs);
}

// The text shown in the 7 rows from (x1, y) to x2 of the surface: the cells
// whose pixels of colour `ink` match a glyph of the font, left to right.
std::string ReadText(const HmiSurface& s, uint32_t ink, int32_t x1, int32_t x2, int32_t y) {
  auto ink3x5 = [&](int32_t px) {
    std::vector<std::string> rows;
    for (int r = 1; r <= 5; ++r) {
      std::string row;
      for (int k = 0; k < 3; ++k) {
        const int32_t cx = px + k, cy = y + r;
        const bool on =
            cx >= 0 && cx < s.width && cy >= 0 && cy < s.height && HmiColorOfPixel(s.pixels[cy * s.width + cx]) == ink;
        row += on ? '#' : '.';
      }
      rows.push_back(row);
    }
    return rows;
  };
  std::string text;
  for (int32_t x = x1; x <= x2; ++x) {
    const std::vector<std::string> seen = ink3x5(x);
    for (const auto& [c, rows] : Shapes()) {
      if (seen != rows) continue;
      text += c;
      x += 3;
      break;
    }
  }
  return text;
}

TEST_F(ChartFont, GeometryFollowsSizeMarginsAndAxes) {
  struct Case {
    const char* what;
    int32_t width, height;
    int32_t left, right, bottom;
    int leftAxis, rightAxis, bottomStep;
    uint8_t valid;
    int32_t plot[4];
    int32_t leftLabels[4], rightLabels[4], bottomLabels[4];
  } cases[] = {
      {"defaults", 100, 60, 8, 8, 8, 0, 0, 1, 1, {8, 8, 91, 51}, {0, 0, -1, -1}, {0, 0, -1, -1}, {1, 58, 98, 59}},
      {"axes", 100, 60, 32, 32, 16, 1, 2, 0, 1, {32, 8, 67, 43}, {1, 1, 24, 48}, {74, 1, 98, 48}, {0, 0, -1, -1}},
      {"margins beyond the chart",
       20,
       20,
       15,
       15,
       8,
       0,
       0,
       1,
       0,
       {15, 8, 14, 7},
       {0, 0, -1, -1},
       {0, 0, -1, -1},
       {1, 14, 18, 19}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Chart chart;
    HmiChartSetSize(&chart.c, k.width, k.height);
    HmiChartSetLeftMargin(&chart.c, k.left);
    HmiChartSetRightMargin(&chart.c, k.right);
    HmiChartSetBottomMargin(&chart.c, k.bottom);
    HmiChartSetBottomLabelStep(&chart.c, k.bottomStep);
    HmiChartAddTrack(&chart.c, "Track0");
    HmiChartAddTrack(&chart.c, "Track1");
    HmiChartSetAxisTracks(&chart.c, 0, k.leftAxis, 0, k.rightAxis, 0);
    HmiChartLayoutGeometry(&chart.c);
    EXPECT_EQ(chart->valid, k.valid);
    EXPECT_EQ(std::vector<int32_t>(chart->plot, chart->plot + 4), std::vector<int32_t>(k.plot, k.plot + 4));
    EXPECT_EQ(chart->plotWidth, k.valid ? static_cast<uint32_t>(k.plot[2] - k.plot[0] + 1) : 0u);
    EXPECT_EQ(std::vector<int32_t>(chart->leftLabels, chart->leftLabels + 4),
              std::vector<int32_t>(k.leftLabels, k.leftLabels + 4));
    EXPECT_EQ(std::vector<int32_t>(chart->rightLabels, chart->rightLabels + 4),
              std::vector<int32_t>(k.rightLabels, k.rightLabels + 4));
    EXPECT_EQ(std::vector<int32_t>(chart->bottomLabels, chart->bottomLabels + 4),
              std::vector<int32_t>(k.bottomLabels, k.bottomLabels + 4));
  }
}

TEST_F(ChartFont, AxisTracksSetMarginsAndFormats) {
  struct Case {
    int left, right;
    bool leftSet, rightSet;
    int32_t marginLeft, marginRight, marginTop;
  } cases[] = {
      {1, 2, true, true, 6 * 4 + 8, 6 * 4 + 8, 8},
      {0, 9, false, false, 8, 8, 8},  // no track 0 or 9
      {3, 0, false, false, 8, 8, 8},  // track 3 is not used
      {2, 0, true, false, 6 * 4 + 8, 8, 8},
  };
  for (const Case& k : cases) {
    Chart chart;
    HmiChartSetBottomMargin(&chart.c, 1);
    chart->marginTop = 1;
    HmiChartAddTrack(&chart.c, "Track0");
    HmiChartAddTrack(&chart.c, "Track1");
    HmiChartSetAxisTracks(&chart.c, 1, k.left, 0x11, k.right, 0x22);
    EXPECT_EQ(chart->leftTrack != nullptr, k.leftSet);
    EXPECT_EQ(chart->rightTrack != nullptr, k.rightSet);
    if (k.leftSet) {
      EXPECT_EQ(chart->leftTrack->labelFormat, 0x11u);
    }
    EXPECT_EQ(chart->marginLeft, k.marginLeft);
    EXPECT_EQ(chart->marginRight, k.marginRight);
    const int32_t floor = k.leftSet || k.rightSet ? 7 / 2 + 2 : 1;
    EXPECT_EQ(chart->marginTop, floor);
    EXPECT_EQ(chart->marginBottom, floor);
  }
}

TEST(ChartLabels, TimeFormats) {
  setenv("TZ", "UTC0", 1);
  tzset();
  struct Case {
    uint32_t format;
    float v;
    int32_t base;
    const char* text;
  } cases[] = {
      {0, 12.9f, 0, "12"},
      {0, -7.5f, 0, "-7"},
      {1, 125, 0, "02:05"},
      {1, -65, 0, "-01:05"},
      {2, 3725, 3600, "02:02"},  // local time of base + v
      {3, 59, 86400 - 60, "23:59:59"},
      {4, 3725, 0, "01:02"},
      {5, -3725, 0, "-01:02:05"},
      {5, 3.0e9f, 0, "596523:14:07"},  // beyond the 32-bit range: limited
      {4, -1.0e12f, 0, "-596523:14"},
      {6, 10, 0, ""},  // no such format
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "format " << k.format << " v " << k.v);
    char text[kHmiChartLabelChars + 1];
    memset(text, 'x', sizeof(text));
    HmiChartTimeLabel(text, k.format, k.v, k.base);
    EXPECT_STREQ(text, k.text);
  }
}

// --- drawing ------------------------------------------------------------------

// An X-Y chart: frame, ticks, grid, two tracks (one with a gap), a marker, a
// reference line and labels on three axes.
TEST_F(ChartFont, XyChartPicture) {
  Chart chart;
  HmiChartSetPosition(&chart.c, 4, 4);
  HmiChartSetSize(&chart.c, 150, 90);
  HmiChartSetFixed(&chart.c, 1);
  HmiChartSetDivisions(&chart.c, 5, 4);
  HmiChartSetGrid(&chart.c, 1);
  HmiChartSetGridColour(&chart.c, 0x808080);
  HmiChartSetGridStep(&chart.c, 3);
  HmiChartSetFrameColour(&chart.c, kWhite);
  HmiChartSetTicks(&chart.c, 5, 10, 4, 0);
  HmiChartSetBottomMargin(&chart.c, 7 + 8);
  HmiChartSetBottomColour(&chart.c, kWhite);
  HmiChartSetUnitsPerDivision(&chart.c, 2);
  HmiChartTrack* a = HmiChartAddTrack(&chart.c, "Track0");
  HmiChartTrack* b = HmiChartAddTrack(&chart.c, "Track1");
  HmiChartTrackSetColour(a, kYellow);
  HmiChartTrackSetLabelColour(a, kYellow);
  HmiChartTrackSetUnits(a, 5);
  HmiChartTrackSetColour(b, kGreen);
  HmiChartTrackSetLabelColour(b, kGreen);
  HmiChartTrackSetLineWidth(b, 1);
  HmiChartTrackSetUnits(b, 0);  // automatic
  Add(a, {0, 10, 5, 15, 20}, {0, 2, 4, 6, 10});
  Add(b, {3, 1, kGap, 2, 4}, {1, 3, 5, 7, 9});
  HmiChartXMarker* m = HmiChartAddMarker(&chart.c, 8);
  m->colour = kRed;
  HmiChartLine* l = HmiChartTrackAddLine(a, 12);
  l->colour = 0x4040FF;
  l->label = "LT";
  HmiChartSetAxisTracks(&chart.c, 1, 1, HmiNumberFormat(0, 0, 0), 2, HmiNumberFormat(0, 1, 0));
  HmiChartRedraw(&chart.c);
  EXPECT_TRUE(MatchesReference(SurfaceImage(screen.screen()), KW_HMI_TEST_DATA "/chart_xy.png"));

  // The left axis shows 0, 5 ... 20 at the y divisions; the bottom axis
  // 0, 2 ... 10 under the x divisions.
  const int32_t top = chart->y1 + chart->leftLabels[1];
  const int32_t imageHeight = chart->leftLabels[3] - chart->leftLabels[1] + 1;
  const char* left[] = {"0", "5", "10", "15", "20"};
  for (int i = 0; i <= 4; ++i) {
    const int32_t y = top + imageHeight - 1 - 7 - i * static_cast<int32_t>(chart->plotHeight) / 4;
    EXPECT_EQ(ReadText(screen.screen(), kYellow, chart->x1, chart->x1 + chart->leftLabels[2], y), left[i]) << i;
  }
  EXPECT_EQ(ReadText(screen.screen(), kWhite, chart->x1, chart->x1 + 149, chart->y1 + chart->bottomLabels[1]),
            "0246810");
}

// Nothing reaches the screen but the chart: drawing a second time after new
// samples only redraws the plot, and the target and colours are kept.
TEST_F(ChartFont, RefreshDrawsOnlyWhatIsDirtyAndKeepsTheTarget) {
  Chart chart;
  HmiChartSetPosition(&chart.c, 10, 10);
  HmiChartSetSize(&chart.c, 60, 40);
  HmiChartSetBackground(&chart.c, 0x102030);
  HmiSetDrawColors(kRed, kGreen);
  HmiChartRefresh(&chart.c);
  EXPECT_EQ(HmiGetTarget(), &screen.screen());
  EXPECT_EQ(HmiGetForeground(), kRed);
  EXPECT_EQ(HmiGetBackground(), kGreen);
  const PixelImage first = SurfaceImage(screen.screen());
  EXPECT_EQ(first.At(10, 10), 0x102030u);
  EXPECT_EQ(first.At(9, 9), 0u);
  EXPECT_EQ(first.At(70, 50), 0u);
  // Nothing dirty: nothing drawn (a pixel painted over stays).
  screen.screen().pixels[20 * 160 + 30] = HmiStoredPixel(kWhite);
  HmiChartRefresh(&chart.c);
  EXPECT_EQ(SurfaceImage(screen.screen()).At(30, 20), kWhite);
  // New samples ask for a plot redraw.
  Add(HmiChartAddTrack(&chart.c, "Track0"), {1}, {1});
  HmiChartRefresh(&chart.c);
  EXPECT_EQ(SurfaceImage(screen.screen()).At(30, 20), 0x102030u);
}

// A trend: the newest sample at the right edge held to it, time labels of
// the seconds, markers on every sample, and a chart partly off the screen.
TEST_F(ChartFont, TrendPicture) {
  Chart chart;
  HmiChartSetPosition(&chart.c, -10, 20);
  HmiChartSetSize(&chart.c, 150, 70);
  HmiChartSetDivisions(&chart.c, 4, 2);
  HmiChartSetTicks(&chart.c, 4, 0, 2, 0);
  HmiChartSetBottomMargin(&chart.c, 7 + 8);
  HmiChartSetRightMargin(&chart.c, 20);
  HmiChartSetBottomColour(&chart.c, kWhite);
  HmiChartSetTimeLabels(&chart.c, 1);
  HmiChartSetBottomFormat(&chart.c, 1);
  HmiChartSetHoldLast(&chart.c, 1);
  HmiChartSetMarkers(&chart.c, 1);
  HmiChartSetUnitsPerDivision(&chart.c, 30);
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Traccia0");
  HmiChartTrackSetColour(t, kYellow);
  HmiChartTrackSetLineWidth(t, 1);
  HmiChartTrackSetUnits(t, 10);
  HmiChartTrackSetOffset(t, 0);
  AddSeries(t, 0, 15, [](float x) { return static_cast<float>((static_cast<int>(x) * 7) % 20); });
  for (int x = 16; x <= 150; x += 10) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(x % 17);
    HmiChartTrackAdd(t, 1, &fy, &fx);
  }
  HmiChartRedraw(&chart.c);
  EXPECT_TRUE(MatchesReference(SurfaceImage(screen.screen()), KW_HMI_TEST_DATA "/chart_trend.png"));
  // Bottom labels: the newest second (146) at the right, 30 seconds apart;
  // the oldest one lies partly off the screen.
  EXPECT_EQ(ReadText(screen.screen(), kWhite, 10, 159, chart->y1 + chart->bottomLabels[1]), "00:5601:2601:5602:26");
}

// Values far beyond the plot are limited to 32000 pixels before they become
// integers: the line towards them still leaves the plot at the right place.
TEST_F(ChartFont, HugeValuesAreLimitedBeforeConversion) {
  Chart chart;
  HmiChartSetSize(&chart.c, 60, 60);
  HmiChartSetFixed(&chart.c, 1);
  HmiChartSetFrameColour(&chart.c, 0);
  HmiChartSetBottomLabelStep(&chart.c, 0);
  HmiChartSetUnitsPerDivision(&chart.c, 1);
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
  HmiChartTrackSetColour(t, kWhite);
  HmiChartTrackSetLineWidth(t, 1);
  Add(t, {0, 1.0e30f, -1.0e30f}, {0, 5, 10});
  HmiChartRefresh(&chart.c);
  const PixelImage image = SurfaceImage(screen.screen());
  // Plot rows 8..51: the line from (0, 0) rises to the top row just right of
  // its start, and from there falls to the bottom row.
  int top = 0, bottom = 0;
  for (int x = 8; x < 52; ++x) {
    top += image.At(x, 8) == kWhite;
    bottom += image.At(x, 51) == kWhite;
  }
  EXPECT_GE(top, 1);
  EXPECT_GE(bottom, 1);
  EXPECT_EQ(image.At(8, 51), kWhite);  // the first sample at the bottom left
}

// Divisions of 0, a grid step of 0, a span of almost nothing and NaN values
// draw without dividing by zero.
TEST_F(ChartFont, DegenerateSettingsDrawSafely) {
  Chart chart;
  HmiChartSetSize(&chart.c, 80, 60);
  HmiChartSetDivisions(&chart.c, 0, -3);
  EXPECT_EQ(chart->xDivisions, 1);
  EXPECT_EQ(chart->yDivisions, 1);
  HmiChartSetGrid(&chart.c, 1);
  HmiChartSetGridStep(&chart.c, 0);
  HmiChartSetTicks(&chart.c, 1000, 0, 0, 0);
  HmiChartSetUnitsPerDivision(&chart.c, 1e-38f);
  HmiChartSetOffset(&chart.c, __builtin_nanf(""));
  HmiChartTrack* t = HmiChartAddTrack(&chart.c, "Track0");
  HmiChartSetAxisTracks(&chart.c, 1, 1, 0, 1, 0);
  HmiChartTrackSetUnits(t, 0);
  Add(t, {__builtin_nanf(""), 1, __builtin_inff()}, {0, __builtin_nanf(""), 2});
  HmiChartRedraw(&chart.c);
  HmiChartSetSize(&chart.c, 0, 0);
  HmiChartRedraw(&chart.c);
  HmiChartSetSize(&chart.c, 70000, 10);
  HmiChartRedraw(&chart.c);
  EXPECT_EQ(chart->composedImage, nullptr);
}

}  // namespace
