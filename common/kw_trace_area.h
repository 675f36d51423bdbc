// The trace area: a ring of fixed-size records in System V shared memory that
// the core writes and other processes (HyTracePrint, the host) read. This
// header holds the binary layout shared by writer and readers, the key of an
// area name, and the reader side of the trace library.
//
// Layout (little-endian, 32-bit): one block of 256 x (records + 1) bytes, a
// 252-byte header followed by `records` records of 256 bytes (the last 4
// bytes of the block are unused).
//
// The read index in the header is ONE index shared by every reader. Readers
// take no lock; the writer serialises its own threads with a private mutex.
// Shared header words are accessed with atomic loads and stores.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

constexpr uint32_t kTraceVersion = 1;
constexpr uint32_t kTraceRecordSize = 256;
constexpr uint32_t kTraceHeaderSize = 252;
constexpr uint32_t kTracePayloadSize = 240;
constexpr uint32_t kTraceMaxTextChars = 239;  // text payload: NUL-terminated
// The whole block may not exceed 0x20000000 bytes.
constexpr uint32_t kTraceMaxAreaBytes = 0x20000000u;
constexpr uint32_t kTraceMaxRecords = kTraceMaxAreaBytes / kTraceRecordSize - 1;

// Record kinds: 0 text, 1 CAN frame received, 2 CAN frame sent; others are
// data that a reader's format function renders.
enum : uint16_t { kTraceKindText = 0, kTraceKindCanRx = 1, kTraceKindCanTx = 2 };

// Header flags. Bit 0: the writer has set its time-stamp mode. Bit 1: its
// records carry milliseconds since the writer's start; clear, they carry
// sequence numbers, which say nothing about the clock. Bit 2: the header's
// start nanoseconds are set, so that start time + start nanoseconds + stamp
// is a record's clock time; an area without it (an older writer's) gives
// the start time in whole seconds only.
enum : uint32_t { kTraceFlagStampModeSet = 1, kTraceFlagMsStamps = 2, kTraceFlagStartNanoseconds = 4 };

#pragma pack(push, 4)
struct TraceAreaHeader {
  uint32_t readIndex;     // next record to read; shared by every reader
  uint32_t writeIndex;    // record that the next write fills
  uint32_t totalWritten;  // records written since creation (not wrapped)
  uint32_t capacity;      // number of records
  uint32_t writerPid;     // 0 when no writer is connected
  uint32_t levelMask;     // the writer's trace mask
  uint32_t flags;         // kTraceFlag*
  uint32_t version;       // 1
  uint8_t reserved32[8];
  int64_t startTime;          // epoch seconds at writer start
  uint32_t startNanoseconds;  // of that second; valid with kTraceFlagStartNanoseconds
  uint8_t reserved52[200];
};

struct TraceRecord {
  uint32_t time;    // ms since the writer's start, or a sequence number
  uint32_t level;   // the line's level
  uint32_t source;  // caller id; 0 for the core's records
  uint16_t kind;    // kTraceKind*
  uint16_t length;  // payload bytes of a data record; 0 for text
  uint8_t payload[kTracePayloadSize];
};
#pragma pack(pop)

static_assert(sizeof(TraceAreaHeader) == kTraceHeaderSize);
static_assert(offsetof(TraceAreaHeader, readIndex) == 0);
static_assert(offsetof(TraceAreaHeader, writeIndex) == 4);
static_assert(offsetof(TraceAreaHeader, totalWritten) == 8);
static_assert(offsetof(TraceAreaHeader, capacity) == 12);
static_assert(offsetof(TraceAreaHeader, writerPid) == 16);
static_assert(offsetof(TraceAreaHeader, levelMask) == 20);
static_assert(offsetof(TraceAreaHeader, flags) == 24);
static_assert(offsetof(TraceAreaHeader, version) == 28);
static_assert(offsetof(TraceAreaHeader, reserved32) == 32);
static_assert(offsetof(TraceAreaHeader, startTime) == 40);
static_assert(offsetof(TraceAreaHeader, startNanoseconds) == 48);
static_assert(offsetof(TraceAreaHeader, reserved52) == 52);
static_assert(sizeof(TraceRecord) == kTraceRecordSize);
static_assert(offsetof(TraceRecord, time) == 0);
static_assert(offsetof(TraceRecord, level) == 4);
static_assert(offsetof(TraceRecord, source) == 8);
static_assert(offsetof(TraceRecord, kind) == 12);
static_assert(offsetof(TraceRecord, length) == 14);
static_assert(offsetof(TraceRecord, payload) == 16);

// Bytes of an area of `records` records; 0 when the count is 0 or the block
// would exceed kTraceMaxAreaBytes (computed without 32-bit overflow).
uint32_t TraceAreaBytes(uint32_t records);

inline TraceRecord* TraceRecordAt(void* area, uint32_t index) {
  return reinterpret_cast<TraceRecord*>(static_cast<uint8_t*>(area) + kTraceHeaderSize +
                                        size_t(index) * kTraceRecordSize);
}
inline const TraceRecord* TraceRecordAt(const void* area, uint32_t index) {
  return TraceRecordAt(const_cast<void*>(area), index);
}

