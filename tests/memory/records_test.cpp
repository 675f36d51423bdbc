// A start-up from the modules to the run-time records: every runtime's
// RuntimeData, the descriptors, the task links into the TCBs, the built-in
// blocks and functions, the breakpoint check and the cold-restart reset.
#include <cstring>

#include "MemoryTestSupport.h"

namespace {

using namespace kwtest;

// Bytes from one TCB to the next in the KW_DB_PLC_TCB block. Inside a TCB the tests use offset 0
// for the id, 16 for the status pointer and 52 for the name.
constexpr size_t kTcbSize = 536;

// Writes what the scheduler's configuration puts into the TCBs: id and name.
void FillTcbs(const std::vector<std::pair<uint16_t, std::string>>& tasks) {
  // Needs the blocks mapped and processed, and must run before KwFillRuntimeRecords, which takes
  // the ids and names from here. The index counts tasks through all runtimes: with three tasks in
  // runtime 0, entry 4 is runtime 1's second.
  auto* tcbs = static_cast<uint8_t*>(KwCoreBlockAddress(KW_DB_PLC_TCB));
  for (size_t i = 0; i < tasks.size(); ++i) {
    memcpy(tcbs + i * kTcbSize, &tasks[i].first, 2);
    strncpy(reinterpret_cast<char*>(tcbs + i * kTcbSize + 52), tasks[i].second.c_str(), 63);
  }
}

std::string LongName(char c, size_t n) { return std::string(n, c); }

// The order of calls matters: tables are registered, memory is mapped, blocks are placed, the TCBs
// are filled, and last the records are built from all of these.
TEST(RuntimeRecordsTest, StartUpFillsEveryRuntimesRecord) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(2), "load");
    static HostInitBlock host{};
    strcpy(host.filePrefix, "Line1");
    KwSetHostInitBlock(&host);

    // A module table with a function of the core's own name and one whose
    // name fills all 32 bytes.
    static FunctionDef extra[3] = {};
    extra[0].kind = 0;
    extra[0].function = reinterpret_cast<void*>(&FillTcbs);
    strcpy(extra[0].name, "GetDBAddress");
    extra[1].kind = 0;
    extra[1].function = reinterpret_cast<void*>(&LongName);
    // This leaves no room for a terminator, so reading the name as a C string would run on. The
    // descriptor must hold 31 characters and a zero.
    memset(extra[1].name, 'L', 32);
    extra[2].kind = 1;  // not PLC-callable: no function descriptor
    extra[2].function = reinterpret_cast<void*>(&LongName);
    strcpy(extra[2].name, "IoHook");
    KwRegistryAddFunctionTable(3, extra);
    static DataBlockDef config[1] = {};
    config[0].type = KW_DB_OUTPUT | KW_DB_RETAIN;
    config[0].id = 3;
    config[0].elems = 10;
    config[0].datasize = 2;
    // Only the low byte reaches the descriptor: 0x103 becomes 0x03.
    config[0].access = 0x103;
    config[0].resetOnRestart = 1;
    config[0].codeBlock = 1;
    config[0].flags = 0x40;
    LogCapture log;
    KwAppendCoreDefinitions(config, 1);
    KW_CHILD_CHECK(log.has("Added 6 internal data blocks", KW_LOG_CONFIG), "blocks line");
    KW_CHILD_CHECK(log.has("Added 1 configuration data blocks", KW_LOG_CONFIG), "config line");
    uint32_t coreRows = 0, coreFunctions = 0;
    const FunctionDef* coreTable = KwCoreFunctionTable(&coreRows);
    for (uint32_t i = 0; i < coreRows; ++i) coreFunctions += coreTable[i].function != nullptr;
    KW_CHILD_CHECK(log.has("Added " + std::to_string(coreFunctions) + " internal functions", KW_LOG_CONFIG),
                   "functions line");

    // Static storage keeps these texts alive as long as the records, which hold pointers such as
    // comm and code themselves, not copies.
    static char targetId[] = "KWEXEC_AREA0", comm[] = "comm", code[] = "PlcCode0.bin", fault[] = "Line1_PlcCode0.flt";
    static char image[] = "Line1_RetainMemoryImage0.bin", second[] = "second.bin";
    std::vector<KwRuntimeSetup> rts = {SmallRuntime(), SmallRuntime()};
    // A number unlike the index 0 shows which is used where: runtimeNumber is 7, but the source
    // file name built for this runtime ends in 0.
    rts[0].number = 7;
    rts[0].targetId = targetId;
    rts[0].targetComm = comm;
    rts[0].codeFile = code;
    rts[0].faultFile = fault;
    rts[0].retainImage = image;
    rts[0].secondaryCodeFile = second;
    rts[0].sourceDownload = 1;
    rts[0].tasks.resize(3);
    rts[0].tasks[0] = {true, true, 10000};
    rts[0].tasks[1] = {false, false, 20000};
    rts[1].number = 1;
    rts[1].tasks.resize(2);
    rts[1].tasks[1] = {true, false, 50000};
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 0, "map");
    KW_CHILD_CHECK(ProcessConfiguration(rts) == 0, "process");
    FillTcbs({{1, "Fast"}, {2, LongName('T', 40)}, {3, "C"}, {10, "Other"}, {11, "Last"}});
    KW_CHILD_CHECK(KwFillRuntimeRecords(rts, host.filePrefix) == 0, "records");

    RuntimeData* r0 = KwModuleRuntimeData(0);
    RuntimeData* r1 = KwModuleRuntimeData(1);
    KW_CHILD_CHECK(r0->runtimeNumber == 7 && r1->runtimeNumber == 1, "numbers");
    KW_CHILD_CHECK(r0->taskCount == 3 && r1->taskCount == 2, "task counts");
    // Both runtimes share one array of each kind, so runtime 0's task count sets where runtime 1's
    // part begins.
    KW_CHILD_CHECK(
        r1->tasks == r0->tasks + 3 && r1->taskLinks == r0->taskLinks + 3 && r1->taskStatus == r0->taskStatus + 3,
        "the second runtime's tasks follow the first's");
    KW_CHILD_CHECK(strcmp(r0->targetId, "KWEXEC_AREA0") == 0 && r0->targetComm == comm, "texts");
    KW_CHILD_CHECK(r0->codeFile == code && r0->faultFile == fault && r0->retainImage == image, "file names");
    KW_CHILD_CHECK(r0->secondaryCodeFile == second && r0->compilerCommandLine == nullptr, "file names");
    KW_CHILD_CHECK(strcmp(r0->sourceFile, "Line1_PlcSource0.bin") == 0, r0->sourceFile);
    KW_CHILD_CHECK(strcmp(r1->debugFile, "Line1_PlcDebug1.bin") == 0, r1->debugFile);
    KW_CHILD_CHECK(r0->sourceDownload == 1 && r0->debugDownload == 0, "download flags");

    // Task records.
    const TaskDescriptor& t0 = r0->tasks[0];
    KW_CHILD_CHECK(t0.id == 1 && strncmp(t0.name, "Fast", 30) == 0, "first task");
    // The first bool of the task setup adds 0x04 and the second 0x01 to a base of 0x38. Both give
    // 0x3D here, none gives 0x38, and the first alone gives 0x3C for the fifth task.
    KW_CHILD_CHECK(t0.flags == (0x38 | 0x04 | 0x01) && t0.one == 1 && t0.periodUs == 10000, "first task flags");
    // The 40 characters in the TCB are cut to 30 and fill the field, so memcmp is used; strcmp
    // would read past it.
    KW_CHILD_CHECK(memcmp(r0->tasks[1].name, LongName('T', 30).data(), 30) == 0, "30 characters, no terminator");
    KW_CHILD_CHECK(r0->tasks[1].flags == 0x38, "plain flags");
    KW_CHILD_CHECK(r1->tasks[1].id == 11 && r1->tasks[1].flags == (0x38 | 0x04), "fifth task");
    auto* tcbs = static_cast<uint8_t*>(KwCoreBlockAddress(KW_DB_PLC_TCB));
    // Runtime 1's second task has TCB index 4, so its TCB starts at byte 4 * 536 = 2144 and its
    // main body pointer lies at 2144 + 28 = 2172.
    const TaskLink& l4 = r1->taskLinks[1];
    KW_CHILD_CHECK(l4.taskId == 11, "link id");
    KW_CHILD_CHECK(reinterpret_cast<uint8_t*>(l4.mainBody) == tcbs + 4 * kTcbSize + 28, "main body pointer");
    KW_CHILD_CHECK(reinterpret_cast<uint8_t*>(l4.initBody) == tcbs + 4 * kTcbSize + 20, "init body pointer");
    KW_CHILD_CHECK(reinterpret_cast<uint8_t*>(l4.bodyA) == tcbs + 4 * kTcbSize + 24, "body A");
    KW_CHILD_CHECK(reinterpret_cast<uint8_t*>(l4.bodyB) == tcbs + 4 * kTcbSize + 32, "body B");
    KW_CHILD_CHECK(l4.runInitOnce == tcbs + 4 * kTcbSize + 4, "run-init-once");
    // Period and longest time are kept in the status record, not in the TCB, and the link points
    // at them there.
    KW_CHILD_CHECK(l4.period == &r1->taskStatus[1].periodUs && *l4.period == 50000, "status period");
    KW_CHILD_CHECK(l4.longestExecTime == &r1->taskStatus[1].longestExecUs, "status longest");
    uint32_t statusInTcb;
    memcpy(&statusInTcb, tcbs + 4 * kTcbSize + 16, 4);
    KW_CHILD_CHECK(statusInTcb == A(&r1->taskStatus[1]), "the TCB points at its status record");

    // Data-block descriptors: module blocks, the built-in ones, the configuration's.
    KW_CHILD_CHECK(r0->dataBlockCount == 2 + 6 + 1 && r1->dataBlocks == r0->dataBlocks, "block count");
    const DataBlockDescriptor& d = r0->dataBlocks[8];
    // Number and address are byte arrays, low byte first. The top address byte is widened before
    // its shift, since a value of 0x80 or more would not fit a signed int.
    uint16_t number = static_cast<uint16_t>(d.number[0] | d.number[1] << 8);
    uint32_t address =
        d.address[0] | d.address[1] << 8 | d.address[2] << 16 | static_cast<uint32_t>(d.address[3]) << 24;
    // The type is 2, output without the retain bit that the row carried.
    KW_CHILD_CHECK(number == 3 && d.type == 2 && d.elems[0] == 10 && d.elemSize[0] == 2, "config block");
    // 0x40 comes from the row's own flags; 1, 2 and 4 are added for the settings made above, 0x47
    // in all.
    KW_CHILD_CHECK(d.access == 0x03 && d.flags == (0x40 | 1 | 2 | 4), "access and flags");
    KW_CHILD_CHECK(address == A(KwGetDataBlockAddress(2, 3, 0)), "address");
    KW_CHILD_CHECK(A(KwCoreBlockAddress(KW_DB_PLC_STATUS)) == 0x39000000, "PLC_STATUS first in the area");
    KW_CHILD_CHECK(KwCoreBlockAddress(KW_DB_IO_CYCLE_TIME) == KwIoCycleTimeVariable(), "60101");

    // Function descriptors: kind 0 only, the core's GetDBAddress in the module's place.
    const auto& fns = KwRegistryFunctions();
    // Two registry rows get no descriptor, the kind-1 row IoHook among them.
    KW_CHILD_CHECK(r0->functionCount == fns.size() - 2, "kind-0 rows only");
    std::vector<std::string> names;
    for (uint32_t i = 0; i < r0->functionCount; ++i) names.push_back(r0->functions[i].name);
    KW_CHILD_CHECK(names[0] == "Shared", names[0]);
    KW_CHILD_CHECK(names[1] == "GetDBAddress", names[1]);
    KW_CHILD_CHECK(names[2] == LongName('L', 31), "cut to 31: " << names[2]);
    const uint8_t* fa = r0->functions[1].address;
    uint32_t fnAddress = fa[0] | fa[1] << 8 | fa[2] << 16 | static_cast<uint32_t>(fa[3]) << 24;
    // The module table registered FillTcbs under this name, so the address tells which of the two
    // functions was kept.
    KW_CHILD_CHECK(fnAddress == A(reinterpret_cast<void*>(&KwGetDataBlockAddress)), "the core's row wins");

    // The status block is the core's own.
    static_cast<uint8_t*>(KwCoreBlockAddress(KW_DB_PLC_STATUS))[26] = 1;
    KW_CHILD_CHECK(KwIsHaltedAtBreakpoint() == 1, "halted byte");

    KwFreeRuntimeRecords();
    KW_CHILD_CHECK(r0->sourceFile == nullptr && r0->tasks == nullptr && r0->functionCount == 0, "freed");
    return "";
  }));
}

