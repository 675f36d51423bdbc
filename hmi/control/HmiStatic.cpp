// Static02: a text in a one-line field, with alternate colours while a
// BOOL is TRUE.
//
// Record (64 bytes): 0 drawn visible (uint8, the control's), 4 the text in
// use (resolved, the control's), 10 x, 12 y, 14 state byte, 15 nonzero: the
// text reference is a language string, 16 text reference, 20 font id, 24
// text colour, 28 background, 32 visibility word, 36 flags (uint16: 0x0008
// right-aligned, 0x0010 centred, 0x0008 wins), 38 border type, 39 border
// width, 40 border colour, 44 alternate background, 48 alternate text
// colour, 52 reset word (2 or more: the address of a BOOL set to FALSE at
// the end of every call that gets that far), 56 alternate-colour condition
// (address of a BOOL, 0: never), 60 width in characters (int16; 0: as wide
// as the text).
#include <stddef.h>

#include <algorithm>

#include "HmiBorders.h"
#include "HmiControl.h"
#include "HmiDisplayControls.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiGeometry.h"
#include "HmiPrint.h"
#include "HmiWindow.h"
#include "KwLittleEndian.h"

namespace {

// clang-format off
constexpr size_t kDrawnVisible = 0;
constexpr size_t kTextInUse    = 4;
constexpr size_t kX            = 10;
constexpr size_t kY            = 12;
constexpr size_t kState        = 14;
constexpr size_t kIsLanguage   = 15;
constexpr size_t kTextRef      = 16;
constexpr size_t kFont         = 20;
constexpr size_t kTextColor    = 24;
constexpr size_t kBackground   = 28;
constexpr size_t kVisibility   = 32;
constexpr size_t kFlags        = 36;
constexpr size_t kBorderType   = 38;
constexpr size_t kBorderWidth  = 39;
constexpr size_t kBorderColor  = 40;
constexpr size_t kAltBackground = 44;
constexpr size_t kAltTextColor = 48;
constexpr size_t kResetWord    = 52;
constexpr size_t kAltCondition = 56;
constexpr size_t kWidthChars   = 60;
// clang-format on

constexpr uint16_t kFlagRight = 0x0008;
constexpr uint16_t kFlagCentre = 0x0010;
// Print flags: fill around the glyphs, keep the drawing colours just set.
constexpr uint32_t kPrintFlags = 7;
constexpr uint8_t kStateForced = 4;  // re-resolve the text and draw
constexpr uint8_t kStateRefresh = 2;

uint32_t Alignment(uint16_t flags) {
  if ((flags & kFlagRight) != 0) return 2;
  if ((flags & kFlagCentre) != 0) return 1;
  return 0;
}

const char* TextAt(uint32_t address) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(address)); }

void Draw(const uint8_t* r, const HmiRect& rect, const char* text) {
  Video_DrawBorder(r[kBorderType], rect.x1, rect.y1, rect.x2, rect.y2, r[kBorderWidth], LeGet32(r + kBorderColor));
  const uint32_t condition = LeGet32(r + kAltCondition);
  const bool alternate = condition != 0 && HmiReadTypedValue(kHmiTypeBool, condition, 0, 0) != 0.0f;
  const uint32_t foreground = LeGet32(r + (alternate ? kAltTextColor : kTextColor));
  const uint32_t background = LeGet32(r + (alternate ? kAltBackground : kBackground));
  HmiSetDrawColors(foreground, background);
  HmiPrintInRect(text, rect.x1, rect.y1, rect.x2, rect.y2, 0, background, foreground, Alignment(LeGet16(r + kFlags)),
                 kPrintFlags);
}

}  // namespace

uint32_t Static02(uint8_t* r) {
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;
  if (state == kHmiStateRegister || state == kStateForced)
    LePut32(r + kTextInUse, HmiResolveText(LeGet32(r + kTextRef), r[kIsLanguage] != 0));
  // A missing text (no language string of that reference, or none given)
  // shows as an empty one.
  const uint32_t textAddress = LeGet32(r + kTextInUse);
  const char* text = textAddress != 0 ? TextAt(textAddress) : "";

  Video_SetFont(LeGet32(r + kFont));
  const HmiFont* font = HmiGetCurrentFont();
  const uint16_t x = LeGet16(r + kX);
  const uint16_t y = LeGet16(r + kY);
  const auto chars = static_cast<int16_t>(LeGet16(r + kWidthChars));
  int32_t width;
  if (chars != 0) {
    width = int32_t{font->width} * chars;
  } else {
    const int32_t room = std::max<int32_t>(0, int32_t{HmiScreenWidth()} - x);
    width = static_cast<int32_t>(HmiTextWidth(text, 0, static_cast<uint32_t>(room), nullptr));
  }
  // An empty text as wide as itself (or a field of no height) has no
  // rectangle: nothing is drawn or erased, rather than a border around an
  // inverted one.
  const bool empty = width <= 0 || font->height == 0;
  HmiRect rect{x, y, static_cast<uint16_t>(x + std::max(width, 1) - 1), static_cast<uint16_t>(y + font->height - 1)};
  if (font->height == 0) rect.y2 = y;

  // The outer rectangle: refused beyond the screen, and hidden under the
  // open keyboard or drop list.
  HmiRect outer = rect;
  if (HmiClipRectToScreen(&outer.x1, &outer.y1, &outer.x2, &outer.y2) == 0) return 0;
  HmiBorderOuterRect(HmiBorderIs3D(r[kBorderType]), &outer.x1, &outer.y1, &outer.x2, &outer.y2, r[kBorderWidth]);
  if (HmiRectHidden(outer.x1, outer.y1, outer.x2, outer.y2) != 0) return 0;
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));

  bool draw = false;
  bool erase = false;
  if (state == kHmiStateRegister) {
    if (!HmiFamilyRegistry(HmiFamily::Static).add(AddressOf(r), 2)) return 0;
    draw = visible;
    erase = !visible && r[kDrawnVisible] != 0;
  } else if (state == kStateRefresh || state == kStateForced) {
    draw = visible && (state == kStateForced || r[kDrawnVisible] == 0);
    erase = !visible && r[kDrawnVisible] != 0;
  }
  if (!empty) {
    if (draw) Draw(r, rect, text);
    if (erase) HmiEraseBelow(rect, true, r[kBorderType], r[kBorderWidth]);
  }

  const uint32_t reset = LeGet32(r + kResetWord);
  if (reset >= 2) HmiWriteTypedValue(kHmiTypeBool, reset, 0.0f);
  r[kDrawnVisible] = visible ? 1 : 0;
  return 0;
}
