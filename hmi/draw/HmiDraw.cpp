#include "HmiDraw.h"

#include <math.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <mutex>

#include "HmiOverlay.h"
#include "HmiWindow.h"

namespace {
struct DrawState {
  HmiSurface* target;
  uint32_t foreground = 0;
  uint32_t foregroundPixel = 0;
  uint32_t background = 0;
  uint32_t backgroundPixel = 0;
  HmiSurface* pageImage = nullptr;
  HmiPopupRectFn keyboardRect = nullptr;
  HmiPopupRectFn dropListRect = nullptr;
  uint32_t colorSet[4] = {0, 0, 0, 0};
};

DrawState& S() {
  static DrawState state{HmiScreenSurface()};
  return state;
}

// The target of `nullptr` and of a surface without pixels.
HmiSurface g_empty{0, 0, nullptr};

HmiSurface& Target() {
  HmiSurface* t = S().target;
  return t != nullptr && t->pixels != nullptr ? *t : g_empty;
}

// The pixel rule for one primitive's run over one surface. Holds the cursor
// overlay's lock for the run when the cursor is shown and the surface is the
// screen.
class PixelRule {
 public:
  explicit PixelRule(HmiSurface& surface) : s_(surface), rotation_(HmiGetRotation()) {
    HmiOverlay& o = HmiOverlayState();
    if (&surface == HmiScreenSurface() && o.shown.load()) {
      hold_ = std::unique_lock<std::mutex>(o.lock);
      overlay_ = &o;
    }
  }

  bool OnSurface(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < s_.width && y < s_.height; }
  uint32_t& At(int32_t x, int32_t y) const {
    return s_.pixels[HmiPixelIndex(s_, rotation_, static_cast<uint32_t>(x), static_cast<uint32_t>(y))];
  }
  // The cursor cell under (x, y), or -1.
  int CursorCell(int32_t x, int32_t y) const { return overlay_ != nullptr ? HmiOverlayCell(*overlay_, x, y) : -1; }

  void Put(int32_t x, int32_t y, uint32_t pixel) const {
    if (!OnSurface(x, y)) return;
    const int cell = CursorCell(x, y);
    if (cell >= 0) {
      overlay_->saveUnder[cell] = pixel;
    } else {
      At(x, y) = pixel;
    }
  }

  uint32_t Read(int32_t x, int32_t y) const {
    if (!OnSurface(x, y)) return 0;
    const int cell = CursorCell(x, y);
    return cell >= 0 ? overlay_->saveUnder[cell] : At(x, y);
  }

  HmiSurface& surface() const { return s_; }
  uint32_t rotation() const { return rotation_; }
  HmiOverlay* overlay() const { return overlay_; }

 private:
  HmiSurface& s_;
  uint32_t rotation_;
  std::unique_lock<std::mutex> hold_;
  HmiOverlay* overlay_ = nullptr;
};

// Fills `count` pixels: the C library's fill of 32-bit words (wchar_t is
// 32 bits on Linux) is its fastest fill of a word pattern.
static_assert(sizeof(wchar_t) == sizeof(uint32_t));
void FillPixels(uint32_t* at, size_t count, uint32_t pixel) {
  wmemset(reinterpret_cast<wchar_t*>(at), static_cast<wchar_t>(pixel), count);
}

// Stores `pixel` into every pixel of a rectangle that lies on the surface,
// over physical rows (whole rows at once where the rectangle spans them).
void FillPhysical(const PixelRule& rule, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t pixel) {
  HmiSurface& s = rule.surface();
  const int32_t in[4] = {x1, y1, x2, y2};
  int32_t r[4];
  HmiRectToPhysicalAt(in, r, &s, rule.rotation());
  const uint32_t rowLength = HmiPhysicalRowLength(s, rule.rotation());
  const size_t count = static_cast<size_t>(r[2] - r[0] + 1);
  const size_t rows = static_cast<size_t>(r[3] - r[1] + 1);
  uint32_t* row = s.pixels + static_cast<size_t>(r[1]) * rowLength + static_cast<size_t>(r[0]);
  if (count == rowLength) {
    FillPixels(row, count * rows, pixel);
    return;
  }
  for (size_t k = 0; k < rows; ++k, row += rowLength) FillPixels(row, count, pixel);
}

// Fills a rectangle of the target with a stored pixel by the pixel rule: the
// part on the target is filled over physical rows; where the shown cursor's
// opaque cells lie in it, the screen keeps the cursor and the save-under
// buffer takes the pixel.
void FillWith(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t pixel) {
  if (x2 < x1 || y2 < y1) return;
  HmiSurface& t = Target();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, static_cast<int32_t>(t.width) - 1);
  y2 = std::min(y2, static_cast<int32_t>(t.height) - 1);
  if (x2 < x1 || y2 < y1) return;
  const PixelRule rule(t);
  if (rule.overlay() == nullptr) {
    FillPhysical(rule, x1, y1, x2, y2, pixel);
    return;
  }
  const HmiOverlay& o = *rule.overlay();
  int cells[kHmiCursorCells];
  uint32_t shown[kHmiCursorCells];
  int n = 0;
  for (int i = 0; i < kHmiCursorCells; ++i) {
    const int32_t x = o.x + i % kHmiCursorWidth;
    const int32_t y = o.y + i / kHmiCursorWidth;
    if (x < x1 || x > x2 || y < y1 || y > y2 || rule.CursorCell(x, y) < 0) continue;
    cells[n] = i;
    shown[n++] = rule.At(x, y);
  }
  FillPhysical(rule, x1, y1, x2, y2, pixel);
  for (int k = 0; k < n; ++k) {
    const int i = cells[k];
    rule.At(o.x + i % kHmiCursorWidth, o.y + i / kHmiCursorWidth) = shown[k];
    o.saveUnder[i] = pixel;
  }
}

