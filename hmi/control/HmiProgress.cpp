// Progress: a horizontal bar that grows from x1, or a vertical one that
// grows upwards from y2, of a value between a minimum and a maximum. The
// value may be a remote parameter.
//
// Record (64 bytes): 0 drawn bar length in pixels (the control's; its low
// 16 bits are compared), 4 drawn visible (the control's), 8 x1, 10 y1, 12
// x2, 14 y2, 16 border type, 20 bar colour, 24 background colour, 28 border
// width, 32 border colour, 36 value (address of the variable, or a remote
// parameter address with flag 0x10), 40 IEC type code of value, minimum and
// maximum, 44 minimum and 48 maximum (address of a variable, or the value's
// bit pattern in the word's low bytes with flag 0x01 or 0x02), 52 flags
// (0x01 literal minimum, 0x02 literal maximum, 0x04 vertical bar, 0x10
// remote value), 56 visibility word, 60 state byte.
//
// A bar of length L > 0 covers the columns x1 to x1 + L (a vertical one the
// rows y2 - L to y2); length 0 shows no bar. A change fills only the part
// that grew or shrank.
//
// Drawn visible is 2 while the mark of a missing remote value is shown, so
// that the next value that can be read draws the frame anew.
#include <stddef.h>
#include <stdlib.h>

#include <cmath>

#include "HmiBorders.h"
#include "HmiControl.h"
#include "HmiDisplayControls.h"
#include "HmiDraw.h"
#include "HmiGeometry.h"
#include "HmiPage.h"
#include "HmiRemote.h"
#include "KwLittleEndian.h"
#include "kw_float_int.h"

namespace {

// clang-format off
constexpr size_t kDrawnLength  = 0;
constexpr size_t kDrawnVisible = 4;
constexpr size_t kRect         = 8;
constexpr size_t kBorderType   = 16;
constexpr size_t kBarColor     = 20;
constexpr size_t kBackground   = 24;
constexpr size_t kBorderWidth  = 28;
constexpr size_t kBorderColor  = 32;
constexpr size_t kValue        = 36;
constexpr size_t kType         = 40;
constexpr size_t kMinimum      = 44;
constexpr size_t kMaximum      = 48;
constexpr size_t kFlags        = 52;
constexpr size_t kVisibility   = 56;
constexpr size_t kState        = 60;
// clang-format on

constexpr uint32_t kFlagLiteralMin = 0x01;
constexpr uint32_t kFlagLiteralMax = 0x02;
constexpr uint32_t kFlagVertical = 0x04;
constexpr uint32_t kFlagRemote = 0x10;

constexpr uint8_t kStateRefresh = 2;
constexpr uint8_t kDrawnFrame = 1;
constexpr uint8_t kDrawnMissingMark = 2;
// Bytes that a remote read may write (a STRING of 32 characters and its NUL).
constexpr size_t kRemoteValueBytes = 36;

// The types whose values the bar shows.
bool Supported(uint32_t type) {
  switch (type) {
    case kHmiTypeBool:
    case kHmiTypeSint:
    case kHmiTypeUsint:
    case kHmiTypeByte:
    case kHmiTypeInt:
    case kHmiTypeUint:
    case kHmiTypeWord:
    case kHmiTypeDint:
    case kHmiTypeUdint:
    case kHmiTypeDword:
    case kHmiTypeReal: return true;
    default: return false;
  }
}

// A minimum or maximum: a variable, or (literal) the word in the record
// itself, read by the value's type from its low bytes.
double Bound(uint8_t* r, size_t field, bool literal, uint32_t type) {
  const uint32_t address = literal ? AddressOf(r + field) : LeGet32(r + field);
  return HmiReadTypedValue(type, address, 0, 0);
}

// The frame: colours, border, the background filled; no bar.
void DrawFrame(uint8_t* r, const HmiRect& rect) {
  const uint32_t bar = LeGet32(r + kBarColor);
  Video_SetColors(bar, LeGet32(r + kBackground), bar, bar);
  Video_DrawBorder(r[kBorderType], rect.x1, rect.y1, rect.x2, rect.y2, r[kBorderWidth], LeGet32(r + kBorderColor));
  HmiFillRect(rect.x1, rect.y1, rect.x2, rect.y2);
  LePut32(r + kDrawnLength, 0);
}

// The mark of a value that could not be read: the rectangle in the drawing
// background, a line in the drawing foreground three rows below its top.
void DrawMissingMark(const HmiRect& rect) {
  HmiFillRect(rect.x1, rect.y1, rect.x2, rect.y2);
  HmiDrawThickLine(rect.x1, rect.y1 + 3, rect.x2, rect.y1 + 3, 1);
}

// The bar's length for the value: (value - minimum) / range of the span,
// within 0 and the span; 0 for an empty range and for a value, minimum or
// maximum that is not a number.
uint16_t Length(double value, double minimum, double maximum, int32_t span) {
  const double range = maximum - minimum;
  if (range == 0.0) return 0;
  double length = (value - minimum) / range * span;
  if (std::isnan(length)) return 0;
  if (length > span) length = span;
  if (length < 0.0) length = 0.0;
  return static_cast<uint16_t>(KwFloatToInteger<uint32_t>(length));
}

// Fills from the drawn length to the new one: the grown part in the bar
// colour, the shrunk part (up to but not over the new bar's last pixel) in
// the background.
void DrawChange(uint8_t* r, const HmiRect& rect, bool vertical, int32_t span, int32_t oldLength, int32_t newLength) {
  const uint32_t background = LeGet32(r + kBackground);
  if (newLength > oldLength) {
    HmiSetBackground(LeGet32(r + kBarColor));
    if (vertical) {
      HmiFillRect(rect.x1, rect.y2 - newLength, rect.x2, rect.y2 - oldLength);
    } else {
      HmiFillRect(rect.x1 + oldLength, rect.y1, rect.x1 + newLength, rect.y2);
    }
    HmiSetBackground(background);
  }
  if (newLength < oldLength && newLength != span) {
    HmiSetBackground(background);
    const int32_t keep = newLength > 0 ? 1 : 0;  // the new bar's last pixel
    if (vertical) {
      HmiFillRect(rect.x1, rect.y2 - oldLength, rect.x2, rect.y2 - newLength - keep);
    } else {
      HmiFillRect(rect.x1 + newLength + keep, rect.y1, rect.x1 + oldLength, rect.y2);
    }
  }
}

}  // namespace

