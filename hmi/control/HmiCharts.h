// The chart control Chart02: an X-Y chart of the PLC program's arrays drawn
// through the chart object (HmiChart.h).
//
// Chart02 record (796 bytes, layout version 2), little-endian: drawn
// visible (0), the rectangle as created (2-8), the chart object (12) and the
// points taken (16), written by the control; x1 y1 x2 y2 (22-28), font (32),
// border type (36) and width (37), border and background colours (40, 44),
// typed point count (48, 52), typed x offset or maximum (56, 60), typed
// right and left axis track numbers (64-76), left and right label formats
// (80, 84), grid on (88), x and y divisions (90, 92), state byte (94),
// bottom label step (96), typed x units or minimum (98, 100), reset request
// (104), visibility word (108), reset word (112), bottom format (116), x
// array address and type (120, 124), bottom label colour (128), grid dot
// step (132), capacity (136), three x markers (value 140, type 152, colour
// 160), grid and frame colours (172, 176), per track: y array (180), type
// (212), colour (220), units or minimum (252, type 284), offset or maximum
// (300, type 332), visible (348), label step (380), three reference lines
// (values 396, types 492, labels 540, colours 636), minimum units (732),
// line width (764); ticks (772), time labels (780), sample markers (781), x
// mode (782), y modes (783), maximum point count (792).
//
// Threads: Chart02 and HmiChartControlsReset run in the PLC task that draws
// the HMI, under the drawing lock.
#pragma once

#include <stdint.h>

constexpr uint32_t kHmiChart02Version = 2;
constexpr uint32_t kHmiChart02RecordSize = 796;
constexpr uint32_t kHmiChart02Capacity = 16;

extern "C" {
// The control of the function table: the record's address; 0.
uint32_t Chart02(uint8_t* record);
}

// Destroys the chart object of every registered Chart02, clears their chart
// fields and empties the registry (Video_ResetMaps).
void HmiChartControlsReset();
// The number of Chart02 records registered.
uint32_t HmiChartControlCount();
