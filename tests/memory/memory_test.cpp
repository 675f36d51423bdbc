// The memory areas at their fixed addresses, the chains, the placement of the
// data blocks, refusals and the release at shutdown. Every start runs in a
// child process so that no mapping outlives its test.
#include "MemoryTestSupport.h"

namespace {

using namespace kwtest;

// DATA and RET are chained from 0x31000000; code, DEBUG and TRACE from 0x35000000. Each chain
// finishes runtime 0 before it goes on with runtime 1, so changing a size here moves the later
// addresses of the same chain.
TEST(MemoryAreasTest, ChainsRunAcrossRuntimes) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(2), "load");
    std::vector<KwRuntimeSetup> rts = {SmallRuntime(), SmallRuntime()};
    rts[0].retSize = 0x1000;
    rts[1].dataSize = 0x20000;
    rts[1].traceSize = 0x2000;
    KwModuleRuntimeData(0)->wantsCode2 = 1;
    LogCapture log;
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 0, "map");
    RuntimeData* r0 = KwModuleRuntimeData(0);
    RuntimeData* r1 = KwModuleRuntimeData(1);
    KW_CHILD_CHECK(A(r0->data) == 0x31000000, Hex(A(r0->data)));
    KW_CHILD_CHECK(A(r0->ret) == 0x31010000, Hex(A(r0->ret)));
    // Runtime 0 uses 10000h of DATA and 1000h of RET, so runtime 1 starts at 0x31000000 + 0x11000.
    KW_CHILD_CHECK(A(r1->data) == 0x31011000, Hex(A(r1->data)));
    KW_CHILD_CHECK(A(r0->code1) == 0x35000000, Hex(A(r0->code1)));
    // CODE2 takes codeSize a second time, which puts DEBUG 20000h behind the start of CODE1.
    KW_CHILD_CHECK(A(r0->code2) == 0x35010000, Hex(A(r0->code2)));
    KW_CHILD_CHECK(A(r0->debug) == 0x35020000, Hex(A(r0->debug)));
    KW_CHILD_CHECK(A(r1->code1) == 0x35021000, Hex(A(r1->code1)));
    KW_CHILD_CHECK(r1->code2 == nullptr, "no CODE2 asked for");
    KW_CHILD_CHECK(A(r1->debug) == 0x35031000, Hex(A(r1->debug)));
    KW_CHILD_CHECK(A(r1->trace) == 0x35032000, Hex(A(r1->trace)));
    KW_CHILD_CHECK(r0->dataSize == 0x10000 && r0->retSize == 0x1000 && r0->codeSize == 0x10000, "sizes");
    KW_CHILD_CHECK(r1->traceSize == 0x2000 && r1->debugSize == 0x1000 && r0->bitSize == 0, "sizes");
    KW_CHILD_CHECK(r0->bit == nullptr && r0->trace == nullptr, "absent areas");
    // Data areas are zero-filled and writable; code areas executable.
    auto* data = static_cast<uint8_t*>(r1->data);
    // Index 0x1FFFF is the last byte of the 20000h configured for runtime 1, so both ends of the
    // area are touched.
    KW_CHILD_CHECK(data[0] == 0 && data[0x1FFFF] == 0, "zero");
    data[0x1FFFF] = 1;
    KW_CHILD_CHECK(log.has("DATA:    10000h bytes at 0x31000000", KW_LOG_CONFIG), "DATA line");
    KW_CHILD_CHECK(log.has("RET:      1000h bytes at 0x31010000", KW_LOG_CONFIG), "RET line");
    KW_CHILD_CHECK(log.has("COD2:    10000h bytes at 0x35010000", KW_LOG_CONFIG), "COD2 line");
    KW_CHILD_CHECK(log.has("No DATABIT section allocated for runtime 1", KW_LOG_CONFIG), "BIT line");
    KW_CHILD_CHECK(log.has("No TRACE section allocated for runtime 0", KW_LOG_CONFIG), "TRACE line");
    KW_CHILD_CHECK(log.has(" - Data:        00020000 bytes at 31011000", KW_LOG_CONFIG), "summary");
    KW_CHILD_CHECK(log.has("No DBLKs declared", KW_LOG_CONFIG), "no blocks");
    return "";
  }));
}

