// Surfaces, rotation, the pixel rule with the mouse cursor, fills, copies,
// restores, lines, save stacks and the drawing lock, on small surfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "HmiDrawLock.h"
#include "HmiPixels.h"
#include "HmiSaveStack.h"
#include "hmi/HmiTestScreen.h"
#include "support/HeapInUse.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// A surface that a test made, freed with its holder.
struct SurfaceDestroyer {
  void operator()(HmiSurface* surface) const { HmiDestroySurface(surface); }
};
using OwnedSurface = std::unique_ptr<HmiSurface, SurfaceDestroyer>;

OwnedSurface NewSurface(uint16_t w, uint16_t h) { return OwnedSurface(HmiCreateSurface(w, h)); }

// An off-screen surface as the drawing target, cleared to 0, rotation 0.
// A test leaves nothing allocated behind: where the heap is counted to the
// byte (the sanitizer lane), it holds at the end what it held at the start.
class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GoogleTest keeps the trace stack that its first use grows: grown here,
    // before the count.
    { SCOPED_TRACE(""); }
    heapAtStart_ = HeapInUse();
    core_ = std::make_unique<FakeExecApi>();
    Use(8, 6);
  }
  void TearDown() override {
    HmiSetTarget(nullptr);
    HmiSetPageImage(nullptr);
    s_.reset();
    page_.reset();
    HmiSetRotation(0);
    KwModSetApi(nullptr);
    core_.reset();
    if (HeapInUseIsExact()) {
      EXPECT_EQ(HeapInUse(), heapAtStart_) << "bytes left allocated by the test";
    }
  }
  void Use(uint16_t w, uint16_t h) {
    KwModSetApi(&core_->api);
    s_ = NewSurface(w, h);
    ASSERT_NE(s_, nullptr);
    std::fill_n(s_->pixels, size_t{w} * h, 0u);
    HmiSetTarget(s_.get());
    HmiSetDrawColors(0, 0);
  }
  // A page image of the target's size whose pixel (x, y) holds the stored
  // pixel 0x100 * y + x + 1.
  void MakePage() {
    page_ = NewSurface(s_->width, s_->height);
    ASSERT_NE(page_, nullptr);
    HmiSetPageImage(page_.get());
    HmiSetTarget(page_.get());
    for (int y = 0; y < page_->height; ++y)
      for (int x = 0; x < page_->width; ++x) HmiPutPixel(x, y, PagePixel(x, y));
    HmiSetTarget(s_.get());
  }
  static uint32_t PagePixel(int x, int y) { return 0x100u * y + x + 1; }
  uint32_t At(int x, int y) const { return s_->pixels[y * s_->width + x]; }  // rotation 0
  // The pixels holding `pixel`, as (x, y) at rotation 0.
  std::set<std::pair<int, int>> Where(uint32_t pixel) const {
    std::set<std::pair<int, int>> found;
    for (int y = 0; y < s_->height; ++y)
      for (int x = 0; x < s_->width; ++x)
        if (At(x, y) == pixel) found.insert({x, y});
    return found;
  }
  static std::set<std::pair<int, int>> Box(int x1, int y1, int x2, int y2) {
    std::set<std::pair<int, int>> box;
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) box.insert({x, y});
    return box;
  }

  size_t heapAtStart_ = 0;
  std::unique_ptr<FakeExecApi> core_;
  OwnedSurface s_;
  OwnedSurface page_;
};

TEST_F(DrawTest, ColoursStoreTheirPixelAndReadBackAsSet) {
  HmiSetDrawColors(0xAB123456, kRed);
  EXPECT_EQ(HmiGetForegroundPixel(), 0x00563412u);
  EXPECT_EQ(HmiGetForeground(), 0xAB123456u);
  EXPECT_EQ(HmiGetBackgroundPixel(), 0x000000FFu);
  HmiSetBackground(0x01FFFF00);  // a top byte, but not the transparent colour: a fill
  HmiFillRect(0, 0, 0, 0);
  EXPECT_EQ(At(0, 0), 0x0000FFFFu);
}

