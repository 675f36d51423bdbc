/*
 * Computes sizes and keys of trace areas and reads records from one, either another process's
 * shared memory or a block this process owns. Attach or Bind selects the area; ReadNext then
 * claims record after record by advancing the header's read index, runs each through the level,
 * source and data filters and renders it as text. Snapshot leaves that index alone and makes a
 * heap copy, which TraceSnapshotRecord walks from the oldest record. Indexes and capacity read
 * from the header are checked against the attached memory before they address a record.
 */
#include "kw_trace_area.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kw_dev_shm.h"

// The header takes the room of one more record: 1000 records need 1001 x 256 = 256256 bytes. The
// 64-bit sum keeps a count of 0xFFFFFFFF from wrapping to 0.
uint32_t TraceAreaBytes(uint32_t records) {
  if (records == 0) return 0;
  uint64_t bytes = (uint64_t(records) + 1) * kTraceRecordSize;
  if (bytes > kTraceMaxAreaBytes) return 0;
  return uint32_t(bytes);
}

// Arithmetic wraps modulo 2^32 by design. Writer and readers must hash alike, or they look for
// different keys. Null and empty text both give 0; "A" gives 65.
uint32_t TraceNameHash(const char* text) {
  uint32_t a = 63689, hash = 0;
  if (text == nullptr) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    hash = hash * a + *p;
    a *= 378551u;
  }
  return hash;
}

// Name "core" with process id 42 gives "HYTRACE_CORE_42"; a null name leaves the bare prefix. The
// cast to unsigned char matters because toupper is undefined for negative char values.
std::string TraceKeyText(const char* name, uint32_t perProcessPid) {
  std::string text = "HYTRACE_";
  for (const char* p = name ? name : ""; *p != 0; ++p) text += char(toupper(static_cast<unsigned char>(*p)));
  if (perProcessPid != 0) text += "_" + std::to_string(perProcessPid);
  return text;
}

int32_t TraceKey(const char* name, uint32_t perProcessPid) {
  return int32_t(TraceNameHash(TraceKeyText(name, perProcessPid).c_str()) & 0x7FFFFFFFu);
}

