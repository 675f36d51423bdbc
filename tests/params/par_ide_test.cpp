// The IDE commands "i" and "I" through a recorded connection.
#include <string>
#include <vector>

#include "par_fixture.h"

namespace {

using partest::g_rec;
using partest::ParFixture;

using Bytes = std::vector<uint8_t>;

// Only compared, to show that the handler hands its connection on to the reply hook.
GdbConnection* const kConn = reinterpret_cast<GdbConnection*>(0x1234);

// The table rows point at the members, so a test sets a value or checks a write directly on the
// member. Each test gets a new object and therefore the initial values again.
struct IdeFixture : ParFixture {
  // 40000 is 0x9C40, sent low byte first as 40 9C. Its top bit is set, and the reply as DINT is
  // expected to carry that on as FF FF.
  uint16_t uintValue = 40000;
  int32_t dintValue = -2;
  // Only bit 2 is set, the bit that row 102 selects, so the BOOL reads as 1.
  uint16_t boolWord = 0x0004;
  float realValue = 1.5f;
  int64_t lintValue = -3;
  // Larger than any string the tests put here: 280 characters and the terminator fit.
  char text[300] = "hello";
  uint16_t readOnly = 9;
  // KwParAddTable gets no row count; the empty last row ends the table.
  ParEntry table[8] = {
      {100, 0, KW_PAR_UINT, &uintValue, 1, 0, KW_PAR_READ | KW_PAR_WRITE, nullptr},
      {101, 0, KW_PAR_DINT, &dintValue, 1, 0, KW_PAR_READ | KW_PAR_WRITE, nullptr},
      {102, 0, KW_PAR_BOOL, &boolWord, 1, 2, KW_PAR_READ | KW_PAR_WRITE, nullptr},
      {103, 0, KW_PAR_REAL, &realValue, 1, 0, KW_PAR_READ | KW_PAR_WRITE, nullptr},
      {104, 0, KW_PAR_LINT, &lintValue, 1, 0, KW_PAR_READ | KW_PAR_WRITE, nullptr},
      {105, 0, KW_PAR_STRING, text, 1, 0, KW_PAR_READ | KW_PAR_WRITE, nullptr},
      {106, 0, KW_PAR_UINT, &readOnly, 1, 0, KW_PAR_READ, nullptr},
      {},
  };
  // The base must run first, since the table is added to the database that KwParInit has just set
  // up.
  void SetUp() override {
    ParFixture::SetUp();
    ASSERT_EQ(KwParAddTable(table), 1u);
  }
  // Clearing haveReply proves that this very call answered. The status and data of the call before
  // stay until a hook overwrites them. A failed ASSERT here leaves only Run, and the calling test
  // goes on.
  void Run(const KwParIdeHandler handler, const Bytes& args) {
    g_rec.haveReply = false;
    handler(args.data(), static_cast<uint32_t>(args.size()), kConn);
    ASSERT_TRUE(g_rec.haveReply);
    EXPECT_EQ(g_rec.conn, kConn);
  }
};

TEST_F(IdeFixture, InitRegistersTheCommandTable) {
  ASSERT_EQ(g_rec.tables.size(), 1u);
  const auto* rows = static_cast<const KwParIdeCommand*>(g_rec.tables[0]);
  EXPECT_STREQ(rows[0].name, "i");
  EXPECT_EQ(rows[0].nameLength, 1u);
  EXPECT_EQ(rows[0].handler, GdbCmdReadParameter);
  EXPECT_STREQ(rows[1].name, "I");
  EXPECT_EQ(rows[1].handler, GdbCmdWriteParameter);
  // A row without a name closes the command table.
  EXPECT_EQ(rows[2].name, nullptr);

  // Without the IDE server's registration the database cannot offer them.
  KwParSetIdeOps(nullptr);
  EXPECT_EQ(KwParInit(), 0u);
}

struct ReadCommandCase {
  const char* what;
  Bytes args;
  uint8_t status;
  Bytes data;
};

// A request is the number, low byte first, then the wire type. A good reply repeats the number,
// names the type used and appends the value: type 0 for entry 100 is answered with type 2 and 40
// 9C. A refusal carries a status and no data.
TEST_F(IdeFixture, ReadCommand) {
  const ReadCommandCase cases[] = {
      {"UINT own type", {100, 0, 0}, 0, {100, 0, 2, 0x40, 0x9C}},
      {"UINT as DINT", {100, 0, 3}, 0, {100, 0, 3, 0x40, 0x9C, 0xFF, 0xFF}},
      {"DINT own type", {101, 0, 0}, 0, {101, 0, 3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"BOOL", {102, 0, 5}, 0, {102, 0, 5, 1}},
      {"REAL", {103, 0, 6}, 0, {103, 0, 6, 0x00, 0x00, 0xC0, 0x3F}},
      {"LINT own type", {104, 0, 0}, 0, {104, 0, 8, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"LINT as ULINT", {104, 0, 9}, 0, {104, 0, 9, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"STRING", {105, 0, 7}, 0, {105, 0, 7, 'h', 'e', 'l', 'l', 'o'}},
      {"unknown number", {200, 0, 0}, 6, {}},
      {"wire type above 9", {100, 0, 10}, 2, {}},
      {"request too short", {100, 0}, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run(GdbCmdReadParameter, c.args);
    EXPECT_EQ(g_rec.status, c.status);
    EXPECT_EQ(g_rec.data, c.data);
  }
}

// The three header bytes count towards the reply, so 253 characters make 256 bytes and one more
// would make 257.
TEST_F(IdeFixture, ReadCommandStringLimits) {
  std::string s253(253, 'a');
  strcpy(text, s253.c_str());
  Run(GdbCmdReadParameter, {105, 0, 0});
  EXPECT_EQ(g_rec.status, 0);
  EXPECT_EQ(g_rec.data.size(), 3u + 253u);
  strcat(text, "b");  // 254 characters: too long for a reply
  Run(GdbCmdReadParameter, {105, 0, 0});
  EXPECT_EQ(g_rec.status, 1);
  std::string s280(280, 'c');
  strcpy(text, s280.c_str());  // does not fit the 256-byte buffer: code 10
  Run(GdbCmdReadParameter, {105, 0, 0});
  EXPECT_EQ(g_rec.status, 1);
}

// The value follows the three header bytes, and a successful write answers with one byte, the wire
// type used.
TEST_F(IdeFixture, WriteCommand) {
  // Wire type 0 answers with the entry's own wire type.
  Run(GdbCmdWriteParameter, {100, 0, 0, 0x34, 0x12});
  EXPECT_EQ(g_rec.status, 0);
  EXPECT_EQ(g_rec.data, Bytes{2});
  EXPECT_EQ(uintValue, 0x1234);
  // A REAL written into a DINT.
  Run(GdbCmdWriteParameter, {101, 0, 6, 0x00, 0x00, 0x78, 0x40});  // 3.875f
  EXPECT_EQ(g_rec.status, 0);
  EXPECT_EQ(g_rec.data, Bytes{6});
  // The conversion cuts the fraction off: 3.875 becomes 3, where rounding would give 4.
  EXPECT_EQ(dintValue, 3);
  // BOOL clears bit 2 only.
  boolWord = 0xFFFF;
  Run(GdbCmdWriteParameter, {102, 0, 5, 0});
  EXPECT_EQ(boolWord, 0xFFFB);
  // Read-only: code 4, status 4, nothing written.
  Run(GdbCmdWriteParameter, {106, 0, 1, 1, 0});
  EXPECT_EQ(g_rec.status, 4);
  EXPECT_EQ(readOnly, 9);
  // Unknown number: status 6. Invalid wire type: code 3.
  Run(GdbCmdWriteParameter, {200, 0, 1, 1, 0});
  EXPECT_EQ(g_rec.status, 6);
  Run(GdbCmdWriteParameter, {100, 0, 12, 1, 0});
  EXPECT_EQ(g_rec.status, 3);
  // Fewer value bytes than the type needs: code 10, status 1.
  Run(GdbCmdWriteParameter, {101, 0, 3, 1, 2});
  EXPECT_EQ(g_rec.status, 1);
  // Still the 3 of the REAL write above: two of four bytes must not change part of the value.
  EXPECT_EQ(dintValue, 3);
  Run(GdbCmdWriteParameter, {1});
  EXPECT_EQ(g_rec.status, 4);
}

// The limit depends on the wire type sent: 255 characters for an explicit 7, 256 for type 0. Each
// limit is tried from above first, then pop_back removes the one byte too many.
TEST_F(IdeFixture, WriteCommandStringLimits) {
  Bytes args = {105, 0, 7};
  args.insert(args.end(), 256, 'x');
  Run(GdbCmdWriteParameter, args);
  EXPECT_EQ(g_rec.status, 1);
  EXPECT_STREQ(text, "hello");  // not written

  args.pop_back();  // 255 characters
  Run(GdbCmdWriteParameter, args);
  EXPECT_EQ(g_rec.status, 0);
  EXPECT_EQ(g_rec.data, Bytes{7});
  EXPECT_EQ(std::string(text), std::string(255, 'x'));

  // Wire type 0 takes up to 256 bytes; more is status 1.
  Bytes own = {105, 0, 0};
  own.insert(own.end(), 257, 'y');
  Run(GdbCmdWriteParameter, own);
  EXPECT_EQ(g_rec.status, 1);
  own.pop_back();
  Run(GdbCmdWriteParameter, own);
  EXPECT_EQ(g_rec.status, 0);
  EXPECT_EQ(g_rec.data, Bytes{7});
  EXPECT_EQ(std::string(text), std::string(256, 'y'));
}

}  // namespace
