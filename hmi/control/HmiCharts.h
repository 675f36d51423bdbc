// The chart controls Chart02 and Trend.
//
// Chart02: an X-Y chart of the PLC program's arrays drawn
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
// Trend record (764 bytes, layout version 1): drawn visible (0), the
// rectangle as created (2-8), the chart object (12), start time (16) and
// milliseconds (20), last sample time (24) and milliseconds (28), drawn once
// (30), written by the control; x1 y1 x2 y2 (34-40), font (44), border type
// (48) and width (49), border and background colours (52, 56), typed
// sampling interval in seconds (60, 64), typed view offset (68, 72), typed
// right and left axis track numbers (76-88), left and right label formats
// (92, 96), grid on (100), x and y divisions (102, 104), state byte (106),
// bottom label step (108), typed seconds per division (110, 112), reset
// request (116), visibility word (120), reset word (124), bottom time format
// (128), bottom colour (132), grid dot step (136), capacity (138, 16-bit);
// from 140 the layout of Chart02, with one PLC variable per track at 180
// and 212, units at 252 and offset at 300.
//
// Threads: Chart02 and HmiChartControlsReset run in the PLC task that draws
// the HMI, under the drawing lock. Trend's refresh (2, 9), sampling (6),
// creation (1) and release (8) take the trend lock, so that a PLC task may
// sample while the HMI task draws; the lock is taken after the drawing lock.
#pragma once

#include <stdint.h>

constexpr uint32_t kHmiChart02Version = 2;
constexpr uint32_t kHmiChart02RecordSize = 796;
constexpr uint32_t kHmiChart02Capacity = 16;

constexpr uint32_t kHmiTrendVersion = 1;
constexpr uint32_t kHmiTrendRecordSize = 764;
constexpr uint32_t kHmiTrendCapacity = 100;

extern "C" {
// The controls of the function table: the record's address; 0.
uint32_t Chart02(uint8_t* record);
uint32_t Trend(uint8_t* record);
}

// Destroys the chart object of every registered Chart02, clears their chart
// fields and empties the registry (Video_ResetMaps).
void HmiChartControlsReset();
// The number of Chart02 records registered.
uint32_t HmiChartControlCount();
// Destroys the chart object of every registered Trend, clears their chart
// fields and empties the registry (the HMI's unload). Takes the trend lock,
// unless the calling thread holds it through HmiLockTrends.
void HmiTrendsFree();
// The trend lock for the run-time module's stop, which holds it (after the
// drawing and the event lock) while it halts the tasks and unloads the HMI,
// so that no sampling call runs meanwhile. Not recursive; HmiUnlockTrends
// by a thread that does not hold it does nothing.
void HmiLockTrends();
void HmiUnlockTrends();
// The number of Trend records registered.
uint32_t HmiTrendCount();
// The trends' clock in seconds since the epoch; nullptr: time().
using HmiTrendClock = int32_t (*)();
void HmiTrendSetClock(HmiTrendClock clock);
