// OscAcquire stepped cycle by cycle: depth, sample layout, prescaler, the
// trigger rules over every IEC type, pre-trigger and single-shot completion.
#include <cmath>
#include <cstring>

#include "osc_fixture.h"

namespace osctest {
namespace {

using namespace osc;

// Steps the sampler by hand and checks what it stores and when it changes state. A test sets up
// channels, trigger and limits with commands, starts, then advances with OscAcquire or Cycles and
// reads the outcome from the parameters, g_acq and the current record. Configuration and
// acquisition are shared globals, so settings come before the start, and the loops request a stop
// before they set up the next case. The sampler reads the variables through their addresses, which
// is why a test can change a static variable between two cycles and find each value in the ring.
struct DepthCase {
  std::vector<uint8_t> types;
  uint32_t wanted;
  uint32_t words;
  uint32_t depth;
};

// The depth is 200000 words divided by the words of one sample, lowered to the samples wanted
// unless that is 0. Two UDINT and one LREAL take 1 + 1 + 2 = 4 words, so 50000 samples fit: 1000
// wanted gives 1000, 50001 wanted still gives 50000. A type shorter than a word takes a whole one.
TEST_F(OscFixture, DepthFollowsTheWordsPerSampleAndTheSamplesWanted) {
  alignas(8) static uint8_t variable[8];
  const DepthCase cases[] = {
      {{kIecUdint, kIecUdint, kIecLreal}, 0, 4, 50000},
      {{kIecUdint, kIecUdint, kIecLreal}, 1000, 4, 1000},
      {{kIecUdint, kIecUdint, kIecLreal}, 50001, 4, 50000},
      {{kIecBool}, 0, 1, 200000},
      {{kIecLint, kIecUlint, kIecLword, kIecLreal, kIecLint, kIecUlint, kIecLword, kIecLreal}, 0, 16, 12500},
      {{kIecString, kIecSint}, 7, 2, 7},
  };
  for (const auto& k : cases) {
    // Takes the channels of the previous case off. Without it the single BOOL would be sampled
    // along with channels 1 and 2 of the case before, and come to more than one word.
    Command(117);
    for (uint32_t ch = 0; ch < k.types.size(); ++ch) Channel(ch, k.types[ch], variable);
    Command(23, k.wanted);
    Start(kRequestFree);
    EXPECT_EQ(g_acq.wordsPerSample, k.words);
    EXPECT_EQ(g_acq.depth, k.depth);
    Request(kRequestStop);
  }
}

TEST_F(OscFixture, SampleHoldsTheBytesOfEachActiveChannelInOrder) {
  alignas(8) static uint8_t bytes[32];
  // Each byte is 0x10 plus its offset, so a sampled word tells where it was read: 0x14131211 comes
  // from offsets 1 to 4.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
  static uint32_t block[4] = {0, 0, 0xB10CB10C, 0};
  fake_.AddDataBlock(KW_DB_MEMORY, 7, block);
  Channel(0, kIecBool, bytes + 1);                   // 4 bytes from the BOOL on
  Channel(2, kIecInt, bytes + 3);                    // unaligned
  Channel(3, kIecLreal, bytes + 8);                  // two words, low address first
  Channel(4, kIecUdint, nullptr);                    // address 0: zeros
  // The channel number is added to the base code: 7 sets the descriptor of channel 6 and 17 its
  // address, which for a data block is the block's number.
  Command(1 + 6, Descr(kIecUdint, kKindMemory, 2));  // block 7, element index 2
  Command(11 + 6, 7);
  Start(kRequestFree);
  Cycles(2);
  const OscAcquisitionRecord& r = CurrentRecord();
  // Channels 1 and 5 are off and leave no gap, while channel 4 has a type but no address and still
  // takes its word. The INT is stored as four bytes from its address, so the upper half, 0x1615,
  // is what lies behind it.
  const uint32_t expected[] = {0x14131211, 0x16151413, 0x1B1A1918, 0x1F1E1D1C, 0, 0xB10CB10C};
  ASSERT_EQ(g_acq.wordsPerSample, 6u);
  for (int s = 0; s < 2; ++s) {
    for (int w = 0; w < 6; ++w) EXPECT_EQ(r.samples[s * 6 + w], expected[w]) << "sample " << s << " word " << w;
  }
  EXPECT_EQ(r.samplesInBlock, 2u);
  EXPECT_EQ(Par(kParSamplesTaken), 2u);
  // The write position is the next free word, 2 samples of 6 words on; the ring's end is one past
  // the last word of the full depth.
  EXPECT_EQ(r.writePos, Addr(&r.samples[12]));
  EXPECT_EQ(r.ringEnd, Addr(&r.samples[6 * g_acq.depth]));
}

// Prescalers 0 and 1 both sample every cycle. With 3, the nine cycles give three samples, taken at
// the third, sixth and ninth cycle and not at the first.
TEST_F(OscFixture, PrescalerSamplesEveryNthCycle) {
  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  for (uint32_t prescaler : {0u, 1u, 3u}) {
    Command(22, prescaler);
    Start(kRequestFree);
    // The counter equals the number of the cycle, so with prescaler 3 the samples must read 3, 6
    // and 9.
    for (counter = 1; counter <= 9; ++counter) OscAcquire();
    const uint32_t every = prescaler < 2 ? 1 : prescaler;
    EXPECT_EQ(Par(kParSamplesTaken), 9 / every) << "prescaler " << prescaler;
    for (uint32_t s = 0; s < 9 / every; ++s) EXPECT_EQ(CurrentRecord().samples[s], every * (s + 1));
    Request(kRequestStop);
  }
}

// One row of the trigger table: a type, the rule and two consecutive values.
struct TriggerRow {
  uint8_t type;
  uint16_t edge;
  uint16_t mode;
  // Level and values are raw bits in the type's own width, so that one table serves signed,
  // unsigned and floating types.
  uint64_t level;
  uint64_t previous;
  uint64_t current;
  bool triggers;
};

// Copies the bytes instead of converting the value: int8_t -3 becomes 0xFD with zeros above, and
// 0.5f keeps its bit pattern where a cast would give 0. T may have at most 8 bytes.
template <typename T>
uint64_t Bits(T value) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof(T));
  return bits;
}

