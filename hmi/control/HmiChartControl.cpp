// Chart02: an X-Y chart of up to 8 tracks whose y values come from PLC
// arrays and whose x values come from one x array or a constant step. Each
// refresh adds the elements that were added since the last call.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <set>

#include "HmiBorders.h"
#include "HmiChart.h"
#include "HmiCharts.h"
#include "HmiControl.h"
#include "HmiControls.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiGeometry.h"
#include "HmiPage.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {
// Record fields.
constexpr uint32_t kDrawnVisible = 0;
constexpr uint32_t kChartField = 12;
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

constexpr uint16_t kNoMarker = 19;
constexpr uint16_t kNoLine = 17;

HmiRegistry g_charts(kHmiChart02Capacity);
// The chart objects that Chart02 made and has not destroyed: a record's
// chart field is trusted only when it names one of them.
std::set<HmiChart*> g_live;

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// A typed pair: the 16-bit type code at `at`, the word at `at` + 4.
float Typed(const uint8_t* r, uint32_t at, bool literalSigned) {
  return HmiReadTypedValue(LeGet16(r + at), LeGet32(r + at + 4), 0, literalSigned ? 1 : 0);
}
void WriteTyped(const uint8_t* r, uint32_t at, float value) {
  HmiWriteTypedValue(LeGet16(r + at), LeGet32(r + at + 4), value);
}

HmiChart* ChartOf(const uint8_t* r) {
  HmiChart* chart = reinterpret_cast<HmiChart*>(static_cast<uintptr_t>(LeGet32(r + kChartField)));
  return g_live.count(chart) != 0 ? chart : nullptr;
}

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
  if (address == 0 || width == 0) return UINT32_MAX;
  const uint32_t room = KwModPlcAreaRoom(At(address));
  return room == 0 ? UINT32_MAX : room / width;
}

// The points to show: the point count cut to an unsigned integer, limited
// to the maximum point count and to the elements that every array holds.
uint32_t PointCount(const uint8_t* r) {
  const float value = Typed(r, kCount, false);
  uint32_t n = value >= 4294967295.0f ? UINT32_MAX : value > 0.0f ? static_cast<uint32_t>(value) : 0;
  const uint32_t limit = LeGet32(r + kMaxCount);
  if (limit != 0 && limit < n) n = limit;
  if (LeGet16(r + kXArrayType) != kHmiTypeLiteral)
    n = std::min(n, ElementsHeld(LeGet32(r + kXArray), LeGet16(r + kXArrayType)));
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    const uint32_t address = LeGet32(r + kYArray + 4 * i);
    if (address != 0) n = std::min(n, ElementsHeld(address, r[kYArrayType + i]));
  }
  return n;
}

