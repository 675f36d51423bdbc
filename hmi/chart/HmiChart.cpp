// The chart object's model: defaults, setters, tracks and their sample
// rings, the x-axis fit and the autoscale of a track. The drawing is in
// HmiChartDraw.cpp.
#include "HmiChart.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "HmiChartInternal.h"
#include "KwModuleSupport.h"

namespace {

// Samples per track beyond which a capacity is refused: two rings of this
// many floats for each of 8 tracks already take 64 MiB.
constexpr uint32_t kMaxCapacity = 1u << 20;

// Values that HmiChartCreate and HmiChartAddTrack give to a new chart and a new track.
constexpr int32_t kDefaultMargin = 8;
constexpr uint32_t kDefaultGrid = 192;
constexpr uint32_t kDefaultFrame = 255;
constexpr float kDefaultUnits = 10.0f;
constexpr int32_t kDefaultDivisions = 10;
constexpr uint32_t kDefaultDotStep = 5;
constexpr uint8_t kDefaultLineWidth = 2;

// Infinite and NaN y values count as gaps too, which keeps them out of minY and maxY.
bool HasSample(float x, float y) { return x != kHmiChartEmpty && y != kHmiChartEmpty && isfinite(y); }

// The range starts inverted, so the first sample replaces both ends through min and max, and minY
// <= maxY later tells whether there was a sample at all.
void ResetRange(HmiChartTrack* t) {
  t->minY = kHmiChartEmpty;
  t->maxY = -kHmiChartEmpty;
  t->rangeStale = 0;
}

// Null rings are allowed here, because a track of capacity 0 has none.
void ClearRings(HmiChartTrack* t) {
  if (t->xs != nullptr) std::fill_n(t->xs, t->capacity, kHmiChartEmpty);
  if (t->ys != nullptr) std::fill_n(t->ys, t->capacity, kHmiChartEmpty);
  t->writeIndex = t->scanIndex = t->count = 0;
  t->newestX = t->extent = 0;
  ResetRange(t);
}

// Two rings of n slots, all empty; false (nothing allocated) when the memory
// cannot be had.
bool NewRings(uint32_t n, float** xs, float** ys) {
  *xs = *ys = nullptr;
  // Zero slots is a success with null rings; HmiChartTrackAdd then ignores samples for that track.
  if (n == 0) return true;
  *xs = new (std::nothrow) float[n];
  *ys = new (std::nothrow) float[n];
  if (*xs == nullptr || *ys == nullptr) {
    // Either allocation may have failed alone; delete[] on a null pointer does nothing, so both
    // can be released without a test.
    delete[] * xs;
    delete[] * ys;
    *xs = *ys = nullptr;
    return false;
  }
  std::fill_n(*xs, n, kHmiChartEmpty);
  std::fill_n(*ys, n, kHmiChartEmpty);
  return true;
}

// Leaves the pointers dangling, so the caller must overwrite the record straight afterwards, as
// HmiChartDestroy and HmiChartAddTrack do.
void FreeTrack(HmiChartTrack* t) {
  delete[] t->xs;
  delete[] t->ys;
  free(t->name);
}

// NaN fails the comparison and becomes 0 like a negative value; infinity is cut to FLT_MAX.
float NonNegative(float u) { return u > 0 ? std::min(u, FLT_MAX) : 0.0f; }

void SetMargin(int32_t* margin, int32_t pixels) { *margin = std::max(pixels, 0); }

}  // namespace

// --- helpers shared with the drawing ----------------------------------------

int32_t HmiChartWidth(const HmiChart* c) {
  // The corners are inclusive: x1 = 10 and x2 = 19 make a width of 10. The 64-bit sum cannot
  // overflow for extreme corners, and a reversed pair gives 0.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{c->x2} - c->x1 + 1, 0, INT32_MAX));
}
int32_t HmiChartHeight(const HmiChart* c) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{c->y2} - c->y1 + 1, 0, INT32_MAX));
}

