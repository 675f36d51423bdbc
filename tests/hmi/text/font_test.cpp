// Font registration and its checks of the font data, selection, width
// measurement, the glyph renderer, edit keys and font files.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FakeExecApi.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiPixels.h"
#include "HmiUtf.h"
#include "KwModuleSupport.h"
#include "KwRuntimeData.h"
#include "TempDir.h"
#include "hmi/FontBuilder.h"
#include "hmi/HmiTestScreen.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

uint32_t Id(const std::vector<uint8_t>& font) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(font.data()));
}

// An off-screen surface as the drawing target, a fake core, no fonts.
class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KwModSetApi(&core.api);
    surface = HmiCreateSurface(24, 8);
    ASSERT_NE(surface, nullptr);
    std::fill_n(surface->pixels, 24 * 8, 0u);
    HmiSetTarget(surface);
    HmiSetDrawColors(kWhite, 0);
  }
  void TearDown() override {
    HmiFreeFonts();
    HmiSetTarget(nullptr);
    HmiDestroySurface(surface);
    HmiSetDrawColors(0, 0);
    KwModSetApi(nullptr);
  }
  // The surface as rows of '#' (foreground) and '.' (anything else).
  std::vector<std::string> Art(int width) const {
    std::vector<std::string> rows;
    for (int y = 0; y < surface->height; ++y) {
      std::string row;
      for (int x = 0; x < width; ++x) row += surface->pixels[y * surface->width + x] == 0xFFFFFF ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  uint32_t Width(const char* text) { return HmiTextWidth(text, 0, 0, nullptr); }

  FakeExecApi core;
  HmiSurface* surface = nullptr;
};

// Every type measures and draws its glyphs; characters without a glyph and
// the space advance by the space width, which a proportional font without
// offset table takes from its space glyph.
TEST_F(FontTest, EachFontTypeMeasuresAndDraws) {
  // clang-format off
  const std::vector<std::string> kFixed = {  // both fixed types, cells of 5
      ".#...###........#.",
      "#.#..#..#......#.#",
      "#.#..###.......#.#",
      "###..#..#......###",
      "#.#..#..#......#.#",
      "#.#..###.......#.#",
      "..................",
      ".................."};
  // clang-format on
  struct Case {
    uint8_t type;
    uint32_t widthOfText;     // "AB A"
    uint32_t widthOfMissing;  // "A?"
    std::vector<std::string> art;
  } cases[] = {
      // clang-format off
      {0xFF, 3 + 4 + 2 + 3, 3 + 2,
       {".#.###....#...",
        "#.##..#..#.#..",
        "#.####...#.#..",
        "####..#..###..",
        "#.##..#..#.#..",
        "#.####...#.#..",
        "..............",
        ".............."}},
      {0xFD, 3 + 4 + 6 + 3, 3 + 6,
       {".#.###........#..",
        "#.##..#......#.#.",
        "#.####.......#.#.",
        "####..#......###.",
        "#.##..#......#.#.",
        "#.####.......#.#.",
        ".................",
        "................."}},
      {0xFE, 4 * 5, 2 * 5, kFixed},
      {0x00, 4 * 5, 2 * 5, kFixed},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const std::vector<uint8_t> font = UnicodeFont(c.type, c.type >= 0xFE || c.type == 0 ? 5 : 6, 8, 1, SmallGlyphs());
    ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
    ASSERT_EQ(Video_SetFont(Id(font)), 1u);
    EXPECT_EQ(Width("AB A"), c.widthOfText);
    EXPECT_EQ(Width("A?"), c.widthOfMissing);
    std::fill_n(surface->pixels, 24 * 8, 0u);
    HmiDrawText("AB A", 0, 0, 4, 0);
    EXPECT_EQ(Art(static_cast<int>(c.art[0].size())), c.art);
    HmiFreeFonts();
  }
}

// A filled cell gives its clear pixels the background; a transparent
// foreground draws nothing.
TEST_F(FontTest, FillAndTransparentForeground) {
  const std::vector<uint8_t> font = UnicodeFont(0xFF, 6, 8, 1, SmallGlyphs());
  ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);
  ASSERT_EQ(Video_SetFont(Id(font)), 1u);
  std::fill_n(surface->pixels, 24 * 8, 0x123456u);
  HmiSetDrawColors(kHmiTransparent, 0x000000);
  HmiDrawText("A", 0, 0, 1, 1);
  EXPECT_EQ(surface->pixels[0], 0x123456u);
  HmiSetDrawColors(kWhite, 0x000000);
  HmiDrawText("A ?", 0, 0, 3, 1);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(surface->pixels[7 * 24 + x], 0u) << x;  // 3 + 2 + 2 columns filled
  EXPECT_EQ(surface->pixels[7 * 24 + 7], 0x123456u);
}