// The chart track made for record track i, or nullptr.
HmiChartTrack* TrackOf(HmiChart* chart, uint32_t i) {
  char name[16];
  snprintf(name, sizeof name, "Track%u", static_cast<unsigned>(i));
  for (HmiChartTrack& t : chart->tracks)
    if (t.exists != 0 && t.name != nullptr && strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

// Adds the elements [from, n) of track i's arrays.
void AddPoints(const uint8_t* r, HmiChartTrack* track, uint32_t i, uint32_t from, uint32_t n) {
  const uint32_t xType = LeGet16(r + kXArrayType), xWord = LeGet32(r + kXArray);
  const uint32_t yType = r[kYArrayType + i], yWord = LeGet32(r + kYArray + 4 * i);
  for (uint32_t k = from; k < n; ++k) {
    float x;
    if (xType == kHmiTypeLiteral) {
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
  bool setUnits = false, setOffset = false;
  float units = 0, offset = 0;
};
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
    if (minimum > maximum) return s;
    if (!forced && unitsType == kHmiTypeLiteral && offsetType == kHmiTypeLiteral) return s;
    s.units = divisions > 0 ? (maximum - minimum) / static_cast<float>(divisions) : 0.0f;
    s.offset = -minimum;
    s.setUnits = s.setOffset = true;
    return s;
  }
  s.units = HmiReadTypedValue(unitsType, unitsWord, 0, 0);
  s.offset = HmiReadTypedValue(offsetType, offsetWord, 0, 1);
  s.setUnits = unitsType != kHmiTypeLiteral || forced;
  s.setOffset = offsetType != kHmiTypeLiteral || forced;
  return s;
}

void ApplyYScale(const uint8_t* r, HmiChart* chart, HmiChartTrack* track, uint32_t i, bool forced) {
  const Scale s = ReadScale(r, kYUnits + 4 * i, kYOffset + 4 * i, kYUnitsType + 2 * i, kYOffsetType + 2 * i,
                            r[kYMode + i], chart->yDivisions, forced);
  if (s.setUnits) HmiChartTrackSetUnits(track, s.units);
  if (s.setOffset) HmiChartTrackSetOffset(track, s.offset);
}

// The x words are typed pairs: type code first, word 4 bytes later.
void ApplyXScale(const uint8_t* r, HmiChart* chart, bool forced) {
  const uint8_t mode = r[kXMode];
  const uint32_t unitsType = LeGet16(r + kXUnits), offsetType = LeGet16(r + kXOffset);
  const uint32_t unitsWord = LeGet32(r + kXUnits + 4), offsetWord = LeGet32(r + kXOffset + 4);
  Scale s;
  if (mode == 1) {
    const float minimum = HmiReadTypedValue(unitsType, unitsWord, 0, 1);
    const float maximum = HmiReadTypedValue(offsetType, offsetWord, 0, 1);
    if (minimum > maximum) return;
    if (!forced && unitsType == kHmiTypeLiteral && offsetType == kHmiTypeLiteral) return;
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

void SetMarkers(const uint8_t* r, HmiChart* chart, bool create) {
  for (uint32_t m = 0; m < kHmiChartMarkers; ++m) {
    const uint32_t type = LeGet16(r + kMarkerType + 2 * m);
    if (type == kNoMarker) continue;
    const float x = HmiReadTypedValue(type, LeGet32(r + kMarkerValue + 4 * m), 0, 1);
    HmiChartXMarker* marker = create ? HmiChartAddMarker(chart, x) : HmiChartMarker(chart, m);
    if (marker == nullptr) continue;
    if (marker->x != x) {
      marker->x = x;
      chart->plotDirty = 1;
    }
    marker->colour = LeGet32(r + kMarkerColour + 4 * m);
  }
}

float LineValue(const uint8_t* r, uint32_t i, uint32_t j) {
  return HmiReadTypedValue(LeGet16(r + kLineType + 2 * (3 * i + j)), LeGet32(r + kLineValue + 4 * (3 * i + j)), 0, 1);
}

void SetAxisTracks(const uint8_t* r, HmiChart* chart, uint8_t margins) {
  const auto number = [&](uint32_t at) {
    const float v = Typed(r, at, false);
    return v >= 1.0f && v <= 8.0f ? static_cast<int32_t>(v) : 0;
  };
  HmiChartSetAxisTracks(chart, margins, number(kLeftTrack), LeGet32(r + kLeftFormat), number(kRightTrack),
                        LeGet32(r + kRightFormat));
}

void SetBool(uint32_t address, uint8_t value) {
  if (address != 0) *At(address) = value;
}

// State 1: the chart object with its tracks and first points.
void Create(uint8_t* r, const HmiRect& rect, bool visible) {
  DestroyChart(r);
  HmiChart* chart = new (std::nothrow) HmiChart;
  if (chart == nullptr) return;
  HmiChartCreate(chart);
  g_live.insert(chart);
  LePut32(r + kChartField, AddressOf(chart));
  LePut32(r + kTaken, 0);
  HmiChartSetPosition(chart, rect.x1, rect.y1);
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
  const int16_t step = static_cast<int16_t>(LeGet16(r + kBottomStep));
  HmiChartSetBottomLabelStep(chart, step);
  if (step != 0) {
    const HmiFont* font = HmiGetCurrentFont();
    const int32_t fw = font != nullptr ? font->width : 0, fh = font != nullptr ? font->height : 0;
    HmiChartSetBottomMargin(chart, fh + 8);
    HmiChartSetLeftMargin(chart, 3 * fw + 8);
    HmiChartSetRightMargin(chart, 3 * fw + 8);
  }
  HmiChartSetBottomColour(chart, LeGet32(r + kBottomColour));
  SetMarkers(r, chart, true);

  if (LeGet32(r + kCount + 4) == 0) return;
  const uint32_t n = PointCount(r);
  if (const uint32_t capacity = LeGet32(r + kCapacity); capacity != 0) HmiChartSetCapacity(chart, capacity);
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    char name[16];
    snprintf(name, sizeof name, "Track%u", static_cast<unsigned>(i));
    HmiChartTrack* track = HmiChartAddTrack(chart, name);
    if (track == nullptr) return;
    ApplyYScale(r, chart, track, i, true);
    HmiChartTrackSetColour(track, LeGet32(r + kTrackColour + 4 * i));
    HmiChartTrackSetLabelColour(track, LeGet32(r + kTrackColour + 4 * i));
    HmiChartTrackSetMinUnits(track, static_cast<float>(LeGet32(r + kMinUnits + 4 * i)));
    HmiChartTrackSetLabelStep(track, LeGet16(r + kLabelStep + 2 * i));
    HmiChartTrackSetLineWidth(track, r[kLineWidth + i]);
    for (uint32_t j = 0; j < kHmiChartLines; ++j) {
      if (LeGet16(r + kLineType + 2 * (3 * i + j)) == kNoLine) continue;
      HmiChartLine* line = HmiChartTrackAddLine(track, LineValue(r, i, j));
      if (line == nullptr) continue;
      line->colour = LeGet32(r + kLineColour + 4 * (3 * i + j));
      if (const uint32_t label = LeGet32(r + kLineLabel + 4 * (3 * i + j)); label != 0)
        line->label = reinterpret_cast<const char*>(At(label));
    }
    AddPoints(r, track, i, 0, n);
    HmiChartTrackSetVisible(track, HmiBoolWordTrue(LeGet32(r + kTrackVisible + 4 * i)) ? 1 : 0);
  }
  LePut32(r + kTaken, n);
  ApplyXScale(r, chart, true);
  SetAxisTracks(r, chart, 1);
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
    if (n < taken) {
      clear = true;
    } else {
      from = taken;
    }
  }
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    HmiChartTrack* track = TrackOf(chart, i);
    if (track == nullptr) continue;
    const uint8_t visible = HmiBoolWordTrue(LeGet32(r + kTrackVisible + 4 * i)) ? 1 : 0;
    if (visible != track->visible) {
      HmiChartTrackSetVisible(track, visible);
      chart->plotDirty = 1;
    }
    if (clear) HmiChartTrackClear(track);
    if (from < n) {
      AddPoints(r, track, i, from, n);
      added = true;
    }
    for (uint32_t j = 0; j < kHmiChartLines; ++j) {
      HmiChartLine* line = HmiChartTrackLine(track, j);
      if (line == nullptr) continue;
      const float value = LineValue(r, i, j);
      if (line->value != value) {
        line->value = value;
        chart->plotDirty = 1;
      }
    }
    ApplyYScale(r, chart, track, i, added);
    HmiChartTrackSetMinUnits(track, static_cast<float>(LeGet32(r + kMinUnits + 4 * i)));
    HmiChartTrackSetColour(track, LeGet32(r + kTrackColour + 4 * i));
    HmiChartTrackSetLabelColour(track, LeGet32(r + kTrackColour + 4 * i));
  }
  if (reset) SetBool(resetRequest, 0);
  LePut32(r + kTaken, n);
  ApplyXScale(r, chart, added);
  SetAxisTracks(r, chart, 0);
  HmiChartRefresh(chart);

  const float units = HmiChartGetUnitsPerDivision(chart), offset = HmiChartGetOffset(chart);
  if (r[kXMode] == 1) {
    WriteTyped(r, kXUnits, -offset);
    WriteTyped(r, kXOffset, static_cast<float>(chart->xDivisions) * units - offset);
  } else {
    WriteTyped(r, kXUnits, units);
    WriteTyped(r, kXOffset, offset);
  }
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    if (LeGet32(r + kYArray + 4 * i) == 0) continue;
    const HmiChartTrack* track = TrackOf(chart, i);
    if (track == nullptr) continue;
    const uint32_t unitsType = LeGet16(r + kYUnitsType + 2 * i), offsetType = LeGet16(r + kYOffsetType + 2 * i);
    const uint32_t unitsWord = LeGet32(r + kYUnits + 4 * i), offsetWord = LeGet32(r + kYOffset + 4 * i);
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

bool Registered(uint32_t address) {
  for (uint32_t i = 0; i < g_charts.count(); ++i)
    if (g_charts.address(i) == address) return true;
  return false;
}
}  // namespace

uint32_t Chart02(uint8_t* r) {
  if (r == nullptr) return 0;
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;
  HmiRect rect = HmiReadRect(r + kRect);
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
    if (visible && r[kDrawnVisible] == 0) {
      Video_DrawBorder(type, rect.x1, rect.y1, rect.x2, rect.y2, w, borderColour);
    } else if (!visible && r[kDrawnVisible] != 0) {
      HmiEraseBelow(rect, true, type, w);
      r[kDrawnVisible] = 0;
    }
    if (state == kHmiStateRefresh && !visible) return 0;
  }
  Video_SetFont(LeGet32(r + kFont));
  if (state == kHmiStateRegister) {
    LePut16(r + 2, rect.x1);
    LePut16(r + 4, rect.y1);
    LePut16(r + 6, rect.x2);
    LePut16(r + 8, rect.y2);
    Create(r, rect, visible);
  } else if (state == kHmiStateRefresh) {
    Refresh(r);
  } else if (state == kHmiStateRelease) {
    DestroyChart(r);
  }
  r[kDrawnVisible] = visible ? 1 : 0;
  return 0;
}

void HmiChartControlsReset() {
  for (uint32_t i = 0; i < g_charts.count(); ++i) {
    HmiRegistry::Entry e{};
    if (g_charts.entry(i, &e) && e.version == kHmiChart02Version && e.address != 0) DestroyChart(At(e.address));
  }
  g_charts.clear();
}

uint32_t HmiChartControlCount() { return g_charts.count(); }
