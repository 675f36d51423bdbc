// EditBox03, its registry and redraw marks, the editing limits and the
// checks and conversions of an entry.
#include "HmiEditBox.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "HmiBorders.h"
#include "HmiControl.h"
#include "HmiControls.h"
#include "HmiDispatch.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEditors.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiGeometry.h"
#include "HmiKeyMap.h"
#include "HmiLanguage.h"
#include "HmiPage.h"
#include "HmiPrint.h"
#include "HmiRemoteCache.h"
#include "HmiUtf.h"
#include "KwLittleEndian.h"

namespace {
// Record fields.
constexpr uint32_t kDrawnVisible = 0;
// Address of the bytes that hold the value: the variable itself for a local value, the cache's
// buffer for a remote one. ShowOrHide fills it in; 0 means that there is nothing to read or write.
constexpr uint32_t kInUse = 4;
// Address of the remote cache entry; ShowOrHide sets it to 0 for a local value.
constexpr uint32_t kCache = 8;
constexpr uint32_t kEnum = 12;
constexpr uint32_t kId = 16;
// Four 16-bit words, x1, y1, x2 and y2, at offsets 18 to 25.
constexpr uint32_t kRect = 18;
constexpr uint32_t kFont = 28;
constexpr uint32_t kBorderType = 32;
constexpr uint32_t kForeground = 36;
constexpr uint32_t kBackground = 40;
constexpr uint32_t kSelectedForeground = 44;
constexpr uint32_t kSelectedBackground = 48;
constexpr uint32_t kBorderWidth = 52;
constexpr uint32_t kBorderColor = 56;
constexpr uint32_t kEditFlag = 60;
// For a local value the address of the variable; for a remote one the word by which the cache
// registers it and checks its status.
constexpr uint32_t kValue = 64;
constexpr uint32_t kType = 68;
// The format's limit modes tell whether kMin and kMax hold the limit itself or the address of a
// variable. For a STRING they are lengths: the variable's size in bytes and the most characters.
constexpr uint32_t kMin = 72;
constexpr uint32_t kMax = 76;
constexpr uint32_t kFormat = 80;
constexpr uint32_t kVisibility = 84;
constexpr uint32_t kEnable = 88;
constexpr uint32_t kTab = 92;
constexpr uint32_t kState = 93;
constexpr uint32_t kHint = 96;
constexpr uint32_t kEnumRef = 100;
// The key that ended an edit; the Escape code after a call that edited nothing.
constexpr uint32_t kResult = 104;

// Parameters of the notify event for a refused entry: below for a negative error, above for a
// positive one or a text that does not fit.
constexpr uint16_t kNotifyBelow = 101, kNotifyAbove = 102;
constexpr uint32_t kStringHashSeed = 5381;

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
RemoteCacheEntry* EntryAt(uint32_t word) { return reinterpret_cast<RemoteCacheEntry*>(static_cast<uintptr_t>(word)); }

// The family's layout version, set at each registration; the redraw marks
// and checksums per registry slot.
std::atomic<uint32_t> g_version{0};
std::atomic<uint8_t> g_marks[HmiRegistry::kMaxEntries];
// Only NeedsDraw touches the sums. The marks are atomic because the marking functions set them
// without taking the drawing lock.
uint32_t g_sums[HmiRegistry::kMaxEntries];

HmiRegistry& Registry() { return HmiFamilyRegistry(HmiFamily::EditBox); }

// The registry index is also the index into g_marks and g_sums, so one search finds all three; -1
// for a box that is not registered.
int32_t SlotOf(const uint8_t* r) {
  const uint32_t address = AddressOf(r);
  const uint32_t n = Registry().count();
  for (uint32_t i = 0; i < n; ++i)
    if (Registry().address(i) == address) return static_cast<int32_t>(i);
  return -1;
}

void Mark(const uint8_t* r) { HmiMarkEditRedraw(r); }

// The edit buffers, shared by all boxes (under the drawing lock).
char g_saved[kHmiTextBuffer];
// The STRING value: ReadValue fills it, Edit replaces it with the accepted entry, and Write copies
// it to the variable.
char g_string[kHmiTextBuffer];
// The text the editor works on. It stays empty for a box with an enumeration, where a number is
// chosen instead.
char g_editor[kHmiTextBuffer];

// The editing limits.
struct Limits {
  uint32_t type = 0;
  // kHmiLimitMinSet and kHmiLimitMaxSet bits; a bound whose bit is clear stays 0 and does not
  // apply.
  uint32_t which = 0;
  double min = 0, max = 0;
} g_limits;

// BOOL counts as an unsigned number here, so it is parsed, printed and limited like one.
bool IsUnsignedType(uint32_t t) {
  return t == kHmiTypeBool || t == kHmiTypeUsint || t == kHmiTypeByte || t == kHmiTypeUint || t == kHmiTypeWord ||
         t == kHmiTypeUdint || t == kHmiTypeDword;
}
bool IsSignedType(uint32_t t) { return t == kHmiTypeSint || t == kHmiTypeInt || t == kHmiTypeDint; }
bool IsIntegerType(uint32_t t) { return IsUnsignedType(t) || IsSignedType(t); }

float FloatOf(uint32_t bits) {
  float f;
  // Copies the bits instead of casting the pointer, which would break the aliasing rules.
  memcpy(&f, &bits, sizeof f);
  return f;
}

// The value word of a variable of the type at p: 8 and 16-bit values
// extended by their signedness, 32-bit values and REAL as they are; 0 for
// any other type.
uint32_t ReadWord(uint32_t type, const uint8_t* p) {
  switch (type) {
    case kHmiTypeBool:
    case kHmiTypeUsint:
    case kHmiTypeByte: return p[0];
    // Sign extension: the byte 0xFE becomes 0xFFFFFFFE, which is still -2 when the word is read as
    // an int32_t.
    case kHmiTypeSint: return static_cast<uint32_t>(int32_t{static_cast<int8_t>(p[0])});
    case kHmiTypeInt: return static_cast<uint32_t>(int32_t{static_cast<int16_t>(LeGet16(p))});
    case kHmiTypeUint:
    case kHmiTypeWord: return LeGet16(p);
    case kHmiTypeDint:
    case kHmiTypeUdint:
    case kHmiTypeDword:
    case kHmiTypeReal: return LeGet32(p);
    default: return 0;
  }
}

// A value word as a double by its type.
double AsDouble(uint32_t word, uint32_t type) {
  // A double holds every 32-bit integer and every float exactly, so limits compare without
  // rounding. The word 0xFFFFFFFE gives -2 for a DINT but 4294967294 for a UDINT.
  if (type == kHmiTypeReal) return FloatOf(word);
  if (IsSignedType(type)) return static_cast<int32_t>(word);
  return word;
}

// A literal limit word as the type's value word.
uint32_t LiteralWord(uint32_t word, uint32_t type) {
  // Narrows a literal the way ReadWord reads a variable, so both kinds of limit compare alike:
  // 0xFFFF is -1 for an INT and 65535 for a WORD.
  switch (type) {
    case kHmiTypeBool:
    case kHmiTypeUsint:
    case kHmiTypeByte: return word & 0xFF;
    case kHmiTypeSint: return static_cast<uint32_t>(int32_t{static_cast<int8_t>(word)});
    case kHmiTypeInt: return static_cast<uint32_t>(int32_t{static_cast<int16_t>(word)});
    case kHmiTypeUint:
    case kHmiTypeWord: return word & 0xFFFF;
    default: return word;
  }
}

// A limit as a double: false when it is given by address 0.
bool LimitValue(uint32_t word, uint32_t mode, uint32_t type, double* out) {
  if (mode == kHmiLimitLiteral) {
    *out = AsDouble(LiteralWord(word, type), type);
    return true;
  }
  if (word == 0) return false;
  *out = AsDouble(ReadWord(type, At(word)), type);
  return true;
}

// Leaves the type numbers 1 to 7, 9 to 11 and 15. For another type HmiCheckLimits refuses the
// value as soon as a limit is set.
bool TypeHasLimits(uint32_t t) { return t >= 1 && t <= 15 && t != 8 && t != 12 && t != 13 && t != 14; }

uint8_t EscapeKey() { return HmiSpecialKey(kHmiKeyEscape); }
bool IsAccepting(uint8_t key) {
  // A key code of 0 means that no key is assigned; without this test an unassigned key would match
  // a key of 0.
  const auto is = [&](uint32_t index) { return HmiSpecialKey(index) != 0 && key == HmiSpecialKey(index); };
  // Up and Down accept the entry as Enter does; the caller learns from kResult which key it was.
  return is(kHmiKeyEnter) || is(kHmiKeyAccept) || is(kHmiKeyUp) || is(kHmiKeyDown);
}

// One call's view of the record: Run fills it once and hands it to the display and edit steps.
struct Box {
  uint8_t* r;
  uint8_t state;
  HmiRect rect;  // clipped
  uint32_t type, format, valueWord;
  // Whole character cells across the clipped rectangle; also the length limit of a STRING that has
  // no maximum.
  uint32_t n;  // cells
  const HmiEnum* enumeration;
};

// Display step 1 and the attach of a remote value: false when the call ends
// here.
bool ShowOrHide(Box& b) {
  uint8_t* r = b.r;
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));
  if (!visible) {
    // Erases only what an earlier call has drawn; a box that stays hidden draws nothing.
    if (r[kDrawnVisible] != 0) {
      HmiEraseBelow(b.rect, true, r[kBorderType], r[kBorderWidth]);
      // A selected box that disappears reports a touch on no control, so that the selection does
      // not stay on a hidden box.
      if (b.state == kHmiStateSelected) Video_SendEvent(kHmiEventEditTouched, kHmiNoControl);
      Mark(r);
    }
    r[kDrawnVisible] = 0;
    return false;
  }
  const bool remote = (b.format & kHmiEditFmtRemote) != 0;
  // The border is drawn at registration and whenever the box becomes visible again, not on each
  // refresh.
  if (b.state == kHmiStateRegister || r[kDrawnVisible] == 0) {
    Video_DrawBorder(r[kBorderType], b.rect.x1, b.rect.y1, b.rect.x2, b.rect.y2, r[kBorderWidth],
                     LeGet32(r + kBorderColor));
    // The value must be printed into the fresh border even if its checksum is unchanged.
    Mark(r);
    if (remote) {
      void* buffer = nullptr;
      RemoteCacheEntry* entry = nullptr;
      // On failure the call ends before kDrawnVisible is set, so a box not yet shown tries to
      // register again on its next call.
      if (RemoteCacheRegister(AddressOf(r), b.valueWord, b.type, &buffer, &entry) == 0) return false;
      LePut32(r + kInUse, AddressOf(buffer));
      LePut32(r + kCache, AddressOf(entry));
    }
  }
  if (!remote) {
    // Set on each call, so a changed value word takes effect at once for a local value.
    LePut32(r + kCache, 0);
    LePut32(r + kInUse, b.valueWord);
  }
  r[kDrawnVisible] = 1;
  return true;
}