void HmiChartUpdateSpan(HmiChart* c) {
  c->span = c->unitsPerDivision * static_cast<float>(c->xDivisions);
  // With 10 units in each of 10 divisions the span is 100, and a plot 500 pixels wide gets 5
  // pixels per unit. The product can overflow to infinity for huge units; the scale is then 0
  // instead of a meaningless quotient.
  c->pixelsPerUnit = c->span > 0 && isfinite(c->span) ? static_cast<float>(c->plotWidth) / c->span : 0.0f;
}

void HmiChartUpdateExtents(HmiChart* c) {
  c->newestX = 0;
  c->dataExtent = 0;
  bool any = false;
  for (const HmiChartTrack& t : c->tracks) {
    if (!t.used || t.count == 0) continue;
    // The first track with samples sets the value outright, since a maximum taken against the
    // initial 0 would be wrong when all x values are negative.
    c->newestX = any ? std::max(c->newestX, t.newestX) : t.newestX;
    c->dataExtent = std::max(c->dataExtent, t.extent);
    any = true;
  }
}

// --- the chart --------------------------------------------------------------

void HmiChartCreate(HmiChart* c) {
  *c = HmiChart{};
  c->marginLeft = c->marginRight = c->marginBottom = c->marginTop = kDefaultMargin;
  c->grid = kDefaultGrid;
  c->frame = kDefaultFrame;
  c->unitsPerDivision = kDefaultUnits;
  c->xDivisions = c->yDivisions = kDefaultDivisions;
  c->dotStep = kDefaultDotStep;
  c->bottomStep = 1;
  c->fit = 1;
  c->capacity = kHmiChartDefaultCapacity;
  c->layoutDirty = 1;
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    // The index and owner link belong to the slot. The link lets track setters mark this chart
    // dirty, and it also means that a chart record must not be copied or moved while in use.
    c->tracks[i].index = static_cast<int32_t>(i);
    c->tracks[i].owner = c;
    ResetRange(&c->tracks[i]);
  }
  HmiChartUpdateSpan(c);
}

void HmiChartDestroy(HmiChart* c) {
  // Surfaces and rings must go before the record is zeroed, which erases the only pointers to them
  // held here.
  HmiChartFreeSurfaces(c);
  for (HmiChartTrack& t : c->tracks) FreeTrack(&t);
  *c = HmiChart{};
}

void HmiChartSetPosition(HmiChart* c, int32_t x1, int32_t y1) {
  // Width and height are derived from both corners, so they must be read before x1 and y1 move.
  const int32_t w = HmiChartWidth(c), h = HmiChartHeight(c);
  c->x1 = x1;
  c->y1 = y1;
  HmiChartSetSize(c, w, h);
}

void HmiChartSetSize(HmiChart* c, int32_t width, int32_t height) {
  // The far corner is inclusive: x1 = 10 with a width of 100 gives x2 = 109. A width of 0 puts x2
  // one below x1, which HmiChartWidth reads back as 0.
  c->x2 = static_cast<int32_t>(std::clamp<int64_t>(int64_t{c->x1} + width - 1, INT32_MIN, INT32_MAX));
  c->y2 = static_cast<int32_t>(std::clamp<int64_t>(int64_t{c->y1} + height - 1, INT32_MIN, INT32_MAX));
}

void HmiChartSetDivisions(HmiChart* c, int32_t xDivisions, int32_t yDivisions) {
  // At least one division keeps HmiChartFitX from dividing by zero. The span depends on the count
  // and is recomputed at once.
  c->xDivisions = std::max(xDivisions, 1);
  c->yDivisions = std::max(yDivisions, 1);
  HmiChartUpdateSpan(c);
}