// No area is mapped, so this test needs no skip and also runs under ASan. Runtimes 1 and 2 both
// claim support, and the message names 2, where the second claim is met.
TEST(RuntimeRecordsTest, OnlyOneRuntimeMaySupportBreakpoints) {
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(3), "load");
    KwModuleRuntimeData(1)->breakpointSupport = 1;
    KwModuleRuntimeData(2)->breakpointSupport = 1;
    std::vector<KwRuntimeSetup> rts = {SmallRuntime(), SmallRuntime(), SmallRuntime()};
    LogCapture log;
    KW_CHILD_CHECK(KwFillRuntimeRecords(rts, "") == 18, "code 18");
    KW_CHILD_CHECK(log.has("Multiple breakpoints management (RT: 2)", KW_LOG_CONFIG), "message");
    KW_CHILD_CHECK(log.has("!! PLC configuration error", KW_LOG_BASIC), "summary");
    // The failed call must leave nothing behind that blocks another: with one claim left, the same
    // definitions pass and runtime index 1 is reported.
    KwModuleRuntimeData(2)->breakpointSupport = 0;
    KW_CHILD_CHECK(KwFillRuntimeRecords(rts, "") == 0 && KwBreakpointRuntime() == 1, "one is fine");
    return "";
  }));
}

std::vector<std::string> g_resets;
uint32_t FakeReset(const char* id) {
  g_resets.push_back(id);
  // Fails for this one id, so a single reset covers both outcomes.
  return std::string(id) != "DataBlockI9";
}

