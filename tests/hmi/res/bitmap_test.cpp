// Bitmaps: the record kinds and pixel formats, colour key and alpha,
// aligned and clipped drawing, erasing, bitmap files in the bitmap
// directory and the named lists.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BitmapBuilder.h"
#include "HmiPixels.h"
#include "HmiResources.h"
#include "TempDir.h"
#include "hmi/HmiTestScreen.h"

namespace {

constexpr int kW = 100, kH = 50;  // the screen
constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kGrey = 0x808080, kRed = 0xFF0000, kGreen = 0x00FF00,
                   kBlue = 0x0000FF, kYellow = 0xFFFF00;

class BitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ready);
    snprintf(screen.core.host.workingDir, sizeof(screen.core.host.workingDir), "%s/", dir.path().c_str());
    Fill(kGrey);
  }
  void TearDown() override {
    HmiFreeBitmapLists(1);
    Video_SetBitmapsOnTgt(0);
    Video_SetUseBitmapsColorDepth(0);
    HmiSetPopupRects(nullptr, nullptr);
    HmiSetBackground(0);
    WriteConfig("<configs/>");
    LoadBitmapPath();
  }
  void Fill(uint32_t color) { std::fill_n(screen.screen().pixels, kW * kH, HmiStoredPixel(color)); }
  uint32_t Pixel(int x, int y) const { return HmiColorOfPixel(screen.screen().pixels[y * kW + x]); }
  // The colours of a w x h block at (x, y), row by row.
  std::vector<uint32_t> Block(int x, int y, int w, int h) const {
    std::vector<uint32_t> out;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) out.push_back(Pixel(x + c, y + r));
    return out;
  }
  // The bounding box (x1, y1, x2, y2) of the pixels that are not `background`.
  std::vector<int> Drawn(uint32_t background) const {
    std::vector<int> box{kW, kH, -1, -1};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (Pixel(x, y) != background)
          box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    return box;
  }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(Path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void WriteConfig(const std::string& text) { dir.Write("Config.res", text); }

  TestScreen screen{kW, kH};
  kwtest::TempDir dir;
};

// --- Kinds and pixel formats ----------------------------------------------

// Each kind-2 format expands its pixels as the record describes; the second
// pixel shows how far each format steps.
TEST_F(BitmapTest, Kind2PixelFormatsExpand) {
  struct Case {
    uint8_t format;
    std::vector<uint8_t> bytes;  // two pixels
    uint32_t first, second;
  } cases[] = {
      // RRRGGGBB: 7 x 36, 2 x 36, 1 x 85; then 0 x 36, 7 x 36, 3 x 85.
      {8, {0b11101001, 0b00011111}, 0xFC4855, 0x00FCFF},
      // RRRRRGGGGGGBBBBB: 31 x 8, 63 x 4, 31 x 8; then 1 x 8, 2 x 4, 3 x 8.
      {16, {0xFF, 0xFF, 0x43, 0x08}, 0xF8FCF8, 0x080818},
      // 0xAARRGGBB: the alpha byte is not drawn without the alpha bit.
      {24, {0x56, 0x34, 0x12, 0x80, 0xCC, 0xBB, 0xAA, 0x00}, 0x123456, 0xAABBCC},
      // Other formats read as 0: format 1 steps by one byte, others by four.
      {1, {0x11, 0x22}, kBlack, kBlack},
      {7, {1, 2, 3, 4, 5, 6, 7, 8}, kBlack, kBlack},
  };
  Video_SetUseBitmapsColorDepth(1);
  for (const Case& c : cases) {
    Fill(kGrey);
    const std::vector<uint8_t> record = bmp::Kind2(2, 1, 0, c.format, c.bytes);
    EXPECT_EQ(Video_PrintBitmap(record.data(), 3, 4), 1u);
    EXPECT_EQ(Block(3, 4, 2, 1), (std::vector<uint32_t>{c.first, c.second})) << "format " << int{c.format};
    EXPECT_EQ(Drawn(kGrey), (std::vector<int>{3, 4, 4, 4})) << "format " << int{c.format};
  }
}

