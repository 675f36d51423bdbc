// Malformed and mutated documents: the reader answers each with one of its
// codes and never crashes. Run under ASan/UBSan in the sanitizer lane.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "ConfigFixture.h"

namespace {

// Also the base text for the mutations below. FullDocumentReads checks that it is accepted, so
// that the mutations start from a document that gets through the whole reader.
const char* kFullDocument =
    "<?xml version='1.0'?>"
    "<config gdbBufLen='max' gdbWriteBufSize='max' PLCErrorPolicy='continue' realtime_affinity_mask='0x3' "
    "defaultRetainMemoryService='file' overtime_threshold='0.5'>"
    "<runtimes><runtime area='0' filename='rt.so' DLLPrefix='X_' binFilename='a.bin' params='p'>"
    "<memory><data size='0x10000' addr='0x31000000'/><databit size='16'/><dataret size='0x100'>"
    "<RetainMemory service='nv'><c a='1'/></RetainMemory></dataret><code size='0x10000'/>"
    "<debug size='0x1000'/><trace size='0x100'/></memory>"
    "<tasks><task name='io' id='1' type='io' period='1000' priority='50' affinity_mask='2' procImgType='ieo'/>"
    "<task name='cy' id='2' type='cyclic' period='10000' img='yes' asTimed='1'/>"
    "<task name='ev' id='3' type='event' eventid='9'/></tasks>"
    "<compiler commandline='cc'/><params><x/></params></runtime></runtimes>"
    "<plugins><plugin filename='KwXPluginOscilla.so' params='q'/><plugin filename='b.so'><cfg/></plugin></plugins>"
    "<datablocks addr='0x39000000'><db id='1' elems='4' datasize='2' img='yes' type='input' retain='yes' "
    "access='r' resetOnRestart='yes' flags='3' codeBlock='yes'/></datablocks>"
    "</config>";

// Codes 1 to 3 count as unexpected here, just like negative values and those above 6.
bool KnownResult(int32_t r) { return r == 0 || (r >= 4 && r <= 6); }

TEST_F(ConfigTest, FullDocumentReads) { ASSERT_EQ(Parse(kFullDocument), KW_CONFIG_OK) << LogText(); }

// The texts need not be refused: 0 passes too. What matters is that the reader returns, and with a
// code from the known set.
TEST_F(ConfigTest, MalformedTextsGiveACode) {
  const std::string deep = "<a>" + std::string(20000, '<');
  std::string nested;
  // 50000 elements are opened and none is closed, which strains any handling that goes one step
  // deeper per level.
  for (int i = 0; i < 50000; ++i) nested += "<n>";
  const std::string texts[] = {
      "<",
      ">",
      "<config",
      "<config>",
      "<config attr=>",
      "<config a='1' a='2'><runtimes/></config>",
      "<config><runtimes><runtime area='0' filename='x'><tasks><task></tasks></runtime></runtimes></config>",
      "<?xml version='1.0' encoding='UTF-16'?><config/>",
      "<config>&unknown;</config>",
      "<config><![CDATA[ unterminated </config>",
      "<config>\xff\xfe\x00</config>",
      "\xfe\xff\x00<\x00c",
      "<config><runtimes><runtime area='0' filename='x'><tasks/></runtime></runtimes></config><second/>",
      deep,
      nested,
      "<c><runtimes><runtime area='0' filename='x'><memory><code size='0xFFFFFFFF'/></memory><tasks/></runtime>"
      "</runtimes></c>",
  };
  for (const std::string& text : texts) {
    // Settings taken from one text would otherwise still be in force when the next is read.
    KwConfigRestoreDefaults();
    int32_t r = Parse(text);
    // The excerpt keeps the message short, since the generated texts run to tens of thousands of
    // characters.
    EXPECT_TRUE(KnownResult(r)) << r << " for " << text.substr(0, 80);
  }
}

// Printed sub-trees are indented per level, so their text grows with the
// square of the depth: deep ones are refused instead of filling the memory.
TEST_F(ConfigTest, DeepTreesAreNotPrinted) {
  // Builds a single chain of elements: nest(2) is <n><n></n></n>, 7 characters per level.
  auto nest = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "<n>";
      close += "</n>";
    }
    return open + close;
  };
  const std::string runtime = "<runtimes><runtime area='0' filename='a.so'><tasks/><params>";
  const std::string end = "</params></runtime></runtimes>";
  // This has to be an ASSERT, because the next line dereferences the runtime that the parse
  // produced.
  ASSERT_EQ(Parse(Doc("", runtime + nest(200) + end)), KW_CONFIG_OK) << LogText();
  // The input chain is only 1400 characters long. A printed text above 20000 shows that the
  // indentation makes up most of it.
  EXPECT_GT(strlen(KwConfigGetRuntime(0)->params), 200u * 100u);

  // The chain is 700000 characters as input, less than the 1048576 bytes allowed, so it is the
  // indented output that exceeds the limit.
  ASSERT_EQ(Parse(Doc("", runtime + nest(100000) + end)), KW_CONFIG_BAD_RUNTIME);
  EXPECT_TRUE(Logged("XML: <params> in <runtime> is too large to be printed as text (more than 1048576 bytes)"))
      << LogText();
  const std::string plugin =
      std::string(kOneRuntime) + "<plugins><plugin filename='p.so'>" + nest(100000) + "</plugin></plugins>";
  // The same excess inside a plugin is reported as bad settings, while under a runtime, as with
  // params above and RetainMemory below, it gives the bad runtime code.
  EXPECT_EQ(Parse(Doc("", plugin)), KW_CONFIG_BAD_SETTINGS);
  const std::string retain =
      "<runtimes><runtime area='0' filename='a.so'><memory><dataret>"
      "<RetainMemory service='s'>" +
      nest(100000) + "</RetainMemory></dataret></memory><tasks/></runtime></runtimes>";
  EXPECT_EQ(Parse(Doc("", retain)), KW_CONFIG_BAD_RUNTIME);
  // Wide but shallow trees of the same size stay.
  std::string wide;
  // 10000 siblings of 10 characters each are 100000 in all. They share one depth, so indentation
  // adds the same amount to each and the text grows only in proportion to their number.
  for (int i = 0; i < 10000; ++i) wide += "<n a='1'/>";
  ASSERT_EQ(Parse(Doc("", runtime + wide + end)), KW_CONFIG_OK);
}

