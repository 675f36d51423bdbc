/*
 * Stands in for the server's network and log: input queued beforehand is handed out byte by byte,
 * and output and log lines are kept for later checks. Hooks and log sink are plain functions, so
 * they reach their state through globals. A test queues its calls, runs the command loop, then
 * reads acks and replies in the order they were sent.
 */
#include "ide_test_support.h"

#include "NativeMemoryCopy.h"
#include "trace/KwLog.h"

namespace idetest {

namespace {
// The hooks get no pointer to their link, so one link may exist at a time; a second would take
// over the first one's traffic.
MemoryLink* g_link = nullptr;
std::mutex g_logLock;
std::vector<std::string> g_log;
}  // namespace

MemoryLink::MemoryLink() {
  g_link = this;
  GdbSetByteIo(Get, Put, Flush);
}

MemoryLink::~MemoryLink() {
  // Hooks go first, so that none is left installed with a null g_link.
  GdbSetByteIo(nullptr, nullptr, nullptr);
  g_link = nullptr;
}

uint32_t MemoryLink::Get(GdbConnection* c, uint8_t* byte, uint32_t) {
  if (g_link->pos_ >= g_link->input_.size()) {
    c->socket = -1;
    return 0;
  }
  *byte = g_link->input_[g_link->pos_++];
  return 1;
}

void MemoryLink::Put(GdbConnection*, uint32_t byte) { g_link->sent_.push_back(static_cast<uint8_t>(byte)); }
void MemoryLink::Flush(GdbConnection*) { g_link->flushes_++; }

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log.clear();
  KwLogSetSink(Sink);
}

LogCapture::~LogCapture() { KwLogSetSink(nullptr); }

void LogCapture::Sink(uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log.emplace_back(text);
}

// Returns a copy, so that a caller can walk the lines while other threads go on logging.
std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_logLock);
  return g_log;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

int LogCapture::Count(const std::string& text) const {
  int n = 0;
  // Counts lines, not matches: a line holding the text twice adds one.
  for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
  return n;
}

void LinkFixture::SetUp() {
  GdbResetCommandTables();
  settings_.packetBufferSize = 64;
  settings_.readBufferSize = 32;
  settings_.writeBufferSize = 32;
  GdbSetServerSettings(settings_);
  link_ = new MemoryLink();
  c_ = GdbConnectionCreate(1000);  // never used as a socket: the hooks replace the byte I/O
  ASSERT_NE(c_, nullptr);
}

void LinkFixture::TearDown() {
  // The connection goes before the link, so that its hooks have a link for as long as it exists.
  GdbConnectionDestroy(c_);
  delete link_;
  GdbResetCommandTables();
  GdbSetServerSettings(GdbServerSettings{});
}

void LinkFixture::Run() {
  // Get leaves the socket at -1 when input runs out, so a further Run must reopen it; reading
  // resumes at pos_.
  c_->socket = 1000;
  GdbCommandLoop(c_, nullptr, 1000);
}

void LinkFixture::Call(const Bytes& payload, const ideclient::Mode& mode, uint16_t sequence) {
  link_->Feed(ideclient::EncodeFrame(payload, mode, sequence));
  // Queued ahead of the reply it answers, because nothing is fed while the loop runs.
  if (mode.ack) link_->Feed(ideclient::kAck);
}

ideclient::Reply LinkFixture::NextReply(ideclient::MemorySource& out, const ideclient::Mode& mode) {
  ideclient::Reply reply;
  if (mode.ack) {
    uint8_t ack = 0;
    EXPECT_TRUE(out.Next(&ack, 0));
    EXPECT_EQ(ack, ideclient::kAck);
  }
  EXPECT_TRUE(ideclient::ReadReply(out, mode, &reply, 0));
  EXPECT_TRUE(reply.sumOk);
  return reply;
}

std::string MemoryCopyName(const testing::TestParamInfo<MemoryCopy>& info) {
  return info.param == MemoryCopy::Native ? "Native" : "Kernel";
}
void PrintTo(MemoryCopy copy, std::ostream* out) { *out << (copy == MemoryCopy::Native ? "Native" : "Kernel"); }

MemoryCopyChoice::MemoryCopyChoice(MemoryCopy copy) {
  KwMemoryCopySetOps(copy == MemoryCopy::Native ? &kNativeMemoryCopy : nullptr);
}
MemoryCopyChoice::~MemoryCopyChoice() { KwMemoryCopySetOps(nullptr); }

// Payload("m", {{5, 2}}) gives 6D 05 00: the name, then each field low byte first, cut to its
// width.
Bytes Payload(const std::string& name, std::initializer_list<std::pair<uint64_t, int>> fields, const Bytes& tail) {
  Bytes out = ideclient::Text(name);
  for (const auto& [value, width] : fields) ideclient::AppendLe(&out, value, width);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace idetest