// The colour-depth flag decides how a record in memory is read.
TEST_F(BitmapTest, ColourDepthFlagSelectsTheKind) {
  // As kind 1: one pixel 0x00000018 (the format byte and the bytes that
  // follow it); as kind 2: a 24-bit pixel 0x00ABCDEF.
  const std::vector<uint8_t> record = bmp::Kind2(1, 1, 0, 24, {0xEF, 0xCD, 0xAB, 0x00});
  EXPECT_EQ(HmiBitmapKind(record.data()), 1u);
  Video_PrintBitmap(record.data(), 0, 0);
  EXPECT_EQ(Pixel(0, 0), 0xEEEE18u);
  Video_SetUseBitmapsColorDepth(1);
  EXPECT_EQ(HmiBitmapKind(record.data()), 2u);
  Video_PrintBitmap(record.data(), 0, 0);
  EXPECT_EQ(Pixel(0, 0), 0xABCDEFu);
}

// --- Colour key and alpha ---------------------------------------------------

// A magenta-keyed kind-1 bitmap leaves what lies under its magenta pixels,
// and erasing it erases the other pixels alone.
TEST_F(BitmapTest, MagentaKeyIsSkippedWhenDrawnAndWhenErased) {
  const uint32_t m = bmp::kMagenta;
  const std::vector<uint8_t> record = bmp::Kind1(3, 2, bmp::kKeyOn | m, {kRed, m, kGreen, m, kBlue, m});
  Video_PrintBitmap(record.data(), 10, 5);
  EXPECT_EQ(Block(10, 5, 3, 2), (std::vector<uint32_t>{kRed, kGrey, kGreen, kGrey, kBlue, kGrey}));

  // Something else shows under the key pixels before the erase.
  HmiSetBackground(kYellow);
  HmiFillRect(11, 5, 11, 5);
  HmiSetBackground(kWhite);
  EXPECT_EQ(Video_DelBitmap(record.data(), 10, 5), 1u);
  EXPECT_EQ(Block(10, 5, 3, 2), (std::vector<uint32_t>{kWhite, kYellow, kWhite, kGrey, kWhite, kGrey}));
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{10, 5, 12, 6}));

  // Without the key bit the key colour is drawn like any other.
  const std::vector<uint8_t> unkeyed = bmp::Kind1(1, 1, m, {m});
  Video_PrintBitmap(unkeyed.data(), 0, 0);
  EXPECT_EQ(Pixel(0, 0), m);
}

TEST_F(BitmapTest, AlphaBlendsWithTheBackground) {
  Video_SetUseBitmapsColorDepth(1);
  struct Case {
    uint32_t keyWord;
    uint32_t argb;
    uint32_t under;
    uint32_t expected;
  } cases[] = {
      {bmp::kAlphaOn, 0x80FFFFFF, kBlack, 0x7F7F7F},  // (128 x 255 + 127 x 0) / 256
      {bmp::kAlphaOn, 0x00FFFFFF, kBlack, kBlack},    // alpha 0 keeps the background
      {bmp::kAlphaOn, 0xFF123456, kWhite, 0x123456},  // alpha 255 writes the colour
      {bmp::kAlphaOn, 0x40FF0000, kBlue, 0x3F00BE},   // each channel on its own
      {0, 0x00FFFFFF, kBlack, kWhite},                // no alpha bit: drawn as it is
      // With the alpha bit the key is not applied.
      {bmp::kAlphaOn | bmp::kKeyOn | 0xFFFFFF, 0xFFFFFFFF, kBlack, kWhite},
      {bmp::kKeyOn | 0xFFFFFF, 0xFFFFFFFF, kBlack, kBlack},  // key without alpha: skipped
  };
  for (const Case& c : cases) {
    Fill(c.under);
    const std::vector<uint8_t> record = bmp::Kind2Argb(1, 1, c.keyWord, {c.argb});
    Video_PrintBitmap(record.data(), 7, 7);
    EXPECT_EQ(Pixel(7, 7), c.expected) << std::hex << c.argb << " key word " << c.keyWord;
  }
}

