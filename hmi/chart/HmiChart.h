// The chart object: up to 8 tracks of (x, y) samples in float rings, scaled
// into a plot area with a frame, tick marks and a dotted grid, with vertical
// marker lines, horizontal reference lines per track, numeric or time labels
// on a left, a right and a bottom axis, and an x axis that scrolls or zooms.
//
// A chart draws into off-screen surfaces of its own (the background with the
// frame, ticks and grid, drawn once per layout; the plot; the label images)
// and copies the composed chart to the drawing target in one piece.
//
// An empty ring slot holds kHmiChartEmpty in both rings; a sample whose y is
// kHmiChartEmpty is a gap that breaks the line.
//
// The object is private to the HMI: a chart control creates it at its first
// call, owns it through its instance record and destroys it. It has no lock
// of its own: its control calls it under the drawing lock (and a trend also
// under its own lock, which serialises sampling and drawing).
#pragma once

#include <float.h>
#include <stdint.h>

#include "HmiSurface.h"

constexpr uint32_t kHmiChartTracks = 8;
constexpr uint32_t kHmiChartMarkers = 3;
constexpr uint32_t kHmiChartLines = 3;
constexpr float kHmiChartEmpty = FLT_MAX;
constexpr uint32_t kHmiChartDefaultCapacity = 40000;
// Longest bottom label in characters.
constexpr uint32_t kHmiChartLabelChars = 19;

struct HmiChart;

// A horizontal reference line of a track.
struct HmiChartLine {
  float value;
  uint32_t colour;
  uint8_t on;
  const char* label;  // text shown above the line, or nullptr
};

// A vertical marker line of the chart (width 2, across the plot).
struct HmiChartXMarker {
  float x;
  uint32_t colour;
  uint8_t on;
};

struct HmiChartTrack {
  int32_t index;  // 0 to 7, by slot
  uint8_t exists;
  uint8_t used;
  uint8_t visible;  // drawn and labelled
  char* name;       // owned copy
  uint32_t colour;
  uint32_t labelColour;
  uint8_t lineWidth;  // pixels, default 2
  // y scale
  float yOffset;   // added to every y value
  float yUnits;    // units per y division
  float minUnits;  // floor of the automatic scale
  uint8_t automatic;
  uint32_t labelStep;    // every n-th y division labelled, at least 1
  uint32_t labelFormat;  // number format word (HmiPrint.h)
  HmiChartLine lines[kHmiChartLines];
  // sample rings
  float* xs;
  float* ys;
  uint32_t capacity;
  uint32_t writeIndex;  // slot of the next sample
  uint32_t scanIndex;   // last sample at or before the right edge of the view
  uint32_t count;       // samples held, at most the capacity
  float newestX;
  float extent;        // newest x minus oldest x
  float minY;          // kHmiChartEmpty when there is none
  float maxY;          // -kHmiChartEmpty when there is none
  uint8_t rangeStale;  // a sample left the ring: minY/maxY may be wider than the samples held
  HmiChart* owner;
};

struct HmiChart {
  // geometry: the chart rectangle in screen coordinates, the margins, and in
  // chart-local coordinates the plot rectangle and the label rectangles
  // (x1 > x2 when a label image is off)
  int32_t x1, y1, x2, y2;
  int32_t marginLeft, marginRight, marginBottom, marginTop;
  int32_t plot[4];
  uint32_t plotWidth, plotHeight;
  int32_t leftLabels[4], rightLabels[4], bottomLabels[4];
  // colours
  uint32_t background, grid, frame, bottomColour;
  // surfaces, nullptr until the first layout
  HmiSurface* backgroundImage;
  HmiSurface* plotImage;
  HmiSurface* leftImage;
  HmiSurface* rightImage;
  HmiSurface* bottomImage;
  HmiSurface* composedImage;
  // x axis
  float unitsPerDivision;
  uint8_t autoX;
  int32_t xDivisions, yDivisions;
  float dataExtent;
  float offset;
  float span;           // units per division x x divisions
  float pixelsPerUnit;  // plot width / span
  uint8_t fixed;        // 1: X-Y chart, absolute view; 0: trend, the view follows the newest sample
  // view bounds of the current draw
  float leftX, rightX, newestX;
  // grid
  uint8_t gridOn;
  uint32_t dotStep;
  uint16_t xMajorTicks, xMinorTicks, yMajorTicks, yMinorTicks;
  // bottom labels
  int32_t bottomStep;  // 0: no bottom labels
  uint32_t bottomFormat;
  uint8_t timeMode;
  int32_t timeBase;  // seconds since the epoch
  uint32_t timeBaseMs;
  // axis tracks
  HmiChartTrack* leftTrack;
  HmiChartTrack* rightTrack;
  // drawing options
  uint8_t markersOn, holdLast, fit;
  uint32_t capacity;
  // dirty flags
  uint8_t layoutDirty, plotDirty, valid, resizing, redrawRequest, busy;
  HmiChartXMarker markers[kHmiChartMarkers];
  HmiChartTrack tracks[kHmiChartTracks];
};

