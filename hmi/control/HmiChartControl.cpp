// Chart02 and Trend.
//
// Chart02: an X-Y chart of up to 8 tracks whose y values come from PLC
// arrays and whose x values come from one x array or a constant step. Each
// refresh adds the elements that were added since the last call.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "HmiBorders.h"
#include "HmiChart.h"
#include "HmiCharts.h"
#include "HmiControl.h"
#include "HmiControls.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiFont.h"
#include "HmiGeometry.h"
#include "HmiPage.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {
// Record fields.
constexpr uint32_t kDrawnVisible = 0;
constexpr uint32_t kChartField = 12;
// The number of array elements already passed to the tracks, and so the index at which the next
// refresh starts.
constexpr uint32_t kTaken = 16;
constexpr uint32_t kRect = 22;
constexpr uint32_t kFont = 32;
constexpr uint32_t kBorderType = 36;
constexpr uint32_t kBorderWidth = 37;
constexpr uint32_t kBorderColour = 40;
constexpr uint32_t kBackground = 44;
constexpr uint32_t kCount = 48;
constexpr uint32_t kXOffset = 56;
constexpr uint32_t kRightTrack = 64;
constexpr uint32_t kLeftTrack = 72;
constexpr uint32_t kLeftFormat = 80;
constexpr uint32_t kRightFormat = 84;
constexpr uint32_t kGridOn = 88;
constexpr uint32_t kXDivisions = 90;
constexpr uint32_t kYDivisions = 92;
constexpr uint32_t kState = 94;
constexpr uint32_t kBottomStep = 96;
constexpr uint32_t kXUnits = 98;
// The x units keep their word 2 bytes after the type code, not 4, so readers must pass this offset
// explicitly.
constexpr uint32_t kXUnitsWord = 100;
constexpr uint32_t kResetRequest = 104;
constexpr uint32_t kVisibility = 108;
constexpr uint32_t kResetWord = 112;
constexpr uint32_t kBottomFormat = 116;
constexpr uint32_t kXArray = 120;
constexpr uint32_t kXArrayType = 124;
constexpr uint32_t kBottomColour = 128;
constexpr uint32_t kDotStep = 132;
constexpr uint32_t kCapacity = 136;
constexpr uint32_t kMarkerValue = 140;
constexpr uint32_t kMarkerType = 152;
constexpr uint32_t kMarkerColour = 160;
constexpr uint32_t kGridColour = 172;
constexpr uint32_t kFrameColour = 176;
constexpr uint32_t kYArray = 180;
constexpr uint32_t kYArrayType = 212;
constexpr uint32_t kTrackColour = 220;
constexpr uint32_t kYUnits = 252;
constexpr uint32_t kYUnitsType = 284;
constexpr uint32_t kYOffset = 300;
constexpr uint32_t kYOffsetType = 332;
constexpr uint32_t kTrackVisible = 348;
constexpr uint32_t kLabelStep = 380;
constexpr uint32_t kLineValue = 396;
constexpr uint32_t kLineType = 492;
constexpr uint32_t kLineLabel = 540;
constexpr uint32_t kLineColour = 636;
constexpr uint32_t kMinUnits = 732;
constexpr uint32_t kLineWidth = 764;
constexpr uint32_t kTicks = 772;
constexpr uint32_t kTimeLabels = 780;
constexpr uint32_t kSampleMarkers = 781;
constexpr uint32_t kXMode = 782;
constexpr uint32_t kYMode = 783;
constexpr uint32_t kMaxCount = 792;

// Type codes that mark an unused marker or line entry; such entries are skipped when the chart is
// built.
constexpr uint16_t kNoMarker = 19;
constexpr uint16_t kNoLine = 17;

HmiRegistry g_charts(kHmiChart02Capacity);
// The chart objects that Chart02 made and has not destroyed: a record's
// chart field is trusted only when it names one of them.
std::set<HmiChart*> g_live;

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// A typed pair: the 16-bit type code at `at`, the word at `wordAt` (most
// pairs keep their word 4 bytes after the type code).
float Typed(const uint8_t* r, uint32_t at, bool literalSigned, uint32_t wordAt = 0) {
  // A wordAt of 0 stands for the usual place: the point count has its type at 48 and its word at
  // 52. Offset 0 itself can't be asked for.
  return HmiReadTypedValue(LeGet16(r + at), LeGet32(r + (wordAt != 0 ? wordAt : at + 4)), 0, literalSigned ? 1 : 0);
}
// Finds the word by the same rule as Typed, so a value goes back to the pair it was read from.
void WriteTyped(const uint8_t* r, uint32_t at, float value, uint32_t wordAt = 0) {
  HmiWriteTypedValue(LeGet16(r + at), LeGet32(r + (wordAt != 0 ? wordAt : at + 4)), value);
}

// The pointer from the record is compared with the live set before anything reads through it. A
// stale or uninitialised field therefore gives nullptr instead of an access to freed memory.
HmiChart* ChartOf(const uint8_t* r) {
  HmiChart* chart = reinterpret_cast<HmiChart*>(static_cast<uintptr_t>(LeGet32(r + kChartField)));
  return g_live.count(chart) != 0 ? chart : nullptr;
}

// Can be called on a record without a chart, and twice in a row: the field is zeroed in either
// case. The object leaves the live set before it is deleted, so ChartOf can't return it
// afterwards.
void DestroyChart(uint8_t* r) {
  HmiChart* chart = ChartOf(r);
  LePut32(r + kChartField, 0);
  if (chart == nullptr) return;
  g_live.erase(chart);
  HmiChartDestroy(chart);
  delete chart;
}

// The elements of an array that its PLC memory area holds (no limit for
// memory outside the areas and for constants).
uint32_t ElementsHeld(uint32_t address, uint32_t type) {
  const uint32_t width = HmiTypeWidth(type);
  // UINT32_MAX means no limit, so the std::min in PointCount leaves the count as it was.
  if (address == 0 || width == 0) return UINT32_MAX;
  const uint32_t room = KwModPlcAreaRoom(At(address));
  // Whole elements only: 10 bytes of room at a width of 4 hold 2 elements.
  return room == 0 ? UINT32_MAX : room / width;
}

