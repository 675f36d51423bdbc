#include "trace/TraceArea.h"

#include <errno.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kw_clock.h"
#include "kw_dev_shm.h"
#include "kw_file.h"
#include "kw_thread.h"
#include "trace/TraceFormat.h"
#include "trace/TraceWriter.h"

namespace {

struct alignas(64) Writer {
  Writer() { KwInitInheritingMutex(&mutex, true); }
  // Read by every call: kept apart from the words that writers change, so
  // that taking the lock does not take this line from the other threads.
  alignas(64) std::atomic<void*> area{nullptr};
  uint32_t bytes = 0;
  uint32_t capacity = 0;
  int shmId = -1;
  std::atomic<uint32_t> mask{0};
  std::atomic<uint32_t> msStamps{0};
  timespec base{};
  alignas(64) std::atomic<uint32_t> sequence{0};
  // Serialises the writers of this process: every thread logs, from the
  // lowest task to a stop above the busy ones, so the holder inherits the
  // priority of its waiters. Recursive: a fatal-signal handler may log on a
  // thread that is inside a write.
  alignas(64) pthread_mutex_t mutex;
  uint32_t lastTextSlot = UINT32_MAX;  // under the mutex
  std::atomic<HostInitBlock*> block{nullptr};
  // The core's own reader (KwReadTraceLine, KwXGetTraceLine).
  std::mutex readerMutex;
  TraceReader reader;
};

Writer& W() {
  static Writer writer;
  return writer;
}

constexpr uint32_t kWriterWaitMs = 1000;

TraceAreaHeader* HeaderOf(void* area) { return static_cast<TraceAreaHeader*>(area); }

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The lock is held for one copy of at most 256 bytes: a writer that finds it
// taken tries again a few times before it sleeps in the kernel. A holder
// that keeps it longer is held off its CPU by a busy thread above it; a
// real-time waiter lends it its priority, but one that has none to lend (a
// thread of the IDE server carrying out a stop, the host's signal thread)
// would wait for as long as the busy thread runs. After kWriterWaitMs the
// record is dropped instead.
bool LockWriters(Writer& w) {
  for (int spin = 0; spin < 100; ++spin) {
    if (pthread_mutex_trylock(&w.mutex) == 0) return true;
    CpuRelax();
  }
  // The lock's deadline is on the settable clock; a clock step only moves
  // this bound.
  const timespec until = KwRealtimeDeadlineMs(kWriterWaitMs);
  return pthread_mutex_timedlock(&w.mutex, &until) == 0;
}

void InitBlock(void* area, uint32_t bytes, uint32_t records) {
  memset(area, 0, bytes);
  TraceAreaHeader* h = HeaderOf(area);
  h->capacity = records;
  h->version = kTraceVersion;
}

}  // namespace

// ---- writer side -----------------------------------------------------------

int TraceAreaCreate(const char* name, uint32_t records, uint32_t perProcess) {
  Writer& w = W();
  if (w.area.load() != nullptr) return 0;
  uint32_t bytes = TraceAreaBytes(records);
  if (bytes == 0) return 0;
  int32_t key = TraceKey(name, perProcess ? uint32_t(getpid()) : 0);
  void* area = nullptr;
  int id = -1;
  if (key != IPC_PRIVATE) {
    // Permission bits 0: only privileged processes attach (the trace tool
    // runs as root).
    id = KwShmGet(key, bytes, 0);
    if (id < 0) {
      int old = KwShmFind(key);
      if (old >= 0) KwShmRemove(old);
      id = KwShmGet(key, bytes, 0);
    }
    if (id >= 0) area = KwShmAttach(id);
    // A writer that is not privileged (a normal user's host) may not attach
    // the segment it has just made: it gives it owner-only bits, which let
    // it and root's trace tool in and every other user out.
    if (area == nullptr && id >= 0 && errno == EACCES && KwShmSetMode(id, 0600)) area = KwShmAttach(id);
  }
  int shared = area != nullptr ? 1 : 0;
  if (!shared) {
    id = -1;
    area = malloc(bytes);
    if (area == nullptr) return 0;
  }
  InitBlock(area, bytes, records);
  w.bytes = bytes;
  w.capacity = records;
  w.shmId = id;
  w.lastTextSlot = UINT32_MAX;
  {
    std::lock_guard<std::mutex> lock(w.readerMutex);
    w.reader.Bind(area, bytes);
  }
  w.area.store(area, std::memory_order_release);
  return shared;
}