// Display step 4 for a remote value: true when its value is valid; else
// the placeholder is drawn.
bool RemoteValid(const Box& b) {
  if ((b.format & kHmiEditFmtRemote) == 0) return true;
  RemoteCacheEntry* entry = EntryAt(LeGet32(b.r + kCache));
  // The current value word goes along so that the cache can tell when the record now refers to
  // another parameter.
  const uint8_t status = RemoteCacheStatus(entry, b.valueWord);
  if (status == kCacheValid) return true;
  const HmiRect& c = b.rect;
  // Blanks while the first value is awaited or the parameter has changed; question marks for any
  // other state that is not valid.
  if (status == kCacheNew || status == kCacheOtherAddress) {
    HmiPrintRepeated(b.n, c.x1, c.y1, c.x2, c.y2, ' ');
    if (status == kCacheOtherAddress) RemoteCacheRetarget(AddressOf(b.r), b.valueWord, b.type, entry);
  } else {
    HmiPrintRepeated(b.n, c.x1, c.y1, c.x2, c.y2, '?');
  }
  // The placeholder has overwritten the value, so the same value must be drawn again once it is
  // valid; its checksum alone would suppress that.
  Mark(b.r);
  return false;
}

// Reads the value (display step 5): its word, and a STRING into the string
// value buffer.
uint32_t ReadValue(const Box& b) {
  const uint32_t inUse = LeGet32(b.r + kInUse);
  if ((b.format & kHmiEditFmtRemote) != 0) {
    // One zeroed byte more than is read, so that a text filling the whole cache value still ends.
    uint8_t copy[kCacheValueSize + 1] = {};
    if (!RemoteCacheRead(EntryAt(LeGet32(b.r + kCache)), copy, kCacheValueSize)) return 0;
    if (b.type == kHmiTypeString) HmiCopyText(g_string, sizeof g_string, reinterpret_cast<char*>(copy), 249);
    return ReadWord(b.type, copy);
  }
  if (b.type == kHmiTypeString) HmiCopyText(g_string, sizeof g_string, reinterpret_cast<const char*>(At(inUse)), 249);
  return ReadWord(b.type, At(inUse));
}

