// Loading, linking and running PLC code images built by the image builder for
// the fake core's memory layout, and refusing broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "KwCodeImage.h"
#include "KwModuleSupport.h"
#include "fake_core.h"
#include "iec/IecLibrary.h"

namespace {

void Reseal(uint8_t* code) { ResealImage(code, KW_RT_CODE_SIZE); }

class CodeImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeCore::MapFixedAreas()) GTEST_SKIP() << "the fixed PLC memory areas cannot be mapped in this process";
    core_ = std::make_unique<FakeCore>(true);
    valid_ = ReadFileBytes(ImagePath("valid.bin"));
    ASSERT_GT(valid_.size(), 64u);
  }

  FakeCore& core() { return *core_; }
  TaskBody Body(void* p) { return reinterpret_cast<TaskBody>(p); }

  // A start-up with the image stored as the code file: Init reads it, Load links it.
  uint32_t StartWith(const std::vector<uint8_t>& image) {
    core().files[core().codeFile] = image;
    core().rd->Init();
    return core().rd->Load();
  }

  // A download as the programming environment makes it: image into CODE1,
  // load mode, command 0x55; returns the command word afterwards.
  uint16_t Download(const std::vector<uint8_t>& image, uint16_t mode) {
    core().WriteCode(image);
    core().SetLoadRequest(mode);
    return core().Command(0x55);
  }

  // After Init, one Manage that runs a cold download of the image, with
  // `runTasks` in the place of KwRunPlcTasks: it is called once the image is
  // loaded, before it is saved.
  void ManageColdDownload(const std::vector<uint8_t>& image, uint32_t (*runTasks)(uint16_t, uint32_t)) {
    core().rd->Init();
    core().WriteCode(image);
    core().SetLoadRequest(2);
    core().SetCommand(0x55);
    core().api.KwRunPlcTasks = runTasks;
    KwModSetApi(&core().api);  // the module keeps a copy of the table
    core().rd->Manage();
  }

  void ExpectEmpty(const char* what) {
    EXPECT_EQ(core().rd->loaded, 0) << what;
    EXPECT_TRUE(core().AllTasksEmpty()) << what;
    EXPECT_EQ(core().rd->releaseMajor, 0xFFFF) << what;
    EXPECT_EQ(core().LoadRequest(), 255) << what;
    for (uint32_t i = 0; i < core().rd->dataSize / 4; ++i) ASSERT_EQ(core().Data()[i], 0u) << what;
  }

  std::unique_ptr<FakeCore> core_;
  std::vector<uint8_t> valid_;
};

