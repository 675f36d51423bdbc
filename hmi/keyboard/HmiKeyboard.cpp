// The on-screen keyboards: the definition, opening, drawing, the hit test
// and the typed text.
#include "HmiKeyboard.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "HmiBitmap.h"
#include "HmiBorders.h"
#include "HmiColor.h"
#include "HmiDispatch.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiKeyMap.h"
#include "HmiPrint.h"
#include "HmiSaveStack.h"
#include "HmiUtf.h"
#include "KwHmiKeyboard.h"
#include "KwModuleSupport.h"

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint16_t kAsciiEscape = 27;
constexpr uint16_t kSpace = ' ';
// A key table longer than this is taken as broken and cut.
constexpr int32_t kMaxKeys = 1024;
// Characters of the label before a limit on a keypad line.
constexpr uint32_t kLimitLabelCells = 4;
// UTF-8 of the typed text: at most three bytes per unit.
constexpr uint32_t kUtf8Text = 3 * kHmiKbdTextUnits + 1;

// IEC type codes of the values the keypad shows.
constexpr uint8_t kIecReal = 15;
constexpr uint8_t kIecString = 17;

// The values index g_kbd.saved, so kKinds must stay equal to the number of enumerators.
enum class Kind { None, Free, Keypad, Alpha, Layout };
constexpr int kKinds = 5;

// A number below the first layout that lies in none of the ranges gives None, which the callers
// take as no keyboard.
Kind KindOf(uint32_t type) {
  if (type == kHmiKbdFree) return Kind::Free;
  if (type >= kHmiKbdKeypadFirst && type <= kHmiKbdKeypadLast) return Kind::Keypad;
  if (type >= kHmiKbdAlphaLower && type <= kHmiKbdAlphaLower2) return Kind::Alpha;
  if (type >= kHmiKbdFirstLayout) return Kind::Layout;
  return Kind::None;
}

// The definition as the HMI keeps it: the record with only the fields that
// its flags enable, and copies of the key tables and further layouts.
struct Definition {
  bool present = false;
  HmiKeyboardDef record{};
  // Copies of the program's tables for the three built-in kinds. The views that ViewOf returns
  // point into them and hold only until g_def is replaced.
  std::vector<KwKeyboardKey> alphaKeys, keypadKeys, freeKeys;
  // Only the layout records are copied. ViewOf reads their key tables at the program's addresses,
  // so those tables must stay valid as long as this definition is in use.
  std::vector<KwKeyboardLayout> layouts;
};

struct KeyboardState {
  // Atomic because Video_IsTouchpadOn reads it without taking a lock.
  std::atomic<bool> shown{false};
  bool upper = false;
  bool masked = false;
  // The top-left corner on the screen. Key, display and line positions in the definition are
  // relative to it.
  int32_t x = 0, y = 0;
  uint16_t width = 0, height = 0;
  // Limits typing on the alphanumeric keyboard and the further layouts; the keypad ignores it.
  uint16_t maxLength = 0;
  // One slot for each Kind. A null surface means that nothing is saved, which Show takes as the
  // first drawing.
  HmiSavedRegion saved[kKinds]{};
  uint32_t type = 0;      // current type, set by the editor
  uint32_t openType = 0;  // the type that is shown
  HmiFont font{};
  uint16_t text[kHmiKbdTextUnits]{};
  // Set by opening with a text and by typing, cleared by Deliver. While it is false, HmiKeypadText
  // gives null and a newly opened keyboard shows the value of the edit box.
  bool typed = false;
};

Definition g_def;
KeyboardState g_kbd;
HmiKeyboardEditBox g_editBox{};