// The points to show: the point count cut to an unsigned integer, limited
// to the maximum point count and to the elements that every array holds.
uint32_t PointCount(const uint8_t* r) {
  const float value = Typed(r, kCount, false);
  // The range is checked before the cast because converting a float outside the range of uint32_t
  // is undefined. Negative values and NaN give 0.
  uint32_t n = value >= 4294967295.0f ? UINT32_MAX : value > 0.0f ? static_cast<uint32_t>(value) : 0;
  // A maximum of zero means no maximum.
  const uint32_t limit = LeGet32(r + kMaxCount);
  if (limit != 0 && limit < n) n = limit;
  // A literal x is a constant step and has no array that could run out.
  if (LeGet16(r + kXArrayType) != kHmiTypeLiteral)
    n = std::min(n, ElementsHeld(LeGet32(r + kXArray), LeGet16(r + kXArrayType)));
  // One count serves all tracks, so the shortest array decides. A count of 500 with a maximum of
  // 400 and one y array holding 300 elements gives 300.
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    const uint32_t address = LeGet32(r + kYArray + 4 * i);
    if (address != 0) n = std::min(n, ElementsHeld(address, r[kYArrayType + i]));
  }
  return n;
}

// Chart02 names its chart tracks "Track0" to "Track7", Trend "Traccia0" to
// "Traccia7".
constexpr const char* kChartTrackName = "Track%u";
constexpr const char* kTrendTrackName = "Traccia%u";