TEST_F(CodeImageLoaderTest, StartupLoadLinksBindsAndRunsTheProgram) {
  FakeCore& c = core();
  ASSERT_EQ(StartWith(valid_), 1u);
  const RuntimeData& d = *c.rd;
  EXPECT_EQ(d.loaded, 1);
  EXPECT_EQ(d.error, 0);
  EXPECT_EQ(d.imageId, 0x1111u);
  EXPECT_EQ(std::string(d.appName, 10), "KWTEST    ");
  EXPECT_EQ(d.releaseMajor, 3);
  EXPECT_EQ(d.releaseMinor, 4);
  EXPECT_EQ(d.releaseValue, 0x56u);
  EXPECT_EQ(c.LoadRequest(), 255);
  ASSERT_EQ(c.endLoads.size(), 1u);
  EXPECT_EQ(c.endLoads[0].ok, 1u);
  EXPECT_EQ(c.endLoads[0].mode, 254u);
  EXPECT_EQ(c.initLoads, std::vector<uint32_t>{254});
  EXPECT_EQ(c.runs, std::vector<uint32_t>{1});

  // The cold-init routine ran: a DATA word and a word of data block 100.
  EXPECT_EQ(c.Data()[0], 1u);
  EXPECT_EQ(c.block100[2], 7u);

  // Task 0 has all four bodies and its word 24 target; task 2 has no record.
  EXPECT_EQ(c.tcb[0].runInitOnce, 1);
  EXPECT_EQ(c.tcb[1].runInitOnce, 1);
  EXPECT_EQ(c.tcb[2].runInitOnce, 0);
  void* empty = reinterpret_cast<void*>(&RtEmptyTaskBody);
  EXPECT_EQ(c.tcb[2].mainBody, empty);
  EXPECT_EQ(c.tcb[2].initBody, empty);
  EXPECT_GE(reinterpret_cast<uintptr_t>(c.tcb[1].initBody), uintptr_t{KW_RT_CODE});
  ASSERT_NE(c.tcb[0].word24, 0u);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(c.tcb[0].word24)), 0x7A5Cu);

  // The scheduler's calls: the bodies change DATA and block 100 through the
  // linked core and library functions.
  EXPECT_EQ(Body(c.tcb[0].initBody)(41), 42u);
  EXPECT_EQ(c.Data()[3], 0x1234u);
  EXPECT_EQ(Body(c.tcb[0].bodyA)(5), 5u);
  EXPECT_EQ(c.Data()[4], 1u);
  EXPECT_EQ(Body(c.tcb[0].bodyB)(6), 6u);  // the image's empty body
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Body(c.tcb[0].mainBody)(9), 9u);
  EXPECT_EQ(c.Data()[1], 3u);
  EXPECT_EQ(c.block100[0], 6u);  // Test_Add, linked as test_add
  EXPECT_EQ(Body(c.tcb[1].mainBody)(0), 0u);
  EXPECT_EQ(c.Data()[2], 8u);  // IEC_TWICE (3) + iec_Twice (1)
  EXPECT_EQ(c.block100[1], 1u);
}

TEST_F(CodeImageLoaderTest, DownloadSavesTheLinkedImageWhichLoadsAgain) {
  FakeCore& c = core();
  c.rd->Init();
  c.rd->Load();  // nothing stored yet
  const int halts = c.halts;
  EXPECT_EQ(c.Command(0xBB), 0);
  EXPECT_EQ(Download(valid_, c.LoadRequest()), 0);
  EXPECT_EQ(c.rd->loaded, 1);
  EXPECT_GT(c.halts, halts);  // a cold load resets first
  EXPECT_EQ(c.runs.back(), 1u);
  ASSERT_EQ(c.files.count(c.codeFile), 1u);
  const std::vector<uint8_t> stored = c.files[c.codeFile];
  ASSERT_EQ(stored.size(), valid_.size());
  EXPECT_EQ(memcmp(stored.data(), c.Code(), stored.size()), 0);
  EXPECT_NE(stored, valid_);  // stored in its linked form
  EXPECT_EQ(c.stream, FakeCore::Stream::none);

  // The next start reads the stored image and links it again.
  memset(c.Code(), 0, KW_RT_CODE_SIZE);
  c.rd->Init();
  EXPECT_EQ(c.rd->loaded, 0);
  ASSERT_EQ(c.rd->Load(), 1u);
  EXPECT_EQ(c.rd->imageId, 0x1111u);
  EXPECT_EQ(Body(c.tcb[0].mainBody)(1), 1u);
  EXPECT_EQ(c.block100[0], 2u);
}

