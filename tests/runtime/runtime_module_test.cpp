// The run-time module's life cycle through its exports: records, target
// information and checksums, the stored image read back by Init, the command
// register of Manage and the reload requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Crc16.h"
#include "KwCodeImage.h"
#include "fake_core.h"

namespace {

class RuntimeModuleTest : public ::testing::Test {
 protected:
  FakeCore core{false};
};

uint32_t Word(const void* block, uint32_t offset) { return Le32(static_cast<const uint8_t*>(block) + offset); }
const uint8_t* TargetInfo(const FakeCore& c) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(*static_cast<uint32_t*>(c.Parameter(65030))));
}

TEST(Crc16Test, ModbusKnownAnswer) {
  EXPECT_EQ(Crc16Update(0xFFFF, "123456789", 9), 0x4B37);
  EXPECT_EQ(Crc16UpdateU32(0xFFFF, 0x34333231), Crc16Update(0xFFFF, "1234", 4));
}

TEST(CodeImageFixupTest, PlacesAndForbiddenBits) {
  struct Case {
    uint32_t word;
    bool bad;
    uint32_t place;
  };
  const Case cases[] = {
      {0x00000010, false, 0x10},      {0x00FFFFFC, false, 0xFFFFFC},  {0x20000010, false, 0x1000010},
      {0x40000000, false, 0x2000000}, {0x60FFFFFF, false, 0x3FFFFFF}, {0x80000010, false, 0x10},
      {0x01000010, true, 0},          {0x10000000, true, 0},          {0x1F000000, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KwImageFixupBitsBad(c.word), c.bad) << std::hex << c.word;
    if (!c.bad) {
      EXPECT_EQ(KwImageFixupPlace(c.word), c.place) << std::hex << c.word;
    }
  }
}

TEST_F(RuntimeModuleTest, InitRuntimeHandsOverTheRecordAndParameters) {
  RuntimeData* rd = GetRuntimeData();
  ASSERT_NE(rd, nullptr);
  EXPECT_NE(rd->Init, nullptr);
  EXPECT_NE(rd->Load, nullptr);
  EXPECT_NE(rd->Manage, nullptr);
  EXPECT_EQ(LinkKwExecAPI(&core.api), 1u);

  struct Row {
    uint16_t number;
    uint8_t type;
    uint8_t access;
  };
  const Row rows[] = {{65030, 6, 1}, {65031, 6, 1}, {65032, 6, 1}, {65034, 4, 3},
                      {65037, 4, 3}, {65038, 6, 1}, {65039, 6, 1}, {65040, 6, 3}};
  for (const Row& r : rows) {
    uint8_t type = 0, access = 0;
    EXPECT_NE(core.Parameter(r.number, &type, &access), nullptr) << r.number;
    EXPECT_EQ(type, r.type) << r.number;
    EXPECT_EQ(access, r.access) << r.number;
  }
  EXPECT_EQ(core.Parameter(65033), nullptr);
  EXPECT_EQ(core.Parameter(65032), &rd->imageId);
}