// The address is widened from 32 bits with zeros, so the memory it names has to lie in the low 4
// GB.
const void* Pointer(uint32_t address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

// Bounds the table once, here: 2000 keys are cut to 1024, and a null address or a count of 0 or
// less gives an empty table, so the hit test can trust the size.
std::vector<KwKeyboardKey> CopyKeys(uint32_t address, int32_t count) {
  if (address == 0 || count <= 0) return {};
  if (count > kMaxKeys) count = kMaxKeys;
  const auto* keys = static_cast<const KwKeyboardKey*>(Pointer(address));
  return std::vector<KwKeyboardKey>(keys, keys + count);
}

// What one type draws and reads.
struct View {
  Kind kind = Kind::None;
  bool defined = false;
  uint16_t width = 0, height = 0;  // drawn size
  uint32_t picture = 0;
  const KwKeyboardKey* keys = nullptr;
  int32_t keyCount = 0;
  int32_t displayX = 0, displayY = 0;
  uint32_t displayLength = 0;
};

// The first entry wins when two layouts share a type. The pointer goes into g_def.layouts and ends
// with the next definition.
const KwKeyboardLayout* FindLayout(uint32_t type) {
  for (const KwKeyboardLayout& l : g_def.layouts)
    if (l.type == type) return &l;
  return nullptr;
}

// A built-in kind's view from its copied key table.
View BuiltIn(Kind kind, uint8_t defined, uint16_t width, uint16_t height, uint32_t picture,
             const std::vector<KwKeyboardKey>& keys, uint32_t displayX = 0, uint32_t displayY = 0,
             uint32_t displayLength = 0) {
  return View{kind,
              defined != 0,
              width,
              height,
              picture,
              keys.data(),
              static_cast<int32_t>(keys.size()),
              static_cast<int32_t>(displayX),
              static_cast<int32_t>(displayY),
              displayLength};
}

// All keypad types are drawn at the one keypad size and with the one key table. The sizes kept for
// single types, such as type2Width, are only reported by HmiKeyboardSize.
View ViewOf(uint32_t type) {
  const HmiKeyboardDef& d = g_def.record;
  const Kind kind = KindOf(type);
  switch (kind) {
    case Kind::Free: return BuiltIn(kind, d.freeDefined, d.freeWidth, d.freeHeight, d.freePicture, g_def.freeKeys);
    case Kind::Keypad:
      return BuiltIn(kind, d.keypadDefined, d.keypadWidth, d.keypadHeight, d.keypadPicture, g_def.keypadKeys,
                     d.keypadDisplayX, d.keypadDisplayY, d.keypadDisplayLength);
    case Kind::Alpha:
      // The lower-case picture stands for both cases here; Show swaps in the upper-case one.
      return BuiltIn(kind, d.alphaDefined, d.alphaWidth, d.alphaHeight, d.alphaLowerPicture, g_def.alphaKeys,
                     d.alphaDisplayX, d.alphaDisplayY, d.alphaDisplayLength);
    case Kind::Layout:
      if (const KwKeyboardLayout* l = FindLayout(type)) {
        // Further layouts are read in place.
        const int32_t count = l->keys == 0 || l->keyCount < 0 ? 0 : l->keyCount > kMaxKeys ? kMaxKeys : l->keyCount;
        return View{kind,        true,
                    l->width,    l->height,
                    l->picture,  static_cast<const KwKeyboardKey*>(Pointer(l->keys)),
                    count,       l->displayX,
                    l->displayY, l->displayLength};
      }
      break;
    case Kind::None: break;
  }
  // A layout number without a record keeps its kind but is not defined. HmiKeyboardOpen relies on
  // that to tell it from a number that names no keyboard.
  return View{kind};
}

bool CollectsText(Kind kind) { return kind == Kind::Keypad || kind == Kind::Alpha || kind == Kind::Layout; }

// The special key table: whether `code` is special key `index` (an unset
// key, code 0, matches nothing).
bool IsKey(uint16_t code, uint8_t index) {
  const uint8_t* keys = HmiEditKeys();
  return keys != nullptr && keys[index] != 0 && code == keys[index];
}
uint16_t KeyCode(uint8_t index) {
  const uint8_t* keys = HmiEditKeys();
  return keys != nullptr ? keys[index] : 0;
}

// Stops at the last unit, so the result is at most kHmiKbdTextUnits - 1 and still a valid index
// for the terminator.
uint32_t TextLength() {
  uint32_t n = 0;
  while (n < kHmiKbdTextUnits - 1 && g_kbd.text[n] != 0) ++n;
  return n;
}

// A longer text is cut to leave room for the terminator; null gives an empty text.
void SetText(const uint16_t* text) {
  uint32_t n = 0;
  if (text != nullptr)
    for (; n < kHmiKbdTextUnits - 1 && text[n] != 0; ++n) g_kbd.text[n] = text[n];
  g_kbd.text[n] = 0;
}

// Saves the current font and drawing colours and switches to the keyboard
// font; the destructor puts them back.
class KeyboardFont {
 public:
  // The font is copied, not pointed to, because the current font is replaced below.
  KeyboardFont() : saved_(*HmiGetCurrentFont()), fg_(HmiGetForeground()), bg_(HmiGetBackground()) {
    // The font table may have been emptied since the HMI start (the
    // keyboard's copy then points at freed memory): take the table's entry.
    const HmiFont* f = g_kbd.font.id != 0 ? HmiFindFont(g_kbd.font.id) : nullptr;
    ok_ = f != nullptr;
    // When the font is not found an empty one becomes current, so users of this class test ok()
    // before they draw text.
    HmiSetCurrentFont(ok_ ? *f : HmiFont{});
  }
  ~KeyboardFont() {
    HmiSetCurrentFont(saved_);
    HmiSetDrawColors(fg_, bg_);
  }
  // A copy would put the font and colours back a second time.
  KeyboardFont(const KeyboardFont&) = delete;
  KeyboardFont& operator=(const KeyboardFont&) = delete;
  bool ok() const { return ok_; }
  uint32_t width() const { return HmiGetCurrentFont()->width; }
  uint32_t height() const { return HmiGetCurrentFont()->height; }

 private:
  HmiFont saved_;
  uint32_t fg_, bg_;
  bool ok_ = false;
};

// Reads a value of IEC type `type` at `address` (or, when `literal`, the
// low bytes of `word`) as a 32-bit pattern, sign-extended for signed types.
// false for a type that has no number.
bool TypedNumber(uint32_t word, bool literal, uint8_t type, uint32_t* out, bool* isUnsigned) {
  uint32_t size;
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4: size = 1; break;
    case 5:
    case 6:
    case 7: size = 2; break;
    case 9:
    case 10:
    case 11:
    case kIecReal: size = 4; break;
    default: return false;
  }
  // Zeroed because memcpy fills only the first `size` bytes, which are the low ones on a
  // little-endian machine.
  uint32_t v = 0;
  if (literal) {
    v = word;
  } else {
    if (word == 0) return false;
    memcpy(&v, Pointer(word), size);
  }
  // The test keeps a 4-byte value away from a shift by 32, which is undefined. For two bytes the
  // mask is 0xFFFF.
  if (size < 4) v &= (1u << (8 * size)) - 1;
  *isUnsigned = !(type == 2 || type == 5 || type == 9);
  // Example: type 5 with 0xFFFE has bit 15 set and becomes 0xFFFFFFFE, that is -2. The same bits
  // in type 7 stay 65534.
  if (!*isUnsigned && size < 4 && (v >> (8 * size - 1)) != 0) v |= ~((1u << (8 * size)) - 1);
  *out = v;
  return true;
}