// A given DATA address moves the rest of the data chain with it, while a given CODE1 address takes
// only the code areas out of theirs. Lengths are rounded up to 1000h for placement, not in the
// records.
TEST(MemoryAreasTest, GivenAddressesAndPageRounding) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(2), "load");
    std::vector<KwRuntimeSetup> rts = {SmallRuntime(), SmallRuntime()};
    // DATA at a given address: the BIT area follows it there.
    rts[0].dataAddr = 0x32000000;
    rts[0].bitSize = 0x100;
    KwModuleRuntimeData(0)->wantsBitArea = 1;
    // A given CODE1 address leaves the code chain where it was; CODE2 goes
    // directly behind CODE1.
    rts[0].codeAddr = 0x36000000;
    KwModuleRuntimeData(0)->wantsCode2 = 1;
    // Sizes that are no multiple of a page keep the chains on page bounds.
    rts[1].dataSize = 0x10010;
    rts[1].retSize = 0x10;
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 0, "map");
    RuntimeData* r0 = KwModuleRuntimeData(0);
    RuntimeData* r1 = KwModuleRuntimeData(1);
    KW_CHILD_CHECK(A(r0->data) == 0x32000000, Hex(A(r0->data)));
    // BIT starts at 0x32000000 + 0x10000. Its 100h bytes take up a whole page, so runtime 1's DATA
    // starts at 0x32011000.
    KW_CHILD_CHECK(A(r0->bit) == 0x32010000, Hex(A(r0->bit)));
    KW_CHILD_CHECK(r0->bitSize == 0x100, Hex(r0->bitSize));
    KW_CHILD_CHECK(A(r0->code1) == 0x36000000, Hex(A(r0->code1)));
    KW_CHILD_CHECK(A(r0->code2) == 0x36010000, Hex(A(r0->code2)));
    // Neither code area used the chain, so DEBUG is its first entry and runtime 1's CODE1 follows
    // one page later.
    KW_CHILD_CHECK(A(r0->debug) == 0x35000000, Hex(A(r0->debug)));
    KW_CHILD_CHECK(A(r1->data) == 0x32011000, Hex(A(r1->data)));
    // 10010h rounds up to 11000h, hence 0x32011000 + 0x11000.
    KW_CHILD_CHECK(A(r1->ret) == 0x32022000, Hex(A(r1->ret)));
    KW_CHILD_CHECK(r1->dataSize == 0x10010, "the configured size is kept");
    KW_CHILD_CHECK(A(r1->code1) == 0x35001000, Hex(A(r1->code1)));
    return "";
  }));
}

// One way to make KwMapMemoryAreas fail: setup changes the two small runtime definitions, and
// every string in messages must then be found in the log.
struct Refusal {
  const char* name;
  std::function<void(std::vector<KwRuntimeSetup>&)> setup;
  bool occupy;  // map a page at the start of the data chain first
  std::vector<const char*> messages;
};

// Each case gets a child of its own, so areas mapped before the refusal don't disturb the next
// case. The data chain has 4000000h bytes up to the code chain at 0x35000000, and the code chain
// has as many up to the block area at 0x39000000. A DATA size of 4000001h is thus one byte too
// many.
TEST(MemoryAreasTest, AreasThatCannotBePlacedFailTheStart) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  const std::vector<Refusal> cases = {
      {"address taken",
       [](auto&) {},
       true,
       {"!!! WARNING: mmap returned", "requested was 0x31000000",
        "Can't reserve DATA section for runtime 0, errcode="}},
      {"data chain runs into the code chain",
       [](auto& rts) { rts[0].dataSize = 0x4000001; },
       false,
       {"DATA section of runtime 0 at 31000000 (4000001h bytes) runs into the next memory chain",
        "Can't reserve DATA section for runtime 0"}},
      {"second runtime runs into the code chain",
       [](auto& rts) {
         // 0x31000000 + 0x3FFF000 leaves one page below 0x35000000, and runtime 1 asks for two.
         rts[0].dataSize = 0x3FFF000;
         rts[1].dataSize = 0x2000;
       },
       false,
       {"Can't reserve DATA section for runtime 1"}},
      {"given address overlaps another area",
       [](auto& rts) { rts[1].dataAddr = 0x31008000; },
       false,
       {"DATA section of runtime 1 at 31008000 (10000h bytes) overlaps another memory area"}},
      {"code chain runs into the data-block area",
       [](auto& rts) {
         // CODE1 alone fills 0x35000000 to 0x39000000 exactly and is accepted; runtime 0's DEBUG
         // is the first area without room.
         rts[0].codeSize = 0x4000000;
         rts[0].debugSize = 0x1000;
         rts[1].codeSize = 0x1000;
       },
       false,
       {"Can't reserve DEBUG section for runtime 0"}},
      {"no DEBUG area",
       [](auto& rts) { rts[1].debugSize = 0; },
       false,
       {"No DEBUG section allocated for runtime 1", "On ARM we must define debug area!!"}},
  };
  for (const Refusal& c : cases) {
    KW_EXPECT_CHILD(([&]() -> std::string {
      KW_CHILD_CHECK(LoadRuntimes(2), "load");
      std::vector<KwRuntimeSetup> rts = {SmallRuntime(), SmallRuntime()};
      c.setup(rts);
      if (c.occupy) {
        void* want = reinterpret_cast<void*>(0x31000000);
        // Without MAP_FIXED the address is a hint that the kernel may ignore, so the result is
        // compared with want. Elsewhere the page would not block the chain.
        KW_CHILD_CHECK(mmap(want, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == want, "occupy");
      }
      LogCapture log;
      // All refusals share code 15, so only the messages tell which area was refused.
      KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 15, c.name);
      for (const char* m : c.messages) KW_CHILD_CHECK(log.has(m), c.name << ": " << m);
      KW_CHILD_CHECK(log.has("!! Memory allocation error", KW_LOG_BASIC), c.name);
      return "";
    }));
  }
}

