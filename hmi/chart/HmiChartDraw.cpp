// The chart's drawing: layout and surfaces, the background (frame, ticks,
// grid), the tracks with their markers and reference lines, the axis labels
// and the composition that brings the chart to the drawing target in one
// copy.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "HmiChart.h"
#include "HmiChartInternal.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiPrint.h"
#include "HmiUtf.h"
#include "kw_float_int.h"

namespace {

// Rows and columns are limited to this range before they become integers.
constexpr int32_t kCoordLimit = 32000;
// Major ticks reach 5 pixels and minor ones 2 pixels outwards from the frame line; the label gaps
// in HmiChartLayoutGeometry leave room for the longer ones.
constexpr int32_t kMajorTick = 5;
constexpr int32_t kMinorTick = 2;
constexpr uint16_t kMarkerWidth = 2;
constexpr uint16_t kReferenceWidth = 2;

// A float coordinate as an integer in -32000..32000 (NaN gives 0): the value
// is limited before it is converted.
int32_t Coord(float v) {
  constexpr auto kLimit = static_cast<float>(kCoordLimit);
  return KwFloatToInteger<int32_t>(std::clamp(v, -kLimit, kLimit));
}

// Corners are inclusive, so 0..99 is 100 pixels wide and a right edge one less than the left edge
// means empty.
int32_t RectWidth(const int32_t r[4]) { return r[2] - r[0] + 1; }
int32_t RectHeight(const int32_t r[4]) { return r[3] - r[1] + 1; }
bool RectEmpty(const int32_t r[4]) { return r[2] < r[0] || r[3] < r[1]; }

// Takes 64-bit corners so that callers can add margins and sizes without overflow before the
// result is limited to 32 bits.
void SetRect(int32_t r[4], int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  r[0] = static_cast<int32_t>(std::clamp<int64_t>(x1, INT32_MIN, INT32_MAX));
  r[1] = static_cast<int32_t>(std::clamp<int64_t>(y1, INT32_MIN, INT32_MAX));
  r[2] = static_cast<int32_t>(std::clamp<int64_t>(x2, INT32_MIN, INT32_MAX));
  r[3] = static_cast<int32_t>(std::clamp<int64_t>(y2, INT32_MIN, INT32_MAX));
}

// A label rectangle limited to the chart; empty when nothing is left.
void LabelRect(int32_t r[4], bool on, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t w, int32_t h) {
  if (!on) {
    SetRect(r, 0, 0, -1, -1);
    return;
  }
  SetRect(r, std::max<int64_t>(x1, 0), std::max<int64_t>(y1, 0), std::min<int64_t>(x2, w - 1),
          std::min<int64_t>(y2, h - 1));
  if (RectEmpty(r)) SetRect(r, 0, 0, -1, -1);
}

// An empty rectangle gives no surface; the drawing code and Put treat a null surface as a part
// that is not shown. Layout turns away charts above 65535 pixels before the sizes are narrowed
// here.
HmiSurface* NewSurface(const int32_t r[4]) {
  if (RectEmpty(r)) return nullptr;
  return HmiCreateSurface(static_cast<uint16_t>(RectWidth(r)), static_cast<uint16_t>(RectHeight(r)));
}

// Leaves `s` as the target and `colour` as the background. DrawBackground and the label functions
// rely on that and draw straight on after the call.
void Fill(HmiSurface* s, uint32_t colour) {
  HmiSetTarget(s);
  HmiSetBackground(colour);
  HmiFillRect(0, 0, s->width - 1, s->height - 1);
}

// Copies the whole of `source` to (x, y) of the target.
void Put(const HmiSurface* source, int32_t x, int32_t y) {
  // Negative or too large positions are refused because they would wrap round when narrowed to 16
  // bits.
  if (source == nullptr || source->width == 0 || source->height == 0 || x < 0 || y < 0 || x > UINT16_MAX ||
      y > UINT16_MAX)
    return;
  HmiCopyRect(static_cast<uint16_t>(x), static_cast<uint16_t>(y), source, 0, 0, source->width - 1, source->height - 1);
}

// i x length / n without overflow (n > 0).
int32_t Share(uint32_t i, uint32_t length, uint32_t n) { return static_cast<int32_t>(uint64_t{i} * length / n); }

// Painted once per layout. DrawPlot later copies the plot part of it to wipe the old curves and
// bring the grid back, so nothing that changes with the samples belongs here.
void DrawBackground(HmiChart* c) {
  Fill(c->backgroundImage, c->background);
  if (!c->valid) return;
  const int32_t* p = c->plot;
  // The frame lies one pixel outside the plot on each side, so the curves cannot cover it. A frame
  // in the background colour is not drawn.
  if (c->frame != c->background) {
    HmiSetForeground(c->frame);
    HmiDrawLine(p[0] - 1, p[1] - 1, p[2] + 1, p[1] - 1);
    HmiDrawLine(p[0] - 1, p[3] + 1, p[2] + 1, p[3] + 1);
    HmiDrawLine(p[0] - 1, p[1] - 1, p[0] - 1, p[3] + 1);
    HmiDrawLine(p[2] + 1, p[1] - 1, p[2] + 1, p[3] + 1);
  }
  HmiSetForeground(c->frame);
  auto xTicks = [&](uint32_t n, int32_t length) {
    // n intervals give n + 1 ticks: with a plot width of 200 and n = 4 the offsets are 0, 50, 100,
    // 150 and 200, the last one on the frame column. Testing n first also keeps Share from
    // dividing by zero.
    for (uint32_t i = 0; n > 0 && i <= n; ++i) {
      const int32_t x = p[0] + Share(i, c->plotWidth, n);
      HmiDrawLine(x, p[1] - 1 - length, x, p[1] - 2);
      HmiDrawLine(x, p[3] + 2, x, p[3] + 1 + length);
    }
  };
  auto yTicks = [&](uint32_t n, int32_t length) {
    for (uint32_t i = 0; n > 0 && i <= n; ++i) {
      const int32_t y = p[1] + Share(i, c->plotHeight, n);
      HmiDrawLine(p[0] - 1 - length, y, p[0] - 2, y);
      HmiDrawLine(p[2] + 2, y, p[2] + 1 + length, y);
    }
  };
  xTicks(c->xMajorTicks, kMajorTick);
  xTicks(c->xMinorTicks, kMinorTick);
  yTicks(c->yMajorTicks, kMajorTick);
  yTicks(c->yMinorTicks, kMinorTick);
  if (!c->gridOn) return;
  const uint32_t pixel = HmiStoredPixel(c->grid);
  // A step of 0 would never end the dot loops below, so it is raised to 1; the upper limit keeps
  // the value positive as a signed integer.
  const int32_t step = static_cast<int32_t>(std::clamp<uint32_t>(c->dotStep, 1, c->plotWidth + c->plotHeight));
  // Only the inner division lines are dotted; the outer ones would coincide with the plot's edges.
  for (int32_t i = 1; i < c->yDivisions; ++i) {
    const int32_t y = p[1] + Share(static_cast<uint32_t>(i), c->plotHeight, static_cast<uint32_t>(c->yDivisions));
    for (int32_t x = p[0]; x <= p[2]; x += step) HmiPutPixel(x, y, pixel);
  }
  for (int32_t i = 1; i < c->xDivisions; ++i) {
    const int32_t x = p[0] + Share(static_cast<uint32_t>(i), c->plotWidth, static_cast<uint32_t>(c->xDivisions));
    for (int32_t y = p[1]; y <= p[3]; y += step) HmiPutPixel(x, y, pixel);
  }
}

// The flag is cleared first, so a chart that cannot be laid out is not tried again on each draw.
// The geometry must come before the surfaces, which take their sizes from it, and the old surfaces
// are freed before the size check, so that a refused chart has nothing left to compose.
void Layout(HmiChart* c) {
  c->layoutDirty = 0;
  HmiChartLayoutGeometry(c);
  HmiChartFreeSurfaces(c);
  const int32_t w = HmiChartWidth(c), h = HmiChartHeight(c);
  // Surfaces are at most 65535 pixels each way; a larger chart is not drawn.
  if (w == 0 || h == 0 || w > UINT16_MAX || h > UINT16_MAX) return;
  const int32_t whole[4] = {0, 0, w - 1, h - 1};
  c->backgroundImage = NewSurface(whole);
  c->composedImage = NewSurface(whole);
  if (c->valid) {
    c->plotImage = NewSurface(c->plot);
    c->leftImage = NewSurface(c->leftLabels);
    c->rightImage = NewSurface(c->rightLabels);
    c->bottomImage = NewSurface(c->bottomLabels);
  }
  if (c->backgroundImage != nullptr) DrawBackground(c);
  // The new plot and label surfaces have no content yet, so DrawPlot has to run after each layout
  // that gets this far.
  c->plotDirty = 1;
}

// The plot row of value v of a track and the column of sample x.
struct Scale {
  float yScale;
  float offset;
  int32_t height;
  float left;
  float pixelsPerUnit;
  int32_t Row(float v) const {
    // Row 0 is the top, so larger values give smaller rows. With height 200, yScale 10 and offset
    // 10, the value -4 gives 6 x 10 = 60 and row 200 - 1 - 60 = 139.
    const int64_t row = int64_t{height} - 1 - Coord((v + offset) * yScale);
    return static_cast<int32_t>(std::clamp<int64_t>(row, -kCoordLimit, kCoordLimit));
  }
  int32_t Column(float x) const { return Coord((x - left) * pixelsPerUnit); }
};

// The last sample at or before x, walking back from the newest; false when
// there is none.
bool FindScan(HmiChartTrack* t, float right) {
  // The samples form a ring and writeIndex is one past the newest, so the index steps back before
  // it reads; from 0 it goes to capacity - 1. The index found is kept in scanIndex, where
  // DrawSamples starts.
  uint32_t i = t->writeIndex;
  for (uint32_t k = 0; k < t->count; ++k) {
    i = i == 0 ? t->capacity - 1 : i - 1;
    if (t->xs[i] == kHmiChartEmpty) return false;
    if (t->xs[i] <= right) {
      t->scanIndex = i;
      return true;
    }
  }
  return false;
}

void DrawReferenceLines(const HmiChart* c, const HmiChartTrack* t, const Scale& s) {
  const HmiChartFontSize f = HmiChartFont();
  for (const HmiChartLine& l : t->lines) {
    if (!l.on) continue;
    const int32_t row = s.Row(l.value);
    HmiSetForeground(l.colour);
    if (l.label != nullptr && f.height > 0) {
      const uint32_t n = HmiUtf8Count(l.label);
      const int32_t tw = static_cast<int32_t>(HmiTextWidth(l.label, 0, 0, nullptr));
      // The text ends just above the line. The three thin lines draw the top and sides of a box
      // around it, and the reference line itself closes the box at the bottom.
      HmiDrawText(l.label, 11, row - f.height, n, 0);
      HmiDrawLine(10, row - f.height - 2, 10 + tw, row - f.height - 2);
      HmiDrawLine(10, row - f.height - 2, 10, row);
      HmiDrawLine(10 + tw, row - f.height - 2, 10 + tw, row);
    }
    HmiDrawThickLine(0, row, static_cast<int32_t>(c->plotWidth) - 1, row, kReferenceWidth);
  }
}

void DrawSamples(const HmiChart* c, HmiChartTrack* t, const Scale& s) {
  HmiSetForeground(t->colour);
  // The background is set too because HmiFillRect, which draws the sample markers, fills with it.
  HmiSetBackground(t->colour);
  const uint16_t lw = t->lineWidth;
  const int32_t square = lw;  // a square of 2 x line width + 1 pixels
  uint32_t i = t->scanIndex;
  bool newest = true, joined = false;
  int32_t pc = 0, pr = 0;
  for (uint32_t k = 0; k < t->count; ++k, i = i == 0 ? t->capacity - 1 : i - 1) {
    const float x = t->xs[i];
    // Walking back in time, the first sample left of the view ends the curve; no segment is drawn
    // towards it.
    if (x == kHmiChartEmpty || x < c->leftX) break;
    if (t->ys[i] == kHmiChartEmpty) {  // a gap breaks the line
      joined = false;
      continue;
    }
    const int32_t col = s.Column(x), row = s.Row(t->ys[i]);
    // The first sample with a value has no newer neighbour to join. With holdLast its value is
    // carried on as a level line to the right edge; otherwise it becomes a dot, so that a single
    // sample can be seen. Gaps before it leave `newest` set.
    if (newest) {
      if (c->holdLast) {
        HmiDrawThickLine(static_cast<int32_t>(c->plotWidth) - 1, row, col, row, lw);
      } else {
        HmiDrawThickLine(col, row, col, row, lw);
      }
      newest = false;
    } else if (!joined) {
      HmiDrawThickLine(col, row, col, row, lw);  // the first sample after a gap
    } else if (col != pc || row != pr) {
      HmiDrawThickLine(pc, pr, col, row, lw);
    }
    if (c->markersOn) HmiFillRect(col - square, row - square, col + square, row + square);
    pc = col, pr = row;
    joined = true;
  }
}

void DrawTracks(HmiChart* c) {
  // Autoscaling comes before yUnits and yOffset are read, for the curves here and for the axis
  // labels that DrawPlot draws afterwards.
  for (HmiChartTrack& t : c->tracks)
    if (t.used && t.automatic) HmiChartAutoscale(&t, c->yDivisions);
  // The x part is common to all tracks; yScale and offset are filled in for each track below.
  Scale s{0, 0, static_cast<int32_t>(c->plotHeight), c->leftX, c->pixelsPerUnit};
  // A newestX of 0 stands for a chart without data; the label functions test it in the same way.
  if (c->newestX != 0) {
    for (const HmiChartXMarker& m : c->markers) {
      if (!m.on) continue;
      HmiSetForeground(m.colour);
      const int32_t col = s.Column(m.x);
      HmiDrawThickLine(col, 0, col, static_cast<int32_t>(c->plotHeight) - 1, kMarkerWidth);
    }
  }
  for (HmiChartTrack& t : c->tracks) {
    if (!t.used || !t.visible || t.count == 0) continue;
    // Leaves out a track whose newest sample lies left of the view or whose oldest, newestX -
    // extent, lies right of it.
    if (t.newestX < c->leftX || t.newestX - t.extent > c->rightX) continue;
    if (!FindScan(&t, c->rightX)) continue;
    const float scale = static_cast<float>(c->yDivisions) * t.yUnits;
    // Pixels per unit: a plot 200 pixels high with 10 divisions of 2 units gives 200 / 20 = 10. A
    // zero, negative, infinite or NaN range gives 0, which puts the whole curve on the bottom row
    // instead of dividing by it.
    s.yScale = scale > 0 && isfinite(scale) ? static_cast<float>(c->plotHeight) / scale : 0.0f;
    s.offset = t.yOffset;
    // Reference lines go first, so that the curve stays on top of them.
    DrawReferenceLines(c, &t, s);
    DrawSamples(c, &t, s);
  }
}

void DrawAxisLabels(const HmiChart* c, HmiSurface* image, const HmiChartTrack* t, bool left) {
  // Filled before the checks, so that old labels vanish also when there is no longer anything to
  // show.
  Fill(image, c->background);
  const HmiChartFontSize f = HmiChartFont();
  if (t == nullptr || !t->visible || c->newestX == 0 || f.height == 0) return;
  HmiSetDrawColors(t->labelColour, c->background);
  // Both sides align towards the plot: the left labels to the right, the right labels to the left.
  const uint32_t format =
      left ? (t->labelFormat & ~kHmiFmtCentre) | kHmiFmtRight : t->labelFormat & ~(kHmiFmtRight | kHmiFmtCentre);
  const auto n = static_cast<uint32_t>(c->yDivisions);
  for (uint32_t i = 0; i <= n; ++i) {
    // The top division is labelled whatever the step: 10 divisions with step 4 give 0, 4, 8 and
    // 10. A step of 0 counts as 1.
    if (i % std::max(t->labelStep, 1u) != 0 && i != n) continue;
    const int32_t top = image->height - 1 - f.height - Share(i, c->plotHeight, n);
    if (top < 0) continue;
    // The inverse of Scale::Row, which adds the offset: division 3 with 2 units each and offset 10
    // reads 6 - 10 = -4. Both must change together or labels and curves disagree.
    const float value = static_cast<float>(i) * t->yUnits - t->yOffset;
    HmiPrintReal(nullptr, 0, top, image->width - 1, top + f.height - 1, 1, format, value);
  }
}

void DrawBottomLabels(const HmiChart* c) {
  HmiSurface* image = c->bottomImage;
  Fill(image, c->background);
  const HmiChartFontSize f = HmiChartFont();
  if (c->newestX == 0 || f.width == 0 || c->bottomStep <= 0) return;
  HmiSetDrawColors(c->bottomColour, c->background);
  const int32_t n = c->xDivisions, W = image->width;
  const float division = static_cast<float>(c->plotWidth) / static_cast<float>(n);
  const float u = c->unitsPerDivision;
  // Once the view scrolls, or with holdLast, labels count back from the newest x; before that, and
  // in fixed mode, they count up from 0. With 10 divisions of 10 units, newest x 130 and offset 0,
  // division 8 reads 110 when scrolling and 80 otherwise.
  const bool fromNewest = !c->fixed && (c->holdLast || c->newestX >= c->span);
  int32_t previous = -1;
  // Runs from right to left so that `previous` is the label to the right, whose distance sets the
  // room for this one. The rightmost label has half a division plus the right margin.
  for (int32_t i = n; i >= 0; --i) {
    if (i % c->bottomStep != 0) continue;
    const float v =
        fromNewest ? c->newestX - static_cast<float>(n - i) * u - c->offset : static_cast<float>(i) * u - c->offset;
    const float cellPixels =
        previous < 0 ? static_cast<float>(c->marginRight) + division / 2 : static_cast<float>(previous - i) * division;
    previous = i;
    // The room in characters: divisions of 40 pixels with a step of 2 leave 80 pixels, which is 10
    // characters of width 8, and the cell reaches 40 pixels to each side of m.
    const int32_t cells = Coord(cellPixels / static_cast<float>(f.width));
    const int32_t m = c->marginLeft + Coord(static_cast<float>(i) * division);
    const int32_t h = f.width * cells / 2;
    int32_t x1 = m - h, x2 = m + h;
    // At an edge the cell shrinks on both sides, so that its middle stays on m. With W = 300 and m
    // = 280 it becomes 261..299.
    if (x1 < 0) x1 = 0, x2 = 2 * m;
    if (x2 >= W) x1 = 2 * m - (W - 1), x2 = W - 1;
    if (x1 > x2 || x1 < 0) continue;
    if (c->timeMode) {
      char text[kHmiChartLabelChars + 1];
      HmiChartTimeLabel(text, c->bottomFormat, v, c->timeBase);
      // A time that does not fit is replaced by "#", since a cut-off one could be read as a
      // different time.
      const char* shown = HmiUtf8Count(text) > static_cast<uint32_t>(std::max(cells, 0)) ? "#" : text;
      HmiPrintInRect(shown, x1, 0, x2, f.height - 1, 0, c->background, c->bottomColour, 1,
                     kHmiPrintKeepForeground | kHmiPrintKeepBackground);
    } else {
      HmiPrintReal(nullptr, x1, 0, x2, f.height - 1, 1, (c->bottomFormat & ~kHmiFmtRight) | kHmiFmtCentre, v);
    }
  }
}

void DrawPlot(HmiChart* c) {
  c->plotDirty = 0;
  if (c->plotImage == nullptr || c->backgroundImage == nullptr) return;
  // The bounds must be current before the tracks are drawn, and the call also refreshes newestX,
  // which the labels use.
  HmiChartViewBounds(c);
  HmiSetTarget(c->plotImage);
  HmiCopyRect(0, 0, c->backgroundImage, static_cast<uint16_t>(c->plot[0]), static_cast<uint16_t>(c->plot[1]),
              static_cast<uint16_t>(c->plot[2]), static_cast<uint16_t>(c->plot[3]));
  // Tracks come before the labels because the label functions move the target to their own
  // surfaces.
  DrawTracks(c);
  if (c->leftImage != nullptr) DrawAxisLabels(c, c->leftImage, c->leftTrack, true);
  if (c->rightImage != nullptr) DrawAxisLabels(c, c->rightImage, c->rightTrack, false);
  if (c->bottomImage != nullptr) DrawBottomLabels(c);
}

// Everything is put together off screen, so the target never shows a half-drawn chart. The parts
// that have no surface are skipped by Put.
void Compose(const HmiChart* c, HmiSurface* target) {
  HmiSurface* composed = c->composedImage;
  if (composed == nullptr || c->backgroundImage == nullptr) return;
  HmiSetTarget(composed);
  Put(c->backgroundImage, 0, 0);
  Put(c->plotImage, c->plot[0], c->plot[1]);
  Put(c->leftImage, c->leftLabels[0], c->leftLabels[1]);
  Put(c->rightImage, c->rightLabels[0], c->rightLabels[1]);
  Put(c->bottomImage, c->bottomLabels[0], c->bottomLabels[1]);
  HmiSetTarget(target);
  // The part of a chart that lies left of or above the target is left out.
  const int64_t sx = std::max<int64_t>(0, -int64_t{c->x1}), sy = std::max<int64_t>(0, -int64_t{c->y1});
  // With x1 = -20 the copy starts at source column 20 and lands at target column 0; with a
  // positive x1 the source starts at 0.
  const int64_t dx = std::max<int64_t>(0, c->x1), dy = std::max<int64_t>(0, c->y1);
  if (sx >= composed->width || sy >= composed->height || dx > UINT16_MAX || dy > UINT16_MAX) return;
  HmiCopyRect(static_cast<uint16_t>(dx), static_cast<uint16_t>(dy), composed, static_cast<uint16_t>(sx),
              static_cast<uint16_t>(sy), composed->width - 1, composed->height - 1);
}

void Destroy(HmiSurface** s) {
  HmiDestroySurface(*s);
  *s = nullptr;
}

}  // namespace