// Copies `rows` physical rows of `count` pixels; rows may overlap when both
// lie in one buffer.
void CopyRows(uint32_t* to, uint32_t toRowLength, const uint32_t* from, uint32_t fromRowLength, int32_t rows,
              size_t count) {
  if (count == toRowLength && count == fromRowLength) {
    memmove(to, from, count * static_cast<size_t>(rows) * sizeof(uint32_t));
    return;
  }
  const bool backward = to > from && to < from + static_cast<size_t>(rows) * fromRowLength;
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t row = backward ? rows - 1 - k : k;
    memmove(to + static_cast<size_t>(row) * toRowLength, from + static_cast<size_t>(row) * fromRowLength,
            count * sizeof(uint32_t));
  }
}

// y at x = at of the line through (xl, yl) and (xr, yr) (xl != xr), computed
// in single precision and truncated toward zero to 16 bits.
int32_t LineYAt(int32_t xl, int32_t yl, int32_t xr, int32_t yr, int32_t at) {
  const float slope = static_cast<float>(int64_t{yl} - yr) / static_cast<float>(int64_t{xl} - xr);
  const float y = static_cast<float>(yl) - slope * static_cast<float>(int64_t{xl} - at);
  return static_cast<int16_t>(static_cast<int32_t>(fmod(trunc(static_cast<double>(y)), 65536.0)));
}

// One pixel restored from the page image.
void RestorePixel(int32_t x, int32_t y) { HmiRestoreRect(x, y, x, y); }

// Bresenham from the left point (xl, yl) to (xr, yr), xl <= xr, calling
// plot(x, y); steps that lie above or below `rows` rows are not visited
// (they could only be skipped by the pixel rule).
template <typename Plot>
void Bresenham(int32_t xl, int32_t yl, int32_t xr, int32_t yr, int32_t rows, Plot plot) {
  const int64_t dx = int64_t{xr} - xl;
  const int64_t dy = yr >= yl ? int64_t{yr} - yl : int64_t{yl} - yr;
  const int32_t sy = yr >= yl ? 1 : -1;
  if (dx >= dy) {
    int64_t e = 2 * dy - dx;
    int64_t y = yl;
    for (int64_t x = xl; x <= xr; ++x) {
      plot(static_cast<int32_t>(x), static_cast<int32_t>(y));
      if (e < 0) {
        e += 2 * dy;
      } else {
        e += 2 * (dy - dx);
        y += sy;
      }
    }
    return;
  }
  // y steps; skip the steps before the line reaches the rows, with x and the
  // error term as the steps would have left them: after k steps x has moved
  // floor((2 dx k + dy) / (2 dy)) times.
  int64_t k = 0;
  if (sy > 0 && yl < 0) k = std::min<int64_t>(-int64_t{yl}, dy);
  if (sy < 0 && yl >= rows) k = std::min<int64_t>(int64_t{yl} - (rows - 1), dy);
  const int64_t moved = (2 * dx * k + dy) / (2 * dy);
  int64_t x = xl + moved;
  int64_t y = yl + sy * k;
  int64_t e = 2 * dx - dy + 2 * dx * k - 2 * dy * moved;
  for (; k < dy; ++k) {
    if ((sy > 0 && y >= rows) || (sy < 0 && y < 0)) break;
    plot(static_cast<int32_t>(x), static_cast<int32_t>(y));
    if (e < 0) {
      e += 2 * dx;
    } else {
      e += 2 * (dx - dy);
      ++x;
    }
    y += sy;
  }
}
}  // namespace

