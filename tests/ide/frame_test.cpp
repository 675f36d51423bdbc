// Frames, replies and dispatch, driven through a connection without socket.
#include <algorithm>
#include <cstring>

#include "ide_test_support.h"

namespace idetest {
namespace {

using ideclient::Mode;

Mode NoAck() {
  Mode m;
  m.ack = false;
  return m;
}
Mode SeqNoAck() {
  Mode m;
  m.ack = false;
  m.sequence = true;
  return m;
}

Bytes WithStart(const Bytes& body) {
  Bytes out{ideclient::kStart};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The last byte of the body is the sum, and adding 1 makes it wrong. This happens before escaping,
// so the changed byte is still sent in valid form. The result has no start byte.
Bytes BadSumBody(const std::string& payload, const Mode& mode = {}) {
  Bytes body = ideclient::FrameBody(ideclient::Text(payload), mode, 0);
  body.back() = static_cast<uint8_t>(body.back() + 1);
  return ideclient::Escape(body, mode.escape);
}

struct BadFrameCase {
  const char* name;
  Mode mode;
  Bytes input;   // the bad part; a good "bufLen" call follows it
  Bytes answer;  // what the server sends for the bad part
  // Expected framesRefused. A "-" alone does not count, because the sender may still repeat the
  // frame; only giving up on it does.
  uint32_t refused;
};

// GoogleTest prints a parameter through this function, so messages show the case's name instead of
// its raw bytes.
void PrintTo(const BadFrameCase& k, std::ostream* os) { *os << k.name; }

class BadFrames : public LinkFixture, public ::testing::WithParamInterface<BadFrameCase> {};

// Feeds the bad part and then a good frame to the same connection, and compares everything the
// server sent byte by byte. A server that lost its place in the input would fail on the second
// frame.
TEST_P(BadFrames, AreAnsweredCountedAndTheNextFrameWorks) {
  const BadFrameCase& k = GetParam();
  // The ack flag is inverted because the server's bit means "no acknowledgement". Escaping is not
  // carried over, as none of the cases switches it off.
  c_->mode = (k.mode.ack ? 0 : GDB_MODE_NO_ACK) | (k.mode.sequence ? GDB_MODE_SEQUENCE : 0);
  link_->Feed(k.input);
  link_->Feed(ideclient::EncodeFrame(ideclient::Text("bufLen"), k.mode, 7));
  // This "+" acknowledges the reply to "bufLen", not the bad part.
  if (k.mode.ack) link_->Feed(ideclient::kAck);
  Run();

  Bytes expected = k.answer;
  if (k.mode.ack) expected.push_back(ideclient::kAck);
  Bytes reply = ideclient::EncodeReply(0, Bytes{64, 0}, k.mode, 7);
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(link_->sent(), expected);
  EXPECT_EQ(c_->framesReceived, 1u);
  EXPECT_EQ(c_->framesRefused, k.refused);
}

// One start byte serves all ten bodies: after a "-" the server reads the next body as another try
// at the same frame. The tenth failure ends it, which gives ten "-" but only one refused frame.
Bytes TenBadBodies() {
  Bytes out{ideclient::kStart};
  for (int i = 0; i < 10; ++i) {
    Bytes body = BadSumBody("bufLen");
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// Only the length is at fault and the sum is right, so the server answers "+" and then status 1
// instead of asking for a repeat.
Bytes OversizeFrame() {
  Bytes payload = ideclient::Text("m");
  payload.resize(64,
                 0x55);  // the packet buffer holds 64: the largest payload is 63
  return ideclient::EncodeFrame(payload, Mode{});
}

Bytes BrokenEscape() {
  // "bufLen" with its 'b' sent as an escape pair: it unescapes to 0x22.
  Bytes frame = ideclient::EncodeFrame(ideclient::Text("bufLen"), Mode{});
  // The start byte and the two length bytes come before the 'b', hence the 3. A pair decodes to
  // one byte, 0x62 xor 0x40 = 0x22, so the length still fits and only the sum fails.
  Bytes out(frame.begin(), frame.begin() + 3);
  out.push_back(ideclient::kEscape);
  out.insert(out.end(), frame.begin() + 3, frame.end());
  return out;
}

Bytes Repeat(uint8_t b, int n) { return Bytes(static_cast<size_t>(n), b); }
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The lambda turns each case's name into part of the test's name, so names must be unique and free
// of spaces. The sequence case announces a length of 1, too short for the two sequence bytes, and
// gets a "-" even in a mode without acknowledgement.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFrames,
    ::testing::Values(
        BadFrameCase{"WrongSumIsRefusedWithMinus", Mode{}, WithStart(BadSumBody("bufLen")), Bytes{'-'}, 0},
        BadFrameCase{"WrongSumWithoutAckIsDropped", NoAck(), WithStart(BadSumBody("bufLen", NoAck())), Bytes{}, 1},
        BadFrameCase{"TenWrongSumsFailTheFrame", Mode{}, TenBadBodies(), Repeat('-', 10), 1},
        BadFrameCase{"OversizeLengthGetsStatusOne", Mode{}, Concat(OversizeFrame(), Bytes{'+'}),
                     Concat(Bytes{'+'}, ideclient::EncodeReply(1, {}, Mode{})), 1},
        BadFrameCase{"BrokenEscapeIsAWrongSum", Mode{}, BrokenEscape(), Bytes{'-'}, 0},
        BadFrameCase{"SequenceFrameOfLengthOneGetsMinusWithoutAck", SeqNoAck(), Bytes{0x10, 0x01, 0x00}, Bytes{'-'}, 0},
        BadFrameCase{"BytesBeforeTheStartByteAreSkipped", Mode{}, Bytes{0x00, 0x41, '+', 0x7F}, Bytes{}, 0}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, PayloadOfPacketSizeLessOneIsAcceptedOneMoreIsTooLong) {
  Bytes fits = ideclient::Text("q");
  fits.resize(63, 'x');
  Bytes tooLong = fits;
  tooLong.push_back('x');
  Call(fits);
  Call(tooLong);
  Run();
  auto out = Output();
  // An unknown command is the proof that the 63-byte payload passed the length check and reached
  // the dispatch.
  EXPECT_EQ(NextReply(out).status,
            GDB_STATUS_UNKNOWN);  // received, dispatched, no such command
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_TOO_LONG);
  EXPECT_EQ(c_->framesReceived, 1u);
  EXPECT_EQ(c_->framesRefused, 1u);
}

TEST_F(LinkFixture, EscapedBytesTravelAsPairsUntilNoEsc) {
  static uint8_t memory[4] = {0x11, 0x10, 0x13, 0x1B};
  Bytes read = Payload("m", {{reinterpret_cast<uintptr_t>(memory), 4}, {4, 2}});
  Mode unescaped;
  unescaped.escape = false;
  Call(read);
  Call("noEsc");
  Call(read, unescaped);
  Run();
  // A pair is 0x1B followed by the byte xor 0x40, so 0x11 becomes 0x1B 0x51 and 0x1B becomes 0x1B
  // 0x5B.
  Bytes escaped = {0x1B, 0x51, 0x1B, 0x50, 0x1B, 0x53, 0x1B, 0x5B};
  Bytes raw = {0x11, 0x10, 0x13, 0x1B};
  auto contains = [](const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
  };
  auto out = Output();
  Mode plain;
  EXPECT_EQ(NextReply(out, plain).data, raw);
  EXPECT_EQ(NextReply(out, plain).data, Bytes{1});  // the noEsc reply is still escaped
  EXPECT_EQ(NextReply(out, unescaped).data, raw);
  // Both replies decode to the same data, so only the bytes as sent can show that the first was
  // escaped and the second was not.
  EXPECT_TRUE(contains(link_->sent(), escaped));
  EXPECT_TRUE(contains(link_->sent(), raw));
}

int g_moduleCalls = 0;
Bytes g_moduleArgs;
// Copies the argument bytes, so the test can check after Run what followed the command's name.
void ModuleHandler(const void* args, uint32_t length, GdbConnection* c) {
  g_moduleCalls++;
  const auto* bytes = static_cast<const uint8_t*>(args);
  g_moduleArgs.assign(bytes, bytes + length);
  GdbReplyData("ok", 2, c);
}

const GdbCommand kModuleTable[] = {{"mx", 2, ModuleHandler}, {"zz", 2, ModuleHandler}, {nullptr, 0, nullptr}};

TEST_F(LinkFixture, NamesMatchAsPrefixesInTableOrder) {
  ASSERT_EQ(GdbAddCommandTable(kModuleTable), 1u);
  g_moduleCalls = 0;
  // Matching stops at the first entry that is a prefix, so "mx" runs "m" with the single argument
  // byte 'x' and the module's own "mx" is not reached.
  Call("mx");     // "m" of the built-in table comes first: wrong size
  Call("zz123");  // the module's entry, with the bytes behind the name
  Call("q");      // nobody
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_FAILED);
  auto module = NextReply(out);
  EXPECT_EQ(module.status, GDB_STATUS_OK);
  EXPECT_EQ(module.data, ideclient::Text("ok"));
  EXPECT_EQ(NextReply(out).status, GDB_STATUS_UNKNOWN);
  EXPECT_EQ(g_moduleCalls, 1);
  EXPECT_EQ(g_moduleArgs, ideclient::Text("123"));
}

TEST_F(LinkFixture, CommandTablesAndCloseCallbacksHaveLimits) {
  EXPECT_EQ(GdbAddCommandTable(nullptr), 0u);
  // Starts at 1 because one place is already taken when the test begins; the table added after the
  // loop is one too many.
  for (uint32_t i = 1; i < kGdbMaxCommandTables; ++i) EXPECT_EQ(GdbAddCommandTable(kModuleTable), 1u) << i;
  EXPECT_EQ(GdbAddCommandTable(kModuleTable), 0u);
  GdbResetCommandTables();
  EXPECT_EQ(GdbRegisterCommandTable(kModuleTable), 1u);
}

TEST_F(LinkFixture, ReplyRefusedTenTimesIsNotSentAgain) {
  link_->Feed(ideclient::EncodeFrame(ideclient::Text("bufLen"), Mode{}));
  // Each "-" asks for the reply again, but the tenth makes the server give up, so the reply goes
  // out ten times: once at first and nine times as a repeat.
  link_->Feed(Repeat('-', 10));
  Call("bufLen");
  link_->Feed(ideclient::EncodeFrame(ideclient::Text("bufLen"), Mode{}));
  link_->Feed('x');  // neither "+" nor "-"
  Run();
  auto out = Output();
  Mode plain;
  EXPECT_EQ(NextReply(out).data, (Bytes{64, 0}));
  ideclient::Reply again;
  // The repeats are read with ReadReply, since only the first copy has the frame's "+" before it.
  for (int i = 1; i < 10; ++i) ASSERT_TRUE(ideclient::ReadReply(out, plain, &again, 0)) << i;
  EXPECT_EQ(NextReply(out).data, (Bytes{64, 0}));  // the next call: no eleventh copy before it
  EXPECT_EQ(NextReply(out).data, (Bytes{64, 0}));
  EXPECT_EQ(out.Remaining(), 0u);
  EXPECT_EQ(c_->repliesSent, 2u);
  EXPECT_EQ(c_->repliesNotAcked, 1u);
}

TEST_F(LinkFixture, ModeSwitchesAnswerInTheOldForm) {
  Mode seq;
  seq.sequence = true;
  Mode seqNoAck = seq;
  seqNoAck.ack = false;
  // A switch takes effect only after its own reply. Each frame is therefore encoded in the mode
  // left by the switch before it, and each reply is read in the mode its command was sent in.
  Call("!S!");
  Call(ideclient::Text("bufLen"), seq, 0x1234);
  link_->Feed(ideclient::EncodeFrame(ideclient::Text("!NA!"), seq, 0x1235));
  link_->Feed('+');
  // No "+" follows from here on, because "!NA!" has switched acknowledgements off; "!AM!" brings
  // them back for the last call.
  link_->Feed(ideclient::EncodeFrame(ideclient::Text("!s!"), seqNoAck, 0x1236));
  link_->Feed(ideclient::EncodeFrame(ideclient::Text("!AM!"), NoAck()));
  Call("bufLen");
  Run();
  auto out = Output();
  EXPECT_EQ(NextReply(out).data, Bytes{0});  // "!S!" answered without sequence bytes
  auto r = NextReply(out, seq);
  EXPECT_EQ(r.sequence, 0x1234);
  EXPECT_EQ(r.data, (Bytes{64, 0}));
  EXPECT_EQ(NextReply(out, seq).data, Bytes{1});       // "!NA!" still acknowledged
  EXPECT_EQ(NextReply(out, seqNoAck).data, Bytes{1});  // "!s!" still with sequence
  EXPECT_EQ(NextReply(out, NoAck()).data, Bytes{0});   // "!AM!" still without ack
  EXPECT_EQ(NextReply(out).data, (Bytes{64, 0}));
  // Both switches were undone, so no mode bit may be left over.
  EXPECT_EQ(c_->mode, 0u);
}

TEST_F(LinkFixture, IdleTimeoutEndsTheLoopWithoutAFrame) {
  // Neither byte is a start byte, so both are skipped. Run must still return, with nothing sent
  // and nothing counted as refused.
  link_->Feed(Bytes{0x00, 0x01});
  Run();
  EXPECT_TRUE(link_->sent().empty());
  EXPECT_EQ(c_->framesRefused, 0u);
}

}  // namespace
}  // namespace idetest