// 8-bit fonts draw the codes first..first+N-1; other bytes only advance.
TEST_F(FontTest, ByteFontDrawsItsRangeAndAdvancesOverTheRest) {
  std::vector<TestGlyph> glyphs(95, TestGlyph{0, {"#.", "#.", "#.", "#.", "#.", "#.", "#.", "#."}});
  const std::vector<uint8_t> font = ByteFont(2, 1, glyphs);
  ASSERT_EQ(Video_AddFont(font.data(), 2, 8, 32), 1u);
  ASSERT_EQ(Video_SetFont(Id(font)), 1u);
  HmiDrawText("\x1F!~\x7F \xC3", 0, 0, 6, 0);
  EXPECT_EQ(Art(12)[3], "..#.#.......");
  EXPECT_EQ(Width("\x1F!~\x7F \xC3"), 12u);  // bytes, not UTF-8 characters
}

TEST_F(FontTest, TheTableHolds255Fonts) {
  std::vector<std::vector<uint8_t>> fonts;
  for (int i = 0; i < 256; ++i) fonts.push_back(ByteFont(2, 1, {}));
  for (int i = 0; i < 255; ++i) ASSERT_EQ(Video_AddFont(fonts[i].data(), 2, 8, 32), 1u) << i;
  EXPECT_EQ(Video_AddFont(fonts[255].data(), 2, 8, 32), 0u);
  EXPECT_EQ(Video_AddFontUnicode(UnicodeFont(0, 5, 8, 1, {}).data(), 0, 0), 0u);
  EXPECT_EQ(Video_AddFont(nullptr, 2, 8, 32), 0u);
  HmiForgetFonts();
  EXPECT_EQ(Video_AddFontUnicode(nullptr, 0, 0), 0u);
}

TEST_F(FontTest, SelectingAndMeasuringWithAnotherFont) {
  const std::vector<uint8_t> narrow = UnicodeFont(0, 5, 8, 1, SmallGlyphs());
  const std::vector<uint8_t> wide = UnicodeFont(0, 9, 8, 1, SmallGlyphs());
  ASSERT_EQ(Video_AddFontUnicode(narrow.data(), 0, 0), 1u);
  ASSERT_EQ(Video_AddFontUnicode(wide.data(), 0, 0), 1u);
  EXPECT_EQ(Video_SetFont(0), 0u);
  EXPECT_EQ(Video_SetFont(12345), 0u);  // no font yet: none becomes current
  EXPECT_EQ(HmiGetCurrentFont()->id, 0u);
  EXPECT_EQ(Width("AB"), 0u);
  EXPECT_EQ(Video_SetFont(Id(narrow)), 1u);
  EXPECT_EQ(Video_SetFont(Id(narrow)), 1u);
  EXPECT_EQ(Video_SetFont(12345), 0u);
  EXPECT_EQ(HmiGetCurrentFont()->id, Id(narrow));
  EXPECT_EQ(Video_CalcStringWidthWithFont("AB", Id(wide)), 18u);
  EXPECT_EQ(HmiGetCurrentFont()->id, Id(narrow));
  EXPECT_EQ(Video_CalcStringWidthWithFont("AB", 12345), 10u);  // unknown: the current font
  EXPECT_EQ(HmiGetCurrentFont()->id, Id(narrow));
  // Under the caller's drawing lock it does not take the lock again.
  ASSERT_EQ(HmiDrawLock(), 0);
  EXPECT_EQ(Video_CalcStringWidthWithFont("AB", Id(wide)), 18u);
  EXPECT_TRUE(HmiDrawLockHeld());
  EXPECT_EQ(HmiDrawUnlock(), 0);
  EXPECT_EQ(HmiFindFontOrCurrent(Id(wide))->id, Id(wide));
}

