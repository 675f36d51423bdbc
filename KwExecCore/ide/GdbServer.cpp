// IDE server: frames, replies, command dispatch, byte I/O, listener and
// connection threads.
#include "ide/GdbServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

#include "ide/IdeCommon.h"
#include "ide/IdeRuntimeAccess.h"
#include "kw_byte_sum.h"
#include "kw_join.h"
#include "trace/KwLog.h"

namespace {

constexpr uint8_t kStartByte = 0x10;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kAck = '+';
constexpr uint8_t kNak = '-';
constexpr int kFrameTries = 10;
constexpr uint32_t kFrameByteTimeoutMs = 1000;
constexpr uint32_t kReplyAckTimeoutMs = 500;

// A connection with the sizes of its buffers; GdbConnection comes first so
// that the handlers' pointer leads back to the whole block.
//
// Send lock: the first byte that a thread puts takes it, that thread's flush
// gives it back. So the bytes of one reply (which may leave in several sends
// when they do not fit the transmit buffer) and the bytes that another thread
// (a module's data push) puts up to its flush never mix on the wire.
struct ConnectionBlock {
  GdbConnection c;
  uint32_t rxSize = 0;
  uint32_t txSize = 0;
  uint32_t packetSize = 0;
  std::mutex sendLock;
  std::atomic<const void*> sendOwner{nullptr};
};

ConnectionBlock* Block(GdbConnection* c) { return reinterpret_cast<ConnectionBlock*>(c); }
const ConnectionBlock* Block(const GdbConnection* c) { return reinterpret_cast<const ConnectionBlock*>(c); }

struct Slot {
  std::atomic<uint8_t> stopRequest{0};
  int32_t socket = -1;
  uint8_t peer[4] = {};
};

GdbServerSettings g_settings;

// Command tables and close callbacks: only appended; the entry is stored
// before the count is raised, so readers take no lock.
std::mutex g_listLock;
std::atomic<const GdbCommand*> g_tables[kGdbMaxCommandTables] = {kGdbBuiltinCommands};
std::atomic<uint32_t> g_tableCount{1};
std::atomic<GdbCloseCallback> g_closeCallbacks[kGdbMaxCloseCallbacks];
std::atomic<uint32_t> g_closeCount{0};

std::atomic<GdbGetCharFn> g_getHook{GdbGetChar};
std::atomic<GdbPutCharFn> g_putHook{GdbPutChar};
std::atomic<GdbFlushFn> g_flushHook{GdbFlush};

// Server state.
std::mutex g_serverLock;  // start and stop
int g_listenSocket = -1;
std::atomic<uint16_t> g_boundPort{0};
std::atomic<bool> g_listenerStarted{false};
std::atomic<bool> g_stop{false};
pthread_t g_listener{};
bool g_listenerRunning = false;
// The connections: one record each, made when the connection arrives and
// freed by its thread, so that max_num_gdb_tasks is only a limit. The list
// holds the records whose socket is open; g_activeConnections counts the
// threads until their last step.
std::mutex g_connectionsLock;
std::vector<Slot*> g_connections;
std::atomic<uint32_t> g_activeConnections{0};

// Identifies the calling thread as owner of a send lock.
thread_local char t_sendIdentity;
const void* Self() { return &t_sendIdentity; }

void SendLockTake(GdbConnection* c) {
  if (c == nullptr) return;
  ConnectionBlock* b = Block(c);
  if (b->sendOwner.load(std::memory_order_relaxed) == Self()) return;
  b->sendLock.lock();
  b->sendOwner.store(Self(), std::memory_order_relaxed);
}

void SendLockRelease(GdbConnection* c) {
  if (c == nullptr) return;
  ConnectionBlock* b = Block(c);
  if (b->sendOwner.load(std::memory_order_relaxed) != Self()) return;
  b->sendOwner.store(nullptr, std::memory_order_relaxed);
  b->sendLock.unlock();
}

// Sends what the transmit buffer holds; the caller holds the send lock.
// On a closed connection the bytes have nowhere to go and are dropped.
void SendBuffered(GdbConnection* c) {
  uint32_t sent = 0;
  while (c->socket != -1 && sent < c->txCount) {
    ssize_t n = send(c->socket, c->txBuffer + sent, c->txCount - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<uint32_t>(n);
  }
  c->txCount = 0;
}

uint32_t Get(GdbConnection* c, uint8_t* byte, uint32_t timeoutMs) { return g_getHook.load()(c, byte, timeoutMs); }
void Put(GdbConnection* c, uint8_t byte) {
  SendLockTake(c);
  g_putHook.load()(c, byte);
}
void Flush(GdbConnection* c) {
  SendLockTake(c);
  g_flushHook.load()(c);
  SendLockRelease(c);
}

bool NeedsEscape(uint8_t b) { return b == 0x10 || b == 0x11 || b == 0x13 || b == kEscape; }

void PutEscaped(GdbConnection* c, uint8_t b) {
  if ((c->mode & GDB_MODE_NO_ESCAPE) == 0 && NeedsEscape(b)) {
    Put(c, kEscape);
    Put(c, b | 0x40);
  } else {
    Put(c, b);
  }
}

// PutEscaped for n bytes. With the server's own put function the runs
// between bytes that need escaping go into the transmit buffer as blocks.
void PutEscapedBlock(GdbConnection* c, const uint8_t* p, uint32_t n) {
  if (g_putHook.load(std::memory_order_relaxed) != GdbPutChar) {
    for (uint32_t i = 0; i < n; ++i) PutEscaped(c, p[i]);
    return;
  }
  SendLockTake(c);
  const bool escaping = (c->mode & GDB_MODE_NO_ESCAPE) == 0;
  const uint32_t txSize = Block(c)->txSize;
  uint32_t i = 0;
  while (i < n) {
    uint32_t run = 0;
    while (i + run < n && !(escaping && NeedsEscape(p[i + run]))) ++run;
    while (run > 0) {
      if (c->txCount >= txSize) SendBuffered(c);
      const uint32_t part = std::min(run, txSize - c->txCount);
      memcpy(c->txBuffer + c->txCount, p + i, part);
      c->txCount += part;
      i += part;
      run -= part;
    }
    if (i < n) {
      GdbPutChar(c, kEscape);
      GdbPutChar(c, p[i] | 0x40);
      ++i;
    }
  }
}

bool GetUnescaped(GdbConnection* c, uint8_t* b) {
  if (Get(c, b, kFrameByteTimeoutMs) == 0) return false;
  if ((c->mode & GDB_MODE_NO_ESCAPE) == 0 && *b == kEscape) {
    if (Get(c, b, kFrameByteTimeoutMs) == 0) return false;
    *b &= static_cast<uint8_t>(~0x40);
  }
  return true;
}

// Takes `length` payload bytes into the packet buffer (bytes beyond
// `packetSize` are only summed) and adds them to *sum; false when a byte did
// not come. With the server's own get function the bytes already received
// are taken in blocks up to the next escape byte; an escape, and a block
// that ran out, go through the byte path, which also fetches the next block.
bool ReceivePayload(GdbConnection* c, uint32_t length, uint32_t packetSize, uint8_t* sum) {
  const bool escaping = (c->mode & GDB_MODE_NO_ESCAPE) == 0;
  const bool own = g_getHook.load(std::memory_order_relaxed) == GdbGetChar;
  uint8_t s = *sum;
  uint32_t i = 0;
  bool complete = true;
  while (i < length) {
    if (own && c->rxCount > 0 && c->socket >= 0) {
      const uint8_t* from = c->rxBuffer + c->rxPos;
      uint32_t run = std::min(c->rxCount, length - i);
      if (escaping) {
        const void* escape = memchr(from, kEscape, run);
        if (escape != nullptr) run = static_cast<uint32_t>(static_cast<const uint8_t*>(escape) - from);
      }
      if (run > 0) {
        if (i < packetSize) memcpy(c->packetBuffer + i, from, std::min(run, packetSize - i));
        s = static_cast<uint8_t>(s + KwByteSum(from, run));
        c->rxPos += run;
        c->rxCount -= run;
        i += run;
        continue;
      }
    }
    uint8_t b;
    if (!GetUnescaped(c, &b)) {
      complete = false;
      break;
    }
    if (i < packetSize) c->packetBuffer[i] = b;
    s = static_cast<uint8_t>(s + b);
    ++i;
  }
  *sum = s;
  return complete;
}

void Nak(GdbConnection* c) {
  Put(c, kNak);
  Flush(c);
}

void Dispatch(GdbConnection* c, uint32_t length) {
  const uint8_t* payload = c->packetBuffer;
  uint32_t tables = g_tableCount.load(std::memory_order_acquire);
  for (uint32_t t = 0; t < tables; ++t) {
    const GdbCommand* entry = g_tables[t].load(std::memory_order_acquire);
    for (; entry != nullptr && entry->name != nullptr; ++entry) {
      uint32_t nameLength = entry->nameLength & 0xFF;
      if (entry->handler == nullptr || nameLength > length) continue;
      if (memcmp(payload, entry->name, nameLength) != 0) continue;
      entry->handler(payload + nameLength, length - nameLength, c);
      Flush(c);
      return;
    }
  }
  GdbSendReply(GDB_STATUS_UNKNOWN, nullptr, 0, c);
}

void ClearDownloadFlags() {
  uint32_t count = IdeRuntimeCount();
  for (uint32_t rt = 0; rt < count; ++rt) {
    uint8_t* record = IdeRuntimeRecord(rt);
    if (record != nullptr && record[ide_rt::kDownloadBusy] != 0) {
      KwLog(KW_LOG_BASIC,
            "Last GDB connection closed and bDownloadSeqInProgress=TRUE on "
            "runtime %d, setting to FALSE",
            static_cast<int>(rt));
      record[ide_rt::kDownloadBusy] = 0;
    }
  }
}

void* GdbTaskEntry(void* arg) {
  auto* slot = static_cast<Slot*>(arg);
  const uint8_t* p = slot->peer;
  KwLog(KW_LOG_COMM, "Processing GDB packets from %d.%d.%d.%d...", p[0], p[1], p[2], p[3]);
  GdbConnection* c = GdbConnectionCreate(slot->socket);
  if (c != nullptr) {
    GdbCommandLoop(c, &slot->stopRequest, g_settings.inactivityTimeoutSec * 1000u);
    // The close callbacks may wait for another thread's output to this
    // connection: it must not wait for this thread.
    SendLockRelease(c);
  }
  uint32_t callbacks = g_closeCount.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < callbacks; ++i) g_closeCallbacks[i].load(std::memory_order_acquire)(slot->socket);
  uint8_t peer[4];
  memcpy(peer, slot->peer, sizeof(peer));
  // Out of the list before the socket is closed: the server stop shuts down
  // only sockets of the list.
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(g_connectionsLock);
    g_connections.erase(std::find(g_connections.begin(), g_connections.end(), slot));
    last = g_connections.empty();
  }
  shutdown(slot->socket, SHUT_RDWR);
  close(slot->socket);
  GdbConnectionDestroy(c);
  delete slot;
  // Said once the slot is free: a client that reads it may connect again.
  KwLog(KW_LOG_COMM, "Closed connection from: %d.%d.%d.%d", peer[0], peer[1], peer[2], peer[3]);
  if (last) ClearDownloadFlags();
  // Last step: the server stop waits for the count to reach 0.
  g_activeConnections.fetch_sub(1);
  return nullptr;
}