void TraceAreaStart() {
  Writer& w = W();
  KwSleepMs(100);
  void* area = w.area.load();
  w.sequence.store(0);
  // Millisecond stamps count from the clock base. The header keeps the
  // start's clock time, read at the same moment: its whole seconds and,
  // announced by a flag, the nanoseconds of that second, so that a reader
  // can turn a stamp into a clock time.
  timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &w.base);
  if (area == nullptr) return;
  TraceAreaHeader* h = HeaderOf(area);
  int64_t seconds = int64_t(real.tv_sec);
  memcpy(&h->startTime, &seconds, sizeof(seconds));
  TraceStore(h->startNanoseconds, uint32_t(real.tv_nsec));
  __atomic_or_fetch(&h->flags, kTraceFlagStartNanoseconds, __ATOMIC_RELEASE);
  TraceStore(h->writerPid, uint32_t(getpid()));
}

void TraceAreaStop() {
  KwSleepMs(100);
  void* area = W().area.load();
  if (area != nullptr) TraceStore(HeaderOf(area)->writerPid, 0);
}

void TraceAreaDestroy() {
  Writer& w = W();
  void* area = w.area.exchange(nullptr);
  {
    std::lock_guard<std::mutex> lock(w.readerMutex);
    w.reader.Detach();
  }
  if (area == nullptr) return;
  pthread_mutex_lock(&w.mutex);
  if (w.shmId >= 0) {
    TraceStore(HeaderOf(area)->writerPid, 0);
    KwShmDetach(area);
    KwShmRemove(w.shmId);
  } else {
    free(area);
  }
  w.shmId = -1;
  w.bytes = 0;
  w.capacity = 0;
  w.lastTextSlot = UINT32_MAX;
  pthread_mutex_unlock(&w.mutex);
}

void kw::detail::LockTraceWriters() { pthread_mutex_lock(&W().mutex); }
void kw::detail::UnlockTraceWriters() { pthread_mutex_unlock(&W().mutex); }

int TraceAreaExists() { return W().area.load() != nullptr ? 1 : 0; }
int TraceAreaIsShared() { return W().area.load() != nullptr && W().shmId >= 0 ? 1 : 0; }

uint32_t TraceSetMask(uint32_t mask) {
  Writer& w = W();
  uint32_t previous = w.mask.exchange(mask);
  void* area = w.area.load();
  if (area != nullptr) TraceStore(HeaderOf(area)->levelMask, mask);
  return previous;
}

uint32_t TraceGetMask() { return W().mask.load(std::memory_order_relaxed); }

uint32_t TraceSetTimeStamps(uint32_t on) {
  Writer& w = W();
  uint32_t previous = w.msStamps.exchange(on ? 1 : 0);
  void* area = w.area.load();
  if (area == nullptr) return previous;
  uint32_t& flags = HeaderOf(area)->flags;
  __atomic_or_fetch(&flags, on ? kTraceFlagStampModeSet | kTraceFlagMsStamps : kTraceFlagStampModeSet,
                    __ATOMIC_RELEASE);
  if (!on) __atomic_and_fetch(&flags, ~uint32_t(kTraceFlagMsStamps), __ATOMIC_RELEASE);
  return previous;
}

void TraceBuildText(TraceRecord& record, uint32_t level, const char* format, va_list args) {
  TraceStamp(record, level, kTraceKindText, 0);
  char* text = reinterpret_cast<char*>(record.payload);
  // At most 238 characters and the terminator.
  TraceFormatV(text, kTraceMaxTextChars, format, args);
}

bool TraceWanted(uint32_t level) {
  Writer& w = W();
  return (level & w.mask.load(std::memory_order_relaxed)) != 0 && w.area.load(std::memory_order_acquire) != nullptr;
}

void TraceStamp(TraceRecord& record, uint32_t level, uint16_t kind, uint16_t length) {
  Writer& w = W();
  if (w.msStamps.load(std::memory_order_relaxed)) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 32-bit arithmetic only: 64-bit division is a library call here.
    uint32_t seconds = uint32_t(now.tv_sec - w.base.tv_sec);
    int32_t ns = int32_t(now.tv_nsec - w.base.tv_nsec);
    if (ns < 0) {
      ns += 1000000000;
      --seconds;
    }
    record.time = seconds * 1000u + uint32_t(ns) / 1000000u;
  } else {
    record.time = w.sequence.fetch_add(1, std::memory_order_relaxed);
  }
  record.level = level;
  record.source = 0;
  record.kind = kind;
  record.length = length;
}

