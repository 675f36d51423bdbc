// The cache of remote parameters, its service thread HMIRemoteServiceTask,
// and the HMI start and stop.
#include "HmiRemoteCache.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "HmiEvents.h"
#include "HmiInput.h"
#include "HmiPageStack.h"
#include "HmiParams.h"
#include "KwModuleSupport.h"
#include "kw_clock.h"
#include "kw_join.h"
#include "kw_thread.h"

// One cached parameter, owned by g_entries and guarded by the cache lock. Controls keep plain
// pointers to it, so the public calls that take such a pointer look it up with Find before using
// it. id changes with every new address and writeSeq with every write request; together they let
// the service thread notice that an outcome has become out of date.
struct RemoteCacheEntry {
  uint32_t page;
  uint32_t owner;
  uint32_t address;
  uint32_t iecType;
  alignas(4) uint8_t value[kCacheValueSize];
  uint8_t status;
  uint8_t writeRequested;
  uint8_t taken;
  uint32_t id;        // new for every address the entry takes: the service thread finds its entry by it
  uint32_t writeSeq;  // counts the write requests
};

namespace {

constexpr uint32_t kPauseMs = 10;
constexpr size_t kServiceStack = 0x104000;
// A device request waits at most its time-out; the thread looks at its stop
// flag between two requests.
constexpr uint32_t kJoinMs = 4 * kRemoteTimeoutMs + 1000;
constexpr const char* kServiceName = "HMIRemoteServiceTask";
constexpr uint16_t kEventRemote = 2;

RemoteCacheEntry* g_entries[kCacheEntries];
uint32_t g_count;
uint32_t g_nextId = 1;
bool g_writePending;

std::mutex g_lifeLock;  // start and stop
pthread_t g_thread;
bool g_started;
bool g_leftBehind;  // a thread that did not end within the join's bound
std::atomic<bool> g_stop{false};
std::atomic<uint32_t> g_passes{0};
RemoteServiceClock g_clock{KwSleepMs};

using Guard = std::lock_guard<std::recursive_mutex>;

uint32_t CurrentPage() { return HmiPageStackTop(); }

// Compares addresses without reading through e, so a pointer to an entry freed by a page change
// gives nullptr.
RemoteCacheEntry* Find(const RemoteCacheEntry* e) {
  for (uint32_t i = 0; i < g_count; ++i)
    if (g_entries[i] == e) return g_entries[i];
  return nullptr;
}

RemoteCacheEntry* FindId(uint32_t id) {
  for (uint32_t i = 0; i < g_count; ++i)
    if (g_entries[i]->id == id) return g_entries[i];
  return nullptr;
}

// Gives the entry a new id, so a transfer still under way for the old address finds no entry by
// FindId and its outcome is dropped. writeSeq runs on, and a write request not yet sent is lost.
void Restart(RemoteCacheEntry* e, uint32_t address, uint32_t iecType) {
  e->address = address;
  e->iecType = iecType;
  memset(e->value, 0, sizeof(e->value));
  e->status = kCacheNew;
  e->writeRequested = 0;
  e->taken = 0;
  e->id = g_nextId++;
  if (g_nextId == 0) g_nextId = 1;
}

// Deletes the matching entries and moves the others down in their order. With pages 5, 7, 5 and
// page 5 freed, kept ends at 1: the entry of page 7 sits in slot 0, and slots 1 and 2 become
// nullptr.
void FreeWhere(bool (*match)(const RemoteCacheEntry*, uint32_t), uint32_t arg) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < g_count; ++i) {
    if (match(g_entries[i], arg)) {
      delete g_entries[i];
    } else {
      g_entries[kept++] = g_entries[i];
    }
  }
  std::fill(g_entries + kept, g_entries + g_count, nullptr);
  g_count = kept;
}

// A copy of what the service thread needs of an entry for one transfer.
struct Snapshot {
  uint32_t id;
  uint32_t address;
  uint32_t iecType;
  uint32_t writeSeq;
  alignas(4) uint8_t value[kCacheValueSize];
};

void TakeSnapshot(const RemoteCacheEntry* e, Snapshot* s) {
  s->id = e->id;
  s->address = e->address;
  s->iecType = e->iecType;
  s->writeSeq = e->writeSeq;
  memcpy(s->value, e->value, sizeof(s->value));
}

// The inverse of RemoteCacheAddress: 0x02123405 gives device 2, number 0x1234 and subindex 5.
uint32_t Device(uint32_t a) { return a >> 24; }
uint32_t Number(uint32_t a) { return a >> 8 & 0xFFFFu; }
uint32_t Subindex(uint32_t a) { return a & 0xFFu; }

uint16_t WriteEvent(uint32_t result) {
  switch (result) {
    case kRemoteNoSuch: return 103;
    case kRemoteReadOnly: return 104;
    case 5: return 105;
    case kRemoteTooLow: return 101;
    case kRemoteTooHigh: return 102;
    default: return 106;
  }
}

