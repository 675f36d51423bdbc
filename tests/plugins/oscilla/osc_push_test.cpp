// The push side on a fake core: the "push" command, the close callback, the
// blocks handed from the sampler to the push thread, the push thread itself
// and the start and stop of the plug-in.
#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "KwLittleEndian.h"
#include "kw_thread.h"
#include "osc_fixture.h"
#include "support/WaitFor.h"

namespace osctest {
namespace {

using namespace osc;

// Walks each command table the plug-in registered with the fake core up to the entry whose name is
// null, which ends a table. The name is compared by its stored length, so it need not be
// zero-terminated.
GdbCommandHandler PushHandler(const FakeExecApi& fake) {
  for (const GdbCommand* table : fake.commandTables) {
    for (const GdbCommand* e = table; e->name != nullptr; ++e) {
      if (std::string(e->name, e->nameLength) == "push") return e->handler;
    }
  }
  return nullptr;
}

// What one "push" call answered: data (a 32-bit number) or a bare status.
struct Reply {
  uint8_t status;
  // Wider than the 32-bit number in the reply, so an answer of 0xFFFFFFFF would still differ from
  // -1.
  int64_t value;  // -1: no data
  bool operator==(const Reply& o) const { return status == o.status && value == o.value; }
};

class Push : public OscFixture {
 protected:
  // Calls the handler directly, without an IDE server, and reads the reply that the fake core
  // recorded last. A missing handler or a wrong number of replies fails the test and gives {0xFF,
  // -1}, so that no reply is read that is not there.
  Reply Call(GdbConnection* c, const std::vector<uint8_t>& args) {
    GdbCommandHandler handler = PushHandler(fake_);
    EXPECT_NE(handler, nullptr);
    if (handler == nullptr) return {0xFF, -1};
    const size_t before = fake_.replies.size();
    handler(args.data(), static_cast<uint32_t>(args.size()), c);
    EXPECT_EQ(fake_.replies.size(), before + 1) << "one reply per call";
    if (fake_.replies.size() != before + 1) return {0xFF, -1};
    const auto& r = fake_.replies.back();
    EXPECT_EQ(r.connection, c);
    if (r.data.empty()) return {r.status, -1};
    EXPECT_EQ(r.data.size(), 4u);
    return {r.status, LeGet32(r.data.data())};
  }
  GdbConnection first_{}, second_{};
  // The two connections need different socket numbers, because SubscriberSocket() and the close
  // callback identify a subscriber by its socket.
  void SetUp() override {
    OscFixture::SetUp();
    first_.socket = 21;
    second_.socket = 22;
  }
};

// GoogleTest finds this function by argument lookup when a comparison fails. The status is
// converted to int because a uint8_t would be printed as a character.
void PrintTo(const Reply& r, std::ostream* os) { *os << "status " << int(r.status) << " value " << r.value; }

TEST_F(Push, CommandSubscribesAndUnsubscribes) {
  struct Row {
    GdbConnection* connection;
    std::vector<uint8_t> args;
    Reply reply;
    int32_t subscriber;
  };
  // The rows depend on their order: each starts with the subscriber the row before it left. Bytes
  // 1 and 2 are the sub-command, low byte first, so {0, 1, 0} is 1 and {0, 0, 1} is 256. The
  // unsubscribe near the end comes from the second connection and still removes the first one's
  // subscription.
  const Row rows[] = {
      {&first_, {0, 1, 0}, {GDB_STATUS_OK, 2}, -1},   // unsubscribe without subscriber
      {&first_, {0, 0, 0}, {GDB_STATUS_OK, 0}, 21},   // subscribe
      {&second_, {0, 0, 0}, {GDB_STATUS_OK, 1}, 21},  // a subscriber exists
      {&first_, {0, 0, 0}, {GDB_STATUS_OK, 1}, 21},   // also for itself
      {&first_, {1, 0, 0}, {GDB_STATUS_OK, 3}, 21},   // byte 0 not 0
      {&first_, {0, 2, 0}, {GDB_STATUS_UNKNOWN, -1}, 21},
      {&first_, {0, 0, 1}, {GDB_STATUS_UNKNOWN, -1}, 21},  // 256
      {&first_, {}, {GDB_STATUS_FAILED, -1}, 21},          // too short to hold the sub-command
      {&first_, {0, 1}, {GDB_STATUS_FAILED, -1}, 21},
      {&second_, {0, 1, 0, 99}, {GDB_STATUS_OK, 0}, -1},  // unsubscribe; bytes behind do not matter
      {&second_, {0, 0, 0}, {GDB_STATUS_OK, 0}, 22},
  };
  int line = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(Call(row.connection, row.args), row.reply) << "row " << line;
    EXPECT_EQ(SubscriberSocket(), row.subscriber) << "row " << line;
    ++line;
  }
}

// The close callback must compare sockets: closing 22 leaves the acquisition armed, closing 21
// stops it and frees the place, so that the second connection can then subscribe.
TEST_F(Push, ClosingTheSubscriberStopsTheAcquisition) {
  static uint32_t variable;
  Channel(0, kIecUdint, &variable);
  Call(&first_, {0, 0, 0});
  Start(kRequestFree);
  OscConnectionClosed(22);  // not the subscriber
  EXPECT_EQ(Par(kParState), kStateArmed);
  EXPECT_EQ(SubscriberSocket(), 21);
  OscConnectionClosed(21);
  EXPECT_EQ(Par(kParState), kStateStopped);
  EXPECT_EQ(SubscriberSocket(), -1);
  EXPECT_EQ(Call(&second_, {0, 0, 0}), (Reply{GDB_STATUS_OK, 0}));
}

struct BlockCase {
  uint32_t periodUs;
  uint32_t prescaler;
  std::vector<uint8_t> types;
  uint32_t block;
};

// The expected size is the smaller of one second of samples and what fits in 2000 bytes, rounded
// down. A UDINT takes 4 bytes and an LREAL 8, so eight LREALs make 64 bytes a sample and 2000 / 64
// gives 31. Where the rate is unknown or below one per second, the byte limit alone decides.
TEST_F(Push, BlockSizeFollowsTheSampleRateAndTheMessageSize) {
  alignas(8) static uint8_t variable[8];
  const BlockCase cases[] = {
      {1000, 1, {kIecUdint}, 500},                        // 1000 per second, 2000 bytes at most
      {1000, 0, {kIecUdint}, 500},                        // prescaler 0 counts as 1
      {1000, 1, {kIecUdint, kIecLreal, kIecUdint}, 125},  // 4 words
      {100000, 1, {kIecUdint}, 10},                       // 10 per second
      {100000, 20, {kIecUdint}, 500},                     // 0.5 per second: not a number of samples
      {0, 1, {kIecUdint, kIecUdint, kIecUdint}, 166},     // no I/O period known
      {250, 1, {kIecLreal, kIecLreal, kIecLreal, kIecLreal, kIecLreal, kIecLreal, kIecLreal, kIecLreal}, 31},
  };
  for (const auto& k : cases) {
    status_.ioPeriodUs = k.periodUs;
    ASSERT_EQ(Init(), 1u);
    for (uint32_t ch = 0; ch < k.types.size(); ++ch) Channel(ch, k.types[ch], variable);
    Command(22, k.prescaler);
    Command(118, 1);
    Start(kRequestFree);
    EXPECT_EQ(g_acq.blockSize, k.block) << k.periodUs << " us, prescaler " << k.prescaler << ", " << k.types.size()
                                        << " channels";
    // The stop and the next Init must clear the channels between them. If the three channels of
    // the third case stayed, the fifth would get 125 samples instead of 500.
    OscShutdown();
  }
}

// 1200 samples make two full blocks of 500 and leave 200 in the current record. The rest must not
// be sent before its block is full.
TEST_F(Push, StreamingPushesFullBlocksToTheSubscriber) {
  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  Command(118, 1);
  SetPar(kParAcqId, 9);
  Call(&first_, {0, 0, 0});
  Start(kRequestFree);
  EXPECT_EQ(Par(kParLastDoneId), 9u) << "streaming: the id is the last completed one at once";
  // The loop variable is also the sampled variable, so sample n holds the value n and a lost or
  // repeated sample shows up in the data. Pushing after each cycle keeps a record free for the
  // sampler.
  for (counter = 1; counter <= 1200; ++counter) {
    OscAcquire();
    PushFilledRecords();
  }
  const auto pieces = fake_.Flushed();
  ASSERT_EQ(pieces.size(), 2u);
  for (uint32_t b = 0; b < 2; ++b) {
    const auto& piece = pieces[b].bytes;
    EXPECT_EQ(pieces[b].connection, &first_);
    // 8 bytes of header, the sample count and its complement, and 500 samples of 4 bytes.
    ASSERT_EQ(piece.size(), 2008u);
    EXPECT_EQ(LeGet32(&piece[0]), 500u);
    EXPECT_EQ(LeGet32(&piece[4]), ~500u);
    // The values run on across the blocks: block 0 holds 1 to 500 and block 1 starts at 1 * 500 +
    // 0 + 1 = 501.
    for (uint32_t s = 0; s < 500; ++s) ASSERT_EQ(LeGet32(&piece[8 + 4 * s]), b * 500 + s + 1) << "block " << b;
  }
  // Command 121 answers the number of samples pushed, which leaves out the 200 still being
  // collected.
  EXPECT_EQ(Command(121).result, 1000u);
  EXPECT_EQ(Par(kParState), kStateTriggered) << "a stream runs until it is stopped";
  EXPECT_EQ(Par(kParSamplesTaken), 1200u);
  EXPECT_EQ(CurrentRecord().samplesInBlock, 200u);
}

TEST_F(Push, BlocksAreCountedAsPushedAlsoWithoutSubscriber) {
  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  Command(118, 1);
  Start(kRequestFree);
  // Exactly one block; with one cycle fewer there would be nothing to push.
  Cycles(500);
  PushFilledRecords();
  EXPECT_TRUE(fake_.Flushed().empty());
  EXPECT_EQ(Command(121).result, 500u);
}

// The push thread stands in the send of a block: the sampler goes on in the
// other record, and drops what it cannot hand over, never touching the
// record being sent.
std::atomic<bool> g_holdPush{false};
// Set from inside the send, so the test knows that the pusher has taken the record before it lets
// the sampler go on.
std::atomic<bool> g_pushHeld{false};
// Blocks at the first byte until the test clears g_holdPush; after that the remaining bytes pass
// without waiting. The bytes themselves are discarded.
void HeldPutChar(GdbConnection*, uint32_t) {
  g_pushHeld.store(true);
  while (g_holdPush.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
std::vector<uint8_t> g_sentCopy;
void CopyPutChar(GdbConnection*, uint32_t byte) { g_sentCopy.push_back(static_cast<uint8_t>(byte)); }
// The replacement send functions do not use the fake core's buffer, so there is nothing to flush.
void NoFlush(GdbConnection*) {}

TEST_F(Push, TheSamplerNeverWritesTheRecordBeingSent) {
  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  Command(118, 1);
  Call(&first_, {0, 0, 0});
  Start(kRequestFree);
  for (counter = 1; counter <= 500; ++counter) OscAcquire();  // block 1 in record 0
  ASSERT_EQ(g_acq.owner[0].load(), kRecordFilled);
  KwExecAPI held = fake_.api;
  held.GdbPutChar = HeldPutChar;
  held.GdbFlush = NoFlush;
  KwModSetApi(&held);
  // Must be set before the thread starts, or the send could run through before the sampler gets
  // its turn.
  g_holdPush.store(true);
  g_pushHeld.store(false);
  std::thread pusher(PushFilledRecords);
  while (!g_pushHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Copied while the pusher is held at its first byte, as the reference for what the record must
  // still contain afterwards.
  const std::vector<uint32_t> sending(g_records[0].samples, g_records[0].samples + 500);
  for (; counter <= 1500; ++counter) OscAcquire();  // two more blocks: nowhere to hand them
  EXPECT_EQ(std::vector<uint32_t>(g_records[0].samples, g_records[0].samples + 500), sending);
  EXPECT_EQ(g_records[0].samplesInBlock, 500u);
  // Values 501 to 1000 and 1001 to 1500 each fill record 1 while record 0 is still being sent.
  // Neither can be handed over, so the sampler starts record 1 again both times.
  EXPECT_EQ(g_acq.blocksDropped.load(), 2u);
  EXPECT_EQ(g_acq.current, 1u);
  g_holdPush.store(false);
  // The record is given back after its last byte, so its owner can be checked once the pusher has
  // ended.
  pusher.join();
  EXPECT_EQ(g_acq.owner[0].load(), kRecordFree);

  // The next block goes to record 0 again and is sent whole.
  held.GdbPutChar = CopyPutChar;
  KwModSetApi(&held);
  g_sentCopy.clear();
  for (; counter <= 2000; ++counter) OscAcquire();
  PushFilledRecords();
  ASSERT_EQ(g_sentCopy.size(), 2008u);
  // The block starts at 1501: the two dropped blocks leave a gap of whole blocks, and no older
  // sample is mixed in.
  for (uint32_t s = 0; s < 500; ++s) ASSERT_EQ(LeGet32(&g_sentCopy[8 + 4 * s]), 1501 + s);
}

// Here the first block is filled but its sending has not begun, so the sampler may take its record
// back. Values 1 to 500 are dropped and 501 to 1000 are sent, whereas a record already in the send
// keeps its place and the newer block is lost.
TEST_F(Push, ABlockNotTakenInTimeGivesWayToTheNewerOne) {
  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  Command(118, 1);
  Call(&first_, {0, 0, 0});
  Start(kRequestFree);
  for (counter = 1; counter <= 1000; ++counter) OscAcquire();
  EXPECT_EQ(g_acq.blocksDropped.load(), 1u);
  PushFilledRecords();
  const auto pieces = fake_.Flushed();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(LeGet32(&pieces[0].bytes[8]), 501u);
  EXPECT_EQ(Command(121).result, 500u);
}

// Threads of this process by name: their ids.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
  // Linux keeps at most 15 characters of a thread name, which "OSCDataPushTask" just fills; a
  // longer name would not be found here. An unreadable directory gives an empty list, the same as
  // no such thread.
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this read. The text then stays empty and does not
    // match.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) out.push_back(static_cast<pid_t>(atoi(e->d_name)));
  }
  closedir(dir);
  return out;
}

// Tries to create a thread with the policy and priority the test below expects of the push thread,
// since the system may refuse this to an ordinary user.
bool RealTimeAllowed() {
  sched_param p{};
  p.sched_priority = 47;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Without this the new thread would inherit the policy of its creator, the attributes below
  // would be ignored and the probe would succeed without real-time rights.
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_RR);
  pthread_attr_setschedparam(&attr, &p);
  pthread_t t;
  const int rc = pthread_create(
      &t, &attr, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_attr_destroy(&attr);
  if (rc == 0) pthread_join(t, nullptr);
  return rc == 0;
}

using kwtest::WaitFor;

TEST_F(Push, ThePushThreadRunsAtItsPriorityAndSendsBlocks) {
  // Ends the fixture's start, which left the push thread out, so that the next Init can start it.
  OscShutdown();
  ASSERT_EQ(Init(true), 1u);
  ASSERT_EQ(Init(true), 1u) << "again without a stop: still one thread";
  // Both starts above had to return 1 in either case: a refused thread is logged and does not fail
  // the plug-in's start.
  if (!RealTimeAllowed()) {
    EXPECT_TRUE(fake_.LoggedContaining("OSCDataPushTask not started"));
    EXPECT_TRUE(ThreadsNamed("OSCDataPushTask").empty());
    GTEST_SKIP() << "real-time scheduling is refused here: the plug-in runs without push";
  }
  // The new thread names itself; once no start record is left, every thread
  // started has done so.
  ASSERT_TRUE(WaitFor([] { return kw::detail::LiveThreadStartRecords() == 0; }));
  const auto threads = ThreadsNamed("OSCDataPushTask");
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(sched_getscheduler(threads[0]), SCHED_RR);
  sched_param p{};
  ASSERT_EQ(sched_getparam(threads[0], &p), 0);
  EXPECT_EQ(p.sched_priority, 47);

  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  Command(118, 1);
  Call(&first_, {0, 0, 0});
  Start(kRequestFree);
  for (counter = 1; counter <= 500; ++counter) OscAcquire();
  // Nothing here calls PushFilledRecords, so the block can arrive only if the sampler woke the
  // thread or the thread looked for itself. It sends at its own time, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return fake_.Flushed().size() == 1; }));
  EXPECT_EQ(fake_.Flushed()[0].bytes.size(), 2008u);
  OscShutdown();
  EXPECT_TRUE(WaitFor([] { return ThreadsNamed("OSCDataPushTask").empty(); }));
}

TEST_F(Push, WithoutThePushThreadSamplingGoesOn) {
  // The fixture's start refuses the thread.
  EXPECT_TRUE(fake_.LoggedContaining("OSCDataPushTask not started"));
  EXPECT_FALSE(PushThreadRunning());
  static uint32_t counter = 0;
  Channel(0, kIecUdint, &counter);
  Command(118, 1);
  Start(kRequestFree);
  // Three blocks' worth of samples with nobody to take them: the sampler must count on to 1500
  // without blocking, while the pushed count stays 0.
  Cycles(1500);
  EXPECT_EQ(Par(kParSamplesTaken), 1500u);
  EXPECT_EQ(Command(121).result, 0u);
}

int FailInit(pthread_condattr_t*) { return ENOMEM; }
int FailSetclock(pthread_condattr_t*, clockid_t) { return EINVAL; }

TEST_F(Push, AFailedConditionSetUpFailsTheStartInsteadOfEndingTheProcess) {
  // Each case replaces one call and leaves the others real, so the message must name the call that
  // failed.
  struct Case {
    PushOps ops;
    const char* call;
  } cases[] = {
      {{FailInit, pthread_condattr_setclock, KwStartThread}, "pthread_condattr_init"},
      {{pthread_condattr_init, FailSetclock, KwStartThread}, "pthread_condattr_setclock"},
  };
  for (const auto& k : cases) {
    OscShutdown();
    fake_.ClearLogs();
    SetPushOps(&k.ops);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OscInit(), 0u);
    // The message is expected twice, on standard output and in the core's log.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("FATAL ERROR ") + k.call), std::string::npos) << out;
    EXPECT_TRUE(fake_.LoggedContaining(std::string("FATAL ERROR ") + k.call));
    EXPECT_TRUE(ThreadsNamed("OSCDataPushTask").empty());
  }
}

// A stop does not take back the registrations, so a second start must not add them again; the
// counts stay at 1.
TEST_F(Push, CommandTableAndCloseCallbackAreRegisteredOncePerProcess) {
  ASSERT_EQ(fake_.commandTables.size(), 1u);
  ASSERT_EQ(fake_.closeCallbacks.size(), 1u);
  EXPECT_EQ(fake_.closeCallbacks[0], OscConnectionClosed);
  OscShutdown();
  Init();
  EXPECT_EQ(fake_.commandTables.size(), 1u);
  EXPECT_EQ(fake_.closeCallbacks.size(), 1u);

  // Refused registrations are tried again at the next start.
  ForgetIdeRegistration();
  fake_.commandTables.clear();
  fake_.closeCallbacks.clear();
  fake_.refuseRegistrations = true;
  // The plug-in must not remember a refused registration as done. ForgetIdeRegistration is not
  // called again before the last start, which therefore has to retry by itself.
  OscShutdown();
  Init();
  EXPECT_TRUE(fake_.commandTables.empty());
  fake_.refuseRegistrations = false;
  OscShutdown();
  Init();
  EXPECT_EQ(fake_.commandTables.size(), 1u);
  EXPECT_EQ(fake_.closeCallbacks.size(), 1u);
}

TEST_F(Push, FunctionsAndParametersAreDeclaredForTheCore) {
  uint32_t count = 0;
  FunctionDef* table = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &table), 1u);
  struct Row {
    const char* name;
    uint32_t kind;
  } rows[] = {{"OscAcquire", KWFUNCT_IO},
              {"OscManage", KWFUNCT_CONTROL},
              {"OscInit", KWFUNCT_INIT_LEVEL0},
              {"OscShutdown", KWFUNCT_SHUTDOWN},
              {"OscLoad", KWFUNCT_INIT_LEVEL2}};
  // Stops the test on a different count, because the loop uses it to index the five expected rows.
  ASSERT_EQ(count, 5u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_STREQ(table[i].name, rows[i].name);
    EXPECT_EQ(table[i].kind, rows[i].kind);
  }
  struct ParRow {
    uint16_t number;
    uint8_t type;
    uint8_t access;
  } pars[] = {{65108, KW_PAR_UDINT, 3}, {65100, KW_PAR_UDINT, 3}, {65101, KW_PAR_UDINT, 3}, {65102, KW_PAR_UINT, 2},
              {65103, KW_PAR_UDINT, 3}, {65104, KW_PAR_UINT, 1},  {65105, KW_PAR_UDINT, 1}, {65106, KW_PAR_UDINT, 1},
              {65107, KW_PAR_UDINT, 3}, {65109, KW_PAR_UDINT, 3}};
  const ParEntry* e = GetPluginParDatabase();
  // The order of the entries is checked too: 65108 comes first, before 65100.
  for (const ParRow& p : pars) {
    EXPECT_EQ(e->first, p.number);
    EXPECT_EQ(e->type, p.type) << p.number;
    EXPECT_EQ(e->access, p.access) << p.number;
    EXPECT_EQ(e->count, 1);
    EXPECT_EQ(e->bit, 0);
    ++e;
  }
  // A first number of 0 ends the table; code that walks it relies on this entry.
  EXPECT_EQ(e->first, 0);
  EXPECT_EQ(Par(kParState), kStateIdle);
  EXPECT_EQ(Par(kParLastDoneId), 0xFFFFFFFFu);
  EXPECT_EQ(Par(kParAcqId), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace osctest