void PrintNumber(uint8_t type, uint32_t bits, bool isUnsigned, uint32_t format, int32_t x1, int32_t y1, int32_t x2,
                 int32_t y2) {
  // The pattern is reinterpreted, not converted: 0x3F800000 is 1.0.
  if (type == kIecReal) {
    float f;
    memcpy(&f, &bits, sizeof f);
    HmiPrintReal(nullptr, x1, y1, x2, y2, '#', format, f);
  } else {
    HmiPrintInteger(static_cast<int32_t>(bits), nullptr, x1, y1, x2, y2, '#', format, isUnsigned ? 1 : 0);
  }
}

// Fills behind the text and takes the colours that are current, so callers set the drawing colours
// first.
void PrintText(const char* text, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t alignment, uint32_t flags) {
  HmiPrintInRect(text, x1, y1, x2, y2, 0, HmiGetBackground(), HmiGetForeground(), alignment, flags | kHmiPrintFill);
}

// The typed text as UTF-8 (masked when the masked flag is set).
void TypedUtf8(char* out, uint32_t size) {
  char plain[kUtf8Text];
  HmiUtf16ToUtf8(g_kbd.text, TextLength(), plain, sizeof plain);
  if (g_kbd.masked) {
    HmiMaskText(plain, out, size);
  } else {
    HmiCopyText(out, size, plain, kHmiNoByteLimit);
  }
}

// Steps 3 and 4 of showing: the display. `afterKey`: the typed text is
// shown whatever the typed flag says.
void DrawDisplay(const View& v, const KeyboardFont& font, bool firstTime, bool afterKey) {
  // A length of 0 has to stop here too, because the unsigned length - 1 below would wrap.
  if (!font.ok() || v.displayLength <= 1 || font.width() == 0 || font.height() == 0) return;
  const int32_t x1 = g_kbd.x + v.displayX, y1 = g_kbd.y + v.displayY;
  // One cell less than the length: length 10 and 8-pixel cells give 72 pixels, x1 to x1 + 71. The
  // hit test admits 9 characters to match.
  const int32_t x2 = x1 + static_cast<int32_t>(font.width() * (v.displayLength - 1)) - 1;
  const int32_t y2 = y1 + static_cast<int32_t>(font.height()) - 1;
  if (firstTime) HmiDrawBorder(kHmiBorderSunken, x1, y1, x2, y2, 2, kBlack);
  HmiSetDrawColors(kBlack, kWhite);
  HmiFillRect(x1, y1, x2, y2);
  // The keypad opens on the edit box's value and changes to the typed text with the first key. The
  // other kinds show a text they were opened with at once.
  const bool showTyped = afterKey || (v.kind != Kind::Keypad && g_kbd.typed);
  if (!showTyped) {
    HmiDrawEditValue(x1, y1, x2, y2);
    return;
  }
  char text[kUtf8Text];
  TypedUtf8(text, sizeof text);
  PrintText(text, x1, y1, x2, y2, 0, 0);
  if (v.kind == Kind::Keypad) return;
  // The underline under the next character cell.
  const int32_t ux = x1 + static_cast<int32_t>(HmiTextWidth(text, 0, 0, nullptr));
  // Left out when the next cell would pass the right end, that is when the text already fills the
  // display.
  if (ux + static_cast<int32_t>(font.width()) - 1 <= x2) {
    HmiSetForeground(kBlack);
    HmiDrawSpan(ux, y2, ux + static_cast<int32_t>(font.width()) - 1, y2);
  }
}