// Draws when the checksum differs or the slot is marked; an unregistered
// box always draws.
bool NeedsDraw(const uint8_t* r, uint32_t sum) {
  const int32_t slot = SlotOf(r);
  if (slot < 0) return true;
  // Skips the drawing only if nobody asked for it and the sum is the one last drawn.
  if (g_marks[slot].load() == 0 && g_sums[slot] == sum) return false;
  // Cleared before the caller draws, so a mark set during the drawing stands for the next call.
  g_marks[slot].store(0);
  g_sums[slot] = sum;
  return true;
}

void Display(Box& b) {
  const HmiRect& c = b.rect;
  // RemoteValid has already drawn its placeholder when it answers false.
  if (LeGet32(b.r + kInUse) == 0 || !RemoteValid(b)) return;
  const uint32_t word = ReadValue(b);
  if (IsIntegerType(b.type) || b.type == kHmiTypeReal) {
    // The stored value is held to the same limits as an entry. One outside them shows as dashes,
    // and the mark makes the value appear again as soon as it is back within them.
    const int32_t error = HmiCheckLimits(word, LeGet32(b.r + kMin), LeGet32(b.r + kMax), b.type, b.format);
    if (error != 0) {
      HmiPrintRepeated(b.n, c.x1, c.y1, c.x2, c.y2, '-');
      Mark(b.r);
      return;
    }
    // Format and value word are part of the sum, so a change of either redraws the box even if the
    // value stays the same.
    if (!NeedsDraw(b.r, b.format ^ b.valueWord ^ word)) return;
    if (b.enumeration != nullptr) {
      // Enumeration values are integers, so a REAL cannot select a text and the field is filled
      // with exclamation marks.
      if (b.type == kHmiTypeReal) {
        HmiPrintRepeated(b.n, c.x1, c.y1, c.x2, c.y2, '!');
      } else {
        HmiPrintEnum(b.enumeration, static_cast<int32_t>(word), c.x1, c.y1, c.x2, c.y2, b.format);
      }
    } else if (b.type == kHmiTypeReal) {
      HmiPrintReal(nullptr, c.x1, c.y1, c.x2, c.y2, '#', b.format, FloatOf(word));
    } else {
      // The word travels as an int32_t; the last argument marks the unsigned types, whose large
      // values would otherwise look negative.
      HmiPrintInteger(static_cast<int32_t>(word), nullptr, c.x1, c.y1, c.x2, c.y2, '#', b.format,
                      IsUnsignedType(b.type) ? 1 : 0);
    }
    return;
  }
  if (b.type != kHmiTypeString) return;
  uint32_t h = kStringHashSeed;
  // Multiplies first, then XORs the byte in, wrapping at 32 bits. An empty text keeps the seed
  // 5381; "A" gives 5381 * 33 = 177573, and with 65 XORed in 177636.
  for (const char* p = g_string; *p != '\0'; ++p) h = h * 33 ^ static_cast<uint8_t>(*p);
  if (!NeedsDraw(b.r, b.format ^ b.valueWord ^ h)) return;
  if (b.enumeration != nullptr) {
    HmiPrintRepeated(b.n, c.x1, c.y1, c.x2, c.y2, '!');
    return;
  }
  const uint32_t flags = kHmiPrintFill | kHmiPrintKeepForeground | kHmiPrintKeepBackground |
                         (b.format & kHmiFmtMasked ? kHmiPrintMask : 0);
  HmiPrintInRect(g_string, c.x1, c.y1, c.x2, c.y2, 0, HmiGetBackground(), HmiGetForeground(), HmiFmtAlignment(b.format),
                 flags);
}