HmiChartFontSize HmiChartFont() {
  const HmiFont* f = HmiGetCurrentFont();
  // A font with id 0 counts as none; the zero size makes callers leave out their text.
  if (f == nullptr || f->id == 0) return {0, 0};
  return {f->width, f->height};
}

void HmiChartFreeSurfaces(HmiChart* c) {
  Destroy(&c->backgroundImage);
  Destroy(&c->plotImage);
  Destroy(&c->leftImage);
  Destroy(&c->rightImage);
  Destroy(&c->bottomImage);
  Destroy(&c->composedImage);
}

void HmiChartLayoutGeometry(HmiChart* c) {
  const int32_t w = HmiChartWidth(c), h = HmiChartHeight(c);
  int64_t pw = int64_t{w} - c->marginLeft - c->marginRight;
  int64_t ph = int64_t{h} - c->marginTop - c->marginBottom;
  c->valid = pw >= 1 && ph >= 1;
  // Zero sizes make the plot rectangle empty, as its right edge then falls one short of its left
  // edge.
  if (!c->valid) pw = ph = 0;
  c->plotWidth = static_cast<uint32_t>(std::min<int64_t>(pw, UINT16_MAX));
  c->plotHeight = static_cast<uint32_t>(std::min<int64_t>(ph, UINT16_MAX));
  int32_t* p = c->plot;
  SetRect(p, c->marginLeft, c->marginTop, int64_t{c->marginLeft} + c->plotWidth - 1,
          int64_t{c->marginTop} + c->plotHeight - 1);
  const HmiChartFontSize f = HmiChartFont();
  // The side labels reach half a character below the plot, so that the lowest one can sit about
  // level with the bottom row.
  const int64_t labelBottom = int64_t{p[3]} + f.height / 2 + 2;
  // With a left margin of 40 the frame is at column 39 and the major ticks at 34..38, so labels
  // that end at 32 stay clear of them. The 7 on the right and at the bottom starts just past the
  // ticks.
  LabelRect(c->leftLabels, c->leftTrack != nullptr, 1, 1, int64_t{c->marginLeft} - 8, labelBottom, w, h);
  LabelRect(c->rightLabels, c->rightTrack != nullptr, int64_t{p[2]} + 7, 1, w - 2, labelBottom, w, h);
  LabelRect(c->bottomLabels, c->bottomStep > 0 && f.height > 0, 1, int64_t{p[3]} + 7, w - 2,
            int64_t{p[3]} + 7 + f.height - 1, w, h);
  // Comes last because the pixels per unit depend on the new plot width.
  HmiChartUpdateSpan(c);
}