// One keypad line: its label and the limit, or the hint.
void DrawLine(const KwKeypadLine& line, uint32_t field, const KeyboardFont& font) {
  const int32_t x1 = g_kbd.x + static_cast<int32_t>(line.x), y1 = g_kbd.y + static_cast<int32_t>(line.y);
  const int32_t x2 = x1 + static_cast<int32_t>(font.width() * line.length) - 1;
  const int32_t y2 = y1 + static_cast<int32_t>(font.height()) - 1;
  if (line.length == 0) return;
  HmiSetDrawColors(line.foreground, line.background);
  HmiFillRect(x1, y1, x2, y2);
  uint32_t word = 0, format = 0;
  uint8_t type = 0, present = 0, literal = 0, language = 0;
  // The editor's callback supplies the limit or hint. Without a callback, or when it gives 0, the
  // line shows a question mark instead of an old value.
  if (g_editBox.limit == nullptr || g_editBox.limit(field, &word, &type, &format, &present, &literal, &language) == 0) {
    PrintText("?", x1, y1, x2, y2, 0, 0);
    return;
  }
  if (field == kHmiEditFieldHint) {
    // The line has been filled by now, so a missing hint leaves it blank.
    if (present == 0) return;
    // The word is the address of the text or, with `language` set, a value that the languageString
    // callback turns into text.
    const char* hint = language != 0 ? (g_editBox.languageString != nullptr ? g_editBox.languageString(word) : nullptr)
                                     : static_cast<const char*>(Pointer(word));
    PrintText(hint != nullptr ? hint : "?", x1, y1, x2, y2, 0, 0);
    return;
  }
  PrintText(field == kHmiEditFieldMin ? "Min." : "Max.", x1, y1, x2, y2, 0, 0);
  // With 8-pixel cells the value starts 32 pixels after the label's start.
  const int32_t vx = x1 + static_cast<int32_t>(kLimitLabelCells * font.width());
  uint32_t bits = 0;
  bool isUnsigned = true;
  // The label stands alone when there is no limit, no room left for it on the line, or a type that
  // has no number.
  if (present == 0 || vx > x2 || !TypedNumber(word, literal != 0, type, &bits, &isUnsigned)) return;
  PrintNumber(type, bits, isUnsigned, type == kIecReal ? kHmiFmtAutoDecimals : 0, vx, y1, x2, y2);
}

// Draws the keyboard of the open type: 1, or 0 when the screen under it
// cannot be saved.
uint32_t Show(uint32_t type, bool caseChanged) {
  const View v = ViewOf(type);
  HmiSavedRegion& saved = g_kbd.saved[static_cast<int>(v.kind)];
  // A surface in the slot means that this kind is already on the screen. Saving again would take
  // the keyboard's own pixels for the page under it.
  const bool firstTime = saved.surface == nullptr;
  if (firstTime && !HmiSaveRegion(g_kbd.x, g_kbd.y, g_kbd.x + v.width - 1, g_kbd.y + v.height - 1, &saved)) return 0;
  const HmiKeyboardDef& d = g_def.record;
  const uint32_t picture = v.kind == Kind::Alpha && g_kbd.upper ? d.alphaUpperPicture : v.picture;
  if (picture != 0) HmiDrawBitmap(Pointer(picture), g_kbd.x, g_kbd.y);
  if (CollectsText(v.kind)) {
    KeyboardFont font;
    // The picture covers the display's border, so the border is drawn again whenever a picture
    // was.
    DrawDisplay(v, font, firstTime || caseChanged || picture != 0, false);
    if (v.kind == Kind::Keypad && font.ok()) {
      if (d.showMin != 0) DrawLine(d.minLine, kHmiEditFieldMin, font);
      if (d.showMax != 0) DrawLine(d.maxLine, kHmiEditFieldMax, font);
      if (d.showHint != 0) DrawLine(d.hintLine, kHmiEditFieldHint, font);
    }
  }
  // Set after the save has succeeded, so a failed opening leaves the keyboard closed.
  g_kbd.shown.store(true);
  return 1;
}