TEST_F(CodeImageLoaderTest, WarmAndLinkOnlyLoads) {
  FakeCore& c = core();
  ASSERT_EQ(StartWith(valid_), 1u);
  const std::vector<uint8_t> other = ReadFileBytes(ImagePath("other.bin"));
  c.tcb[0].runInitOnce = 0;
  c.Data()[0] = 0;
  const int halts = c.halts;
  c.status[0].cycleCount = 9;
  EXPECT_EQ(Download(other, 8), 0);
  EXPECT_EQ(c.rd->imageId, 0x2222u);
  EXPECT_EQ(c.halts, halts);           // warm: the tasks are not halted
  EXPECT_EQ(c.Data()[0], 0u);          // no cold-init
  EXPECT_EQ(c.tcb[0].runInitOnce, 0);  // no run-init flag
  EXPECT_EQ(c.status[0].cycleCount, 9u);
  EXPECT_EQ(c.runs.back(), 0u);  // started warm

  const size_t runs = c.runs.size();
  c.rd->Init();
  c.tcb[0].runInitOnce = 0;
  c.SetLoadRequest(0);
  EXPECT_EQ(c.rd->Load(), 1u);
  EXPECT_EQ(c.runs.size(), runs);  // link only: no start
  EXPECT_EQ(c.tcb[0].runInitOnce, 0);
  EXPECT_EQ(c.Data()[0], 0u);
  EXPECT_EQ(c.LoadRequest(), 255);

  // Another mode below 255 links and sets the run-init flag, nothing more.
  c.rd->Init();
  c.SetLoadRequest(5);
  EXPECT_EQ(c.rd->Load(), 1u);
  EXPECT_EQ(c.tcb[0].runInitOnce, 1);
  EXPECT_EQ(c.runs.size(), runs);
  EXPECT_EQ(c.Data()[0], 0u);
}

TEST_F(CodeImageLoaderTest, ColdLoadClearsRetainMemory) {
  FakeCore& c = core();
  ASSERT_EQ(StartWith(valid_), 1u);
  uint8_t* ret = static_cast<uint8_t*>(c.rd->ret);
  memset(ret, 0x5A, c.rd->retSize);
  EXPECT_EQ(Download(valid_, 7), 0);
  EXPECT_EQ(ret[0], 0);
  EXPECT_EQ(ret[c.rd->retSize - 1], 0);
  memset(ret, 0x5A, c.rd->retSize);
  EXPECT_EQ(Download(valid_, 8), 0);
  EXPECT_EQ(ret[0], 0x5A);
}

// Every broken image: its error code, and the runtime cleanly empty after it.
TEST_F(CodeImageLoaderTest, BrokenImagesAreRefusedWithTheirCode) {
  FakeCore& c = core();
  std::ifstream listing(ImagePath("broken/expected.txt"));
  ASSERT_TRUE(listing.good());
  std::string kind;
  int expected = 0;
  int count = 0;
  while (listing >> kind >> expected) {
    ++count;
    SCOPED_TRACE(kind);
    const std::vector<uint8_t> broken = ReadFileBytes(ImagePath("broken/" + kind + ".bin"));
    ASSERT_FALSE(broken.empty());
    ASSERT_EQ(StartWith(valid_), 1u);
    const std::vector<uint8_t> stored = c.files[c.codeFile];
    c.endLoads.clear();
    c.runs.clear();
    c.Data()[5] = 0x77;

    EXPECT_EQ(Download(broken, 2), 0xFF);
    EXPECT_EQ(c.rd->error, expected);
    ASSERT_EQ(c.endLoads.size(), 1u);
    EXPECT_EQ(c.endLoads[0].ok, 0u);
    EXPECT_EQ(c.endLoads[0].error, expected);
    EXPECT_TRUE(c.runs.empty());
    ExpectEmpty(kind.c_str());
    EXPECT_EQ(c.files[c.codeFile], stored);  // the previous image stays stored

    // The same image refused in every mode that reads it.
    for (uint16_t mode : {254, 8, 0}) {
      c.endLoads.clear();
      c.WriteCode(broken);
      c.SetLoadRequest(mode);
      EXPECT_EQ(c.rd->Load(), 0u) << mode;
      EXPECT_EQ(c.rd->error, expected) << mode;
      EXPECT_EQ(c.LoadRequest(), 255) << mode;
    }
  }
  EXPECT_GT(count, 20);
}

