// Language resources: the blocks in PLC memory, the language file named by
// "Config.res", the string copies for PLC code, "Config.res" written by
// SetTgtLangFile, and HMIFreeResources.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FakeExecApi.h"
#include "HeapInUse.h"
#include "HmiBitmap.h"
#include "HmiConfigFile.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiResources.h"
#include "KwModuleSupport.h"
#include "TempDir.h"
#include "hmi/FontBuilder.h"
#include "hmi/LanguageBlocks.h"
#include "support/FifoFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A strings block: the strings, each NUL-terminated, and the empty string.
std::string StringsBlock(const std::vector<std::string>& strings) {
  std::string block;
  for (const std::string& s : strings) block += s + '\0';
  return block + '\0';
}

using Entry = EnumEntry;

const char* kEnglish = R"(<?xml version="1.0"?>
<res>
  <strings>
    <string id="hello">Hello</string>
    <string id="on">Running</string>
    <string id="off">Stopped</string>
    <string>no name</string>
    <string id="empty"/>
  </strings>
  <enums>
    <enum id="state">
      <elem val="0">off</elem>
      <elem val="0x1F">on</elem>
      <elem val="017">unknown</elem>
      <elem val="-2"/>
      <elem>on</elem>
    </enum>
    <enum/>
  </enums>
</res>
)";

const char* kGerman = R"(<res><strings><string id="hello">Hallo</string></strings></res>)";

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KwModSetApi(&core.api);
    snprintf(core.host.workingDir, sizeof(core.host.workingDir), "%s/", dir.path().c_str());
  }
  void TearDown() override {
    HmiSetResourceHooks(nullptr);
    HMIFreeResources();
    Video_SetStrAndEnumsOnTgt(0);
    KwModSetApi(nullptr);
  }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  std::string Config() const { return kwtest::ReadText(Path("Config.res")); }
  void LoadBlocks(const std::string& strings, const Bytes& enums) {
    HmiLoadLanguageBlocks(strings.data(), strings.size(), enums.empty() ? nullptr : enums.data(), enums.size());
  }
  std::string String(uintptr_t indexOrName) {
    const char* s = HmiGetResourceString(indexOrName);
    return s != nullptr ? s : "(null)";
  }
  std::string Name(const char* name) { return String(reinterpret_cast<uintptr_t>(name)); }

  FakeExecApi core;
  kwtest::TempDir dir;
};

// --- Blocks ---------------------------------------------------------------------

TEST_F(LanguageTest, StringsBlockByIndex) {
  const std::string block = StringsBlock({"Start", "Stop", "Ä"});
  EXPECT_EQ(Video_LoadLanguage(block.data(), nullptr), 1u);
  EXPECT_EQ(String(0), "Start");
  EXPECT_EQ(String(2), "Ä");
  EXPECT_EQ(String(3), "(null)");
  // A new load starts from empty tables.
  LoadBlocks(StringsBlock({}), {});
  EXPECT_EQ(String(0), "(null)");
}

// GetResourceString copies at most n bytes, zero-filled; it reports success
// only when the copy holds the whole string with its terminating NUL.
TEST_F(LanguageTest, GetResourceStringNeverReportsAnUnterminatedCopy) {
  const std::string block = StringsBlock({"Start"});
  Video_LoadLanguage(block.data(), nullptr);
  struct Case {
    uint32_t index, n, result;
    std::string target;  // the n bytes written, the rest untouched ('*')
  } cases[] = {
      {0, 8, 1, std::string("Start\0\0\0", 8) + "**"},
      {0, 6, 1, std::string("Start\0", 6) + "****"},
      {0, 5, 0, "Start*****"},  // exactly the string's length: not terminated
      {0, 3, 0, "Sta*******"},
      {0, 0, 0, "**********"},
      {1, 8, 0, "**********"},  // no such string
  };
  for (const Case& c : cases) {
    char target[10];
    memset(target, '*', sizeof(target));
    EXPECT_EQ(GetResourceString(c.index, target, c.n), c.result) << c.index << " " << c.n;
    EXPECT_EQ(std::string(target, sizeof(target)), c.target) << c.index << " " << c.n;
  }
  EXPECT_EQ(GetResourceString(0, nullptr, 8), 0u);
  // Strings by index only in mode 0; by name only in mode 1.
  char target[10];
  EXPECT_EQ(GetResourceStringByName("Start", target, sizeof(target)), 0u);
  Video_SetStrAndEnumsOnTgt(1);
  EXPECT_EQ(GetResourceString(0, target, sizeof(target)), 0u);
}