// Converts the entry in the saved text: the value word and the error.
uint32_t Convert(const Box& b, int32_t* error) {
  // Edit has put the entry into g_saved. Moving the text to the front of the buffer, rather than
  // pointing past the blanks, keeps sizeof g_saved the right size for the next step.
  char* text = HmiSkipBlanks(g_saved, true);
  const bool hex = (b.format & (kHmiFmtHexLower | kHmiFmtHexUpper)) != 0;
  const uint32_t d = HmiFmtDecimals(b.format);
  // The integer parsers stop at a decimal point and report an error, so it is taken out first.
  // Hexadecimal entries have none.
  if (IsIntegerType(b.type) && !hex && d != 0) HmiRemoveDecimalPoint(text, sizeof g_saved, d);
  if (IsUnsignedType(b.type)) return HmiParseUnsigned(text, hex ? 16 : 10, error);
  if (IsSignedType(b.type)) return HmiParseSigned(text, hex ? 16 : 10, error);
  if (b.type == kHmiTypeReal) {
    char* end = nullptr;
    // An empty text converts to 0 without an error. Trailing characters, infinity and not-a-number
    // are refused, so "1e99", which overflows a float, is an error.
    const float f = strtof(text, &end);
    *error = (*end != '\0' || !isfinite(f)) ? 1 : 0;
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
  }
  return 0;
}

// Writes an accepted value. False when a STRING does not fit its variable.
bool Write(const Box& b, uint32_t word) {
  const bool remote = (b.format & kHmiEditFmtRemote) != 0;
  uint8_t bytes[kCacheValueSize] = {};
  if (b.type == kHmiTypeString) {
    uint32_t which = 0;
    double min = 0, max = 0;
    HmiGetEditLimits(nullptr, &which, &min, &max);
    // The maximum limit counts characters, while the room below counts bytes; a UTF-8 character
    // may take several, so the copy needs both.
    const uint32_t chars = (which & kHmiLimitMaxSet) != 0 && max >= 1 ? static_cast<uint32_t>(max) : b.n;
    // The variable's byte size is its minimum limit; without one the text
    // may take no more room than the text that the variable held.
    uint32_t room = 0;
    if (remote) {
      room = kRemoteTextSize + 1;
    } else if ((which & kHmiLimitMinSet) != 0 && min >= 1) {
      // Capped first, because converting a double beyond the 32-bit range would be undefined.
      room = static_cast<uint32_t>(std::min(min, 4294967295.0));
    } else {
      // If the variable holds "ABC", the room is 4 bytes: "XYZ" fits, "WXYZ" needs 5 and is
      // refused.
      room = static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(At(LeGet32(b.r + kInUse))))) + 1;
      char probe[kHmiTextBuffer];
      // The character limit is applied before measuring, so only the part that would really be
      // written has to fit.
      HmiUtf8CopyChars(probe, sizeof probe, g_string, chars);
      if (strlen(probe) + 1 > room) return false;
    }
    if (remote) {
      HmiUtf8CopyChars(reinterpret_cast<char*>(bytes), room, g_string, chars);
      // Sends the whole room; what follows the text is zeros.
      return RemoteCacheWrite(EntryAt(LeGet32(b.r + kCache)), bytes, room);
    }
    HmiUtf8CopyChars(reinterpret_cast<char*>(At(LeGet32(b.r + kInUse))), room, g_string, chars);
    return true;
  }
  // Exactly the type's width is written, so an INT changes two bytes and leaves its neighbours
  // alone. Any width other than 1, 2 or 4 writes nothing and still counts as success.
  const uint32_t size = HmiTypeWidth(b.type);
  if (size == 1) {
    bytes[0] = static_cast<uint8_t>(word);
  } else if (size == 2) {
    LePut16(bytes, static_cast<uint16_t>(word));
  } else if (size == 4) {
    LePut32(bytes, word);
  } else {
    return true;
  }
  if (remote) return RemoteCacheWrite(EntryAt(LeGet32(b.r + kCache)), bytes, size);
  memcpy(At(LeGet32(b.r + kInUse)), bytes, size);
  return true;
}

// The editor kind of a type, 0 for a type without one.
uint32_t KindOf(uint32_t type) {
  // The kind picks the keyboard behaviour of the editor; Edit turns a 0 into an immediate Escape.
  if (IsUnsignedType(type)) return kHmiEditUnsigned;
  if (IsSignedType(type)) return kHmiEditSigned;
  if (type == kHmiTypeReal) return kHmiEditReal;
  if (type == kHmiTypeString) return kHmiEditText;
  return 0;
}