void HmiSetDrawColors(uint32_t foreground, uint32_t background) {
  HmiSetForeground(foreground);
  HmiSetBackground(background);
}

void HmiSetForeground(uint32_t color) {
  S().foreground = color;
  S().foregroundPixel = HmiStoredPixel(color);
}

void HmiSetBackground(uint32_t color) {
  S().background = color;
  S().backgroundPixel = HmiStoredPixel(color);
}

uint32_t HmiGetForeground() { return S().foreground; }
uint32_t HmiGetBackground() { return S().background; }

void HmiSetDrawPixels(uint32_t foregroundPixel, uint32_t backgroundPixel) {
  S().foregroundPixel = foregroundPixel;
  S().backgroundPixel = backgroundPixel;
}
uint32_t HmiGetForegroundPixel() { return S().foregroundPixel; }
uint32_t HmiGetBackgroundPixel() { return S().backgroundPixel; }

void HmiSetColorSet(const uint32_t colors[4]) { memcpy(S().colorSet, colors, sizeof(S().colorSet)); }
void HmiGetColors(uint32_t colors[4]) { memcpy(colors, S().colorSet, sizeof(S().colorSet)); }

HmiSurface* HmiGetTarget() { return S().target != nullptr ? S().target : &g_empty; }
void HmiSetTarget(HmiSurface* target) { S().target = target != nullptr ? target : &g_empty; }

HmiSurface* HmiGetPageImage() { return S().pageImage; }
void HmiSetPageImage(HmiSurface* page) { S().pageImage = page; }

void HmiSetPopupRects(HmiPopupRectFn keyboard, HmiPopupRectFn dropList) {
  S().keyboardRect = keyboard;
  S().dropListRect = dropList;
}

bool HmiKeyboardRect(int32_t r[4]) { return S().keyboardRect != nullptr && S().keyboardRect(r); }
bool HmiDropListRect(int32_t r[4]) { return S().dropListRect != nullptr && S().dropListRect(r); }
bool HmiPointUnderPopup(int32_t x, int32_t y) {
  int32_t p[4];
  auto under = [&](HmiPopupRectFn popup) {
    return popup != nullptr && popup(p) && x >= p[0] && x <= p[2] && y >= p[1] && y <= p[3];
  };
  return under(S().keyboardRect) || under(S().dropListRect);
}

void HmiPutPixel(int32_t x, int32_t y, uint32_t pixel) { PixelRule(Target()).Put(x, y, pixel); }

uint32_t HmiReadPixel(int32_t x, int32_t y) { return PixelRule(Target()).Read(x, y); }

void HmiFillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (S().background == kHmiTransparent) {
    HmiRestoreRect(x1, y1, x2, y2);
    return;
  }
  FillWith(x1, y1, x2, y2, S().backgroundPixel);
}

void HmiRestoreRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // A rectangle wholly beyond the target restores nothing (the copy would
  // take the last column or row instead).
  if (x2 < 0 || y2 < 0 || x1 >= Target().width || y1 >= Target().height) return;
  auto limit = [](int32_t v) { return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, 0xFFFF)); };
  const uint16_t left = limit(x1);
  const uint16_t top = limit(y1);
  HmiCopyRect(left, top, S().pageImage, left, top, limit(x2), limit(y2));
}

void HmiRestoreRectAroundPopup(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t p[4];
  auto overlaps = [&](HmiPopupRectFn popup) {
    return popup != nullptr && popup(p) && x1 <= p[2] && x2 >= p[0] && y1 <= p[3] && y2 >= p[1];
  };
  if (!overlaps(S().keyboardRect) && !overlaps(S().dropListRect)) {
    HmiRestoreRect(x1, y1, x2, y2);
    return;
  }
  const int32_t ox1 = std::max(x1, p[0]), oy1 = std::max(y1, p[1]);
  const int32_t ox2 = std::min(x2, p[2]), oy2 = std::min(y2, p[3]);
  if (oy1 > y1) HmiRestoreRect(x1, y1, x2, oy1 - 1);
  if (oy2 < y2) HmiRestoreRect(x1, oy2 + 1, x2, y2);
  if (ox1 > x1) HmiRestoreRect(x1, oy1, ox1 - 1, oy2);
  if (ox2 < x2) HmiRestoreRect(ox2 + 1, oy1, x2, oy2);
}