TEST_F(FontTest, WidthWithALimitCountsWhatFits) {
  const std::vector<uint8_t> fixed = UnicodeFont(0, 8, 8, 1, SmallGlyphs());
  const std::vector<uint8_t> proportional = UnicodeFont(0xFF, 8, 8, 1, SmallGlyphs());
  ASSERT_EQ(Video_AddFontUnicode(fixed.data(), 0, 0), 1u);
  ASSERT_EQ(Video_AddFontUnicode(proportional.data(), 0, 0), 1u);
  struct Case {
    const std::vector<uint8_t>* font;
    const char* text;
    uint32_t n, limit, width;
    uint16_t fitting;
  } cases[] = {
      {&fixed, "ABA", 0, 20, 16, 2},
      {&fixed, "ABA", 0, 100, 24, 12},
      {&fixed, "ABA", 2, 0, 16, 0xAAAA},
      {&proportional, "ABA", 0, 9, 7, 2},
      {&proportional, "ABA", 0, 10, 10, 0xFFFF},
      {&proportional, "ABA", 2, 0, 7, 0xAAAA},
      {&proportional, "", 0, 5, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    Video_SetFont(Id(*c.font));
    uint16_t fitting = 0xAAAA;
    EXPECT_EQ(HmiTextWidth(c.text, c.n, c.limit, &fitting), c.width) << c.text << " " << c.n << " " << c.limit;
    EXPECT_EQ(fitting, c.fitting) << c.text << " " << c.n << " " << c.limit;
  }
}

TEST_F(FontTest, EditKeys) {
  EXPECT_EQ(Video_SetEditKey(0, 27), 1u);
  EXPECT_EQ(Video_SetEditKey(14, 13), 1u);
  EXPECT_EQ(Video_SetEditKey(15, 9), 0u);
  EXPECT_EQ(HmiGetEditKeys()[0], 27);
  EXPECT_EQ(HmiGetEditKeys()[14], 13);
}

// Font data in PLC memory is checked against the memory area that holds it:
// a font whose glyphs, code table or offsets run past the area's end is
// refused with a message.
TEST_F(FontTest, FontsInPlcMemoryMustFitTheirArea) {
  RuntimeData rd{};
  core.runtimes.push_back(&rd);
  struct Case {
    const char* what;
    std::vector<uint8_t> font;
    size_t cut;  // bytes taken off the end of the area
  } cases[] = {
      {"proportional, last glyph", UnicodeFont(0xFF, 6, 8, 1, SmallGlyphs()), 1},
      {"proportional, a width byte", UnicodeFont(0xFF, 6, 8, 1, SmallGlyphs()), 3},
      {"offset table, last glyph", UnicodeFont(0xFD, 6, 8, 1, SmallGlyphs()), 1},
      {"fixed with table", UnicodeFont(0xFE, 5, 8, 1, SmallGlyphs()), 1},
      {"fixed", UnicodeFont(0, 5, 8, 1, SmallGlyphs()), 1},
      {"code table", UnicodeFont(0, 5, 8, 1, SmallGlyphs()), 15 + 1},
      {"header", UnicodeFont(0, 5, 8, 1, SmallGlyphs()), 15 + 6 + 1},
  };
  for (Case& c : cases) {
    rd.data = c.font.data();
    rd.dataSize = static_cast<uint32_t>(c.font.size() - c.cut);
    EXPECT_EQ(Video_AddFontUnicode(c.font.data(), 0, 0), 0u) << c.what;
    rd.dataSize = static_cast<uint32_t>(c.font.size());
    EXPECT_EQ(Video_AddFontUnicode(c.font.data(), 0, 0), 1u) << c.what;
  }
  EXPECT_TRUE(core.LoggedContaining("Video_AddFontUnicode: font data at"));
  // An offset in the table that points behind the data.
  std::vector<uint8_t> bad = UnicodeFont(0xFD, 6, 8, 1, SmallGlyphs());
  bad[6 + 2 * 3 + 4 * 2] = 0x7F;
  rd.data = bad.data();
  rd.dataSize = static_cast<uint32_t>(bad.size());
  EXPECT_EQ(Video_AddFontUnicode(bad.data(), 0, 0), 0u);
  // 8-bit fonts: N glyphs of width x B bytes behind byte 5.
  std::vector<uint8_t> bytes = ByteFont(2, 1, SmallGlyphs());
  rd.code1 = bytes.data();
  rd.codeSize = static_cast<uint32_t>(bytes.size() - 1);
  EXPECT_EQ(Video_AddFont(bytes.data(), 2, 8, 32), 0u);
  EXPECT_EQ(Video_AddFont(bytes.data(), 1, 8, 32), 1u);
  EXPECT_TRUE(core.LoggedContaining("Video_AddFont: font data at"));
  EXPECT_EQ(HmiFontCount(), 8u);
}

// --- Font files ---------------------------------------------------------------

class FontFileTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    snprintf(core.host.workingDir, sizeof(core.host.workingDir), "%s/", dir.path().c_str());
  }
  void TearDown() override {
    remove((dir.path() + "/Config.res").c_str());
    FontTest::TearDown();
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen((dir.path() + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void Config(const std::string& text) { Write("Config.res", std::vector<uint8_t>(text.begin(), text.end())); }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }

  kwtest::TempDir dir;
};

TEST_F(FontFileTest, AFontFileLoadsFromTheFontDirectory) {
  mkdir(Path("fonts").c_str(), 0755);
  const std::vector<uint8_t> file = FontFile(UnicodeFont(0xFF, 6, 8, 1, SmallGlyphs()), "Small 8");
  Write("fonts/small.vrk", file);
  Config("<configs><fontspath>fonts</fontspath></configs>");
  EXPECT_EQ(LoadFontsPath(), 1u);
  EXPECT_STREQ(HmiFontDirectory(), "fonts/");
  EXPECT_TRUE(core.Logged("LoadFontsPath: font path is fonts/"));
  const uint32_t id = Video_LoadExternalFont("small");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(core.Logged("Video_LoadFontFromFile: succeeded loading font " + Path("fonts/small.vrk")));
  ASSERT_EQ(Video_SetFont(id), 1u);
  EXPECT_EQ(Width("AB A"), 12u);
  // The id is the address of the font data inside the file's buffer.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(id))[0], 0xFF);

  // An absolute directory is taken as it is.
  Config("<configs><fontspath>" + Path("fonts") + "/</fontspath></configs>");
  LoadFontsPath();
  EXPECT_EQ(std::string(HmiFontDirectory()), Path("fonts") + "/");
  EXPECT_NE(Video_LoadExternalFont("small"), 0u);
}

TEST_F(FontFileTest, FontDirectoryFromConfigRes) {
  struct Case {
    const char* config;
    const char* dir;
  } cases[] = {
      {"<configs><fontspath>f/</fontspath></configs>", "f/"},
      {"<configs><fontspath>a</fontspath><fontspath>b</fontspath></configs>", ""},
      {"<configs><fontspath></fontspath></configs>", ""},
      {"<configs><bitmappath>b</bitmappath></configs>", ""},
      {"<configs><fontspath>f</fontspath>", ""},  // does not parse
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    remove(Path("Config.res").c_str());
    if (c.config != nullptr) Config(c.config);
    LoadFontsPath();
    EXPECT_STREQ(HmiFontDirectory(), c.dir) << (c.config ? c.config : "no file");
  }
}

// Files that cannot be read log their error; a file that is not a font
// file is refused quietly; a font file whose name field or font runs past
// its end is refused with error 8.
TEST_F(FontFileTest, FilesThatCannotBeLoaded) {
  const std::vector<uint8_t> font = UnicodeFont(0xFD, 6, 8, 1, SmallGlyphs());
  std::vector<uint8_t> file = FontFile(font, "n");
  std::vector<uint8_t> longName = file;
  longName[8] = static_cast<uint8_t>(file.size());
  Write("empty.vrk", {});
  mkdir(Path("dir.vrk").c_str(), 0755);
  Write("other.vrk", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  Write("tiny.vrk", {0, 0});
  Write("longname.vrk", longName);
  Write("short.vrk", std::vector<uint8_t>(file.begin(), file.end() - 1));
  struct Case {
    const char* name;
    const char* message;  // nullptr: no message
    bool byPath;          // the message names the path, else the name
  } cases[] = {
      {"missing", "!! Video_LoadFontFromFile: error 1 loading font ", true},
      {"empty", "!! Video_LoadFontFromFile: error 2 loading font ", true},
      {"dir", "!! Video_LoadFontFromFile: error 4 loading font ", true},
      {"other", nullptr, false},
      {"tiny", nullptr, false},
      {"longname", "!! Video_LoadExternalFont: error 8 loading font ", false},
      {"short", "!! Video_LoadExternalFont: error 8 loading font ", false},
  };
  for (const Case& c : cases) {
    core.ClearLogs();
    EXPECT_EQ(Video_LoadExternalFont(c.name), 0u) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(core.Logged(c.message + (c.byPath ? Path(std::string(c.name) + ".vrk") : c.name))) << c.name;
    } else {
      EXPECT_FALSE(core.LoggedContaining("!!")) << c.name;
    }
  }
  EXPECT_EQ(HmiFontCount(), 0u);
  EXPECT_EQ(Video_LoadFontFromFile(std::string(300, 'x').c_str()), nullptr);
}

}  // namespace
