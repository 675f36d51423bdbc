// Button05: a button face with border, bitmap and text, pressed or
// released.
#include "HmiBitmap.h"
#include "HmiBorders.h"
#include "HmiButtons.h"
#include "HmiColor.h"
#include "HmiControl.h"
#include "HmiDraw.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiPage.h"
#include "HmiPrint.h"
#include "KwLittleEndian.h"

namespace {
// Record fields.
constexpr uint32_t kDrawnVisible = 0;
constexpr uint32_t kDrawnPressed = 1;
constexpr uint32_t kPressedText = 4;
constexpr uint32_t kReleasedText = 8;
constexpr uint32_t kReleasedBitmap = 12;
constexpr uint32_t kPressedBitmap = 16;
constexpr uint32_t kId = 20;
constexpr uint32_t kRect = 22;
constexpr uint32_t kReleasedTextRef = 32;
constexpr uint32_t kReleasedBitmapRef = 36;
constexpr uint32_t kFont = 40;
constexpr uint32_t kBorderType = 44;
constexpr uint32_t kBorderWidth = 45;
constexpr uint32_t kReleasedTextColor = 48;
constexpr uint32_t kReleasedForeground = 52;
constexpr uint32_t kReleasedFace = 56;
constexpr uint32_t kPressedTextColor = 60;
constexpr uint32_t kPressedForeground = 64;
constexpr uint32_t kPressedFace = 68;
constexpr uint32_t kState = kHmiButtonStateOffset;
constexpr uint32_t kVisibility = 76;
constexpr uint32_t kOutput = 80;
constexpr uint32_t kPressedWord = 84;
constexpr uint32_t kPressedTextRef = 88;
constexpr uint32_t kPressedBitmapRef = 92;
constexpr uint32_t kFlags = 96;
constexpr uint32_t kUnread = 98;
constexpr uint32_t kMode = 100;

// Flags.
constexpr uint16_t kReleasedTextIsString = 0x0001;
constexpr uint16_t kDrawReleasedBitmap = 0x0002;
constexpr uint16_t kPressedTextIsString = 0x0004;
constexpr uint16_t kDrawPressedBitmap = 0x0008;
constexpr uint16_t kTextRight = 0x0010;
constexpr uint16_t kTextLeft = 0x0020;
constexpr uint16_t kBitmapRight = 0x0040;
constexpr uint16_t kBitmapLeft = 0x0080;

// Alignment codes of text and bitmaps (middle row).
constexpr uint32_t kAlignLeft = 3;
constexpr uint32_t kAlignCentre = 4;
constexpr uint32_t kAlignRight = 5;

// The left bit wins when both bits are set, and neither bit means centre. With the text masks,
// flags 0x0030 give 3, 0x0010 gives 5 and 0x0000 gives 4.
uint32_t Alignment(uint16_t flags, uint16_t left, uint16_t right) {
  if ((flags & left) != 0) return kAlignLeft;
  if ((flags & right) != 0) return kAlignRight;
  return kAlignCentre;
}

// The border type drawn for a face: a button border is sunken when pressed
// and raised when released.
uint8_t FaceBorder(uint8_t type, bool pressed) {
  if (type != kHmiBorderButton) return type;
  return static_cast<uint8_t>(pressed ? kHmiBorderSunken : kHmiBorderRaised);
}

// Draws the border in the state's foreground colour and then fills the rectangle with the state's
// face. The fill covers what was there, so bitmap and text must be drawn afterwards by
// DrawContent.
void DrawFace(const uint8_t* r, const HmiRect& rect, bool pressed) {
  const uint32_t foreground = LeGet32(r + (pressed ? kPressedForeground : kReleasedForeground));
  Video_DrawBorder(FaceBorder(r[kBorderType], pressed), rect.x1, rect.y1, rect.x2, rect.y2, r[kBorderWidth],
                   foreground);
  HmiSetBackground(LeGet32(r + (pressed ? kPressedFace : kReleasedFace)));
  HmiFillRect(rect.x1, rect.y1, rect.x2, rect.y2);
  // The background colour outlives this call, so it is put back to the released face even after a
  // pressed one was filled.
  HmiSetBackground(LeGet32(r + kReleasedFace));
}

// Must run after DrawFace. The bitmap goes first and the text, with a transparent background, on
// top of it.
void DrawContent(uint8_t* r, const HmiRect& rect, bool pressed, uint32_t text, uint32_t bitmap) {
  const uint16_t flags = LeGet16(r + kFlags);
  if (bitmap != 0)
    HmiDrawBitmapAligned(reinterpret_cast<const void*>(static_cast<uintptr_t>(bitmap)), rect.x1, rect.y1, rect.x2,
                         rect.y2, Alignment(flags, kBitmapLeft, kBitmapRight));
  const uint32_t font = LeGet32(r + kFont);
  // Without a font or a text the button shows just its face and bitmap.
  if (font != 0 && text != 0) {
    Video_SetFont(font);
    HmiPrintInRect(reinterpret_cast<const char*>(static_cast<uintptr_t>(text)), rect.x1, rect.y1, rect.x2, rect.y2, 0,
                   kHmiTransparent, LeGet32(r + (pressed ? kPressedTextColor : kReleasedTextColor)),
                   Alignment(flags, kTextLeft, kTextRight), 0);
  }
  // These two bytes tell the next refresh what is on the screen. They are set even when there was
  // neither bitmap nor text, since the face itself has been drawn.
  r[kDrawnVisible] = 1;
  r[kDrawnPressed] = pressed ? 1 : 0;
}
}  // namespace

