// The registry: merge order, overwrite in place, exact lookup, bounded names,
// data-block lookup, refusal of overflowing or overlapping blocks.
#include "registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "CoreApi.h"
#include "fixtures/FixtureSupport.h"
#include "modules/RuntimeRecords.h"
#include "registry/MemoryAreas.h"

namespace {

using kwtest::LogCapture;

// The tests use these functions only for their addresses, which stand in the tables and are
// compared after a lookup. The five addresses must differ, or a wrong row could pass for the right
// one.
void F1() {}
void F2() {}
void F3() {}
void F4() {}
void F5() {}

// strncpy fills the rest of the name with zeros, but a name as long as the field is stored without
// a NUL. Readers of a row therefore have to stop at the size of the field.
FunctionDef Row(uint32_t kind, void (*fn)(), const char* name) {
  FunctionDef r{};
  r.kind = kind;
  r.function = reinterpret_cast<void*>(fn);
  strncpy(r.name, name, sizeof(r.name));
  return r;
}

// Only the low 32 bits of the address are kept, so a lookup can give back the same pointer only
// for memory below 4 GB. A block covers elems times size bytes: 8 elements of 4 bytes fill the 32
// bytes of g_memory.
DataBlockDef Block(uint8_t type, uint16_t id, const void* address, uint32_t elems, uint16_t size) {
  DataBlockDef b{};
  b.type = type;
  b.id = id;
  b.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
  b.elems = elems;
  b.datasize = size;
  b.access = 3;
  return b;
}

// The registry and the API tables outlive a single test. Each test therefore starts with filled
// tables, and TearDown empties the registry so that no rows reach the next test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { KwFillApiTables(); }
  void TearDown() override {
    KwRegistryClear();
    // RetainBlocksAreBoundUnderTheirNames puts its own function into the API table, so the tables
    // are filled again after every test.
    KwFillApiTables();
  }
  // One runtime with one task is the least that ProcessConfiguration accepts; a runtime without
  // tasks makes it return -1.
  std::vector<KwRuntimeSetup> OneRuntime() {
    std::vector<KwRuntimeSetup> r(1);
    r[0].tasks.resize(1);
    return r;
  }
};

TEST_F(RegistryTest, LaterDefinitionOverwritesInPlace) {
  // The second Beta replaces the row at index 1 with kind 7 and F4, and only Delta is appended,
  // which gives 3 + 2 - 1 = 4 rows in the order of first appearance.
  FunctionDef first[] = {Row(0, F1, "Alpha"), Row(0, F2, "Beta"), Row(1, F3, "Gamma")};
  FunctionDef second[] = {Row(7, F4, "Beta"), Row(0, F5, "Delta")};
  KwRegistryAddFunctionTable(3, first);
  KwRegistryAddFunctionTable(0, second);  // a count of 0 adds nothing
  KwRegistryAddFunctionTable(2, second);
  LogCapture log;
  ASSERT_EQ(0, ProcessConfiguration(OneRuntime()));
  const auto& rows = KwRegistryFunctions();
  ASSERT_EQ(4u, rows.size());  // one less than the five rows handed over
  const char* names[] = {"Alpha", "Beta", "Gamma", "Delta"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(names[i], rows[i].name);
  EXPECT_EQ(7u, rows[1].kind);
  EXPECT_EQ(reinterpret_cast<void*>(F4), rows[1].function);
  EXPECT_TRUE(log.has("Functions .. 4 processed", KW_LOG_CONFIG));
  EXPECT_TRUE(log.has("Tasks .. 1 processed", KW_LOG_CONFIG));
}

TEST_F(RegistryTest, LookupIsExactAndCaseSensitive) {
  // The second name makes the misses stricter: "getvalue" is both the first name in another case
  // and a prefix of the second, so a lookup that folds case or compares prefixes would find
  // something.
  FunctionDef rows[] = {Row(0, F1, "GetValue"), Row(0, F2, "getvalue2")};
  KwRegistryAddFunctionTable(2, rows);
  ASSERT_EQ(0, ProcessConfiguration(OneRuntime()));
  void* fn = reinterpret_cast<void*>(F5);
  EXPECT_EQ(1u, KwFindFunction("GetValue", &fn));
  EXPECT_EQ(reinterpret_cast<void*>(F1), fn);
  for (const char* miss : {"getvalue", "GETVALUE", "GetValu", "GetValue ", "getvalue2x", ""}) {
    // F5 is in neither row, so a miss that wrote to the pointer, even a null, would show up in the
    // comparison below.
    fn = reinterpret_cast<void*>(F5);
    EXPECT_EQ(0u, KwFindFunction(miss, &fn)) << miss;
    EXPECT_EQ(reinterpret_cast<void*>(F5), fn) << "left unchanged on a miss";
  }
}

TEST_F(RegistryTest, FullLengthNamesAreReadWithinTheirRow) {
  // The row ends exactly at a page that cannot be read: a name of 32
  // characters without NUL must not be read past its 32 bytes.
  long page = sysconf(_SC_PAGESIZE);
  auto* mem =
      static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, mem);
  // With the second page closed, reading a single byte beyond the row ends the process instead of
  // going unnoticed.
  ASSERT_EQ(0, mprotect(mem + page, page, PROT_NONE));
  auto* row = reinterpret_cast<FunctionDef*>(mem + page - sizeof(FunctionDef));
  row->kind = 0;
  row->function = reinterpret_cast<void*>(F1);
  memset(row->name, 'N', sizeof(row->name));
  // 31 characters leave the last byte of the name zero. The two rows differ only in that byte, so
  // a comparison cut off at 31 would merge them.
  FunctionDef other[] = {Row(0, F2, std::string(31, 'N').c_str())};
  KwRegistryAddFunctionTable(1, row);
  KwRegistryAddFunctionTable(1, other);
  ASSERT_EQ(0, ProcessConfiguration(OneRuntime()));
  void* fn = nullptr;
  EXPECT_EQ(1u, KwFindFunction(std::string(32, 'N').c_str(), &fn));
  EXPECT_EQ(reinterpret_cast<void*>(F1), fn);
  EXPECT_EQ(1u, KwFindFunction(std::string(31, 'N').c_str(), &fn));
  EXPECT_EQ(reinterpret_cast<void*>(F2), fn) << "31 and 32 characters are two names";
  EXPECT_EQ(2u, KwRegistryFunctions().size());
  // The registry is emptied before the memory is unmapped, in case it still refers to the row
  // there. TearDown clears it a second time.
  KwRegistryClear();
  munmap(mem, 2 * page);
}

