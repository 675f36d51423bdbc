// The cache of remote parameters that the controls of the shown pages
// display, and the service thread HMIRemoteServiceTask that refreshes it,
// so that the PLC task that draws never waits for a slow device.
//
// An entry is made by a control (RemoteCacheRegister) for the page on top of
// the page stack; its address is device index << 24 | number << 8 |
// subindex. The service thread writes the entries that ask for it, then
// reads the entries of the current page (and those of other pages whose
// status the control has taken since the last transfer). A failed write
// posts event (2, code) into the event ring.
//
// Locks: the cache lock of the page layer (HmiCacheLock, recursive) guards
// the entries, the write-pending flag and the page stack; the controls take
// it for each call, the page change for the page stack, whose top is the
// current page of the cache. The service thread never holds
// it during a device request: it takes a copy of the entry, talks to the
// device without the cache lock, and stores the outcome only when the entry
// is still the same and no control has written it meanwhile. Events are
// posted after the cache lock is let go. Order: drawing, event and trend
// locks before the cache lock, the cache lock before the device lock.
#pragma once

#include <stdint.h>

#include "HmiRemote.h"

// Entry status.
enum : uint8_t {
  kCacheNew = 0,
  kCacheValid = 1,
  kCacheFailed = 2,
  kCacheOtherAddress = 3,  // the control asked for another address than the entry's
};

constexpr uint32_t kCacheEntries = 100;
// Bytes of an entry's value buffer: a STRING of 32 characters and its NUL.
constexpr uint32_t kCacheValueSize = 36;

struct RemoteCacheEntry;  // private to the cache

// The cache address of a remote parameter.
constexpr uint32_t RemoteCacheAddress(uint32_t device, uint32_t number, uint32_t subindex) {
  return (device & 0xFFu) << 24 | (number & 0xFFFFu) << 8 | (subindex & 0xFFu);
}

// Finds or makes the entry of `owner` for the current page (owner 0: of
// that owner and address); a reused entry with another address or type
// takes them and starts anew. Gives the value buffer (kCacheValueSize
// bytes) and the entry: 1, or 0 with both nullptr when 100 entries exist.
uint32_t RemoteCacheRegister(uint32_t owner, uint32_t address, uint32_t iecType, void** value,
                             RemoteCacheEntry** entry);
// An entry of that owner whose status is kCacheOtherAddress takes the
// address and type and starts anew: 1; else 0.
uint32_t RemoteCacheRetarget(uint32_t owner, uint32_t address, uint32_t iecType, RemoteCacheEntry* entry);
// Marks the entry for writing (its buffer holds the value).
void RemoteCacheRequestWrite(RemoteCacheEntry* entry);
// 2 (failed) when the entry is not in the cache; for the entry's own
// address its status (the control has taken it); else kCacheOtherAddress,
// which the entry keeps.
uint8_t RemoteCacheStatus(RemoteCacheEntry* entry, uint32_t address);
// Copies the entry's value out under the cache lock: false when the entry
// is not in the cache. `size` is at most kCacheValueSize.
bool RemoteCacheRead(RemoteCacheEntry* entry, void* out, uint32_t size);
// Stores a value into the entry and marks it for writing, in one hold of
// the cache lock, so that a read of the service thread cannot overwrite it
// with the device's old value: false when the entry is not in the cache.
bool RemoteCacheWrite(RemoteCacheEntry* entry, const void* value, uint32_t size);
// Frees the entries of one page, or all of them (the page layer's page
// change, under the cache lock).
void RemoteCacheFreePage(uint32_t page);
void RemoteCacheFreeAll();
// Frees every entry and empties the page stack.
void RemoteCacheClear();
uint32_t RemoteCacheCount();

// The time of the service thread: its pauses go through here (tests pass
// their own).
struct RemoteServiceClock {
  void (*sleepMs)(uint32_t ms);
};
// nullptr: the platform's sleep.
void RemoteServiceSetClock(const RemoteServiceClock* clock);

// Starts HMIRemoteServiceTask: true when it runs (also when it ran
// already).
bool RemoteServiceStart();
// Asks the thread to stop, joins it (bounded; the expiry is logged), then
// frees every entry.
void RemoteServiceStop();
bool RemoteServiceRunning();
// The number of passes (write and read) the thread has finished, for tests
// that wait for one.
uint32_t RemoteServicePasses();