TEST_F(LanguageTest, EnumerationsBlock) {
  const Bytes enums = EnumsBlock({{5, {{1, "one"}, {-1, "minus"}, {0x12345678, ""}}}, {200, {}}, {7, {{3, "x"}}}});
  const std::string strings = StringsBlock({"s"});
  LoadBlocks(strings, enums);
  const HmiEnum* e = HmiFindEnum(5);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->count, 3);
  EXPECT_EQ(e->identifier, 5u);
  EXPECT_EQ(std::vector<int32_t>(e->values, e->values + 3), (std::vector<int32_t>{1, -1, 0x12345678}));
  EXPECT_STREQ(e->texts[0], "one");
  EXPECT_STREQ(e->texts[1], "minus");
  EXPECT_STREQ(e->texts[2], "");
  // The texts point into the block.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(e->texts[0]), enums.data() + 5);
  ASSERT_NE(HmiFindEnum(200), nullptr);
  EXPECT_EQ(HmiFindEnum(200)->count, 0);
  EXPECT_EQ(HmiFindEnum(7)->values[0], 3);
  // The argument is taken as a signed 16-bit number.
  EXPECT_EQ(HmiFindEnum(0x10005), e);
  EXPECT_EQ(HmiFindEnum(0xFFC8), nullptr);  // -56, not 200
  EXPECT_EQ(HmiFindEnum(0), nullptr);
  EXPECT_EQ(HmiFindEnum(6), nullptr);

  // A first enumeration without entries yields one record of count 0.
  LoadBlocks(strings, EnumsBlock({{9, {}}}));
  ASSERT_NE(HmiFindEnum(9), nullptr);
  EXPECT_EQ(HmiFindEnum(9)->count, 0);
  EXPECT_EQ(HmiFindEnum(5), nullptr);
}

// Blocks that run past their PLC memory area are refused.
TEST_F(LanguageTest, BlocksThatRunPastTheirAreaAreRefused) {
  std::string strArea = StringsBlock({"Start"});
  Bytes enumArea = EnumsBlock({{5, {{1, "one"}}}});
  RuntimeData rd{};
  rd.data = strArea.data();
  rd.dataSize = static_cast<uint32_t>(strArea.size());
  rd.ret = enumArea.data();
  rd.retSize = static_cast<uint32_t>(enumArea.size());
  core.runtimes = {&rd};
  Video_LoadLanguage(strArea.data(), enumArea.data());
  EXPECT_EQ(String(0), "Start");
  EXPECT_NE(HmiFindEnum(5), nullptr);

  // Cut short: no empty string and no block end inside the areas.
  rd.dataSize -= 1;
  rd.retSize -= 2;
  Video_LoadLanguage(strArea.data(), enumArea.data());
  EXPECT_EQ(String(0), "(null)");
  EXPECT_EQ(HmiFindEnum(5), nullptr);
  EXPECT_TRUE(core.LoggedContaining("strings block runs past"));
  EXPECT_TRUE(core.LoggedContaining("enumerations block runs past"));

  // A copy into PLC memory stays inside its area too.
  rd.dataSize += 1;
  Video_LoadLanguage(strArea.data(), nullptr);
  rd.retSize += 2;
  char* target = reinterpret_cast<char*>(enumArea.data() + enumArea.size() - 3);  // 3 bytes of room
  EXPECT_EQ(GetResourceString(0, target, 4), 0u);
  EXPECT_EQ(std::string(target, 3), "\xCD\xCD\xCD");
  EXPECT_EQ(GetResourceString(0, target, 3), 0u);  // fits the area, too short for the string
  EXPECT_EQ(std::string(target, 3), "Sta");
  core.runtimes.clear();
}

// --- Language file ----------------------------------------------------------------