// States 4 and 10, entered holding the drawing lock; gives the key that
// ended the entry (the Escape code when no edit ran or nothing is written).
uint8_t Edit(Box& b) {
  uint8_t* r = b.r;
  const HmiRect& c = b.rect;
  // State 10 skips this step and uses the kInUse and kCache that an earlier call left in the
  // record.
  if (b.state == kHmiStateEditing && !ShowOrHide(b)) return EscapeKey();
  const uint32_t kind = KindOf(b.type);
  const uint32_t inUse = LeGet32(r + kInUse);
  // An edit needs a value to write and a type to edit.
  if (inUse == 0 || kind == 0 || !RemoteValid(b)) return EscapeKey();
  // For the start of the entry a text loses its right or centre alignment and a number is set to
  // the right, whatever the display format says. The editor field itself gets the unchanged
  // format.
  const uint32_t editFormat = b.type == kHmiTypeString ? (b.format & ~(kHmiFmtRight | kHmiFmtCentre)) | 1u << 5
                                                       : (b.format & ~(kHmiFmtCentre | 1u << 5)) | kHmiFmtRight;
  // For a STRING this also loads g_string, from which the editor text is copied below.
  const uint32_t old = ReadValue(b);
  const uint32_t fg = LeGet32(r + kForeground), bg = LeGet32(r + kBackground);
  const uint32_t sfg = LeGet32(r + kSelectedForeground), sbg = LeGet32(r + kSelectedBackground);
  // The start of the entry in the selected colours; the text it starts
  // with becomes the saved text.
  HmiSetDrawColors(sfg, sbg);
  g_editor[0] = '\0';
  if (b.enumeration != nullptr) {
    if (b.type == kHmiTypeReal || b.type == kHmiTypeString) {
      HmiPrintRepeated(b.n, c.x1, c.y1, c.x2, c.y2, '!');
    } else {
      HmiPrintEnum(b.enumeration, static_cast<int32_t>(old), c.x1, c.y1, c.x2, c.y2, editFormat);
    }
  } else if (b.type == kHmiTypeReal) {
    // The print call also gives its text in g_editor, so the entry starts from the value as
    // formatted.
    HmiPrintReal(g_editor, c.x1, c.y1, c.x2, c.y2, '#', editFormat, FloatOf(old));
  } else if (b.type == kHmiTypeString) {
    HmiCopyText(g_editor, sizeof g_editor, g_string, kHmiNoByteLimit);
    HmiPrintInRect(g_editor, c.x1, c.y1, c.x2, c.y2, 0, sbg, sfg, 0,
                   kHmiPrintFill | kHmiPrintKeepForeground | kHmiPrintKeepBackground |
                       (b.format & kHmiFmtMasked ? kHmiPrintMask : 0));
  } else {
    HmiPrintInteger(static_cast<int32_t>(old), g_editor, c.x1, c.y1, c.x2, c.y2, '#', editFormat,
                    IsUnsignedType(b.type) ? 1 : 0);
  }
  // Stored without outer blanks, because the entry is later compared the same way to see whether
  // it changed.
  HmiCopyText(g_saved, sizeof g_saved, HmiSkipBlanks(g_editor, false), kHmiNoByteLimit);
  HmiTrimTrailingBlanks(g_saved);
  HmiSetDrawColors(fg, bg);
  const uint32_t minWord = LeGet32(r + kMin), maxWord = LeGet32(r + kMax);
  // Besides the editors, Write depends on these limits for the lengths of a STRING, so they must
  // be set before the entry ends.
  HmiSetEditLimits(minWord, maxWord, b.type, b.format);

  HmiEditorField field{c.x1,
                       c.y1,
                       c.x2,
                       c.y2,
                       LeGet32(r + kFont),
                       fg,
                       bg,
                       sfg,
                       sbg,
                       b.format,
                       static_cast<uint8_t>(b.format & kHmiFmtMasked ? 1 : 0)};
  // The list opens on the current value; a REAL or STRING has no matching entry and starts from 0.
  int32_t chosen = IsIntegerType(b.type) ? static_cast<int32_t>(old) : 0;
  uint8_t key = 0;
  // The editor waits for keys without the lock.
  HmiDrawUnlock();
  if (b.enumeration != nullptr) {
    key = HmiListEditor(b.enumeration, &chosen, field, 1);
  } else if (b.type == kHmiTypeString) {
    uint32_t which = 0;
    double max = 0;
    HmiGetEditLimits(nullptr, &which, nullptr, &max);
    // Capped at 249, which also fits the uint8_t parameter: a maximum of 300 gives 249, no maximum
    // gives the number of cells.
    const uint32_t m = (which & kHmiLimitMaxSet) != 0 && max >= 1 ? static_cast<uint32_t>(std::min(max, 249.0)) : b.n;
    key = HmiTextEditor(g_editor, sizeof g_editor, kind, static_cast<uint8_t>(std::min<uint32_t>(m, 249)), field, 1);
  } else {
    const bool hex = (b.format & (kHmiFmtHexLower | kHmiFmtHexUpper)) != 0;
    key = HmiNumericEditor(g_editor, sizeof g_editor, hex ? kHmiEditHex : kind, field, nullptr, 1);
  }
  // Taken back before anything else, since the shared buffers and the variable are used below and
  // every caller expects to hold the lock on return.
  HmiDrawLock();
  // Any other key abandons the entry and is passed on unchanged.
  if (!IsAccepting(key)) return key;

  int32_t error = 0;
  uint32_t value = old;
  if (b.enumeration != nullptr) {
    value = static_cast<uint32_t>(chosen);
  } else {
    // A blank entry is a number like any other text: 0.
    HmiTrimTrailingBlanks(g_editor);
    const char* entered = HmiSkipBlanks(g_editor, false);
    // An entry that equals its starting text becomes an Escape, so the variable is not written
    // again. This matters where the display rounds: a REAL shown with few decimals keeps its full
    // precision.
    if (strncmp(entered, g_saved, sizeof g_saved) == 0) {
      key = EscapeKey();
    } else {
      HmiCopyText(g_saved, sizeof g_saved, entered, kHmiNoByteLimit);
      if (b.type == kHmiTypeString) {
        // Write takes a STRING from g_string, not from the value word.
        HmiCopyText(g_string, sizeof g_string, g_saved, kHmiNoByteLimit);
        value = 0;
      } else {
        value = Convert(b, &error);
      }
    }
  }
  // The type range comes first, because storing the value would cut it: 300 in a USINT would
  // become 44. A STRING is checked for its length by Write instead.
  if (error == 0 && b.type != kHmiTypeString) {
    error = HmiCheckTypeRange(static_cast<int32_t>(value), b.type);
    if (error == 0) error = HmiCheckLimits(value, minWord, maxWord, b.type, b.format);
  }
  // With the Accept key a refused entry raises no event and the key is still reported; the error
  // alone prevents the write below.
  if (error != 0 && key != HmiSpecialKey(kHmiKeyAccept)) {
    key = EscapeKey();
    Video_SendEvent(kHmiEventNotify, error < 0 ? kNotifyBelow : kNotifyAbove);
  }
  // Write stands last in the condition because it changes the variable: it must run only for an
  // accepting key and an entry without error.
  if (IsAccepting(key) && error == 0 && !Write(b, value)) {
    // A text longer than its variable is refused like a value above.
    key = EscapeKey();
    Video_SendEvent(kHmiEventNotify, kNotifyAbove);
  }
  return key;
}

