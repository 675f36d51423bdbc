// IDE code download: 64 KB sent as "M" frames to the server in this process
// over loopback TCP, with acknowledgements on or off and escaping on or off,
// into an area that the core mapped (as the code areas are) and into a plain
// heap buffer (which the server has to check with the kernel).
//
// Beside each case, in the same run and the same execution (native or
// emulated): the raw loopback TCP rate (one send of at least 4 MB, one
// drain, nothing else), the limit that no protocol reaches, and a
// reference over the same client and the same bytes: a receiver that does
// the least the protocol needs (find the start byte, undo the escapes while
// copying, check the sum, answer "+" and a status reply), with the same round
// trips as the server. Median of 3 alternating runs; "of raw" is the server's
// rate as a share of raw TCP, "vs ref" is reference time / server time.
//
//   ide_download_bench [runs, default 3] [bytes, default 65536]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "IdeClient.h"
#include "ide/GdbServer.h"
#include "kw_bench_env.h"
#include "kw_bench_socket.h"
#include "registry/MemoryAreas.h"

namespace {

using ideclient::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunk = 4096;  // data bytes per "M" frame
constexpr uint32_t kAreaAddress = 0x3F000000u;

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A buffered reader of one socket.
struct Reader {
  explicit Reader(int socket = -1) : fd(socket) {}
  int fd;
  uint8_t buffer[65536] = {};
  size_t pos = 0, count = 0;
  bool Fill() {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    pos = 0;
    count = static_cast<size_t>(n);
    return true;
  }
  bool Byte(uint8_t* b) {
    if (pos == count && !Fill()) return false;
    *b = buffer[pos++];
    return true;
  }
};

// The client side, shared by both receivers: sends the prepared frames one by
// one; with acknowledgement waits for "+", then reads the reply and answers
// "+". A reply is length (2), status, sum, escaped as the mode says.
bool Download(int fd, const std::vector<Bytes>& frames, const ideclient::Mode& mode) {
  Reader r(fd);
  for (const Bytes& f : frames) {
    if (!SendAll(fd, f.data(), f.size())) return false;
    uint8_t b = 0;
    if (mode.ack && (!r.Byte(&b) || b != '+')) return false;
    uint8_t raw[4];
    for (uint8_t& x : raw) {
      if (!r.Byte(&x)) return false;
      if (mode.escape && x == ideclient::kEscape) {
        if (!r.Byte(&x)) return false;
        x &= 0xBF;
      }
    }
    if (raw[2] != 0) return false;  // status
    const uint8_t ack = '+';
    if (mode.ack && !SendAll(fd, &ack, 1)) return false;
  }
  return true;
}

// The reference receiver: one connection, frames as Download sends them.
void ReferenceReceiver(int listenFd, uint8_t* target, const ideclient::Mode mode, std::atomic<bool>* ok) {
  int fd = accept(listenFd, nullptr, nullptr);
  KwBenchNoDelay(fd);
  static Reader r;
  r = Reader(fd);
  static uint8_t packet[70000];
  const Bytes reply = ideclient::EncodeReply(0, {}, mode);
  bool good = true;
  for (;;) {
    // Start byte.
    for (;;) {
      if (r.pos == r.count && !r.Fill()) goto done;
      const uint8_t* s = static_cast<const uint8_t*>(memchr(r.buffer + r.pos, 0x10, r.count - r.pos));
      if (s != nullptr) {
        r.pos = static_cast<size_t>(s - r.buffer) + 1;
        break;
      }
      r.pos = r.count;
    }
    // Body: length, payload, sum, escapes undone in runs.
    uint8_t head[2];
    for (uint8_t& x : head) {
      if (!r.Byte(&x)) goto done;
      if (mode.escape && x == ideclient::kEscape) {
        if (!r.Byte(&x)) goto done;
        x &= 0xBF;
      }
    }
    uint32_t length = head[0] | (head[1] << 8);
    uint32_t have = 0;
    uint8_t sum = static_cast<uint8_t>(head[0] + head[1]);
    while (have < length + 1) {
      if (r.pos == r.count && !r.Fill()) goto done;
      size_t run = std::min<size_t>(r.count - r.pos, length + 1 - have);
      const uint8_t* from = r.buffer + r.pos;
      if (mode.escape) {
        const void* e = memchr(from, ideclient::kEscape, run);
        if (e != nullptr) run = static_cast<size_t>(static_cast<const uint8_t*>(e) - from);
      }
      memcpy(packet + have, from, run);
      have += static_cast<uint32_t>(run);
      r.pos += run;
      if (mode.escape && have < length + 1 && r.pos < r.count && r.buffer[r.pos] == ideclient::kEscape) {
        ++r.pos;
        uint8_t x;
        if (!r.Byte(&x)) goto done;
        packet[have++] = x & 0xBF;
      }
    }
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
    if (sum != packet[length] || length < 5) good = false;
    uint32_t address;
    memcpy(&address, packet + 1, 4);
    memcpy(target + (address - kAreaAddress) % 0x10000u, packet + 5, std::min<uint32_t>(length - 5, 0x10000u));
    if (mode.ack) {
      const uint8_t ack = '+';
      SendAll(fd, &ack, 1);
    }
    SendAll(fd, reply.data(), reply.size());
    if (mode.ack) {
      uint8_t b;
      if (!r.Byte(&b)) goto done;
    }
  }
done:
  ok->store(good);
  close(fd);
}

std::vector<Bytes> Frames(uintptr_t target, uint32_t bytes, const ideclient::Mode& mode) {
  std::vector<Bytes> frames;
  for (uint32_t done = 0; done < bytes; done += kChunk) {
    Bytes payload = ideclient::Text("M");
    ideclient::AppendLe(&payload, target + done, 4);
    for (uint32_t i = 0; i < kChunk && done + i < bytes; ++i) payload.push_back(static_cast<uint8_t>((done + i) * 7));
    frames.push_back(ideclient::EncodeFrame(payload, mode));
  }
  return frames;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double TimeServer(uint16_t port, uintptr_t target, uint32_t bytes, const ideclient::Mode& mode) {
  const int fd = KwBenchConnect(port);
  if (fd < 0) return -1;
  std::vector<Bytes> frames = Frames(target, bytes, mode);
  // The mode switches first; each one's reply (length 2, status, one data
  // byte, sum: nothing to escape) still comes in the old mode.
  ideclient::Mode fresh;
  std::vector<Bytes> setupFrames;
  if (!mode.escape) setupFrames.push_back(ideclient::EncodeFrame(ideclient::Text("noEsc"), fresh));
  ideclient::Mode afterEsc = fresh;
  afterEsc.escape = mode.escape;
  if (!mode.ack) setupFrames.push_back(ideclient::EncodeFrame(ideclient::Text("!NA!"), afterEsc));
  {
    Reader r(fd);
    ideclient::Mode m = fresh;
    for (size_t i = 0; i < setupFrames.size(); ++i) {
      SendAll(fd, setupFrames[i].data(), setupFrames[i].size());
      uint8_t b;
      if (m.ack) r.Byte(&b);
      for (int k = 0; k < 5; ++k) r.Byte(&b);  // reply: length 2, status, 1 data byte, sum
      if (m.ack) SendAll(fd, reinterpret_cast<const uint8_t*>("+"), 1);
      if (!mode.escape && i == 0) m.escape = false;
    }
  }
  auto t0 = Clock::now();
  bool ok = Download(fd, frames, mode);
  auto t1 = Clock::now();
  close(fd);
  return ok ? Seconds(t0, t1) : -1;
}

double TimeReference(uint32_t bytes, const ideclient::Mode& mode, uint8_t* target) {
  uint16_t port = 0;
  const int listenFd = KwBenchListen(&port);
  if (listenFd < 0) return -1;
  std::atomic<bool> ok{false};
  std::thread receiver(ReferenceReceiver, listenFd, target, mode, &ok);
  int fd = KwBenchConnect(port);
  std::vector<Bytes> frames = Frames(kAreaAddress, bytes, mode);
  auto t0 = Clock::now();
  bool sent = Download(fd, frames, mode);
  auto t1 = Clock::now();
  close(fd);
  receiver.join();
  close(listenFd);
  return sent && ok.load() ? Seconds(t0, t1) : -1;
}

// Raw loopback bulk: the same number of bytes, one send, one drain.
double TimeRawBulk(uint32_t bytes) {
  uint16_t port = 0;
  const int listenFd = KwBenchListen(&port);
  if (listenFd < 0) return -1;
  std::thread drain([&] {
    int fd = accept(listenFd, nullptr, nullptr);
    static uint8_t sink[65536];
    while (recv(fd, sink, sizeof(sink), 0) > 0) {
    }
    close(fd);
  });
  int fd = KwBenchConnect(port);
  std::vector<uint8_t> data(bytes, 0x55);
  auto t0 = Clock::now();
  SendAll(fd, data.data(), data.size());
  shutdown(fd, SHUT_WR);
  drain.join();
  auto t1 = Clock::now();
  close(fd);
  close(listenFd);
  return Seconds(t0, t1);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const uint32_t bytes =
      argc > 2 ? static_cast<uint32_t>(std::max(kChunk, static_cast<uint32_t>(atoi(argv[2])))) : 65536u;
  KwBenchPrintExecution();
  const bool emulated = KwRunsUnderEmulation();
  auto* area = static_cast<uint8_t*>(KwMapArea(kAreaAddress, 0x20000, false));
  if (area == nullptr) {
    fprintf(stderr, "cannot map the bench area at %08X\n", kAreaAddress);
    return 1;
  }
  std::vector<uint8_t> heap(0x20000);
  GdbServerSettings s;
  s.packetBufferSize = kChunk + 64;
  s.readBufferSize = 2048;
  s.writeBufferSize = 4096;
  GdbSetServerSettings(s);
  if (GdbStartServer() != 1) return 1;
  const uint16_t port = GdbGetServerPort();
  printf("download of %u bytes in \"M\" frames of %u data bytes, median of %d\n", bytes, kChunk, runs);
  std::vector<double> raw;
  // A rate, not a time: at least 4 MB, so that the connection's set-up does
  // not count.
  const uint32_t rawBytes = std::max<uint32_t>(bytes, 4u << 20);
  for (int r = 0; r < runs; ++r) raw.push_back(TimeRawBulk(rawBytes));
  const double rawRate = rawBytes / Median(raw) / 1e6;
  printf("raw loopback TCP: %.2f MB/s (%s)\n", rawRate, emulated ? "emulated, as the server" : "native");
  printf("%-26s %12s %12s %8s %12s %8s\n", "case", "server MB/s", "raw MB/s", "of raw", "ref MB/s", "vs ref");
  for (int ack = 1; ack >= 0; --ack) {
    for (int esc = 1; esc >= 0; --esc) {
      for (int where = 0; where < 2; ++where) {
        ideclient::Mode mode;
        mode.ack = ack != 0;
        mode.escape = esc != 0;
        const uintptr_t target = where == 0 ? kAreaAddress : reinterpret_cast<uintptr_t>(heap.data());
        std::vector<double> server, reference;
        for (int r = 0; r < runs; ++r) {
          server.push_back(TimeServer(port, target, bytes, mode));
          reference.push_back(TimeReference(bytes, mode, area + 0x10000));
        }
        const double ts = Median(server), tr = Median(reference);
        char name[64];
        snprintf(name, sizeof(name), "ack %s esc %s %s", ack ? "on " : "off", esc ? "on " : "off",
                 where == 0 ? "core area" : "heap");
        if (ts < 0 || tr < 0) {
          printf("%-26s failed\n", name);
          continue;
        }
        const double rate = bytes / ts / 1e6;
        printf("%-26s %12.2f %12.2f %7.1f%% %12.2f %8.3f\n", name, rate, rawRate, 100.0 * rate / rawRate,
               bytes / tr / 1e6, tr / ts);
        if (where == 0 && memcmp(area, area + 0x10000, bytes > 0x10000 ? 0x10000 : bytes) != 0) {
          printf("  (the server's copy differs from the reference's)\n");
        }
      }
    }
  }
  GdbStopServer();
  return 0;
}