TEST_F(RuntimeModuleTest, InitFillsTargetInfoAndDescriptorText) {
  ASSERT_EQ(core.rd->Init(), 1u);
  const uint8_t* ti = TargetInfo(core);
  ASSERT_NE(ti, nullptr);
  const RuntimeData& d = *core.rd;
  auto addr = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  EXPECT_EQ(Word(ti, 0), 0x8E04296Bu);
  EXPECT_EQ(Word(ti, 8), addr(d.code1));
  EXPECT_EQ(Word(ti, 12), addr(d.data));
  EXPECT_EQ(Word(ti, 20), addr(d.ret));
  EXPECT_EQ(Word(ti, 24), addr(d.dataBlocks));
  EXPECT_EQ(Word(ti, 28), addr(d.functions));
  EXPECT_EQ(Word(ti, 32), 2u);
  EXPECT_EQ(Word(ti, 36), 2u);
  EXPECT_EQ(Word(ti, 40), d.codeSize);
  EXPECT_EQ(Word(ti, 44), d.dataSize);
  EXPECT_EQ(Word(ti, 52), d.retSize);
  EXPECT_EQ(Word(ti, 56), d.debugSize);
  EXPECT_EQ(Word(ti, 60), addr(d.code1));
  EXPECT_EQ(Word(ti, 64), 0u);
  EXPECT_NE(Word(ti, 68), 0u);
  EXPECT_EQ(Word(ti, 72), addr(d.debug));
  EXPECT_EQ(Word(ti, 108), 0x1008Bu);
  EXPECT_EQ(Word(ti, 112), addr(d.tasks));
  EXPECT_EQ(Word(ti, 116), 3u);
  for (uint32_t off : {4u, 16u, 48u, 84u, 104u, 120u}) EXPECT_EQ(Word(ti, off), 0u) << off;
  EXPECT_STREQ(reinterpret_cast<const char*>(ti + 124),
               "<?xml version=\"1.0\"?><target><id>KWEXEC_AREA0</id><proc>ARM32_VFP2</proc>"
               "<comm>TCP:127.0.0.1</comm><hyplc>1.34.14</hyplc></target>");
  EXPECT_EQ(*static_cast<uint32_t*>(core.Parameter(65031)), addr(d.code1));
  EXPECT_EQ(core.LoadRequest(), 254);
  EXPECT_EQ(core.Command(), 0);

  // 0x500 and 0x501 name the same buffer.
  EXPECT_EQ(core.Command(0x500), 0);
  EXPECT_EQ(core.Result(), Word(core.Parameter(65030), 0) + 124);
  EXPECT_EQ(core.Command(0x501), 0);
  EXPECT_EQ(core.Result(), 232u);
}

TEST_F(RuntimeModuleTest, TooLongTargetTextsKeepThePreviousDescriptor) {
  core.rd->Init();
  const char* text = reinterpret_cast<const char*>(TargetInfo(core) + 124);
  const std::string before = text;
  for (auto* field : {&core.targetId, &core.targetComm}) {
    const std::string saved = *field;
    *field = std::string(65, 'X');
    core.rd->targetId = const_cast<char*>(core.targetId.c_str());
    core.rd->targetComm = const_cast<char*>(core.targetComm.c_str());
    core.rd->Init();
    EXPECT_EQ(before, text);
    *field = saved;
  }
  // Both at 64 characters would need 234 bytes: refused as well.
  core.targetId = std::string(64, 'A');
  core.targetComm = std::string(64, 'B');
  core.rd->targetId = const_cast<char*>(core.targetId.c_str());
  core.rd->targetComm = const_cast<char*>(core.targetComm.c_str());
  core.rd->Init();
  EXPECT_EQ(before, text);
  core.targetComm = std::string(60, 'B');
  core.rd->targetComm = const_cast<char*>(core.targetComm.c_str());
  core.rd->Init();
  EXPECT_NE(std::string(text).find(std::string(60, 'B')), std::string::npos);
}

TEST_F(RuntimeModuleTest, ChecksumsFollowTheLayout) {
  core.rd->Init();
  const uint32_t target = *static_cast<uint32_t*>(core.Parameter(65038));
  const uint32_t layout = *static_cast<uint32_t*>(core.Parameter(65039));
  EXPECT_LE(target, 0xFFFFu);
  EXPECT_NE(target, layout);

  // The library and the function table enter the layout checksum only.
  KwRtSetIecLibrary(nullptr);
  core.rd->Init();
  EXPECT_EQ(*static_cast<uint32_t*>(core.Parameter(65038)), target);
  EXPECT_NE(*static_cast<uint32_t*>(core.Parameter(65039)), layout);
  KwRtSetIecLibrary(core.library);
  core.rd->Init();
  EXPECT_EQ(*static_cast<uint32_t*>(core.Parameter(65039)), layout);

  // A task's period enters the target checksum.
  core.tasks[2].periodUs = 5;
  core.rd->Init();
  EXPECT_NE(*static_cast<uint32_t*>(core.Parameter(65038)), target);
}