TEST_F(CodeImageLoaderTest, FirstRecordOfATaskIsBound) {
  FakeCore& c = core();
  c.rd->Init();
  c.WriteCode(valid_);
  c.Code()[64 + 32 + 2] = 0;  // the second record names task 0 as well
  Reseal(c.Code());
  c.SetLoadRequest(254);
  ASSERT_EQ(c.rd->Load(), 1u);
  EXPECT_EQ(Body(c.tcb[0].mainBody)(0), 0u);
  EXPECT_EQ(c.Data()[1], 1u);  // the first record's main body
  EXPECT_EQ(c.tcb[1].mainBody, reinterpret_cast<void*>(&RtEmptyTaskBody));
}

TEST_F(CodeImageLoaderTest, NothingPendingIsError17) {
  FakeCore& c = core();
  ASSERT_EQ(StartWith(valid_), 1u);
  const int halts = c.halts;
  c.endLoads.clear();
  EXPECT_EQ(c.rd->Load(), 0u);  // LoadRequest is 255 after the load
  EXPECT_EQ(c.rd->error, 17);
  EXPECT_GT(c.halts, halts);
  ASSERT_EQ(c.endLoads.size(), 1u);
  EXPECT_EQ(c.endLoads[0].error, 17);
  EXPECT_EQ(c.rd->loaded, 0);
  EXPECT_TRUE(c.AllTasksEmpty());
}

TEST_F(CodeImageLoaderTest, CodeAreaBeyondTheReachOfAPlaceIsError19) {
  FakeCore& c = core();
  c.rd->codeSize = 0x4000004;  // the image is built for this target
  c.rd->Init();
  c.WriteCode(ReadFileBytes(ImagePath("huge_area.bin")));
  c.SetLoadRequest(2);
  EXPECT_EQ(c.rd->Load(), 0u);
  EXPECT_EQ(c.rd->error, 19);
  c.rd->codeSize = KW_RT_CODE_SIZE;
}

TEST_F(CodeImageLoaderTest, RefusedLoadNotifications) {
  FakeCore& c = core();
  // The start notification refuses: its code, one end notification.
  c.initLoadResult = 0;
  c.initLoadError = 40;
  EXPECT_EQ(StartWith(valid_), 0u);
  EXPECT_EQ(c.rd->error, 40);
  ASSERT_EQ(c.endLoads.size(), 1u);
  EXPECT_EQ(c.endLoads[0].ok, 0u);
  EXPECT_EQ(c.LoadRequest(), 255);
  c.initLoadResult = 1;

  // The end notification refuses a linked image: reset, no second
  // notification, the load request stays.
  c.endLoads.clear();
  c.endLoadResult = 0;
  c.endLoadError = 33;
  c.rd->Init();
  c.SetLoadRequest(2);
  EXPECT_EQ(c.rd->Load(), 0u);
  EXPECT_EQ(c.rd->error, 33);
  EXPECT_EQ(c.rd->imageId, 0u);
  EXPECT_EQ(c.endLoads.size(), 1u);
  EXPECT_EQ(c.endLoads[0].ok, 1u);
  EXPECT_EQ(c.LoadRequest(), 2);
  EXPECT_TRUE(c.runs.empty());
  EXPECT_TRUE(c.AllTasksEmpty());
}

// Every failure of the save fails the download and leaves the stored image
// as it was.
TEST_F(CodeImageLoaderTest, FailedSaveFailsTheDownload) {
  FakeCore& c = core();
  ASSERT_EQ(StartWith(valid_), 1u);
  const std::vector<uint8_t> stored = c.files[c.codeFile];
  const std::vector<uint8_t> other = ReadFileBytes(ImagePath("other.bin"));

  for (bool FakeCore::*failure : {&FakeCore::failInitSave, &FakeCore::failWrite, &FakeCore::failEndSave}) {
    c.*failure = true;
    EXPECT_EQ(Download(other, 2), 0xFF);
    EXPECT_EQ(c.rd->loaded, 0);
    EXPECT_EQ(c.files[c.codeFile], stored);
    EXPECT_EQ(c.stream, FakeCore::Stream::none);  // closed, not renamed
    c.*failure = false;
  }

  EXPECT_EQ(Download(other, 2), 0);
  EXPECT_EQ(c.rd->loaded, 1);
  EXPECT_EQ(c.rd->imageId, 0x2222u);
}

