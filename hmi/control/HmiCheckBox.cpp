// CheckBox01: a box with a tick when its BOOL (or remote parameter) is
// TRUE.
#include <algorithm>
#include <atomic>

#include "HmiBorders.h"
#include "HmiButtons.h"
#include "HmiControl.h"
#include "HmiDraw.h"
#include "HmiEvents.h"
#include "HmiGeometry.h"
#include "HmiPage.h"
#include "HmiRemote.h"
#include "HmiWindow.h"
#include "KwLittleEndian.h"

namespace {
// Record fields.
constexpr uint32_t kDrawnChecked = 0;
constexpr uint32_t kDrawnVisible = 1;
// The three drawn bytes hold what the last drawing left on screen; CheckBox01 compares against
// them to skip a redraw.
constexpr uint32_t kDrawnSelected = 2;
// With kRemote equal to 1 this word is a packed parameter address, otherwise the address of the
// BOOL byte, where 0 means no variable.
constexpr uint32_t kValue = 4;
constexpr uint32_t kVisibility = 8;
constexpr uint32_t kUnreadWord = 12;
constexpr uint32_t kForeground = 16;
constexpr uint32_t kBackground = 20;
constexpr uint32_t kSelectedForeground = 24;
constexpr uint32_t kSelectedBackground = 28;
constexpr uint32_t kBorderColor = 32;
constexpr uint32_t kId = 36;
// Four 16-bit coordinates in the order x1, y1, x2, y2, at offsets 38 to 44.
constexpr uint32_t kRect = 38;
constexpr uint32_t kBorderType = 46;
constexpr uint32_t kBorderWidth = 48;
constexpr uint32_t kUnreadByte = 49;
constexpr uint32_t kState = 50;
constexpr uint32_t kTouchEnable = 51;
constexpr uint32_t kRemote = 52;

// The layout version of the family, set at each registration.
std::atomic<uint32_t> g_version{0};

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// A remote parameter address: node << 24 | index << 8 | subindex.
struct RemoteAddress {
  uint32_t node, index, subindex;
};
// Shifts bind tighter than the mask here: 0x05201203 gives node 5, index 0x2012, subindex 3.
RemoteAddress Split(uint32_t word) { return RemoteAddress{word >> 24, word >> 8 & 0xFFFFu, word & 0xFFu}; }

// A result code without a name of its own in the remote layer; it has its
// own notification.
constexpr uint32_t kResult5 = 5;

// The notification that a failed remote write posts.
uint16_t NotifyCode(uint32_t result) {
  // The default also catches kRemoteDone, so the caller has to sort out success first.
  switch (result) {
    case kRemoteNoSuch: return 103;
    case kRemoteReadOnly: return 104;
    case kResult5: return 105;
    case kRemoteTooLow: return 101;
    case kRemoteTooHigh: return 102;
    default: return 106;
  }
}

// Carries out a toggle request: the remote parameter gets the negation of
// what is shown, a local BOOL is inverted.
void Toggle(const uint8_t* r) {
  const uint32_t value = LeGet32(r + kValue);
  if (r[kRemote] == 1) {
    const RemoteAddress a = Split(value);
    // The negation is taken from the drawn state, not from a fresh read, so the operator gets the
    // opposite of what the screen shows.
    const uint8_t negated = r[kDrawnChecked] != 0 ? 0 : 1;
    const uint32_t result = Video_SetParam(a.node, a.index, a.subindex, &negated, kHmiTypeBool);
    if (result != kRemoteDone) Video_SendEvent(kHmiEventNotify, NotifyCode(result));
    return;
  }
  if (value == 0) return;
  uint8_t* flag = At(value);
  *flag = *flag == 0 ? 1 : 0;
}

// The tick as one-pixel columns, from the upper right down to the left
// (long stroke), then rising to the left (short stroke). Every column is
// limited to the box, so that the tick of a short, wide box stays inside it.
void DrawTick(const HmiRect& rect) {
  const int32_t x1 = rect.x1, y1 = rect.y1, x2 = rect.x2, y2 = rect.y2;
  const int32_t d = x2 - x1;
  // For a box from 0 to 18 in both directions, d is 18, q 5, r 5 and m 2. The long stroke starts
  // at column 14 with rows 3 to 8 and ends at column 7; the short one covers columns 6 to 3.
  // Before clipping, each column is q + 1 pixels high.
  const int32_t q = (d + 2) / 4;
  const int32_t r = d + 2 - 3 * q;
  const int32_t m = r / 2;
  int32_t c = x2 - 1 + m - r;
  int32_t t = y1 + r - m;
  int32_t b = t + q;
  const auto column = [&](int32_t x, int32_t top, int32_t bottom) {
    top = std::max(top, y1);
    bottom = std::min(bottom, y2);
    if (x < x1 || x > x2 || top > bottom) return;
    HmiDrawThickLine(x, top, x, bottom, 1);
  };
  // Each step goes one pixel left and one down, until the column's lower end reaches m pixels
  // above the bottom edge.
  while (b < y2 - m) {
    column(c, t, b);
    --c;
    ++t;
    ++b;
  }
  // The short stroke starts at the column and rows where the long one stopped; since the rows now
  // follow c, it climbs one pixel per step to the left.
  const int32_t c0 = c;
  while (c > x1 + m) {
    column(c, c + (t - c0), c + (b - c0));
    --c;
  }
}
}  // namespace

