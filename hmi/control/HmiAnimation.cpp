// Animation02: the bitmap of the first range in which a bound variable
// lies, else a default bitmap.
//
// Record (64 bytes): 0 shown bitmap, 4 bitmap table in use, 8 current
// bitmap, 12 resolved default bitmap (these four the control's), 18 x1, 20
// y1, 22 x2, 24 y2, 26 border type, 27 border width, 28 border colour, 32
// state byte, 36 address of the bitmap list (N bitmap references), 40
// address of the range list (N pairs of int32: minimum, maximum), 44 N, 48
// default bitmap reference, 52 address of the bound variable (0: none), 56
// its IEC type code, 60 visibility word.
//
// When bitmaps are referred to by name, each state-1 call resolves the list
// into a table that the control allocates and keeps in the field at 4; the
// control frees only tables that it allocated itself (the field may hold a
// bitmap list address of the program from a call made while bitmaps were
// taken as handles), and frees a table of its own also when the program
// has gone over to handles.
#include <stdlib.h>

#include <algorithm>
#include <unordered_map>

#include "HmiBitmap.h"
#include "HmiBorders.h"
#include "HmiControl.h"
#include "HmiDisplayControls.h"
#include "HmiDraw.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {

// clang-format off
constexpr size_t kShown         = 0;
constexpr size_t kTable         = 4;
constexpr size_t kCurrent       = 8;
constexpr size_t kDefault       = 12;
constexpr size_t kRect          = 18;
constexpr size_t kBorderType    = 26;
constexpr size_t kBorderWidth   = 27;
constexpr size_t kBorderColor   = 28;
constexpr size_t kState         = 32;
constexpr size_t kBitmapList    = 36;
constexpr size_t kRangeList     = 40;
constexpr size_t kCount         = 44;
constexpr size_t kDefaultRef    = 48;
constexpr size_t kVariable      = 52;
constexpr size_t kType          = 56;
constexpr size_t kVisibility    = 60;
// clang-format on

constexpr uint8_t kStateRefresh = 2;
constexpr uint8_t kLayoutVersion = 2;
constexpr uint32_t kRangeBytes = 8;  // minimum and maximum, int32 each
constexpr uint32_t kWordBytes = 4;

// The tables allocated for records that take bitmaps by name: address →
// number of entries.
std::unordered_map<uint32_t, uint32_t>& Tables() {
  static std::unordered_map<uint32_t, uint32_t> tables;
  return tables;
}

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// How many of `count` elements of `size` bytes at `address` may be read:
// a list in PLC memory ends with its memory area.
uint32_t Readable(uint32_t address, uint32_t count, uint32_t size) {
  if (address == 0) return 0;
  if (const auto it = Tables().find(address); it != Tables().end()) return std::min(count, it->second);
  const uint32_t room = KwModPlcAreaRoom(At(address));
  return room != 0 ? std::min(count, room / size) : count;
}

// Frees the table in use when the control allocated it.
void FreeTable(uint8_t* r) {
  const uint32_t old = LeGet32(r + kTable);
  if (const auto it = Tables().find(old); it != Tables().end()) {
    free(At(old));
    Tables().erase(it);
  }
  LePut32(r + kTable, 0);
}

void ResolveByName(uint8_t* r) {
  const uint32_t list = LeGet32(r + kBitmapList);
  const uint32_t n = Readable(list, r[kCount], kWordBytes);
  if (n > 0) {
    // Without memory the table stays empty and the default bitmap shows.
    auto* table = static_cast<uint8_t*>(malloc(size_t{n} * kWordBytes));
    if (table != nullptr) {
      for (uint32_t i = 0; i < n; ++i)
        LePut32(table + i * kWordBytes, HmiResolveBitmap(LeGet32(At(list + i * kWordBytes))));
      Tables()[AddressOf(table)] = n;
      LePut32(r + kTable, AddressOf(table));
    }
  }
  const uint32_t resolvedDefault = HmiResolveBitmap(LeGet32(r + kDefaultRef));
  LePut32(r + kDefault, resolvedDefault);
  LePut32(r + kCurrent, resolvedDefault);
}

// The bound variable as a signed 32-bit value.
int32_t ReadVariable(uint32_t address, uint8_t type) {
  const uint8_t* p = At(address);
  switch (type) {
    case kHmiTypeBool:
    case kHmiTypeUsint:
    case kHmiTypeByte: return p[0];
    case kHmiTypeSint: return static_cast<int8_t>(p[0]);
    case kHmiTypeInt: return static_cast<int16_t>(LeGet16(p));
    case kHmiTypeUint:
    case kHmiTypeWord: return LeGet16(p);
    default: return static_cast<int32_t>(LeGet32(p));
  }
}