// One step of the write pass over entry i: false past the last entry.
bool WriteOne(uint32_t i) {
  Snapshot s{};
  {
    Guard lock(HmiCacheLock());
    if (i >= g_count) return false;
    const RemoteCacheEntry* e = g_entries[i];
    if (!e->writeRequested || e->status == kCacheOtherAddress) return true;
    TakeSnapshot(e, &s);
  }
  const uint32_t result = Video_SetParam(Device(s.address), Number(s.address), Subindex(s.address), s.value,
                                         static_cast<uint8_t>(s.iecType));
  {
    Guard lock(HmiCacheLock());
    // The entry may have been freed or given another address during the request, so it is looked
    // up anew by id.
    RemoteCacheEntry* e = FindId(s.id);
    // A value written by the control meanwhile waits for the next pass.
    if (e != nullptr && e->writeSeq == s.writeSeq) {
      // A failed write is not repeated: the request is cleared either way, and the next successful
      // read of the entry replaces the refused value with the device's.
      e->writeRequested = 0;
      e->status = result == kRemoteDone ? kCacheValid : kCacheFailed;
    }
  }
  if (result != kRemoteDone) Video_SendEvent(kEventRemote, WriteEvent(result));
  return true;
}

// One step of the read pass over entry i: false past the last entry or
// once a write is pending.
bool ReadOne(uint32_t i) {
  Snapshot s{};
  {
    Guard lock(HmiCacheLock());
    // A pending write ends the read pass, so the write is reached without reading the remaining
    // entries first.
    if (i >= g_count || g_writePending) return false;
    const RemoteCacheEntry* e = g_entries[i];
    if (e->writeRequested || e->status == kCacheOtherAddress) return true;
    // RemoteCacheStatus sets taken, so an entry of another page is read again only after a control
    // has asked for its status.
    if (e->page != CurrentPage() && !e->taken) return true;
    TakeSnapshot(e, &s);
  }
  alignas(4) uint8_t value[kCacheValueSize] = {};
  const uint32_t result =
      Video_GetParam(Device(s.address), Number(s.address), Subindex(s.address), value, static_cast<uint8_t>(s.iecType));
  Guard lock(HmiCacheLock());
  RemoteCacheEntry* e = FindId(s.id);
  // Whatever a control wrote meanwhile wins over the device's old value.
  if (e == nullptr || e->writeRequested || e->writeSeq != s.writeSeq) return true;
  const uint8_t status = result == kRemoteDone ? kCacheValid : kCacheFailed;
  // One answer also serves entries of other pages with the same address, unless they have a write
  // waiting. Entries on the same page are left to their own turn.
  for (uint32_t k = 0; k < g_count; ++k) {
    RemoteCacheEntry* f = g_entries[k];
    if (f != e && (f->address != e->address || f->page == e->page || f->writeRequested)) continue;
    if (result == kRemoteDone) memcpy(f->value, value, sizeof(value));
    f->status = status;
  }
  e->taken = 0;
  return true;
}

// Each round runs the write pass before the read pass, with a pause after every step. With five
// entries and no write pending a round sleeps 10 + 5 * 10 + 5 * 10 = 110 ms, plus the time of the
// device requests.
void* ServiceBody(void*) {
  KwModLog(1, "%s START", kServiceName);
  while (!g_stop.load()) {
    g_clock.sleepMs(kPauseMs);
    for (uint32_t i = 0; !g_stop.load() && WriteOne(i); ++i) g_clock.sleepMs(kPauseMs);
    for (uint32_t i = 0; !g_stop.load() && ReadOne(i); ++i) g_clock.sleepMs(kPauseMs);
    {
      // Clearing the flag loses no write: a request made during the read pass still has
      // writeRequested set, and the next write pass finds it there.
      Guard lock(HmiCacheLock());
      g_writePending = false;
    }
    g_passes.fetch_add(1);
  }
  return nullptr;
}

}  // namespace

uint32_t RemoteCacheRegister(uint32_t owner, uint32_t address, uint32_t iecType, void** value,
                             RemoteCacheEntry** entry) {
  Guard lock(HmiCacheLock());
  const uint32_t page = CurrentPage();
  RemoteCacheEntry* e = nullptr;
  for (uint32_t i = 0; i < g_count && e == nullptr; ++i) {
    RemoteCacheEntry* k = g_entries[i];
    // A control with an owner number is found by it alone and may change its address. With owner 0
    // the address has to match, so there only the type can differ below.
    if (k->page == page && k->owner == owner && (owner != 0 || k->address == address)) e = k;
  }
  if (e != nullptr) {
    if (e->address != address || e->iecType != iecType) Restart(e, address, iecType);
  } else if (g_count < kCacheEntries && (e = new (std::nothrow) RemoteCacheEntry{}) != nullptr) {
    e->page = page;
    e->owner = owner;
    e->writeSeq = 0;
    Restart(e, address, iecType);
    g_entries[g_count++] = e;
  }
  // The buffer lies inside the entry, so this pointer is valid only until the entry is freed.
  if (value != nullptr) *value = e != nullptr ? e->value : nullptr;
  if (entry != nullptr) *entry = e;
  return e != nullptr ? 1 : 0;
}