// The chart track made for record track i, or nullptr.
HmiChartTrack* TrackOf(HmiChart* chart, uint32_t i, const char* format = kChartTrackName) {
  // Tracks are found by name and not by position, because record tracks without an array make no
  // chart track and the two numberings may differ. The longest name, "Traccia7", needs 9 bytes
  // with its terminator.
  char name[16];
  snprintf(name, sizeof name, format, static_cast<unsigned>(i));
  for (HmiChartTrack& t : chart->tracks)
    if (t.exists != 0 && t.name != nullptr && strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

// Adds the elements [from, n) of track i's arrays.
void AddPoints(const uint8_t* r, HmiChartTrack* track, uint32_t i, uint32_t from, uint32_t n) {
  // The caller takes n from PointCount, which keeps the reads below within the arrays. Nothing is
  // added when from is not below n.
  const uint32_t xType = LeGet16(r + kXArrayType), xWord = LeGet32(r + kXArray);
  const uint32_t yType = r[kYArrayType + i], yWord = LeGet32(r + kYArray + 4 * i);
  for (uint32_t k = from; k < n; ++k) {
    float x;
    if (xType == kHmiTypeLiteral) {
      // With a constant step each x builds on the newest one: a step of 0.5 gives 0, 0.5, 1.0. A
      // track with no points starts at 0.
      x = track->count == 0 ? 0.0f : track->newestX + HmiReadTypedValue(xType, xWord, 0, 0);
    } else {
      x = HmiReadTypedValue(xType, xWord, k, 0);
    }
    const float y = HmiReadTypedValue(yType, yWord, k, 0);
    HmiChartTrackAdd(track, 1, &y, &x);
  }
}

// A scale from its two typed words: mode 0 units (at `unitsAt`) and offset
// (at `offsetAt`), mode 1 minimum (at `unitsAt`) and maximum (at
// `offsetAt`). Literal words are applied only when `forced`.
struct Scale {
  // Two flags, because units and offset may differ in kind: a variable one is applied on each
  // refresh while a literal one waits for a forced call.
  bool setUnits = false, setOffset = false;
  float units = 0, offset = 0;
};
// Turns the two words into units per division and an offset, and tells which of them to apply. The
// caller does the applying, so a refused scale leaves the chart as it is.
Scale ReadScale(const uint8_t* r, uint32_t unitsAt, uint32_t offsetAt, uint32_t unitsTypeAt, uint32_t offsetTypeAt,
                uint8_t mode, int32_t divisions, bool forced) {
  const uint32_t unitsType = LeGet16(r + unitsTypeAt), offsetType = LeGet16(r + offsetTypeAt);
  const uint32_t unitsWord = LeGet32(r + unitsAt), offsetWord = LeGet32(r + offsetAt);
  Scale s;
  if (mode == 1) {
    // Minimum and maximum are read signed: a negative constant minimum is
    // a minimum below zero, not one above two thousand million.
    const float minimum = HmiReadTypedValue(unitsType, unitsWord, 0, 1);
    const float maximum = HmiReadTypedValue(offsetType, offsetWord, 0, 1);
    // A reversed range is ignored and the previous scale stays. Equal limits pass and give units
    // of 0.
    if (minimum > maximum) return s;
    // One variable limit is enough to apply both results, since the units depend on both limits.
    if (!forced && unitsType == kHmiTypeLiteral && offsetType == kHmiTypeLiteral) return s;
    // Minimum -10 and maximum 30 over 8 divisions give 5 units per division and an offset of 10.
    s.units = divisions > 0 ? (maximum - minimum) / static_cast<float>(divisions) : 0.0f;
    s.offset = -minimum;
    s.setUnits = s.setOffset = true;
    return s;
  }
  s.units = HmiReadTypedValue(unitsType, unitsWord, 0, 0);
  s.offset = HmiReadTypedValue(offsetType, offsetWord, 0, 1);
  // A literal is applied only when forced; otherwise each refresh would set it again over whatever
  // scale the chart holds by then.
  s.setUnits = unitsType != kHmiTypeLiteral || forced;
  s.setOffset = offsetType != kHmiTypeLiteral || forced;
  return s;
}

// Per-track fields have different strides: 4 bytes for the words, 2 for the type codes and 1 for
// the mode. The chart's divisions must be set before, as mode 1 divides by them.
void ApplyYScale(const uint8_t* r, HmiChart* chart, HmiChartTrack* track, uint32_t i, bool forced) {
  const Scale s = ReadScale(r, kYUnits + 4 * i, kYOffset + 4 * i, kYUnitsType + 2 * i, kYOffsetType + 2 * i,
                            r[kYMode + i], chart->yDivisions, forced);
  if (s.setUnits) HmiChartTrackSetUnits(track, s.units);
  if (s.setOffset) HmiChartTrackSetOffset(track, s.offset);
}

// The x words are typed pairs: type code first, word 4 bytes later.
void ApplyXScale(const uint8_t* r, HmiChart* chart, bool forced) {
  // Follows the rules of ReadScale with the chart's x divisions: a reversed range, or two literal
  // limits without force, returns before anything is set.
  const uint8_t mode = r[kXMode];
  const uint32_t unitsType = LeGet16(r + kXUnits), offsetType = LeGet16(r + kXOffset);
  const uint32_t unitsWord = LeGet32(r + kXUnitsWord), offsetWord = LeGet32(r + kXOffset + 4);
  Scale s;
  if (mode == 1) {
    const float minimum = HmiReadTypedValue(unitsType, unitsWord, 0, 1);
    const float maximum = HmiReadTypedValue(offsetType, offsetWord, 0, 1);
    if (minimum > maximum) return;
    if (!forced && unitsType == kHmiTypeLiteral && offsetType == kHmiTypeLiteral) return;
    // From 0 to 100 over 10 divisions gives 10 units per division; without divisions the units are
    // 0 instead of a division by zero.
    s.units = chart->xDivisions > 0 ? (maximum - minimum) / static_cast<float>(chart->xDivisions) : 0.0f;
    s.offset = -minimum;
    s.setUnits = s.setOffset = true;
  } else {
    s.units = HmiReadTypedValue(unitsType, unitsWord, 0, 0);
    s.offset = HmiReadTypedValue(offsetType, offsetWord, 0, 1);
    s.setUnits = unitsType != kHmiTypeLiteral || forced;
    s.setOffset = offsetType != kHmiTypeLiteral || forced;
  }
  if (s.setUnits) HmiChartSetUnitsPerDivision(chart, s.units);
  if (s.setOffset) HmiChartSetOffset(chart, s.offset);
}

// With create set, markers are added to a new chart; otherwise existing ones take their current
// position and colour. Markers that the chart does not have are passed over.
void SetMarkers(const uint8_t* r, HmiChart* chart, bool create) {
  for (uint32_t m = 0; m < kHmiChartMarkers; ++m) {
    const uint32_t type = LeGet16(r + kMarkerType + 2 * m);
    if (type == kNoMarker) continue;
    const float x = HmiReadTypedValue(type, LeGet32(r + kMarkerValue + 4 * m), 0, 1);
    HmiChartXMarker* marker = create ? HmiChartAddMarker(chart, x) : HmiChartMarker(chart, m);
    if (marker == nullptr) continue;
    // The plot is marked for drawing only when the position changed, so steady markers don't cost
    // a redraw on each refresh.
    if (marker->x != x) {
      marker->x = x;
      chart->plotDirty = 1;
    }
    marker->colour = LeGet32(r + kMarkerColour + 4 * m);
  }
}

// Values are read signed, so a constant line may lie below zero.
float LineValue(const uint8_t* r, uint32_t i, uint32_t j) {
  return HmiReadTypedValue(LeGet16(r + kLineType + 2 * (3 * i + j)), LeGet32(r + kLineValue + 4 * (3 * i + j)), 0, 1);
}

// The record offsets of the axis tracks' numbers and formats.
struct AxisFields {
  // Chart02 and Trend keep these fields at different offsets; passing the offsets lets both share
  // SetAxisTracks.
  uint32_t leftTrack, leftFormat, rightTrack, rightFormat;
};
constexpr AxisFields kChartAxes{kLeftTrack, kLeftFormat, kRightTrack, kRightFormat};

void SetAxisTracks(const uint8_t* r, HmiChart* chart, uint8_t margins, const AxisFields& f) {
  const auto number = [&](uint32_t at) {
    const float v = Typed(r, at, false);
    // Track numbers count from 1 and fractions are cut: 3.7 gives 3. Values outside 1 to 8, such
    // as 8.5, and NaN give 0.
    return v >= 1.0f && v <= 8.0f ? static_cast<int32_t>(v) : 0;
  };
  HmiChartSetAxisTracks(chart, margins, number(f.leftTrack), LeGet32(r + f.leftFormat), number(f.rightTrack),
                        LeGet32(r + f.rightFormat));
}

// Writes a single byte. Address zero means that the program connected no variable, and nothing is
// written.
void SetBool(uint32_t address, uint8_t value) {
  if (address != 0) *At(address) = value;
}

// A new chart object, kept in the record's chart field.
HmiChart* NewChart(uint8_t* r) {
  HmiChart* chart = new (std::nothrow) HmiChart;
  if (chart == nullptr) return nullptr;
  HmiChartCreate(chart);
  g_live.insert(chart);
  LePut32(r + kChartField, AddressOf(chart));
  return chart;
}

// The bottom label step and, with labels, the margins that they need.
void SetBottomLabels(HmiChart* chart, int16_t step) {
  HmiChartSetBottomLabelStep(chart, step);
  if (step == 0) return;
  // Margins are measured with the current font, so the control must select its font before this
  // call. A font 6 wide and 8 high gives 16 at the bottom and 26 at each side; without a font each
  // margin is 8.
  const HmiFont* font = HmiGetCurrentFont();
  const int32_t fw = font != nullptr ? font->width : 0, fh = font != nullptr ? font->height : 0;
  HmiChartSetBottomMargin(chart, fh + 8);
  HmiChartSetLeftMargin(chart, 3 * fw + 8);
  HmiChartSetRightMargin(chart, 3 * fw + 8);
}

// The reference lines of record track i whose type code is not 17.
void AddLines(const uint8_t* r, HmiChartTrack* track, uint32_t i) {
  // Runs when a chart is built. Colours and labels are set here and stay; UpdateLines later
  // changes values alone.
  for (uint32_t j = 0; j < kHmiChartLines; ++j) {
    if (LeGet16(r + kLineType + 2 * (3 * i + j)) == kNoLine) continue;
    HmiChartLine* line = HmiChartTrackAddLine(track, LineValue(r, i, j));
    if (line == nullptr) continue;
    line->colour = LeGet32(r + kLineColour + 4 * (3 * i + j));
    // The chart keeps the pointer and not a copy, so the label text must stay in place as long as
    // the line exists.
    if (const uint32_t label = LeGet32(r + kLineLabel + 4 * (3 * i + j)); label != 0)
      line->label = reinterpret_cast<const char*>(At(label));
  }
}

// The lines that exist take their current values.
void UpdateLines(const uint8_t* r, HmiChart* chart, HmiChartTrack* track, uint32_t i) {
  // Goes by the lines that the chart has, so an entry enabled after creation adds no line until
  // the record is registered again.
  for (uint32_t j = 0; j < kHmiChartLines; ++j) {
    HmiChartLine* line = HmiChartTrackLine(track, j);
    if (line == nullptr) continue;
    const float value = LineValue(r, i, j);
    if (line->value != value) {
      line->value = value;
      chart->plotDirty = 1;
    }
  }
}

// State 1: the chart object with its tracks and first points.
void Create(uint8_t* r, const HmiRect& rect, bool visible) {
  // Registering again replaces the chart, so all points are read afresh.
  DestroyChart(r);
  HmiChart* chart = NewChart(r);
  if (chart == nullptr) return;
  // Zeroed ahead of the early returns below, so that a count from an earlier chart can't be taken
  // for this one's.
  LePut32(r + kTaken, 0);
  HmiChartSetPosition(chart, rect.x1, rect.y1);
  // Both corners belong to the rectangle, hence the + 1: x1 10 and x2 109 make a width of 100.
  HmiChartSetSize(chart, rect.x2 - rect.x1 + 1, rect.y2 - rect.y1 + 1);
  HmiChartSetDivisions(chart, LeGet16(r + kXDivisions), LeGet16(r + kYDivisions));
  HmiChartSetGridStep(chart, LeGet16(r + kDotStep));
  HmiChartSetFrameColour(chart, LeGet32(r + kFrameColour));
  HmiChartSetBackground(chart, LeGet32(r + kBackground));
  HmiChartSetBottomFormat(chart, LeGet32(r + kBottomFormat));
  HmiChartSetTimeLabels(chart, r[kTimeLabels] != 0 ? 1 : 0);
  HmiChartSetTicks(chart, LeGet16(r + kTicks), LeGet16(r + kTicks + 2), LeGet16(r + kTicks + 4),
                   LeGet16(r + kTicks + 6));
  HmiChartSetMarkers(chart, r[kSampleMarkers] != 0 ? 1 : 0);
  HmiChartSetFixed(chart, 1);
  if (r[kGridOn] != 0) {
    HmiChartSetGrid(chart, 1);
    HmiChartSetGridColour(chart, LeGet32(r + kGridColour));
  }
  HmiChartSetHoldLast(chart, 0);
  SetBottomLabels(chart, static_cast<int16_t>(LeGet16(r + kBottomStep)));
  HmiChartSetBottomColour(chart, LeGet32(r + kBottomColour));
  SetMarkers(r, chart, true);

  // A zero word in the point count pair leaves a chart without tracks, and later refreshes then
  // find no track to fill.
  if (LeGet32(r + kCount + 4) == 0) return;
  const uint32_t n = PointCount(r);
  // Zero leaves the chart's capacity as it stands. The capacity is set before any points are
  // added.
  if (const uint32_t capacity = LeGet32(r + kCapacity); capacity != 0) HmiChartSetCapacity(chart, capacity);
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    char name[16];
    snprintf(name, sizeof name, kChartTrackName, static_cast<unsigned>(i));
    HmiChartTrack* track = HmiChartAddTrack(chart, name);
    if (track == nullptr) return;
    // Forced, because literal scales would otherwise not be applied to a new track at all.
    ApplyYScale(r, chart, track, i, true);
    HmiChartTrackSetColour(track, LeGet32(r + kTrackColour + 4 * i));
    HmiChartTrackSetLabelColour(track, LeGet32(r + kTrackColour + 4 * i));
    HmiChartTrackSetMinUnits(track, static_cast<float>(LeGet32(r + kMinUnits + 4 * i)));
    HmiChartTrackSetLabelStep(track, LeGet16(r + kLabelStep + 2 * i));
    HmiChartTrackSetLineWidth(track, r[kLineWidth + i]);
    AddLines(r, track, i);
    AddPoints(r, track, i, 0, n);
    HmiChartTrackSetVisible(track, HmiBoolWordTrue(LeGet32(r + kTrackVisible + 4 * i)) ? 1 : 0);
  }
  // Recorded after the loop, when each track has received the same n elements.
  LePut32(r + kTaken, n);
  ApplyXScale(r, chart, true);
  SetAxisTracks(r, chart, 1, kChartAxes);
  if (visible) HmiChartRedraw(chart);
}

// State 2: the points added since the last call, the scales, the redraw.
void Refresh(uint8_t* r) {
  HmiChart* chart = ChartOf(r);
  if (chart == nullptr) return;
  SetMarkers(r, chart, false);
  const uint32_t resetRequest = LeGet32(r + kResetRequest);
  const bool reset = resetRequest != 0 && *At(resetRequest) != 0;
  const uint32_t n = PointCount(r);
  const uint32_t taken = LeGet32(r + kTaken);
  bool clear = reset, added = false;
  uint32_t from = 0;
  if (!reset) {
    // With 100 elements taken, a count of 120 adds elements 100 to 119. A count of 30 means the
    // arrays were started again: the tracks are cleared and elements 0 to 29 added. A reset clears
    // and reloads at any count.
    if (n < taken) {
      clear = true;
    } else {
      from = taken;
    }
  }
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    HmiChartTrack* track = TrackOf(chart, i);
    // An array connected after creation has no chart track and stays out until the next
    // registration.
    if (track == nullptr) continue;
    const uint8_t visible = HmiBoolWordTrue(LeGet32(r + kTrackVisible + 4 * i)) ? 1 : 0;
    if (visible != track->visible) {
      HmiChartTrackSetVisible(track, visible);
      chart->plotDirty = 1;
    }
    // Clearing comes before adding, or the reloaded elements would follow the old ones.
    if (clear) HmiChartTrackClear(track);
    if (from < n) {
      AddPoints(r, track, i, from, n);
      added = true;
    }
    UpdateLines(r, chart, track, i);
    // New points force the literal scales to be applied again; without new points just the
    // variable ones are followed.
    ApplyYScale(r, chart, track, i, added);
    HmiChartTrackSetMinUnits(track, static_cast<float>(LeGet32(r + kMinUnits + 4 * i)));
    HmiChartTrackSetColour(track, LeGet32(r + kTrackColour + 4 * i));
    HmiChartTrackSetLabelColour(track, LeGet32(r + kTrackColour + 4 * i));
  }
  // The request is acknowledged after the tracks have been cleared and reloaded, so the program
  // sees it drop when the work is done.
  if (reset) SetBool(resetRequest, 0);
  LePut32(r + kTaken, n);
  ApplyXScale(r, chart, added);
  SetAxisTracks(r, chart, 0, kChartAxes);
  // Drawn before the scales are read back below, so the program gets the values that the chart
  // holds after the refresh.
  HmiChartRefresh(chart);

  const float units = HmiChartGetUnitsPerDivision(chart), offset = HmiChartGetOffset(chart);
  // The inverse of the mode 1 calculation: 5 units, offset 10 and 8 divisions give back minimum
  // -10 and maximum 8 * 5 - 10 = 30.
  if (r[kXMode] == 1) {
    WriteTyped(r, kXUnits, -offset, kXUnitsWord);
    WriteTyped(r, kXOffset, static_cast<float>(chart->xDivisions) * units - offset);
  } else {
    WriteTyped(r, kXUnits, units, kXUnitsWord);
    WriteTyped(r, kXOffset, offset);
  }
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    const HmiChartTrack* track = TrackOf(chart, i);
    if (track == nullptr) continue;
    const uint32_t unitsType = LeGet16(r + kYUnitsType + 2 * i), offsetType = LeGet16(r + kYOffsetType + 2 * i);
    const uint32_t unitsWord = LeGet32(r + kYUnits + 4 * i), offsetWord = LeGet32(r + kYOffset + 4 * i);
    // The same inverse for each track, with the y divisions. The mode must match the one used on
    // reading, or units would be written into a minimum.
    if (r[kYMode + i] == 1) {
      HmiWriteTypedValue(unitsType, unitsWord, -track->yOffset);
      HmiWriteTypedValue(offsetType, offsetWord,
                         static_cast<float>(chart->yDivisions) * track->yUnits - track->yOffset);
    } else {
      HmiWriteTypedValue(unitsType, unitsWord, track->yUnits);
      HmiWriteTypedValue(offsetType, offsetWord, track->yOffset);
    }
  }
  SetBool(LeGet32(r + kResetWord), 0);
}