TEST_F(RuntimeModuleTest, InitResetsTheModule) {
  core.rd->loaded = 1;
  core.rd->Init();
  EXPECT_EQ(core.rd->loaded, 0);
  EXPECT_TRUE(core.AllTasksEmpty());
  for (uint32_t i = 0; i < core.rd->dataSize / 4; ++i) ASSERT_EQ(core.Data()[i], 0u);
  EXPECT_EQ(core.rd->releaseMajor, 0xFFFF);
  EXPECT_EQ(core.rd->releaseMinor, 0xFFFF);
  EXPECT_EQ(std::string(core.rd->appName, 10), std::string(10, ' '));
  // The stop takes the HMI locks in order, halts the tasks, unloads the HMI;
  // then the HMI forgets the controls whose records were in the zeroed DATA.
  const std::vector<std::string> reset = {
      "lockDrawing",   "lockEvents",  "lockTrend",  "halt",           "free",         "unlockTrend",  "unlockEvents",
      "unlockDrawing", "lockDrawing", "lockEvents", "forgetControls", "unlockEvents", "unlockDrawing"};
  EXPECT_EQ(core.hmiCalls, reset);
}

// Stored files that Init reads back into CODE1, and those it leaves alone.
TEST_F(RuntimeModuleTest, InitReadsBackOnlyAFittingStoredImage) {
  struct Case {
    const char* name;
    uint16_t magic;
    uint32_t total;
    bool read;
  };
  const Case cases[] = {
      {"fits", 0x5751, 100, true},
      {"exactly the code area", 0x5751, KW_RT_CODE_SIZE, true},
      {"longer than the code area", 0x5751, KW_RT_CODE_SIZE + 1, false},
      {"wrong magic", 0x5157, 100, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file(c.total > KW_RT_CODE_SIZE ? 200 : c.total, 0xA5);
    file[0] = static_cast<uint8_t>(c.magic);
    file[1] = static_cast<uint8_t>(c.magic >> 8);
    for (int i = 0; i < 4; ++i) file[16 + i] = static_cast<uint8_t>(c.total >> (8 * i));
    core.files[core.codeFile] = file;
    const int closes = core.codeFileCloses;
    memset(core.Code(), 0, KW_RT_CODE_SIZE);
    EXPECT_EQ(core.rd->Init(), 1u) << c.name;
    EXPECT_EQ(core.Code()[50] == 0xA5, c.read) << c.name;
    EXPECT_EQ(core.codeFileCloses, closes + 1) << c.name;
    EXPECT_EQ(core.stream, FakeCore::Stream::none) << c.name;
  }
  core.files.clear();
  EXPECT_EQ(core.rd->Init(), 1u);  // nothing stored
}

// The command register: (handshake, command, result before) -> (command and
// result after).
TEST_F(RuntimeModuleTest, CommandRegister) {
  struct Case {
    const char* what;
    bool handshake;
    uint16_t command;
    uint16_t after;
    uint32_t result;  // expected result; 0xDEAD = unchanged
  };
  const Case cases[] = {
      {"idle 0", false, 0, 0, 0xDEAD},
      {"idle 0xFF", false, 0xFF, 0xFF, 0xDEAD},
      {"handshake: 0 is no command", true, 0, 0x2000, 0xDEAD},
      {"handshake: answered done", true, 0x1055, 0x1055, 0xDEAD},
      {"handshake: answered failed", true, 0x2055, 0x2055, 0xDEAD},
      {"bit 14 fails", false, 0x4055, 0xFF, 0xDEAD},
      {"bit 14 fails, handshake", true, 0x4055, 0x6055, 0xDEAD},
      {"unknown code", false, 0x123, 0xFF, 0xDEAD},
      {"library query 0x400", false, 0x400, 0, 14},
      {"slot 1 data-block rows", false, 0x481, 0, 0},
      {"slot 2 data-block rows", false, 0x482, 0, 1},
      {"slot 3 function rows", false, 0x4C3, 0, 2},
      {"slot 1 function rows", true, 0x4C1, 0x14C1, 1},
      {"slot 0 not queried", false, 0x480, 0xFF, 0xDEAD},
      {"slot 4 not queried", false, 0x484, 0xFF, 0xDEAD},
      {"unknown selector", false, 0x461, 0xFF, 0xDEAD},
      {"0x8400 is no query", false, 0x8400, 0xFF, 0xDEAD},
      {"clear result", false, 0xCD, 0, 0},
      {"nothing", false, 0xCE, 0, 0xDEAD},
      {"handshake off", true, 0xFC1, 0, 0xDEAD},
  };
  for (const Case& c : cases) {
    core.rd->Init();
    if (c.handshake) {
      core.SetResult(1);
      ASSERT_EQ(core.Command(0xFC0), 0x1FC0);
    }
    core.SetResult(0xDEAD);
    EXPECT_EQ(core.Command(c.command), c.after) << c.what;
    EXPECT_EQ(core.Result(), c.result) << c.what;
  }
}

TEST_F(RuntimeModuleTest, LibraryRowAddressQueries) {
  core.rd->Init();
  EXPECT_EQ(core.Command(0x4E1), 0);
  EXPECT_EQ(core.Result(), Le32(core.library + 12));
  EXPECT_EQ(core.Command(0x4A2), 0);
  EXPECT_EQ(core.Result(), Le32(core.library + 28));
}

TEST_F(RuntimeModuleTest, HandshakeFollowsTheResultBit) {
  core.rd->Init();
  core.SetResult(2);  // bit 0 clear: handshake stays off
  EXPECT_EQ(core.Command(0xFC0), 0);
  EXPECT_EQ(core.Result(), 0u);
  core.SetResult(3);
  EXPECT_EQ(core.Command(0xFC0), 0x1FC0);
  EXPECT_EQ(core.Result(), 1u);
  EXPECT_EQ(core.Command(0xCE), 0x10CE);
  EXPECT_EQ(core.Command(0xFC1), 0);
  EXPECT_EQ(core.Command(0xCE), 0);
}

TEST_F(RuntimeModuleTest, ColdLoadRequestAndStop) {
  core.rd->Init();
  EXPECT_EQ(core.Command(0xBB), 0);
  EXPECT_EQ(core.LoadRequest(), 2);
  core.rd->loaded = 1;
  const int halts = core.halts;
  core.hmiCalls.clear();
  EXPECT_EQ(core.Command(0xCC), 0);
  EXPECT_EQ(core.rd->loaded, 0);
  EXPECT_EQ(core.halts, halts + 1);
  EXPECT_EQ(core.hmiCalls.front(), "lockDrawing");
}

// The stop command, written into the register, clears the loaded flag at
// once on the writer's thread, so that the tasks skip their bodies before
// the next Manage runs the stop; a word that Manage does not run as the stop
// leaves the flag alone.
TEST_F(RuntimeModuleTest, AWrittenStopClearsTheLoadedFlagBeforeManageRunsIt) {
  struct Case {
    bool handshake;
    uint16_t word;
    bool stops;
  };
  // clang-format off
  const Case cases[] = {
      {false, 0xCC,   true},  {false, 0x10CC, true},   // without the handshake the reply bits are part of the command
      {false, 0x40CC, false}, {false, 0xCE,   false},  // refused; another command
      {true,  0xCC,   true},  {true,  0x10CC, false},  // with the handshake: a new command; an answered one
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "handshake " << c.handshake << ", word 0x" << std::hex << c.word);
    core.rd->Init();
    if (c.handshake) {
      core.SetResult(1);
      ASSERT_EQ(core.Command(0xFC0), 0x1FC0);
    }
    core.rd->loaded = 1;
    const int halts = core.halts;
    ASSERT_TRUE(core.WriteParameter(65037, c.word));
    EXPECT_EQ(core.rd->loaded, c.stops ? 0 : 1);
    EXPECT_EQ(core.halts, halts);  // the stop itself is Manage's
    core.rd->Manage();
    EXPECT_EQ(core.halts, halts + (c.stops ? 1 : 0));
    EXPECT_EQ(core.rd->loaded, c.stops ? 0 : 1);
  }
}

