// Percentiles by the nearest rank: always a sample, never below the tail
// with few samples, and without overflow for the sample counts of a long run
// on a 32-bit target.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "kw_bench_stats.h"

namespace {

// 1, 2, ..., n: the p-th percentile is then its rank.
std::vector<int64_t> Ranks(size_t n) {
  std::vector<int64_t> v(n);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

TEST(BenchStats, PercentileByNearestRank) {
  struct Case {
    size_t samples;
    uint32_t partsPer100000;
    int64_t expected;
    const char* what;
  };
  const Case cases[] = {
      {1, 50000, 1, "one sample is the median"},
      {1, 99900, 1, "one sample is the p99.9"},
      {2, 50000, 1, "the lower of two is the median"},
      {2, 99000, 2, "the higher of two is the p99"},
      {50, 99000, 50, "the p99 of 50 samples is the largest"},
      {100, 50000, 50, "the median of 100"},
      {100, 99000, 99, "the p99 of 100"},
      {100, 99900, 100, "the p99.9 of 100 samples is the largest, not the 99th"},
      {100, 100000, 100, "p100 is the largest"},
      {100, 0, 1, "p0 is the smallest"},
      {1000, 99000, 990, "the p99 of 1000"},
      {1000, 99900, 999, "the p99.9 of 1000"},
      {200000, 99000, 198000, "the p99 of 200000: n * p beyond 32 bits"},
      {200000, 99900, 199800, "the p99.9 of 200000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KwPercentileOfSorted(Ranks(c.samples), c.partsPer100000), c.expected) << c.what;
  }
}

TEST(BenchStats, NoSamplesGiveZero) { EXPECT_EQ(KwPercentileOfSorted(std::vector<double>{}, 99000), 0.0); }

}  // namespace