// A linear search by record address, which keeps repeated registration from using up registry
// places.
bool Registered(uint32_t address) {
  for (uint32_t i = 0; i < g_charts.count(); ++i)
    if (g_charts.address(i) == address) return true;
  return false;
}
}  // namespace

// Handles border and visibility first and then hands over to Create, Refresh or DestroyChart by
// state. The border is drawn here and not by the chart object.
uint32_t Chart02(uint8_t* r) {
  if (r == nullptr) return 0;
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;
  HmiRect rect = HmiReadRect(r + kRect);
  // A record whose far corner has a zero coordinate is ignored in every state, including release.
  if (rect.x2 == 0 || rect.y2 == 0) return 0;
  const uint8_t type = r[kBorderType], w = r[kBorderWidth];
  if (!HmiControlReachable(&rect, type, w)) return 0;
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));
  const uint32_t borderColour = LeGet32(r + kBorderColour);

  if (state == kHmiStateRegister) {
    // A record registers once however often the program creates it.
    if (!Registered(AddressOf(r)) && !g_charts.add(AddressOf(r), kHmiChart02Version)) return 0;
    r[kDrawnVisible] = 0;
    if (visible) Video_DrawBorder(type, rect.x1, rect.y1, rect.x2, rect.y2, w, borderColour);
  } else {
    // The border is drawn only on the change from hidden to shown, and erased with the area on the
    // opposite change.
    if (visible && r[kDrawnVisible] == 0) {
      Video_DrawBorder(type, rect.x1, rect.y1, rect.x2, rect.y2, w, borderColour);
    } else if (!visible && r[kDrawnVisible] != 0) {
      HmiEraseBelow(rect, true, type, w);
      r[kDrawnVisible] = 0;
    }
    // A hidden chart takes no points. Its taken count stands still, so the first visible refresh
    // adds all elements that came in meanwhile. The drawn byte is already right here, as the line
    // at the end is not reached.
    if (state == kHmiStateRefresh && !visible) return 0;
  }
  // Must precede Create, which sizes the label margins from the current font.
  Video_SetFont(LeGet32(r + kFont));
  if (state == kHmiStateRegister) {
    // Stores the rectangle as it is after HmiControlReachable, which gets a pointer to it and may
    // have changed it.
    LePut16(r + 2, rect.x1);
    LePut16(r + 4, rect.y1);
    LePut16(r + 6, rect.x2);
    LePut16(r + 8, rect.y2);
    Create(r, rect, visible);
  } else if (state == kHmiStateRefresh) {
    Refresh(r);
  } else if (state == kHmiStateRelease) {
    // The record stays registered but has no chart; refreshes do nothing to the plot until state 1
    // builds a new one.
    DestroyChart(r);
  }
  r[kDrawnVisible] = visible ? 1 : 0;
  return 0;
}

