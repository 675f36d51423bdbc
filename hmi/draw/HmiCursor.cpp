/*
 * Draws the mouse arrow straight into the screen surface and keeps the pixels it covers, so that a
 * move can put them back. The shape is built at compile time, and placing and moving both walk its
 * opaque cells through one helper. Position and save-under buffer live in one overlay record that
 * the drawing primitives also use, guarded by its lock. HmiCursorShow only provides the buffer;
 * HmiCursorPlace must come before the first HmiCursorMoveTo, which would otherwise write the
 * buffer's initial words to the screen.
 */
#include "HmiCursor.h"

#include <stdlib.h>

#include <array>

#include "HmiOverlay.h"
#include "HmiWindow.h"
#include "KwModuleSupport.h"

namespace {
// The arrow: "." lets the screen show through, "#" outline, "o" interior.
constexpr const char* kRows[kHmiCursorHeight] = {
    "............", "#...........", "##..........", "#o#.........", "#oo#........", "#ooo#.......",
    "#oooo#......", "#ooooo#.....", "#oooooo#....", "#ooooooo#...", "#oooooooo#..", "#ooooooooo#.",
    "#oooooo#####", "#ooo#oo#....", "#oo##oo#....", "#o#..#oo#...", "##...#oo#...", "#.....#oo#..",
    "......#oo#..", ".......#oo#.", ".......#oo#.", "........##..",
};

constexpr std::array<uint32_t, kHmiCursorCells> MakeShape() {
  std::array<uint32_t, kHmiCursorCells> shape{};
  for (int r = 0; r < kHmiCursorHeight; ++r) {
    for (int c = 0; c < kHmiCursorWidth; ++c) {
      const char cell = kRows[r][c];
      shape[c + kHmiCursorWidth * r] = cell == '#'   ? kHmiCursorOutline
                                       : cell == 'o' ? kHmiCursorInterior
                                                     : kHmiCursorClearCell;
    }
  }
  return shape;
}
constexpr std::array<uint32_t, kHmiCursorCells> kShape = MakeShape();

// Calls fn(cell, screen pixel) for every opaque cell of the cursor at (x, y)
// that lies on the screen.
template <typename Fn>
void ForOpaqueCells(int32_t x, int32_t y, Fn fn) {
  HmiSurface& screen = *HmiScreenSurface();
  if (screen.pixels == nullptr) return;
  const uint32_t rotation = HmiGetRotation();
  for (int i = 0; i < kHmiCursorCells; ++i) {
    if (kShape[i] == kHmiCursorClearCell) continue;
    // Cell 37, for example, is column 1 of row 3, so with the arrow at (100, 50) it lands on (101,
    // 53).
    const int32_t sx = x + i % kHmiCursorWidth;
    const int32_t sy = y + i / kHmiCursorWidth;
    // Must precede the casts below: a negative coordinate would turn into a huge unsigned one and
    // index outside the mapping.
    if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) continue;
    fn(i, screen.pixels[HmiPixelIndex(screen, rotation, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy))]);
  }
}

// Saves what lies under the cursor at (x, y) and draws it there; the caller
// holds the overlay's lock.
void PaintAt(HmiOverlay& o, int32_t x, int32_t y) {
  uint32_t* under = o.saveUnder;
  o.x = x;
  o.y = y;
  // Each pixel is saved before it is overwritten; the other order would save the arrow itself.
  ForOpaqueCells(x, y, [under](int i, uint32_t& pixel) {
    under[i] = pixel;
    pixel = kShape[i];
  });
}

}  // namespace

HmiOverlay& HmiOverlayState() {
  static HmiOverlay overlay;
  return overlay;
}

const uint32_t* HmiCursorShape() { return kShape.data(); }

bool HmiCursorShow() {
  HmiOverlay& o = HmiOverlayState();
  auto* buffer = static_cast<uint32_t*>(malloc(kHmiCursorCells * sizeof(uint32_t)));
  if (buffer != nullptr) {
    for (int i = 0; i < kHmiCursorCells; ++i) buffer[i] = kHmiCursorInitialUnder;
  } else {
    KwModLog(kKwLogModError, "!! HMI: no memory for the mouse cursor");
  }
  std::lock_guard<std::mutex> hold(o.lock);
  // Freed under the lock because primitives write into this buffer while they hold it.
  free(o.saveUnder);
  o.saveUnder = buffer;
  o.shown.store(buffer != nullptr);
  return buffer != nullptr;
}

// Leaves the screen as it is: the saved pixels are dropped, not put back.
void HmiCursorHide() {
  HmiOverlay& o = HmiOverlayState();
  std::lock_guard<std::mutex> hold(o.lock);
  o.shown.store(false);
  free(o.saveUnder);
  o.saveUnder = nullptr;
}

bool HmiCursorShown() { return HmiOverlayState().shown.load(); }

void HmiCursorPlace(int32_t x, int32_t y) {
  HmiOverlay& o = HmiOverlayState();
  std::lock_guard<std::mutex> hold(o.lock);
  if (o.saveUnder == nullptr) return;
  o.busy = true;
  PaintAt(o, x, y);
  o.busy = false;
}

void HmiCursorMoveTo(int32_t x, int32_t y) {
  HmiOverlay& o = HmiOverlayState();
  std::lock_guard<std::mutex> hold(o.lock);
  uint32_t* under = o.saveUnder;
  if (under == nullptr) return;
  o.busy = true;
  // Restoring comes before painting because the two places may overlap: after a move by one
  // column, saving first would take old arrow pixels for background.
  ForOpaqueCells(o.x, o.y, [under](int i, uint32_t& pixel) { pixel = under[i]; });
  PaintAt(o, x, y);
  o.busy = false;
}

void HmiCursorPosition(int32_t* x, int32_t* y) {
  HmiOverlay& o = HmiOverlayState();
  std::lock_guard<std::mutex> hold(o.lock);
  if (x != nullptr) *x = o.x;
  if (y != nullptr) *y = o.y;
}

uint32_t HmiCursorSavedPixel(int cell) {
  HmiOverlay& o = HmiOverlayState();
  std::lock_guard<std::mutex> hold(o.lock);
  // A result of 0 can also be a saved pixel of that value.
  if (o.saveUnder == nullptr || cell < 0 || cell >= kHmiCursorCells) return 0;
  return o.saveUnder[cell];
}