uint32_t CheckBox01(uint8_t* r) {
  if (r == nullptr) return 0;
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;
  const uint8_t w = r[kBorderWidth];
  HmiRect rect = HmiReadRect(r + kRect);
  {
    // The visibility test includes the border. An edge closer to 0 than the border width stays as
    // it is, so the coordinate cannot go negative.
    const int32_t gx1 = rect.x1 > w ? rect.x1 - w : rect.x1;
    const int32_t gy1 = rect.y1 > w ? rect.y1 - w : rect.y1;
    if (HmiRectHidden(gx1, gy1, int32_t{rect.x2} + w, int32_t{rect.y2} + w) != 0) return 0;
  }
  const uint16_t sw = HmiScreenWidth(), sh = HmiScreenHeight();
  // This also catches a screen size of 0, so that sw - 1 and sh - 1 below cannot wrap, and it
  // keeps the clamped rectangle from turning inside out.
  if (rect.x1 >= sw || rect.y1 >= sh) return 0;
  rect.x2 = std::min<uint16_t>(rect.x2, sw - 1);
  rect.y2 = std::min<uint16_t>(rect.y2, sh - 1);

  const uint32_t foreground = LeGet32(r + kForeground), background = LeGet32(r + kBackground);
  Video_SetColors(foreground, background, LeGet32(r + kSelectedForeground), LeGet32(r + kSelectedBackground));
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));
  if (state == kHmiStateRegister) {
    // Registration comes before the visibility check, so a box whose visibility word is false is
    // registered too. If the registry refuses the record, nothing is drawn.
    if (!HmiFamilyRegistry(HmiFamily::CheckBox).add(AddressOf(r), kHmiCheckBoxVersion)) return 0;
    g_version.store(kHmiCheckBoxVersion);
  }
  if (!visible) {
    // The area is erased once, on the change from drawn to invisible; later calls find the flag at
    // 0 and leave the screen alone.
    if (r[kDrawnVisible] == 1) {
      HmiEraseBelow(rect, true, r[kBorderType], w);
      if (state == kHmiStateSelected) Video_SendEvent(kHmiEventEditTouched, kHmiNoControl);
    }
    r[kDrawnVisible] = 0;
    return 0;
  }

  const bool wasVisible = r[kDrawnVisible] != 0;
  // A box that was not marked as drawn gets its border first, and a toggle request is then not
  // carried out. Otherwise Toggle runs before the value is read below, so the same call shows the
  // new state.
  if (state == kHmiStateRegister || !wasVisible) {
    Video_DrawBorder(r[kBorderType], rect.x1, rect.y1, rect.x2, rect.y2, w, LeGet32(r + kBorderColor));
  } else if (state == kHmiStateToggle) {
    Toggle(r);
  }

  // Starting from the drawn state keeps the last tick when the remote read fails or no variable is
  // set.
  uint8_t checked = r[kDrawnChecked];
  bool readFailed = false;
  const uint32_t value = LeGet32(r + kValue);
  if (r[kRemote] == 1) {
    const RemoteAddress a = Split(value);
    uint8_t read = 0;
    if (Video_GetParam(a.node, a.index, a.subindex, &read, kHmiTypeBool) == kRemoteDone) {
      checked = read != 0 ? 1 : 0;
    } else {
      readFailed = true;
    }
  } else if (value != 0) {
    checked = *At(value) != 0 ? 1 : 0;
  }
  const uint8_t selected = state == kHmiStateSelected ? 1 : 0;
  // A failed read records the box as not drawn, which makes the next call draw border and face
  // again. The lambda captures by reference, so it stores the values as they are when it is
  // called.
  const auto record = [&] {
    r[kDrawnChecked] = checked;
    r[kDrawnVisible] = readFailed ? 0 : 1;
    r[kDrawnSelected] = selected;
  };

  // A toggle never leaves here, even with an unchanged value, because its state has to be reset
  // further down.
  if (state != kHmiStateRegister && state != kHmiStateToggle && wasVisible && checked == r[kDrawnChecked] &&
      selected == r[kDrawnSelected]) {
    record();
    return 0;
  }
  if (selected != 0) HmiSetDrawColors(LeGet32(r + kSelectedForeground), LeGet32(r + kSelectedBackground));
  HmiFillRect(rect.x1, rect.y1, rect.x2, rect.y2);
  if (checked != 0) DrawTick(rect);
  // The normal colours are put back so that later drawing does not inherit the selected ones.
  if (selected != 0) HmiSetDrawColors(foreground, background);
  // The request is used up here; left in place, it would invert the value again on every call.
  if (state == kHmiStateToggle) r[kState] = kHmiStateRefresh;
  record();
  return 0;
}

