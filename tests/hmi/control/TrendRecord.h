// A Trend record for tests: its field offsets and a record of one INT track
// on the rectangle (2, 2)-(61, 29), which the trend and the run-time
// module's stop tests fill the same way.
#pragma once

#include <stdint.h>

#include "HmiControl.h"
#include "KwLittleEndian.h"

namespace trendtest {

enum : uint32_t {
  kChartField = 12,
  kStart = 16,
  kDrawnOnce = 30,
  kRect = 34,
  kInterval = 60,
  kViewOffset = 68,
  kXDivisions = 102,
  kYDivisions = 104,
  kState = 106,
  kSecondsPerDivision = 110,
  kResetRequest = 116,
  kVisibility = 120,
  kMarkerType = 152,
  kVariable = 180,
  kVariableType = 212,
  kTrackColour = 220,
  kUnits = 252,
  kUnitsType = 284,
  kOffsetType = 332,
  kTrackVisible = 348,
  kLineType = 492,
};

// One visible green track of the INT variable at `variable`, 10 seconds and
// 10 units per division, no markers and no reference lines. The sampling
// interval is the caller's.
inline void FillTrendRecord(uint8_t* r, const int16_t* variable) {
  LePut16(r + kRect, 2);
  LePut16(r + kRect + 2, 2);
  LePut16(r + kRect + 4, 61);
  LePut16(r + kRect + 6, 29);
  LePut16(r + kXDivisions, 4);
  LePut16(r + kYDivisions, 2);
  LePut32(r + kVisibility, 1);
  LePut16(r + kViewOffset, kHmiTypeLiteral);
  LePut16(r + kSecondsPerDivision, kHmiTypeLiteral);
  LePut32(r + kSecondsPerDivision + 2, 10);
  for (uint32_t m = 0; m < 3; ++m) LePut16(r + kMarkerType + 2 * m, kHmiTypeLiteral);
  for (uint32_t i = 0; i < 24; ++i) LePut16(r + kLineType + 2 * i, 17);  // no line
  LePut32(r + kVariable, AddressOf(variable));
  r[kVariableType] = kHmiTypeInt;
  LePut32(r + kTrackColour, 0x00FF00);
  LePut32(r + kTrackVisible, 1);
  LePut16(r + kUnitsType, kHmiTypeLiteral);
  LePut32(r + kUnits, 10);
  LePut16(r + kOffsetType, kHmiTypeLiteral);
}

}  // namespace trendtest