TEST_F(DrawTest, FillIsClippedAndSkipsInvertedOrOutsideRectangles) {
  struct Case {
    int x1, y1, x2, y2;
    std::set<std::pair<int, int>> filled;
  } cases[] = {
      {-10, -10, 5, 5, Box(0, 0, 5, 5)},
      {2, 1, 4, 3, Box(2, 1, 4, 3)},
      {5, 4, 20, 20, Box(5, 4, 7, 5)},
      {0, 0, 7, 5, Box(0, 0, 7, 5)},
      {4, 3, 3, 3, {}},
      {3, 4, 3, 2, {}},
      {8, 0, 10, 5, {}},
      {-5, -5, -1, -1, {}},
  };
  for (const Case& c : cases) {
    Use(8, 6);
    HmiSetBackground(kGreen);
    HmiFillRect(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Where(HmiStoredPixel(kGreen)), c.filled) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
  }
}

TEST_F(DrawTest, TransparentBackgroundShowsThePageImage) {
  MakePage();
  HmiSetBackground(kHmiTransparent);
  HmiFillRect(-10, -10, 2, 1);  // the part on the target, as an opaque fill
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(At(x, y), x <= 2 && y <= 1 ? PagePixel(x, y) : 0u) << x << "," << y;

  // Without a page image there is nothing to show.
  HmiSetPageImage(nullptr);
  HmiFillRect(4, 4, 5, 5);
  EXPECT_EQ(At(4, 4), 0u);
}

// The open keyboard (first) or drop list keeps its part of a restore.
int32_t g_keyboard[4], g_dropList[4];
bool g_keyboardOpen = false, g_dropListOpen = false;
bool KeyboardRect(int32_t r[4]) {
  std::copy(g_keyboard, g_keyboard + 4, r);
  return g_keyboardOpen;
}
bool DropListRect(int32_t r[4]) {
  std::copy(g_dropList, g_dropList + 4, r);
  return g_dropListOpen;
}

TEST_F(DrawTest, RestoreAroundPopupsLeavesTheirPartAlone) {
  struct Case {
    const char* what;
    bool keyboard, dropList;
    int32_t keyboardRect[4], dropListRect[4];
    std::set<std::pair<int, int>> kept;  // pixels of (1, 1, 6, 4) not restored
  } cases[] = {
      {"no popup", false, false, {2, 2, 3, 3}, {2, 2, 3, 3}, {}},
      {"keyboard inside", true, false, {2, 2, 3, 3}, {0, 0, 0, 0}, Box(2, 2, 3, 3)},
      {"keyboard over the corner", true, false, {5, 3, 9, 9}, {0, 0, 0, 0}, Box(5, 3, 6, 4)},
      {"keyboard elsewhere, drop list inside", true, true, {7, 5, 7, 5}, {1, 1, 2, 4}, Box(1, 1, 2, 4)},
      {"keyboard before the drop list", true, true, {4, 1, 4, 1}, {1, 1, 2, 4}, Box(4, 1, 4, 1)},
      {"closed drop list", false, false, {0, 0, 0, 0}, {1, 1, 6, 4}, {}},
  };
  HmiSetPopupRects(KeyboardRect, DropListRect);
  for (const Case& c : cases) {
    Use(8, 6);
    MakePage();
    g_keyboardOpen = c.keyboard;
    g_dropListOpen = c.dropList;
    std::copy(c.keyboardRect, c.keyboardRect + 4, g_keyboard);
    std::copy(c.dropListRect, c.dropListRect + 4, g_dropList);
    HmiRestoreRectAroundPopup(1, 1, 6, 4);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool restored = x >= 1 && x <= 6 && y >= 1 && y <= 4 && c.kept.count({x, y}) == 0;
        EXPECT_EQ(At(x, y), restored ? PagePixel(x, y) : 0u) << c.what << " at " << x << "," << y;
      }
    }
  }
  HmiSetPopupRects(nullptr, nullptr);
}