// Everything of a call but the handling of the drawing lock.
void Run(uint8_t* r) {
  // Set first, so that each early return below reports Escape.
  r[kResult] = EscapeKey();
  Box b{};
  b.r = r;
  b.state = r[kState];
  if (b.state == kHmiStateInactive) return;
  b.rect = HmiReadRect(r + kRect);
  HmiRect& c = b.rect;
  if (HmiClipRectToScreen(&c.x1, &c.y1, &c.x2, &c.y2) == 0) return;
  HmiRect outer = c;
  // The tests below use the area including the border, since that can be covered where the field
  // itself is not.
  HmiBorderOuterRect(HmiBorderIs3D(r[kBorderType]), &outer.x1, &outer.y1, &outer.x2, &outer.y2, r[kBorderWidth]);
  if (outer.x2 < outer.x1 || outer.y2 < outer.y1) return;
  // State 10 edits even if the box counts as hidden.
  if (b.state != kHmiStateEditNow && HmiRectHidden(outer.x1, outer.y1, outer.x2, outer.y2) != 0) return;
  // The width is the divisor of the cell count below, so a font without one ends the call.
  if (Video_SetFont(LeGet32(r + kFont)) == 0 || HmiGetCurrentFont()->width == 0) return;
  const uint32_t fg = LeGet32(r + kForeground), bg = LeGet32(r + kBackground);
  Video_SetColors(fg, bg, LeGet32(r + kSelectedForeground), LeGet32(r + kSelectedBackground));
  if (b.state == kHmiStateRegister) {
    if (!Registry().add(AddressOf(r), kHmiEditBoxVersion)) return;
    g_marks[Registry().count() - 1].store(1);
    // Until the first box is registered the version is 0 and HmiRedrawEditBox does nothing.
    g_version.store(kHmiEditBoxVersion);
  }
  b.enumeration = HmiFindEnum(LeGet32(r + kEnumRef));
  LePut32(r + kEnum, AddressOf(b.enumeration));
  b.type = r[kType];
  b.format = LeGet32(r + kFormat);
  b.valueWord = LeGet32(r + kValue);
  // Both edges belong to the field, hence the 1: from x1 = 10 to x2 = 89 with a font 8 wide there
  // are 80 / 8 = 10 cells.
  b.n = (c.x2 - c.x1 + 1u) / HmiGetCurrentFont()->width;

  if (b.state == kHmiStateEditing || b.state == kHmiStateEditNow) {
    const uint8_t key = Edit(b);
    HmiSetDrawColors(fg, bg);
    // The nested call must find the refresh state, or it would start another edit. The mark makes
    // it draw even an unchanged value over what the editor left.
    r[kState] = kHmiStateRefresh;
    Mark(r);
    Run(r);
    // Stored after the nested call, which has reset the result to Escape.
    r[kResult] = key;
    return;
  }
  if (!ShowOrHide(b)) return;
  // A selected box that is disabled is drawn in its normal colours.
  const bool selected = b.state == kHmiStateSelected && HmiBoolWordTrue(LeGet32(r + kEnable));
  if (selected) HmiSetDrawColors(LeGet32(r + kSelectedForeground), LeGet32(r + kSelectedBackground));
  Display(b);
  // The draw colours are shared state, so they go back to normal for whatever is drawn next.
  if (selected) HmiSetDrawColors(fg, bg);
}

uint32_t FocusedLimitWord(uint32_t field, const uint8_t* r) {
  return LeGet32(r + (field == kHmiEditFieldMin ? kMin : kMax));
}

uint32_t KeyboardValue(uint32_t* address, uint8_t* type, uint32_t* format) {
  return HmiFocusedEditValue(address, type, format);
}
const char* LanguageString(uint32_t index) { return HmiGetResourceString(index); }
// The keyboard reaches the focused box through this table; its entries must keep the order of the
// structure's members.
const HmiKeyboardEditBox g_keyboardServices{KeyboardValue, HmiFocusedEditLimit, LanguageString};
}  // namespace

// The answer is 0 in every case; an edit's outcome is left in kResult. In the other states Run
// leaves the drawing lock as the caller had it.
uint32_t EditBox03(uint8_t* r) {
  if (r == nullptr) return 0;
  // State 4 is called with the drawing lock and state 10 without it; an
  // edit releases it while the editor waits for keys, and both return
  // holding it, on every path.
  if (r[kState] == kHmiStateEditNow) HmiDrawLock();
  Run(r);
  return 0;
}

// Draws nothing itself: each registered box redraws on its next display call, whatever its
// checksum. The argument is ignored.
uint32_t Video_ForceRefresh(uint32_t) {
  const uint32_t n = Registry().count();
  for (uint32_t i = 0; i < n; ++i) g_marks[i].store(1);
  return 1;
}

// Gives the value word, so a REAL comes back as its bits. An unknown id, a type without a width
// and an unreadable value all give 0, which a caller cannot tell from a real 0.
uint32_t GetEditValue(uint16_t id) {
  const uint8_t* r = HmiFindEditBox(id);
  if (r == nullptr) return 0;
  const uint32_t type = r[kType];
  if (HmiTypeWidth(type) == 0) return 0;
  if ((LeGet32(r + kFormat) & kHmiEditFmtRemote) != 0) {
    uint8_t copy[kCacheValueSize] = {};
    const uint32_t entry = LeGet32(r + kCache);
    if (entry == 0 || !RemoteCacheRead(EntryAt(entry), copy, sizeof copy)) return 0;
    return ReadWord(type, copy);
  }
  const uint32_t inUse = LeGet32(r + kInUse);
  return inUse != 0 ? ReadWord(type, At(inUse)) : 0;
}