void HmiChartViewBounds(HmiChart* c) {
  HmiChartUpdateExtents(c);
  if (c->fixed) {
    c->leftX = -c->offset;
    c->rightX = c->span - c->offset;
  } else {
    // A scrolling view is only as wide as the data until the span is full: with span 100 and
    // offset 0, newest x 40 and extent 40 show 0..40, while newest x 130 and extent 130 show
    // 30..130.
    c->rightX = c->newestX - c->offset;
    c->leftX = c->rightX - std::min(c->dataExtent, c->span);
  }
}

void HmiChartDraw(HmiChart* c) {
  // A request made during resizing is kept, not dropped, and is served by the first draw after it.
  if (c->redrawRequest && !c->resizing) {
    c->plotDirty = 1;
    c->redrawRequest = 0;
  }
  if (!c->layoutDirty && !c->plotDirty) return;
  HmiSurface* target = HmiGetTarget();
  const uint32_t fg = HmiGetForeground(), bg = HmiGetBackground();
  // Layout goes first, since it sets plotDirty and creates the surfaces that DrawPlot fills.
  if (c->layoutDirty) Layout(c);
  if (c->plotDirty) DrawPlot(c);
  Compose(c, target);
  // Set here as well because Compose can return before it has put the target back.
  HmiSetTarget(target);
  HmiSetDrawColors(fg, bg);
}

