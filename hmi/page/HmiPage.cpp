#include "HmiPage.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "HmiBitmap.h"
#include "HmiBorders.h"
#include "HmiControls.h"
#include "HmiDraw.h"
#include "HmiFont.h"
#include "HmiInput.h"
#include "HmiLanguage.h"
#include "HmiPageServices.h"
#include "HmiPrint.h"
#include "HmiWindow.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {
// The fields of the button record that the close box fills (the controls'
// push-button layout).
constexpr uint32_t kButtonId = 20;
constexpr uint32_t kButtonX1 = 22;
constexpr uint32_t kButtonY1 = 24;
constexpr uint32_t kButtonX2 = 26;
constexpr uint32_t kButtonY2 = 28;
constexpr uint32_t kButtonBorderType = 44;
constexpr uint32_t kButtonBorderWidth = 45;
constexpr uint32_t kButtonReleasedFg = 52;
constexpr uint32_t kButtonReleasedFace = 56;
constexpr uint32_t kButtonPressedFg = 64;
constexpr uint32_t kButtonPressedFace = 68;
constexpr uint32_t kButtonState = 72;
constexpr uint32_t kButtonVisibility = 76;
constexpr uint32_t kButtonFlags = 96;
constexpr uint32_t kButtonMode = 100;
constexpr uint8_t kStateRegister = 1;
constexpr uint32_t kCrossWidth = 3;
constexpr int32_t kCrossInset = 2;

// The frame styles of Video_InitPage.
constexpr uint32_t kStyleLine = 0;
constexpr uint32_t kStyleRaised = 1;
constexpr uint32_t kStyleRaisedBand = 2;
constexpr uint32_t kStyleNone = 3;

struct Rect {
  int32_t x1, y1, x2, y2;
};

struct PageState {
  HmiSurface* pageImage = nullptr;
  HmiSurface* refresh = nullptr;
  // The target to publish into: set exactly while a page is being built.
  HmiSurface* savedTarget = nullptr;
  // The target that the refresh surface replaces while a refresh runs.
  HmiSurface* refreshSaved = nullptr;
  uint16_t rect[4] = {0, 0, 0, 0};  // the page rectangle
  bool recorded = false;
  uint8_t* closeBox = nullptr;  // kHmiButtonRecordSize bytes
  bool hasCloseBox = false;
  HmiTitleProps title{};
  uint32_t pageForeground = 0;
  uint32_t pageBackground = 0;
};

PageState g_page;

HmiPageServices g_services{};

// Draws the frame of `style` for the page (x1, y1, x2, y2) and gives the
// rectangle of its title bar (th high, cut at the page's bottom).
Rect DrawFrame(uint32_t style, const Rect& page, bool titleBar, int32_t th) {
  const auto bar = [&](int32_t inset, int32_t rightInset) {
    return Rect{page.x1 + inset, page.y1 + inset, page.x2 - rightInset,
                std::min(page.y1 + inset + th - 1, page.y2 - inset)};
  };
  switch (style) {
    case kStyleLine:
      HmiDrawBorder(kHmiBorderPlain, page.x1 + 1, page.y1 + 1, page.x2 - 1, page.y2 - 1, 1, kHmiLightGrey);
      return bar(1, 1);
    case kStyleRaised: {
      HmiDrawBorder(kHmiBorderRaised, page.x1 + 2, page.y1 + 2, page.x2 - 2, page.y2 - 2, 0, 0);
      const Rect b = bar(3, 3);
      if (titleBar) {
        // A light-grey line around the title bar and around the area below
        // it; the two share the row between them.
        HmiDrawBorder(kHmiBorderPlain, b.x1, b.y1, b.x2, b.y2, 1, kHmiLightGrey);
        HmiDrawBorder(kHmiBorderPlain, b.x1, b.y2 + 2, b.x2, page.y2 - 3, 1, kHmiLightGrey);
      }
      return b;
    }
    case kStyleRaisedBand: {
      HmiDrawBorder(kHmiBorderRaised, page.x1 + 2, page.y1 + 2, page.x2 - 2, page.y2 - 2, 0, 0);
      HmiDrawBorder(kHmiBorderPlain, page.x1 + 4, page.y1 + 4, page.x2 - 4, page.y2 - 4, 2, kHmiLightGrey);
      const Rect b = bar(4, 6);
      int32_t clientTop = page.y1 + 6;
      if (titleBar) {
        // Closed by two light-grey columns at its right end and a row under
        // it; three rows (that one and the sunken border) lie between the
        // bar and the client area.
        const uint32_t foreground = HmiGetForeground();
        HmiSetForeground(kHmiLightGrey);
        HmiDrawSpan(b.x2 + 1, b.y1, b.x2 + 1, b.y2);
        HmiDrawSpan(b.x2 + 2, b.y1, b.x2 + 2, b.y2);
        HmiDrawSpan(b.x1, b.y2 + 1, b.x2 + 2, b.y2 + 1);
        HmiSetForeground(foreground);
        clientTop = b.y2 + 4;
      }
      HmiDrawBorder(kHmiBorderSunken, page.x1 + 6, clientTop, page.x2 - 6, page.y2 - 6, 0, 0);
      return b;
    }
    case kStyleNone: return bar(0, 0);
    default: return page;
  }
}