// Per type three values low < mid < high in the type's own order, chosen so
// that a comparison of another signedness or width orders them otherwise.
struct TypeValues {
  uint8_t type;
  // USINT 0x80 read as signed is -128 and would fall below 5. LWORD 0x100000000 cut to 32 bits is
  // 0 and would fall below 0xFFFFFFFF.
  uint64_t low, mid, high;
};

std::vector<TriggerRow> TriggerTable() {
  const TypeValues types[] = {
      {kIecSint, Bits<int8_t>(-3), 0, 2},
      {kIecUsint, 5, 0x80, 0xF0},
      {kIecByte, 5, 0x80, 0xF0},
      {kIecInt, Bits<int16_t>(-3), 0, 2},
      {kIecUint, 5, 0x8000, 0xF000},
      {kIecWord, 5, 0x8000, 0xF000},
      {kIecDint, Bits<int32_t>(-3), 0, 2},
      {kIecUdint, 5, 0x80000000u, 0xF0000000u},
      {kIecDword, 5, 0x80000000u, 0xF0000000u},
      {kIecLint, Bits<int64_t>(-1), 0, 0x100000000ull},
      {kIecUlint, 5, 0x8000000000000000ull, 0xF000000000000000ull},
      {kIecLword, 0xFFFFFFFFull, 0x100000000ull, 0x200000000ull},
      {kIecReal, Bits(-1.5f), Bits(0.5f), Bits(2.0f)},
      {kIecLreal, Bits(-1.5), Bits(0.5), Bits(1e300)},
  };
  std::vector<TriggerRow> rows;
  for (const auto& t : types) {
    // For SINT this is level 0 with -3 followed by 0, which triggers; the next row goes from 0 to
    // 2 and does not, as 0 already was at the level.
    rows.push_back({t.type, kEdgeRising, 0, t.mid, t.low, t.mid, true});    // previous < level <= current
    rows.push_back({t.type, kEdgeRising, 0, t.mid, t.mid, t.high, false});  // previous not below the level
    rows.push_back({t.type, kEdgeRising, 0, t.mid, t.low, t.low, false});
    rows.push_back({t.type, kEdgeFalling, 0, t.mid, t.high, t.mid, true});  // current <= level < previous
    rows.push_back({t.type, kEdgeFalling, 0, t.mid, t.mid, t.low, false});
    rows.push_back({t.type, 7, 0, t.mid, t.high, t.high, true});  // no edge: at once
  }
  // BOOL: the level is 1 rising and 0 falling, whatever is set.
  rows.push_back({kIecBool, kEdgeRising, 0, 0x55, 0, 1, true});
  // Compared with 0x55 no BOOL could ever rise to the level; with 1 in its place, 0 to 1 triggers
  // and 1 to 1 does not.
  rows.push_back({kIecBool, kEdgeRising, 0, 0x55, 1, 1, false});
  rows.push_back({kIecBool, kEdgeFalling, 0, 0x55, 1, 0, true});
  rows.push_back({kIecBool, kEdgeFalling, 0, 0x55, 0, 0, false});
  // STRING and codes outside the list: always true.
  for (uint8_t type : {uint8_t{kIecString}, uint8_t{17}, uint8_t{0}}) {
    // 5 followed by 5 never reaches 100, so a trigger here shows that nothing was compared.
    rows.push_back({type, kEdgeRising, 0, 100, 5, 5, true});
  }
  // Bit mask, whatever the type.
  for (uint8_t type : {uint8_t{kIecWord}, uint8_t{kIecReal}}) {
    // Rising means that all bits of the mask are set now and were not before: 0x2 & 0x6 is 0x2,
    // 0x7 & 0x6 is 0x6. Falling is the reverse: 0x7 to 0x5 loses a bit of the mask, while 0x5 to
    // 0x4 was incomplete already.
    rows.push_back({type, kEdgeRising, kModeMask, 0x6, 0x2, 0x7, true});
    rows.push_back({type, kEdgeRising, kModeMask, 0x6, 0x6, 0x7, false});
    rows.push_back({type, kEdgeFalling, kModeMask, 0x6, 0x7, 0x5, true});
    rows.push_back({type, kEdgeFalling, kModeMask, 0x6, 0x5, 0x4, false});
  }
  return rows;
}

