// Full-screen fill (HmiFillRect) and copy (HmiCopyRect) of an 800 x 480
// screen at rotations 0 and 90, each against memset / memcpy of the same
// bytes in the same mapping: the median time of several runs and the ratio
// reference / HMI (1.0: as fast as the plain memory operation).
//
// Emulated lanes (i386 under qemu-i386 on kernels that cannot run it, armhf
// under qemu-arm) are slower than native by a large factor: their figures
// are comparable only with the references measured in the same run.
//
//   hmi_bench [runs, default 15]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <wchar.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "HmiDraw.h"
#include "kw_emulation.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kFbWidth = 800;
constexpr uint16_t kFbHeight = 480;
constexpr size_t kBytes = size_t{kFbWidth} * kFbHeight * sizeof(uint32_t);
constexpr int kRepeats = 20;  // operations per run

const char* Lane() {
#if defined(__arm__)
  return "armhf";
#elif defined(__i386__)
  return "i386";
#else
  return "unknown";
#endif
}

uint32_t* Map() {
  void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    perror("mmap");
    exit(1);
  }
  memset(p, 0, kBytes);  // touch every page before measuring
  return static_cast<uint32_t*>(p);
}

// One untimed round first: an emulator translates the code on its first run.
template <typename Op>
double MedianMs(int runs, Op op) {
  for (int k = 0; k < kRepeats; ++k) op(k);
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    for (int k = 0; k < kRepeats; ++k) op(k);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRepeats);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Report(const char* what, double hmi, double reference, double goal) {
  const double ratio = reference / hmi;
  printf("%-16s %10.3f %14.3f %8.2f   goal %.1f %s\n", what, hmi, reference, ratio, goal,
         ratio >= goal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const bool emulated = KwRunsUnderEmulation();
  printf("hmi_bench: %s lane, %s; median of %d runs of %d operations, %u x %u pixels (%zu bytes)\n", Lane(),
         emulated ? "under emulation (qemu): times are not comparable to native ones, only the ratios to the "
                    "references measured under the same emulator are"
                  : "native",
         runs, kRepeats, unsigned{kFbWidth}, unsigned{kFbHeight}, kBytes);
  printf("%-16s %10s %14s %8s\n", "", "HMI ms", "reference ms", "ratio");

  uint32_t* screenPixels = Map();
  uint32_t* sourcePixels = Map();
  for (const uint32_t rotation : {0u, 90u}) {
    HmiSetRotation(rotation);
    const bool swapped = rotation == 90;
    const uint16_t w = swapped ? kFbHeight : kFbWidth;
    const uint16_t h = swapped ? kFbWidth : kFbHeight;
    HmiSurface screen{w, h, screenPixels};
    HmiSurface source{w, h, sourcePixels};
    HmiSetTarget(&screen);

    char name[32];
    const double fill = MedianMs(runs, [&](int k) {
      HmiSetBackground(0x102030u + static_cast<uint32_t>(k));
      HmiFillRect(0, 0, w - 1, h - 1);
    });
    const double set = MedianMs(runs, [&](int k) { memset(screenPixels, 0x10 + k, kBytes); });
    snprintf(name, sizeof(name), "fill, rot %u", rotation);
    Report(name, fill, set, rotation == 0 ? 0.8 : 0.5);
    // A fill of one 32-bit word pattern (memset fills a byte pattern, which
    // an emulator may run on a faster path than any word fill).
    const double words = MedianMs(runs, [&](int k) {
      wmemset(reinterpret_cast<wchar_t*>(screenPixels), static_cast<wchar_t>(0x102030 + k), kBytes / 4);
    });
    Report("  vs wmemset", fill, words, rotation == 0 ? 0.8 : 0.5);

    const double copy = MedianMs(runs, [&](int) { HmiCopyRect(0, 0, &source, 0, 0, w - 1, h - 1); });
    const double plain = MedianMs(runs, [&](int) { memcpy(screenPixels, sourcePixels, kBytes); });
    snprintf(name, sizeof(name), "copy, rot %u", rotation);
    Report(name, copy, plain, rotation == 0 ? 0.8 : 0.5);
  }
  HmiSetTarget(nullptr);
  return 0;
}