// --- Placing and clipping -----------------------------------------------------

TEST_F(BitmapTest, AlignedDrawingPlacesTheBitmapInTheRectangle) {
  const std::vector<uint8_t> record = bmp::Kind1(10, 10, 0, std::vector<uint32_t>(100, kRed));
  struct Case {
    uint32_t alignment;
    int x, y;
  } cases[] = {
      {0, 0, 0},   {1, 45, 0}, {2, 90, 0},  {3, 0, 20},  {4, 45, 20},
      {5, 90, 20}, {6, 0, 40}, {7, 45, 40}, {8, 90, 40}, {9, 0, 0},  // above 8: the top-left corner
  };
  for (const Case& c : cases) {
    Fill(kGrey);
    EXPECT_EQ(HmiDrawBitmapAligned(record.data(), 0, 0, 99, 49, c.alignment), 1u);
    EXPECT_EQ(Drawn(kGrey), (std::vector<int>{c.x, c.y, c.x + 9, c.y + 9})) << "alignment " << c.alignment;
  }
  // A rectangle smaller than the bitmap keeps its corner and clips.
  Fill(kGrey);
  HmiDrawBitmapAligned(record.data(), 20, 30, 25, 33, 8);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{20, 30, 25, 33}));
}

TEST_F(BitmapTest, DrawingIsClippedToTheTargetAndTheLimits) {
  std::vector<uint32_t> pixels(16);
  for (uint32_t i = 0; i < 16; ++i) pixels[i] = 0x010000 * (i + 1);
  const std::vector<uint8_t> record = bmp::Kind1(4, 4, 0, pixels);
  // Partly off the top-left corner: the bitmap's lower right part shows.
  Video_PrintBitmap(record.data(), -2, -3);
  EXPECT_EQ(Block(0, 0, 2, 1), (std::vector<uint32_t>{0x0F0000, 0x100000}));
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{0, 0, 1, 0}));
  // Off the bottom-right corner.
  Fill(kGrey);
  Video_PrintBitmap(record.data(), kW - 1, kH - 2);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{kW - 1, kH - 2, kW - 1, kH - 1}));
  // Up to column and row limits.
  Fill(kGrey);
  HmiDrawBitmapClipped(record.data(), 5, 5, 6, 5);
  EXPECT_EQ(Block(5, 5, 2, 1), (std::vector<uint32_t>{0x010000, 0x020000}));
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{5, 5, 6, 5}));
  // Far off the screen nothing is drawn, whatever the coordinates.
  Fill(kGrey);
  Video_PrintBitmap(record.data(), INT32_MIN, INT32_MAX);
  Video_PrintBitmap(record.data(), INT32_MAX, -5);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{kW, kH, -1, -1}));
}

// --- Erasing ------------------------------------------------------------------

// Erasing covers exactly the bitmap's w x h pixels.
TEST_F(BitmapTest, EraseCoversExactlyTheBitmap) {
  const std::vector<uint8_t> record = bmp::Kind1(3, 2, 0, std::vector<uint32_t>(6, kRed));
  Video_PrintBitmap(record.data(), 10, 10);
  HmiSetBackground(kWhite);
  Video_DelBitmap(record.data(), 10, 10);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{10, 10, 12, 11}));
  EXPECT_EQ(Block(10, 10, 3, 2), std::vector<uint32_t>(6, kWhite));

  // The same pixel by pixel when the open keyboard covers the corner.
  Fill(kGrey);
  HmiSetPopupRects(
      [](int32_t r[4]) {
        r[0] = 0, r[1] = 0, r[2] = 10, r[3] = 10;
        return true;
      },
      nullptr);
  Video_DelBitmap(record.data(), 10, 10);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{10, 10, 12, 11}));

  // Kind 2 is not erased.
  Fill(kGrey);
  Video_SetUseBitmapsColorDepth(1);
  Video_DelBitmap(record.data(), 10, 10);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{kW, kH, -1, -1}));
}