TEST_F(CodeImageLoaderTest, NewCommandDuringLoadGetsNoReply) {
  FakeCore& c = core();
  // The programming environment writes a new command while the cold-init
  // routine runs: the module leaves it for the next pass.
  c.endLoadResult = 1;
  struct Hook {
    static uint32_t Run(uint16_t, uint32_t) {
      *static_cast<uint16_t*>(g_core->Parameter(65037)) = 0xCE;
      return 1;
    }
  };
  ManageColdDownload(valid_, &Hook::Run);
  EXPECT_EQ(c.Command(), 0xCE);
  EXPECT_EQ(c.rd->loaded, 1);
  c.rd->Manage();
  EXPECT_EQ(c.Command(), 0);
}

// A stop written while Manage loads leaves the load alone: the loaded image
// is saved, and the next Manage runs the stop.
TEST_F(CodeImageLoaderTest, AStopWrittenDuringALoadWaitsForManage) {
  FakeCore& c = core();
  struct Hook {
    static uint32_t Run(uint16_t, uint32_t) {
      EXPECT_TRUE(g_core->WriteParameter(65037, 0xCC));
      return 1;
    }
  };
  ManageColdDownload(ReadFileBytes(ImagePath("other.bin")), &Hook::Run);
  EXPECT_EQ(c.Command(), 0xCC);
  EXPECT_EQ(c.rd->loaded, 1);
  // Saved: the stored image is the new one.
  ASSERT_EQ(c.files.count(c.codeFile), 1u);
  ASSERT_GT(c.files[c.codeFile].size(), 64u);
  EXPECT_EQ(Le32(c.files[c.codeFile].data() + KW_IMAGE_HDR_IMAGE_ID), 0x2222u);
  c.rd->Manage();
  EXPECT_EQ(c.Command(), 0);
  EXPECT_EQ(c.rd->loaded, 0);
}

// The start-up's Init and Load run in the control task, which a program
// whose body runs past its period keeps from its first Manage. A stop
// written before that Init, or while that Load runs, is kept for that
// Manage, and the load leaves the bodies empty, so that the control task
// reaches the Manage that runs the stop.
TEST_F(CodeImageLoaderTest, AStopWrittenDuringTheStartUpIsKeptAndNoBodyRunsBeforeIt) {
  for (const bool beforeInit : {true, false}) {
    SCOPED_TRACE(beforeInit ? "written before Init" : "written during the load");
    core_.reset();
    core_ = std::make_unique<FakeCore>(true);
    FakeCore& c = core();
    c.files[c.codeFile] = valid_;
    if (beforeInit) {
      EXPECT_TRUE(c.WriteParameter(65037, 0xCC));
    } else {
      c.onInitLoad = [] { EXPECT_TRUE(g_core->WriteParameter(65037, 0xCC)); };
    }
    c.rd->Init();
    ASSERT_EQ(c.rd->Load(), 1u);
    EXPECT_EQ(c.rd->loaded, 1);  // loaded: the control task loads no secondary code
    void* empty = reinterpret_cast<void*>(&RtEmptyTaskBody);
    for (uint32_t t = 0; t < FakeCore::kTasks; ++t) {
      EXPECT_EQ(c.tcb[t].mainBody, empty);
      EXPECT_EQ(c.tcb[t].initBody, empty);
      if (c.links[t].bodyA) {
        EXPECT_EQ(c.tcb[t].bodyA, empty);
      }
      if (c.links[t].bodyB) {
        EXPECT_EQ(c.tcb[t].bodyB, empty);
      }
    }
    EXPECT_EQ(c.Command(), 0xCC);
    c.rd->Manage();
    EXPECT_EQ(c.Command(), 0);
    EXPECT_EQ(c.rd->loaded, 0);
  }
}