TEST_F(LanguageTest, LanguageFileByName) {
  dir.Write("BaseLanguage.lexres", kEnglish);
  Video_SetStrAndEnumsOnTgt(1);
  EXPECT_EQ(Video_LoadLanguage(nullptr, nullptr), 1u);
  // Without "Config.res" the load creates it with the base language.
  EXPECT_NE(Config().find("<currentlanguage>BaseLanguage.lexres</currentlanguage>"), std::string::npos);
  EXPECT_EQ(Name("hello"), "Hello");
  EXPECT_EQ(Name("empty"), "");
  EXPECT_EQ(Name(""), "no name");  // a string without "id" has the empty name
  EXPECT_EQ(Name("missing"), "missing");
  EXPECT_EQ(String(0), "(null)");

  const HmiEnum* e = HmiFindEnum(reinterpret_cast<uintptr_t>("state"));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->count, 5);
  EXPECT_STREQ(e->name, "state");
  // Values in automatic base; texts looked up among the strings.
  EXPECT_EQ(std::vector<int32_t>(e->values, e->values + 5), (std::vector<int32_t>{0, 31, 15, -2, 0}));
  const std::vector<std::string> texts(e->texts, e->texts + 5);
  EXPECT_EQ(texts, (std::vector<std::string>{"Stopped", "Running", "unknown", "", "Running"}));
  ASSERT_NE(HmiFindEnum(reinterpret_cast<uintptr_t>("")), nullptr);
  EXPECT_EQ(HmiFindEnum(reinterpret_cast<uintptr_t>(""))->count, 0);
  EXPECT_EQ(HmiFindEnum(reinterpret_cast<uintptr_t>("other")), nullptr);
  EXPECT_EQ(HmiFindEnum(0), nullptr);

  char target[8];
  EXPECT_EQ(GetResourceStringByName("hello", target, sizeof(target)), 1u);
  EXPECT_STREQ(target, "Hello");
  // An unknown name copies the name.
  EXPECT_EQ(GetResourceStringByName("Motor", target, sizeof(target)), 1u);
  EXPECT_STREQ(target, "Motor");
  EXPECT_EQ(GetResourceStringByName("Motor12", target, 7), 0u);
  EXPECT_EQ(GetResourceStringByName(nullptr, target, sizeof(target)), 0u);
}

TEST_F(LanguageTest, SwitchingTheLanguageFile) {
  dir.Write("BaseLanguage.lexres", kEnglish);
  mkdir(Path("lang").c_str(), 0755);
  dir.Write("lang/German.lexres", kGerman);
  Video_SetStrAndEnumsOnTgt(1);
  EXPECT_EQ(SetTgtLangFile("lang/German.lexres"), 1u);
  Video_LoadLanguage(nullptr, nullptr);
  EXPECT_EQ(Name("hello"), "Hallo");
  // The file replaces the previous tables whole.
  EXPECT_EQ(HmiFindEnum(reinterpret_cast<uintptr_t>("state")), nullptr);
  // An absolute name is taken as it is.
  SetTgtLangFile(Path("BaseLanguage.lexres").c_str());
  Video_LoadLanguage(nullptr, nullptr);
  EXPECT_EQ(Name("hello"), "Hello");
  // A missing or unparsable file keeps the tables.
  SetTgtLangFile("French.lexres");
  Video_LoadLanguage(nullptr, nullptr);
  EXPECT_TRUE(core.LoggedContaining("!! Video_LoadLanguage: cannot load the language file " + Path("French.lexres")));
  dir.Write("French.lexres", "<res><strings>");
  Video_LoadLanguage(nullptr, nullptr);
  EXPECT_EQ(Name("hello"), "Hello");
  // A FIFO of that name is not waited for.
  ASSERT_EQ(mkfifo(Path("fifo.lexres").c_str(), 0644), 0);
  SetTgtLangFile("fifo.lexres");
  Video_LoadLanguage(nullptr, nullptr);
  EXPECT_EQ(Name("hello"), "Hello");
}