// With the transparent background the erase restores the page image.
TEST_F(BitmapTest, EraseWithTransparentBackgroundRestoresThePageImage) {
  HmiSurface* page = HmiCreateSurface(kW, kH);
  ASSERT_NE(page, nullptr);
  std::fill_n(page->pixels, kW * kH, HmiStoredPixel(kBlue));
  HmiSetPageImage(page);
  const uint32_t m = bmp::kMagenta;
  const std::vector<uint8_t> keyed = bmp::Kind1(2, 1, bmp::kKeyOn | m, {kRed, m});
  const std::vector<uint8_t> plain = bmp::Kind1(2, 1, 0, {kRed, kRed});
  HmiSetBackground(kHmiTransparent);
  Video_DelBitmap(keyed.data(), 4, 4);
  Video_DelBitmap(plain.data(), 4, 6);
  EXPECT_EQ(Block(4, 4, 2, 1), (std::vector<uint32_t>{kBlue, kGrey}));
  EXPECT_EQ(Block(4, 6, 2, 1), (std::vector<uint32_t>{kBlue, kBlue}));
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{4, 4, 5, 6}));
  HmiSetPageImage(nullptr);
  HmiDestroySurface(page);
}

// --- Picture --------------------------------------------------------------------

// Every kind and format side by side on a two-coloured background: kind 1
// plain and keyed, kind 2 in 8, 16 and 24 bits, and a 24-bit alpha ramp.
TEST_F(BitmapTest, KindsAndFormatsPicture) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) screen.screen().pixels[y * kW + x] = HmiStoredPixel(y < kH / 2 ? kBlack : kWhite);
  constexpr int n = 12;
  std::vector<uint32_t> rgb, keyed;
  std::vector<uint8_t> rgb8, rgb16;
  std::vector<uint32_t> ramp;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const uint32_t r = x * 255 / (n - 1), g = y * 255 / (n - 1), b = 255 - r;
      rgb.push_back(r << 16 | g << 8 | b);
      keyed.push_back((x + y) % 4 == 0 ? bmp::kMagenta : r << 16 | g << 8 | b);
      rgb8.push_back(static_cast<uint8_t>((r >> 5) << 5 | (g >> 5) << 2 | b >> 6));
      const uint16_t v = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
      rgb16.push_back(static_cast<uint8_t>(v));
      rgb16.push_back(static_cast<uint8_t>(v >> 8));
      ramp.push_back(static_cast<uint32_t>(x * 255 / (n - 1)) << 24 | 0xFF8000);
    }
  }
  const std::vector<uint8_t> records[] = {
      bmp::Kind1(n, n, 0, rgb),
      bmp::Kind1(n, n, bmp::kKeyOn | bmp::kMagenta, keyed),
  };
  Video_PrintBitmap(records[0].data(), 2, 19);
  Video_PrintBitmap(records[1].data(), 18, 19);
  Video_SetUseBitmapsColorDepth(1);
  const std::vector<uint8_t> kind2[] = {
      bmp::Kind2(n, n, 0, 8, rgb8),
      bmp::Kind2(n, n, 0, 16, rgb16),
      bmp::Kind2Argb(n, n, 0, rgb),
      bmp::Kind2Argb(n, n, bmp::kAlphaOn, ramp),
  };
  for (int i = 0; i < 4; ++i) Video_PrintBitmap(kind2[i].data(), 34 + 16 * i, 19);
  EXPECT_TRUE(MatchesReference(SurfaceImage(screen.screen()), KW_HMI_TEST_DATA "/bitmap_kinds.png"));
}

// --- Files and lists --------------------------------------------------------------