TEST_F(CodeImageLoaderTest, LibraryLookupCanBeReplaced) {
  FakeCore& c = core();
  struct Lookup {
    static void* Find(const char* name) {
      return strcasecmp(name, "IEC_TWICE") == 0 ? reinterpret_cast<void*>(&Triple) : nullptr;
    }
    static uint32_t Triple(uint32_t x) { return 3 * x; }
  };
  KwRtSetIecLookup(&Lookup::Find);
  ASSERT_EQ(StartWith(valid_), 1u);
  c.Data()[1] = 2;
  Body(c.tcb[1].mainBody)(0);
  EXPECT_EQ(c.Data()[2], 9u);  // 3 * 2 + 3 * 1

  // Without the library the image's library calls stay unresolved: error 9.
  KwRtSetIecLookup(nullptr);
  KwRtSetIecLibrary(nullptr);
  EXPECT_EQ(StartWith(valid_), 0u);
  EXPECT_EQ(c.rd->error, 9);
}

// Images with random damage, resealed so that the checksum passes: the loader
// refuses them with one of its codes or links them, and never writes beyond
// the image. Link-only mode: no code of the damaged image runs.
TEST_F(CodeImageLoaderTest, DamagedImagesNeverWriteOutsideTheImage) {
  FakeCore& c = core();
  c.rd->Init();
  const std::set<uint16_t> codes = {0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 15};
  const uint32_t size = static_cast<uint32_t>(valid_.size());
  const uint32_t link = Le32(valid_.data() + 40);
  const uint32_t interesting[] = {0,    1,        2,        4,    0xFFFF,          0xFFFFFFFF, 0x7FFFFFFF,
                                  size, size - 1, size - 4, link, KW_RT_CODE_SIZE, 0x10000000};
  const std::vector<uint8_t> filler(KW_RT_CODE_SIZE, 0xEE);
  std::mt19937 random(1234);
  for (int round = 0; round < 1500; ++round) {
    uint8_t* code = c.Code();
    memset(code, 0xEE, KW_RT_CODE_SIZE);
    memcpy(code, valid_.data(), size);
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < damages; ++k) {
      if (random() % 2) {
        code[random() % size] = static_cast<uint8_t>(random());
      } else {
        // A whole 32-bit field of the header or the link section.
        const uint32_t at = random() % 2 ? 4 * (random() % 16) : link + 4 * (random() % ((size - link) / 4));
        const uint32_t v = interesting[random() % (sizeof(interesting) / sizeof(interesting[0]))];
        memcpy(code + at, &v, 4);
      }
    }
    Reseal(code);
    const uint32_t total = Le32(code + 16);
    const uint32_t untouched = std::max(size, total <= KW_RT_CODE_SIZE ? total : size);
    c.SetLoadRequest(0);
    c.rd->Load();
    ASSERT_EQ(codes.count(c.rd->error), 1u) << "round " << round << " error " << c.rd->error;
    // One comparison for the whole rest: a check per byte made this test
    // take minutes under the sanitizers and emulation.
    if (memcmp(code + untouched, filler.data(), KW_RT_CODE_SIZE - untouched) != 0) {
      const uint8_t* at = std::find_if(code + untouched, code + KW_RT_CODE_SIZE, [](uint8_t b) { return b != 0xEE; });
      FAIL() << "round " << round << ": written at " << (at - code);
    }
  }
}