// Loading again and again, in either mode, frees what each load replaces.
TEST_F(LanguageTest, RepeatedLoadsDoNotGrow) {
  std::string file = "<res><strings>";
  for (int i = 0; i < 200; ++i) {
    file += "<string id=\"s" + std::to_string(i) + "\">text number " + std::to_string(i) + "</string>";
  }
  file += "</strings><enums>";
  for (int i = 0; i < 20; ++i) {
    file += "<enum id=\"e" + std::to_string(i) + "\"><elem val=\"1\">s1</elem><elem val=\"2\">s2</elem></enum>";
  }
  file += "</enums></res>";
  dir.Write("BaseLanguage.lexres", file);
  std::vector<std::string> strings;
  for (int i = 0; i < 200; ++i) strings.push_back("string " + std::to_string(i));
  const std::string strBlock = StringsBlock(strings);
  std::vector<std::pair<uint8_t, std::vector<Entry>>> list;
  for (int i = 1; i < 40; ++i) list.push_back({static_cast<uint8_t>(i), {{1, "a"}, {2, "b"}, {3, "c"}}});
  const Bytes enumBlock = EnumsBlock(list);

  auto loadBoth = [&] {
    Video_SetStrAndEnumsOnTgt(1);
    Video_LoadLanguage(nullptr, nullptr);
    Video_SetStrAndEnumsOnTgt(0);
    Video_LoadLanguage(strBlock.data(), enumBlock.data());
  };
  loadBoth();
  const size_t before = HeapInUse();
  for (int i = 0; i < 50; ++i) {
    loadBoth();
    HmiFreeLanguage();  // as the PLC program's HMI initialisation does
  }
  loadBoth();
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + 16 * 1024) << "before " << before << " after " << after;
  EXPECT_EQ(String(199), "string 199");
  Video_SetStrAndEnumsOnTgt(1);
  EXPECT_EQ(Name("s199"), "text number 199");
}

// --- Config.res -------------------------------------------------------------------