int32_t HmiCheckBoxField(const uint8_t* r, uint32_t version, uint32_t field, bool resolve) {
  if (r == nullptr || version != kHmiCheckBoxVersion) return 0;
  // With resolve set the caller gets the evaluated BOOL, otherwise the raw word from the record.
  const auto boolWord = [&](uint32_t offset) {
    const uint32_t word = LeGet32(r + offset);
    return resolve ? HmiReadBoolWord(word) : static_cast<int32_t>(word);
  };
  switch (field) {
    case kHmiCheckBoxFieldX1: return LeGet16(r + kRect);
    case kHmiCheckBoxFieldY1: return LeGet16(r + kRect + 2);
    case kHmiCheckBoxFieldX2: return LeGet16(r + kRect + 4);
    case kHmiCheckBoxFieldY2: return LeGet16(r + kRect + 6);
    case kHmiCheckBoxFieldId: return LeGet16(r + kId);
    case kHmiCheckBoxFieldValue: return static_cast<int32_t>(LeGet32(r + kValue));
    case kHmiCheckBoxFieldVisibility: return boolWord(kVisibility);
    case kHmiCheckBoxFieldUnreadWord: return boolWord(kUnreadWord);
    case kHmiCheckBoxFieldTouchEnable: return r[kTouchEnable];
    case kHmiCheckBoxFieldUnreadByte: return r[kUnreadByte];
    case kHmiCheckBoxFieldState: return r[kState];
    default: return 0;
  }
}

void HmiCheckBoxSetField(uint8_t* r, uint32_t version, uint32_t field, uint32_t value) {
  // Only the state can be written; other fields are ignored, and the value is cut to its low 8
  // bits.
  if (r != nullptr && version == kHmiCheckBoxVersion && field == kHmiCheckBoxFieldState)
    r[kState] = static_cast<uint8_t>(value);
}

void HmiRedrawCheckBox(uint8_t* record) {
  // Until a first box has registered, the version is 0 and the redraw does nothing.
  if (g_version.load() == kHmiCheckBoxVersion) CheckBox01(record);
}