// The charts are destroyed before the registry is cleared, because the registry is what leads to
// their records.
void HmiChartControlsReset() {
  for (uint32_t i = 0; i < g_charts.count(); ++i) {
    HmiRegistry::Entry e{};
    if (g_charts.entry(i, &e) && e.version == kHmiChart02Version && e.address != 0) DestroyChart(At(e.address));
  }
  g_charts.clear();
}

uint32_t HmiChartControlCount() { return g_charts.count(); }

// --- Trend ------------------------------------------------------------------

namespace {
// Trend record fields (from 140 on, the per-track layout of Chart02).
constexpr uint32_t kTrendStart = 16;
constexpr uint32_t kTrendStartMs = 20;
constexpr uint32_t kTrendLast = 24;
constexpr uint32_t kTrendLastMs = 28;
// Zero asks the next visible refresh for the border and a full redraw. Creation and release both
// set it to zero.
constexpr uint32_t kTrendDrawnOnce = 30;
constexpr uint32_t kTrendRect = 34;
constexpr uint32_t kTrendFont = 44;
constexpr uint32_t kTrendBorderType = 48;
constexpr uint32_t kTrendBorderWidth = 49;
constexpr uint32_t kTrendBorderColour = 52;
constexpr uint32_t kTrendBackground = 56;
constexpr uint32_t kTrendInterval = 60;
constexpr uint32_t kTrendViewOffset = 68;
// In the order of AxisFields: left track 84, left format 92, right track 76, right format 96.
constexpr AxisFields kTrendAxes{84, 92, 76, 96};
constexpr uint32_t kTrendGridOn = 100;
constexpr uint32_t kTrendXDivisions = 102;
constexpr uint32_t kTrendYDivisions = 104;
constexpr uint32_t kTrendState = 106;
constexpr uint32_t kTrendBottomStep = 108;
constexpr uint32_t kTrendSecondsPerDivision = 110;
constexpr uint32_t kTrendSecondsPerDivisionWord = 112;
constexpr uint32_t kTrendResetRequest = 116;
constexpr uint32_t kTrendVisibility = 120;
constexpr uint32_t kTrendResetWord = 124;
constexpr uint32_t kTrendBottomFormat = 128;
constexpr uint32_t kTrendBottomColour = 132;
constexpr uint32_t kTrendDotStep = 136;
// A 16-bit field, unlike the capacity of Chart02. Reading 32 bits here would take in the start of
// the marker values at 140.
constexpr uint32_t kTrendCapacity = 138;
constexpr uint8_t kTrendStateSample = 6;
constexpr uint8_t kTrendStateRefreshToo = 9;

HmiRegistry g_trends(kHmiTrendCapacity);
// Serialises the trends' refresh and sampling (and their creation, which
// replaces a chart object that a sampling task may be using). A halted
// task does not wait for it while the stop holds it: its trend call is left
// out.
std::timed_mutex g_trendLock;
// The thread that holds the trend lock through HmiLockTrends (the stop),
// none otherwise.
std::atomic<std::thread::id> g_trendHolder{};

// A default thread id equals that of no running thread, so this is false while nobody holds the
// lock through HmiLockTrends. Another thread can't see its own id here, which is why the test
// needs no lock.
bool HeldBySelf() { return g_trendHolder.load() == std::this_thread::get_id(); }

std::atomic<HmiTrendClock> g_clock{nullptr};

int32_t Now() {
  // The pointer is loaded once, so the null test and the call see the same clock even if it is
  // replaced in between.
  const HmiTrendClock clock = g_clock.load();
  return clock != nullptr ? clock() : static_cast<int32_t>(::time(nullptr));
}

bool TrendRegistered(uint32_t address) {
  for (uint32_t i = 0; i < g_trends.count(); ++i)
    if (g_trends.address(i) == address) return true;
  return false;
}

// In a trend the y word names a single variable, so element 0 is read on each sample, with sign.
float Variable(const uint8_t* r, uint32_t i) {
  return HmiReadTypedValue(r[kYArrayType + i], LeGet32(r + kYArray + 4 * i), 0, 1);
}

// Stands at x 0, the start time, so Restart must have set that time before.
void FirstSample(const uint8_t* r, HmiChartTrack* track, uint32_t i) {
  const float y = Variable(r, i), x = 0.0f;
  HmiChartTrackAdd(track, 1, &y, &x);
}

// Applies units and offset on each call, literals included, and knows no minimum and maximum mode,
// unlike ApplyYScale.
void SetTrackScale(const uint8_t* r, HmiChartTrack* track, uint32_t i) {
  HmiChartTrackSetUnits(track, HmiReadTypedValue(LeGet16(r + kYUnitsType + 2 * i), LeGet32(r + kYUnits + 4 * i), 0, 0));
  HmiChartTrackSetMinUnits(track, static_cast<float>(LeGet32(r + kMinUnits + 4 * i)));
  HmiChartTrackSetOffset(track,
                         HmiReadTypedValue(LeGet16(r + kYOffsetType + 2 * i), LeGet32(r + kYOffset + 4 * i), 0, 1));
}

// Sample x values are seconds since this start. Samples taken before it no longer fit the new time
// base, so the caller clears the tracks when it restarts a running trend.
void Restart(uint8_t* r, HmiChart* chart) {
  const int32_t now = Now();
  LePut32(r + kTrendStart, static_cast<uint32_t>(now));
  LePut16(r + kTrendStartMs, 0);
  HmiChartSetTimeBase(chart, now, 0);
}

// Builds the chart and takes a first sample of each variable but draws nothing; the first visible
// refresh does that. The caller holds the trend lock and has selected the font.
void CreateTrend(uint8_t* r, const HmiRect& rect) {
  DestroyChart(r);
  HmiChart* chart = NewChart(r);
  if (chart == nullptr) return;
  LePut16(r + 2, rect.x1);
  LePut16(r + 4, rect.y1);
  LePut16(r + 6, rect.x2);
  LePut16(r + 8, rect.y2);
  LePut32(r + kTrendLast, 0);
  HmiChartSetPosition(chart, rect.x1, rect.y1);
  HmiChartSetSize(chart, rect.x2 - rect.x1 + 1, rect.y2 - rect.y1 + 1);
  HmiChartSetDivisions(chart, LeGet16(r + kTrendXDivisions), LeGet16(r + kTrendYDivisions));
  HmiChartSetGridStep(chart, LeGet16(r + kTrendDotStep));
  HmiChartSetUnitsPerDivision(chart, Typed(r, kTrendSecondsPerDivision, false, kTrendSecondsPerDivisionWord));
  HmiChartSetFrameColour(chart, LeGet32(r + kFrameColour));
  HmiChartSetBackground(chart, LeGet32(r + kTrendBackground));
  HmiChartSetTimeLabels(chart, 1);
  HmiChartSetBottomFormat(chart, LeGet32(r + kTrendBottomFormat));
  if (r[kTrendGridOn] == 1) {
    HmiChartSetGrid(chart, 1);
    HmiChartSetGridColour(chart, LeGet32(r + kGridColour));
  }
  HmiChartSetOffset(chart, Typed(r, kTrendViewOffset, true));
  HmiChartSetHoldLast(chart, 1);
  HmiChartSetFixed(chart, 0);
  SetBottomLabels(chart, static_cast<int16_t>(LeGet16(r + kTrendBottomStep)));
  HmiChartSetBottomColour(chart, LeGet32(r + kTrendBottomColour));
  SetMarkers(r, chart, true);
  if (const uint32_t capacity = LeGet16(r + kTrendCapacity); capacity != 0) HmiChartSetCapacity(chart, capacity);
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    char name[16];
    snprintf(name, sizeof name, kTrendTrackName, static_cast<unsigned>(i));
    HmiChartTrack* track = HmiChartAddTrack(chart, name);
    if (track == nullptr) return;
    HmiChartTrackSetColour(track, LeGet32(r + kTrackColour + 4 * i));
    SetTrackScale(r, track, i);
    HmiChartTrackSetLabelStep(track, LeGet16(r + kLabelStep + 2 * i));
    HmiChartTrackSetLabelColour(track, LeGet32(r + kTrackColour + 4 * i));
    AddLines(r, track, i);
    HmiChartTrackSetVisible(track, HmiBoolWordTrue(LeGet32(r + kTrackVisible + 4 * i)) ? 1 : 0);
  }
  // Comes after the tracks are set up and before the first samples, whose x of 0 refers to this
  // start.
  Restart(r, chart);
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    if (HmiChartTrack* track = TrackOf(chart, i, kTrendTrackName); track != nullptr) FirstSample(r, track, i);
  }
  // The first sample counts as taken at the start, so with an interval of 5 the next is due at
  // start + 5.
  LePut32(r + kTrendLast, LeGet32(r + kTrendStart));
  SetAxisTracks(r, chart, 1, kTrendAxes);
  r[kTrendDrawnOnce] = 0;
}