KwThreadOptions ServerThreadOptions(const char* name, bool detached) {
  return IdeThreadOptions(name, detached, g_settings.cpuMask);
}

void* GdbListenerEntry(void*) {
  KwLog(KW_LOG_COMM, "Waiting TCP/IP connections on port %d", g_boundPort.load());
  g_listenerStarted.store(true);
  for (;;) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    int fd = accept(g_listenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (fd < 0 && !g_stop.load() && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (g_stop.load() || fd < 0) {
      int error = errno;
      if (fd >= 0) close(fd);
      // The stop shuts the listening socket down: that ends accept too.
      if (!g_stop.load()) KwLog(KW_LOG_COMM, "!!! GdbListenerTask: accept failed with error %d", error);
      return nullptr;
    }
    Slot* slot = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_connectionsLock);
      if (g_connections.size() < g_settings.maxConnections) {
        slot = new (std::nothrow) Slot;
        if (slot != nullptr) {
          slot->socket = fd;
          memcpy(slot->peer, &peer.sin_addr.s_addr, 4);
          g_connections.push_back(slot);
          g_activeConnections.fetch_add(1);
        }
      }
    }
    if (slot == nullptr) {
      KwLog(KW_LOG_COMM, "!!! Too many active GDB connections!");
      shutdown(fd, SHUT_RDWR);
      close(fd);
      continue;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
      KwLog(KW_LOG_COMM, "!!! ERROR %i setting KEEPALIVE option on GDB socket", errno);
    }
    KwLog(KW_LOG_COMM, "Accepted connection from %d.%d.%d.%d:%d", slot->peer[0], slot->peer[1], slot->peer[2],
          slot->peer[3], ntohs(peer.sin_port));
    pthread_t thread;
    if (KwStartThread(GdbTaskEntry, slot, ServerThreadOptions("GdbTask", true), &thread) != 0) {
      {
        std::lock_guard<std::mutex> lock(g_connectionsLock);
        g_connections.pop_back();
      }
      close(fd);
      delete slot;
      g_activeConnections.fetch_sub(1);
    }
  }
}

}  // namespace