uint32_t RemoteCacheRetarget(uint32_t owner, uint32_t address, uint32_t iecType, RemoteCacheEntry* entry) {
  Guard lock(HmiCacheLock());
  RemoteCacheEntry* e = Find(entry);
  if (e == nullptr || e->owner != owner || e->status != kCacheOtherAddress) return 0;
  Restart(e, address, iecType);
  return 1;
}

void RemoteCacheRequestWrite(RemoteCacheEntry* entry) {
  Guard lock(HmiCacheLock());
  RemoteCacheEntry* e = Find(entry);
  if (e == nullptr) return;
  e->writeRequested = 1;
  // A new number makes the service thread discard the outcome of a read or write that it began
  // before this request.
  ++e->writeSeq;
  g_writePending = true;
}

uint8_t RemoteCacheStatus(RemoteCacheEntry* entry, uint32_t address) {
  Guard lock(HmiCacheLock());
  RemoteCacheEntry* e = Find(entry);
  if (e == nullptr) return kCacheFailed;
  if (e->address != address) return e->status = kCacheOtherAddress;
  e->taken = 1;
  return e->status;
}

bool RemoteCacheRead(RemoteCacheEntry* entry, void* out, uint32_t size) {
  Guard lock(HmiCacheLock());
  const RemoteCacheEntry* e = Find(entry);
  if (e == nullptr || out == nullptr) return false;
  memcpy(out, e->value, std::min(size, kCacheValueSize));
  return true;
}

bool RemoteCacheWrite(RemoteCacheEntry* entry, const void* value, uint32_t size) {
  Guard lock(HmiCacheLock());
  RemoteCacheEntry* e = Find(entry);
  if (e == nullptr || value == nullptr) return false;
  // Clears the whole buffer first, so a shorter text or number leaves no bytes of the old value
  // behind.
  memset(e->value, 0, sizeof(e->value));
  memcpy(e->value, value, std::min(size, kCacheValueSize));
  e->value[kCacheValueSize - 1] = 0;
  RemoteCacheRequestWrite(e);
  return true;
}

void RemoteCacheFreePage(uint32_t page) {
  Guard lock(HmiCacheLock());
  FreeWhere([](const RemoteCacheEntry* e, uint32_t p) { return e->page == p; }, page);
}

void RemoteCacheFreeAll() {
  Guard lock(HmiCacheLock());
  FreeWhere([](const RemoteCacheEntry*, uint32_t) { return true; }, 0);
  g_writePending = false;
}

void RemoteCacheClear() {
  // One hold over both steps keeps other threads from seeing an empty cache beside the old page
  // stack. The calls lock again, which the recursive lock allows.
  Guard lock(HmiCacheLock());
  RemoteCacheFreeAll();
  HmiPageStackClear();
}

uint32_t RemoteCacheCount() {
  Guard lock(HmiCacheLock());
  return g_count;
}

void RemoteServiceSetClock(const RemoteServiceClock* clock) {
  g_clock = clock != nullptr && clock->sleepMs != nullptr ? *clock : RemoteServiceClock{KwSleepMs};
}

bool RemoteServiceStart() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (g_started) return true;
  if (g_leftBehind) {
    // The thread of an earlier stop did not end in time: it must end before
    // another one starts.
    if (!KwJoinThreadTimed(g_thread, kJoinMs, kServiceName)) return false;
    g_leftBehind = false;
  }
  g_stop = false;
  const KwExecAPI* api = KwModApi();
  KwThreadOptions options;
  options.stackSize = kServiceStack;
  options.name = kServiceName;
  options.cpuMask = api != nullptr && api->KwGetBackgroundAffinity != nullptr ? api->KwGetBackgroundAffinity() : 0;
  const int rc = KwStartThread(ServiceBody, nullptr, options, &g_thread);
  if (rc != 0) {
    KwModLog(kKwLogModError, "!! HMI: %s not started (error %d)", kServiceName, rc);
    return false;
  }
  g_started = true;
  return true;
}

void RemoteServiceStop() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (!g_started) return;
  g_stop = true;
  // Waits at most 3000 ms (4 * 500 + 1000). On expiry g_thread keeps the handle, and the next
  // start must join it first.
  g_leftBehind = !KwJoinThreadTimed(g_thread, kJoinMs, kServiceName);
  g_started = false;
  // A thread left behind keeps its stop flag; it finds no entry any more.
  if (!g_leftBehind) g_stop = false;
  RemoteCacheClear();
}

bool RemoteServiceRunning() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  return g_started;
}

uint32_t RemoteServicePasses() { return g_passes.load(); }

void HmiStart() {
  // The slots must be assigned before the thread sends its first request.
  RemoteParInit();
  if (HmiGetParams().remoteParams) RemoteServiceStart();
  HmiSetReady();
}

void HmiStop() {
  // The thread is stopped before the devices are declared not ready, so its last transfers are not
  // turned into failures.
  if (HmiGetParams().remoteParams) RemoteServiceStop();
  RemoteParSetNotReady();
  HmiClearReady();
}