// Every rotation stores a logical pixel where the mapping puts it, and a
// logical rectangle covers the physical rectangle that HmiRectToPhysical
// names (W = 8, H = 6, pixel (1, 2), rectangle (1, 2, 3, 4)).
TEST_F(DrawTest, RotationPlacesPixelsAndRectangles) {
  struct Case {
    uint32_t rotation;
    uint32_t index;       // of pixel (1, 2) in the buffer
    int32_t physical[4];  // of rectangle (1, 2, 3, 4)
    uint32_t rowLength;
  } cases[] = {
      {0, 2 * 8 + 1, {1, 2, 3, 4}, 8},   {90, 6 * 6 + 2, {2, 4, 4, 6}, 6}, {180, 3 * 8 + 6, {4, 1, 6, 3}, 8},
      {270, 1 * 6 + 3, {1, 1, 3, 3}, 6}, {45, 2 * 8 + 1, {1, 2, 3, 4}, 8},
  };
  for (const Case& c : cases) {
    HmiSetRotation(c.rotation);
    Use(8, 6);
    HmiSetBackground(kWhite);
    HmiFillRect(1, 2, 1, 2);
    std::vector<uint32_t> set;
    for (uint32_t i = 0; i < 48; ++i)
      if (s_->pixels[i] != 0) set.push_back(i);
    EXPECT_EQ(set, std::vector<uint32_t>{c.index}) << c.rotation;

    const int32_t in[4] = {1, 2, 3, 4};
    int32_t out[4];
    HmiRectToPhysical(in, out, s_.get());
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(c.physical, c.physical + 4)) << c.rotation;
    Use(8, 6);
    HmiSetBackground(kWhite);
    HmiFillRect(1, 2, 3, 4);
    for (uint32_t i = 0; i < 48; ++i) {
      const int32_t px = static_cast<int32_t>(i % c.rowLength), py = static_cast<int32_t>(i / c.rowLength);
      const bool inside = px >= out[0] && px <= out[2] && py >= out[1] && py <= out[3];
      EXPECT_EQ(s_->pixels[i] != 0, inside) << c.rotation << " physical " << px << "," << py;
    }
  }
}

TEST(RotationTest, Rotation90Of800x480PutsTheOriginAtTheLastPhysicalRow) {
  TestScreen t(800, 480, 90);
  ASSERT_TRUE(t.ready);
  EXPECT_EQ(HmiScreenWidth(), 480);
  EXPECT_EQ(HmiScreenHeight(), 800);
  EXPECT_EQ(t.screen().width, 480);
  EXPECT_EQ(t.screen().height, 800);
  HmiSetBackground(kWhite);
  HmiFillRect(0, 0, 0, 0);
  EXPECT_EQ(t.fb.Pixel(0, 479), 0x00FFFFFFu);
  EXPECT_EQ(t.fb.Pixel(0, 0), 0u);
}

TEST_F(DrawTest, CopyLimitsToBothSurfaces) {
  struct Case {
    const char* what;
    uint16_t dx, dy, x1, y1, x2, y2;
    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> moved;  // destination <- source
  } cases[] = {
      {"inside", 1, 1, 0, 0, 1, 0, {{{1, 1}, {0, 0}}, {{2, 1}, {1, 0}}}},
      {"source beyond its width", 0, 5, 6, 0, 9, 0, {{{0, 5}, {6, 0}}, {{1, 5}, {7, 0}}}},
      {"destination at the edge", 6, 0, 0, 2, 3, 2, {{{6, 0}, {0, 2}}, {{7, 0}, {1, 2}}}},
      {"inverted", 0, 0, 3, 0, 2, 0, {}},
      // A corner beyond its surface is moved to the last column or row.
      {"source corner beyond", 0, 0, 8, 0, 9, 0, {{{0, 0}, {7, 0}}}},
      {"destination corner beyond", 0, 6, 0, 0, 1, 1, {{{0, 5}, {0, 0}}, {{1, 5}, {1, 0}}}},
  };
  for (const Case& c : cases) {
    Use(8, 6);
    MakePage();
    HmiCopyRect(c.dx, c.dy, page_.get(), c.x1, c.y1, c.x2, c.y2);
    std::set<std::pair<int, int>> expected;
    for (const auto& m : c.moved) {
      EXPECT_EQ(At(m.first.first, m.first.second), PagePixel(m.second.first, m.second.second)) << c.what;
      expected.insert(m.first);
    }
    std::set<std::pair<int, int>> changed;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x)
        if (At(x, y) != 0) changed.insert({x, y});
    EXPECT_EQ(changed, expected) << c.what;
  }
}