// Runs one step of the control, chosen by the state byte: registration resolves, registers and
// draws, refresh and selection redraw on a change, and other states just record. The result is 0
// on each path, so a caller learns nothing from it.
uint32_t Button05(uint8_t* r) {
  if (r == nullptr) return 0;
  const uint8_t state = r[kState];
  if (state == kHmiStateInactive) return 0;
  HmiRect rect = HmiReadRect(r + kRect);
  // The check gets a pointer to the local copy, so the coordinates in the record stay as the
  // program set them.
  if (!HmiControlReachable(&rect, r[kBorderType], r[kBorderWidth], true)) return 0;
  const uint16_t flags = LeGet16(r + kFlags);
  // References are resolved at registration alone and later calls use the stored results. A
  // reference changed afterwards takes effect at the next registration. This must come before the
  // text and bitmap are picked below, which read the stored words.
  if (state == kHmiStateRegister) {
    LePut32(r + kPressedText, HmiResolveText(LeGet32(r + kPressedTextRef), (flags & kPressedTextIsString) != 0));
    LePut32(r + kReleasedText, HmiResolveText(LeGet32(r + kReleasedTextRef), (flags & kReleasedTextIsString) != 0));
    LePut32(r + kReleasedBitmap, HmiResolveBitmap(LeGet32(r + kReleasedBitmapRef)));
    LePut32(r + kPressedBitmap, HmiResolveBitmap(LeGet32(r + kPressedBitmapRef)));
  }
  Video_SetColors(LeGet32(r + kReleasedForeground), LeGet32(r + kReleasedFace), LeGet32(r + kPressedForeground),
                  LeGet32(r + kPressedFace));
  const bool visible = HmiBoolWordTrue(LeGet32(r + kVisibility));
  // Either source is enough: the program's pressed word or the selected state.
  const bool pressed = HmiBoolWordTrue(LeGet32(r + kPressedWord)) || state == kHmiStateSelected;
  const uint32_t text = LeGet32(r + (pressed ? kPressedText : kReleasedText));
  // Stays zero when the flag of the current state is clear, even if a bitmap was resolved, and
  // DrawContent then draws none.
  uint32_t bitmap = 0;
  if (pressed && (flags & kDrawPressedBitmap) != 0) bitmap = LeGet32(r + kPressedBitmap);
  if (!pressed && (flags & kDrawReleasedBitmap) != 0) bitmap = LeGet32(r + kReleasedBitmap);

  if (state == kHmiStateRegister) {
    // A button that can't be registered is not drawn, and its drawn bytes keep their old values.
    if (!HmiFamilyRegistry(HmiFamily::Button).add(AddressOf(r), kHmiButtonVersion)) return 0;
    if (!visible) {
      r[kDrawnVisible] = 0;
      return 0;
    }
    DrawFace(r, rect, pressed);
    DrawContent(r, rect, pressed, text, bitmap);
    return 0;
  }
  if (state == kHmiStateRefresh || state == kHmiStateSelected) {
    if (!visible) {
      // Erases once, on the change from shown to hidden. Further refreshes of a hidden button
      // leave alone whatever has been drawn in its place.
      if (r[kDrawnVisible] == 1) {
        r[kDrawnVisible] = 0;
        // The border is chosen from the recorded press and not from the current one, because the
        // pressed word may have changed since the button was drawn.
        HmiEraseBelow(rect, true, FaceBorder(r[kBorderType], r[kDrawnPressed] != 0), r[kBorderWidth]);
        if (state == kHmiStateSelected) Video_SendEvent(kHmiEventEditTouched, kHmiNoControl);
      }
      r[kDrawnPressed] = 0;
      return 0;
    }
    // Nothing is painted when visibility and press match what was drawn. Drawn bytes 1 and 0 with
    // a press now active give a redraw; with no press they end the call here.
    if (r[kDrawnVisible] != 0 && (r[kDrawnPressed] != 0) == pressed) {
      r[kDrawnVisible] = 1;
      r[kDrawnPressed] = pressed ? 1 : 0;
      return 0;
    }
    DrawFace(r, rect, pressed);
    DrawContent(r, rect, pressed, text, bitmap);
    return 0;
  }
  // The remaining states paint nothing but record the current values as drawn, so a refresh that
  // follows with the same values paints nothing either.
  r[kDrawnVisible] = visible ? 1 : 0;
  r[kDrawnPressed] = pressed ? 1 : 0;
  return 0;
}

