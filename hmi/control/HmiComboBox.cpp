// ComboBox03: an integer variable (or a remote parameter) shown as the text
// of an enumeration, with a down-arrow button; in state 4 or 10 it opens the
// drop list and takes keys until the selection ends.
#include "HmiComboBox.h"

#include <atomic>

#include "HmiBorders.h"
#include "HmiControl.h"
#include "HmiControls.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiGeometry.h"
#include "HmiKeyMap.h"
#include "HmiLanguage.h"
#include "HmiPage.h"
#include "HmiRemoteCache.h"
#include "KwLittleEndian.h"

namespace {
// Record fields.
constexpr uint32_t kDrawnValue = 0;
constexpr uint32_t kDrawnVisible = 4;
constexpr uint32_t kDrawnSelected = 5;
constexpr uint32_t kInUse = 8;
constexpr uint32_t kCacheEntry = 12;
constexpr uint32_t kEnum = 16;
constexpr uint32_t kValue = 20;
constexpr uint32_t kVisibility = 24;
constexpr uint32_t kEnable = 28;
constexpr uint32_t kFont = 32;
constexpr uint32_t kForeground = 36;
constexpr uint32_t kBackground = 40;
constexpr uint32_t kSelectedForeground = 44;
constexpr uint32_t kSelectedBackground = 48;
constexpr uint32_t kBorderColor = 52;
constexpr uint32_t kId = 56;
constexpr uint32_t kRect = 58;
constexpr uint32_t kBorderType = 66;
constexpr uint32_t kBorderWidth = 67;
constexpr uint32_t kTab = 68;
constexpr uint32_t kState = 69;
constexpr uint32_t kEditFlag = 70;
constexpr uint32_t kRemote = 71;
constexpr uint32_t kType = 72;
constexpr uint32_t kEnumRef = 76;
constexpr uint32_t kResult = 80;

// The value field is printed left-aligned.
constexpr uint32_t kLeftAligned = 0x20;

std::atomic<uint32_t> g_version{0};

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
const HmiEnum* EnumOf(const uint8_t* r) {
  return reinterpret_cast<const HmiEnum*>(static_cast<uintptr_t>(LeGet32(r + kEnum)));
}
RemoteCacheEntry* EntryOf(const uint8_t* r) {
  return reinterpret_cast<RemoteCacheEntry*>(static_cast<uintptr_t>(LeGet32(r + kCacheEntry)));
}
uint8_t Key(uint32_t index) { return HmiEditKeys()[index]; }

// The value as the type code reads it; false for a type that carries no
// integer the box can show.
bool Decode(uint32_t type, const uint8_t* p, int32_t* value) {
  switch (type) {
    case kHmiTypeSint: *value = static_cast<int8_t>(p[0]); return true;
    case kHmiTypeUsint:
    case kHmiTypeByte: *value = p[0]; return true;
    case kHmiTypeInt: *value = static_cast<int16_t>(LeGet16(p)); return true;
    case kHmiTypeUint:
    case kHmiTypeWord: *value = LeGet16(p); return true;
    case kHmiTypeDint:
    case kHmiTypeUdint:
    case kHmiTypeDword: *value = static_cast<int32_t>(LeGet32(p)); return true;
    default: return false;
  }
}

// Width in bytes of a value the box shows; 0 for the other types.
uint32_t Width(uint32_t type) {
  int32_t unused = 0;
  const uint8_t zero[4] = {};
  return Decode(type, zero, &unused) ? HmiTypeWidth(type) : 0;
}

// Takes the value address in use: the variable, or the value buffer of the
// remote parameter's cache entry. False when no cache entry can be had.
bool Attach(uint8_t* r) {
  if (r[kRemote] == 0) {
    LePut32(r + kInUse, LeGet32(r + kValue));
    LePut32(r + kCacheEntry, 0);
    return true;
  }
  void* buffer = nullptr;
  RemoteCacheEntry* entry = nullptr;
  if (RemoteCacheRegister(AddressOf(r), LeGet32(r + kValue), r[kType], &buffer, &entry) == 0) return false;
  LePut32(r + kInUse, AddressOf(buffer));
  LePut32(r + kCacheEntry, AddressOf(entry));
  return true;
}

// Reads the value from the address in use (a remote value through its
// cache entry, which checks that the entry still exists).
bool ReadValue(const uint8_t* r, int32_t* value) {
  const uint32_t type = r[kType];
  const uint32_t width = Width(type);
  const uint32_t inUse = LeGet32(r + kInUse);
  if (width == 0 || inUse == 0) return false;
  if (r[kRemote] == 0) return Decode(type, At(inUse), value);
  uint8_t bytes[4] = {};
  return RemoteCacheRead(EntryOf(r), bytes, width) && Decode(type, bytes, value);
}

// Writes the chosen entry's value as the type code stores it.
void WriteValue(const uint8_t* r, int32_t value) {
  const uint32_t width = Width(r[kType]);
  const uint32_t inUse = LeGet32(r + kInUse);
  if (width == 0 || inUse == 0) return;
  uint8_t bytes[4] = {};
  LePut32(bytes, static_cast<uint32_t>(value));
  if (r[kRemote] == 0) {
    uint8_t* p = At(inUse);
    for (uint32_t i = 0; i < width; ++i) p[i] = bytes[i];
    return;
  }
  RemoteCacheWrite(EntryOf(r), bytes, width);
}

// A remote value that is not valid in the cache shows spaces (new, or just
// re-targeted) or "?" and is drawn again completely on the next call: true
// when it was handled so.
bool RemoteNotValid(uint8_t* r, const HmiRect& rect, uint32_t n) {
  if (r[kRemote] == 0) return false;
  const uint32_t address = LeGet32(r + kValue);
  const uint8_t status = RemoteCacheStatus(EntryOf(r), address);
  if (status == kCacheValid) return false;
  HmiPrintRepeated(n, rect.x1, rect.y1, rect.x2, rect.y2,
                   status == kCacheNew || status == kCacheOtherAddress ? ' ' : '?');
  if (status == kCacheOtherAddress) RemoteCacheRetarget(AddressOf(r), address, r[kType], EntryOf(r));
  r[kDrawnVisible] = 0;
  return true;
}

// Ends the selection: the key that ended it, with the list's selection
// (or the row that a touch picked) written on Enter. A halt of the calling
// task ends it as Escape.
uint8_t KeyLoop(const uint8_t* r) {
  for (;;) {
    if (HmiCallerHalted()) return Key(kHmiKeyEscape);
    const uint32_t word = Video_GetEvent();
    if (word == 0) continue;
    const uint16_t type = static_cast<uint16_t>(word & 0xFFFFu);
    const uint8_t code = static_cast<uint8_t>(word >> 16);
    if (type >= kHmiEventNotify && type <= kHmiEventUser) {
      // The event is the program's: it goes back into the ring.
      Video_SendEvent(type, static_cast<uint16_t>(word >> 16));
      return Key(kHmiKeyEscape);
    }
    if (type != kHmiEventKey) continue;
    if (code == Key(kHmiKeyUp)) {
      HmiDropListUp();
    } else if (code == Key(kHmiKeyDown)) {
      HmiDropListDown();
    } else {
      uint32_t pick = 0;
      const bool picked = HmiDropListTakePick(&pick);
      // A list that the HMI's initialisation forgot meanwhile has no
      // selection: nothing is written then.
      if (code == Key(kHmiKeyEnter) && HmiDropListIsOpen() != 0) {
        if (picked) HmiDropListSelect(pick);
        const HmiEnum* e = EnumOf(r);
        const uint32_t selected = HmiDropListSelected();
        if (e != nullptr && e->values != nullptr && selected < e->count) WriteValue(r, e->values[selected]);
      }
      return code;
    }
  }
}

void DrawFace(const uint8_t* r, const HmiRect& rect, uint8_t state, int32_t value, bool haveValue) {
  const bool selectedColors = state == kHmiStateSelected || state == kHmiStateEditing;
  if (selectedColors) HmiSetDrawColors(LeGet32(r + kSelectedForeground), LeGet32(r + kSelectedBackground));
  HmiFillRect(rect.x1, rect.y1, rect.x2, rect.y2);
  const HmiEnum* e = EnumOf(r);
  if (e != nullptr && haveValue) HmiPrintEnum(e, value, rect.x1, rect.y1, rect.x2, rect.y2, kLeftAligned);
  HmiDrawScrollArrow(true, r[kBorderType], rect.y1, rect.x2, rect.y2);
  if (selectedColors) HmiSetDrawColors(LeGet32(r + kForeground), LeGet32(r + kBackground));
}

uint32_t Run(uint8_t* r, uint8_t state);

// Opens the list, takes keys and ends the selection (states 4 and 10):
// called with the drawing lock held, returns with it held.
void Select(uint8_t* r, const HmiRect& rect, int32_t value, uint32_t n) {
  HmiDrawUnlock();
  const HmiEnum* e = EnumOf(r);
  if (HmiDropListOpen(e, LeGet32(r + kFont), value, r[kBorderType], rect.x1, rect.y1, rect.x2, rect.y2,
                      static_cast<uint8_t>(n), LeGet32(r + kBorderColor)) == 0) {
    HmiDrawLock();
    return;
  }
  const uint8_t code = KeyLoop(r);
  HmiDropListClose();
  HmiDrawLock();
  HmiSetDrawColors(LeGet32(r + kForeground), LeGet32(r + kBackground));
  r[kState] = kHmiStateRefresh;
  Run(r, kHmiStateRefresh);
  r[kResult] = code;
}

uint32_t Run(uint8_t* r, uint8_t state) {
  r[kResult] = Key(kHmiKeyEscape);
  if (state == kHmiStateInactive) return 0;
  const bool atOnce = state == kHmiStateKeysAtOnce;
  HmiRect rect = HmiReadRect(r + kRect);
  const uint8_t borderType = r[kBorderType], borderWidth = r[kBorderWidth];
  if (atOnce) {
    if (HmiClipRectToScreen(&rect.x1, &rect.y1, &rect.x2, &rect.y2) == 0) return 0;
  } else if (!HmiControlReachable(&rect, borderType, borderWidth)) {
    return 0;
  }
  const uint32_t foreground = LeGet32(r + kForeground), background = LeGet32(r + kBackground);
  Video_SetColors(foreground, background, LeGet32(r + kSelectedForeground), LeGet32(r + kSelectedBackground));
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));
  if (Video_SetFont(LeGet32(r + kFont)) == 0 || HmiGetCurrentFont()->width == 0) return 0;
  if (state == kHmiStateRegister) {
    if (!HmiFamilyRegistry(HmiFamily::ComboBox).add(AddressOf(r), kHmiComboBoxVersion)) return 0;
    g_version.store(kHmiComboBoxVersion);
    LePut32(r + kEnum, AddressOf(HmiFindEnum(LeGet32(r + kEnumRef))));
  }
  const uint32_t n = (rect.x2 - rect.x1 + 1u) / HmiGetCurrentFont()->width;

  if (atOnce) {
    // Nothing is drawn; the list opens with the value as it is now.
    if (LeGet32(r + kInUse) == 0 && !Attach(r)) return 0;
    int32_t value = 0;
    if (r[kRemote] != 0 && RemoteCacheStatus(EntryOf(r), LeGet32(r + kValue)) != kCacheValid) return 0;
    if (!ReadValue(r, &value)) return 0;
    Select(r, rect, value, n);
    return 0;
  }

  if (!visible) {
    if (r[kDrawnVisible] == 1) {
      HmiEraseBelow(rect, true, borderType, borderWidth);
      if (state == kHmiStateSelected) Video_SendEvent(kHmiEventEditTouched, kHmiNoControl);
      r[kDrawnVisible] = 0;
    }
    return 0;
  }
  if (state == kHmiStateRegister || r[kDrawnVisible] == 0) {
    Video_DrawBorder(borderType, rect.x1, rect.y1, rect.x2, rect.y2, borderWidth, LeGet32(r + kBorderColor));
    if (!Attach(r)) return 0;
  }
  if (LeGet32(r + kInUse) == 0) return 0;
  if (RemoteNotValid(r, rect, n)) return 0;

  int32_t value = static_cast<int32_t>(LeGet32(r + kDrawnValue));
  const bool haveValue = ReadValue(r, &value);
  const uint8_t selected = state == kHmiStateSelected ? 1 : 0;
  if (state == kHmiStateRegister || r[kDrawnVisible] == 0 || value != static_cast<int32_t>(LeGet32(r + kDrawnValue)) ||
      selected != r[kDrawnSelected]) {
    DrawFace(r, rect, state, value, haveValue);
  }
  if (state != kHmiStateEditing) {
    r[kDrawnSelected] = selected;
    LePut32(r + kDrawnValue, static_cast<uint32_t>(value));
    r[kDrawnVisible] = 1;
    return 0;
  }
  Select(r, rect, value, n);
  return 0;
}
}  // namespace