TEST_F(OscFixture, TriggerRulesOverEveryIecType) {
  alignas(8) static uint8_t trigger[16];
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  for (const TriggerRow& row : TriggerTable()) {
    Trigger(row.type, trigger, row.edge, row.level, row.mode);
    Start(kRequestTriggered);
    // The bytes behind a narrow value change too: only the type's own bytes
    // may count.
    memset(trigger, 0xEE, sizeof(trigger));
    // Copies at least one byte, whatever TypeSize gives for a code outside the list such as 17.
    memcpy(trigger, &row.previous, std::max<uint32_t>(TypeSize(row.type), 1));
    OscAcquire();  // the first sample never triggers
    EXPECT_EQ(Par(kParState), kStateArmed);
    memset(trigger, 0x11, sizeof(trigger));
    memcpy(trigger, &row.current, std::max<uint32_t>(TypeSize(row.type), 1));
    OscAcquire();
    EXPECT_EQ(Par(kParState), row.triggers ? kStateTriggered : kStateArmed)
        << "type " << int(row.type) << " edge " << row.edge << " mode " << row.mode << " level " << std::hex
        << row.level << " " << row.previous << " -> " << row.current;
    Request(kRequestStop);
  }
}

// Arriving exactly at the level counts as crossing it, leaving it does not: 99 to 100 triggers at
// level 100, 100 to 101 does not.
TEST_F(OscFixture, RisingIntAndFallingRealAtTheLevel) {
  static int16_t value;
  static float real;
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  struct Step {
    int16_t previous, current;
    bool triggers;
  };
  for (const Step& s : {Step{99, 100, true}, Step{100, 101, false}}) {
    Trigger(kIecInt, &value, kEdgeRising, 100);
    Start(kRequestTriggered);
    value = s.previous;
    OscAcquire();
    value = s.current;
    OscAcquire();
    EXPECT_EQ(Par(kParState) == kStateTriggered, s.triggers) << s.previous << " -> " << s.current;
    Request(kRequestStop);
  }
  Trigger(kIecReal, &real, kEdgeFalling, Bits(0.5f));
  Start(kRequestTriggered);
  real = 1.0f;
  OscAcquire();
  real = 0.5f;
  OscAcquire();
  EXPECT_EQ(Par(kParState), kStateTriggered);
}