// The field offsets hold for one layout version, hence the version check. A result of 0 may be a
// real value or a refused request.
int32_t HmiButtonField(const uint8_t* r, uint32_t version, uint32_t field, bool resolve) {
  if (r == nullptr || version != kHmiButtonVersion) return 0;
  switch (field) {
    // Words are widened without sign: 0xFFFF comes back as 65535, not -1.
    case kHmiButtonFieldX1: return LeGet16(r + kRect);
    case kHmiButtonFieldY1: return LeGet16(r + kRect + 2);
    case kHmiButtonFieldX2: return LeGet16(r + kRect + 4);
    case kHmiButtonFieldY2: return LeGet16(r + kRect + 6);
    case kHmiButtonFieldId: return LeGet16(r + kId);
    // An address with its top bit set comes back negative; casting it to uint32_t restores it.
    case kHmiButtonFieldOutput: return static_cast<int32_t>(LeGet32(r + kOutput));
    case kHmiButtonFieldVisibility: {
      const uint32_t word = LeGet32(r + kVisibility);
      return resolve ? HmiReadBoolWord(word) : static_cast<int32_t>(word);
    }
    case kHmiButtonFieldUnread: return LeGet16(r + kUnread);
    case kHmiButtonFieldState: return r[kState];
    case kHmiButtonFieldMode: return r[kMode];
    default: return 0;
  }
}

// What is redrawn depends on the record's own state byte, since this just calls Button05. A null
// record is handled there.
void HmiRedrawButton(uint8_t* record, uint32_t version) {
  if (version == kHmiButtonVersion) Button05(record);
}