// RET memory passes through the KwRetainBind hook, and a null result must stop the start like an
// area that can't be placed. The hook is replaced after LoadRuntimes, because that installs
// BindAsIs.
TEST(MemoryAreasTest, RefusedRetBindingFailsTheStart) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(1), "load");
    // Static, because a lambda that becomes a plain function pointer can't capture; this is how it
    // hands the id back.
    static std::string boundId;
    KwCoreApi()->KwRetainBind = [](void*, uint32_t, const char* id, const struct RetainConfig*) -> void* {
      boundId = id;
      return nullptr;
    };
    std::vector<KwRuntimeSetup> rts = {SmallRuntime()};
    rts[0].retSize = 0x1000;
    char image[] = "RetainMemoryImage0.bin";
    rts[0].retainImage = image;
    LogCapture log;
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 15, "refused");
    KW_CHILD_CHECK(boundId == "RetainMemoryImage0.bin", boundId);
    KW_CHILD_CHECK(log.has("Can't reserve DATARET section for runtime 0", KW_LOG_CONFIG), "message");
    return "";
  }));
}

// Blocks share one area in table order, with each start rounded up to a multiple of 4. The area is
// sized during mapping, and the addresses are looked up after ProcessConfiguration.
TEST(MemoryAreasTest, BlocksWithoutAddressArePlacedInTheBlockArea) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(1), "load");
    static DataBlockDef rows[4] = {};
    const uint32_t sizes[] = {3, 4, 6};
    for (int i = 0; i < 3; ++i) {
      rows[i].id = static_cast<uint16_t>(10 + i);
      rows[i].elems = sizes[i];
      rows[i].datasize = 1;
    }
    rows[3].type = KW_DB_INPUT;
    rows[3].id = 0;
    rows[3].elems = 64;
    rows[3].datasize = 1;
    KwRegistryAddDataBlockTable(4, rows);
    std::vector<KwRuntimeSetup> rts = {SmallRuntime()};
    LogCapture log;
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 0, "map");
    KW_CHILD_CHECK(log.has("DBLK:       50h bytes at 0x39000000", KW_LOG_CONFIG), "DBLK line");
    KW_CHILD_CHECK(ProcessConfiguration(rts) == 0, "process");
    // 3 bytes round up to 4, 4 more end at 8, and 6 more end at 14, which rounds up to 16. The
    // input block's 64 bytes then end at 80, the 50h of the log line.
    const uint32_t offsets[] = {0, 4, 8, 16};
    for (int i = 0; i < 3; ++i) {
      void* p = KwGetDataBlockAddress(0, 10 + i, 0);
      KW_CHILD_CHECK(A(p) == 0x39000000 + offsets[i], i << " at " << Hex(A(p)));
    }
    auto* last = static_cast<uint8_t*>(KwGetDataBlockAddress(1, 0, 63));
    KW_CHILD_CHECK(A(last) == 0x39000000 + 16 + 63, Hex(A(last)));
    *last = 0xAA;  // the area is writable
    // 64 elements have the indexes 0 to 63, so the first one past the end gives null instead of
    // the next address.
    KW_CHILD_CHECK(KwGetDataBlockAddress(1, 0, 64) == nullptr, "index 64");
    return "";
  }));
}