// Gives other sources access to a record without its offsets; another version could have another
// layout and gets 0, as does an unknown field.
int32_t HmiEditBoxField(const uint8_t* r, uint32_t version, uint32_t field, bool resolve) {
  if (r == nullptr || version != kHmiEditBoxVersion) return 0;
  // With resolve the word is evaluated to its present truth value; without it the raw word is
  // returned.
  const auto boolWord = [&](uint32_t offset) {
    const uint32_t word = LeGet32(r + offset);
    return resolve ? HmiReadBoolWord(word) : static_cast<int32_t>(word);
  };
  const auto word = [&](uint32_t offset) { return static_cast<int32_t>(LeGet32(r + offset)); };
  switch (field) {
    case kHmiEditFieldX1: return LeGet16(r + kRect);
    case kHmiEditFieldY1: return LeGet16(r + kRect + 2);
    case kHmiEditFieldX2: return LeGet16(r + kRect + 4);
    case kHmiEditFieldY2: return LeGet16(r + kRect + 6);
    case kHmiEditFieldId: return LeGet16(r + kId);
    case kHmiEditFieldValue: return word(kValue);
    case kHmiEditFieldType: return r[kType];
    case kHmiEditFieldFormat: return word(kFormat);
    case kHmiEditFieldVisibility: return boolWord(kVisibility);
    case kHmiEditFieldEnable: return boolWord(kEnable);
    case kHmiEditFieldEditFlag: return r[kEditFlag];
    case kHmiEditFieldResult: return r[kResult];
    case kHmiEditFieldTab: return r[kTab];
    case kHmiEditFieldState: return r[kState];
    case kHmiEditFieldCache: return word(kCache);
    case kHmiEditFieldInUse: return word(kInUse);
    case kHmiEditFieldMin: return word(kMin);
    case kHmiEditFieldMax: return word(kMax);
    case kHmiEditFieldHint: return word(kHint);
    default: return 0;
  }
}

// Only the state can be changed from outside; a request for another field or version is ignored.
void HmiEditBoxSetField(uint8_t* r, uint32_t version, uint32_t field, uint32_t value) {
  if (r != nullptr && version == kHmiEditBoxVersion && field == kHmiEditFieldState)
    r[kState] = static_cast<uint8_t>(value);
}

void HmiRedrawEditBox(uint8_t* record) {
  if (g_version.load() == kHmiEditBoxVersion) EditBox03(record);
}

// A box that is not registered needs no mark, since NeedsDraw lets it draw each time.
void HmiMarkEditRedraw(const uint8_t* record) {
  const int32_t slot = SlotOf(record);
  if (slot >= 0) g_marks[slot].store(1);
}

void HmiMarkEditRedrawAt(uint32_t index) {
  if (index < Registry().count()) g_marks[index].store(1);
}

// Searches in registry order, so of two boxes with the same id the first one is found.
uint8_t* HmiFindEditBox(uint16_t id) {
  const uint32_t n = Registry().count();
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* r = At(Registry().address(i));
    if (r != nullptr && LeGet16(r + kId) == id) return r;
  }
  return nullptr;
}

// The outputs are filled in any case, with zeros when no box has the focus; each pointer may be
// null. The result is 1 only if the address can be used.
uint32_t HmiFocusedEditValue(uint32_t* address, uint8_t* type, uint32_t* format) {
  uint32_t a = 0;
  uint8_t t = 0;
  uint32_t f = 0;
  const uint8_t* r = HmiFindEditBox(HmiGetFocus());
  uint32_t result = 0;
  if (r != nullptr) {
    t = r[kType];
    f = LeGet32(r + kFormat);
    a = LeGet32(r + kInUse);
    if ((f & kHmiEditFmtRemote) != 0) {
      const uint32_t entry = LeGet32(r + kCache);
      // The buffer of a remote value counts only while the cache holds a valid value for the
      // current value word.
      if (entry == 0 || RemoteCacheStatus(EntryAt(entry), LeGet32(r + kValue)) != kCacheValid) a = 0;
    }
    result = a != 0 ? 1 : 0;
  }
  if (address != nullptr) *address = a;
  if (type != nullptr) *type = t;
  if (format != nullptr) *format = f;
  return result;
}

// Answers 1 as soon as a box has the focus, even if it lacks the limit or hint asked for; that is
// what present tells. With no focused box the outputs are left untouched.
uint32_t HmiFocusedEditLimit(uint32_t field, uint32_t* word, uint8_t* type, uint32_t* format, uint8_t* present,
                             uint8_t* literal, uint8_t* isLanguageString) {
  const uint8_t* r = HmiFindEditBox(HmiGetFocus());
  if (r == nullptr) return 0;
  const uint32_t f = LeGet32(r + kFormat);
  uint32_t w = 0;
  uint8_t p = 0, l = 0, s = 0;
  if (field == kHmiEditFieldMin || field == kHmiEditFieldMax) {
    w = FocusedLimitWord(field, r);
    const uint32_t mode = field == kHmiEditFieldMin ? HmiEditMinMode(f) : HmiEditMaxMode(f);
    p = mode == kHmiLimitLiteral || mode == kHmiLimitAddress ? 1 : 0;
    l = mode == kHmiLimitLiteral ? 1 : 0;
  } else if (field == kHmiEditFieldHint) {
    w = LeGet32(r + kHint);
    // Here the word identifies a language string and is not an address, so it must not be
    // dereferenced; it counts as present unchecked.
    if ((f & kHmiEditFmtHintString) != 0) {
      p = 1;
      s = 1;
    } else {
      // Otherwise the word is the address of a text, and an empty text counts as no hint.
      p = w != 0 && *At(w) != 0 ? 1 : 0;
    }
  }
  if (word != nullptr) *word = w;
  if (type != nullptr) *type = r[kType];
  if (format != nullptr) *format = f;
  if (present != nullptr) *present = p;
  if (literal != nullptr) *literal = l;
  if (isLanguageString != nullptr) *isLanguageString = s;
  return 1;
}

const HmiKeyboardEditBox* HmiEditBoxKeyboardServices() { return &g_keyboardServices; }

