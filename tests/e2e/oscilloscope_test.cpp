// The oscilloscope end to end, the way the programming environment uses it:
// the minimal host loads the oscilloscope plug-in, the IDE client downloads
// the counter sample, sets up a triggered single-shot acquisition of the
// program's cycle counter through the plug-in's parameters, waits until it
// completes and reads the samples back over the IDE link from the address
// that the plug-in names. The record saved beside them holds the same.
#include "e2e_support.h"

namespace {

using namespace e2e;

// The plug-in's parameters and command codes.
constexpr uint16_t kOscCommand = 65100;
constexpr uint16_t kOscArgument = 65101;
constexpr uint16_t kOscRequest = 65102;
constexpr uint16_t kOscId = 65103;
constexpr uint16_t kOscState = 65104;
constexpr uint16_t kOscTaken = 65105;
constexpr uint16_t kOscTriggerAt = 65106;
constexpr uint16_t kOscCompleted = 65107;
constexpr uint32_t kDone = 170;
enum : uint32_t {
  kSetChannel0 = 1,
  kSetChannel1 = 2,
  kAddress0 = 11,
  kAddress1 = 12,
  kTriggerDescriptor = 20,
  kTriggerAddress = 21,
  kPrescaler = 22,
  kSamplesWanted = 23,
  kEdge = 24,
  kTriggerLevel = 25,
  kPreTrigger = 26,
  kRingSize = 27,
  kSampleArea = 30,
  kClearChannels = 117,
  kSaveFlag = 122,
};
enum : uint32_t { kIdle = 1, kArmed = 2, kStopped = 4 };
constexpr uint32_t kRequestNeutral = 1, kRequestTriggered = 3, kRequestStop = 4;
// Channel descriptors: IEC type UDINT, address kinds.
constexpr uint32_t kUdint = 10;
constexpr uint32_t kAbsolute = 1 << 8;
constexpr uint32_t kRuntimeArea = 6 << 8;
// The counter sample's cycle counter: DATA word 1 (offset 4 of the DATA area);
// DATA word 2 holds the program variant.
constexpr uint32_t kCounterInData = 4 << 4;
constexpr uint32_t kDepth = 200;
constexpr uint32_t kPre = 50;
constexpr uint32_t kWords = 2;
constexpr uint32_t kRecordSize = 800044;
constexpr uint32_t kSampleOffset = 36;

class Oscilloscope : public EndToEnd {
 protected:
  void SetUp() override {
    extraPlugins_ = std::string("    <plugin filename=\"") + KW_E2E_OSCILLA + "\"/>\n";
    EndToEnd::SetUp();
  }

  // A command with its argument, answered by the control task; the result
  // word, or nothing when the command failed or was not answered.
  static bool Command(Ide& ide, uint32_t code, uint32_t argument = 0, uint32_t* result = nullptr) {
    if (!ide.WritePar(kOscArgument, kWireUdint, argument, 4) || !ide.WritePar(kOscCommand, kWireUdint, code, 4))
      return false;
    uint32_t status = code;
    if (!WaitFor([&] { return ide.ReadPar(kOscCommand, kWireUdint, &status) && status != code; }, kStateMs))
      return false;
    if (result != nullptr) *result = ide.Par(kOscArgument);
    return status == kDone;
  }