namespace {

// Appends printf output to text[256] without ever passing its end.
void Append(char* text, size_t& used, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Append(char* text, size_t& used, const char* format, ...) {
  if (used >= 255) return;
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the whole output needed, not what fitted. With used at 250 and 10
  // characters to add, 5 are stored and 260 is cut to 255, after which further calls add nothing.
  int n = vsnprintf(text + used, 256 - used, format, args);
  va_end(args);
  if (n > 0) used = std::min<size_t>(used + size_t(n), 255);
}

// Copies the NUL-terminated text of a payload; never reads past it.
void CopyText(const TraceRecord& record, char text[256]) {
  const char* payload = reinterpret_cast<const char*>(record.payload);
  size_t n = strnlen(payload, kTracePayloadSize);
  // A payload without a NUL gives 240 here; cutting it to 239 drops its last byte, as text records
  // promise a terminator.
  if (n > kTraceMaxTextChars) n = kTraceMaxTextChars;
  memcpy(text, payload, n);
  text[n] = 0;
}

}  // namespace

void TraceFormatCan(char text[256], uint16_t kind, const void* payload, uint32_t length) {
  text[0] = 0;
  if (payload == nullptr || length < 4) return;
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  uint16_t id = uint16_t(p[0] | (p[1] << 8));
  int dataLength = int8_t(p[2]);
  bool rtr = p[3] != 0;
  size_t used = 0;
  Append(text, used, "%s %s %03x %i  ", kind == kTraceKindCanRx ? "CAN_RX" : "CAN_TX", rtr ? "RTR" : "   ", id,
         dataLength);
  // The line shows the data length as the record states it, but the dump stops at the bytes
  // present after the 4-byte prefix. A stated length of 8 in a 6-byte payload dumps 2 bytes, and a
  // negative one dumps none.
  int bytes = std::clamp(dataLength, 0, int(std::min<uint32_t>(length, kTracePayloadSize)) - 4);
  for (int i = 0; i < bytes; ++i) Append(text, used, "%02X ", p[4 + i]);
}

TraceReader::~TraceReader() { Detach(); }

int TraceReader::Attach(const char* name) {
  // The old area goes first, so a failed attach leaves the reader without an area. The filters and
  // the format function stay set.
  Detach();
  int id = KwShmFind(TraceKey(name));
  if (id < 0) return 0;
  size_t size = 0;
  // The smallest usable area holds the header and one record, 512 bytes. Capacity relies on this
  // when it subtracts the header's share.
  if (!KwShmSize(id, &size) || size < 2 * kTraceRecordSize || size > kTraceMaxAreaBytes) return 0;
  void* p = KwShmAttach(id);
  if (p == nullptr) return 0;
  area_ = p;
  bytes_ = uint32_t(size);
  shmId_ = id;
  shared_ = true;
  return 1;
}

// shared_ stays false, so Detach only forgets the block and never unmaps it. The caller keeps
// ownership and must keep the block alive while it is bound.
void TraceReader::Bind(void* area, uint32_t bytes) {
  Detach();
  if (area == nullptr || bytes < 2 * kTraceRecordSize) return;
  area_ = area;
  bytes_ = bytes;
}

void TraceReader::Detach() {
  if (area_ != nullptr && shared_) KwShmDetach(area_);
  area_ = nullptr;
  bytes_ = 0;
  shmId_ = -1;
  shared_ = false;
}

bool TraceReader::Removed() const { return shared_ && KwShmRemoved(shmId_); }

int64_t TraceReader::StartTime() const {
  if (area_ == nullptr) return 0;
  int64_t t;
  // The header is packed to 4 bytes, so this 8-byte field may lie on an address that is not a
  // multiple of 8; memcpy reads it at any alignment.
  memcpy(&t, &Header()->startTime, sizeof(t));
  return t;
}

bool TraceReader::MsTimeStamps() const {
  return area_ != nullptr && (TraceLoad(Header()->flags) & kTraceFlagMsStamps) != 0;
}

// Meaningful only while MsTimeStamps is true, which is not checked here. A start of 1000 s and
// 250000000 ns with stamp 900 gives 1000000 + 1150 = 1001150. Adding the nanoseconds before
// dividing carries their part below a millisecond correctly.
int64_t TraceReader::ClockMs(uint32_t stamp) const {
  uint32_t ns = 0;
  if (area_ != nullptr && (TraceLoad(Header()->flags) & kTraceFlagStartNanoseconds) != 0) {
    ns = TraceLoad(Header()->startNanoseconds);
    // The header is another process's memory: a fraction beyond a second is
    // none.
    if (ns >= 1000000000u) ns = 0;
  }
  return StartTime() * 1000 + (int64_t(ns) + int64_t(stamp) * 1000000) / 1000000;
}

uint32_t TraceReader::Capacity() const {
  if (area_ == nullptr) return 0;
  // The header is another process's memory: never trust it beyond the
  // memory that is really attached.
  return std::min(TraceLoad(Header()->capacity), bytes_ / kTraceRecordSize - 1);
}

int TraceReader::CheckVersion(int32_t* version) const {
  int32_t v = area_ ? int32_t(TraceLoad(Header()->version)) : -1;
  if (version) *version = v;
  return v == int32_t(kTraceVersion) ? 1 : 0;
}

int TraceReader::WriterConnected() const { return area_ && TraceLoad(Header()->writerPid) != 0 ? 1 : 0; }

int TraceReader::HeaderInfo(uint32_t* pid, uint32_t* capacity, uint32_t* mask) const {
  if (area_ == nullptr) return 0;
  if (pid) *pid = TraceLoad(Header()->writerPid);
  if (capacity) *capacity = Capacity();
  if (mask) *mask = TraceLoad(Header()->levelMask);
  return 1;
}

// Moves the index that all readers share, so the other readers skip these records too. A write
// index outside the ring is ignored.
void TraceReader::SkipToEnd() {
  if (area_ == nullptr) return;
  uint32_t w = TraceLoad(Header()->writeIndex);
  if (w < Capacity()) TraceStore(Header()->readIndex, w);
}

void TraceReader::RenderData(const TraceRecord& record, char text[256]) const {
  text[0] = 0;
  uint16_t length = std::min<uint16_t>(record.length, kTracePayloadSize);
  // A format function replaces the built-in CAN text as well. Without one, a kind other than CAN
  // leaves the text empty.
  if (format_ != nullptr) {
    format_(text, record.kind, record.payload, length);
    text[255] = 0;
  } else if (record.kind == kTraceKindCanRx || record.kind == kTraceKindCanTx) {
    TraceFormatCan(text, record.kind, record.payload, length);
  }
}

// Text records bypass the data filters. For the rest the first matching filter decides, so the
// order of adding counts: it drops the record or reports its index.
bool TraceReader::Take(const TraceRecord& record, char text[256], int32_t* filterIndex) const {
  if (record.kind == kTraceKindText) {
    CopyText(record, text);
    return true;
  }
  if (dataOn_ && dataCount_ > 0) {
    uint32_t length = std::min<uint32_t>(record.length, kTracePayloadSize);
    int32_t matched = -1;
    for (uint32_t i = 0; i < dataCount_ && matched < 0; ++i) {
      const TraceDataFilter& f = data_[i];
      bool match = f.length <= length;
      // Value bits outside the mask prevent any match: mask 0x0F with value 0x05 matches 0x35, but
      // value 0x35 never matches.
      for (uint32_t b = 0; match && b < f.length; ++b) match = (record.payload[b] & f.mask[b]) == f.value[b];
      if (match) matched = int32_t(i);
    }
    if (matched >= 0) {
      if (data_[matched].flags & kTraceFilterExclude) return false;
      if (filterIndex) *filterIndex = matched;
    } else {
      // Nothing matched: one filter without the pause and exclude flags turns the list into an
      // allow list and the record is dropped. With only pause or exclude filters it passes.
      for (uint32_t i = 0; i < dataCount_; ++i)
        if ((data_[i].flags & (kTraceFilterPause | kTraceFilterExclude)) == 0) return false;
    }
  }
  RenderData(record, text);
  return true;
}

// Records that the filters reject are consumed as well, for every reader. Returns 0 without a
// connected writer, when the ring is empty or when nothing unread passes.
int TraceReader::ReadNext(uint32_t mask, char text[256], uint32_t* time, uint32_t* level, uint32_t* source,
                          uint32_t start, int32_t* filterIndex) {
  if (area_ == nullptr) return 0;
  TraceAreaHeader* h = Header();
  if (TraceLoad(h->writerPid) == 0) return 0;
  uint32_t cap = Capacity();
  if (cap == 0) return 0;
  // Repositions only up to the write index; 0xFFFFFFFF lies above any valid one and so continues
  // where reading stopped.
  if (start <= TraceLoad(h->writeIndex)) TraceStore(h->readIndex, start);
  if (TraceLoad(h->readIndex) >= cap) return 0;
  if (filterIndex) *filterIndex = -1;
  // Bounded: a writer that laps the reader again and again cannot keep it here.
  for (uint32_t pass = 0; pass <= cap + 16; ++pass) {
    uint32_t total1 = TraceLoad(h->totalWritten);
    uint32_t w = TraceLoad(h->writeIndex);
    uint32_t r = TraceLoad(h->readIndex);
    if (w >= cap || r >= cap || r == w) return 0;
    TraceRecord record;
    memcpy(&record, TraceRecordAt(area_, r), sizeof(record));
    // The copy must be complete before the total is loaded again, otherwise an overwrite during
    // the copy could go unnoticed.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    uint32_t total2 = TraceLoad(h->totalWritten);
    uint32_t next = r + 1 == cap ? 0 : r + 1;
    // The writer moves the read index too when the ring is full: advance it
    // only from the value that was read.
    if (!__atomic_compare_exchange_n(&h->readIndex, &r, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
    // The writer fills w, w+1, ... and reaches slot r after `distance` more
    // records. It raises the total before it touches the next slot, so a copy
    // that saw any byte of a record that reached r also sees a total raised
    // by at least `distance`: then the copy may be torn, and it is dropped
    // (the writer has overwritten that record anyway).
    uint32_t distance = (r + cap - w) % cap;
    // With cap 8, r 2 and w 5 the distance is 5: the writer fills 5, 6, 7, 0 and 1, then slot 2.
    // The unsigned difference stays right when the total wraps.
    if (total2 - total1 >= distance) continue;
    if ((record.level & mask) == 0) continue;
    if (sourceOn_ && sourceCount_ > 0 &&
        std::find(sourceIds_, sourceIds_ + sourceCount_, record.source) == sourceIds_ + sourceCount_)
      continue;
    if (filterIndex) *filterIndex = -1;
    if (!Take(record, text, filterIndex)) continue;
    if (time) *time = record.time;
    if (level) *level = record.level;
    if (source) *source = record.source;
    return 1;
  }
  return 0;
}

void* TraceReader::Snapshot() const {
  uint32_t cap = Capacity();
  if (cap == 0) return nullptr;
  size_t bytes = size_t(cap + 1) * kTraceRecordSize;
  auto* copy = static_cast<uint8_t*>(malloc(bytes));
  if (copy == nullptr) return nullptr;
  TraceAreaHeader* h = Header();
  // Header first, then the records; a writer that moved meanwhile makes the
  // copy inconsistent, so it is taken again (a few times at most).
  for (int attempt = 0; attempt < 4; ++attempt) {
    uint32_t total = TraceLoad(h->totalWritten);
    memcpy(copy, area_, kTraceRecordSize);
    // Records start at offset 252, so this also replaces the last 4 bytes of the header copy,
    // which already belong to record 0.
    memcpy(copy + kTraceHeaderSize, TraceRecordAt(area_, 0), size_t(cap) * kTraceRecordSize);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (TraceLoad(h->totalWritten) == total) break;
  }
  auto* sh = reinterpret_cast<TraceAreaHeader*>(copy);
  sh->capacity = cap;
  // A total of 0 makes TraceSnapshotRecord refuse every index, since a bad write index would lead
  // it outside the copy.
  if (sh->writeIndex >= cap) sh->totalWritten = 0;
  return copy;
}

// Duplicates are accepted and take a place each; SourceFilterRemove takes out only the first.
int TraceReader::SourceFilterAdd(uint32_t id) {
  if (sourceCount_ >= kTraceMaxSourceFilters) return 0;
  sourceIds_[sourceCount_++] = id;
  return 1;
}

int TraceReader::SourceFilterRemove(uint32_t id) {
  uint32_t* end = sourceIds_ + sourceCount_;
  uint32_t* it = std::find(sourceIds_, end, id);
  if (it == end) return 0;
  return SourceFilterRemoveAt(uint32_t(it - sourceIds_));
}

int TraceReader::SourceFilterRemoveAt(uint32_t index) {
  if (index >= sourceCount_) return 0;
  std::copy(sourceIds_ + index + 1, sourceIds_ + sourceCount_, sourceIds_ + index);
  --sourceCount_;
  return 1;
}

int TraceReader::SourceFilterGet(uint32_t index, uint32_t* id) const {
  if (index >= sourceCount_) return 0;
  if (id) *id = sourceIds_[index];
  return 1;
}

// Bytes beyond 16 are cut off. A null mask compares whole bytes, and a null value stands for
// zeros.
int TraceReader::DataFilterAdd(const uint8_t* value, const uint8_t* mask, uint32_t length, uint8_t flags) {
  if (dataCount_ >= kTraceMaxDataFilters) return 0;
  TraceDataFilter& f = data_[dataCount_];
  f = TraceDataFilter{};
  f.length = uint8_t(std::min<uint32_t>(length, 16));
  for (uint32_t i = 0; i < f.length; ++i) {
    f.value[i] = value ? value[i] : 0;
    f.mask[i] = mask ? mask[i] : 0xFF;
  }
  f.flags = flags;
  ++dataCount_;
  return 1;
}

int TraceReader::DataFilterRemove(uint32_t index) {
  if (index >= dataCount_) return 0;
  // Later filters move down one place, so indexes and pointers obtained earlier then mean another
  // filter.
  std::copy(data_ + index + 1, data_ + dataCount_, data_ + index);
  --dataCount_;
  return 1;
}

TraceDataFilter* TraceReader::DataFilterGet(uint32_t index) { return index < dataCount_ ? &data_[index] : nullptr; }

int TraceSnapshotRecord(const void* snapshot, uint32_t i, char text[256], uint32_t* time, uint32_t* level,
                        uint32_t* source, const TraceReader* reader) {
  if (snapshot == nullptr) return 0;
  const auto* h = static_cast<const TraceAreaHeader*>(snapshot);
  uint32_t cap = h->capacity, total = h->totalWritten;
  if (i >= cap || i >= total) return 0;
  uint32_t index = i;
  // Once the ring has wrapped, the oldest record sits at the write index. With cap 8, total 11 and
  // write index 3, i = 6 gives 9 and wraps to slot 1.
  if (total > cap) {
    index = i + h->writeIndex;
    if (index >= cap) index -= cap;
  }
  const TraceRecord& record = *TraceRecordAt(snapshot, index);
  if (record.kind == kTraceKindText) {
    CopyText(record, text);
  } else if (reader != nullptr) {
    reader->RenderData(record, text);
  } else {
    TraceReader plain;
    plain.RenderData(record, text);
  }
  if (time) *time = record.time;
  if (level) *level = record.level;
  if (source) *source = record.source;
  return 1;
}

TraceReader& TraceGlobalReader() {
  static TraceReader reader;
  return reader;
}