TEST_F(DrawTest, CopyWithinOneSurfaceMovesOverlappingRows) {
  MakePage();
  HmiSetTarget(page_.get());
  HmiCopyRect(0, 1, page_.get(), 0, 0, 7, 4);  // everything one row down
  HmiSetTarget(s_.get());
  for (int y = 1; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(page_->pixels[y * 8 + x], PagePixel(x, y - 1)) << x << "," << y;
}

// The one-pixel line's rule: pixel counts, end points, clipping to the
// screen's columns.
TEST(LineTest, PixelsOfOnePixelLines) {
  TestScreen t(24, 24);
  ASSERT_TRUE(t.ready);
  struct Case {
    int x1, y1, x2, y2;
    size_t count;
    std::pair<int, int> first, last;  // leftmost and rightmost pixel drawn (lowest y first)
  } cases[] = {
      {0, 0, 3, 10, 10, {0, 0}, {3, 9}},        // y steps: the right end point is left out
      {0, 0, 10, 3, 11, {0, 0}, {10, 3}},       // x steps: both end points
      {10, 3, 0, 0, 11, {0, 0}, {10, 3}},       // ordered by x
      {2, 2, 2, 7, 5, {2, 2}, {2, 6}},          // vertical
      {4, 4, 4, 4, 1, {4, 4}, {4, 4}},          // a point
      {0, 5, 7, 5, 8, {0, 5}, {7, 5}},          // horizontal
      {-10, 0, 10, 20, 11, {0, 10}, {10, 20}},  // clipped on the left
      {20, 0, 30, 10, 4, {20, 0}, {23, 3}},     // clipped on the right
      {30, 0, 40, 5, 0, {}, {}},                // right of the screen
      {-8, 0, -1, 5, 0, {}, {}},                // left of the screen
  };
  for (const Case& c : cases) {
    HmiSetDrawColors(kWhite, 0);
    HmiFillRect(0, 0, 23, 23);
    HmiSetForeground(kRed);
    HmiDrawLine(c.x1, c.y1, c.x2, c.y2);
    std::vector<std::pair<int, int>> drawn;
    for (int x = 0; x < 24; ++x)
      for (int y = 0; y < 24; ++y)
        if (t.fb.Pixel(x, y) == HmiStoredPixel(kRed)) drawn.push_back({x, y});
    ASSERT_EQ(drawn.size(), c.count) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
    if (c.count == 0) continue;
    EXPECT_EQ(drawn.front(), c.first);
    EXPECT_EQ(drawn.back(), c.last);
  }
}

// Bresenham as the rule states it, from the left point, pixel by pixel with
// no clipping.
std::set<std::pair<int, int>> RuleLine(int x1, int y1, int x2, int y2, int w, int h) {
  const int xl = x1 <= x2 ? x1 : x2, yl = x1 <= x2 ? y1 : y2;
  const int xr = x1 <= x2 ? x2 : x1, yr = x1 <= x2 ? y2 : y1;
  std::set<std::pair<int, int>> out;
  auto plot = [&](long x, long y) {
    if (x >= 0 && y >= 0 && x < w && y < h) out.insert({int(x), int(y)});
  };
  const long dx = xr - xl, dy = labs(long(yr) - yl), sy = yr >= yl ? 1 : -1;
  long x = xl, y = yl;
  if (dx >= dy) {
    long e = 2 * dy - dx;
    for (long k = 0; k <= dx; ++k, ++x) {
      plot(x, y);
      if (e < 0)
        e += 2 * dy;
      else
        e += 2 * (dy - dx), y += sy;
    }
  } else {
    long e = 2 * dx - dy;
    for (long k = 0; k < dy; ++k, y += sy) {
      plot(x, y);
      if (e < 0)
        e += 2 * dx;
      else
        e += 2 * (dx - dy), ++x;
    }
  }
  return out;
}

// Steep lines that start far above or below the target do not visit every
// row off the target, yet draw the pixels that the rule draws.
TEST_F(DrawTest, SteepLinesFromFarOffTheTargetDrawWhatTheRuleDraws) {
  Use(24, 24);
  const int cases[][4] = {{3, -1000, 9, 30}, {0, -57, 5, 23}, {2, 500, 7, -40}, {23, 100, 20, 0}, {1, -3, 2, 2}};
  for (const auto& c : cases) {
    Use(24, 24);
    HmiSetForeground(kBlue);
    HmiDrawLine(c[0], c[1], c[2], c[3]);
    EXPECT_EQ(Where(HmiStoredPixel(kBlue)), RuleLine(c[0], c[1], c[2], c[3], 24, 24))
        << c[0] << "," << c[1] << " - " << c[2] << "," << c[3];
  }
  HmiDrawLine(0, -2000000000, 1, 2000000000);  // returns at once
}

TEST_F(DrawTest, TransparentForegroundRestoresTheLineFromThePageImage) {
  MakePage();
  HmiSetForeground(kHmiTransparent);
  HmiDrawLine(0, 1, 3, 1);
  HmiDrawThickLine(6, 0, 6, 2, 2);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool onLine = (y == 1 && x <= 3) || (x >= 6 && y <= 2);
      EXPECT_EQ(At(x, y), onLine ? PagePixel(x, y) : 0u) << x << "," << y;
    }
  }
}

