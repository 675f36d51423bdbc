// The reader side on areas built by hand: keys, filters, data records,
// snapshots, and headers that do not fit the memory behind them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kw_trace_area.h"

namespace {

// An area in exactly as many heap bytes as its records need, so that any
// read past it shows under AddressSanitizer.
class Area {
 public:
  // calloc leaves both indexes and the total at 0. The writer's process id must not be 0, or the
  // reader would return no records. Bind comes last, when the header is complete.
  explicit Area(uint32_t capacity) : bytes_(TraceAreaBytes(capacity)) {
    mem_ = static_cast<uint8_t*>(calloc(1, bytes_));
    H()->capacity = capacity;
    H()->version = 1;
    H()->writerPid = 1234;
    reader.Bind(mem_, bytes_);
  }
  // The reader lets go before the memory it points into is freed.
  ~Area() {
    reader.Detach();
    free(mem_);
  }
  TraceAreaHeader* H() { return reinterpret_cast<TraceAreaHeader*>(mem_); }
  // Appends a record as the writer does (the ring drops its oldest).
  void Put(uint32_t level, uint32_t source, uint16_t kind, const void* payload, uint16_t length) {
    // The payload is copied unchecked, so length must not exceed kTracePayloadSize. The slot is
    // cleared first because it may hold an older record.
    TraceRecord* r = TraceRecordAt(mem_, H()->writeIndex);
    memset(r, 0, sizeof(*r));
    // Not a clock but the record's running number from 0, which the snapshot test uses to tell
    // records apart.
    r->time = H()->totalWritten;
    r->level = level;
    r->source = source;
    r->kind = kind;
    r->length = length;
    memcpy(r->payload, payload, length);
    uint32_t cap = H()->capacity;
    H()->writeIndex = (H()->writeIndex + 1) % cap;
    // Equal indexes mean empty, so a full ring gives up its oldest record. With capacity 4 three
    // records stay unread; the fourth moves writeIndex to 0 and readIndex to 1.
    if (H()->writeIndex == H()->readIndex) H()->readIndex = (H()->readIndex + 1) % cap;
    H()->totalWritten++;
  }
  // The terminator is counted for the copy. Afterwards the length of the record just written is
  // set to 0; its slot lies one before writeIndex, with the capacity added so that index 0 wraps
  // to the last slot.
  void Text(uint32_t level, const char* text, uint32_t source = 0) {
    Put(level, source, kTraceKindText, text, uint16_t(strlen(text) + 1));
    TraceRecordAt(mem_, (H()->writeIndex + H()->capacity - 1) % H()->capacity)->length = 0;
  }
  // Lays the payload out as id low byte, id high byte, data count, remote flag, then the data: id
  // 0x123 with one byte 01 becomes 23 01 01 00 01.
  void Can(uint16_t kind, uint16_t id, std::vector<uint8_t> data, bool rtr = false) {
    std::vector<uint8_t> p = {uint8_t(id), uint8_t(id >> 8), uint8_t(data.size()), uint8_t(rtr)};
    p.insert(p.end(), data.begin(), data.end());
    Put(1, 0, kind, p.data(), uint16_t(p.size()));
  }
  // Reads until nothing is left, so a second call sees new records only. The start argument
  // 0xFFFFFFFF keeps the current position. A filter index of -1 means that no data filter matched
  // the record.
  std::vector<std::string> ReadAll(uint32_t mask = 0xFFFFFFFF, std::vector<int32_t>* filters = nullptr) {
    std::vector<std::string> lines;
    char text[256];
    int32_t filter;
    while (reader.ReadNext(mask, text, nullptr, nullptr, nullptr, 0xFFFFFFFF, &filter)) {
      lines.push_back(text);
      if (filters) filters->push_back(filter);
    }
    return lines;
  }