void GdbSetServerSettings(const GdbServerSettings& settings) {
  g_settings = settings;
  // The reply length is 16 bits wide: 1 + data + 2 must fit.
  if (g_settings.packetBufferSize > kGdbMaxPacketBuffer) g_settings.packetBufferSize = kGdbMaxPacketBuffer;
  if (g_settings.packetBufferSize < 2) g_settings.packetBufferSize = 2;
  if (g_settings.writeBufferSize == 0) g_settings.writeBufferSize = 1;
  if (g_settings.readBufferSize == 0) g_settings.readBufferSize = 1;
}

const GdbServerSettings& GdbGetServerSettings() { return g_settings; }

uint32_t GdbAddCommandTable(const GdbCommand* table) {
  if (table == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_listLock);
  uint32_t count = g_tableCount.load();
  if (count >= kGdbMaxCommandTables) return 0;
  g_tables[count].store(table, std::memory_order_release);
  g_tableCount.store(count + 1, std::memory_order_release);
  return 1;
}

uint32_t GdbRegisterCommandTable(const GdbCommand* table) { return GdbAddCommandTable(table); }

void GdbResetCommandTables() {
  std::lock_guard<std::mutex> lock(g_listLock);
  g_tableCount.store(1, std::memory_order_release);
}

uint32_t GdbAddCloseCallback(GdbCloseCallback callback) {
  if (callback == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_listLock);
  uint32_t count = g_closeCount.load();
  if (count >= kGdbMaxCloseCallbacks) return 0;
  g_closeCallbacks[count].store(callback, std::memory_order_release);
  g_closeCount.store(count + 1, std::memory_order_release);
  return 1;
}