TEST_F(RuntimeModuleTest, DebugMailboxCopiesToTheDestination) {
  core.rd->Init();
  uint8_t destination[16] = {};
  uint8_t* debug = static_cast<uint8_t*>(core.rd->debug);
  const uint32_t to = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(destination + 2));
  memcpy(debug, &to, 4);
  const uint32_t length = 5;
  memcpy(debug + 4, &length, 4);
  memcpy(debug + 8, "HELLO", 5);
  core.SetResult(7);
  EXPECT_EQ(core.Command(0x600), 0);
  EXPECT_EQ(core.Result(), 0u);
  EXPECT_EQ(memcmp(destination, "\0\0HELLO\0", 8), 0);

  // A length beyond the DEBUG area less its head fails and copies nothing.
  const uint32_t tooLong = core.rd->debugSize - 7;
  memcpy(debug + 4, &tooLong, 4);
  memset(destination, 0, sizeof(destination));
  EXPECT_EQ(core.Command(0x600), 0xFF);
  EXPECT_EQ(destination[2], 0);
}

// --- Reload requests -------------------------------------------------------

class ReloadTest : public RuntimeModuleTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kw_rt_reload_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    snprintf(core.host.workingDir, sizeof(core.host.workingDir), "%s/", dir_.c_str());
    core.rd->Init();
    core.rd->Load();  // nothing stored: fails, the module is empty
    core.endLoads.clear();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ReloadTest, HmiRestartTwiceReloadsOnce) {
  EXPECT_EQ(HMIRestart(), 1u);
  EXPECT_EQ(HMIRestart(), 1u);
  HMIControlFunc();
  // The configured file is missing: one reload, tried once more with the
  // configured file.
  EXPECT_EQ(core.endLoads.size(), 2u);
  core.endLoads.clear();
  HMIControlFunc();
  EXPECT_TRUE(core.endLoads.empty());
}