// Draws the trend and exchanges scales with the program. It adds no periodic samples; those come
// from SampleTrend in a call of its own.
void RefreshTrend(uint8_t* r, const HmiRect& rect, bool visible) {
  const uint8_t type = r[kTrendBorderType], w = r[kTrendBorderWidth];
  // After creation or release the drawn byte says nothing about the screen, so the border is drawn
  // again with the plot.
  if (r[kTrendDrawnOnce] == 0) r[kDrawnVisible] = 0;
  // Nothing below runs for a hidden trend, so a reset request waits until it is visible. Sampling
  // goes on, since that path does not look at visibility.
  if (!visible) {
    if (r[kDrawnVisible] != 0) HmiEraseBelow(rect, true, type, w);
    r[kDrawnVisible] = 0;
    return;
  }
  if (r[kDrawnVisible] == 0)
    Video_DrawBorder(type, rect.x1, rect.y1, rect.x2, rect.y2, w, LeGet32(r + kTrendBorderColour));
  HmiChart* chart = ChartOf(r);
  if (chart != nullptr) {
    HmiChartSetUnitsPerDivision(chart, Typed(r, kTrendSecondsPerDivision, false, kTrendSecondsPerDivisionWord));
    HmiChartSetOffset(chart, Typed(r, kTrendViewOffset, true));
    SetMarkers(r, chart, false);
    const uint32_t resetRequest = LeGet32(r + kTrendResetRequest);
    const bool reset = resetRequest != 0 && *At(resetRequest) != 0;
    // Sets the new start before the loop, where each cleared track takes its first sample at x 0.
    if (reset) Restart(r, chart);
    for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
      if (LeGet32(r + kYArray + 4 * i) == 0) continue;
      HmiChartTrack* track = TrackOf(chart, i, kTrendTrackName);
      if (track == nullptr) continue;
      HmiChartTrackSetVisible(track, HmiBoolWordTrue(LeGet32(r + kTrackVisible + 4 * i)) ? 1 : 0);
      if (reset) {
        HmiChartTrackClear(track);
        FirstSample(r, track, i);
        // The sampling interval also counts from the new start.
        LePut32(r + kTrendLast, LeGet32(r + kTrendStart));
      }
      UpdateLines(r, chart, track, i);
      SetTrackScale(r, track, i);
      HmiChartTrackSetColour(track, LeGet32(r + kTrackColour + 4 * i));
      HmiChartTrackSetLabelColour(track, LeGet32(r + kTrackColour + 4 * i));
    }
    SetAxisTracks(r, chart, 0, kTrendAxes);
    // Limits the view after a reset and a new offset have been applied and before drawing. The
    // limited offset is what goes back to the program below.
    HmiChartClampOffset(chart);
    // The first drawing after creation or release must be complete; later ones leave it to the
    // chart what to draw.
    if (r[kTrendDrawnOnce] == 0) {
      HmiChartRedraw(chart);
      r[kTrendDrawnOnce] = 1;
    } else {
      HmiChartRefresh(chart);
    }
    WriteTyped(r, kTrendSecondsPerDivision, HmiChartGetUnitsPerDivision(chart), kTrendSecondsPerDivisionWord);
    WriteTyped(r, kTrendViewOffset, HmiChartGetOffset(chart));
    for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
      if (LeGet32(r + kYArray + 4 * i) == 0) continue;
      const HmiChartTrack* track = TrackOf(chart, i, kTrendTrackName);
      // Scales of hidden tracks are not written back, so their variables keep the program's
      // values.
      if (track == nullptr || track->visible == 0) continue;
      HmiWriteTypedValue(LeGet16(r + kYUnitsType + 2 * i), LeGet32(r + kYUnits + 4 * i), track->yUnits);
      HmiWriteTypedValue(LeGet16(r + kYOffsetType + 2 * i), LeGet32(r + kYOffset + 4 * i), track->yOffset);
    }
    SetBool(resetRequest, 0);
  }
  r[kDrawnVisible] = 1;
  SetBool(LeGet32(r + kTrendResetWord), 0);
}