// --- the chart --------------------------------------------------------------
// Sets the defaults; every track empty. The record must be zero or come
// from HmiChartDestroy.
void HmiChartCreate(HmiChart* chart);
// Frees the surfaces and every track's rings and name; the record is zero
// afterwards.
void HmiChartDestroy(HmiChart* chart);
void HmiChartSetPosition(HmiChart* chart, int32_t x1, int32_t y1);
void HmiChartSetSize(HmiChart* chart, int32_t width, int32_t height);
// Counts below 1 count as 1.
void HmiChartSetDivisions(HmiChart* chart, int32_t xDivisions, int32_t yDivisions);
void HmiChartSetGridStep(HmiChart* chart, uint32_t pixels);
void HmiChartSetBackground(HmiChart* chart, uint32_t colour);
void HmiChartSetFrameColour(HmiChart* chart, uint32_t colour);
void HmiChartSetGridColour(HmiChart* chart, uint32_t colour);
void HmiChartSetGrid(HmiChart* chart, uint8_t on);
void HmiChartSetMarkers(HmiChart* chart, uint8_t on);
void HmiChartSetHoldLast(HmiChart* chart, uint8_t on);
// 1 for an X-Y chart (absolute view), 0 for a trend.
void HmiChartSetFixed(HmiChart* chart, uint8_t fixed);
void HmiChartSetTicks(HmiChart* chart, uint16_t xMajor, uint16_t xMinor, uint16_t yMajor, uint16_t yMinor);
void HmiChartSetBottomLabelStep(HmiChart* chart, int32_t n);
// Margins below 0 count as 0.
void HmiChartSetLeftMargin(HmiChart* chart, int32_t pixels);
void HmiChartSetRightMargin(HmiChart* chart, int32_t pixels);
void HmiChartSetBottomMargin(HmiChart* chart, int32_t pixels);
void HmiChartSetBottomFormat(HmiChart* chart, uint32_t format);
void HmiChartSetBottomColour(HmiChart* chart, uint32_t colour);
void HmiChartSetTimeLabels(HmiChart* chart, uint8_t on);
void HmiChartSetTimeBase(HmiChart* chart, int32_t seconds, uint32_t ms);
// New rings of n slots for every track (samples are lost): 1, or 0 with a
// log line when the memory cannot be had (the chart is then unchanged).
uint32_t HmiChartSetCapacity(HmiChart* chart, uint32_t n);
void HmiChartSetUnitsPerDivision(HmiChart* chart, float u);
float HmiChartGetUnitsPerDivision(const HmiChart* chart);
void HmiChartSetOffset(HmiChart* chart, float offset);
float HmiChartGetOffset(const HmiChart* chart);
HmiChartTrack* HmiChartTracks(HmiChart* chart);
// The next free track, or nullptr when all 8 are used (or no memory).
HmiChartTrack* HmiChartAddTrack(HmiChart* chart, const char* name);
// The next free marker, on at x (the caller sets its colour), or nullptr.
HmiChartXMarker* HmiChartAddMarker(HmiChart* chart, float x);
HmiChartXMarker* HmiChartMarker(HmiChart* chart, uint32_t index);
// Track numbers 1 to 8 select a used track for the left and right axis
// labels (anything else: none); with `margins` the axes' margins follow.
void HmiChartSetAxisTracks(HmiChart* chart, uint8_t margins, int32_t leftNumber, uint32_t leftFormat,
                           int32_t rightNumber, uint32_t rightFormat);
void HmiChartClampOffset(HmiChart* chart);
// Fits the x axis to the samples; the new units per division.
float HmiChartFitX(HmiChart* chart);
// Fits the x axis when it is automatic, then draws what is dirty.
void HmiChartRefresh(HmiChart* chart);
// Unless the chart is busy: layout dirty, then HmiChartRefresh.
void HmiChartRedraw(HmiChart* chart);
// Frees the drawing surfaces; the samples stay, and the next draw lays the
// chart out again.
void HmiChartFreeSurfaces(HmiChart* chart);

// --- tracks -----------------------------------------------------------------
void HmiChartTrackSetColour(HmiChartTrack* track, uint32_t colour);
void HmiChartTrackSetLabelColour(HmiChartTrack* track, uint32_t colour);
void HmiChartTrackSetLabelStep(HmiChartTrack* track, uint32_t n);
void HmiChartTrackSetLabelFormat(HmiChartTrack* track, uint32_t format);
void HmiChartTrackSetLineWidth(HmiChartTrack* track, uint8_t pixels);
void HmiChartTrackSetVisible(HmiChartTrack* track, uint8_t visible);
void HmiChartTrackSetOffset(HmiChartTrack* track, float offset);
void HmiChartTrackSetUnits(HmiChartTrack* track, float u);
void HmiChartTrackSetMinUnits(HmiChartTrack* track, float u);
// The next free reference line, on at that value, or nullptr.
HmiChartLine* HmiChartTrackAddLine(HmiChartTrack* track, float value);
// That line while it is on, else nullptr.
HmiChartLine* HmiChartTrackLine(HmiChartTrack* track, uint32_t index);
void HmiChartTrackClear(HmiChartTrack* track);
// Appends n pairs (only the last `capacity` of them can stay).
void HmiChartTrackAdd(HmiChartTrack* track, uint32_t n, const float* ys, const float* xs);

// --- pieces of the drawing, for the controls and tests -----------------------
// The bottom label of value v (seconds) in time format `format`, at most
// kHmiChartLabelChars characters, into out (kHmiChartLabelChars + 1 bytes).
void HmiChartTimeLabel(char* out, uint32_t format, float v, int32_t timeBase);
// Autoscales the track (its automatic flag aside): units and offset so that
// the samples held fill at most 80 % of the height, centred.
void HmiChartAutoscale(HmiChartTrack* track, int32_t yDivisions);
// Layout: geometry, pixels per unit and validity from the chart's fields.
void HmiChartLayoutGeometry(HmiChart* chart);
// View bounds of the next draw from the tracks.
void HmiChartViewBounds(HmiChart* chart);