// A key changes only the display, so the picture, the border and the limit lines are left as they
// are.
void RedrawAfterKey(const View& v) {
  KeyboardFont font;
  DrawDisplay(v, font, false, true);
}

// Sends the typed text, then `end`, and clears the typed flag.
void Deliver(Kind kind, uint16_t end) {
  const uint32_t n = TextLength();
  for (uint32_t i = 0; i < n; ++i) Video_SendEvent(kHmiEventKey, g_kbd.text[i]);
  // A text that was deleted down to nothing still counts as typed. It goes out as one space, so
  // that the receiver gets a character before the end key; the keypad sends the end key alone.
  if (kind != Kind::Keypad && g_kbd.typed && n == 0) Video_SendEvent(kHmiEventKey, kSpace);
  Video_SendEvent(kHmiEventKey, end);
  g_kbd.typed = false;
  g_kbd.text[0] = 0;
}

// A kind with nothing saved is skipped, so the call is harmless for a keyboard that is not open.
void RestoreKind(Kind kind) {
  HmiSavedRegion& saved = g_kbd.saved[static_cast<int>(kind)];
  if (saved.surface != nullptr) HmiRestoreRegion(&saved);
}

}  // namespace

// Builds the new definition in a local and moves it into g_def at the end, under the drawing lock,
// so that drawing under that lock does not meet half a definition. The hook runs before the lock
// is taken.
uint32_t HMIInitCustomKeyboard() {
  auto hook = KwModFindFunctionAs<KwGetCustomKeyboardFn>(kKwKeyboardHookName);
  const HmiKeyboardDef* d = hook != nullptr ? hook() : nullptr;
  HmiDrawingLock hold;
  if (d == nullptr) {
    // A missing hook or a null record also drops the definition of an earlier call.
    g_def = Definition{};
    KwModLog(kKwLogModError, "!! HyHMIRuntime: NO keyboard definition found");
    return 0;
  }
  Definition def;
  def.present = true;
  HmiKeyboardDef& r = def.record;
  // The fields of a group that is not defined stay zero whatever the program's record holds, so
  // its sizes, pictures and keys read as absent.
  if (d->keypadDefined != 0) {
    r.type2Width = d->type2Width;
    r.type2Height = d->type2Height;
    r.keypadWidth = d->keypadWidth;
    r.keypadHeight = d->keypadHeight;
    r.type3Width = d->type3Width;
    r.type3Height = d->type3Height;
    r.type5Width = d->type5Width;
    r.type5Height = d->type5Height;
    r.keypadPicture = d->keypadPicture;
    r.keypadKeys = d->keypadKeys;
    r.keypadKeyCount = d->keypadKeyCount;
    r.keypadDisplayX = d->keypadDisplayX;
    r.keypadDisplayY = d->keypadDisplayY;
    r.keypadDisplayLength = d->keypadDisplayLength;
    // Any non-zero flag of the program is kept as 1.
    r.keypadDefined = 1;
    r.showMin = d->showMin;
    r.showMax = d->showMax;
    r.showHint = d->showHint;
    if (r.showMin != 0) r.minLine = d->minLine;
    if (r.showMax != 0) r.maxLine = d->maxLine;
    if (r.showHint != 0) r.hintLine = d->hintLine;
    def.keypadKeys = CopyKeys(d->keypadKeys, d->keypadKeyCount);
  }
  if (d->freeDefined != 0) {
    r.freeWidth = d->freeWidth;
    r.freeHeight = d->freeHeight;
    r.freePicture = d->freePicture;
    r.freeKeys = d->freeKeys;
    r.freeKeyCount = d->freeKeyCount;
    r.freeDefined = 1;
    def.freeKeys = CopyKeys(d->freeKeys, d->freeKeyCount);
  }
  if (d->alphaDefined != 0) {
    r.alphaWidth = d->alphaWidth;
    r.alphaHeight = d->alphaHeight;
    r.type7Width = d->type7Width;
    r.type7Height = d->type7Height;
    r.alphaLowerPicture = d->alphaLowerPicture;
    r.alphaUpperPicture = d->alphaUpperPicture;
    r.alphaKeys = d->alphaKeys;
    r.alphaKeyCount = d->alphaKeyCount;
    r.alphaDisplayX = d->alphaDisplayX;
    r.alphaDisplayY = d->alphaDisplayY;
    r.alphaDisplayLength = d->alphaDisplayLength;
    r.alphaDefined = 1;
    def.alphaKeys = CopyKeys(d->alphaKeys, d->alphaKeyCount);
  }
  r.font = d->font;
  r.fontParam1 = d->fontParam1;
  r.fontParam2 = d->fontParam2;
  // A null table address forces the count to 0, so the copy below does not read through it.
  r.layoutCount = d->layouts != 0 ? d->layoutCount : 0;
  r.layouts = d->layouts;
  if (r.layoutCount != 0) {
    const auto* layouts = static_cast<const KwKeyboardLayout*>(Pointer(d->layouts));
    def.layouts.assign(layouts, layouts + r.layoutCount);
  }
  g_def = std::move(def);
  return 1;
}