void GdbSetByteIo(GdbGetCharFn getChar, GdbPutCharFn putChar, GdbFlushFn flush) {
  g_getHook.store(getChar != nullptr ? getChar : GdbGetChar);
  g_putHook.store(putChar != nullptr ? putChar : GdbPutChar);
  g_flushHook.store(flush != nullptr ? flush : GdbFlush);
}

void GdbPutRaw(GdbConnection* c, uint8_t byte) { Put(c, byte); }

uint32_t GdbGetChar(GdbConnection* c, uint8_t* byte, uint32_t timeoutMs) {
  if (c == nullptr || byte == nullptr || c->socket < 0) return 0;
  if (c->rxCount > 0) {
    *byte = c->rxBuffer[c->rxPos++];
    c->rxCount--;
    return 1;
  }
  // What has already arrived is taken without waiting (most frames and acks
  // are there when they are asked for); only an empty socket is waited on,
  // for at most timeoutMs (0: without limit).
  ssize_t n;
  do {
    n = recv(c->socket, c->rxBuffer, Block(c)->rxSize, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (timeoutMs != 0) {
      pollfd p{c->socket, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeoutMs)) <= 0) return 0;
    }
    do {
      n = recv(c->socket, c->rxBuffer, Block(c)->rxSize, 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n <= 0) {
    c->socket = -1;
    return 0;
  }
  c->rxPos = 1;
  c->rxCount = static_cast<uint32_t>(n) - 1;
  *byte = c->rxBuffer[0];
  return 1;
}

void GdbPutChar(GdbConnection* c, uint32_t byte) {
  if (c == nullptr) return;
  SendLockTake(c);
  // A full buffer goes out and the lock stays: the rest follows in order.
  if (c->txCount >= Block(c)->txSize) SendBuffered(c);
  c->txBuffer[c->txCount++] = static_cast<uint8_t>(byte);
}

void GdbFlush(GdbConnection* c) {
  if (c == nullptr) return;
  SendLockTake(c);
  SendBuffered(c);
  SendLockRelease(c);
}

uint32_t GdbSendReply(uint8_t status, const void* data, uint32_t length, GdbConnection* c) {
  if (c == nullptr) return 0;
  const bool sequence = (c->mode & GDB_MODE_SEQUENCE) != 0;
  const uint32_t extra = 1 + (sequence ? 2u : 0u);
  if (length > 0xFFFFu - extra) {
    KwLog(KW_LOG_COMM, "!! GDB reply of %u bytes does not fit a frame", length);
    status = GDB_STATUS_FAILED;
    length = 0;
  }
  if (data == nullptr) length = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint16_t total = static_cast<uint16_t>(extra + length);
  const uint8_t lengthLow = total & 0xFF;
  const uint8_t lengthHigh = total >> 8;
  const uint8_t sum =
      static_cast<uint8_t>(lengthLow + lengthHigh + status + (length > 0 ? KwByteSum(bytes, length) : 0));
  for (int attempt = 0; attempt < kFrameTries; ++attempt) {
    PutEscaped(c, lengthLow);
    PutEscaped(c, lengthHigh);
    PutEscaped(c, status);
    if (sequence) {
      PutEscaped(c, c->lastSequence & 0xFF);
      PutEscaped(c, c->lastSequence >> 8);
    }
    if (length > 0) PutEscapedBlock(c, bytes, length);
    PutEscaped(c, sum);
    Flush(c);
    if (c->mode & GDB_MODE_NO_ACK) break;
    uint8_t answer = 0;
    if (Get(c, &answer, kReplyAckTimeoutMs) == 0 || (answer != kAck && answer != kNak)) {
      c->repliesNotAcked++;
      return 0;
    }
    if (answer == kAck) break;
  }
  c->repliesSent++;
  return 1;
}

uint32_t GdbReplyData(const void* data, uint32_t length, GdbConnection* c) {
  return GdbSendReply(GDB_STATUS_OK, data, length, c);
}

uint32_t GdbReplyStatus(uint8_t status, GdbConnection* c) { return GdbSendReply(status, nullptr, 0, c); }

GdbConnection* GdbConnectionCreate(int32_t socket) {
  auto* block = new (std::nothrow) ConnectionBlock{};
  if (block == nullptr) return nullptr;
  block->rxSize = g_settings.readBufferSize;
  block->txSize = g_settings.writeBufferSize;
  block->packetSize = g_settings.packetBufferSize;
  block->c.socket = socket;
  block->c.rxBuffer = static_cast<uint8_t*>(malloc(block->rxSize));
  block->c.txBuffer = static_cast<uint8_t*>(malloc(block->txSize));
  block->c.packetBuffer = static_cast<uint8_t*>(malloc(block->packetSize));
  if (block->c.rxBuffer == nullptr || block->c.txBuffer == nullptr || block->c.packetBuffer == nullptr) {
    GdbConnectionDestroy(&block->c);
    return nullptr;
  }
  return &block->c;
}

void GdbConnectionDestroy(GdbConnection* c) {
  if (c == nullptr) return;
  SendLockRelease(c);
  free(c->rxBuffer);
  free(c->txBuffer);
  free(c->packetBuffer);
  delete Block(c);
}

uint32_t GdbPacketBufferSize(const GdbConnection* c) { return Block(c)->packetSize; }

int32_t GdbReceiveFrame(GdbConnection* c) {
  const uint32_t packetSize = Block(c)->packetSize;
  for (int tries = 0; tries < kFrameTries;) {
    const bool ack = (c->mode & GDB_MODE_NO_ACK) == 0;
    const bool escaping = (c->mode & GDB_MODE_NO_ESCAPE) == 0;
    uint8_t lengthLow = 0, lengthHigh = 0;
    bool got = Get(c, &lengthLow, kFrameByteTimeoutMs) != 0;
    // A frame sent again after "-" may come with its start byte, which is
    // never a length byte while escaping is on.
    while (got && escaping && lengthLow == kStartByte) got = Get(c, &lengthLow, kFrameByteTimeoutMs) != 0;
    if (got && escaping && lengthLow == kEscape) {
      got = Get(c, &lengthLow, kFrameByteTimeoutMs) != 0;
      lengthLow &= static_cast<uint8_t>(~0x40);
    }
    if (!got || !GetUnescaped(c, &lengthHigh)) {
      if (!ack) break;
      Nak(c);
      ++tries;
      continue;
    }
    uint32_t length = lengthLow | (lengthHigh << 8);
    uint8_t sum = static_cast<uint8_t>(lengthLow + lengthHigh);
    if (c->mode & GDB_MODE_SEQUENCE) {
      uint8_t s0 = 0, s1 = 0;
      if (length <= 1 || !GetUnescaped(c, &s0) || !GetUnescaped(c, &s1)) {
        Nak(c);
        ++tries;
        continue;
      }
      c->lastSequence = static_cast<uint16_t>(s0 | (s1 << 8));
      sum = static_cast<uint8_t>(sum + s0 + s1);
      length -= 2;
    }
    const bool complete = ReceivePayload(c, length, packetSize, &sum);
    uint8_t frameSum = 0;
    if (!complete || !GetUnescaped(c, &frameSum) || frameSum != sum) {
      if (!ack) break;
      Nak(c);
      ++tries;
      continue;
    }
    if (ack) Put(c, kAck);
    if (length >= packetSize) {
      GdbSendReply(GDB_STATUS_TOO_LONG, nullptr, 0, c);
      c->framesRefused++;
      return -1;
    }
    c->framesReceived++;
    return static_cast<int32_t>(length);
  }
  c->framesRefused++;
  return -1;
}

void GdbCommandLoop(GdbConnection* c, const std::atomic<uint8_t>* stopRequest, uint32_t timeoutMs) {
  while (c->socket != -1) {
    bool stopped = false;
    while (!(stopped = stopRequest != nullptr && stopRequest->load() != 0)) {
      uint8_t b = 0;
      if (Get(c, &b, timeoutMs) == 0) {
        if (timeoutMs != 0) return;  // idle time-out
        break;
      }
      if (b == kStartByte) break;
      if (c->socket == -1) break;
    }
    if (stopped) return;
    if (c->socket == -1) return;  // closed while waiting: no frame can follow
    int32_t length = GdbReceiveFrame(c);
    if (length < 0) continue;
    Dispatch(c, static_cast<uint32_t>(length));
  }
}

uint32_t GdbStartServer() {
  std::lock_guard<std::mutex> lock(g_serverLock);
  if (g_listenSocket >= 0) return 0;
  g_stop.store(false);
  g_listenerStarted.store(false);
  auto fail = [](int fd) -> uint32_t {
    if (fd >= 0) close(fd);
    return 0;
  };
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    KwLog(KW_LOG_BASIC, "!! socket creation FAILED");
    return fail(-1);
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    KwLog(KW_LOG_COMM, "Impossible to set SO_REUSEADDR option in socket");
  }
  uint32_t port = g_settings.tcpPort;
  for (;;) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = g_settings.allInterfaces ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    if (errno == EADDRINUSE && g_settings.nextPortWhenBusy && port != 0 && port < 0xFFFF) {
      ++port;
      continue;
    }
    KwLog(KW_LOG_BASIC, "!! bind FAILED: address/port already in use?");
    return fail(fd);
  }
  if (listen(fd, 128) != 0) {
    KwLog(KW_LOG_BASIC, "!! listen FAILED");
    return fail(fd);
  }
  sockaddr_in bound{};
  socklen_t boundLength = sizeof(bound);
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  g_boundPort.store(ntohs(bound.sin_port));
  g_listenSocket = fd;
  // Joinable, so that the stop can wait until the listener no longer touches
  // the connection table.
  if (KwStartThread(GdbListenerEntry, nullptr, ServerThreadOptions("GdbListenerTask", false), &g_listener) != 0) {
    g_listenSocket = -1;
    g_boundPort.store(0);
    return fail(fd);
  }
  g_listenerRunning = true;
  for (int waited = 0; !g_listenerStarted.load(); waited += 10) {
    if (waited >= 10000) {
      KwLog(KW_LOG_BASIC, "!! GdbListenerTask did not start within 10 s");
      break;
    }
    KwSleepMs(10);
  }
  return 1;
}