TEST(ThickLineTest, WidthGrowsRightOrDown) {
  TestScreen t(12, 10);
  ASSERT_TRUE(t.ready);
  struct Case {
    int x1, y1, x2, y2, width;
    std::set<std::pair<int, int>> drawn;
  } cases[] = {
      {2, 5, 2, 1, 3, {}},   // vertical: columns 2..4, rows 1..5
      {9, 3, 4, 3, 2, {}},   // horizontal: rows 3..4, columns 4..9
      {8, 8, 20, 8, 1, {}},  // horizontal, limited to the last screen column
      {0, 0, 3, 3, 2, {}},   // diagonal: two lines, one row apart
      {0, 0, 5, 5, 0, {}},   // width 0: nothing
  };
  auto box = [](int x1, int y1, int x2, int y2) {
    std::set<std::pair<int, int>> b;
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) b.insert({x, y});
    return b;
  };
  cases[0].drawn = box(2, 1, 4, 5);
  cases[1].drawn = box(4, 3, 9, 4);
  cases[2].drawn = box(8, 8, 11, 8);
  for (int k = 0; k < 4; ++k) cases[3].drawn.insert({{k, k}, {k, k + 1}});
  for (const Case& c : cases) {
    HmiSetDrawColors(0, 0);
    HmiFillRect(0, 0, 11, 9);
    HmiSetForeground(kGreen);
    HmiDrawThickLine(c.x1, c.y1, c.x2, c.y2, static_cast<uint16_t>(c.width));
    std::set<std::pair<int, int>> drawn;
    for (int x = 0; x < 12; ++x)
      for (int y = 0; y < 10; ++y)
        if (t.fb.Pixel(x, y) == HmiStoredPixel(kGreen)) drawn.insert({x, y});
    EXPECT_EQ(drawn, c.drawn) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2 << " width " << c.width;
  }
}

// --- The mouse cursor --------------------------------------------------------

// Index of cell (column, row) of the cursor shape.
constexpr int Cell(int column, int row) { return column + kHmiCursorWidth * row; }