// Adds one sample of each variable when the interval has passed. It draws nothing, so it can be
// called apart from the refresh.
void SampleTrend(uint8_t* r) {
  HmiChart* chart = ChartOf(r);
  if (chart == nullptr) return;
  const float interval = Typed(r, kTrendInterval, false);
  // Checked before the cast as in PointCount. Fractions are cut, so 2.9 seconds sample every 2; 0
  // or less takes a sample on each call.
  const uint32_t every = interval >= 4294967295.0f ? UINT32_MAX : interval > 0.0f ? static_cast<uint32_t>(interval) : 0;
  const int32_t start = static_cast<int32_t>(LeGet32(r + kTrendStart));
  const int32_t last = static_cast<int32_t>(LeGet32(r + kTrendLast));
  const int32_t now = Now();
  // A clock set back below the last sample takes a sample at once, so that
  // sampling does not wait for the clock to come back.
  const bool due = now < last || static_cast<int64_t>(now) >= static_cast<int64_t>(last) + every;
  // With the last sample at 1000 and an interval of 5, calls up to 1004 end here and 1005 samples.
  // The sum is formed in 64 bits, so a very long interval can't overflow it.
  if (!due) return;
  bool added = false;
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    HmiChartTrack* track = TrackOf(chart, i, kTrendTrackName);
    if (track == nullptr) continue;
    const float y = Variable(r, i);
    // A start at 1000 s and 500 ms with the clock at 1012 gives 11.5. The seconds are subtracted
    // as integers first, because a float can't hold a present-day clock time to the second.
    const float x = static_cast<float>(static_cast<int64_t>(now) - start) - LeGet16(r + kTrendStartMs) / 1000.0f;
    HmiChartTrackAdd(track, 1, &y, &x);
    added = true;
  }
  // The time of the last sample moves only if some track took one; otherwise the next call tries
  // again.
  if (added) {
    LePut16(r + kTrendLastMs, 0);
    LePut32(r + kTrendLast, static_cast<uint32_t>(now));
  }
}
}  // namespace