uint32_t ComboBox03(uint8_t* r) {
  if (r == nullptr) return 0;
  const uint8_t state = r[kState];
  // State 10 is called without the drawing lock and returns with it, on
  // every path.
  if (state == kHmiStateKeysAtOnce) HmiDrawLock();
  return Run(r, state);
}

int32_t HmiComboBoxField(const uint8_t* r, uint32_t version, uint32_t field, bool resolve) {
  if (r == nullptr || version != kHmiComboBoxVersion) return 0;
  const auto boolWord = [&](uint32_t offset) {
    const uint32_t word = LeGet32(r + offset);
    return resolve ? HmiReadBoolWord(word) : static_cast<int32_t>(word);
  };
  switch (field) {
    case kHmiComboBoxFieldX1: return LeGet16(r + kRect);
    case kHmiComboBoxFieldX2: return LeGet16(r + kRect + 4);
    case kHmiComboBoxFieldY1: return LeGet16(r + kRect + 2);
    case kHmiComboBoxFieldY2: return LeGet16(r + kRect + 6);
    case kHmiComboBoxFieldId: return LeGet16(r + kId);
    case kHmiComboBoxFieldVisibility: return boolWord(kVisibility);
    case kHmiComboBoxFieldEnable: return boolWord(kEnable);
    case kHmiComboBoxFieldEditFlag: return r[kEditFlag];
    case kHmiComboBoxFieldResult: return r[kResult];
    case kHmiComboBoxFieldTab: return r[kTab];
    case kHmiComboBoxFieldState: return r[kState];
    default: return 0;
  }
}

void HmiComboBoxSetField(uint8_t* r, uint32_t version, uint32_t field, uint32_t value) {
  if (r != nullptr && version == kHmiComboBoxVersion && field == kHmiComboBoxFieldState)
    r[kState] = static_cast<uint8_t>(value);
}

void HmiRedrawComboBox(uint8_t* record) {
  if (g_version.load() == kHmiComboBoxVersion) ComboBox03(record);
}
