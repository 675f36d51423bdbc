/*
 * Carries full acquisition records from the sampler to one subscribed IDE connection. A signal
 * wakes the push thread, which claims filled records by compare-and-swap, marks and sends them,
 * and hands them back to the sampler. The subscription is a socket number, -1 for none, together
 * with a connection pointer that is read under the subscriber lock for the whole of a send. The
 * event must exist before the thread starts and may be destroyed only after it has ended.
 */
#include "OscPush.h"

#include <atomic>
#include <mutex>

#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "OscState.h"
#include "kw_join.h"

namespace osc {

namespace {

constexpr int kPushPriority = 47;
constexpr size_t kPushStack = 0x104000;
constexpr uint32_t kJoinLimitMs = 5000;

// Replies of "push".
constexpr uint32_t kPushOk = 0;
constexpr uint32_t kPushAlreadySubscribed = 1;
constexpr uint32_t kPushNotSubscribed = 2;
constexpr uint32_t kPushBadSelector = 3;
constexpr uint16_t kSubscribe = 0;
constexpr uint16_t kUnsubscribe = 1;
constexpr uint32_t kPushArgBytes = 3;

const PushOps kSystemOps = {pthread_condattr_init, pthread_condattr_setclock, KwStartThread};
std::atomic<const PushOps*> g_ops{&kSystemOps};

struct PushEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Remembers a signal that comes while the thread is busy sending; the condition variable alone
  // would lose it.
  bool signalled;
};
PushEvent g_event;
bool g_eventCreated = false;
std::atomic<bool> g_stop{false};
pthread_t g_thread{};
bool g_threadRunning = false;

std::mutex g_subscriberLock;
std::atomic<int32_t> g_subscriberSocket{-1};
std::atomic<GdbConnection*> g_subscriber{nullptr};

void ReplyU32(uint32_t value, GdbConnection* c) {
  const KwExecAPI* api = KwModApi();
  if (api == nullptr || api->GdbReplyData == nullptr) return;
  uint8_t bytes[4];
  LePut32(bytes, value);
  api->GdbReplyData(bytes, sizeof(bytes), c);
}

// The record's words from samplesInBlock on, through the subscriber's byte
// output: one piece on the wire.
void Send(const OscAcquisitionRecord& r, uint32_t words) {
  std::lock_guard<std::mutex> lock(g_subscriberLock);
  GdbConnection* c = g_subscriber.load();
  const KwExecAPI* api = KwModApi();
  if (c == nullptr || api == nullptr || api->GdbPutChar == nullptr || api->GdbFlush == nullptr) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r.samplesInBlock);
  // In bytes: 100 samples of 3 words give 8 + 100 * 3 * 4 = 1208.
  const uint32_t length = kPushHeadBytes + r.samplesInBlock * words * 4;
  for (uint32_t i = 0; i < length; ++i) api->GdbPutChar(c, bytes[i]);
  api->GdbFlush(c);
}

// Several signals before a wait collapse into one, which is why the thread looks at both records
// after each wake-up. False means stop, and then blocks still waiting are not sent.
bool WaitPushEvent() {
  pthread_mutex_lock(&g_event.mutex);
  while (!g_event.signalled) pthread_cond_wait(&g_event.cond, &g_event.mutex);
  g_event.signalled = false;
  pthread_mutex_unlock(&g_event.mutex);
  return !g_stop.load();
}

void* OSCDataPushTask(void*) {
  while (WaitPushEvent()) PushFilledRecords();
  return nullptr;
}

void DestroyPushEvent() {
  if (!g_eventCreated) return;
  pthread_cond_destroy(&g_event.cond);
  pthread_mutex_destroy(&g_event.mutex);
  g_eventCreated = false;
}

// Expects a selector byte 0 and a little-endian 16-bit operation: 00 00 00 subscribes, 00 01 00
// unsubscribes. Fewer than 3 bytes answer with a failed status.
void OscPushCommand(const void* args, uint32_t length, GdbConnection* c) {
  const KwExecAPI* api = KwModApi();
  if (api == nullptr || c == nullptr) return;
  const auto* a = static_cast<const uint8_t*>(args);
  if (length < kPushArgBytes) {
    if (api->GdbReplyStatus != nullptr) api->GdbReplyStatus(GDB_STATUS_FAILED, c);
    return;
  }
  if (a[0] != 0) return ReplyU32(kPushBadSelector, c);
  switch (LeGet16(a + 1)) {
    case kSubscribe: {
      int32_t none = -1;
      // Claims the free slot in one step, so of two connections subscribing together one wins and
      // the other gets reply 1.
      if (!g_subscriberSocket.compare_exchange_strong(none, c->socket)) return ReplyU32(kPushAlreadySubscribed, c);
      g_subscriber.store(c);
      return ReplyU32(kPushOk, c);
    }
    case kUnsubscribe:
      if (g_subscriberSocket.load() == -1) return ReplyU32(kPushNotSubscribed, c);
      // The pointer goes before the socket: once the socket is -1 another connection may
      // subscribe, and clearing the pointer afterwards would erase the new one.
      g_subscriber.store(nullptr);
      g_subscriberSocket.store(-1);
      return ReplyU32(kPushOk, c);
    default:
      if (api->GdbReplyStatus != nullptr) api->GdbReplyStatus(GDB_STATUS_UNKNOWN, c);
      return;
  }
}

}  // namespace