// The reseal adds each patch's change to the checksum instead of summing the
// image again: whatever the places, the stored checksum must equal a full
// recompute, and the linked image must load again.
TEST_F(CodeImageLoaderTest, ResealAfterLinkingEqualsAFullRecompute) {
  struct Case {
    const char* name;
    std::vector<uint32_t> places;
    uint32_t unsummedTail;  // bytes at the end that part 1 + part 2 leave out
  };
  constexpr uint32_t kLink = 0x400;  // link section; code from 0x100 up
  const Case cases[] = {
      {"distinct places", {0x100, 0x104, 0x108, 0x3FC}, 0},
      {"same place twice, overlapping places", {0x100, 0x100, 0x102, 0x103}, 0},
      {"checksum field and across its end", {32, 34, 36}, 0},
      {"link section header", {kLink}, 0},
      {"beyond and across the summed end", {0x4A0, 0x472, 0x470, 0x100}, 0x30},
  };
  const uint32_t targetCrc = *static_cast<uint32_t*>(core().Parameter(65038));
  for (const Case& k : cases) {
    const uint32_t n = static_cast<uint32_t>(k.places.size());
    const uint32_t total = std::max<uint32_t>(kLink + 28 + 36 + 4 * n, 0x4A4);
    std::vector<uint8_t> im(total, 0);
    auto put16 = [&](uint32_t at, uint16_t v) { memcpy(&im[at], &v, 2); };
    auto put32 = [&](uint32_t at, uint32_t v) { memcpy(&im[at], &v, 4); };
    for (uint32_t i = 0x100; i < total; ++i) im[i] = static_cast<uint8_t>(i * 29 + 3);
    memset(&im[kLink], 0, 28 + 36 + 4 * n);
    put16(0, 0x5751);
    put32(8, targetCrc);
    put32(12, 0x9999);
    put32(16, total);
    put32(20, total - k.unsummedTail - 0x10);
    put32(24, 0x10);
    put32(28, 0x100);
    put32(40, kLink);
    put16(64, 0x5745);
    put32(kLink + 12, 1);   // one function reference
    put32(kLink + 24, 28);  // right after the header
    memcpy(&im[kLink + 28], "Test_Add", 8);
    put16(kLink + 28 + 32, static_cast<uint16_t>(n));
    for (uint32_t i = 0; i < n; ++i) put32(kLink + 28 + 36 + 4 * i, k.places[i]);
    const uint32_t summed = total - k.unsummedTail;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < summed; ++i) sum += (i >= 32 && i < 36) ? 0 : im[i];
    put32(32, sum);

    for (int round = 0; round < 2; ++round) {  // the image, then its linked form
      core().WriteCode(im);
      core().SetLoadRequest(8);
      ASSERT_EQ(core().rd->Load(), 1u) << k.name << ", round " << round << ", error " << core().rd->error;
      const uint8_t* code = core().Code();
      uint32_t full = 0;
      for (uint32_t i = 0; i < summed; ++i) full += (i >= 32 && i < 36) ? 0 : code[i];
      EXPECT_EQ(Le32(code + 32), full) << k.name << ", round " << round;
      im.assign(code, code + total);
    }
  }
}

}  // namespace

namespace {

// The program calls the built-in IEC library by its names: the integer-typed
// signatures carry REAL and LREAL bit patterns correctly on this lane.
TEST_F(CodeImageLoaderTest, LinkedProgramCallsTheBuiltInIecLibrary) {
  FakeCore& c = core();
  KwRtSetIecLibrary(IecLibraryDescriptor());
  std::vector<uint8_t> image = ReadFileBytes(ImagePath("iec.bin"));
  ASSERT_GT(image.size(), 64u);
  ASSERT_EQ(StartWith(image), 1u) << "error " << c.rd->error;
  EXPECT_EQ(c.Data()[7], 0x600Du);
  Body(c.tcb[0].mainBody)(0);
  EXPECT_EQ(c.Data()[0], 3u);           // REAL_TO_DINT(3.14159)
  EXPECT_EQ(c.Data()[1], 0u);           // SQRT_LREAL(16.0) = 4.0: low word
  EXPECT_EQ(c.Data()[2], 0x40100000u);  // high word
  EXPECT_EQ(c.Data()[3], 0x40700000u);  // ADD_REAL(1.5, 2.25) = 3.75
  EXPECT_EQ(c.Data()[4], 0u);           // NaN gives 0
  EXPECT_EQ(c.Data()[5], 0x80000000u);  // saturated at the DINT range
}

}  // namespace