TEST_F(RegistryTest, EmptyNameIsReportedAndEntered) {
  // A missing name is logged but is no failure: the result stays 0, the row counts, and a lookup
  // of the empty string finds it.
  FunctionDef rows[] = {Row(0, F1, ""), Row(0, F2, "Named")};
  KwRegistryAddFunctionTable(2, rows);
  LogCapture log;
  ASSERT_EQ(0, ProcessConfiguration(OneRuntime()));
  char expected[64];
  snprintf(expected, sizeof(expected), "** ERROR: PLC function at %08x has no name!",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&F1)));
  EXPECT_TRUE(log.has(expected, KW_LOG_BASIC));
  void* fn = nullptr;
  EXPECT_EQ(1u, KwFindFunction("", &fn));
  EXPECT_EQ(2u, KwRegistryFunctions().size());
}

TEST_F(RegistryTest, RuntimeWithoutTasksFails) {
  std::vector<KwRuntimeSetup> runtimes(2);
  // Only runtime 0 gets tasks, so the 1 in the expected message is the zero-based index of the
  // second runtime.
  runtimes[0].tasks.resize(2);
  LogCapture log;
  EXPECT_EQ(-1, ProcessConfiguration(runtimes));
  EXPECT_TRUE(log.has("No task definition found for runtime 1", KW_LOG_CONFIG));
}

uint8_t g_inputA[64];
uint8_t g_inputB[64];
uint8_t g_memory[32];

TEST_F(RegistryTest, DataBlockLookupTakesTheFirstMatch) {
  // Both tables define input block 0. The table handed over first wins, unlike functions, where
  // the later definition replaces the earlier one.
  DataBlockDef moduleA[] = {Block(KW_DB_INPUT, 0, g_inputA, 64, 1), Block(KW_DB_HANDLE, 9, g_memory, 8, 4)};
  DataBlockDef moduleB[] = {Block(KW_DB_INPUT, 0, g_inputB, 64, 1)};
  KwRegistryAddDataBlockTable(2, moduleA);
  KwRegistryAddDataBlockTable(1, moduleB);
  ASSERT_EQ(0, ProcessConfiguration(OneRuntime()));
  EXPECT_EQ(g_inputA, KwGetDataBlockAddress(1, 0, 0));
  EXPECT_EQ(g_inputA + 63, KwGetDataBlockAddress(1, 0, 63));
  // Offsets count elements, not bytes: element 3 of 4 bytes each lies at byte 12.
  EXPECT_EQ(g_memory + 12, KwGetDataBlockAddress(0, 9, 3)) << "a handle block answers to the memory type";

  LogCapture log;
  // The block has 64 elements, so 63 is the last valid offset; the max in the message is the
  // count, not the last offset.
  EXPECT_EQ(nullptr, KwGetDataBlockAddress(1, 0, 64));
  EXPECT_TRUE(log.has("KwGetDataBlockAddress( 1,0,64 ) failed, exceeding offset (max=64)", KW_LOG_ADVANCED));
  EXPECT_EQ(nullptr, KwGetDataBlockAddress(2, 0, 0));
  EXPECT_TRUE(log.has("FindDataBlock_KwExec( 2,0 ) failed, datablock not found", KW_LOG_ADVANCED));
  // Cut to 16 bits, 0x10000 would become 0 and wrongly find input block 0.
  EXPECT_EQ(nullptr, KwGetDataBlockAddress(1, 0x10000, 0)) << "numbers are 16-bit";
}