// Deterministic mutations of a complete document: bytes flipped, cut,
// duplicated and deleted.
TEST_F(ConfigTest, MutatedDocumentsGiveACode) {
  // The fixed seed gives a build the same 3000 texts on each run, so a failing one can be
  // reproduced.
  std::mt19937 random(20240611);
  const std::string base = kFullDocument;
  const char alphabet[] = "<>/='\" x0-9a&;\x00\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    int edits = 1 + static_cast<int>(random() % 6);
    // One to six edits are made. The empty check protects the modulo below from a zero size, which
    // a cut at position 0 would cause.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = random() % text.size();
      switch (random() % 4) {
        // The alphabet includes a NUL byte, and subtracting 1 leaves out only the literal's
        // terminator. Since Parse hands over a C string, a NUL written here ends the document at
        // that point.
        case 0: text[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
        case 1: text.erase(at, 1 + random() % 16); break;
        // Copies 1 to 32 characters from a random place. substr and erase both stop at the end of
        // the text, so the lengths need no check.
        case 2: text.insert(at, text.substr(random() % text.size(), 1 + random() % 32)); break;
        case 3: text.resize(at); break;
      }
    }
    KwConfigRestoreDefaults();
    int32_t r = Parse(text);
    // ASSERT stops at the first unexpected code and prints that whole text, ready to be replayed.
    ASSERT_TRUE(KnownResult(r)) << r << " for " << text;
  }
}

// The fuzzer's seed corpus replays through the fuzz entry.
// The fuzz target replays the whole corpus (xmlconfig_fuzz_replay); its
// complete document is also a valid configuration.
TEST_F(ConfigTest, TheFuzzCorpusHoldsAValidDocument) {
  std::ifstream in(std::string(KW_XML_CORPUS_DIR) + "/full.xml");
  std::stringstream content;
  // If the file cannot be opened, the content stays empty and an empty text is parsed.
  content << in.rdbuf();
  EXPECT_EQ(Parse(content.str()), KW_CONFIG_OK) << LogText();
}

}  // namespace
