// Image02: a bitmap at a base position that two variables can move.
//
// Record (68 bytes): 0 drawn visible (uint8), 4 resolved bitmap, 10 base x,
// 12 base y, 16 and 20 the addresses of the x and y offset variables (0:
// none), 24 and 25 their IEC type codes, 26 width, 28 height, 30 border
// type, 31 movable (nonzero: add the offsets), 32 border width, 36 border
// colour, 44 state byte, 48 bitmap reference, 52 visibility word, 56 changed
// (the answer of states 6 and 7), 58 and 60 current x and y, 62 and 64 drawn
// x and y. Fields 0, 4, 56 and 58 to 64 are the control's.
//
// A program moves an image with state 6 (has anything changed?), then on a
// change 5 (erase at the old place) and 2 (draw at the new one).
#include <stddef.h>

#include "HmiBitmap.h"
#include "HmiBorders.h"
#include "HmiControl.h"
#include "HmiDisplayControls.h"
#include "HmiDraw.h"
#include "HmiGeometry.h"
#include "KwLittleEndian.h"

namespace {

// clang-format off
constexpr size_t kDrawnVisible = 0;
constexpr size_t kBitmap       = 4;
constexpr size_t kBaseX        = 10;
constexpr size_t kBaseY        = 12;
constexpr size_t kOffsetX      = 16;
constexpr size_t kOffsetY      = 20;
constexpr size_t kTypeX        = 24;
constexpr size_t kTypeY        = 25;
constexpr size_t kWidth        = 26;
constexpr size_t kHeight       = 28;
constexpr size_t kBorderType   = 30;
constexpr size_t kMovable      = 31;
constexpr size_t kBorderWidth  = 32;
constexpr size_t kBorderColor  = 36;
constexpr size_t kState        = 44;
constexpr size_t kBitmapRef    = 48;
constexpr size_t kVisibility   = 52;
constexpr size_t kChanged      = 56;
constexpr size_t kCurrentX     = 58;
constexpr size_t kCurrentY     = 60;
constexpr size_t kDrawnX       = 62;
constexpr size_t kDrawnY       = 64;
// clang-format on

constexpr uint8_t kStateRefresh = 2;
constexpr uint8_t kLayoutVersion = 2;

// The offset variable's value as it is added to a 16-bit coordinate; a
// missing variable or a type that is not an integer adds nothing.
uint16_t Offset(uint32_t address, uint8_t type) {
  if (address == 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  switch (type) {
    case kHmiTypeBool:
    case kHmiTypeUsint:
    case kHmiTypeByte: return p[0];
    case kHmiTypeSint: return static_cast<uint16_t>(static_cast<int8_t>(p[0]));
    case kHmiTypeInt:
    case kHmiTypeUint:
    case kHmiTypeWord: return LeGet16(p);
    case kHmiTypeDint:
    case kHmiTypeUdint:
    case kHmiTypeDword: return static_cast<uint16_t>(LeGet32(p));
    default: return 0;
  }
}

const void* BitmapAt(uint32_t address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

}  // namespace

uint32_t Image02(uint8_t* r) {
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;

  if (state == kHmiStateRegister || state == kHmiStatePositionTest) {
    uint16_t x = LeGet16(r + kBaseX);
    uint16_t y = LeGet16(r + kBaseY);
    if (r[kMovable] != 0) {
      x = static_cast<uint16_t>(x + Offset(LeGet32(r + kOffsetX), r[kTypeX]));
      y = static_cast<uint16_t>(y + Offset(LeGet32(r + kOffsetY), r[kTypeY]));
    }
    LePut16(r + kCurrentX, x);
    LePut16(r + kCurrentY, y);
  }
  const uint16_t x = LeGet16(r + kCurrentX);
  const uint16_t y = LeGet16(r + kCurrentY);
  const uint16_t width = LeGet16(r + kWidth);
  const uint16_t height = LeGet16(r + kHeight);
  HmiRect rect{x, y, static_cast<uint16_t>(x + width - 1), static_cast<uint16_t>(y + height - 1)};
  if (!HmiControlReachable(&rect, r[kBorderType], r[kBorderWidth])) return 0;
  const uint8_t visible = HmiBoolWordTrue(LeGet32(r + kVisibility)) ? 1 : 0;

  switch (state) {
    case kHmiStateRegister:
      if (!HmiFamilyRegistry(HmiFamily::Image).add(AddressOf(r), kLayoutVersion)) return 0;
      LePut32(r + kBitmap, HmiResolveBitmap(LeGet32(r + kBitmapRef)));
      [[fallthrough]];
    case kStateRefresh:
      if (visible != 0) {
        Video_DrawBorder(r[kBorderType], rect.x1, rect.y1, rect.x2, rect.y2, r[kBorderWidth],
                         LeGet32(r + kBorderColor));
        if (const uint32_t bitmap = LeGet32(r + kBitmap); bitmap != 0)
          HmiDrawBitmap(BitmapAt(bitmap), rect.x1, rect.y1);
        LePut16(r + kDrawnX, rect.x1);
        LePut16(r + kDrawnY, rect.y1);
      }
      r[kDrawnVisible] = visible;
      break;
    case kHmiStateErase:
      if (r[kDrawnVisible] != 0) {
        // The image's size at the place where it was drawn, grown by the
        // border, comes back from the page image (but not over the open
        // keyboard or drop list).
        HmiRect old{LeGet16(r + kDrawnX), LeGet16(r + kDrawnY), 0, 0};
        old.x2 = static_cast<uint16_t>(old.x1 + width - 1);
        old.y2 = static_cast<uint16_t>(old.y1 + height - 1);
        HmiBorderOuterRect(HmiBorderIs3D(r[kBorderType]), &old.x1, &old.y1, &old.x2, &old.y2, r[kBorderWidth]);
        HmiRestoreRectAroundPopup(old.x1, old.y1, old.x2, old.y2);
      }
      r[kDrawnVisible] = visible;
      break;
    case kHmiStatePositionTest:
      r[kChanged] =
          visible != r[kDrawnVisible] || rect.x1 != LeGet16(r + kDrawnX) || rect.y1 != LeGet16(r + kDrawnY) ? 1 : 0;
      break;
    case kHmiStateVisibilityTest: r[kChanged] = visible != r[kDrawnVisible] ? 1 : 0; break;
    default: r[kDrawnVisible] = visible; break;
  }
  return 0;
}