TEST_F(RegistryTest, OverlappingOrOverflowingBlocksAreRefused) {
  // The overlap case shares just the byte at offset 63, between blocks of different types. In the
  // overflow case 0x20000000 * 16 is 0x200000000, whose low 32 bits are 0, so a 32-bit product
  // would look like an empty block. In the last case 0xFFFFFF00 + 0x200 is 0x100000100, which
  // would wrap to 0x100.
  struct Case {
    const char* name;
    DataBlockDef a, b;
    bool ok;
    const char* message;
  } cases[] = {
      {"overlap", Block(0, 1, g_inputA, 64, 1), Block(1, 2, g_inputA + 63, 1, 1), false, "overlaps data block"},
      {"adjacent", Block(0, 1, g_inputA, 32, 1), Block(0, 2, g_inputA + 32, 32, 1), true, ""},
      // a library in two roles hands its table over twice
      {"the same row twice", Block(1, 0, g_inputA, 64, 1), Block(1, 0, g_inputA, 64, 1), true, ""},
      {"same memory twice", Block(0, 1, g_inputA, 16, 4), Block(2, 1, g_inputA, 1, 1), false, "overlaps data block"},
      {"count x size overflow", Block(0, 1, g_inputA, 0x20000000, 16), Block(0, 2, g_inputB, 1, 1), false,
       "exceeds the address space"},
      {"end past 4 GB", Block(0, 1, reinterpret_cast<void*>(0xFFFFFF00u), 0x200, 1), Block(0, 2, g_inputB, 1, 1), false,
       "exceeds the address space"},
  };
  for (const Case& c : cases) {
    DataBlockDef rows[] = {c.a, c.b};
    KwRegistryAddDataBlockTable(2, rows);
    LogCapture log;
    EXPECT_EQ(c.ok ? 0 : -1, ProcessConfiguration(OneRuntime())) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(log.has(c.message, KW_LOG_BASIC)) << c.name;
    }
    // TearDown runs only after the whole loop, so each case has to remove its own rows or they
    // would be checked along with the next case.
    KwRegistryClear();
  }
}

std::vector<std::string> g_bound;
// Stands in for the binding function and records id, size and service. It refuses just
// DataBlockQ6, so one function serves both the success and the failure half of the test.
void* FakeBind(void* address, uint32_t size, const char* id, const struct RetainConfig* config) {
  // Reads the service name as the first pointer in the configuration, so the service has to stay
  // the first member of RetainConfig.
  const char* service = *reinterpret_cast<const char* const*>(config);
  g_bound.push_back(std::string(id) + " " + std::to_string(size) + " " + (service ? service : "-"));
  return std::string(id) == "DataBlockQ6" ? nullptr : address;
}

TEST_F(RegistryTest, RetainBlocksAreBoundUnderTheirNames) {
  KwCoreApi()->KwRetainBind = FakeBind;
  g_bound.clear();
  char service[] = "file";
  // Only the first block carries the RETAIN flag, so only it is bound. Its id joins the type
  // letter and the number, M and 5, and its size is 4 * 2 = 8 bytes.
  DataBlockDef rows[] = {Block(KW_DB_MEMORY | KW_DB_RETAIN, 5, g_memory, 4, 2), Block(KW_DB_INPUT, 6, g_inputA, 4, 1)};
  rows[0].retainService = service;
  KwRegistryAddDataBlockTable(2, rows);
  ASSERT_EQ(0, ProcessConfiguration(OneRuntime()));
  EXPECT_EQ((std::vector<std::string>{"DataBlockM5 8 file"}), g_bound);
  // Without this the first table would be configured again together with the refused one.
  KwRegistryClear();

  DataBlockDef refused[] = {Block(KW_DB_OUTPUT | KW_DB_RETAIN, 6, g_inputB, 4, 1)};
  KwRegistryAddDataBlockTable(1, refused);
  LogCapture log;
  EXPECT_EQ(-1, ProcessConfiguration(OneRuntime()));
  EXPECT_TRUE(log.has("Cannot configure data block DataBlockQ6 as RETAIN", KW_LOG_CONFIG));
}

}  // namespace