void HmiChartSetGridStep(HmiChart* c, uint32_t pixels) { c->dotStep = pixels; }
void HmiChartSetBackground(HmiChart* c, uint32_t colour) { c->background = colour; }
void HmiChartSetFrameColour(HmiChart* c, uint32_t colour) { c->frame = colour; }
void HmiChartSetGridColour(HmiChart* c, uint32_t colour) { c->grid = colour; }
void HmiChartSetGrid(HmiChart* c, uint8_t on) {
  c->gridOn = on;
  // The grid is part of the background image, which is drawn once per layout, so the layout must
  // be redone; markers need just the plot.
  c->layoutDirty = 1;
}
void HmiChartSetMarkers(HmiChart* c, uint8_t on) {
  c->markersOn = on;
  c->plotDirty = 1;
}
void HmiChartSetHoldLast(HmiChart* c, uint8_t on) { c->holdLast = on; }
void HmiChartSetFixed(HmiChart* c, uint8_t fixed) { c->fixed = fixed; }
void HmiChartSetTicks(HmiChart* c, uint16_t xMajor, uint16_t xMinor, uint16_t yMajor, uint16_t yMinor) {
  c->xMajorTicks = xMajor;
  c->xMinorTicks = xMinor;
  c->yMajorTicks = yMajor;
  c->yMinorTicks = yMinor;
}
void HmiChartSetBottomLabelStep(HmiChart* c, int32_t n) { c->bottomStep = std::max(n, 0); }
void HmiChartSetLeftMargin(HmiChart* c, int32_t pixels) { SetMargin(&c->marginLeft, pixels); }
void HmiChartSetRightMargin(HmiChart* c, int32_t pixels) { SetMargin(&c->marginRight, pixels); }
void HmiChartSetBottomMargin(HmiChart* c, int32_t pixels) { SetMargin(&c->marginBottom, pixels); }
void HmiChartSetBottomFormat(HmiChart* c, uint32_t format) { c->bottomFormat = format; }
void HmiChartSetBottomColour(HmiChart* c, uint32_t colour) { c->bottomColour = colour; }
void HmiChartSetTimeLabels(HmiChart* c, uint8_t on) { c->timeMode = on; }
void HmiChartSetTimeBase(HmiChart* c, int32_t seconds, uint32_t ms) {
  c->timeBase = seconds;
  c->timeBaseMs = ms;
}

uint32_t HmiChartSetCapacity(HmiChart* c, uint32_t n) {
  // An unchanged capacity returns before anything is touched, so the samples survive this case.
  if (n == c->capacity) return 1;
  if (n > kMaxCapacity) {
    KwModLog(kKwLogModError, "!! HMI chart: a capacity of %u samples is refused (at most %u)", n, kMaxCapacity);
    return 0;
  }
  // All rings or none: a failure leaves every track as it was.
  float* xs[kHmiChartTracks] = {};
  float* ys[kHmiChartTracks] = {};
  c->resizing = 1;
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    // NewRings has already released the pair that failed, so only the pairs of earlier slots are
    // freed. Slots that were never created hold null there.
    if (!c->tracks[i].exists || NewRings(n, &xs[i], &ys[i])) continue;
    for (uint32_t k = 0; k < i; ++k) {
      delete[] xs[k];
      delete[] ys[k];
    }
    c->resizing = 0;
    KwModLog(kKwLogModError, "!! HMI chart: no memory for %u samples per track", n);
    return 0;
  }
  // Nothing can fail from here on. The chart's own capacity also sets the ring size of tracks
  // added later.
  c->capacity = n;
  for (uint32_t i = 0; i < kHmiChartTracks; ++i) {
    HmiChartTrack& t = c->tracks[i];
    if (!t.exists) continue;
    delete[] t.xs;
    delete[] t.ys;
    t.xs = xs[i];
    t.ys = ys[i];
    t.capacity = n;
    // The new rings are already empty, but the indices, count, extent and range still describe the
    // old samples and must be reset with them.
    ClearRings(&t);
  }
  c->resizing = 0;
  c->plotDirty = 1;
  return 1;
}

void HmiChartSetUnitsPerDivision(HmiChart* c, float u) {
  u = NonNegative(u);
  // Zero, and with it negative or NaN input, switches to automatic fitting. The 1.0 holds until
  // HmiChartRefresh calls HmiChartFitX.
  if (u == 0) {
    c->autoX = 1;
    c->unitsPerDivision = 1.0f;
    c->plotDirty = 1;
  } else {
    c->autoX = 0;
    if (u != c->unitsPerDivision) c->plotDirty = 1;
    c->unitsPerDivision = u;
  }
  HmiChartUpdateSpan(c);
}

float HmiChartGetUnitsPerDivision(const HmiChart* c) { return c->unitsPerDivision; }

void HmiChartSetOffset(HmiChart* c, float offset) {
  if (offset != c->offset) c->plotDirty = 1;
  c->offset = offset;
}