uint32_t Video_IsTouchpadOn() { return g_kbd.shown.load() ? 1 : 0; }

// Takes the font from the definition, so HMIInitCustomKeyboard has to run first. Without a
// definition the id is 0 and the keyboard keeps no font.
void HmiKeyboardFontInit() {
  const uint32_t id = g_def.record.font;
  g_kbd.font = HmiFont{};
  if (id == 0) return;
  // A program that starts its HMI again finds the font still in the table:
  // adding it again would give it a second entry and a second code map.
  if (HmiFindFont(id) == nullptr)
    Video_AddFontUnicode(static_cast<const uint8_t*>(Pointer(id)), g_def.record.fontParam1, g_def.record.fontParam2);
  // Looked up again after the add: if that failed, g_kbd.font stays empty and KeyboardFont reports
  // not ok.
  if (const HmiFont* f = HmiFindFont(id)) g_kbd.font = *f;
}

// The first call sets position, text and limits. A further call while a keyboard is shown keeps
// them and only draws again, changing the case between alphanumeric types.
uint32_t HmiKeyboardOpen(uint32_t type, int32_t x, int32_t y, uint32_t maxLength, uint8_t masked,
                         const uint16_t* text) {
  bool caseChanged = false;
  if (!g_kbd.shown.load()) {
    const View v = ViewOf(type);
    if (v.kind == Kind::None) return 0;
    // A layout without a record answers 1 with nothing shown, while a built-in kind that is not
    // defined answers 0 below.
    if (v.kind == Kind::Layout && !v.defined) {
      g_kbd.shown.store(false);
      return 1;
    }
    if (!v.defined) return 0;
    g_kbd.masked = masked != 0;
    g_kbd.x = x;
    g_kbd.y = y;
    g_kbd.width = v.width;
    g_kbd.height = v.height;
    if (CollectsText(v.kind)) {
      SetText(text);
      // Null leaves the flag clear, so the display starts with the edit box's value; an empty text
      // sets it.
      g_kbd.typed = text != nullptr;
      g_kbd.maxLength = static_cast<uint16_t>(maxLength < kHmiKbdTextUnits - 1 ? maxLength : kHmiKbdTextUnits - 1);
    }
    g_kbd.upper = type == kHmiKbdAlphaUpper;
    g_kbd.openType = type;
  } else if (KindOf(type) == Kind::Alpha && KindOf(g_kbd.openType) == Kind::Alpha) {
    // Lower and upper case switch on the open alphanumeric keyboard.
    const bool upper = type == kHmiKbdAlphaUpper;
    caseChanged = upper != g_kbd.upper;
    g_kbd.upper = upper;
    g_kbd.openType = type;
  }
  // Draws openType, not `type`: asking for another kind while one is open just draws the open one
  // again.
  return Show(g_kbd.openType, caseChanged);
}

void HmiKeyboardClose(uint32_t type) {
  const Kind kind = KindOf(type);
  if (kind != Kind::None) RestoreKind(kind);
  // A close of another type than the one shown must not leave the shown
  // keyboard's saved screen behind: it would be put back over a later page.
  const Kind open = KindOf(g_kbd.openType);
  // The shown flag is tested as well because openType keeps its value after a close.
  if (g_kbd.shown.load() && open != kind && open != Kind::None) RestoreKind(open);
  g_kbd.shown.store(false);
  // The text and the typed flag outlive the close, so HmiKeypadText can still fetch what was
  // typed.
  g_kbd.masked = false;
}