// Fills the close box record for the title bar: false when it cannot be
// had (the page then has no close box).
bool FillCloseBox(const Rect& bar, int32_t th) {
  PageState& p = g_page;
  if (p.closeBox == nullptr) {
    p.closeBox = static_cast<uint8_t*>(calloc(1, kHmiButtonRecordSize));
    if (p.closeBox == nullptr) {
      KwModLog(kHmiLogBasic, "!! Video_InitPage: no memory for the close box");
      return false;
    }
  }
  const int32_t side = th - 6;
  const int32_t left = bar.x2 - 3 - side;
  const int32_t top = bar.y1 + 3;
  uint8_t* r = p.closeBox;
  LePut16(r + kButtonId, kHmiCloseBoxId);
  LePut16(r + kButtonX1, static_cast<uint16_t>(left));
  LePut16(r + kButtonY1, static_cast<uint16_t>(top));
  LePut16(r + kButtonX2, static_cast<uint16_t>(bar.x2 - 4));
  LePut16(r + kButtonY2, static_cast<uint16_t>(top + side - 1));
  // A plain push button: a black line around a light-grey face, no text, no
  // bitmap, always visible.
  r[kButtonBorderType] = kHmiBorderPlain;
  r[kButtonBorderWidth] = 1;
  LePut32(r + kButtonReleasedFg, kHmiBlack);
  LePut32(r + kButtonPressedFg, kHmiBlack);
  LePut32(r + kButtonReleasedFace, kHmiLightGrey);
  LePut32(r + kButtonPressedFace, kHmiLightGrey);
  LePut32(r + kButtonVisibility, 1);
  LePut16(r + kButtonFlags, 0);
  r[kButtonMode] = 0;
  return true;
}

Rect CloseBoxRect() {
  const uint8_t* r = g_page.closeBox;
  return {LeGet16(r + kButtonX1), LeGet16(r + kButtonY1), LeGet16(r + kButtonX2), LeGet16(r + kButtonY2)};
}

// The close box: the push button run on its record, then a black cross.
void DrawCloseBox() {
  PageState& p = g_page;
  p.closeBox[kButtonState] = kStateRegister;
  if (g_services.runButton != nullptr) g_services.runButton(p.closeBox);
  p.closeBox[kButtonState] = kHmiStateRefresh;
  const Rect c = CloseBoxRect();
  const uint32_t foreground = HmiGetForeground();
  HmiSetForeground(kHmiBlack);
  HmiDrawThickLine(c.x1 + kCrossInset, c.y1 + kCrossInset, c.x2 - kCrossInset, c.y2 - kCrossInset, kCrossWidth);
  HmiDrawThickLine(c.x2 - kCrossInset, c.y1 + kCrossInset, c.x1 + kCrossInset, c.y2 - kCrossInset, kCrossWidth);
  HmiSetForeground(foreground);
}

// Copies the page rectangle (and the close box with the line around it)
// from the page image into the saved target, which becomes the target.
uint32_t Publish() {
  PageState& p = g_page;
  if (p.savedTarget == nullptr) return 0;
  HmiSetTarget(p.savedTarget);
  p.savedTarget = nullptr;
  HmiCopyRect(p.rect[0], p.rect[1], p.pageImage, p.rect[0], p.rect[1], p.rect[2], p.rect[3]);
  if (p.hasCloseBox && p.closeBox != nullptr) {
    const Rect c = CloseBoxRect();
    auto at = [](int32_t v) { return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, 0xFFFF)); };
    HmiCopyRect(at(c.x1 - 1), at(c.y1 - 1), p.pageImage, at(c.x1 - 1), at(c.y1 - 1), at(c.x2 + 1), at(c.y2 + 1));
  }
  return 1;
}