uint32_t ChooseBitmap(const uint8_t* r, bool byName) {
  uint32_t current = LeGet32(r + (byName ? kDefault : kDefaultRef));
  const uint32_t variable = LeGet32(r + kVariable);
  const uint32_t ranges = LeGet32(r + kRangeList);
  const uint32_t table = LeGet32(r + kTable);
  const uint8_t type = r[kType];
  if (variable == 0 || LeGet32(r + kBitmapList) == 0 || ranges == 0 || table == 0 || type == kHmiTypeLiteral ||
      type == kHmiTypeReal)
    return current;
  const uint32_t n = std::min(Readable(ranges, r[kCount], kRangeBytes), Readable(table, r[kCount], kWordBytes));
  const int32_t value = ReadVariable(variable, type);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* range = At(ranges + i * kRangeBytes);
    if (static_cast<int32_t>(LeGet32(range)) <= value && value <= static_cast<int32_t>(LeGet32(range + 4))) {
      current = LeGet32(At(table + i * kWordBytes));
      break;
    }
  }
  return current;
}

// Width, height and whether the bitmap may leave pixels of what lies
// below it unpainted (a colour key); a bitmap whose header cannot be read
// counts as transparent, so that the old picture is erased first.
bool CoversOpaque(uint32_t bitmap, const HmiRect& rect) {
  const uint32_t room = KwModPlcAreaRoom(At(bitmap));
  if (room != 0 && room < 3 * kWordBytes) return false;
  const uint8_t* b = At(bitmap);
  const uint32_t w = LeGet32(b), h = LeGet32(b + 4), key = LeGet32(b + 8);
  return (key & kHmiBitmapKeyOn) == 0 && w >= uint32_t{rect.x2} - rect.x1 + 1u && h >= uint32_t{rect.y2} - rect.y1 + 1u;
}

void DrawBorderAndBitmap(const uint8_t* r, const HmiRect& rect, uint32_t bitmap) {
  Video_DrawBorder(r[kBorderType], rect.x1, rect.y1, rect.x2, rect.y2, r[kBorderWidth], LeGet32(r + kBorderColor));
  if (bitmap != 0) HmiDrawBitmap(At(bitmap), LeGet16(r + kRect), LeGet16(r + kRect + 2));
}

}  // namespace

uint32_t Animation02(uint8_t* r) {
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;
  HmiRect rect = HmiReadRect(r + kRect);
  if (!HmiControlReachable(&rect, r[kBorderType], r[kBorderWidth])) return 0;
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));

  const bool byName = HmiBitmapsByName();
  if (state == kHmiStateRegister) {
    FreeTable(r);
    if (byName) {
      ResolveByName(r);
    } else {
      LePut32(r + kTable, LeGet32(r + kBitmapList));
      LePut32(r + kCurrent, LeGet32(r + kDefaultRef));
    }
  }
  const uint32_t current = ChooseBitmap(r, byName);
  LePut32(r + kCurrent, current);
  const uint32_t shown = LeGet32(r + kShown);

  if (state == kHmiStateRegister) {
    if (!HmiFamilyRegistry(HmiFamily::Animation).add(AddressOf(r), kLayoutVersion)) return 0;
    if (visible) DrawBorderAndBitmap(r, rect, current);
    LePut32(r + kShown, visible ? current : 0);
  } else if (state == kStateRefresh) {
    if (!visible) {
      if (shown != 0) HmiEraseBelow(rect, true, r[kBorderType], r[kBorderWidth]);
      LePut32(r + kShown, 0);
    } else if (current == 0) {
      if (shown != 0) HmiEraseBelow(rect, false, r[kBorderType], r[kBorderWidth]);
      LePut32(r + kShown, 0);
    } else if (current != shown) {
      // An opaque bitmap that covers the rectangle is drawn over the old
      // one without erasing first, so that it does not flicker.
      if (!CoversOpaque(current, rect)) HmiEraseBelow(rect, false, r[kBorderType], r[kBorderWidth]);
      DrawBorderAndBitmap(r, rect, current);
      LePut32(r + kShown, current);
    }
  } else {
    LePut32(r + kShown, visible ? current : 0);
  }
  return 0;
}
