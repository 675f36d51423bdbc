// Linking the PLC code image: a warm load of an image whose link section
// holds 25k, 50k and 100k fixups (function references to one function of
// the core, every fixup a place of its own) - the checksum check, the bounds
// walk, the linking and the reseal - against a loop that reads each fixup
// word and writes one word at its place. Median of the runs; the ratio is
// reference time / load time (1 would be as fast as the bare loop).
//
//   code_link_bench [runs, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KwCodeImage.h"
#include "fake_core.h"
#include "kw_bench_env.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCodeAt = 0x1000;
constexpr uint32_t kPerRef = 25000;

void Put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// An image with `fixups` places in its code, linked to "Test_Add".
std::vector<uint8_t> BuildImage(uint32_t fixups, uint32_t targetCrc, uint32_t* linkAt) {
  const uint32_t refs = (fixups + kPerRef - 1) / kPerRef;
  const uint32_t link = kCodeAt + 4 * fixups;
  const uint32_t total = link + 28 + refs * 36 + 4 * fixups;
  std::vector<uint8_t> im(total, 0);
  Put16(&im[0], 0x5751);
  Put16(&im[2], 0);
  Put32(&im[8], targetCrc);
  Put32(&im[12], 0x7777);
  Put32(&im[16], total);
  Put32(&im[20], total);
  Put32(&im[24], 0);
  Put32(&im[28], kCodeAt);
  Put32(&im[40], link);
  Put16(&im[64], 0x5745);
  memcpy(&im[66], "KWBENCH   ", 10);
  for (uint32_t i = kCodeAt; i < link; ++i) im[i] = static_cast<uint8_t>(i * 13);
  Put32(&im[link + 12], refs);
  Put32(&im[link + 24], 28);
  uint32_t pos = link + 28, place = kCodeAt;
  for (uint32_t r = 0; r < refs; ++r) {
    const uint32_t n = std::min(kPerRef, fixups - r * kPerRef);
    memcpy(&im[pos], "Test_Add", 8);
    Put16(&im[pos + 32], static_cast<uint16_t>(n));
    pos += 36;
    for (uint32_t k = 0; k < n; ++k, place += 4, pos += 4) Put32(&im[pos], place);
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < total; ++i) sum += im[i];
  Put32(&im[32], sum);
  *linkAt = link;
  return im;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  KwBenchPrintExecution();
  FakeCore core(false);
  core.rd->Init();
  const uint32_t targetCrc = *static_cast<uint32_t*>(core.Parameter(65038));
  printf("%-10s %14s %14s %10s %8s\n", "fixups", "load ms", "loop ms", "ns/fixup", "ratio");
  for (uint32_t fixups : {25000u, 50000u, 100000u}) {
    uint32_t link = 0;
    const std::vector<uint8_t> image = BuildImage(fixups, targetCrc, &link);
    std::vector<double> load, loop;
    uint32_t sink = 0;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
      core.WriteCode(image);
      core.SetLoadRequest(8);  // warm: no cold-init call
      auto t0 = Clock::now();
      const uint32_t loaded = core.rd->Load();
      auto t1 = Clock::now();
      ok = ok && loaded == 1 && core.rd->error == 0;
      load.push_back(Seconds(t0, t1));

      core.WriteCode(image);
      uint8_t* code = core.Code();
      const uint32_t value = 0x12345678u + static_cast<uint32_t>(r);
      t0 = Clock::now();
      uint32_t pos = link + 28;
      for (uint32_t done = 0; done < fixups;) {
        uint16_t n;
        memcpy(&n, code + pos + 32, 2);
        pos += 36;
        for (uint32_t k = 0; k < n; ++k, pos += 4) {
          uint32_t word;
          memcpy(&word, code + pos, 4);
          memcpy(code + KwImageFixupPlace(word), &value, 4);
        }
        done += n;
      }
      t1 = Clock::now();
      sink += code[kCodeAt];
      loop.push_back(Seconds(t0, t1));
    }
    if (!ok) {
      printf("%-10u the load failed (error %u)\n", fixups, core.rd->error);
      continue;
    }
    const double tl = Median(load), tr = Median(loop);
    printf("%-10u %14.3f %14.3f %10.1f %8.3f\n", fixups, tl * 1e3, tr * 1e3, tl * 1e9 / fixups, tr / tl);
    if (sink == 0xFFFFFFFFu) printf(" ");
  }
  return 0;
}