  static uint32_t State(Ide& ide) { return ide.Par(kOscState, kWireUint); }
};

TEST_F(Oscilloscope, TriggeredSingleShotOfTheCounterReadBackOverTheLink) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Running(host, ide));
  ASSERT_TRUE(ide.Download(first_, kLoadCold)) << host.Output();
  ASSERT_TRUE(ide.Counting());

  // Channel 0 is the counter in runtime 0's DATA area, channel 1 the variant
  // word at its absolute address; the trigger is the counter's rising edge.
  ASSERT_TRUE(Command(ide, kClearChannels));
  ASSERT_TRUE(Command(ide, kSetChannel0, kUdint | kRuntimeArea));
  ASSERT_TRUE(Command(ide, kAddress0, kCounterInData));
  ASSERT_TRUE(Command(ide, kSetChannel1, kUdint | kAbsolute));
  ASSERT_TRUE(Command(ide, kAddress1, KW_E2E_DATA + 8));
  ASSERT_TRUE(Command(ide, kTriggerDescriptor, kUdint | kRuntimeArea));
  ASSERT_TRUE(Command(ide, kTriggerAddress, kCounterInData));
  ASSERT_TRUE(Command(ide, kEdge, 1));
  ASSERT_TRUE(Command(ide, kPrescaler, 1));
  ASSERT_TRUE(Command(ide, kSamplesWanted, kDepth));
  ASSERT_TRUE(Command(ide, kPreTrigger, kPre));
  ASSERT_TRUE(Command(ide, kSaveFlag, 1));
  EXPECT_EQ(State(ide), kIdle);

  // The level lies a little ahead of the counter. Under a heavy load the
  // counter may pass it before the acquisition is armed and has its
  // pre-trigger samples: that attempt is stopped and made again further on.
  uint32_t level = 0;
  uint32_t id = 40;
  bool completed = false;
  for (int attempt = 0; attempt < 4 && !completed; ++attempt) {
    ++id;
    level = ide.Word(KW_E2E_DATA + 4) + 150 + 300 * attempt;
    ASSERT_TRUE(Command(ide, kTriggerLevel, level));
    ASSERT_TRUE(ide.WritePar(kOscId, kWireUdint, id, 4));
    // A start is a change of the request from 1 to 3 between two passes.
    ASSERT_TRUE(ide.WritePar(kOscRequest, kWireUint, kRequestNeutral, 2));
    // A pass runs its command before it reads the request: once a second
    // command is answered, a whole pass has seen the 1.
    ASSERT_TRUE(Command(ide, kRingSize));
    ASSERT_TRUE(Command(ide, kRingSize));
    ASSERT_TRUE(ide.WritePar(kOscRequest, kWireUint, kRequestTriggered, 2));
    ASSERT_TRUE(WaitFor([&] { return State(ide) != kIdle || ide.Par(kOscCompleted) == id; }, kStateMs))
        << "the acquisition does not start";
    bool missed = false;
    completed = WaitFor(
        [&] {
          if (ide.Par(kOscCompleted) == id) return true;
          missed = State(ide) == kArmed && ide.Par(kOscTaken) > kPre && ide.Word(KW_E2E_DATA + 4) > level + 100;
          return missed;
        },
        kStateMs);
    completed = completed && !missed;
    if (!completed) {
      ASSERT_TRUE(ide.WritePar(kOscRequest, kWireUint, kRequestStop, 2));
      ASSERT_TRUE(WaitFor([&] { return State(ide) == kStopped; }, kStateMs));
    }
  }
  ASSERT_TRUE(completed) << "no acquisition triggered at the counter's rising edge\n" << host.Output();
  EXPECT_EQ(State(ide), kIdle) << "a single shot ends idle";

  // The samples, read from the plug-in's record as the IDE reads them.
  const uint32_t taken = ide.Par(kOscTaken);
  const uint32_t triggerWord = ide.Par(kOscTriggerAt);
  uint32_t area = 0;
  ASSERT_TRUE(Command(ide, kSampleArea, 0, &area));
  Bytes ring;
  for (uint32_t at = 0; at < kDepth * kWords * 4; at += 400) {
    Bytes piece;
    ASSERT_TRUE(ide.ReadMem(area + at, 400, &piece)) << "reading the samples at " << std::hex << area + at;
    ring.insert(ring.end(), piece.begin(), piece.end());
  }
  ASSERT_GE(taken, kDepth);
  ASSERT_EQ(triggerWord % kWords, 0u);
  ASSERT_LT(triggerWord, kDepth * kWords);
  // The ring in the order of sampling: the oldest sample is where the next
  // one would go.
  std::vector<uint32_t> counter, variant;
  for (uint32_t i = 0; i < kDepth; ++i) {
    const uint32_t slot = (taken + i) % kDepth;
    counter.push_back(Le(ring, slot * kWords * 4, 4));
    variant.push_back(Le(ring, slot * kWords * 4 + 4, 4));
  }
  // The trigger sample comes after the pre-trigger samples; it is the first
  // at or above the level.
  const uint32_t triggerSlot = triggerWord / kWords;
  EXPECT_EQ((triggerSlot + kDepth - taken % kDepth) % kDepth, kPre);
  EXPECT_GE(counter[kPre], level);
  EXPECT_LT(counter[kPre - 1], level);
  for (uint32_t i = 1; i < kDepth; ++i) {
    ASSERT_GE(counter[i], counter[i - 1]) << "the counter goes back at sample " << i;
  }
  EXPECT_GT(counter.back(), counter.front()) << "the counter moves while it is sampled";
  EXPECT_EQ(variant, std::vector<uint32_t>(kDepth, 1u)) << "the second channel holds the variant word";

  // The saved record holds the header and the same samples.
  const fs::path file = dir_ / "LastAcq_FileSamples.dat";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(file) && fs::file_size(file) == kRecordSize; }, kStateMs));
  const Bytes saved = ReadFile(file);
  ASSERT_EQ(saved.size(), kRecordSize);
  EXPECT_EQ(Le(saved, 0, 4), 0x1122AABBu);
  EXPECT_EQ(Le(saved, 12, 4), taken);
  EXPECT_EQ(Le(saved, 16, 4), triggerWord);
  EXPECT_EQ(Le(saved, 20, 4), id);
  EXPECT_TRUE(std::equal(ring.begin(), ring.end(), saved.begin() + kSampleOffset))
      << "the saved samples differ from the ones read over the link";

  ide.Close();
  StopHost(host);
}

}  // namespace
