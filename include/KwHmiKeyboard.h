// The keyboard definition record: what a module that provides the HMI's
// on-screen keyboards hands over through its hook "HMIGetCustomKeyboard"
// (no arguments, gives a pointer to the record). The pictures are bitmap
// records (kind 1 or 2, as the HMI draws them), the font a unicode font
// image; key positions are relative to the keyboard's top-left corner.
//
// Ownership: the record and everything its pointers reach belong to the
// providing module and must stay valid while the system runs. The HMI reads
// the record once at every system start, copies the fields and the key
// tables of the built-in layouts, and never writes to any of it.
//
// Every field is little-endian; pointers are 32-bit addresses. The layout is
// fixed: 172 bytes, checked below.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One key: x <= px < x + width and y <= py < y + height, relative to the
// keyboard's origin. `upperCode` is sent by the alphanumeric keyboard in
// upper case.
struct KwKeyboardKey {
  uint16_t x, y, width, height;
  uint16_t code;
  uint16_t upperCode;
};
static_assert(sizeof(KwKeyboardKey) == 12);

// A further layout (type 99 or more).
struct KwKeyboardLayout {
  uint16_t type;
  uint16_t width, height;
  uint16_t unused;
  uint32_t picture;  // bitmap record
  uint32_t keys;     // KwKeyboardKey[keyCount]
  int32_t keyCount;
  uint16_t displayX, displayY;
  uint16_t displayLength;  // characters shown plus one
  uint8_t reachable;       // reachable with Shift and Caps Lock
  uint8_t unused2;
};
static_assert(sizeof(KwKeyboardLayout) == 28);
static_assert(offsetof(KwKeyboardLayout, picture) == 8);
static_assert(offsetof(KwKeyboardLayout, keyCount) == 16);
static_assert(offsetof(KwKeyboardLayout, displayLength) == 24);
static_assert(offsetof(KwKeyboardLayout, reachable) == 26);

// One text line of the numeric keypad ("Min.", "Max." or the hint).
struct KwKeypadLine {
  uint32_t x, y;    // from the keyboard's origin
  uint16_t length;  // characters
  uint16_t reserved;
  uint32_t foreground, background;  // HMI colours 0xRRGGBB
};
static_assert(sizeof(KwKeypadLine) == 20);

struct HmiKeyboardDef {
  uint16_t type2Width, type2Height;    // reported for keypad type 2
  uint16_t keypadWidth, keypadHeight;  // types 2 to 5 are drawn with it; reported for type 4
  uint16_t type3Width, type3Height;
  uint16_t type5Width, type5Height;
  uint16_t freeWidth, freeHeight;    // type 1
  uint16_t alphaWidth, alphaHeight;  // types 6 to 8 are drawn with it; reported for 6 and 8
  uint16_t type7Width, type7Height;
  uint32_t alphaLowerPicture;
  uint32_t alphaUpperPicture;
  uint32_t freePicture;
  uint32_t keypadPicture;
  uint32_t alphaKeys;  // KwKeyboardKey tables
  uint32_t keypadKeys;
  uint32_t freeKeys;
  int32_t alphaKeyCount;
  int32_t keypadKeyCount;
  int32_t freeKeyCount;
  uint32_t font;  // unicode font image
  uint16_t fontParam1, fontParam2;
  uint32_t keypadDisplayX, keypadDisplayY;
  uint16_t keypadDisplayLength;  // characters shown plus one
  uint16_t reserved1;
  KwKeypadLine minLine;
  KwKeypadLine maxLine;
  KwKeypadLine hintLine;
  uint32_t alphaDisplayX, alphaDisplayY;
  uint16_t alphaDisplayLength;  // characters shown plus one
  uint8_t alphaDefined;
  uint8_t freeDefined;
  uint8_t keypadDefined;
  uint8_t showMin, showMax, showHint;
  uint8_t layoutCount;
  uint8_t reserved2[3];
  uint32_t layouts;  // KwKeyboardLayout[layoutCount]
};
static_assert(sizeof(HmiKeyboardDef) == 172);
static_assert(offsetof(HmiKeyboardDef, freeWidth) == 16);
static_assert(offsetof(HmiKeyboardDef, alphaWidth) == 20);
static_assert(offsetof(HmiKeyboardDef, type7Height) == 26);
static_assert(offsetof(HmiKeyboardDef, alphaLowerPicture) == 28);
static_assert(offsetof(HmiKeyboardDef, keypadPicture) == 40);
static_assert(offsetof(HmiKeyboardDef, alphaKeys) == 44);
static_assert(offsetof(HmiKeyboardDef, alphaKeyCount) == 56);
static_assert(offsetof(HmiKeyboardDef, freeKeyCount) == 64);
static_assert(offsetof(HmiKeyboardDef, font) == 68);
static_assert(offsetof(HmiKeyboardDef, fontParam2) == 74);
static_assert(offsetof(HmiKeyboardDef, keypadDisplayX) == 76);
static_assert(offsetof(HmiKeyboardDef, keypadDisplayLength) == 84);
static_assert(offsetof(HmiKeyboardDef, minLine) == 88);
static_assert(offsetof(HmiKeyboardDef, maxLine) == 108);
static_assert(offsetof(HmiKeyboardDef, hintLine) == 128);
static_assert(offsetof(HmiKeyboardDef, hintLine) + offsetof(KwKeypadLine, background) == 144);
static_assert(offsetof(HmiKeyboardDef, alphaDisplayX) == 148);
static_assert(offsetof(HmiKeyboardDef, alphaDisplayLength) == 156);
static_assert(offsetof(HmiKeyboardDef, alphaDefined) == 158);
static_assert(offsetof(HmiKeyboardDef, keypadDefined) == 160);
static_assert(offsetof(HmiKeyboardDef, showHint) == 163);
static_assert(offsetof(HmiKeyboardDef, layoutCount) == 164);
static_assert(offsetof(HmiKeyboardDef, layouts) == 168);

// The hook's name and signature.
constexpr const char* kKwKeyboardHookName = "HMIGetCustomKeyboard";
using KwGetCustomKeyboardFn = HmiKeyboardDef* (*)();