TEST_F(BitmapTest, BitmapFilesByName) {
  mkdir(Path("bmp").c_str(), 0755);
  WriteConfig("<configs><bitmappath>bmp</bitmappath></configs>");
  EXPECT_EQ(LoadBitmapPath(), 1u);
  EXPECT_STREQ(HmiBitmapDirectory(), "bmp/");
  EXPECT_TRUE(screen.core.Logged("LoadBitmapPath: bmp path is bmp/"));
  WriteFile("bmp/plain.vrk", bmp::Kind1(1, 1, 0, {kRed}));
  WriteFile("bmp/header1.vrk", bmp::WithHeader(1, bmp::Kind1(1, 1, 0, {kGreen})));
  WriteFile("bmp/header2.vrk", bmp::WithHeader(2, bmp::Kind2Argb(1, 1, bmp::kAlphaOn, {0x80FFFFFF})));

  Video_SetBitmapsOnTgt(1);
  Fill(kBlack);
  // A header of kind 2 is drawn as kind 2 although the colour-depth flag is
  // clear; a plain file and a kind-1 header as kind 1.
  Video_PrintBitmap("plain", 0, 0);
  Video_PrintBitmap("header1", 1, 0);
  Video_PrintBitmap("header2", 2, 0);
  EXPECT_EQ(Block(0, 0, 3, 1), (std::vector<uint32_t>{kRed, kGreen, 0x7F7F7F}));
  EXPECT_TRUE(screen.core.Logged("Video_LoadBmpFromFile: succeeded loading bmp " + Path("bmp/header2.vrk")));
  EXPECT_EQ(HmiBitmapKind(HmiGetBitmapByName("header2")), 2u);
  EXPECT_EQ(HmiBitmapKind(HmiGetBitmapByName("header1")), 1u);

  // Loaded once: the file is no longer read while the bitmap is listed.
  remove(Path("bmp/plain.vrk").c_str());
  EXPECT_NE(HmiGetBitmapByName("plain"), nullptr);
  // A page without the keep flag frees the loaded bitmaps.
  HmiFreeBitmapLists(0);
  EXPECT_EQ(HmiGetBitmapByName("plain"), nullptr);
  EXPECT_TRUE(screen.core.Logged("!! Video_LoadBmpFromFile: error 1 loading bmp " + Path("bmp/plain.vrk")));
  Fill(kBlack);
  EXPECT_EQ(Video_PrintBitmap("plain", 0, 0), 1u);
  EXPECT_EQ(Video_PrintBitmap(nullptr, 0, 0), 1u);
  EXPECT_EQ(Video_PrintBitmap("", 0, 0), 1u);
  EXPECT_EQ(Drawn(kBlack), (std::vector<int>{kW, kH, -1, -1}));
}