// Each state takes the trend lock for itself, after the checks that need no chart object. A call
// that does not get the lock returns 0 and changes nothing.
uint32_t Trend(uint8_t* r) {
  if (r == nullptr) return 0;
  const uint8_t state = r[kTrendState];
  if (state == kHmiStateInactive) return 0;
  HmiRect rect = HmiReadRect(r + kTrendRect);
  if (rect.x2 == 0 || rect.y2 == 0) return 0;
  if (!HmiControlReachable(&rect, r[kTrendBorderType], r[kTrendBorderWidth])) return 0;
  const bool visible = HmiBoolWordTrue(LeGet32(r + kTrendVisibility));
  switch (state) {
    case kHmiStateRegister: {
      std::unique_lock<std::timed_mutex> lock(g_trendLock, std::defer_lock);
      if (!HmiLockUnlessHalted(lock)) return 0;
      // A record registers once however often the program creates it; its
      // old chart object is destroyed, not left behind.
      if (!TrendRegistered(AddressOf(r)) && !g_trends.add(AddressOf(r), kHmiTrendVersion)) return 0;
      // The font is selected under the lock and before CreateTrend, which measures the label
      // margins with it.
      Video_SetFont(LeGet32(r + kTrendFont));
      CreateTrend(r, rect);
      return 0;
    }
    case kHmiStateRefresh:
    case kTrendStateRefreshToo: {
      std::unique_lock<std::timed_mutex> lock(g_trendLock, std::defer_lock);
      if (!HmiLockUnlessHalted(lock)) return 0;
      Video_SetFont(LeGet32(r + kTrendFont));
      RefreshTrend(r, rect, visible);
      return 0;
    }
    // Ignores visibility, so a trend collects samples while its page is not shown.
    case kTrendStateSample: {
      std::unique_lock<std::timed_mutex> lock(g_trendLock, std::defer_lock);
      if (!HmiLockUnlessHalted(lock)) return 0;
      SampleTrend(r);
      return 0;
    }
    case kHmiStateRelease: {
      std::unique_lock<std::timed_mutex> lock(g_trendLock, std::defer_lock);
      if (!HmiLockUnlessHalted(lock)) return 0;
      // Release frees the surfaces but keeps the chart and its samples, where Chart02 destroys the
      // object. The zero here makes the next visible refresh draw everything again.
      r[kTrendDrawnOnce] = 0;
      if (HmiChart* chart = ChartOf(r); chart != nullptr) HmiChartFreeSurfaces(chart);
      return 0;
    }
    default: return 0;
  }
}

void HmiLockTrends() {
  // The mutex is not recursive, so a second lock by the same thread must be avoided. Nested calls
  // are not counted: the first HmiUnlockTrends releases the lock.
  if (HeldBySelf()) return;
  g_trendLock.lock();
  g_trendHolder.store(std::this_thread::get_id());
}

void HmiUnlockTrends() {
  // A mutex must be unlocked by the thread that locked it, so calls from other threads do nothing.
  if (!HeldBySelf()) return;
  // Cleared while the lock is still held. After the unlock, another thread could already have
  // stored its id, and this would wipe it out.
  g_trendHolder.store(std::thread::id{});
  g_trendLock.unlock();
}

void HmiTrendsFree() {
  // Within the stop, which holds the lock already.
  std::unique_lock<std::timed_mutex> lock(g_trendLock, std::defer_lock);
  // Locks only when this thread does not hold the lock yet. A lock taken here ends with the
  // function; one taken by HmiLockTrends stays until HmiUnlockTrends.
  if (!HeldBySelf()) lock.lock();
  for (uint32_t i = 0; i < g_trends.count(); ++i) {
    HmiRegistry::Entry e{};
    if (g_trends.entry(i, &e) && e.version == kHmiTrendVersion && e.address != 0) DestroyChart(At(e.address));
  }
  g_trends.clear();
}

uint32_t HmiTrendCount() { return g_trends.count(); }

// Passing nullptr returns to the system time. Records keep the start and last times of the old
// clock until they restart or take a sample.
void HmiTrendSetClock(HmiTrendClock clock) { g_clock.store(clock); }