// A non-zero second argument of KwMapMemoryAreas replaces the block area's start at 0x39000000,
// which the tests that pass 0 expect.
TEST(MemoryAreasTest, BlockAreaAtTheConfiguredAddress) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(1), "load");
    static DataBlockDef row{};
    row.id = 1;
    row.elems = 5000;
    row.datasize = 1;
    KwRegistryAddDataBlockTable(1, &row);
    std::vector<KwRuntimeSetup> rts = {SmallRuntime()};
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0x3A000000) == 0, "map");
    KW_CHILD_CHECK(ProcessConfiguration(rts) == 0, "process");
    KW_CHILD_CHECK(A(KwGetDataBlockAddress(0, 1, 4999)) == 0x3A000000 + 4999, "placed");
    return "";
  }));
}

// With moduleAreas set, mapping leaves the module's pointers alone and records their sizes as 0,
// but release still frees them. That is why the buffers come from malloc.
TEST(MemoryAreasTest, ModuleSuppliedAreasAreKeptAndFreedOnce) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(1), "load");
    RuntimeData* rd = KwModuleRuntimeData(0);
    rd->moduleAreas = 1;
    rd->data = malloc(64);
    rd->code1 = malloc(64);
    rd->code2 = rd->code1;  // one buffer in two fields: freed once
    void* data = rd->data;
    void* code = rd->code1;
    std::vector<KwRuntimeSetup> rts = {SmallRuntime()};
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 0, "map");
    KW_CHILD_CHECK(rd->data == data && rd->code1 == code && rd->code2 == code, "untouched");
    KW_CHILD_CHECK(rd->dataSize == 0 && rd->codeSize == 0, "sizes 0");
    // The module's code area takes nothing from the code chain, so DEBUG gets the chain's first
    // address.
    KW_CHILD_CHECK(A(rd->debug) == 0x35000000, "DEBUG still from the chain");
    KwReleaseMemoryAreas();
    KW_CHILD_CHECK(rd->data == nullptr && rd->code1 == nullptr && rd->code2 == nullptr, "cleared");
    // The first release nulled the fields, so this one finds no pointer; a stale one would be
    // freed twice.
    KwReleaseMemoryAreas();  // a second release frees nothing again
    return "";
  }));
}

TEST(MemoryAreasTest, ReleaseUnmapsEveryAreaAndForgetsTheBlocks) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(1), "load");
    // With no configuration blocks passed, the built-in ones alone give the area at 0x39000000 its
    // content.
    KwAppendCoreDefinitions(nullptr, 0);
    std::vector<KwRuntimeSetup> rts = {SmallRuntime()};
    rts[0].retSize = 0x1000;
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 0, "map");
    KW_CHILD_CHECK(ProcessConfiguration(rts) == 0, "process");
    // Probing the pages as taken first keeps the later check from passing merely because nothing
    // was mapped.
    KW_CHILD_CHECK(!PageIsFree(0x31000000) && !PageIsFree(0x35000000) && !PageIsFree(0x39000000), "mapped");
    KwReleaseMemoryAreas();
    RuntimeData* rd = KwModuleRuntimeData(0);
    KW_CHILD_CHECK(rd->data == nullptr && rd->ret == nullptr && rd->code1 == nullptr && rd->debug == nullptr,
                   "fields cleared");
    for (uint32_t a : {0x31000000u, 0x31010000u, 0x35000000u, 0x35010000u, 0x39000000u})
      KW_CHILD_CHECK(PageIsFree(a), Hex(a));
    // The block's memory is gone by now, so the lookup must give null and not the old address. The
    // breakpoint check depends on the same status block and has to answer 0 without it.
    KW_CHILD_CHECK(KwGetDataBlockAddress(0, KW_DB_PLC_STATUS, 0) == nullptr, "no blocks after release");
    KW_CHILD_CHECK(KwIsHaltedAtBreakpoint() == 0, "no status block");
    return "";
  }));
}

}  // namespace
