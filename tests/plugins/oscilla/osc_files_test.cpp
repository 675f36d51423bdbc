// The last-acquisition files: the description written at a start, the
// samples file written after a single-shot acquisition, and the reload at
// every system start and by command 127.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "osc_fixture.h"
#include "support/FifoFile.h"

namespace osctest {
namespace {

using namespace osc;

// A file that cannot be opened gives an empty vector, so the tests read an empty result as
// "nothing was written".
std::vector<uint8_t> ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the whole file is on disk before a
// reload reads it. An older file of that name is truncated.
void WriteFile(const char* name, const void* data, size_t length) {
  std::ofstream(name, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
}

// A samples file as the plug-in writes it.
std::unique_ptr<OscAcquisitionRecord> Record() {
  auto r = std::make_unique<OscAcquisitionRecord>();
  // Clears padding and unset fields too, since the record goes to disk as raw bytes.
  memset(r.get(), 0, sizeof(*r));
  r->magic = kRecordMagic;
  r->version = kRecordVersion;
  r->size = kRecordSize;
  r->samplesTaken = 1234;
  r->triggerPosition = 56;
  r->acquisitionId = 78;
  r->startTime = 1600000000;
  // Sample 1 is 3, so a test that has zeroed the ring can tell from it whether a file was copied
  // in. Sample 0 is 0 either way.
  for (uint32_t i = 0; i < kRingWords; ++i) r->samples[i] = i * 3;
  return r;
}

TEST_F(OscFixture, ReloadRestoresTheLastAcquisition) {
  auto r = Record();
  WriteFile("LastAcq_FileSamples.dat", r.get(), sizeof(*r));
  WriteFile("LastAcq_FileXml.dat", "<osc/>", 6);
  EXPECT_EQ(OscLoad(), 1u);
  EXPECT_EQ(Par(kParSamplesTaken), 1234u);
  EXPECT_EQ(Par(kParTriggerPos), 56u);
  EXPECT_EQ(Par(kParLastDoneId), 78u);
  EXPECT_EQ(Par(kParStartTime), 1600000000u);
  EXPECT_EQ(memcmp(CurrentRecord().samples, r->samples, sizeof(r->samples)), 0);
  // Command 128 answers the length of the description and 125 its address. The text has no
  // terminator, so the string below is built from exactly 6 characters.
  EXPECT_EQ(Command(128).result, 6u);
  const auto* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(Command(125).result));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, 6), "<osc/>");
}

struct RejectCase {
  const char* name;
  std::function<std::vector<uint8_t>(const OscAcquisitionRecord&)> file;
};

std::vector<uint8_t> Bytes(const OscAcquisitionRecord& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(p, p + sizeof(r));
}

// Each case damages one thing in a record that would otherwise load. OscLoad still returns 1 for a
// rejected file: the result says that the reload was carried out, not that an acquisition was
// found.
TEST_F(OscFixture, ASamplesFileThatIsNotWholeAndOfThisVersionIsNotLoaded) {
  const RejectCase cases[] = {
      {"OneByteShort",
       [](const OscAcquisitionRecord& r) {
         auto b = Bytes(r);
         b.pop_back();
         return b;
       }},
      {"OneByteLong",
       [](const OscAcquisitionRecord& r) {
         auto b = Bytes(r);
         b.push_back(0);
         return b;
       }},
      {"WrongMagic",
       [](const OscAcquisitionRecord& r) {
         auto b = Bytes(r);
         // Only the header differs in this and the next two cases; the length stays right, so the
         // length check alone cannot reject them.
         b[0] ^= 1;
         return b;
       }},
      {"WrongVersion",
       [](const OscAcquisitionRecord& r) {
         auto b = Bytes(r);
         b[4] = 2;
         return b;
       }},
      {"WrongSize",
       [](const OscAcquisitionRecord& r) {
         auto b = Bytes(r);
         // Byte 8 is the low byte of the size field: 0x2C becomes 0x28, so the header claims
         // 800040 bytes in a file of 800044.
         b[8] ^= 4;
         return b;
       }},
      {"Empty", [](const OscAcquisitionRecord&) { return std::vector<uint8_t>{}; }},
  };
  auto r = Record();
  for (const auto& k : cases) {
    const auto file = k.file(*r);
    WriteFile("LastAcq_FileSamples.dat", file.data(), file.size());
    // Clears the first four samples, so that a 3 in samples[1] could only come from the rejected
    // file.
    memset(CurrentRecord().samples, 0, 16);
    EXPECT_EQ(OscLoad(), 1u) << k.name;
    EXPECT_EQ(Par(kParSamplesTaken), 0u) << k.name;
    EXPECT_EQ(Par(kParLastDoneId), 0xFFFFFFFFu) << k.name;
    EXPECT_EQ(CurrentRecord().samples[1], 0u) << k.name;
  }
  remove("LastAcq_FileSamples.dat");
  EXPECT_EQ(OscLoad(), 1u) << "missing";
  EXPECT_EQ(Command(128).result, 0u) << "no description file: no description";
}