TEST_F(OscFixture, TriggerIsTestedOnlyAfterThePreTriggerSamples) {
  static uint32_t variable;
  static uint8_t always = 0;
  Channel(0, kIecUdint, &variable);
  Trigger(kIecByte, &always, 7, 0);  // no edge: the condition always holds
  // Command 26 sets the pre-trigger samples. Positions count from 0, so the 101st sample is the
  // trigger at position 100.
  Command(26, 100);
  Start(kRequestTriggered);
  Cycles(100);
  EXPECT_EQ(Par(kParState), kStateArmed);
  Cycles(1);  // the 101st sample
  EXPECT_EQ(Par(kParState), kStateTriggered);
  EXPECT_EQ(Par(kParTriggerPos), 100u);
}

// Of the 1000 samples wanted, 100 lie before the trigger and 900 from it on, the triggering one
// included. Sample n goes to place n modulo 1000, and 300 samples come before the trigger, so 1200
// are taken and the last 200 overwrite places 0 to 199.
TEST_F(OscFixture, SingleShotCompletesAfterTheDepthFromTheTrigger) {
  static uint32_t counter = 0;
  static int16_t trigger = 0;
  Channel(0, kIecUdint, &counter);
  Trigger(kIecInt, &trigger, kEdgeRising, 1);
  Command(23, 1000);
  Command(26, 100);
  Command(122, 1);
  SetPar(kParAcqId, 77);
  Start(kRequestTriggered);
  for (counter = 0; counter < 300; ++counter) OscAcquire();
  trigger = 1;
  // The first pass, with the counter at 300, is the triggering sample; 899 cycles run here and the
  // single call below takes the 900th.
  for (; counter < 300 + 899; ++counter) OscAcquire();
  EXPECT_EQ(Par(kParState), kStateTriggered) << "899 samples from the trigger on";
  OscAcquire();
  EXPECT_EQ(Par(kParState), kStateIdle);
  EXPECT_EQ(Par(kParLastDoneId), 77u);
  EXPECT_EQ(Par(kParSamplesTaken), 1200u);
  // The triggering sample (counter 300) sits at the trigger position of the
  // ring of 1000 samples.
  const OscAcquisitionRecord& r = CurrentRecord();
  EXPECT_EQ(Par(kParTriggerPos), 300u);
  EXPECT_EQ(r.samples[300], 300u);
  EXPECT_EQ(r.samples[299], 299u) << "the last pre-trigger sample";
  EXPECT_EQ(r.samples[200], 200u) << "the first pre-trigger sample";
  EXPECT_EQ(r.samples[0], 1000u) << "the ring went round";
  EXPECT_EQ(r.samples[199], 1199u) << "the last sample";
  EXPECT_EQ(r.magic, kRecordMagic);
  EXPECT_EQ(r.version, kRecordVersion);
  EXPECT_EQ(r.size, kRecordSize);
  EXPECT_EQ(r.samplesTaken, 1200u);
  EXPECT_EQ(r.triggerPosition, 300u);
  EXPECT_EQ(r.acquisitionId, 77u);
  EXPECT_EQ(r.startTime, now_);
  Cycles(10);
  EXPECT_EQ(Par(kParSamplesTaken), 1200u) << "idle: no more samples";
}

// The first sample has no predecessor and cannot trigger, so the trigger sits at position 1. Ten
// samples from there make 11 in all, and the last of them, value 10, wraps to place 0 of the ring
// of 10.
TEST_F(OscFixture, FreeRunningTriggersAtTheSecondSampleAndKeepsTheDepth) {
  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  Command(23, 10);
  SetPar(kParAcqId, 5);
  Start(kRequestFree);
  for (counter = 0; counter < 11; ++counter) OscAcquire();
  EXPECT_EQ(Par(kParState), kStateIdle);
  EXPECT_EQ(Par(kParTriggerPos), 1u);
  EXPECT_EQ(Par(kParLastDoneId), 5u);
  EXPECT_EQ(CurrentRecord().samples[0], 10u);
}

}  // namespace
}  // namespace osctest