int TraceCommit(const TraceRecord& record) {
  Writer& w = W();
  void* area = w.area.load(std::memory_order_acquire);
  if (area == nullptr) return 0;
  size_t bytes =
      offsetof(TraceRecord, payload) +
      (record.kind == kTraceKindText ? strlen(reinterpret_cast<const char*>(record.payload)) + 1 : record.length);
  if (!LockWriters(w)) return 0;
  // The area may have been removed meanwhile (tests, a second start-up).
  if (w.area.load(std::memory_order_relaxed) != area) {
    pthread_mutex_unlock(&w.mutex);
    return 0;
  }
  TraceAreaHeader* h = HeaderOf(area);
  uint32_t cap = w.capacity;
  uint32_t slot = h->writeIndex;
  if (slot >= cap) slot = 0;  // the header lives in shared memory: never trust it
  // Readers in other processes check the total after copying a record: the
  // previous record's total must be visible before this one's bytes.
  __atomic_thread_fence(__ATOMIC_RELEASE);
  memcpy(TraceRecordAt(area, slot), &record, bytes);
  uint32_t next = slot + 1 == cap ? 0 : slot + 1;
  TraceStore(h->writeIndex, next);
  // A full ring drops its oldest unread record. Readers move the index too:
  // advance it only from the value that was read.
  uint32_t read = TraceLoad(h->readIndex);
  if (read == next)
    __atomic_compare_exchange_n(&h->readIndex, &read, next + 1 == cap ? 0 : next + 1, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
  uint32_t total = h->totalWritten + 1;
  // After 2^32 records the total stays at or above the capacity, so that
  // readers still see a ring that has wrapped.
  if (total < cap && h->totalWritten >= cap) total = cap;
  TraceStore(h->totalWritten, total);
  if (record.kind == kTraceKindText) w.lastTextSlot = slot;
  pthread_mutex_unlock(&w.mutex);
  return 1;
}

int TraceVPrintf(uint32_t level, const char* format, va_list args) {
  if (!TraceWanted(level)) return 0;
  TraceRecord record;
  TraceBuildText(record, level, format, args);
  return TraceCommit(record);
}

int TracePrintf(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = TraceVPrintf(level, format, args);
  va_end(args);
  return written;
}

int TraceText(uint32_t level, const char* text) {
  if (!TraceWanted(level)) return 0;
  TraceRecord record;
  size_t n = text ? strnlen(text, kTraceMaxTextChars) : 0;
  TraceStamp(record, level, kTraceKindText, 0);
  memcpy(record.payload, text ? text : "", n);
  record.payload[n] = 0;
  return TraceCommit(record);
}

int TraceRaw(uint32_t level, uint16_t kind, const void* data, uint16_t length) {
  if (kind == kTraceKindText || !TraceWanted(level)) return 0;
  if (data == nullptr && length != 0) return 0;
  uint16_t n = std::min<uint16_t>(length, kTracePayloadSize);
  TraceRecord record;
  TraceStamp(record, level, kind, n);
  if (n) memcpy(record.payload, data, n);
  return TraceCommit(record);
}

int TraceHexDump(uint32_t level, const char* text, const uint8_t* data, uint32_t length) {
  if (!TraceText(level, text)) return 0;
  if (data == nullptr) return 1;
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t offset = 0; offset < length; offset += 16) {
    char line[8 + 1 + 16 * 3 + 1];
    snprintf(line, sizeof(line), "%08X ", offset);
    char* p = line + 9;
    for (uint32_t i = offset; i < length && i < offset + 16; ++i) {
      *p++ = kHex[data[i] >> 4];
      *p++ = kHex[data[i] & 15];
      *p++ = ' ';
    }
    *p = 0;
    TraceText(level, line);
  }
  return 1;
}

const char* TraceLastText() {
  Writer& w = W();
  void* area = w.area.load();
  if (area == nullptr || w.lastTextSlot >= w.capacity) return "";
  return reinterpret_cast<const char*>(TraceRecordAt(area, w.lastTextSlot)->payload);
}

// ---- the core's trace functions --------------------------------------------

uint32_t KwTraceRecord(uint32_t level, uint16_t kind, const void* data, uint16_t length) {
  return uint32_t(TraceRaw(level, kind, data, length));
}