TEST_F(OscFixture, ReloadOnlyWhileNoAcquisitionRuns) {
  // Static, because the channel keeps the address and the plug-in is shut down in TearDown, after
  // the test body has returned.
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  auto r = Record();
  WriteFile("LastAcq_FileSamples.dat", r.get(), sizeof(*r));
  Start(kRequestFree);
  EXPECT_EQ(OscLoad(), 0u);
  EXPECT_EQ(Par(kParLastDoneId), 0xFFFFFFFFu);
  Request(kRequestStop);
  // Command 127 only asks for the reload. The pass that answers it leaves the last id alone, and
  // the extra OscManage below does the loading.
  EXPECT_EQ(Command(127).status, kCommandDone);
  EXPECT_EQ(Par(kParLastDoneId), 0xFFFFFFFFu) << "the reload comes at the next pass";
  OscManage();
  EXPECT_EQ(Par(kParLastDoneId), 78u);
}

TEST_F(OscFixture, StartWritesTheDescriptionOncePerAcquisitionId) {
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  // The order matters: 124 makes a buffer of 5 bytes, 125 gives its address to fill, and 126 marks
  // it ready. The start writes it only with the save flag, set by 122, on.
  Command(124, 5);
  memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(Command(125).result)), "hello", 5);
  Command(122, 1);
  Command(126);
  SetPar(kParAcqId, 1);
  Start(kRequestFree);
  EXPECT_EQ(ReadFile("LastAcq_FileXml.dat"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  // With the file gone, only a new write by the next start could bring it back.
  remove("LastAcq_FileXml.dat");
  Request(kRequestStop);
  Start(kRequestFree);  // same id
  EXPECT_TRUE(ReadFile("LastAcq_FileXml.dat").empty());
  Command(122, 0);
  // A new id, so that the save flag alone decides that nothing is written.
  SetPar(kParAcqId, 2);
  Request(kRequestStop);
  Start(kRequestFree);  // save flag off
  EXPECT_TRUE(ReadFile("LastAcq_FileXml.dat").empty());
  Command(122, 1);
  Command(124, 3);  // a new buffer is not ready
  // The id is new and the flag is on again; only the missing command 126 holds the write back.
  SetPar(kParAcqId, 3);
  Request(kRequestStop);
  Start(kRequestFree);
  EXPECT_TRUE(ReadFile("LastAcq_FileXml.dat").empty());
}

TEST_F(OscFixture, ADescriptionThatCannotBeWrittenStartsNothing) {
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  // A directory under the file's name makes opening it for writing fail even for root, which
  // permission bits would not.
  ASSERT_EQ(mkdir("LastAcq_FileXml.dat", 0755), 0);
  Command(124, 5);
  Command(122, 1);
  Command(126);
  SetPar(kParAcqId, 1);
  Start(kRequestFree);
  EXPECT_EQ(Par(kParState), kStateIdle);
  EXPECT_TRUE(fake_.LoggedContaining("cannot write LastAcq_FileXml.dat"));
}

TEST_F(OscFixture, ACompletedAcquisitionIsSavedWhenAsked) {
  static uint32_t counter;
  Channel(0, kIecUdint, &counter);
  Command(23, 10);
  SetPar(kParAcqId, 4);
  Start(kRequestFree);
  // Depth 10 takes 11 cycles: the trigger comes at the second sample, and ten samples are counted
  // from there.
  Cycles(11);
  ASSERT_EQ(Par(kParState), kStateIdle);
  OscManage();
  EXPECT_TRUE(ReadFile("LastAcq_FileSamples.dat").empty()) << "save flag off";

  Command(122, 1);
  // The id is still 4: saving the samples, unlike writing the description, does not need a new
  // one.
  Start(kRequestFree);
  // The loop variable is also the sampled variable, so the sample of cycle k holds k.
  for (counter = 0; counter < 11; ++counter) OscAcquire();
  EXPECT_TRUE(ReadFile("LastAcq_FileSamples.dat").empty()) << "written by the control task";
  OscManage();
  const auto file = ReadFile("LastAcq_FileSamples.dat");
  ASSERT_EQ(file.size(), kRecordSize);
  EXPECT_EQ(memcmp(file.data(), &CurrentRecord(), kRecordSize), 0);

  // What was saved comes back.
  memset(CurrentRecord().samples, 0, 40);
  ASSERT_EQ(OscInit(), 1u);
  EXPECT_EQ(OscLoad(), 1u);
  EXPECT_EQ(Par(kParLastDoneId), 4u);
  EXPECT_EQ(Par(kParSamplesTaken), 11u);
  // The ring has ten places here: values 0 to 9 fill them and the eleventh sample, 10, wraps round
  // to place 0.
  EXPECT_EQ(CurrentRecord().samples[0], 10u);
}

// A FIFO in the place of either file is neither read nor written, and not
// waited for: the reload finds nothing, a start that must write the
// description starts nothing, and the samples are not saved.
TEST_F(OscFixture, AFifoAsALastAcquisitionFileIsNotWaitedFor) {
  static uint32_t counter;
  Channel(0, kIecUdint, &counter);
  // The cases share one plug-in instance and run in order, so flags and buffers set by one are
  // still there for the next.
  const struct {
    const char* file;
    const char* what;
    std::function<void()> call;
    std::function<void()> check;
  } cases[] = {
      {"LastAcq_FileXml.dat", "reload", [&] { EXPECT_EQ(OscLoad(), 1u); },
       [&] { EXPECT_EQ(Command(128).result, 0u) << "no description"; }},
      {"LastAcq_FileSamples.dat", "reload", [&] { EXPECT_EQ(OscLoad(), 1u); },
       [&] { EXPECT_EQ(Par(kParLastDoneId), 0xFFFFFFFFu) << "no acquisition"; }},
      {"LastAcq_FileXml.dat", "start",
       [&] {
         // Without a ready buffer, the save flag and a new id, the start would not touch the file
         // and would succeed.
         Command(124, 5);
         Command(122, 1);
         Command(126);
         SetPar(kParAcqId, 1);
         Start(kRequestFree);
       },
       [&] {
         EXPECT_EQ(Par(kParState), kStateIdle);
         EXPECT_TRUE(fake_.LoggedContaining("cannot write LastAcq_FileXml.dat"));
       }},
      {"LastAcq_FileSamples.dat", "save",
       [&] {
         // Relies on the save flag left on by the case before. The start also writes the
         // description for id 2, which works because that case's FIFO has been removed.
         Command(23, 10);
         SetPar(kParAcqId, 2);
         Start(kRequestFree);
         for (counter = 0; counter < 11; ++counter) OscAcquire();
         OscManage();
       },
       [&] { EXPECT_TRUE(fake_.LoggedContaining("cannot write LastAcq_FileSamples.dat")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at the " + c.what);
    ASSERT_TRUE(kwtest::MakeFifo(c.file));
    EXPECT_TRUE(kwtest::ReturnsDespiteFifo(c.file, c.call));
    c.check();
    // A FIFO left under the description's name would stop the start in the save case, and no
    // samples would be taken.
    unlink(c.file);
  }
}

}  // namespace
}  // namespace osctest