TEST(CursorTest, FillUnderTheShownCursorKeepsItOnTopAndFillsTheSaveUnder) {
  TestScreen t(20, 30);
  ASSERT_TRUE(t.ready);
  ASSERT_TRUE(HmiCursorShow());
  HmiCursorPlace(2, 3);
  const uint32_t* shape = HmiCursorShape();
  HmiSetBackground(kRed);
  HmiFillRect(0, 0, 19, 29);
  const uint32_t red = HmiStoredPixel(kRed);
  for (int i = 0; i < kHmiCursorCells; ++i) {
    const int x = 2 + i % kHmiCursorWidth, y = 3 + i / kHmiCursorWidth;
    if (shape[i] == kHmiCursorClearCell) {
      EXPECT_EQ(t.fb.Pixel(x, y), red) << "clear cell " << i;
    } else {
      EXPECT_EQ(t.fb.Pixel(x, y), shape[i]) << "opaque cell " << i;
      EXPECT_EQ(HmiCursorSavedPixel(i), red) << "opaque cell " << i;
      EXPECT_EQ(HmiReadPixel(x, y), red) << "opaque cell " << i;
    }
  }
  EXPECT_EQ(t.fb.Pixel(0, 0), red);
  // The arrow's tip, an interior cell and the tail.
  EXPECT_EQ(shape[Cell(0, 0)], kHmiCursorClearCell);
  EXPECT_EQ(shape[Cell(0, 1)], kHmiCursorOutline);
  EXPECT_EQ(shape[Cell(1, 3)], kHmiCursorInterior);
  EXPECT_EQ(shape[Cell(8, 21)], kHmiCursorOutline);
  EXPECT_EQ(shape[Cell(11, 12)], kHmiCursorOutline);

  // Moving away shows the fill where the cursor was, and a line drawn under
  // the new place goes into the save-under buffer there.
  HmiCursorMoveTo(6, 5);
  for (int i = 0; i < kHmiCursorCells; ++i) {
    const int x = 2 + i % kHmiCursorWidth, y = 3 + i / kHmiCursorWidth;
    const int column = x - 6, row = y - 5;  // cell of the moved cursor over (x, y)
    const bool covered = column >= 0 && row >= 0 && column < kHmiCursorWidth && row < kHmiCursorHeight &&
                         shape[Cell(column, row)] != kHmiCursorClearCell;
    if (!covered) {
      EXPECT_EQ(t.fb.Pixel(x, y), red) << x << "," << y;
    }
  }
  HmiSetForeground(kBlue);
  HmiDrawLine(6, 6, 6, 6);  // cell (0, 1): outline
  EXPECT_EQ(t.fb.Pixel(6, 6), kHmiCursorOutline);
  EXPECT_EQ(HmiCursorSavedPixel(Cell(0, 1)), HmiStoredPixel(kBlue));
}

TEST(CursorTest, CopiesOverwriteTheCursorAndHiddenCursorIsLeftAlone) {
  TestScreen t(20, 30);
  ASSERT_TRUE(t.ready);
  const OwnedSurface source = NewSurface(20, 30);
  ASSERT_NE(source, nullptr);
  std::fill_n(source->pixels, 600, 0x00123456u);
  ASSERT_TRUE(HmiCursorShow());
  HmiCursorPlace(0, 0);
  HmiCopyRect(0, 0, source.get(), 0, 0, 19, 29);
  EXPECT_EQ(t.fb.Pixel(0, 1), 0x00123456u);        // an opaque cell, overwritten
  EXPECT_EQ(HmiCursorSavedPixel(Cell(0, 1)), 0u);  // what the screen held when the cursor was placed
  HmiCursorHide();
  HmiCursorMoveTo(5, 5);  // nothing while hidden
  EXPECT_EQ(t.fb.Pixel(5, 6), 0x00123456u);
}

// A thread that draws without the drawing lock (as PLC code may) and the
// cursor task moving the cursor under it: every fill must end whole, with the
// cursor on top and its save-under buffer holding the fill.
TEST(CursorTest, DrawingWithoutTheLockNeverTearsTheSaveUnder) {
  TestScreen t(40, 40);
  ASSERT_TRUE(t.ready);
  ASSERT_TRUE(HmiCursorShow());
  HmiCursorPlace(10, 10);
  std::atomic<bool> pause{false}, paused{false}, stop{false};
  std::thread cursor([&] {
    int32_t step = 0;
    while (!stop.load()) {
      if (pause.load()) {
        paused.store(true);
        while (pause.load() && !stop.load()) std::this_thread::yield();
        paused.store(false);
        continue;
      }
      ASSERT_EQ(HmiDrawLock(), 0);
      HmiCursorMoveTo(step % 25, (step * 7) % 17);
      HmiDrawUnlock();
      ++step;
    }
  });
  const uint32_t* shape = HmiCursorShape();
  for (uint32_t round = 0; round < 150; ++round) {
    const uint32_t color = 0x010203u * (round + 1);
    HmiSetBackground(color);
    HmiFillRect(0, 0, 39, 39);
    pause.store(true);
    while (!paused.load()) std::this_thread::yield();
    int32_t cx, cy;
    HmiCursorPosition(&cx, &cy);
    const uint32_t pixel = HmiStoredPixel(color);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const int c = x - cx, r = y - cy;
        const bool opaque =
            c >= 0 && r >= 0 && c < kHmiCursorWidth && r < kHmiCursorHeight && shape[Cell(c, r)] != kHmiCursorClearCell;
        ASSERT_EQ(t.fb.Pixel(x, y), opaque ? shape[Cell(c, r)] : pixel)
            << "round " << round << " at " << x << "," << y << " cursor " << cx << "," << cy;
        if (opaque) {
          ASSERT_EQ(HmiCursorSavedPixel(Cell(c, r)), pixel) << "round " << round;
        }
      }
    }
    pause.store(false);
  }
  stop.store(true);
  cursor.join();
}