// Shared header words: every access is atomic so that a reader in another
// process never sees a half-written word.
inline uint32_t TraceLoad(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
inline void TraceStore(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }

// Key of an area: the key text is "HYTRACE_" + the name in upper case, with
// "_" and the process id appended for a per-process area. The IPC key is the
// RS hash of the key text masked with 0x7FFFFFFF.
uint32_t TraceNameHash(const char* text);
std::string TraceKeyText(const char* name, uint32_t perProcessPid);
int32_t TraceKey(const char* name, uint32_t perProcessPid = 0);

// Renders a CAN payload (16-bit id, signed 8-bit data length, 8-bit remote
// request flag, data) as "CAN_RX"/"CAN_TX" text into text[256]. Only the
// `length` bytes of the payload are read.
void TraceFormatCan(char text[256], uint16_t kind, const void* payload, uint32_t length = kTracePayloadSize);

// Format function for data records: (text out[256], kind, payload, length).
using TraceFormatFn = void (*)(char text[256], uint16_t kind, const uint8_t* payload, uint16_t length);

constexpr uint32_t kTraceMaxSourceFilters = 100;
constexpr uint32_t kTraceMaxDataFilters = 10;
// Data filter flags: bit 1 excludes matching records; bit 0 means something
// only to the reader that set it (HyTracePrint: pause).
enum : uint8_t { kTraceFilterPause = 1, kTraceFilterExclude = 2 };

struct TraceDataFilter {
  uint8_t value[16];
  uint8_t mask[16];
  uint8_t length;  // 0 to 16; 0 matches every data record
  uint8_t flags;
};

// One record as a reader gets it.
struct TraceLine {
  char text[256];
  uint32_t time;
  uint32_t level;
  uint32_t source;
};

// The reader of one area. HyTracePrint uses the process-wide reader
// (TraceGlobalReader below); the core binds its own instance to the area it
// writes. Not thread-safe: one thread per reader.
class TraceReader {
 public:
  TraceReader() = default;
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  // Attaches to an existing shared area (never creates one). 1/0.
  int Attach(const char* name);
  // Reads a block of memory that this process owns (the writer's own area).
  void Bind(void* area, uint32_t bytes);
  void Detach();
  // True when the attached segment has been removed by its creator.
  bool Removed() const;

  TraceAreaHeader* Header() const { return static_cast<TraceAreaHeader*>(area_); }
  int64_t StartTime() const;
  // True when the records carry milliseconds (kTraceFlagMsStamps).
  bool MsTimeStamps() const;
  // Clock time of a millisecond stamp in milliseconds since the epoch: from
  // the start's clock time to the nanosecond where the header has it, else
  // from its whole seconds (start time x 1000 + stamp).
  int64_t ClockMs(uint32_t stamp) const;
  // Capacity of the area as far as the attached memory holds it (0 without).
  uint32_t Capacity() const;
  int CheckVersion(int32_t* version) const;
  int WriterConnected() const;
  int HeaderInfo(uint32_t* pid, uint32_t* capacity, uint32_t* mask) const;
  // Everything written so far counts as read.
  void SkipToEnd();

  // Next unread record whose level is in `mask`; start 0xFFFFFFFF continues.
  int ReadNext(uint32_t mask, char text[256], uint32_t* time, uint32_t* level, uint32_t* source, uint32_t start,
               int32_t* filterIndex);

  // Heap copy of the whole area (free with free()), or nullptr.
  void* Snapshot() const;

  void SetFormat(TraceFormatFn fn) { format_ = fn; }

  int SourceFilterAdd(uint32_t id);
  int SourceFilterRemove(uint32_t id);
  int SourceFilterRemoveAt(uint32_t index);
  int SourceFilterGet(uint32_t index, uint32_t* id) const;
  void SourceFilterClear() { sourceCount_ = 0; }
  void SourceFilterEnable(bool on) { sourceOn_ = on; }
  bool SourceFilterEnabled() const { return sourceOn_; }

  int DataFilterAdd(const uint8_t* value, const uint8_t* mask, uint32_t length, uint8_t flags);
  int DataFilterRemove(uint32_t index);
  TraceDataFilter* DataFilterGet(uint32_t index);
  uint32_t DataFilterCount() const { return dataCount_; }
  void DataFilterClear() { dataCount_ = 0; }
  void DataFilterEnable(bool on) { dataOn_ = on; }
  bool DataFilterEnabled() const { return dataOn_; }

  // Renders a data record into text; used by reading and by snapshots.
  void RenderData(const TraceRecord& record, char text[256]) const;

 private:
  bool Take(const TraceRecord& record, char text[256], int32_t* filterIndex) const;

  void* area_ = nullptr;
  uint32_t bytes_ = 0;
  int shmId_ = -1;
  bool shared_ = false;
  TraceFormatFn format_ = nullptr;
  bool sourceOn_ = true;
  uint32_t sourceIds_[kTraceMaxSourceFilters] = {};
  uint32_t sourceCount_ = 0;
  bool dataOn_ = true;
  TraceDataFilter data_[kTraceMaxDataFilters] = {};
  uint32_t dataCount_ = 0;
};

// i-th oldest record of a snapshot: text copied, data rendered by `reader`
// (its format function, else the CAN text). 1/0.
int TraceSnapshotRecord(const void* snapshot, uint32_t i, char text[256], uint32_t* time, uint32_t* level,
                        uint32_t* source, const TraceReader* reader = nullptr);

// The process-wide reader (HyTracePrint).
TraceReader& TraceGlobalReader();