// `out` must hold kHmiChartLabelChars + 1 bytes. An unknown format or a failed local time
// conversion leaves it empty.
void HmiChartTimeLabel(char* out, uint32_t format, float v, int32_t timeBase) {
  const int64_t s = KwFloatToInteger<int32_t>(v);
  const char* sign = s < 0 ? "-" : "";
  // The sign is printed separately, so -65 in format 1 gives "-01:05" and not two negative parts.
  // In 64 bits the smallest int32 can be negated too.
  const int64_t a = s < 0 ? -s : s;
  const size_t size = kHmiChartLabelChars + 1;
  out[0] = '\0';
  auto local = [&](tm* t) {
    // The sum is kept within 32 bits, so it also fits a time_t of that size.
    const int64_t when = std::clamp<int64_t>(int64_t{timeBase} + s, INT32_MIN, INT32_MAX);
    const time_t at = static_cast<time_t>(when);
    return localtime_r(&at, t) != nullptr;
  };
  tm t{};
  switch (format) {
    case 0: snprintf(out, size, "%lld", static_cast<long long>(s)); break;
    case 1:
      snprintf(out, size, "%s%02lld:%02lld", sign, static_cast<long long>(a / 60), static_cast<long long>(a % 60));
      break;
    case 2:
      if (local(&t)) snprintf(out, size, "%02d:%02d", t.tm_hour, t.tm_min);
      break;
    case 3:
      if (local(&t)) snprintf(out, size, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
      break;
    // For 3725 seconds this gives "01:02" and format 5 "01:02:05", while format 1 counts the
    // minutes on and gives "62:05".
    case 4:
      snprintf(out, size, "%s%02lld:%02lld", sign, static_cast<long long>(a / 3600),
               static_cast<long long>(a / 60 % 60));
      break;
    case 5:
      snprintf(out, size, "%s%02lld:%02lld:%02lld", sign, static_cast<long long>(a / 3600),
               static_cast<long long>(a / 60 % 60), static_cast<long long>(a % 60));
      break;
    default: break;
  }
}
