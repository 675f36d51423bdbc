// Percentiles of a benchmark's samples by the nearest rank: the p-th
// percentile is the smallest sample that at least p of the samples do not
// exceed. It is always one of the samples, and with few samples it leans to
// the tail instead of understating it: the p99.9 of 100 samples is the
// largest, the p99 of 50 samples too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The p-th percentile, p in parts per 100000 (99000 for p99, 99900 for
// p99.9), of samples already sorted in ascending order; 0 when there are
// none.
template <typename T>
T KwPercentileOfSorted(const std::vector<T>& sorted, uint32_t partsPer100000) {
  if (sorted.empty()) return T{};
  const uint64_t n = sorted.size();
  const uint64_t p = std::min<uint64_t>(partsPer100000, 100000);
  // The rank ceil(n * p), counted from 1, in 64-bit integers: n * p passes
  // 32 bits from about 43000 samples.
  const uint64_t rank = std::max<uint64_t>(1, (n * p + 99999) / 100000);
  return sorted[static_cast<size_t>(rank - 1)];
}