// A full-screen surface, cleared to black: nullptr when it cannot be had.
HmiSurface* ScreenSizedSurface() {
  HmiSurface* s = HmiCreateSurface(HmiScreenWidth(), HmiScreenHeight());
  if (s != nullptr && s->pixels != nullptr) memset(s->pixels, 0, size_t{s->width} * s->height * sizeof(uint32_t));
  return s;
}
}  // namespace

void HmiSetPageServices(const HmiPageServices* services) {
  g_services = services != nullptr ? *services : HmiPageServices{};
}
const HmiPageServices& HmiGetPageServices() { return g_services; }

uint32_t Video_InitHMI() {
  // What the fonts and the language tables hold is freed, so that a program
  // that initialises its HMI at every start does not lose memory each time.
  HmiForgetFonts();
  HmiFreeLanguage();
  if (g_services.removeCaret != nullptr) g_services.removeCaret();
  if (g_services.start != nullptr) g_services.start();
  HmiSetReady();
  if (g_services.resetDropList != nullptr) g_services.resetDropList();
  return 1;
}

uint32_t Video_InitHMI_ScreenSize() { return 1; }
uint32_t Video_LCDContrast() { return 1; }
uint32_t Video_EvNotify() { return 1; }

uint32_t Video_SetWndSysProps(uint32_t font, uint32_t fg, uint32_t bg) {
  PageState& p = g_page;
  p.title = {font, fg, bg};
  HmiSetDrawColors(fg, bg);
  if (p.pageImage == nullptr) {
    p.pageImage = ScreenSizedSurface();
    HmiSetPageImage(p.pageImage);
  }
  if (p.refresh == nullptr) p.refresh = ScreenSizedSurface();
  return 1;
}

uint32_t Video_SetPageColors(uint32_t fg, uint32_t bg) {
  g_page.pageForeground = fg;
  g_page.pageBackground = bg;
  HmiSetDrawColors(fg, bg);
  return 1;
}

uint32_t Video_SetColors(uint32_t fg, uint32_t bg, uint32_t selectedFg, uint32_t selectedBg) {
  const uint32_t colors[4] = {fg, bg, selectedFg, selectedBg};
  HmiSetColorSet(colors);
  HmiSetDrawColors(fg, bg);
  return 1;
}

void Video_GetPageColors(uint32_t* colors) {
  if (colors == nullptr) return;
  uint32_t set[4];
  HmiGetColors(set);
  memcpy(colors, set, 2 * sizeof(uint32_t));
}

uint32_t Video_InitPage(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint32_t title, uint16_t flags) {
  PageState& p = g_page;
  if ((flags & kHmiPageKeepBitmaps) == 0) HmiFreeBitmapLists(0);
  const bool titleBar = (flags & kHmiPageTitleBar) != 0;
  const bool closeBox = titleBar && (flags & kHmiPageCloseBox) != 0;
  const int32_t th = HmiTitleBarHeight();
  const uint32_t foreground = HmiGetForeground();
  const uint32_t background = HmiGetBackground();

  const Rect bar = DrawFrame(flags & kHmiPageStyleMask, Rect{x1, y1, x2, y2}, titleBar, th);
  if (titleBar) {
    HmiSetBackground(p.title.background);
    HmiFillRect(bar.x1, bar.y1, bar.x2, bar.y2);
    HmiPrintTitle(HmiTitleText(title, (flags & kHmiPageTitleIsResource) != 0), bar.x1, bar.y1, bar.x2, bar.y2,
                  closeBox);
  }
  p.hasCloseBox = closeBox && FillCloseBox(bar, th);
  HmiSetDrawColors(foreground, background);

  // Building starts: drawing goes into the page image. A page opened while
  // another is being built keeps the first one's target to publish into
  // (else the page image would become it, and nothing would reach the
  // screen again). Without a page image (no Video_SetWndSysProps yet) the
  // page is drawn straight into the target.
  if (p.pageImage != nullptr) {
    if (p.savedTarget == nullptr) p.savedTarget = HmiGetTarget();
    HmiSetTarget(p.pageImage);
  }
  p.recorded = false;
  return 1;
}