// --- Save stacks -------------------------------------------------------------

TEST_F(DrawTest, SaveRectAndWriteFromBuffRestoreTargetAndPageImage) {
  MakePage();
  HmiSetBackground(kRed);
  HmiFillRect(0, 0, 7, 5);
  EXPECT_EQ(Video_WriteFromBuff(), 0u);  // nothing saved yet
  ASSERT_EQ(Video_SaveRect(1, 1, 3, 2), 1u);
  EXPECT_EQ(HmiGetTarget(), s_.get());
  HmiSetBackground(kBlue);
  HmiFillRect(0, 0, 7, 5);
  HmiSetTarget(page_.get());
  HmiFillRect(0, 0, 7, 5);
  HmiSetTarget(s_.get());
  ASSERT_EQ(Video_WriteFromBuff(), 1u);
  EXPECT_EQ(HmiGetTarget(), s_.get());
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool saved = x >= 1 && x <= 3 && y >= 1 && y <= 2;
      EXPECT_EQ(At(x, y), HmiStoredPixel(saved ? kRed : kBlue)) << x << "," << y;
      EXPECT_EQ(page_->pixels[y * 8 + x], saved ? PagePixel(x, y) : HmiStoredPixel(kBlue)) << x << "," << y;
    }
  }
  EXPECT_EQ(Video_WriteFromBuff(), 0u);
}

TEST_F(DrawTest, SaveStackHoldsAHundredRegions) {
  for (int i = 0; i < kHmiSaveStackDepth; ++i) ASSERT_EQ(Video_SaveRect(0, 0, 1, 1), 1u) << i;
  EXPECT_EQ(Video_SaveRect(0, 0, 1, 1), 0u);
  int restored = 0;
  while (Video_WriteFromBuff() == 1) ++restored;
  EXPECT_EQ(restored, kHmiSaveStackDepth);
}