uint32_t GdbStopServer() {
  std::lock_guard<std::mutex> lock(g_serverLock);
  g_stop.store(true);
  if (g_listenSocket >= 0) shutdown(g_listenSocket, SHUT_RDWR);  // ends the accept
  if (g_listenerRunning) {
    if (!KwJoinThreadTimed(g_listener, 10000, "GdbListenerTask")) pthread_detach(g_listener);
    g_listenerRunning = false;
  }
  {
    std::lock_guard<std::mutex> lock(g_connectionsLock);
    for (Slot* slot : g_connections) slot->stopRequest.store(1);
  }
  if (g_activeConnections.load() != 0) {
    // Idle connections only notice the stop when their socket is shut down,
    // which happens from the 41st check on. The thread closes its socket.
    constexpr int kChecksBeforeShutdown = 40;
    constexpr int kMaxChecks = 300;
    for (int check = 1;; ++check) {
      KwSleepMs(100);
      if (check > kChecksBeforeShutdown) {
        std::lock_guard<std::mutex> lock(g_connectionsLock);
        for (Slot* slot : g_connections) shutdown(slot->socket, SHUT_RDWR);
      }
      const uint32_t running = g_activeConnections.load();
      if (running == 0) break;
      if (check >= kMaxChecks) {
        // The threads that did not end free their records when they do.
        KwLog(KW_LOG_BASIC, "!! GdbStopServer: %u GDB connections did not end within 30 s", running);
        break;
      }
    }
  }
  if (g_listenSocket >= 0) close(g_listenSocket);
  g_listenSocket = -1;
  g_boundPort.store(0);
  return 1;
}

uint16_t GdbGetServerPort() { return g_boundPort.load(); }

uint32_t IdeReplyU32(GdbConnection* connection, uint32_t value) {
  uint8_t bytes[4];
  LePut32(bytes, value);
  return GdbReplyData(bytes, 4, connection);
}