uint32_t Video_ClrRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  PageState& p = g_page;
  if (!p.recorded) {
    const uint16_t rect[4] = {x1, y1, x2, y2};
    memcpy(p.rect, rect, sizeof(rect));
    p.recorded = true;
  }
  const uint16_t w = HmiScreenWidth();
  const uint16_t h = HmiScreenHeight();
  if (y2 < y1 || x2 < x1 || x1 >= w || y1 >= h) return 0;
  x2 = std::min<uint16_t>(x2, w - 1);
  y2 = std::min<uint16_t>(y2, h - 1);
  const uint32_t background = HmiGetBackground();
  if (background == kHmiTransparent) {
    HmiRestoreRect(x1, y1, x2, y2);
  } else {
    HmiSetBackground(p.pageBackground);
    HmiFillRect(x1, y1, x2, y2);
    HmiSetBackground(background);
  }
  return 1;
}

uint32_t Video_ClrScreen() {
  const uint16_t w = HmiScreenWidth();
  const uint16_t h = HmiScreenHeight();
  if (w == 0 || h == 0) return 0;
  return Video_ClrRect(0, 0, w - 1, h - 1);
}

uint32_t Video_DrawStaticControls(uint32_t which) {
  if (which == 0) return Publish();
  if (g_page.closeBox != nullptr && g_page.hasCloseBox) DrawCloseBox();
  return 1;
}

uint32_t Video_InitBmpTreeRefresh(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  PageState& p = g_page;
  if (p.refresh == nullptr) return 0;
  // A second call before the end keeps the target of the first, so that the
  // end gives the real target back.
  if (p.refreshSaved == nullptr) p.refreshSaved = HmiGetTarget();
  HmiSetTarget(p.refresh);
  HmiCopyRect(x1, y1, p.refreshSaved, x1, y1, x2, y2);
  return AddressOf(p.refresh);
}

uint32_t Video_EndBmpTreeRefresh(uint32_t handle, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  PageState& p = g_page;
  // The handle comes from PLC code: only the refresh surface's is taken.
  if (handle == 0 || p.refreshSaved == nullptr || p.refresh == nullptr || handle != AddressOf(p.refresh)) return 0;
  HmiSetTarget(p.refreshSaved);
  p.refreshSaved = nullptr;
  HmiCopyRect(x1, y1, p.refresh, x1, y1, x2, y2);
  return 1;
}

uint32_t HmiPageForeground() { return g_page.pageForeground; }
uint32_t HmiPageBackground() { return g_page.pageBackground; }
HmiTitleProps HmiGetTitleProps() { return g_page.title; }

int32_t HmiTitleBarHeight() {
  const uint32_t id = g_page.title.font;
  const HmiFont* font = id != 0 ? HmiFindFontOrCurrent(id) : nullptr;
  return font != nullptr ? font->height + 10 : kHmiDefaultTitleBar;
}

const char* HmiTitleText(uint32_t title, bool isResource) {
  if (isResource) return HmiGetResourceString(title);
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(title));
}

void HmiPrintTitle(const char* text, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool closeBox) {
  if (text == nullptr) return;
  constexpr int32_t kInset = 5;
  const int32_t right = x2 - kInset - (closeBox ? HmiTitleBarHeight() - 3 : 0);
  const HmiTitleProps& t = g_page.title;
  HmiPrintInRect(text, x1 + kInset, y1 + kInset, right, y2, t.font, t.background, t.foreground, 0, 0);
}

bool HmiPageBeingBuilt() { return g_page.savedTarget != nullptr; }
uint8_t* HmiCloseBoxRecord() { return g_page.hasCloseBox ? g_page.closeBox : nullptr; }
HmiSurface* HmiRefreshSurface() { return g_page.refresh; }

void HmiFreeCloseBox() {
  PageState& p = g_page;
  free(p.closeBox);
  p.closeBox = nullptr;
  p.hasCloseBox = false;
}

void HmiFreePageSurfaces() {
  PageState& p = g_page;
  const HmiSurface* target = HmiGetTarget();
  if (target == p.pageImage || target == p.refresh) HmiSetTarget(HmiScreenSurface());
  p.savedTarget = nullptr;
  p.refreshSaved = nullptr;
  HmiSetPageImage(nullptr);
  HmiDestroySurface(p.pageImage);
  HmiDestroySurface(p.refresh);
  p.pageImage = nullptr;
  p.refresh = nullptr;
}