float HmiChartGetOffset(const HmiChart* c) { return c->offset; }

HmiChartTrack* HmiChartTracks(HmiChart* c) { return c->tracks; }

HmiChartTrack* HmiChartAddTrack(HmiChart* c, const char* name) {
  HmiChartTrack* t =
      std::find_if(std::begin(c->tracks), std::end(c->tracks), [](const HmiChartTrack& k) { return !k.used; });
  if (t == std::end(c->tracks)) return nullptr;
  // Name and rings are obtained before the slot is touched, so running out of memory leaves it as
  // it was.
  char* copy = strdup(name != nullptr ? name : "");
  float *xs = nullptr, *ys = nullptr;
  if (copy == nullptr || !NewRings(c->capacity, &xs, &ys)) {
    free(copy);
    KwModLog(kKwLogModError, "!! HMI chart: no memory for a track of %u samples", c->capacity);
    return nullptr;
  }
  // Releases what the slot may still own before the record is overwritten; the null pointers of a
  // fresh slot do no harm.
  FreeTrack(t);
  // The slot number must outlive the reset of the record.
  const int32_t index = t->index;
  *t = HmiChartTrack{};
  t->index = index;
  t->owner = c;
  t->name = copy;
  t->xs = xs;
  t->ys = ys;
  t->capacity = c->capacity;
  t->lineWidth = kDefaultLineWidth;
  t->yUnits = 1.0f;
  t->labelStep = 1;
  t->exists = t->used = t->visible = 1;
  ClearRings(t);
  return t;
}

HmiChartXMarker* HmiChartAddMarker(HmiChart* c, float x) {
  for (HmiChartXMarker& m : c->markers) {
    if (m.on) continue;
    m.on = 1;
    m.x = x;
    c->plotDirty = 1;
    return &m;
  }
  return nullptr;
}

HmiChartXMarker* HmiChartMarker(HmiChart* c, uint32_t index) {
  // Returns the marker whether or not it is on, unlike HmiChartTrackLine.
  return index < kHmiChartMarkers ? &c->markers[index] : nullptr;
}

void HmiChartSetAxisTracks(HmiChart* c, uint8_t margins, int32_t leftNumber, uint32_t leftFormat, int32_t rightNumber,
                           uint32_t rightFormat) {
  // Numbers count from 1, so 1 selects tracks[0]. The format is stored in the track itself: if
  // both axes name the same track, the right format wins because it is selected second.
  auto select = [c](int32_t n, uint32_t format) -> HmiChartTrack* {
    if (n < 1 || n > static_cast<int32_t>(kHmiChartTracks) || !c->tracks[n - 1].used) return nullptr;
    c->tracks[n - 1].labelFormat = format;
    return &c->tracks[n - 1];
  };
  c->leftTrack = select(leftNumber, leftFormat);
  c->rightTrack = select(rightNumber, rightFormat);
  if (!margins) return;
  const HmiChartFontSize f = HmiChartFont();
  // Room for six characters and 8 pixels: a font 8 pixels wide gives a margin of 56.
  if (c->leftTrack != nullptr) c->marginLeft = 6 * f.width + 8;
  if (c->rightTrack != nullptr) c->marginRight = 6 * f.width + 8;
  if (c->leftTrack != nullptr || c->rightTrack != nullptr) {
    // Top and bottom margins are only raised here, so a larger one already set stays.
    c->marginTop = std::max(c->marginTop, f.height / 2 + 2);
    c->marginBottom = std::max(c->marginBottom, f.height / 2 + 2);
  }
}

void HmiChartClampOffset(HmiChart* c) {
  // An X-Y chart keeps its offset, which HmiChartFitX sets to the negated oldest x and which may
  // therefore be negative.
  if (c->fixed) return;
  HmiChartUpdateExtents(c);
  float offset = c->offset;
  // The negated comparison also sends NaN to 0. A span wider than the data leaves nothing to
  // scroll to.
  if (!(offset > 0) || c->span > c->dataExtent) {
    offset = 0;
  } else {
    // With an extent of 250 and a span of 100, an offset of 400 becomes 150.
    offset = std::min(offset, c->dataExtent - c->span);
  }
  HmiChartSetOffset(c, offset);
}