// Files whose header or size do not hold a bitmap are refused with a
// message and draw nothing.
TEST_F(BitmapTest, BitmapFilesThatAreRefused) {
  std::vector<uint8_t> overflow = bmp::Kind1(0x40000000, 4, 0, {kRed});  // w x h x 4 wraps to 0 in 32 bits
  std::vector<uint8_t> kind2Short = bmp::WithHeader(2, bmp::Kind2(4, 4, 0, 16, std::vector<uint8_t>(31)));
  WriteFile("empty.vrk", {});
  mkdir(Path("dir.vrk").c_str(), 0755);
  WriteFile("kind3.vrk", bmp::WithHeader(3, bmp::Kind1(1, 1, 0, {kRed})));
  WriteFile("short.vrk", bmp::Kind1(2, 2, 0, {kRed, kRed, kRed}));
  WriteFile("overflow.vrk", overflow);
  WriteFile("huge.vrk", bmp::Kind1(0xFFFFFFFF, 0xFFFFFFFF, 0, {kRed}));
  WriteFile("kind2short.vrk", kind2Short);
  WriteFile("tiny.vrk", {1, 0, 0, 0, 1, 0});
  struct Case {
    const char* name;
    const char* message;
    bool byPath;  // the message names the path, else the name
  } cases[] = {
      {"missing", "!! Video_LoadBmpFromFile: error 1 loading bmp ", true},
      {"empty", "!! Video_LoadBmpFromFile: error 2 loading bmp ", true},
      {"dir", "!! Video_LoadBmpFromFile: error 4 loading bmp ", true},
      {"kind3", "!! Video_LoadBmpFromFile: error 8 loading bmp ", false},
      {"short", "!! Video_LoadBmpFromFile: error 8 loading bmp ", false},
      {"overflow", "!! Video_LoadBmpFromFile: error 8 loading bmp ", false},
      {"huge", "!! Video_LoadBmpFromFile: error 8 loading bmp ", false},
      {"kind2short", "!! Video_LoadBmpFromFile: error 8 loading bmp ", false},
      {"tiny", "!! Video_LoadBmpFromFile: error 8 loading bmp ", false},
  };
  Video_SetBitmapsOnTgt(1);
  for (const Case& c : cases) {
    screen.core.ClearLogs();
    EXPECT_EQ(HmiGetBitmapByName(c.name), nullptr) << c.name;
    EXPECT_EQ(Video_PrintBitmap(c.name, 0, 0), 1u);
    EXPECT_TRUE(screen.core.Logged(c.message + (c.byPath ? Path(std::string(c.name) + ".vrk") : c.name))) << c.name;
  }
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{kW, kH, -1, -1}));
  EXPECT_EQ(HmiGetBitmapByName(std::string(300, 'x').c_str()), nullptr);
}

// A record in PLC memory whose pixels run past its memory area is not
// drawn (nor erased).
TEST_F(BitmapTest, RecordsInPlcMemoryStayInsideTheirArea) {
  std::vector<uint8_t> area = bmp::Kind1(2, 2, 0, {kRed, kRed, kRed, kRed});
  RuntimeData rd{};
  rd.data = area.data();
  rd.dataSize = static_cast<uint32_t>(area.size());
  screen.core.runtimes = {&rd};
  Video_PrintBitmap(area.data(), 0, 0);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{0, 0, 1, 1}));

  Fill(kGrey);
  rd.dataSize -= 1;
  Video_PrintBitmap(area.data(), 0, 0);
  Video_DelBitmap(area.data(), 0, 0);
  EXPECT_EQ(Drawn(kGrey), (std::vector<int>{kW, kH, -1, -1}));
  EXPECT_TRUE(screen.core.LoggedContaining("runs past its memory area"));
  screen.core.runtimes.clear();
}

TEST_F(BitmapTest, ExternalBitmapsComeBeforeFiles) {
  const std::vector<uint8_t> red = bmp::Kind1(1, 1, 0, {kRed});
  const std::vector<uint8_t> blue = bmp::Kind1(1, 1, 0, {kBlue});
  WriteFile("logo.vrk", bmp::Kind1(1, 1, 0, {kGreen}));
  EXPECT_EQ(Video_AddExternalBmp(nullptr, red.data()), 0u);
  EXPECT_EQ(Video_AddExternalBmp("logo", red.data()), 1u);
  EXPECT_EQ(HmiGetBitmapByName("logo"), red.data());
  EXPECT_EQ(Video_AddExternalBmp("logo", blue.data()), 1u);  // replaces
  Video_SetBitmapsOnTgt(1);
  Video_PrintBitmap("logo", 0, 0);
  EXPECT_EQ(Pixel(0, 0), kBlue);
  // The external list outlives a page; unloading everything drops it.
  HmiFreeBitmapLists(0);
  EXPECT_EQ(HmiGetBitmapByName("logo"), blue.data());
  HmiFreeBitmapLists(1);
  Video_PrintBitmap("logo", 0, 0);
  EXPECT_EQ(Pixel(0, 0), kGreen);
}

}  // namespace
