// What the chart's model and its drawing share; private to the chart layer.
#pragma once

#include <stdint.h>

#include "HmiChart.h"

// The chart's width and height in pixels (0 for an inverted rectangle).
int32_t HmiChartWidth(const HmiChart* chart);
int32_t HmiChartHeight(const HmiChart* chart);
// Span and pixels per unit from the units per division, the x divisions
// and the plot width (0 pixels per unit for an empty span).
void HmiChartUpdateSpan(HmiChart* chart);
// The largest newest x and the largest x extent of the used tracks.
void HmiChartUpdateExtents(HmiChart* chart);

// The current font's cell: width and height bytes, 0 without a font.
struct HmiChartFontSize {
  int32_t width;
  int32_t height;
};
HmiChartFontSize HmiChartFont();

// Draws what is dirty and copies the chart to the drawing target.
void HmiChartDraw(HmiChart* chart);