float HmiChartFitX(HmiChart* c) {
  bool any = false;
  float extent = 0, newest = 0, oldest = 0;
  for (const HmiChartTrack& t : c->tracks) {
    if (!t.used || t.count == 0) continue;
    extent = any ? std::max(extent, t.extent) : t.extent;
    newest = any ? std::max(newest, t.newestX) : t.newestX;
    // Each track's oldest x is recovered from its newest x and its extent, so the rings need not
    // be read.
    oldest = any ? std::min(oldest, t.newestX - t.extent) : t.newestX - t.extent;
    any = true;
  }
  if (!any) return c->unitsPerDivision;
  const float divisions = static_cast<float>(c->xDivisions);
  // A fixed chart must cover all tracks together, a trend just the longest one. Tracks over x 0 to
  // 10 and 50 to 60 with 10 divisions give 6 units per division when fixed, but 1 for a trend.
  float units = c->fixed ? (newest - oldest) / divisions : extent / divisions;
  const float offset = c->fixed ? -oldest : 0.0f;
  // A single sample (or samples at one x) has no extent: keep one unit per
  // division so that the view still has a width.
  if (!(units > 0) || !isfinite(units)) units = 1.0f;
  if (units != c->unitsPerDivision) c->plotDirty = 1;
  c->unitsPerDivision = units;
  HmiChartSetOffset(c, offset);
  HmiChartUpdateSpan(c);
  return units;
}

void HmiChartRefresh(HmiChart* c) {
  if (c->autoX) {
    // While this is set, HmiChartRedraw returns at once, so a redraw asked for during the fit
    // cannot start another one.
    c->busy = 1;
    HmiChartFitX(c);
    c->busy = 0;
  }
  HmiChartDraw(c);
}

void HmiChartRedraw(HmiChart* c) {
  if (c->busy) return;
  c->layoutDirty = 1;
  HmiChartRefresh(c);
}

// --- tracks -----------------------------------------------------------------

void HmiChartTrackSetColour(HmiChartTrack* t, uint32_t colour) { t->colour = colour; }
void HmiChartTrackSetLabelColour(HmiChartTrack* t, uint32_t colour) { t->labelColour = colour; }
void HmiChartTrackSetLabelStep(HmiChartTrack* t, uint32_t n) { t->labelStep = std::max(n, 1u); }
void HmiChartTrackSetLabelFormat(HmiChartTrack* t, uint32_t format) { t->labelFormat = format; }
void HmiChartTrackSetLineWidth(HmiChartTrack* t, uint8_t pixels) { t->lineWidth = pixels; }
void HmiChartTrackSetVisible(HmiChartTrack* t, uint8_t visible) {
  // The comparison has to come before the assignment, or a change would never be noticed.
  if (visible != t->visible && t->owner != nullptr) t->owner->plotDirty = 1;
  t->visible = visible;
}

void HmiChartTrackSetOffset(HmiChartTrack* t, float offset) {
  if (offset != t->yOffset && t->owner != nullptr) t->owner->plotDirty = 1;
  t->yOffset = offset;
}

void HmiChartTrackSetUnits(HmiChartTrack* t, float u) {
  u = NonNegative(u);
  const float before = t->yUnits;
  // As for the x axis, 0 asks for the automatic scale; the 1.0 stands until a scale is computed.
  if (u == 0) {
    t->automatic = 1;
    t->yUnits = 1.0f;
  } else {
    t->automatic = 0;
    t->yUnits = u;
  }
  if (t->yUnits != before && t->owner != nullptr) t->owner->plotDirty = 1;
}

void HmiChartTrackSetMinUnits(HmiChartTrack* t, float u) { t->minUnits = u; }

HmiChartLine* HmiChartTrackAddLine(HmiChartTrack* t, float value) {
  for (HmiChartLine& l : t->lines) {
    if (l.on) continue;
    l.on = 1;
    l.value = value;
    if (t->owner != nullptr) t->owner->plotDirty = 1;
    return &l;
  }
  return nullptr;
}

HmiChartLine* HmiChartTrackLine(HmiChartTrack* t, uint32_t index) {
  return index < kHmiChartLines && t->lines[index].on ? &t->lines[index] : nullptr;
}