uint32_t KwDumpTraceToFile(const char* path, uint32_t mask) {
  Writer& w = W();
  if (mask == 0) mask = 0xFFFFFFFFu;
  void* snapshot;
  {
    std::lock_guard<std::mutex> lock(w.readerMutex);
    snapshot = w.reader.Snapshot();
  }
  if (snapshot == nullptr) return 0;
  char name[260];
  if (path == nullptr || path[0] == 0) {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const HostInitBlock* block = w.block.load();
    char dir[261] = "";
    if (block != nullptr) snprintf(dir, sizeof(dir), "%.*s", 259, block->workingDir);
    size_t len = strlen(dir);
    const char* sep = len > 0 && dir[len - 1] != '/' ? "/" : "";
    int n = snprintf(name, sizeof(name), "%s%sTrace_%02d%02d%02d_%02d%02d%02d.log", dir, sep, local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // A path cut to 259 characters would name another file: refuse it.
    if (n < 0 || size_t(n) >= sizeof(name)) {
      free(snapshot);
      return 0;
    }
    path = name;
  }
  FILE* file = KwFopenRegularFile(path, "w");
  if (file == nullptr) {
    free(snapshot);
    return 0;
  }
  char text[256];
  uint32_t time, level, source;
  for (uint32_t i = 0; TraceSnapshotRecord(snapshot, i, text, &time, &level, &source); ++i) {
    if (level & mask) fprintf(file, "%10u - %08X - %08X - %s\n", time, level, source, text);
  }
  free(snapshot);
  fclose(file);
  return 1;
}

uint32_t KwReadTraceLine(uint32_t mask, char text[256], uint32_t* time, uint32_t* level, uint32_t* source) {
  Writer& w = W();
  std::lock_guard<std::mutex> lock(w.readerMutex);
  return uint32_t(w.reader.ReadNext(mask, text, time, level, source, 0xFFFFFFFFu, nullptr));
}

extern "C" uint32_t KwXGetTraceLine(uint32_t mask, char text[256], uint32_t* time, uint32_t* level, uint32_t* source) {
  char line[256];
  uint32_t t, l, s;
  if (!KwReadTraceLine(mask, line, &t, &l, &s)) return 0;
  if (text) memcpy(text, line, strlen(line) + 1);
  if (time) *time = t;
  if (level) *level = l;
  if (source) *source = s;
  return 1;
}

int64_t KwGetTraceStartTime() {
  Writer& w = W();
  std::lock_guard<std::mutex> lock(w.readerMutex);
  return w.reader.StartTime();
}

void KwGetTraceArea(void** header, void** records) {
  if (header == nullptr || records == nullptr) return;
  void* area = W().area.load();
  *header = area;
  *records = area ? static_cast<void*>(TraceRecordAt(area, 0)) : nullptr;
}

// ---- start-up ----------------------------------------------------------------

HostInitBlock* KwTraceHostBlock() { return W().block.load(); }

void KwTraceStartup(HostInitBlock* block) {
  Writer& w = W();
  // A start-up replaces what an earlier one in this process made.
  if (TraceAreaExists()) TraceAreaDestroy();
  w.block.store(block);
  if (block == nullptr || !block->traceEnabled || block->traceMask == 0 || block->traceRecords == 0) return;
  char name[101];
  snprintf(name, sizeof(name), "%.*s", 100, block->traceAreaName);
  if (name[0] == 0) strcpy(name, "KWEXEC");
  if (!TraceAreaCreate(name, block->traceRecords, 0)) {
    printf("WARNING: can not create shared memory area for trace\n");
    fflush(stdout);
  }
  TraceSetMask(block->traceMask);
  TraceSetTimeStamps(block->traceMsTimeStamps);
  TraceAreaStart();
}

void KwTraceWriteLevelLines(const HostInitBlock* block) {
  if (block == nullptr || !block->traceEnabled) return;
  static const struct {
    uint32_t level;
    const char* text;
  } kLines[] = {
      {2, "Tracing: Configuration level"},
      {4, "Tracing: Scheduler level"},
      {8, "Tracing: Basic communication level"},
      {16, "Tracing: XML configuration file level"},
      {32, "Tracing: Fault and PLC debug informations"},
      {64, "Tracing: General purpose message of advenced level"},
  };
  for (const auto& line : kLines) TraceText(line.level, line.text);
}