TEST_F(ReloadTest, ReloadFromFileNeedsAnExistingFile) {
  EXPECT_EQ(ReloadHMIFromFile("missing.bin"), 0u);
  HMIControlFunc();
  EXPECT_TRUE(core.endLoads.empty());
  EXPECT_EQ(ReloadHMIFromFile(nullptr), 0u);
  EXPECT_EQ(ReloadHMIFromFile(std::string(300, 'x').c_str()), 0u);

  FILE* f = fopen((dir_ / "Other.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(ReloadHMIFromFile("Other.bin"), 1u);
  EXPECT_EQ(core.hmiCalls.back(), "clearReady");
  EXPECT_EQ(ReloadHMIFromFile("missing.bin"), 1u);  // a reload is pending: nothing changes

  // The named file is read during the reload; the configured name is back
  // afterwards.
  core.files["Other.bin"] = {0x57, 0x51};  // not an image: the load fails
  HMIControlFunc();
  EXPECT_EQ(core.rd->codeFile, core.codeFile);
  EXPECT_EQ(core.endLoads.size(), 2u);  // the named file, then the configured one
}

TEST_F(ReloadTest, ReloadRuntimeDoesNotStopOrStartTasks) {
  const int halts = core.halts;
  EXPECT_EQ(ReloadRuntime(), 0u);  // nothing stored
  EXPECT_EQ(core.halts, halts);
  EXPECT_TRUE(core.runs.empty());
  EXPECT_EQ(core.rd->error, 1);
}

}  // namespace