// The result 1 leaves the key to the caller: each key of a free keyboard, Escape, and on the
// alphanumeric keyboard and further layouts also shift, caps lock, up and down. 0 means that the
// touch was handled here or met no key.
uint32_t HmiKeyboardHit(uint32_t type, uint16_t* code, int32_t x, int32_t y) {
  if (!g_kbd.shown.load() || code == nullptr) return 0;
  const View v = ViewOf(type);
  if (v.kind == Kind::None) return 0;
  const int32_t px = x - g_kbd.x, py = y - g_kbd.y;
  const KwKeyboardKey* key = nullptr;
  for (int32_t i = 0; i < v.keyCount && key == nullptr; ++i) {
    const KwKeyboardKey& k = v.keys[i];
    // The right and bottom edges are exclusive, so adjoining keys do not both match: a key at 10
    // with width 30 covers 10 to 39. Where keys overlap, the first in the table wins.
    if (k.x <= px && px < k.x + k.width && k.y <= py && py < k.y + k.height) key = &k;
  }
  if (key == nullptr) {
    const bool inside = g_kbd.x <= x && x <= g_kbd.x + g_kbd.width && g_kbd.y <= y && y <= g_kbd.y + g_kbd.height;
    if (inside) return 0;
    // A touch outside cancels the keyboard and goes on to the page.
    Video_SendEvent(kHmiEventKey, v.kind == Kind::Keypad ? KeyCode(kHmiKeyEscape) : kAsciiEscape);
    HmiDispatchPress(x, y);
    HmiDispatchRelease(x, y);
    return 0;
  }
  const uint16_t c = v.kind == Kind::Alpha && g_kbd.upper ? key->upperCode : key->code;
  *code = c;
  // A free keyboard collects no text and has no display, so its keys go straight to the caller.
  if (v.kind == Kind::Free) return 1;
  const bool collects = v.kind != Kind::Keypad;  // alphanumeric and further layouts
  uint32_t result = 0;
  // IsKey matches nothing for a special key that is not set, so such a code falls through to the
  // last branch and is typed as a character.
  if (IsKey(c, kHmiKeyEnter)) {
    // Deliver empties the text, so the redraw at the end shows an empty display.
    Deliver(v.kind, c);
  } else if (IsKey(c, kHmiKeyDelete)) {
    const uint32_t n = TextLength();
    if (n > 0) g_kbd.text[n - 1] = 0;
    // Set even when there was nothing to delete, so that Enter then sends the space that stands
    // for an empty text.
    if (collects) g_kbd.typed = true;
  } else if (IsKey(c, kHmiKeyLeft) || IsKey(c, kHmiKeyRight)) {
    // Nothing changed, so this returns ahead of the redraw.
    return 0;
  } else if (IsKey(c, kHmiKeyUp) || IsKey(c, kHmiKeyDown)) {
    if (collects) return 1;
    // On the keypad, up and down end the input as Enter does: the text goes out, followed by this
    // key's code.
    Deliver(v.kind, c);
  } else if (collects && (IsKey(c, kHmiKeyShift) || IsKey(c, kHmiKeyCapsLock))) {
    return 1;
  } else if (IsKey(c, kHmiKeyEscape)) {
    result = 1;
  } else {
    const uint32_t n = TextLength();
    // The display length, the buffer and, except on the keypad, maxLength all have to leave room.
    // With maxLength 5 the sixth character is dropped, and the display is just drawn again.
    const bool room = n + 1 < v.displayLength && n < kHmiKbdTextUnits - 1 && (!collects || n < g_kbd.maxLength);
    if (room) {
      g_kbd.text[n] = c;
      g_kbd.text[n + 1] = 0;
      g_kbd.typed = true;
    }
  }
  RedrawAfterKey(v);
  return result;
}

