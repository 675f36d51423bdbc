// OscManage: the command set, the address checks of channels and trigger,
// the value register, the parameter descriptor queries and the state
// requests.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "osc_fixture.h"

namespace osctest {
namespace {

using namespace osc;

// Sends single commands to the plug-in and checks the status and result of the answer, then the
// setting in g_cfg or the memory that the command should have touched. Settings stay in g_cfg from
// one command to the next, so a descriptor and an address are set before the command that uses
// them. Tests of acquisitions go on with Start, Request and Cycles and read the state from the
// parameters. The database hooks are free functions that keep their arguments in globals, since a
// plain function pointer cannot carry a test's own data.
struct QueryCase {
  uint32_t code;
  std::function<uint32_t()> expected;
};

TEST_F(OscFixture, QueriesAnswerIn65101) {
  const QueryCase cases[] = {
      {27, [] { return 200000u; }},
      {28, [] { return 8u; }},
      {29, [] { return 1000000u; }},  // 1000 µs in PLC_STATUS
      {30, [] { return Addr(CurrentRecord().samples); }},
      {121, [] { return 0u; }},
      {123, [] { return 0u; }},
      {128, [] { return 0u; }},
      {136, [] { return 5u; }},
      {137, [] { return 0u; }},
  };
  for (const auto& k : cases) {
    // The argument is a pattern that no query here should return, so a query that leaves it in
    // place is noticed, also where the expected answer is 0.
    const Answer a = Command(k.code, 0xA5A5A5A5);
    EXPECT_EQ(a.status, kCommandDone) << "command " << k.code;
    EXPECT_EQ(a.result, k.expected()) << "command " << k.code;
  }
}

struct SetterCase {
  uint32_t code;
  uint32_t arg;
  std::function<uint32_t()> field;
  // Differs from the argument where the field is narrower: 0x12345 in the 16-bit edge leaves
  // 0x2345, and 0x1FF in the 8-bit save flag leaves 0xFF. The answer still returns the argument
  // whole.
  uint32_t stored;
};

// The channel is part of the code: 1 to 8 set the descriptors of channels 0 to 7, and 11 to 18
// their addresses.
TEST_F(OscFixture, SettersStoreTheirFieldAndLeaveTheArgument) {
  const SetterCase cases[] = {
      {1, Descr(kIecInt, 99), [] { return g_cfg.channelDescr[0]; }, Descr(kIecInt, 99)},
      {8, Descr(kIecUdint, kKindAbsolute), [] { return g_cfg.channelDescr[7]; }, Descr(kIecUdint, kKindAbsolute)},
      {11, 0x1234, [] { return g_cfg.channelAddr[0]; }, 0x1234},  // an unknown kind samples zeros
      {18, Addr(&g_par), [] { return g_cfg.channelAddr[7]; }, Addr(&g_par)},
      {20, Descr(kIecReal, kKindAbsolute), [] { return g_cfg.triggerDescr; }, Descr(kIecReal, kKindAbsolute)},
      {22, 7, [] { return g_cfg.prescaler; }, 7},
      {23, 1000, [] { return g_cfg.samplesWanted; }, 1000},
      {24, 0x12345, [] { return uint32_t{g_cfg.edge}; }, 0x2345},
      {26, 100, [] { return g_cfg.preTrigger; }, 100},
      {55, 0x10001, [] { return uint32_t{g_cfg.mode}; }, 1},
      {118, 0x10001, [] { return uint32_t{g_cfg.streaming}; }, 1},
      {122, 0x1FF, [] { return uint32_t{g_cfg.saveFlag}; }, 0xFF},
      {138, 0xCAFE, [] { return g_cfg.value[1]; }, 0xCAFE},
  };
  for (const auto& k : cases) {
    const Answer a = Command(k.code, k.arg);
    EXPECT_EQ(a.status, kCommandDone) << "command " << k.code;
    EXPECT_EQ(a.result, k.arg) << "command " << k.code;
    EXPECT_EQ(k.field(), k.stored) << "command " << k.code;
  }
  // 20 with trigger address 0 and 21 with the trigger descriptor set: the
  // zero source, accepted.
  EXPECT_EQ(Command(21, 0).status, kCommandDone);
}

// A 64-bit level has to be sent low word first: 25 sets the low word and clears the high one, then
// 19 ORs into the high word. Sent the other way round, the 0xF0 is lost. Two calls of 19 add up,
// 0x10 | 0x01 = 0x11.
TEST_F(OscFixture, TriggerLevelLowClearsHighAndHighIsOred) {
  Command(19, 0xF0);
  EXPECT_EQ(Command(25, 7).status, kCommandDone);
  EXPECT_EQ(g_cfg.levelLow, 7u);
  EXPECT_EQ(g_cfg.levelHigh, 0u);
  Command(19, 0x10);
  Command(19, 0x01);
  EXPECT_EQ(g_cfg.levelHigh, 0x11u);
  EXPECT_EQ(g_cfg.levelLow, 7u);
}

TEST_F(OscFixture, UnknownCodesFailAndChangeNothing) {
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  Command(25, 42);
  for (uint32_t code :
       {9u, 10u, 57u, 64u, 100u, 116u, 119u, 120u, 129u, 130u, 131u, 139u, 150u, 169u, 172u, 1000u, 0xFFFFFFFFu}) {
    // Taken anew for each code, after a channel and a level were set, so that a change is pinned
    // to the code that made it.
    const std::vector<uint8_t> before = Snapshot();
    const Answer a = Command(code, 0x77);
    EXPECT_EQ(a.status, kCommandFailed) << "command " << code;
    EXPECT_EQ(a.result, 0x77u) << "command " << code;
    EXPECT_EQ(Snapshot(), before) << "command " << code;
  }
}

// The status codes are no commands: sent as one, each comes back as it was with its argument
// untouched, so a finished command is not answered again.
TEST_F(OscFixture, ResultCodesAreLeftAlone) {
  for (uint32_t code : {kCommandIdle, kCommandDone, kCommandFailed}) {
    const Answer a = Command(code, 28);
    EXPECT_EQ(a.status, code);
    EXPECT_EQ(a.result, 28u);
  }
}

TEST_F(OscFixture, ClearTakesEveryChannelOff) {
  static uint32_t variable;
  // Fills every channel first, so that the command has a descriptor and an address to clear in
  // each.
  for (uint32_t ch = 0; ch < kChannels; ++ch) Channel(ch, kIecUdint, &variable);
  EXPECT_EQ(Command(117).status, kCommandDone);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    EXPECT_EQ(g_cfg.channelDescr[ch], 0u);
    EXPECT_EQ(g_cfg.channelAddr[ch], 0u);
  }
}

// Memory for the address checks: a page followed by one that is not mapped,
// a read-only page, a runtime's DATA area and a data block.
struct Memory {
  // Maps three pages in one piece and then removes the middle one. Separate mappings would not
  // ensure that the first page ends right at a hole.
  Memory() {
    page = sysconf(_SC_PAGESIZE);
    auto* p =
        static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    base = p;
    munmap(p + page, page);
    // The protection is set on a page never written, so it reads as zeros.
    mprotect(p + 2 * page, page, PROT_READ);
  }
  ~Memory() {
    // The two remaining pages go one by one. Unmapping all three at once would also remove
    // anything that had been mapped into the hole in the meantime.
    munmap(base, page);
    munmap(base + 2 * page, page);
  }
  // Four bytes fit here exactly; an eight-byte value runs four bytes into the hole.
  uint8_t* LastWordOfPage() const { return base + page - 4; }
  uint8_t* Hole() const { return base + page; }
  uint8_t* ReadOnly() const { return base + 2 * page; }
  long page;
  uint8_t* base;
};

struct AddressCase {
  const char* name;
  // Descriptor and address are functions because the addresses exist only once Memory is built.
  // Some address functions also set g_parPtr, so they have to be called before the acquisition
  // starts.
  std::function<uint32_t(const Memory&)> descr;
  std::function<uint32_t(const Memory&)> address;
  bool samplesMemory;  // false: the zero source
};

// What the parameter hook returns for any number and index; the cases choose between mapped memory
// and the hole.
void* g_parPtr = nullptr;
void* ParPtr(uint16_t, uint8_t) { return g_parPtr; }

// The IDE sets a descriptor and its address in either order; both are taken
// as they come, and the pair is judged when an acquisition starts: memory
// that is not mapped is sampled as zeros, so the I/O cycle never reads it.
TEST_F(OscFixture, ChannelAndTriggerAddressesAreJudgedWhenTheAcquisitionStarts) {
  Memory m;
  static uint8_t data[64];
  static uint8_t block[16];
  RuntimeData runtime{};
  runtime.data = data;
  // With 64 bytes, a UDINT at offset 60 is the last that fits, 60 + 4 = 64. Element index 1 moves
  // it to 64 to 67, beyond the area. The cases give the offset shifted left by 4 bits.
  runtime.dataSize = sizeof(data);
  fake_.runtimes.push_back(&runtime);
  fake_.AddDataBlock(KW_DB_INPUT, 5, block);
  // The element index counts in units of the type: INT with index 2 starts 2 x 2 = 4 bytes on,
  // which from the last word of the page is the first byte of the hole.
  const AddressCase cases[] = {
      {"MappedVariable", [](const Memory&) { return Descr(kIecUdint, kKindAbsolute); },
       [](const Memory& mm) { return Addr(mm.base); }, true},
      {"NotMapped", [](const Memory&) { return Descr(kIecUdint, kKindAbsolute); },
       [](const Memory& mm) { return Addr(mm.Hole()); }, false},
      {"LowPage", [](const Memory&) { return Descr(kIecUdint, kKindAbsolute); }, [](const Memory&) { return 0x1000u; },
       false},
      {"FourBytesBeforeAHole", [](const Memory&) { return Descr(kIecDint, kKindAbsolute); },
       [](const Memory& mm) { return Addr(mm.LastWordOfPage()); }, true},
      {"EightBytesRunIntoAHole", [](const Memory&) { return Descr(kIecLreal, kKindAbsolute); },
       [](const Memory& mm) { return Addr(mm.LastWordOfPage()); }, false},
      {"ElementIndexRunsIntoAHole", [](const Memory&) { return Descr(kIecInt, kKindAbsolute, 2); },
       [](const Memory& mm) { return Addr(mm.LastWordOfPage()); }, false},
      {"ReadOnlyIsReadable", [](const Memory&) { return Descr(kIecUdint, kKindAbsolute); },
       [](const Memory& mm) { return Addr(mm.ReadOnly()); }, true},
      {"AddressZeroSamplesZeros", [](const Memory&) { return Descr(kIecUdint, kKindAbsolute); },
       [](const Memory&) { return 0u; }, false},
      {"UnknownKindSamplesZeros", [](const Memory&) { return Descr(kIecUdint, 9); },
       [](const Memory& mm) { return Addr(mm.Hole()); }, false},
      {"RuntimeDataArea", [](const Memory&) { return Descr(kIecUdint, kKindRuntimeArea); },
       [](const Memory&) { return (60u << 4) | 0u; }, true},
      {"RuntimeAreaElementBeyondItsSize", [](const Memory&) { return Descr(kIecUdint, kKindRuntimeArea, 1); },
       [](const Memory&) { return (60u << 4) | 0u; }, false},
      {"RuntimeAreaOffsetBeyondItsSizeFindsNothing", [](const Memory&) { return Descr(kIecUdint, kKindRuntimeArea); },
       [](const Memory&) { return (64u << 4) | 0u; }, false},
      {"InputBlock", [](const Memory&) { return Descr(kIecUdint, kKindInput); }, [](const Memory&) { return 5u; },
       true},
      {"ParameterVariableNotMapped", [](const Memory&) { return Descr(kIecUdint, kKindParameter); },
       [](const Memory& mm) {
         g_parPtr = mm.Hole();
         return 0x00010203u;
       },
       false},
      {"ParameterVariable", [](const Memory&) { return Descr(kIecUdint, kKindParameter); },
       [](const Memory& mm) {
         // The parameter number and index are those of the case before; the other result comes
         // from the pointer the hook returns.
         g_parPtr = mm.base;
         return 0x00010203u;
       },
       true},
      {"ChannelOffTakesAnyAddress", [](const Memory&) { return Descr(0, kKindAbsolute); },
       [](const Memory& mm) { return Addr(mm.Hole()); }, true},
  };
  fake_.AddFunction("Database_GetParPtr", reinterpret_cast<void*>(ParPtr));
  for (const auto& k : cases) {
    // Keeps the pointer of one parameter case from reaching the next.
    g_parPtr = nullptr;
    // Channel 2, address first, then descriptor; the trigger, descriptor
    // first.
    Command(117);
    // Channel 2 is reached with 11 + 2 for the address and 1 + 2 for the descriptor. Each command
    // is accepted even where the pair points into the hole.
    EXPECT_EQ(Command(13, k.address(m)).status, kCommandDone) << k.name;
    EXPECT_EQ(Command(3, k.descr(m)).status, kCommandDone) << k.name;
    EXPECT_EQ(g_cfg.channelAddr[2], k.address(m)) << k.name;
    EXPECT_EQ(Command(20, k.descr(m)).status, kCommandDone) << k.name;
    EXPECT_EQ(Command(21, k.address(m)).status, kCommandDone) << k.name;
    EXPECT_EQ(g_cfg.triggerDescr, k.descr(m)) << k.name;
    if ((k.descr(m) & 0xFF) == 0) continue;  // no active channel: nothing starts

    // Resolves the channel and the trigger to their sources; whatever cannot be read becomes
    // kZeroSource for both alike.
    Start(kRequestTriggered);
    ASSERT_EQ(Par(kParState), kStateArmed) << k.name;
    ASSERT_EQ(g_acq.activeCount, 1u) << k.name;
    EXPECT_EQ(g_acq.active[0].source != kZeroSource, k.samplesMemory) << k.name;
    EXPECT_EQ(g_acq.triggerSource != kZeroSource, k.samplesMemory) << k.name;
    // A source left pointing into the hole would end the test with a memory fault here.
    Cycles(3);  // the sampler reads what was resolved
    Request(kRequestStop);
  }
}

// The value register: 64-bit through 138 and 134, read back with 135 and 137.
TEST_F(OscFixture, ValueRegisterWritesAndReadsVariables) {
  // 133 and 132 choose the variable, 138 sets the high word, and 134 adds the low word and writes.
  // So 138 has to come before 134, or the write goes out without its high half.
  alignas(8) static uint8_t bytes[16];
  memset(bytes, 0xEE, sizeof(bytes));
  EXPECT_EQ(Command(133, Descr(kIecLint, kKindAbsolute)).status, kCommandDone);
  EXPECT_EQ(Command(132, Addr(bytes)).status, kCommandDone);
  EXPECT_EQ(Command(138, 0x01020304).status, kCommandDone);
  EXPECT_EQ(Command(134, 0x0A0B0C0D).status, kCommandDone);
  uint64_t stored;
  memcpy(&stored, bytes, 8);
  EXPECT_EQ(stored, 0x010203040A0B0C0Dull);
  // The byte behind the eight written must keep its filling.
  EXPECT_EQ(bytes[8], 0xEE);

  memcpy(bytes, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  // 135 does the reading and answers with the low word; 137 then hands out the high word kept from
  // that read, so it has to follow 135.
  const Answer low = Command(135);
  EXPECT_EQ(low.status, kCommandDone);
  EXPECT_EQ(low.result, 0x44332211u);
  EXPECT_EQ(Command(137).result, 0x88776655u);

  // A 2-byte value at an odd address, written byte by byte; 134 ORs into the
  // low word and writes each time.
  EXPECT_EQ(Command(133, Descr(kIecInt, kKindAbsolute)).status, kCommandDone);
  // Nothing of the earlier value may be left in the register by the next write, since 134 ORs:
  // 0x0D | 0x34 would store 0x3D. The two writes then build 0x0034 | 0x1200 = 0x1234.
  EXPECT_EQ(Command(132, Addr(bytes + 9)).status, kCommandDone);
  EXPECT_EQ(Command(134, 0x0034).status, kCommandDone);
  EXPECT_EQ(Command(134, 0x1200).status, kCommandDone);
  EXPECT_EQ(bytes[9], 0x34);
  EXPECT_EQ(bytes[10], 0x12);
  EXPECT_EQ(bytes[11], 0xEE);
  // Two bytes are read and the rest of the word is zero, although 0xEE follows them in memory.
  EXPECT_EQ(Command(135).result, 0x1234u);
}

// A bad address shows in the status of the access itself, unlike a channel, which takes it and
// samples zeros. Reading and writing are judged apart: the read-only page refuses 134 and still
// answers 135.
TEST_F(OscFixture, ValueAccessToNothingOrUnmappedMemoryFails) {
  Memory m;
  struct Case {
    const char* name;
    uint32_t descr;
    uint32_t address;
    uint32_t write;
    uint32_t read;
  } cases[] = {
      {"AddressZero", Descr(kIecUdint, kKindAbsolute), 0, kCommandFailed, kCommandFailed},
      {"NotMapped", Descr(kIecUdint, kKindAbsolute), Addr(m.Hole()), kCommandFailed, kCommandFailed},
      {"ReadOnly", Descr(kIecUdint, kKindAbsolute), Addr(m.ReadOnly()), kCommandFailed, kCommandDone},
      {"EightBytesIntoAHole", Descr(kIecLword, kKindAbsolute), Addr(m.LastWordOfPage()), kCommandFailed,
       kCommandFailed},
      {"UnknownKind", Descr(kIecUdint, 0), Addr(m.base), kCommandFailed, kCommandFailed},
  };
  for (const auto& k : cases) {
    Command(133, k.descr);
    Command(132, k.address);
    EXPECT_EQ(Command(134, 1).status, k.write) << k.name;
    EXPECT_EQ(Command(135).status, k.read) << k.name;
  }
}

struct ParCall {
  uint16_t number;
  uint8_t index;
  uint32_t size;
  uint64_t value;
};
// The calls in the order the hooks received them. The result below is what both hooks return: 0
// makes the command succeed, 3 makes it fail.
std::vector<ParCall> g_parCalls;
uint32_t g_parResult = 0;
uint32_t WritePar(uint16_t number, uint8_t index, void* value, uint32_t size) {
  uint64_t v = 0;
  // Takes eight bytes whatever the size says, so the caller's buffer must have that many.
  memcpy(&v, value, 8);
  g_parCalls.push_back({number, index, size, v});
  return g_parResult;
}
uint32_t ReadPar(uint16_t number, uint8_t index, void* value, uint32_t size) {
  g_parCalls.push_back({number, index, size, 0});
  const uint64_t v = 0x1122334455667788ull;
  // Fills both words of the caller's value even for a size of 4, so that the test can look for
  // each half.
  memcpy(value, &v, 8);
  return g_parResult;
}

TEST_F(OscFixture, ParameterVariablesGoThroughTheDatabaseHooks) {
  Command(133, Descr(kIecDint, kKindParameter));
  Command(132, 0x00070123);  // parameter 0x123, index 7
  // Both commands must fail while no hook is registered, so the hooks are added only after these
  // two checks.
  EXPECT_EQ(Command(134, 5).status, kCommandFailed) << "without the write hook";
  EXPECT_EQ(Command(135).status, kCommandFailed) << "without the read hook";

  fake_.AddFunction("Database_WriteParameter", reinterpret_cast<void*>(WritePar));
  fake_.AddFunction("Database_ReadParameter", reinterpret_cast<void*>(ReadPar));
  g_parCalls.clear();
  g_parResult = 0;
  EXPECT_EQ(Command(134, 5).status, kCommandDone);
  const Answer read = Command(135);
  EXPECT_EQ(read.status, kCommandDone);
  EXPECT_EQ(read.result, 0x55667788u);
  EXPECT_EQ(Command(137).result, 0x11223344u);
  // One write and one read: 137 answers from the register and calls no hook.
  ASSERT_EQ(g_parCalls.size(), 2u);
  EXPECT_EQ(g_parCalls[0].number, 0x123);
  EXPECT_EQ(g_parCalls[0].index, 7);
  EXPECT_EQ(g_parCalls[0].size, 4u);
  EXPECT_EQ(g_parCalls[0].value, 5u);
  g_parResult = 3;
  EXPECT_EQ(Command(134, 5).status, kCommandFailed);
  EXPECT_EQ(Command(135).status, kCommandFailed);
}

uint8_t g_descr[40];
uint16_t g_descrNumber;
uint8_t g_descrIndex;
// Returns the same descriptor for every parameter and notes which one was asked for.
const uint8_t* GetDescr(uint16_t number, uint8_t index) {
  g_descrNumber = number;
  g_descrIndex = index;
  return g_descr;
}

TEST_F(OscFixture, ParameterDescriptorQueriesPassFieldsAndMapTypes) {
  EXPECT_EQ(Command(31).status, kCommandFailed) << "without the hook";
  fake_.AddFunction("Database_GetDescr", reinterpret_cast<void*>(GetDescr));
  // The queries take the parameter from the channel's address alone: the number in the low 16
  // bits, the index above them. No descriptor of the channel is set here.
  Command(11 + 5, 0x00030456);  // channel 5: parameter 0x456, index 3
  // Commands 31 and up return the word at byte 32 of the descriptor and 39 and up the one at byte
  // 36, low byte first, each with the channel added to the code.
  memcpy(g_descr + 32, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  Answer a = Command(31 + 5);
  EXPECT_EQ(a.status, kCommandDone);
  EXPECT_EQ(a.result, 0x04030201u);
  EXPECT_EQ(g_descrNumber, 0x456);
  EXPECT_EQ(g_descrIndex, 3);
  EXPECT_EQ(Command(39 + 5).result, 0x08070605u);
  // Parameter type codes to IEC type codes, bytes 3 and 4 of the descriptor.
  const uint8_t iec[] = {0, 1, 4, 5, 7, 9, 10, 15, 17, 0, 4, 12, 13, 0, 0};
  for (uint8_t type = 0; type < sizeof(iec); ++type) {
    g_descr[3] = type;
    g_descr[4] = 12;
    a = Command(47 + 5);
    EXPECT_EQ(a.status, kCommandDone);
    // The answer holds the mapped type in its second byte and byte 4 of the descriptor plus one in
    // its lowest: type 2 maps to 4, so with 12 it is 0x040D.
    EXPECT_EQ(a.result, (uint32_t{iec[type]} << 8) | 13u) << "type " << int(type);
  }
  // A type beyond the table maps to 0, which leaves just the 13.
  g_descr[3] = 200;
  EXPECT_EQ(Command(47 + 5).result, 13u);
}

TEST_F(OscFixture, DescriptionBufferIsAllocatedAndReported) {
  EXPECT_EQ(Command(124, 100).status, kCommandDone);
  EXPECT_EQ(Command(128).result, 100u);
  // The buffer's address travels as a 32-bit result and is widened again for the pointer.
  const uint32_t address = Command(125).result;
  ASSERT_NE(address, 0u);
  const auto* buffer = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i], 0);
  EXPECT_EQ(Command(126).status, kCommandDone);
  EXPECT_TRUE(g_cfg.descriptionReady);
  // A size that cannot be allocated leaves no buffer; the description is no
  // longer ready.
  EXPECT_EQ(Command(124, 0xFFFFFFF0u).status, kCommandDone);
  // Command 124 reports done even when it got no memory, so a caller learns of it from the size or
  // the address, both 0.
  EXPECT_EQ(Command(128).result, 0u);
  EXPECT_EQ(Command(125).result, 0u);
  EXPECT_FALSE(g_cfg.descriptionReady);
}

// Command 56 is accepted while armed and refused when idle or already triggered; 127 is accepted
// when idle and refused while armed.
TEST_F(OscFixture, ForceTriggerAndReloadDependOnTheState) {
  static uint32_t variable;
  static int16_t trigger = 0;
  Channel(0, kIecUdint, &variable);
  Trigger(kIecInt, &trigger, kEdgeRising, 100);
  EXPECT_EQ(Command(56).status, kCommandFailed) << "idle";
  EXPECT_EQ(Command(127).status, kCommandDone) << "idle";
  Start(kRequestTriggered);
  ASSERT_EQ(Par(kParState), kStateArmed);
  EXPECT_EQ(Command(127).status, kCommandFailed) << "armed";
  Cycles(5);
  EXPECT_EQ(Par(kParState), kStateArmed) << "the level is never reached";
  EXPECT_EQ(Command(56).status, kCommandDone);
  // The forced trigger takes effect in the next sampling cycle, not in the command itself.
  Cycles(1);
  EXPECT_EQ(Par(kParState), kStateTriggered);
  EXPECT_EQ(Command(56).status, kCommandFailed) << "triggered";
}

// A request starts an acquisition when it changes from 1. Repeating 2 does not start over, and
// going from 4 straight to 2 does nothing.
TEST_F(OscFixture, StartsOnlyOnAChangeFromIdle) {
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  Start(kRequestFree);
  EXPECT_EQ(Par(kParState), kStateArmed);
  EXPECT_EQ(Par(kParStartTime), now_);
  Cycles(5);
  EXPECT_EQ(Par(kParSamplesTaken), 5u);
  Request(kRequestFree);  // stays 2: no new start
  EXPECT_EQ(Par(kParSamplesTaken), 5u);
  Request(kRequestStop);
  EXPECT_EQ(Par(kParState), kStateStopped);
  Cycles(3);
  EXPECT_EQ(Par(kParSamplesTaken), 5u) << "no sampling when stopped";
  Request(kRequestFree);  // from 4, not from 1: nothing
  EXPECT_EQ(Par(kParState), kStateStopped);
  Start(kRequestFree);
  EXPECT_EQ(Par(kParState), kStateArmed);
  // The count stays readable after a stop and goes back to 0 with the next start.
  EXPECT_EQ(Par(kParSamplesTaken), 0u);
}

// With no channel on, a sample would have no words and so no depth could be worked out; either
// kind of start leaves the state idle.
TEST_F(OscFixture, WithoutActiveChannelsAStartLeavesTheState) {
  Start(kRequestFree);
  EXPECT_EQ(Par(kParState), kStateIdle);
  Start(kRequestTriggered);
  EXPECT_EQ(Par(kParState), kStateIdle);
}

}  // namespace
}  // namespace osctest