TEST(RuntimeRecordsTest, ColdRestartResetsRetainMemory) {
  KW_SKIP_WITHOUT_FIXED_AREAS();
  KW_EXPECT_CHILD(([]() -> std::string {
    KW_CHILD_CHECK(LoadRuntimes(2), "load");
    // Set after LoadRuntimes, which fills the API tables.
    KwCoreApi()->KwRetainReset = FakeReset;
    static DataBlockDef rows[3] = {};
    rows[0].type = KW_DB_OUTPUT | KW_DB_RETAIN;
    rows[0].id = 3;
    rows[0].elems = 4;
    rows[0].datasize = 1;
    rows[0].resetOnRestart = 1;
    rows[1] = rows[0];
    rows[1].id = 4;
    // Block 4 is retained but not marked, so it must not turn up in g_resets.
    rows[1].resetOnRestart = 0;
    rows[2] = rows[0];
    rows[2].type = KW_DB_INPUT | KW_DB_RETAIN;
    rows[2].id = 9;
    KwRegistryAddDataBlockTable(3, rows);
    static char image0[] = "RetainMemoryImage0.bin";
    std::vector<KwRuntimeSetup> rts = {SmallRuntime(), SmallRuntime()};
    rts[0].retSize = 0x1000;
    rts[0].retainImage = image0;
    KW_CHILD_CHECK(KwMapMemoryAreas(rts, 0) == 0, "map");
    KW_CHILD_CHECK(ProcessConfiguration(rts) == 0, "process");
    KW_CHILD_CHECK(KwFillRuntimeRecords(rts, "") == 0, "records");
    LogCapture log;
    KW_CHILD_CHECK(KwCoreServices()->KwColdRestartReset(0) == 0, "block 9 fails");
    // The inner parentheses keep the commas in the braces from splitting the macro's arguments.
    KW_CHILD_CHECK((g_resets == std::vector<std::string>{"RetainMemoryImage0.bin", "DataBlockQ3", "DataBlockI9"}),
                   g_resets.size());
    KW_CHILD_CHECK(log.has("**  RetentiveMemory_Reset ok. RetainMemoryImage0.bin ", KW_LOG_ADVANCED), "ok line");
    KW_CHILD_CHECK(log.has("**  Datablock 3 reset on cold restart.", KW_LOG_BASIC), "block line");
    KW_CHILD_CHECK(log.has("!!  Failed to reset DB 9 on cold restart.", KW_LOG_BASIC), "failure line");
    // Runtime 1 has no RET area: only the blocks are reset.
    g_resets.clear();
    // FakeReset would still refuse block 9, so its mark is removed in the registry to let the call
    // return 1. Block 3 is reset again, since the blocks are not tied to one runtime.
    for (DataBlockDef& b : KwRegistryDataBlocks())
      if (b.id == 9) b.resetOnRestart = 0;
    KW_CHILD_CHECK(KwColdRestartReset(1) == 1, "runtime 1");
    KW_CHILD_CHECK((g_resets == std::vector<std::string>{"DataBlockQ3"}), g_resets.size());
    return "";
  }));
}

}  // namespace