// Needs no open keyboard. A known type that is not defined, or a layout without a record, gives 1
// with a size of 0 by 0.
uint32_t HmiKeyboardSize(uint32_t type, uint16_t* width, uint16_t* height) {
  const HmiKeyboardDef& d = g_def.record;
  uint16_t w = 0, h = 0;
  switch (type) {
    case 1: w = d.freeWidth, h = d.freeHeight; break;
    case 2: w = d.type2Width, h = d.type2Height; break;
    case 3: w = d.type3Width, h = d.type3Height; break;
    case 4: w = d.keypadWidth, h = d.keypadHeight; break;
    case 5: w = d.type5Width, h = d.type5Height; break;
    case 6:
    case 8: w = d.alphaWidth, h = d.alphaHeight; break;
    case 7: w = d.type7Width, h = d.type7Height; break;
    default:
      if (type < kHmiKbdFirstLayout) return 0;
      if (const KwKeyboardLayout* l = FindLayout(type)) w = l->width, h = l->height;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 1;
}

uint32_t HmiNextKeyboardType(uint32_t type, uint16_t key) {
  const bool caps = IsKey(key, kHmiKeyCapsLock), shift = IsKey(key, kHmiKeyShift);
  if (!caps && !shift) return type;
  const std::vector<KwKeyboardLayout>& layouts = g_def.layouts;
  // Without further layouts shift and caps lock do the same: upper case goes to lower, everything
  // else to upper.
  if (layouts.empty()) return type == kHmiKbdAlphaUpper ? kHmiKbdAlphaLower : kHmiKbdAlphaUpper;
  if (caps) {
    if (type == kHmiKbdAlphaUpper) return kHmiKbdAlphaLower;
    if (type == kHmiKbdAlphaLower) return kHmiKbdAlphaUpper;
    const size_t n = layouts.size();
    // n stands for not found.
    size_t at = n;
    for (size_t i = 0; i < n; ++i)
      if (layouts[i].type == type) at = i;
    if (n < 2 || at == n) return kHmiKbdAlphaLower;
    // Goes once round the table from the entry after the current one and skips those that are not
    // reachable: from index 2 of 4 the order is 3, 0, 1.
    for (size_t step = 1; step < n; ++step) {
      const KwKeyboardLayout& l = layouts[(at + step) % n];
      if (l.reachable != 0) return l.type;
    }
    return kHmiKbdAlphaLower;
  }
  if (type == kHmiKbdAlphaLower || type == kHmiKbdAlphaUpper) {
    // Shift leads from the letters to the first reachable layout, and from any other type back to
    // lower case. If no layout is reachable it switches the case.
    for (const KwKeyboardLayout& l : layouts)
      if (l.reachable != 0) return l.type;
    return type == kHmiKbdAlphaLower ? kHmiKbdAlphaUpper : kHmiKbdAlphaLower;
  }
  return kHmiKbdAlphaLower;
}

// The caller owns the copy and releases it with free. Null means either that nothing was typed or
// that there was no memory.
uint16_t* HmiKeypadText() {
  if (!g_kbd.typed) return nullptr;
  auto* copy = static_cast<uint16_t*>(malloc(sizeof g_kbd.text));
  if (copy == nullptr) return nullptr;
  memcpy(copy, g_kbd.text, sizeof g_kbd.text);
  return copy;
}

uint32_t HmiGetKeyboardType() { return g_kbd.type; }
// Stores the number for the getter and draws nothing; what is on the screen follows openType.
void HmiSetKeyboardType(uint32_t type) { g_kbd.type = type; }

// The corners are inclusive: x 100 and width 200 give a right edge of 299. With no keyboard shown,
// r is left untouched.
bool HmiKeyboardOpenRect(int32_t r[4]) {
  if (!g_kbd.shown.load()) return false;
  r[0] = g_kbd.x;
  r[1] = g_kbd.y;
  r[2] = g_kbd.x + g_kbd.width - 1;
  r[3] = g_kbd.y + g_kbd.height - 1;
  return true;
}

void HmiSetKeyboardEditBox(const HmiKeyboardEditBox* editBox) {
  // The callbacks are copied, so the caller's record may go away afterwards. Null clears them, and
  // the value then shows as a question mark.
  g_editBox = editBox != nullptr ? *editBox : HmiKeyboardEditBox{};
}

// Draws in the current font and colours, which the caller sets first, as DrawDisplay does.
void HmiDrawEditValue(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  uint32_t address = 0, format = 0;
  uint8_t type = 0;
  if (g_editBox.value == nullptr || g_editBox.value(&address, &type, &format) == 0 || address == 0) {
    PrintText("?", x1, y1, x2, y2, 0, 0);
    return;
  }
  HmiFillRect(x1, y1, x2, y2);
  // Tested after the fill, so a masked value leaves a blank field and no trace of the old content.
  if ((format & kHmiFmtMasked) != 0) return;
  if (type == kIecString) {
    PrintText(static_cast<const char*>(Pointer(address)), x1, y1, x2, y2, HmiFmtAlignment(format), 0);
    return;
  }
  uint32_t bits = 0;
  bool isUnsigned = true;
  // A type that has no number leaves the field blank.
  if (TypedNumber(address, false, type, &bits, &isUnsigned))
    PrintNumber(type, bits, isUnsigned, format, x1, y1, x2, y2);
}

// Destroys the saved surfaces without putting them back, so nothing is drawn. The definition and
// the font go too: HMIInitCustomKeyboard and then HmiKeyboardFontInit have to run again. The edit
// box callbacks stay set.
void HmiKeyboardReset() {
  for (HmiSavedRegion& saved : g_kbd.saved) {
    HmiDestroySurface(saved.surface);
    saved = HmiSavedRegion{};
  }
  g_kbd.shown.store(false);
  g_kbd.upper = g_kbd.masked = g_kbd.typed = false;
  g_kbd.text[0] = 0;
  g_kbd.type = g_kbd.openType = 0;
  g_kbd.font = HmiFont{};
  g_def = Definition{};
}