void HmiCopyRect(uint16_t dx, uint16_t dy, const HmiSurface* source, uint16_t x1, uint16_t y1, uint16_t x2,
                 uint16_t y2) {
  HmiSurface& t = Target();
  if (source == nullptr || source->pixels == nullptr || t.pixels == nullptr) return;
  if (x2 < x1 || y2 < y1) return;
  if (source->width == 0 || source->height == 0 || t.width == 0 || t.height == 0) return;
  // The far corner of the destination, before any limiting; then every
  // corner is limited to its surface (one beyond it copies the last column
  // or row) and the smaller of the two widths and heights is copied.
  int32_t fx = int32_t{dx} + (x2 - x1);
  int32_t fy = int32_t{dy} + (y2 - y1);
  const int32_t sx1 = std::min<int32_t>(x1, source->width - 1), sx2 = std::min<int32_t>(x2, source->width - 1);
  const int32_t sy1 = std::min<int32_t>(y1, source->height - 1), sy2 = std::min<int32_t>(y2, source->height - 1);
  const int32_t tx = std::min<int32_t>(dx, t.width - 1), ty = std::min<int32_t>(dy, t.height - 1);
  fx = std::min<int32_t>(fx, t.width - 1);
  fy = std::min<int32_t>(fy, t.height - 1);
  const int32_t w = std::min(sx2 - sx1, fx - tx);
  const int32_t h = std::min(sy2 - sy1, fy - ty);

  const PixelRule rule(t);  // not applied; keeps a cursor move out meanwhile
  const uint32_t rotation = rule.rotation();
  const int32_t from[4] = {sx1, sy1, sx1 + w, sy1 + h};
  const int32_t to[4] = {tx, ty, tx + w, ty + h};
  int32_t pf[4], pt[4];
  HmiRectToPhysicalAt(from, pf, source, rotation);
  HmiRectToPhysicalAt(to, pt, &t, rotation);
  const uint32_t fromRow = HmiPhysicalRowLength(*source, rotation);
  const uint32_t toRow = HmiPhysicalRowLength(t, rotation);
  CopyRows(t.pixels + static_cast<size_t>(pt[1]) * toRow + static_cast<size_t>(pt[0]), toRow,
           source->pixels + static_cast<size_t>(pf[1]) * fromRow + static_cast<size_t>(pf[0]), fromRow,
           pf[3] - pf[1] + 1, static_cast<size_t>(pf[2] - pf[0] + 1));
}

void HmiDrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The left point has the smaller x (the first point when both are equal).
  int32_t xl = x1, yl = y1, xr = x2, yr = y2;
  if (x2 < x1) {
    xl = x2, yl = y2, xr = x1, yr = y1;
  }
  const int32_t w = HmiScreenWidth();
  if (xr < 0 || xl > w - 1) return;
  int32_t cxl = xl, cyl = yl, cxr = xr, cyr = yr;
  if (xl < 0) cxl = 0, cyl = LineYAt(xl, yl, xr, yr, 0);
  if (xr >= w) cxr = w - 1, cyr = LineYAt(xl, yl, xr, yr, w - 1);

  if (S().foreground == kHmiTransparent) {
    Bresenham(cxl, cyl, cxr, cyr, Target().height, RestorePixel);
    return;
  }
  const PixelRule rule(Target());
  const uint32_t pixel = S().foregroundPixel;
  Bresenham(cxl, cyl, cxr, cyr, rule.surface().height, [&](int32_t x, int32_t y) { rule.Put(x, y, pixel); });
}

void HmiDrawThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t width) {
  if (width == 0) return;
  const bool transparent = S().foreground == kHmiTransparent;
  auto span = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    if (transparent) {
      HmiRestoreRect(ax, ay, bx, by);
    } else {
      FillWith(ax, ay, bx, by, S().foregroundPixel);
    }
  };
  if (x1 == x2) {
    for (int32_t k = 0; k < width; ++k) span(x1 + k, std::min(y1, y2), x1 + k, std::max(y1, y2));
  } else if (y1 == y2) {
    const int32_t right = std::min(std::max(x1, x2), static_cast<int32_t>(HmiScreenWidth()) - 1);
    for (int32_t k = 0; k < width; ++k) span(std::min(x1, x2), y1 + k, right, y1 + k);
  } else if (width == 1) {
    HmiDrawLine(x1, y1, x2, y2);
  } else {
    for (int32_t k = 0; k < width; ++k) HmiDrawLine(x1, y1 + k, x2, y2 + k);
  }
}