uint32_t Progress(uint8_t* r) {
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;
  const HmiRect rect = HmiReadRect(r + kRect);
  // The rectangle grown by the border width (x1 and y1 only when greater
  // than it): under the open keyboard or drop list nothing is drawn.
  const uint32_t w = r[kBorderWidth];
  const int32_t ox1 = rect.x1 > w ? int32_t{rect.x1} - static_cast<int32_t>(w) : rect.x1;
  const int32_t oy1 = rect.y1 > w ? int32_t{rect.y1} - static_cast<int32_t>(w) : rect.y1;
  if (HmiRectHidden(ox1, oy1, int32_t{rect.x2} + static_cast<int32_t>(w), int32_t{rect.y2} + static_cast<int32_t>(w)) !=
      0)
    return 0;
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));
  const uint8_t drawn = r[kDrawnVisible];

  if (state == kHmiStateRegister) {
    if (visible) {
      DrawFrame(r, rect);
    } else if (drawn != 0) {
      HmiEraseBelow(rect, false, r[kBorderType], r[kBorderWidth]);
      LePut32(r + kDrawnLength, 0);
    }
    r[kDrawnVisible] = visible ? kDrawnFrame : 0;
    return 0;
  }
  if (state != kStateRefresh) {
    r[kDrawnVisible] = visible ? kDrawnFrame : 0;
    return 0;
  }
  if (!visible) {
    if (drawn != 0) HmiEraseBelow(rect, true, r[kBorderType], r[kBorderWidth]);
    r[kDrawnVisible] = 0;
    return 0;
  }
  if (drawn != kDrawnFrame) DrawFrame(r, rect);

  const uint32_t type = r[kType];
  const uint32_t flags = LeGet32(r + kFlags);
  double value = 0.0, minimum = 0.0, maximum = 0.0;
  if ((flags & kFlagRemote) == 0) {
    if (!Supported(type)) return 0;
    value = HmiReadTypedValue(type, LeGet32(r + kValue), 0, 0);
  } else {
    const uint32_t param = LeGet32(r + kValue);
    alignas(4) uint8_t buffer[kRemoteValueBytes] = {};
    if (Video_GetParam(param >> 24, param >> 8 & 0xFFFF, param & 0xFF, buffer, static_cast<uint8_t>(type)) != 0) {
      DrawMissingMark(rect);
      // The mark covers the bar: a later value draws the frame anew.
      r[kDrawnVisible] = kDrawnMissingMark;
      return 0;
    }
    if (Supported(type)) value = HmiReadTypedValue(type, AddressOf(buffer), 0, 0);
  }
  if (Supported(type)) {
    minimum = Bound(r, kMinimum, (flags & kFlagLiteralMin) != 0, type);
    maximum = Bound(r, kMaximum, (flags & kFlagLiteralMax) != 0, type);
  }

  const bool vertical = (flags & kFlagVertical) != 0;
  const int32_t span = vertical ? abs(int32_t{rect.y2} - rect.y1) : abs(int32_t{rect.x2} - rect.x1);
  const uint16_t length = Length(value, minimum, maximum, span);
  const auto drawnLength = static_cast<uint16_t>(LeGet32(r + kDrawnLength));
  if (length != drawnLength) {
    DrawChange(r, rect, vertical, span, drawnLength, length);
    LePut32(r + kDrawnLength, length);
  }
  r[kDrawnVisible] = kDrawnFrame;
  return 0;
}