const GdbCommand kPushCommands[] = {{"push", 4, OscPushCommand}, {nullptr, 0, nullptr}};

void SetPushOps(const PushOps* ops) { g_ops.store(ops != nullptr ? ops : &kSystemOps); }

// Stops at the first failing call, with the attribute object released if it was made. The event
// counts as created only at the end, so SignalPushEvent does nothing before that.
bool CreatePushEvent(const char** failedCall) {
  const PushOps* ops = g_ops.load();
  pthread_condattr_t attr;
  if (ops->condattrInit(&attr) != 0) {
    *failedCall = "pthread_condattr_init";
    return false;
  }
  if (ops->condattrSetclock(&attr, CLOCK_MONOTONIC) != 0) {
    pthread_condattr_destroy(&attr);
    *failedCall = "pthread_condattr_setclock";
    return false;
  }
  pthread_mutex_init(&g_event.mutex, nullptr);
  pthread_cond_init(&g_event.cond, &attr);
  pthread_condattr_destroy(&attr);
  g_event.signalled = false;
  g_eventCreated = true;
  return true;
}

void SignalPushEvent() {
  if (!g_eventCreated) return;
  pthread_mutex_lock(&g_event.mutex);
  // Set under the mutex, so the signal cannot fall between the waiter's test of the flag and its
  // going to sleep.
  g_event.signalled = true;
  pthread_cond_signal(&g_event.cond);
  pthread_mutex_unlock(&g_event.mutex);
}

bool StartPushThread() {
  const KwExecAPI* api = KwModApi();
  KwThreadOptions o;
  o.policy = SCHED_RR;
  o.priority = kPushPriority;
  o.stackSize = kPushStack;
  o.name = "OSCDataPushTask";
  o.cpuMask = api != nullptr && api->KwGetRealtimeAffinity != nullptr ? api->KwGetRealtimeAffinity() : 0;
  // Cleared before the thread exists: a stop that comes at once is not lost.
  g_stop.store(false);
  const int rc = g_ops.load()->startThread(OSCDataPushTask, nullptr, o, &g_thread);
  g_threadRunning = rc == 0;
  if (rc != 0) {
    KwModLog(kKwLogModError, "!! Oscilloscope: OSCDataPushTask not started (error %d): no data push", rc);
  }
  return g_threadRunning;
}

void StopPushThread() {
  if (g_threadRunning) {
    // Stop is set before the signal: a thread woken earlier would see no stop and go back to
    // waiting.
    g_stop.store(true);
    SignalPushEvent();
    const bool joined = KwJoinThreadTimed(g_thread, kJoinLimitMs, "OSCDataPushTask");
    g_threadRunning = false;
    // A thread that did not end may still wait on the event: leave it.
    if (!joined) {
      g_eventCreated = false;
      return;
    }
  }
  DestroyPushEvent();
}

bool PushThreadRunning() { return g_threadRunning; }

void PushFilledRecords() {
  for (uint32_t r = 0; r < 2; ++r) {
    uint32_t filled = kRecordFilled;
    // Takes only a filled record, and from here the sampler leaves it alone until it is free
    // again.
    if (!g_acq.owner[r].compare_exchange_strong(filled, kRecordPushing)) continue;
    OscAcquisitionRecord& record = g_records[r];
    if (record.blockCheck == 0) {
      // Marks the block as pushed and gives the receiver a check: 5 samples store 0xFFFFFFFA. The
      // samples are counted even when no subscriber takes them.
      record.blockCheck = ~record.samplesInBlock;
      g_acq.samplesPushed.fetch_add(record.samplesInBlock);
      Send(record, g_acq.recordWords[r]);
    }
    // Only after Send has read the last word, since the sampler may overwrite a free record at
    // once.
    g_acq.owner[r].store(kRecordFree);
  }
}

int32_t SubscriberSocket() { return g_subscriberSocket.load(); }

void OscConnectionClosed(uint32_t socket) {
  // Also when it is not the subscriber: a block that is being sent to a
  // connection unsubscribed meanwhile has been sent once this lock is had.
  std::lock_guard<std::mutex> lock(g_subscriberLock);
  if (g_subscriberSocket.load() != static_cast<int32_t>(socket)) return;
  g_subscriber.store(nullptr);
  g_subscriberSocket.store(-1);
  // Losing the subscriber also ends the acquisition; the close of another connection returned
  // above and leaves it running.
  Store(g_par.state, kStateStopped);
  Store(g_acq.prescalerCount, 0);
}

}  // namespace osc