// Builds the new limits aside and then replaces the old ones whole, so no bound of the previous
// box survives.
void HmiSetEditLimits(uint32_t minWord, uint32_t maxWord, uint32_t type, uint32_t format) {
  Limits l{};
  l.type = type;
  const auto limit = [&](uint32_t word, uint32_t mode, bool isMax, double* out) {
    if (mode != kHmiLimitLiteral && mode != kHmiLimitAddress) return false;
    if (type == kHmiTypeString) {
      // Lengths: a literal word, a maximum by address as a 32-bit word.
      if (mode == kHmiLimitLiteral) *out = word;
      // A minimum by address is not read and stays 0, which Write takes as no size given, as it
      // asks for at least 1.
      if (mode == kHmiLimitAddress && isMax && word != 0) *out = LeGet32(At(word));
      return true;
    }
    if (!TypeHasLimits(type)) return true;
    // A limit at address 0 still counts as set, with the value 0; HmiCheckLimits later refuses the
    // entry because it cannot read that limit.
    LimitValue(word, mode, type, out);
    return true;
  };
  if (limit(minWord, HmiEditMinMode(format), false, &l.min)) l.which |= kHmiLimitMinSet;
  if (limit(maxWord, HmiEditMaxMode(format), true, &l.max)) l.which |= kHmiLimitMaxSet;
  g_limits = l;
}

// Each pointer may be null when the caller does not need that part.
void HmiGetEditLimits(uint32_t* type, uint32_t* which, double* min, double* max) {
  if (type != nullptr) *type = g_limits.type;
  if (which != nullptr) *which = g_limits.which;
  if (min != nullptr) *min = g_limits.min;
  if (max != nullptr) *max = g_limits.max;
}

// Gives 0 within the range, 1 above it and -1 below it.
int32_t HmiCheckTypeRange(int32_t v, uint32_t type) {
  switch (type) {
    case kHmiTypeBool:
    case kHmiTypeUsint:
    // A negative value counts as above: the unsigned parser has already refused a minus sign, so
    // here it stems from a large number. 4000000000 arrives as -294967296.
    case kHmiTypeByte: return v >= 0 && v <= 255 ? 0 : 1;
    case kHmiTypeSint: return v > 127 ? 1 : v < -128 ? -1 : 0;
    case kHmiTypeInt: return v >= 32768 ? 1 : v < -32768 ? -1 : 0;
    case kHmiTypeUint:
    case kHmiTypeWord: return v >= 0 && v <= 65535 ? 0 : 1;
    case kHmiTypeDint:
    case kHmiTypeUdint:
    case kHmiTypeDword:
    // Any 32-bit word fits these types; the parsers have already caught what is larger.
    case kHmiTypeReal: return 0;
    default: return -1;
  }
}

// Both limits belong to the allowed range: with 10 and 20, 9 gives -1, 10 and 20 give 0, and 21
// gives 1. The minimum is tested first, and without limits everything passes.
int32_t HmiCheckLimits(uint32_t value, uint32_t minWord, uint32_t maxWord, uint32_t type, uint32_t format) {
  const uint32_t minMode = HmiEditMinMode(format), maxMode = HmiEditMaxMode(format);
  const bool hasMin = minMode == kHmiLimitLiteral || minMode == kHmiLimitAddress;
  const bool hasMax = maxMode == kHmiLimitLiteral || maxMode == kHmiLimitAddress;
  if (!hasMin && !hasMax) return 0;
  if (!TypeHasLimits(type)) return hasMin ? -1 : 1;
  const double v = AsDouble(value, type);
  double limit = 0;
  if (hasMin) {
    // A limit that cannot be read refuses like a value above.
    if (!LimitValue(minWord, minMode, type, &limit)) return 1;
    if (v < limit) return -1;
  }
  if (hasMax) {
    if (!LimitValue(maxWord, maxMode, type, &limit)) return 1;
    if (v > limit) return 1;
  }
  return 0;
}

uint32_t HmiParseSigned(const char* text, uint32_t base, int32_t* error) {
  char* end = nullptr;
  // strtoll sets errno only on failure, so an older ERANGE would be taken for an overflow.
  errno = 0;
  const long long v = strtoll(text, &end, static_cast<int>(base));
  // Parsing in 64 bits shows an overflow of 32: "3000000000" is read correctly, then gives
  // 2147483647 with the error 1.
  if (errno == ERANGE || v > std::numeric_limits<int32_t>::max()) {
    *error = v < 0 ? -1 : 1;
    return static_cast<uint32_t>(v < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max());
  }
  if (v < std::numeric_limits<int32_t>::min()) {
    *error = -1;
    return static_cast<uint32_t>(std::numeric_limits<int32_t>::min());
  }
  *error = *end != '\0' ? 1 : 0;  // an empty text is 0
  // After trailing characters the leading number is still returned: "12x" gives 12 with the error
  // 1.
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

uint32_t HmiParseUnsigned(const char* text, uint32_t base, int32_t* error) {
  // strtoull accepts a minus sign and wraps the value, so "-1" would become a huge number and be
  // reported as above instead of below.
  if (strchr(text, '-') != nullptr) {
    *error = -1;
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, static_cast<int>(base));
  if (errno == ERANGE || v > std::numeric_limits<uint32_t>::max()) {
    *error = 1;
    return std::numeric_limits<uint32_t>::max();
  }
  *error = *end != '\0' ? 1 : 0;  // an empty text is 0
  return static_cast<uint32_t>(v);
}

// Without move the result points into the text; with move the text is shifted within its buffer
// and the result is its start.
char* HmiSkipBlanks(char* text, bool move) {
  char* p = text;
  while (*p == ' ') ++p;
  if (!move) return p;
  // The ranges overlap, which memmove allows; the 1 takes the terminating zero along.
  memmove(text, p, strlen(p) + 1);
  return text;
}

// A text of blanks alone becomes empty, which the parsers read as 0.
void HmiTrimTrailingBlanks(char* text) {
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}