TEST_F(LanguageTest, SetTgtLangFileCreatesThenModifies) {
  EXPECT_EQ(SetTgtLangFile("English.lexres"), 1u);
  const std::string created = Config();
  EXPECT_EQ(created.rfind("<?xml version=\"1.0\"?>", 0), 0u) << created;
  EXPECT_EQ(created.find("encoding"), std::string::npos);
  EXPECT_EQ(created.find("standalone"), std::string::npos);
  EXPECT_NE(created.find("<configs>"), std::string::npos);
  EXPECT_NE(created.find("<currentlanguage>English.lexres</currentlanguage>"), std::string::npos);

  // The second call changes the text and keeps the other settings; the file
  // is replaced (a new inode), never rewritten in place.
  dir.Write("Config.res",
            "<configs><bitmappath>bmp</bitmappath><currentlanguage>English.lexres</currentlanguage></configs>");
  struct stat before;
  ASSERT_EQ(stat(Path("Config.res").c_str(), &before), 0);
  EXPECT_EQ(SetTgtLangFile("German.lexres"), 1u);
  struct stat after;
  ASSERT_EQ(stat(Path("Config.res").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  const std::string modified = Config();
  EXPECT_NE(modified.find("<currentlanguage>German.lexres</currentlanguage>"), std::string::npos) << modified;
  EXPECT_NE(modified.find("<bitmappath>bmp</bitmappath>"), std::string::npos);
  EXPECT_EQ(modified.find("English"), std::string::npos);
  struct stat tmp;
  EXPECT_NE(stat(Path("Config.res.tmp").c_str(), &tmp), 0);
  // Read back as the language load does.
  char name[64] = "";
  EXPECT_TRUE(HmiReadConfigText("currentlanguage", name, sizeof(name)));
  EXPECT_STREQ(name, "German.lexres");
}

TEST_F(LanguageTest, SetTgtLangFileOnOtherFiles) {
  struct Case {
    const char* before;
    uint32_t result;
    const char* after;  // nullptr: unchanged
  } cases[] = {
      {"<configs><currentlanguage/></configs>", 1, "<currentlanguage>X.lexres</currentlanguage>"},
      {"<configs><currentlanguage>a</currentlanguage><currentlanguage>b</currentlanguage></configs>", 1, nullptr},
      {"<configs><fontspath>f</fontspath></configs>", 1, nullptr},
      {"<configs><currentlanguage>", 0, nullptr},  // does not parse
      // What a person wrote around the settings stays.
      {"<!-- target settings --><configs><currentlanguage>a</currentlanguage></configs>", 1,
       "<!-- target settings -->"},
  };
  for (const Case& c : cases) {
    dir.Write("Config.res", c.before);
    EXPECT_EQ(SetTgtLangFile("X.lexres"), c.result) << c.before;
    if (c.after == nullptr) {
      EXPECT_EQ(Config(), c.before);
    } else {
      EXPECT_NE(Config().find(c.after), std::string::npos) << Config();
    }
  }
  EXPECT_EQ(SetTgtLangFile(nullptr), 0u);
  // A FIFO in the file's place is neither waited for nor replaced.
  remove(Path("Config.res").c_str());
  ASSERT_EQ(mkfifo(Path("Config.res").c_str(), 0644), 0);
  EXPECT_EQ(SetTgtLangFile("X.lexres"), 0u);
  EXPECT_EQ(LoadBitmapPath(), 1u);
  EXPECT_STREQ(HmiBitmapDirectory(), "");
}

// Every file of the HMI replaced by a FIFO: nothing waits for its other end,
// and each is refused with the error of an unreadable file.
TEST_F(LanguageTest, AFifoInThePlaceOfAnHmiFileIsNotWaitedFor) {
  dir.Write("Config.res",
            "<configs><currentlanguage>Lang.lexres</currentlanguage><bitmappath>bmp</bitmappath>"
            "<fontspath>fonts</fontspath></configs>");
  ASSERT_EQ(mkdir(Path("bmp").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("fonts").c_str(), 0755), 0);
  LoadBitmapPath();
  LoadFontsPath();
  Video_SetStrAndEnumsOnTgt(1);
  size_t size = 0;
  const struct {
    const char* file;
    std::function<void()> call;
    std::function<void()> check;
  } cases[] = {
      {"Lang.lexres", [] { Video_LoadLanguage(nullptr, nullptr); },
       [&] {
         EXPECT_TRUE(
             core.LoggedContaining("!! Video_LoadLanguage: cannot load the language file " + Path("Lang.lexres")));
       }},
      {"bmp/pic.vrk", [&] { EXPECT_EQ(Video_LoadBmpFromFile("pic", &size), nullptr); },
       [&] { EXPECT_TRUE(core.LoggedContaining("!! Video_LoadBmpFromFile: error 4 loading bmp")); }},
      {"fonts/font.vrk", [] { EXPECT_EQ(Video_LoadFontFromFile("font"), nullptr); },
       [&] { EXPECT_TRUE(core.LoggedContaining("!! Video_LoadFontFromFile: error 4 loading font")); }},
      // The settings file is written through a temporary beside it.
      {"Config.res.tmp", [] { EXPECT_EQ(SetTgtLangFile("Other.lexres"), 1u); },
       [&] { EXPECT_NE(Config().find("<currentlanguage>Other.lexres</currentlanguage>"), std::string::npos); }},
      {"Config.res", [] { EXPECT_EQ(LoadBitmapPath(), 1u); }, [] { EXPECT_STREQ(HmiBitmapDirectory(), ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(kwtest::MakeFifo(Path(c.file)));
    EXPECT_TRUE(kwtest::ReturnsDespiteFifo(Path(c.file), c.call));
    c.check();
    unlink(Path(c.file).c_str());
  }
}

// --- Unloading ----------------------------------------------------------------------

std::vector<std::string>* g_calls;
void FreeCloseBox() { g_calls->push_back("closeBox"); }
void FreePageSurfaces() { g_calls->push_back("surfaces"); }
void StopControls() { g_calls->push_back("controls"); }

TEST_F(LanguageTest, FreeResourcesUnloadsEverything) {
  std::vector<std::string> calls;
  g_calls = &calls;
  const HmiResourceHooks hooks{FreeCloseBox, FreePageSurfaces, StopControls};
  HmiSetResourceHooks(&hooks);
  const std::string block = StringsBlock({"a"});
  Video_LoadLanguage(block.data(), nullptr);
  const Bytes bitmap{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Video_AddExternalBmp("b", bitmap.data());
  const Bytes font = UnicodeFont(0, 4, 8, 1, {});
  ASSERT_EQ(Video_AddFontUnicode(font.data(), 0, 0), 1u);

  EXPECT_EQ(HMIFreeResources(), 1u);
  EXPECT_EQ(calls, (std::vector<std::string>{"closeBox", "surfaces", "controls"}));
  EXPECT_EQ(String(0), "(null)");
  EXPECT_EQ(HmiGetBitmapByName("b"), nullptr);
  EXPECT_EQ(HmiFontCount(), 0u);
  g_calls = nullptr;
}

}  // namespace