// A save reaching over any edge keeps the part on the surface and puts the
// target and the page image back pixel for pixel; one with nothing on the
// surface saves nothing and still pairs with its Video_WriteFromBuff.
TEST_F(DrawTest, SaveClipsToTheSurfaceAtEveryEdge) {
  struct Case {
    const char* what;
    int32_t x1, y1, x2, y2;
  } cases[] = {
      {"left", -1, 1, 2, 3}, {"top", 2, -1, 4, 2},           {"right", 5, 1, 8, 3},    {"bottom", 2, 3, 5, 6},
      {"all", -1, -1, 8, 6}, {"far beyond", 0, 0, 70000, 1}, {"outside", 8, 0, 10, 2}, {"inverted", 3, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(8, 6);
    MakePage();
    for (int i = 0; i < 8 * 6; ++i) s_->pixels[i] = 0x10000u + i;
    const std::vector<uint32_t> target(s_->pixels, s_->pixels + 8 * 6), page(page_->pixels, page_->pixels + 8 * 6);
    ASSERT_EQ(Video_SaveRect(c.x1, c.y1, c.x2, c.y2), 1u);
    HmiSetBackground(kBlue);
    HmiFillRect(c.x1, c.y1, c.x2, c.y2);
    HmiSetTarget(page_.get());
    HmiFillRect(c.x1, c.y1, c.x2, c.y2);
    HmiSetTarget(s_.get());
    ASSERT_EQ(Video_WriteFromBuff(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(s_->pixels, s_->pixels + 8 * 6), target);
    EXPECT_EQ(std::vector<uint32_t>(page_->pixels, page_->pixels + 8 * 6), page);
    EXPECT_EQ(Video_WriteFromBuff(), 0u);  // one pair was pushed
    HmiSetPageImage(nullptr);
    page_.reset();
  }
}

// A region of the drawing target alone (the keyboard's and the caret's
// saves): the part on the target, refused when nothing of it lies there or
// memory is short.
TEST_F(DrawTest, SaveRegionClipsRefusesAndReportsShortMemory) {
  HmiSavedRegion region{};
  ASSERT_TRUE(HmiSaveRegion(-1, 4, 2, 9, &region));
  EXPECT_EQ(std::vector<int>({region.x1, region.y1, region.x2, region.y2}), std::vector<int>({0, 4, 2, 5}));
  ASSERT_NE(region.surface, nullptr);
  EXPECT_EQ(std::vector<int>({region.surface->width, region.surface->height}), std::vector<int>({3, 2}));
  HmiRestoreRegion(&region);
  const int32_t refused[][4] = {{3, 0, 2, 0}, {0, 4, 0, 3}, {8, 0, 10, 2}, {0, -5, 3, -1}};
  for (const auto& r : refused) {
    core_->ClearLogs();
    EXPECT_FALSE(HmiSaveRegion(r[0], r[1], r[2], r[3], &region));
    EXPECT_TRUE(core_->LoggedContaining("refused to save the rectangle")) << r[0] << "," << r[1];
  }
  // A target of 65535 x 65535 pixels (only the record: the save never reads
  // them) does not fit a 32-bit address space.
  uint32_t pixel = 0;
  HmiSurface huge{65535, 65535, &pixel};
  HmiSetTarget(&huge);
  core_->ClearLogs();
  EXPECT_EQ(Video_SaveRect(0, 0, 65534, 65534), 0u);
  EXPECT_TRUE(core_->Logged("!! HMI: no memory for a surface of 65535 x 65535 pixels"));
  HmiSetTarget(s_.get());
  EXPECT_EQ(Video_WriteFromBuff(), 0u);  // nothing was pushed
}

// --- The drawing lock --------------------------------------------------------

TEST(DrawLockTest, KnowsItsOwner) {
  EXPECT_FALSE(HmiDrawLockHeld());
  EXPECT_EQ(HmiDrawUnlock(), EPERM);
  ASSERT_EQ(HmiDrawLock(), 0);
  EXPECT_TRUE(HmiDrawLockHeld());
  EXPECT_EQ(HmiDrawLock(), EDEADLK);  // not taken twice
  std::thread other([] {
    EXPECT_FALSE(HmiDrawLockHeld());
    EXPECT_EQ(HmiDrawUnlock(), EPERM);
  });
  other.join();
  EXPECT_EQ(HmiDrawUnlock(), 0);
  EXPECT_FALSE(HmiDrawLockHeld());
  std::thread taker([] {
    EXPECT_EQ(HmiDrawLock(), 0);
    EXPECT_EQ(HmiDrawUnlock(), 0);
  });
  taker.join();
}

// --- A whole scene -----------------------------------------------------------

// Fills, copies, lines and the cursor make one picture, which is the same
// logical picture at every rotation.
void DrawScene() {
  HmiSetDrawColors(0x202020, 0x3060A0);
  HmiFillRect(0, 0, 47, 31);
  HmiSetBackground(0xE0E0E0);
  HmiFillRect(4, 4, 27, 19);
  HmiSetForeground(0xD02020);
  HmiDrawLine(4, 4, 27, 19);
  HmiDrawLine(27, 4, 4, 19);
  HmiSetForeground(0x20A040);
  HmiDrawThickLine(30, 2, 30, 29, 3);
  HmiDrawThickLine(2, 24, 45, 24, 2);
  HmiSetForeground(0xF0C000);
  HmiDrawThickLine(34, 4, 44, 14, 3);
  HmiCopyRect(36, 17, HmiGetTarget(), 4, 4, 11, 9);
  ASSERT_TRUE(HmiCursorShow());
  HmiCursorPlace(14, 8);
  HmiSetBackground(0x8040C0);
  HmiFillRect(12, 14, 21, 17);
}

TEST(SceneTest, SameLogicalPictureAtEveryRotation) {
  for (const uint32_t rotation : {0u, 90u, 180u, 270u}) {
    const bool swapped = rotation == 90 || rotation == 270;
    TestScreen t(swapped ? 32 : 48, swapped ? 48 : 32, rotation);
    ASSERT_TRUE(t.ready);
    ASSERT_EQ(t.screen().width, 48);
    DrawScene();
    EXPECT_TRUE(MatchesReference(SurfaceImage(t.screen()), KW_HMI_TEST_DATA "/scene.png")) << rotation;
  }
}

}  // namespace