  TraceReader reader;
  uint32_t bytes_;
  uint8_t* mem_;
};

TEST(TraceKeyTest, KeyTextAndHash) {
  EXPECT_EQ(TraceNameHash(""), 0u);
  EXPECT_EQ(TraceNameHash("abc"), 0xB1012AACu);
  EXPECT_EQ(TraceNameHash("HYTRACE_"), 0x3B29B1DDu);
  EXPECT_EQ(TraceKeyText("", 0), "HYTRACE_");
  // Names are put in upper case, so their case does not matter for the key. A number other than 0
  // is added after an underscore.
  EXPECT_EQ(TraceKeyText("KwExec", 0), "HYTRACE_KWEXEC");
  EXPECT_EQ(TraceKeyText("a", 42), "HYTRACE_A_42");
  EXPECT_EQ(TraceKey("kwexec"), TraceKey("KWEXEC"));
  EXPECT_EQ(TraceKey("KWEXEC"), 0x29F6F9CA);
  // The key is the hash of the key text without its top bit, so it is not negative. An empty name
  // leaves the bare prefix, whose hash is checked above.
  EXPECT_EQ(TraceKey(""), int32_t(0x3B29B1DDu & 0x7FFFFFFF));
}

TEST(TraceReaderTest, SourceFilterSelectsCallers) {
  Area a(16);
  TraceReader& r = a.reader;
  // Source 2 writes twice, so the counts tell a filter that works from one that stops after its
  // first hit.
  auto fill = [&] {
    for (uint32_t s : {1u, 2u, 3u, 2u}) a.Text(1, ("s" + std::to_string(s)).c_str(), s);
  };
  ASSERT_EQ(r.SourceFilterAdd(2), 1);
  fill();
  EXPECT_EQ(a.ReadAll(), (std::vector<std::string>{"s2", "s2"}));
  // Switching the filter off keeps its list: after it is switched on again, 2 can still be
  // removed.
  r.SourceFilterEnable(false);
  fill();
  EXPECT_EQ(a.ReadAll().size(), 4u);
  r.SourceFilterEnable(true);
  ASSERT_EQ(r.SourceFilterAdd(3), 1);
  EXPECT_EQ(r.SourceFilterRemove(2), 1);
  EXPECT_EQ(r.SourceFilterRemove(2), 0);
  uint32_t id = 0;
  // Removing 2 moved 3 down to index 0, which leaves index 1 out of range for the removal below.
  EXPECT_EQ(r.SourceFilterGet(0, &id), 1);
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(r.SourceFilterRemoveAt(1), 0);
  fill();
  EXPECT_EQ(a.ReadAll(), (std::vector<std::string>{"s3"}));
  r.SourceFilterClear();
  // The list is full after kTraceMaxSourceFilters entries, and one more is refused instead of
  // replacing an old one.
  for (uint32_t i = 0; i < kTraceMaxSourceFilters; ++i) ASSERT_EQ(r.SourceFilterAdd(i), 1);
  EXPECT_EQ(r.SourceFilterAdd(1000), 0);
}

TEST(TraceReaderTest, DataFilterTable) {
  // Ids as they stand in the payload, low byte first: 0x123 is 23 01.
  const uint8_t id123[2] = {0x23, 0x01}, id456[2] = {0x56, 0x04};
  // Used with length 1, so the low byte alone is compared: 0x56 picks out record 456 and 0x23
  // record 123.
  const uint8_t lowByte[2] = {0xFF, 0x00};
  // One filter entry. A null mask compares every bit, and a length of 0 matches any data record.
  struct Filter {
    const uint8_t* value;
    const uint8_t* mask;
    uint32_t length;
    uint8_t flags;
  };
  // A filter set with the lines that must come through and, in step with them, the index of the
  // entry that matched. Text records pass whatever the table holds. One include entry hides data
  // records that match nothing, while a table of excludes or pauses lets them through.
  struct Case {
    const char* what;
    std::vector<Filter> filters;
    std::vector<std::string> expected;
    std::vector<int32_t> indexes;
  } cases[] = {
      {"no filters: everything", {}, {"text", "CAN_RX     123 1  01 ", "CAN_TX RTR 456 0  "}, {-1, -1, -1}},
      {"include one id", {{id123, nullptr, 2, 0}}, {"text", "CAN_RX     123 1  01 "}, {-1, 0}},
      {"hide one id", {{id123, nullptr, 2, kTraceFilterExclude}}, {"text", "CAN_TX RTR 456 0  "}, {-1, -1}},
      {"pause on one id, others pass",
       {{id456, nullptr, 2, kTraceFilterPause}},
       {"text", "CAN_RX     123 1  01 ", "CAN_TX RTR 456 0  "},
       {-1, -1, 0}},
      {"masked byte matches both ids; first entry decides",
       {{id456, lowByte, 1, 0}, {id123, lowByte, 1, kTraceFilterExclude}},
       {"text", "CAN_TX RTR 456 0  "},
       {-1, 0}},
      {"empty entry matches all data", {{id123, nullptr, 0, kTraceFilterExclude}}, {"text"}, {-1}},
  };
  for (const Case& c : cases) {
    // A new area per case, so the filter indexes start at 0.
    Area a(8);
    for (const Filter& f : c.filters) ASSERT_EQ(a.reader.DataFilterAdd(f.value, f.mask, f.length, f.flags), 1);
    a.Text(1, "text");
    a.Can(kTraceKindCanRx, 0x123, {0x01});
    a.Can(kTraceKindCanTx, 0x456, {}, true);
    std::vector<int32_t> indexes;
    EXPECT_EQ(a.ReadAll(0xFFFFFFFF, &indexes), c.expected) << c.what;
    EXPECT_EQ(indexes, c.indexes) << c.what;
    // With filtering off the same CAN record passes even in the cases that hid it before. The
    // earlier records were already read, so exactly one line is expected.
    a.reader.DataFilterEnable(false);
    a.Can(kTraceKindCanRx, 0x123, {0x01});
    EXPECT_EQ(a.ReadAll().size(), 1u) << c.what;
  }
}

TEST(TraceReaderTest, DataFilterLimitsAndEditing) {
  Area a(4);
  uint8_t v[20] = {1, 2, 3};
  ASSERT_EQ(a.reader.DataFilterAdd(v, nullptr, 20, 0), 1);
  // 20 bytes are cut to the 16 an entry holds, and the null mask was stored as all ones up to the
  // last of them.
  EXPECT_EQ(a.reader.DataFilterGet(0)->length, 16);
  EXPECT_EQ(a.reader.DataFilterGet(0)->mask[15], 0xFF);
  for (uint32_t i = 1; i < kTraceMaxDataFilters; ++i) ASSERT_EQ(a.reader.DataFilterAdd(v, nullptr, 1, 0), 1);
  EXPECT_EQ(a.reader.DataFilterAdd(v, nullptr, 1, 0), 0);
  EXPECT_EQ(a.reader.DataFilterRemove(kTraceMaxDataFilters), 0);
  EXPECT_EQ(a.reader.DataFilterRemove(0), 1);
  // The entries behind the removed one move down, so index 0 now shows the next entry with its
  // length of 1. That leaves the last index free, which gives null.
  EXPECT_EQ(a.reader.DataFilterGet(0)->length, 1);
  EXPECT_EQ(a.reader.DataFilterGet(kTraceMaxDataFilters - 1), nullptr);
}

TEST(TraceReaderTest, OtherKindsNeedAFormatFunction) {
  Area a(8);
  const uint8_t data[3] = {7, 8, 9};
  // Kind 9 is neither text nor CAN. Without a format function the record is still consumed and
  // gives an empty line, so it cannot block those behind it.
  a.Put(1, 0, 9, data, 3);
  EXPECT_EQ(a.ReadAll(), std::vector<std::string>{""});
  a.reader.SetFormat([](char text[256], uint16_t kind, const uint8_t* payload, uint16_t length) {
    snprintf(text, 256, "kind %u: %u bytes, first %u", kind, length, payload[0]);
  });
  a.Put(1, 0, 9, data, 3);
  EXPECT_EQ(a.ReadAll(), std::vector<std::string>{"kind 9: 3 bytes, first 7"});
}

TEST(TraceReaderTest, CanTextStaysInsideRecordAndText) {
  char text[256];
  // The count byte 0xFE is read as signed, -2, so no data bytes are printed although two follow.
  const uint8_t negative[6] = {0x01, 0x00, 0xFE, 0, 0xAA, 0xBB};
  TraceFormatCan(text, kTraceKindCanRx, negative, sizeof(negative));
  EXPECT_STREQ(text, "CAN_RX     001 -2  ");
  // A length byte of 127 claims more data than the payload holds.
  uint8_t big[kTracePayloadSize] = {0xFF, 0x07, 127, 1};
  // Ten bytes less the four in front leave six, so six are printed and not 127.
  TraceFormatCan(text, kTraceKindCanTx, big, 10);
  EXPECT_STREQ(text, "CAN_TX RTR 7ff 127  00 00 00 00 00 00 ");
  TraceFormatCan(text, kTraceKindCanTx, big, sizeof(big));
  // At three characters a byte the data would overrun the 256-byte text; it is cut to 255 and the
  // terminator.
  EXPECT_EQ(strlen(text), 255u);
}

TEST(TraceReaderTest, StartRecordAndWriterPresence) {
  Area a(8);
  for (const char* t : {"a", "b", "c", "d"}) a.Text(1, t);
  char text[256];
  // Start 2 jumps to the third record and reading goes on from there, which is why the ignored
  // start below yields "d". Start 0 goes back to the first.
  ASSERT_EQ(a.reader.ReadNext(0xFFFFFFFF, text, nullptr, nullptr, nullptr, 2, nullptr), 1);
  EXPECT_STREQ(text, "c");
  // A start beyond the write index is ignored.
  ASSERT_EQ(a.reader.ReadNext(0xFFFFFFFF, text, nullptr, nullptr, nullptr, 7, nullptr), 1);
  EXPECT_STREQ(text, "d");
  a.reader.ReadNext(0xFFFFFFFF, text, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_STREQ(text, "a");
  a.reader.SkipToEnd();
  EXPECT_TRUE(a.ReadAll().empty());
  a.Text(1, "e");
  // Process id 0 means that no writer is attached. The reader then returns nothing but keeps its
  // place, so "e" comes out once an id is set again.
  a.H()->writerPid = 0;
  EXPECT_EQ(a.reader.WriterConnected(), 0);
  EXPECT_TRUE(a.ReadAll().empty());
  a.H()->writerPid = 5;
  EXPECT_EQ(a.ReadAll(), std::vector<std::string>{"e"});
  int32_t version = 0;
  EXPECT_EQ(a.reader.CheckVersion(&version), 1);
  a.H()->version = 2;
  EXPECT_EQ(a.reader.CheckVersion(&version), 0);
  EXPECT_EQ(version, 2);
  TraceReader none;
  // A reader bound to no area reports version -1, which cannot be mistaken for an area's own
  // version.
  EXPECT_EQ(none.CheckVersion(&version), 0);
  EXPECT_EQ(version, -1);
}

TEST(TraceReaderTest, HeaderBeyondTheMemoryIsNotTrusted) {
  Area a(4);
  // A text that fills the last record's payload without a terminator.
  a.Text(1, "x");
  a.Text(1, "y");
  a.Text(1, "z");
  // The fourth slot, filled by hand because Text would end it with a terminator. The indexes below
  // make it the one unread record: reading starts at 3 and wraps to 0.
  TraceRecord* last = TraceRecordAt(a.mem_, 3);
  last->level = 1;
  last->kind = 0;
  memset(last->payload, 'q', kTracePayloadSize);
  a.H()->writeIndex = 0;
  a.H()->readIndex = 3;
  std::vector<std::string> lines = a.ReadAll();
  ASSERT_EQ(lines.size(), 1u);
  // The text stops at 239 characters although the payload has no terminator to stop it.
  EXPECT_EQ(lines[0], std::string(239, 'q'));
  // A capacity larger than the memory, and indexes past it.
  a.H()->capacity = 1000000;
  // Worked out from the bytes given to Bind, not taken from the header.
  EXPECT_EQ(a.reader.Capacity(), 4u);
  a.H()->readIndex = 500;
  a.H()->writeIndex = 600;
  // Both indexes lie beyond the four records, so nothing is read. The snapshot is still made, but
  // holds no record.
  EXPECT_TRUE(a.ReadAll().empty());
  void* snap = a.reader.Snapshot();
  ASSERT_NE(snap, nullptr);
  char text[256];
  EXPECT_EQ(TraceSnapshotRecord(snap, 0, text, nullptr, nullptr, nullptr), 0);
  free(snap);
}

TEST(TraceReaderTest, SnapshotGivesRecordsOldestFirst) {
  // With the CAN record added these make 4, 5 and 7 records in a ring of 4: exactly full, one lost
  // and three lost.
  for (uint32_t written : {3u, 4u, 6u}) {
    Area a(4);
    for (uint32_t i = 0; i < written; ++i) a.Text(1 << i, ("r" + std::to_string(i)).c_str(), 10 + i);
    a.Can(kTraceKindCanRx, 0x10, {0xAB});
    void* snap = a.reader.Snapshot();
    ASSERT_NE(snap, nullptr);
    std::vector<std::string> got;
    char text[256];
    uint32_t time, level, source;
    for (uint32_t i = 0; TraceSnapshotRecord(snap, i, text, &time, &level, &source); ++i) {
      got.push_back(std::to_string(time) + " " + text);
      if (text[0] == 'r') {
        // Text i was written with source 10 + i, and its time is i as well, so the two must agree.
        EXPECT_EQ(source, 10 + time);
      }
    }
    // The snapshot is a heap block of its own that the caller frees.
    free(snap);
    std::vector<std::string> expected;
    uint32_t total = written + 1;
    // A snapshot gives the last 4 records, one more than the ring can hold unread. For 6 texts the
    // total is 7, so it starts at r3 and ends with the CAN record at time 6.
    for (uint32_t n = total > 4 ? total - 4 : 0; n < written; ++n)
      expected.push_back(std::to_string(n) + " r" + std::to_string(n));
    expected.push_back(std::to_string(written) + " CAN_RX     010 1  AB ");
    EXPECT_EQ(got, expected) << written;
  }
  TraceReader none;
  EXPECT_EQ(none.Snapshot(), nullptr);
  EXPECT_EQ(TraceSnapshotRecord(nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