void HmiChartTrackClear(HmiChartTrack* t) { ClearRings(t); }

void HmiChartTrackAdd(HmiChartTrack* t, uint32_t n, const float* ys, const float* xs) {
  // A track without rings drops the samples silently.
  if (n == 0 || ys == nullptr || xs == nullptr || t->capacity == 0 || t->xs == nullptr || t->ys == nullptr) return;
  // Of more pairs than the ring holds only the last `capacity` stay.
  const uint32_t skip = n > t->capacity ? n - t->capacity : 0;
  // With a capacity of 4 and 6 pairs, skip is 2 and the pairs 2 to 5 are stored.
  for (uint32_t i = skip; i < n; ++i) {
    const uint32_t w = t->writeIndex;
    // A sample that leaves a full ring may have set the range.
    if (t->count == t->capacity && HasSample(t->xs[w], t->ys[w])) t->rangeStale = 1;
    t->xs[w] = xs[i];
    t->ys[w] = ys[i];
    if (HasSample(xs[i], ys[i])) {
      t->minY = std::min(t->minY, ys[i]);
      t->maxY = std::max(t->maxY, ys[i]);
    }
    t->writeIndex = w + 1 == t->capacity ? 0 : w + 1;
    if (t->count < t->capacity) ++t->count;
  }
  // The last pair sets the newest x even when its y is a gap, so the x axis moves on through gaps.
  t->newestX = xs[n - 1];
  // In a full ring the next slot to be written holds the oldest sample; before that it is slot 0.
  // After six single additions to a ring of 4, writeIndex is 2 and that slot holds the third
  // sample.
  const float oldest = t->count == t->capacity ? t->xs[t->writeIndex] : t->xs[0];
  t->extent = t->newestX - oldest;
  // Only a request is recorded; adding samples never draws.
  if (t->owner != nullptr && t->owner->fit) t->owner->redrawRequest = 1;
}

// Adding samples merely flags a stale range, so the cost of a full scan falls here and not on each
// sample.
void HmiChartAutoscale(HmiChartTrack* t, int32_t yDivisions) {
  if (t->rangeStale) {
    // Samples have left the ring since the range was taken: take it anew
    // from the samples held, so that the scale can shrink again.
    ResetRange(t);
    // Every slot can be visited regardless of ring order or fill, because HasSample rejects the
    // empty ones.
    for (uint32_t i = 0; i < t->capacity; ++i) {
      if (!HasSample(t->xs[i], t->ys[i])) continue;
      t->minY = std::min(t->minY, t->ys[i]);
      t->maxY = std::max(t->maxY, t->ys[i]);
    }
  }
  float units = 1.0f, offset = 0.0f;
  // False when no sample was held; the scale then falls back to 1 unit and offset 0.
  if (t->minY <= t->maxY) {
    const double d = std::max(yDivisions, 1);
    // Double precision keeps the difference finite even when minY and maxY lie near opposite ends
    // of the float range.
    const double r = double{t->maxY} - t->minY;
    double u;
    if (r > 0) {
      // Dividing by 80 % of the divisions leaves a tenth free above and below. Values from 20 to
      // 60 on 10 divisions give 40 / 8 = 5 units, unless minUnits is larger.
      u = std::max(r / (d * 0.8), double{t->minUnits});
    } else {
      // Equal values have no range to divide: minUnits, or 1 without one, sets the scale.
      u = t->minUnits > 0 ? t->minUnits : 1.0;
    }
    u = std::min(u, double{FLT_MAX});
    units = static_cast<float>(u);
    // The spare height is split evenly. For 20 to 60 at 5 units the axis spans 50, the spare is
    // 10, and the offset -(20 - 5) = -15 moves the values to 5 to 45. A constant 7 at 1 unit gets
    // -2 and lands on 5, the middle of 10.
    offset = static_cast<float>(std::clamp(-(t->minY - (d * u - r) / 2), -double{FLT_MAX}, double{FLT_MAX}));
  }
  // An unchanged scale does not cause the plot to be drawn again.
  if ((units != t->yUnits || offset != t->yOffset) && t->owner != nullptr) t->owner->plotDirty = 1;
  t->yUnits = units;
  t->yOffset = offset;
}
