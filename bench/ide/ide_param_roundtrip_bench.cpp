// The "i" parameter read round trip over loopback TCP (frame, "+", reply,
// "+"), against a 64-byte TCP ping-pong between two threads of this process.
// Alternating blocks; p50 and p99 of the round trip, and the ratios product /
// reference (1.0 = as fast as the bare ping-pong).
//
//   ide_param_roundtrip_bench [round trips per block, default 2000] [blocks, default 5]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "IdeClient.h"
#include "KwParameters.h"
#include "ide/GdbServer.h"
#include "kw_bench_env.h"
#include "kw_bench_socket.h"
#include "kw_bench_stats.h"
#include "params/ParDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;
using ideclient::Bytes;

uint32_t g_cell = 0x12345678u;
// Only entry 0 is filled in, by main; entry 1 stays all zero, and KwParAddTable is given the array
// without a length.
ParEntry g_table[2] = {};

int32_t AddTable(const void* table) { return GdbAddCommandTable(static_cast<const GdbCommand*>(table)) ? 1 : 0; }
int32_t ReplyData(const void* data, uint32_t length, GdbConnection* c) {
  return static_cast<int32_t>(GdbReplyData(data, length, c));
}
int32_t ReplyStatus(uint8_t status, GdbConnection* c) { return static_cast<int32_t>(GdbReplyStatus(status, c)); }

// TCP may deliver a message in pieces, so this keeps receiving until n bytes have arrived. A
// closed connection or an error gives false, and p may then be partly filled.
bool Exact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The percentile in parts per 100000 (nearest rank).
double Percentile(std::vector<double> v, uint32_t partsPer100000) {
  // v is the function's own copy, so sorting leaves the caller's samples in the order they were
  // measured.
  std::sort(v.begin(), v.end());
  return KwPercentileOfSorted(v, partsPer100000);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument ends up as the minimum of 10
  // round trips.
  const int perBlock = argc > 1 ? std::max(10, atoi(argv[1])) : 2000;
  const int blocks = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  KwBenchPrintExecution();

  GdbServerSettings s;
  GdbSetServerSettings(s);
  const KwParIdeOps ops{AddTable, ReplyData, ReplyStatus};
  KwParSetIdeOps(&ops);
  if (KwParInit() != 1) return 1;
  g_table[0].first = 1000;
  g_table[0].type = KW_PAR_UDINT;
  g_table[0].data = &g_cell;
  g_table[0].count = 1;
  g_table[0].access = KW_PAR_READ;
  if (KwParAddTable(g_table) != 1) return 1;
  if (GdbStartServer() != 1) return 1;

  // "i", parameter 1000, wire type 4 (UDINT); the reply: number, type, value.
  const ideclient::Mode mode;
  // The parameter number goes low byte first: 0xE8, 0x03 is 0x03E8 = 1000, the number set in
  // g_table[0].
  const Bytes frame = ideclient::EncodeFrame(Bytes{'i', 0xE8, 0x03, 4}, mode);
  // The last four bytes are g_cell, 0x12345678, low byte first. Changing the cell's value, number
  // or type means changing this expected reply too, or the memcmp below fails.
  const Bytes reply = ideclient::EncodeReply(0, Bytes{0xE8, 0x03, 4, 0x78, 0x56, 0x34, 0x12}, mode);
  const int ide = KwBenchConnect(GdbGetServerPort());

  // The ping-pong peer.
  uint16_t pingPort = 0;
  const int listenFd = KwBenchListen(&pingPort);
  if (listenFd < 0) {
    printf("cannot listen on a loopback port\n");
    return 1;
  }
  std::thread echo([&] {
    int fd = accept(listenFd, nullptr, nullptr);
    KwBenchNoDelay(fd);
    uint8_t b[64];
    // The loop ends when the main thread closes its end: recv then returns 0 and Exact gives
    // false.
    while (Exact(fd, b, 64) && send(fd, b, 64, MSG_NOSIGNAL) == 64) {
    }
    close(fd);
  });
  const int ping = KwBenchConnect(pingPort);

  std::vector<double> product, reference;
  bool ok = ide >= 0 && ping >= 0;
  for (int block = 0; ok && block < blocks; ++block) {
    for (int i = 0; ok && i < perBlock; ++i) {
      uint8_t in[64];
      const auto t0 = Clock::now();
      // The && chain fixes the order: frame out, "+" and reply in, closing "+" out. The time
      // covers sending that last "+", not its arrival. The "+" and the reply together must fit in
      // the 64 bytes of in.
      ok = send(ide, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()) &&
           Exact(ide, in, 1 + reply.size()) && in[0] == '+' && memcmp(in + 1, reply.data(), reply.size()) == 0 &&
           send(ide, "+", 1, MSG_NOSIGNAL) == 1;
      product.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    for (int i = 0; ok && i < perBlock; ++i) {
      uint8_t out[64] = {1}, in[64];
      const auto t0 = Clock::now();
      ok = send(ping, out, 64, MSG_NOSIGNAL) == 64 && Exact(ping, in, 64);
      reference.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  // Closing ping must come before the join, because it is what ends the echo thread's loop.
  close(ping);
  echo.join();
  close(listenFd);
  close(ide);
  GdbStopServer();
  if (!ok) {
    printf("round trip failed\n");
    return 1;
  }
  // 50000 of 100000 parts is the median. With the defaults, 5 blocks of 2000 give 10000 samples,
  // so p50 is the 5000th smallest and p99 the 9900th.
  const double p50 = Percentile(product, 50000), r50 = Percentile(reference, 50000);
  const double p99 = Percentile(product, 99000), r99 = Percentile(reference, 99000);
  printf("\"i\" read round trip vs 64-byte TCP ping-pong, %d blocks of %d alternating\n", blocks, perBlock);
  printf("p50: %.1f us vs %.1f us, ratio %.2f\n", p50, r50, p50 / r50);
  printf("p99: %.1f us vs %.1f us, ratio %.2f\n", p99, r99, p99 / r99);
  return 0;
}
