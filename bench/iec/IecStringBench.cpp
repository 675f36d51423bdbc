// CONCAT, MID and FIND on long texts against memcpy/memmem over the same
// bytes. Prints each function's time per call and the ratio
// baseline time / function time (1.0 = as fast as the plain copy or search).
//
//   iec_string_bench [iterations]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iec/IecLibrary.h"
#include "kw_bench_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fn2 = uint32_t (*)(uint32_t, uint32_t);
using Fn3 = uint32_t (*)(uint32_t, uint32_t, uint32_t);

uint32_t BenchTask() { return 1; }
uint32_t A(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline void Keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Best time per call of the function and of its baseline, measured in
// alternating rounds so that both see the same machine load.
struct Timing {
  double fn = 1e30;
  double base = 1e30;
};

template <typename Body>
double Round(int iterations, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) body();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

template <typename Fn, typename Base>
Timing Measure(int iterations, Fn fn, Base base) {
  Timing t;
  Round(iterations, fn);  // warm-up
  for (int round = 0; round < 15; ++round) {
    t.fn = std::min(t.fn, Round(iterations, fn));
    t.base = std::min(t.base, Round(iterations, base));
  }
  return t;
}

std::string Text(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (seed + i * 7) % 26);
  return s;
}

void Report(const char* what, Timing t) {
  std::printf("%-48s %8.1f ns  baseline %8.1f ns  ratio %.2f\n", what, t.fn, t.base, t.base / t.fn);
}

}  // namespace

int main(int argc, char** argv) {
  KwBenchPrintExecution();
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
  IecSetTaskIdSource(&BenchTask);
  const auto concat = reinterpret_cast<Fn2>(IecFindFunction("CONCAT")->address);
  const auto mid = reinterpret_cast<Fn3>(IecFindFunction("MID")->address);
  const auto find = reinterpret_cast<Fn2>(IecFindFunction("FIND")->address);
  alignas(16) static char sink[4096];

  const std::string a = Text(1000, 1);
  const std::string b = Text(1000, 5);
  Report("CONCAT 1000 + 1000 characters vs memcpy",
         Measure(
             iterations, [&] { Keep(reinterpret_cast<void*>(concat(A(a.c_str()), A(b.c_str())))); },
             [&] {
               std::memcpy(sink, a.data(), a.size());
               std::memcpy(sink + a.size(), b.data(), b.size() + 1);
               Keep(sink);
             }));

  const std::string s = Text(2000, 3);
  // The baseline's length is known only at run time, as MID's is: a length
  // fixed at compile time lets the compiler copy with a string instruction,
  // which no function taking its length as an argument can do.
  volatile size_t midLength = 1500;
  Report("MID 1500 of 2000 characters from 201 vs memcpy",
         Measure(
             iterations, [&] { Keep(reinterpret_cast<void*>(mid(A(s.c_str()), 1500, 201))); },
             [&] {
               const size_t n = midLength;
               std::memcpy(sink, s.data() + 200, n);
               sink[n] = 0;
               Keep(sink);
             }));

  const std::string needle = "0123456789abcdef";
  const std::string hay = s + needle;
  Report("FIND 16 characters at the end of 2016 vs memmem",
         Measure(
             iterations, [&] { Keep(reinterpret_cast<void*>(find(A(hay.c_str()), A(needle.c_str())))); },
             [&] { Keep(memmem(hay.data(), hay.size(), needle.data(), needle.size())); }));
  IecSetTaskIdSource(nullptr);
  return 0;
}
